// Test doubles for logging: a sink that records every entry, and a fixture that publishes one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_interface.h"

namespace testing_support {

struct LogRecord {
    std::uint32_t level;
    DWORD processId;
    DWORD threadId;
    std::u16string timestamp;
    std::u16string feature;
    std::u16string text;
};

// Keeps a copy of every record it is given. Thread-safe.
class RecordingSink : public CLogInterface {
public:
    void LogEntry(std::uint32_t level, DWORD processId, DWORD threadId, const char16_t* timestamp,
                  const char16_t* feature, const char16_t* text) override
    {
        std::lock_guard guard(lock_);
        records_.push_back({level, processId, threadId, timestamp, feature, text});
    }

    std::vector<LogRecord> Records() const
    {
        std::lock_guard guard(lock_);
        return records_;
    }

    // The records of one feature, as "<level> <text>" lines, e.g. "4 Open Entered.".
    std::vector<std::string> Lines(const std::u16string& feature) const;
    // Every record as "<feature>|<level>|<text>", in order.
    std::vector<std::string> AllLines() const;

    void Clear()
    {
        std::lock_guard guard(lock_);
        records_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<LogRecord> records_;
};

std::string Narrow(const std::u16string& text);

// Publishes a fresh RecordingSink in the global holder for one test and withdraws it afterwards.
// Levels set with SetLevel are put back to 0 at the end, so tests sharing the process-wide feature
// map do not see each other's levels.
class PublishedSinkTest : public ::testing::Test {
protected:
    void SetUp() override { GetGlobalLogObject()->Set(sink_); }
    void TearDown() override
    {
        GetGlobalLogObject()->Reset();
        for (FeatureFlagWord* word : changedWords_) {
            word->store(0);
        }
    }

    // Switches levels on for a feature, as a diagnostics configuration would.
    void SetLevel(const std::u16string& feature, std::uint32_t levels)
    {
        FeatureFlagWord* word = RegisterFeature(feature);
        word->store(levels);
        changedWords_.push_back(word);
    }

    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();

private:
    std::vector<FeatureFlagWord*> changedWords_;
};

inline std::string Narrow(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

inline std::vector<std::string> RecordingSink::Lines(const std::u16string& feature) const
{
    std::vector<std::string> lines;
    for (const LogRecord& record : Records()) {
        if (record.feature == feature) {
            lines.push_back(std::to_string(record.level) + " " + Narrow(record.text));
        }
    }
    return lines;
}

inline std::vector<std::string> RecordingSink::AllLines() const
{
    std::vector<std::string> lines;
    for (const LogRecord& record : Records()) {
        lines.push_back(Narrow(record.feature) + "|" + std::to_string(record.level) + "|" + Narrow(record.text));
    }
    return lines;
}

} // namespace testing_support
