// The event log journal: entries of several processes all kept whole, fields escaped, bad calls refused.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

// Both writers use this count, and the test expects exactly as many lines from each.
constexpr int kEntriesPerWriter = 200;

// Parent and child run the same loop and differ only in the source name, by which the test later
// tells their lines apart.
void WriteEntries(const char16_t* source)
{
    HANDLE log = RegisterEventSourceW(nullptr, source);
    for (int i = 0; i < kEntriesPerWriter; ++i) {
        const std::u16string text = u"entry " + platform::FromUtf8(std::to_string(i));
        LPCWSTR strings[] = {text.c_str()};
        // Category 1 and event id 42 reappear in the journal as the fields "1" and "42" after the
        // type and the source.
        ReportEventW(log, EVENTLOG_WARNING_TYPE, 1, 42, nullptr, 1, 0, strings, nullptr);
    }
    DeregisterEventSource(log);
}

Q480_TEST_CHILD(event_writer)
{
    WriteEntries(u"child");
    return 0;
}

// Reads one string for each line, so the number of lines is the number of entries. A journal that
// does not exist gives an empty list and no error.
std::vector<std::string> JournalLines()
{
    std::ifstream journal(platform::EventLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(journal, line);)
        lines.push_back(line);
    return lines;
}

using EventLog = testing_support::MachineRootTest;

TEST_F(EventLog, EntriesOfTwoProcessesAreAllKeptWhole)
{
    // The child starts before the parent writes, so the two can append to the journal at the same
    // time.
    testing_support::ChildProcess child("event_writer");
    WriteEntries(u"parent");
    ASSERT_EQ(child.Wait(), 0);

    int parent = 0;
    int fromChild = 0;
    for (const std::string& line : JournalLines()) {
        // A line mixed from two entries, or cut short before its event id, would lack this run of
        // fields with its tabs.
        const bool whole = line.find("\tWarning\tparent\t1\t42\t") != std::string::npos ||
                           line.find("\tWarning\tchild\t1\t42\t") != std::string::npos;
        EXPECT_TRUE(whole) << line;
        (line.find("\tparent\t") != std::string::npos ? parent : fromChild)++;
    }
    // The exact counts catch entries that were lost, which the check of each line cannot see.
    EXPECT_EQ(parent, kEntriesPerWriter);
    EXPECT_EQ(fromChild, kEntriesPerWriter);
}

TEST_F(EventLog, FieldsAreEscapedSoAnEntryStaysOneLine)
{
    HANDLE log = RegisterEventSourceW(nullptr, u"svc");
    ASSERT_NE(log, nullptr);
    // The first string contains the characters that structure the journal, line break and tab, and
    // the backslash that escapes them. Each must come out as two characters, so that the entry
    // stays one line and its fields can be split at the tabs.
    LPCWSTR strings[] = {u"two\nlines\tand a \\ slash", u"second"};
    // The bytes are written as two hex digits each, in order: 0x01 and 0xAB give "data=01AB".
    const unsigned char data[] = {0x01, 0xAB};
    ASSERT_TRUE(ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 7, nullptr, 2, sizeof data, strings,
                             const_cast<unsigned char*>(data)));
    EXPECT_TRUE(DeregisterEventSource(log));

    const std::vector<std::string> lines = JournalLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\tError\tsvc\t0\t7\t"), std::string::npos);
    EXPECT_NE(lines[0].find("\ttwo\\nlines\\tand a \\\\ slash\tsecond\tdata=01AB"), std::string::npos) << lines[0];
}

TEST_F(EventLog, BadCallsAreRefused)
{
    EXPECT_EQ(RegisterEventSourceW(u"otherhost", u"svc"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE log = RegisterEventSourceW(nullptr, u"svc");
    // One string is announced but its pointer is null, so the call must fail before it reads the
    // text.
    LPCWSTR missing[] = {nullptr};
    EXPECT_FALSE(ReportEventW(log, 0x20, 0, 0, nullptr, 0, 0, nullptr, nullptr)) << "unknown type";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, missing, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(DeregisterEventSource(log));
    // The first call ended the handle, so using it again is an invalid handle and not a second
    // success.
    EXPECT_FALSE(DeregisterEventSource(log));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A refused report must leave nothing behind, not even part of a line.
    EXPECT_TRUE(JournalLines().empty());
}

} // namespace
