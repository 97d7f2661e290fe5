// The log sink interface, record levels, the process-wide feature map and the global sink holder.
//
// Every loggable object writes its records through one abstract sink. Which records are written is
// decided by the writers: each feature name owns one 32-bit flag word in the feature map, and a
// writer tests the bit of a level in its word before it builds a record.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/types.h"

// The level of a record; the same values are the bits of a feature-flag word.
enum LogEntryClass : std::uint32_t {
    LEC_ERROR = 1,
    LEC_WARNING = 2,
    LEC_INFO = 4, // information and operation trace
};

// One feature's flag word. Read and written whole, without a lock: a reader that tests a word while
// it changes sees the old or the new value. Once handed out, its address stays valid for the life
// of the process.
using FeatureFlagWord = std::atomic<std::uint32_t>;

// The abstract sink. Threading: any thread may call any member of a sink.
class CLogInterface {
public:
    CLogInterface();
    virtual ~CLogInterface();
    CLogInterface(const CLogInterface&) = delete;
    CLogInterface& operator=(const CLogInterface&) = delete;

    // Writes one record. level is a LogEntryClass value; the ids are the caller's, taken when the
    // record was built; timestamp comes from GetLogTimestamp. No text is kept after the call.
    // A sink never filters: the caller has tested the flag word already.
    virtual void LogEntry(std::uint32_t level, DWORD processId, DWORD threadId, const char16_t* timestamp,
                          const char16_t* feature, const char16_t* text) = 0;

    // The address of the feature's flag word; the base registers the name (RegisterFeature).
    // A sink with a configuration fills the word first.
    virtual FeatureFlagWord* FindFeatureFlag(std::u16string name);

    // printf-style wide format (Windows wide semantics) in the process's current C-runtime locale.
    // An empty string when the text cannot be formatted.
    static std::u16string FormatString(const char16_t* format, ...);
    static std::u16string FormatStringV(const char16_t* format, va_list args);

    // The current local time as "2024-03-05 14:07:09:042" (date, time of day, ':', milliseconds).
    static std::u16string GetLogTimestamp();

    // Number of sinks alive in the process.
    static std::int32_t InstanceCount();
};

// Holds the current sink, or nothing. Loggable objects keep a pointer to a holder (not to the sink),
// so a sink published or withdrawn later is seen by all of them at once. The sink is shared: a
// writer that got it keeps it alive until it has finished with it, so withdrawing a sink never
// frees it under a thread that is still logging through it.
// Threading: Get, Set and Reset may run concurrently on any threads.
class CLogInterfacePtr {
public:
    CLogInterfacePtr() = default;
    CLogInterfacePtr(const CLogInterfacePtr&) = delete;
    CLogInterfacePtr& operator=(const CLogInterfacePtr&) = delete;

    std::shared_ptr<CLogInterface> Get() const
    {
        std::lock_guard guard(lock_);
        return sink_;
    }
    // The previous sink is released outside the lock, so its destructor may log or take locks.
    void Set(std::shared_ptr<CLogInterface> sink)
    {
        {
            std::lock_guard guard(lock_);
            sink_.swap(sink);
        }
    }
    void Reset() { Set(nullptr); }

private:
    mutable std::mutex lock_; // held only to copy or swap the pointer
    std::shared_ptr<CLogInterface> sink_;
};

// The process-wide holder that every loggable object is bound to at construction; null at process
// start, it holds the sink while the diagnostics worker publishes one. Never destroyed.
CLogInterfacePtr* GetGlobalLogObject();

// The flag word of a feature name (exact, case-sensitive), added with the value 0 when missing.
// Registering a name again returns the same address and changes nothing.
FeatureFlagWord* RegisterFeature(const std::u16string& name);

// Every registered feature name, in order of registration, without duplicates.
std::vector<std::u16string> CopyFeatureNames();

namespace support {
// The timestamp text of GetLogTimestamp for a given local time.
std::u16string FormatLogTimestamp(const SYSTEMTIME& localTime);
} // namespace support
