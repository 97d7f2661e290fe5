// Tests of the logging mixin: level lookup, records under the most-derived name, data files.
#include "support/log_client.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process_identity.h"
#include "recording_sink.h"
#include "support/utilities.h"
#include "temp_machine_root.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::PublishedSinkTest;

// Exercises the logging mixin through two small clients, from finding a sink and a level to
// writing records and data files. A client looks up its level word once a sink can be reached
// through its holder, which is the global one unless a test gives it another. The LogClientTest
// cases publish and withdraw sinks themselves to check that lookup; the DataFileTest cases start
// with a published sink and a real folder, then compare the files on disk with the reports in the
// sink.
class Engine : public LogClient {
    Q480_LOG_CLIENT(u"Test Engine")
public:
    void Fail(int code) { Q480_LOG_ERROR(u"Fail failed because %d", code); }
    void Report() { Q480_LOG_DATA_INFO(u"report %s", u"data"); }
};

// Adds nothing but its own name, so a record from the inherited Fail or Report shows which name
// the base's code picks up.
class TurboEngine : public Engine {
    Q480_LOG_CLIENT(u"Test Turbo Engine")
};

class LogClientTest : public PublishedSinkTest {
protected:
    // Replaces the base's publishing step. The base's TearDown still runs, so the global holder is
    // emptied and the levels go back to 0 after each test.
    void SetUp() override {} // each test publishes when it needs to
};

TEST_F(LogClientTest, ObjectLogsNothingBeforeASinkAndStartsOnceOneIsPublished)
{
    SetLevel(u"Test Engine", LEC_ERROR);
    Engine engine;
    // The map already holds ERROR for this name, but without a sink the engine has not looked it
    // up and reports 0.
    EXPECT_EQ(engine._getFeatureFlag(), 0u);
    EXPECT_EQ(engine.GetLogObject(), nullptr);
    EXPECT_THAT(engine.GetFeatureName(), IsEmpty());
    engine.Fail(1);

    GetGlobalLogObject()->Set(sink_);
    EXPECT_EQ(engine._getFeatureFlag(), static_cast<std::uint32_t>(LEC_ERROR));
    engine.Fail(2);
    // No level was set for "Test Engine.Data", so its word is 0 and this call adds no record to
    // the one expected below.
    engine.Report(); // the data feature is off

    const std::vector<testing_support::LogRecord> records = sink_->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].feature, u"Test Engine");
    EXPECT_EQ(records[0].level, static_cast<std::uint32_t>(LEC_ERROR));
    EXPECT_EQ(records[0].text, u"Fail failed because 2");
    EXPECT_EQ(records[0].processId, GetCurrentProcessId());
    EXPECT_EQ(records[0].threadId, GetCurrentThreadId());
    // Ten characters of date, a space and twelve of time with milliseconds make 23.
    EXPECT_EQ(records[0].timestamp.size(), 23u);
    EXPECT_EQ(engine.GetDataFeatureName(), u"Test Engine.Data");
}

TEST_F(LogClientTest, WithdrawnSinkStopsRecordsWhileTheLevelKeepsItsLastValue)
{
    SetLevel(u"Test Engine", LEC_ERROR | LEC_INFO);
    GetGlobalLogObject()->Set(sink_);
    Engine engine;
    engine.Fail(1);
    GetGlobalLogObject()->Reset();

    EXPECT_EQ(engine.GetLogObject(), nullptr);
    // The engine keeps the word it found, so the level test would still pass; it is the missing
    // sink that stops the second Fail.
    EXPECT_EQ(engine._getFeatureFlag(), static_cast<std::uint32_t>(LEC_ERROR | LEC_INFO));
    engine.Fail(2);
    EXPECT_EQ(sink_->Records().size(), 1u);
}

TEST_F(LogClientTest, DerivedClassLogsUnderItsOwnNameFromBaseMembers)
{
    // Switched on as well, so that a record wrongly written under the base's name would show up in
    // AllLines and fail the test.
    SetLevel(u"Test Engine", LEC_ERROR);
    SetLevel(u"Test Turbo Engine", LEC_ERROR);
    SetLevel(u"Test Turbo Engine.Data", LEC_INFO);
    GetGlobalLogObject()->Set(sink_);
    TurboEngine turbo;
    turbo.Fail(3);
    turbo.Report();

    EXPECT_THAT(sink_->AllLines(), ElementsAre("Test Turbo Engine|1|Fail failed because 3",
                                               "Test Turbo Engine.Data|4|report data"));
}

TEST_F(LogClientTest, AnotherHolderIsLookedUpAgainAndWithoutSinkNothingIsWritten)
{
    SetLevel(u"Test Engine", LEC_ERROR);
    GetGlobalLogObject()->Set(sink_);
    Engine engine;
    engine.Fail(1);

    CLogInterfacePtr hostHolder;
    auto hostSink = std::make_shared<testing_support::RecordingSink>();
    // The engine is given the holder's address, not a sink, so the Set further down reaches it
    // without another call. The holder must stay alive while the engine uses it.
    engine.SetLogObject2(&hostHolder);
    engine.Fail(2); // the host's holder is empty
    hostHolder.Set(hostSink);
    engine.Fail(3);
    // A null holder means no sink at all, not a return to the global holder, which still has sink_
    // published at this point.
    engine.SetLogObject2(nullptr);
    EXPECT_EQ(engine.GetLogObject(), nullptr);
    engine.Fail(4);

    EXPECT_THAT(sink_->Lines(u"Test Engine"), ElementsAre("1 Fail failed because 1"));
    EXPECT_THAT(hostSink->Lines(u"Test Engine"), ElementsAre("1 Fail failed because 3"));
}

TEST_F(LogClientTest, MalformedFormatWritesNoRecord)
{
    SetLevel(u"Test Engine", LEC_INFO);
    GetGlobalLogObject()->Set(sink_);
    Engine engine;
    // INFO is switched on, so it is the format that stops these two records: one that cannot be
    // filled and one that is null.
    engine._LogFmtInfo(u"%n");
    engine._LogFmtInfo(nullptr);
    EXPECT_THAT(sink_->Records(), IsEmpty());
}

TEST_F(LogClientTest, ThreadsKeepLoggingWhileTheSinkIsPublishedAndWithdrawn)
{
    SetLevel(u"Test Engine", LEC_ERROR);
    Engine engine;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        // The four writers share one engine, so its lookup and its use of the sink run at the same
        // time as each other and as the publishing loop.
        writers.emplace_back([&] {
            while (!stop.load()) {
                engine.Fail(1);
            }
        });
    }
    std::vector<std::shared_ptr<testing_support::RecordingSink>> sinks;
    for (int round = 0; round < 200; ++round) {
        auto sink = std::make_shared<testing_support::RecordingSink>();
        GetGlobalLogObject()->Set(sink);
        std::this_thread::yield();
        GetGlobalLogObject()->Reset();
        // Keeps the sinks of rounds 0, 50, 100 and 150. How many records each one received depends
        // on timing, so only their contents are checked.
        if (round % 50 == 0) {
            sinks.push_back(std::move(sink)); // the others die while writers may still hold them
        }
    }
    // The writers must be joined before the function ends, because they use engine and stop by
    // reference, and a joinable std::thread that is destroyed ends the program.
    stop.store(true);
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (const auto& sink : sinks) {
        for (const testing_support::LogRecord& record : sink->Records()) {
            EXPECT_EQ(record.feature, u"Test Engine");
            EXPECT_EQ(record.text, u"Fail failed because 1");
        }
    }
}

// Data files land in the machine's LOGDATA folder, which nothing but the test creates.
class DataFileTest : public PublishedSinkTest {
protected:
    void SetUp() override
    {
        // The base has to run first here, since it publishes the sink that the engines of these
        // tests look up.
        PublishedSinkTest::SetUp();
        SetLevel(u"Test Engine", LEC_INFO);
        SetLevel(u"Test Engine.Data", LEC_INFO);
        std::u16string folder;
        ASSERT_TRUE(GetCommonAppDataFolder(u"Corvane", u"Diagnostics\\LOGDATA", folder, true, false));
        // The logging code works with Windows paths, while std::filesystem needs the matching path
        // on the host.
        const auto host = platform::HostPath(folder);
        ASSERT_TRUE(host);
        folder_ = *host;
    }

    std::vector<std::string> FileNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified. A name starts with timestamp and counter, so sorting
        // puts the files of one prefix in the order they were written.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Contents(const std::string& name) const
    {
        // Binary mode leaves the bytes as they are, so the encoding can be compared exactly.
        std::ifstream file(folder_ / name, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    testing_support::TempMachineRoot root_;
    std::filesystem::path folder_;
};

TEST_F(DataFileTest, NumbersFilesOfOneObjectUnderOneTimestampAndReportsThem)
{
    Engine engine;
    ASSERT_TRUE(engine.GetLogObject());
    engine._LogDataFileXML(u"settings", u"<a>\u00e9</a>", LEC_INFO);
    // The fixture switches on only INFO for the data feature, yet this file is reported at level
    // 2: the level passed here marks the report and is not checked against the word.
    engine._LogDataFile(u"dump", u"second", LEC_WARNING);
    engine._LogLargeFile(u"quiet", u"third", u"bin", static_cast<LogEntryClass>(3));

    const std::vector<std::string> names = FileNames();
    ASSERT_EQ(names.size(), 3u);
    // The groups are the timestamp, the four-digit counter, the name and the extension. The time
    // is written with dots because a Windows file name cannot contain colons.
    const std::regex pattern(R"((\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d)-(\d{4})-Test Engine-(\w+)\.(\w+))");
    std::set<std::string> stamps;
    std::vector<std::string> rest;
    for (const std::string& name : names) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
        stamps.insert(match[1]);
        rest.push_back(match.str(2) + " " + match.str(3) + "." + match.str(4));
    }
    // The set holds one entry when the three files share a timestamp, that is, when the prefix was
    // built once for the object.
    EXPECT_EQ(stamps.size(), 1u);
    EXPECT_THAT(rest, ElementsAre("0000 settings.xml", "0001 dump.txt", "0002 quiet.bin"));
    // The character U+00E9 becomes the two UTF-8 bytes C3 A9, and no byte order mark comes before
    // the text.
    EXPECT_EQ(Contents(names[0]), "<a>\xc3\xa9</a>");

    // Two reports; level 3 writes its file without one.
    const std::vector<std::string> reports = sink_->Lines(u"Test Engine.Data");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_THAT(reports[0], testing::MatchesRegex(R"(4 LARGE FILE C:\\ProgramData\\Corvane\\Diagnostics\\LOGDATA\\.*-0000-Test Engine-settings\.xml)"));
    EXPECT_THAT(reports[1], testing::StartsWith("2 LARGE FILE "));
}

TEST_F(DataFileTest, EmptyTextWritesNoFileAndCountsNothing)
{
    Engine engine;
    ASSERT_TRUE(engine.GetLogObject());
    engine._LogDataFileXML(u"empty", u"", LEC_ERROR);
    // Level 0 writes its file without a report. The file gets number 0000, so the empty text
    // before it used up no number.
    engine._LogDataFile(u"next", u"x", static_cast<LogEntryClass>(0));
    engine._LogDataFile(nullptr, u"x", LEC_ERROR);

    EXPECT_THAT(sink_->AllLines(), ElementsAre("Test Engine|4|<NULLSTRING>", "Test Engine.Data|1|LARGE FILE "));
    const std::vector<std::string> names = FileNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], testing::EndsWith("-0000-Test Engine-next.txt"));
}

TEST_F(DataFileTest, PartsOfTheNameCannotLeadOutOfTheFolder)
{
    Engine engine;
    ASSERT_TRUE(engine.GetLogObject());
    // Each dot, slash, backslash and colon becomes one underscore: the six characters of "..\..\"
    // give six, and "../txt" gives "___txt". The one dot left is the separator before the
    // extension.
    engine._LogLargeFile(u"..\\..\\escape/x:y", u"text", u"../txt", LEC_INFO);

    const std::vector<std::string> names = FileNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_THAT(names[0], testing::EndsWith("-0000-Test Engine-______escape_x_y.___txt"));
}

TEST_F(DataFileTest, NewHolderBuildsANewPrefixAndTheCounterGoesOn)
{
    Engine engine;
    ASSERT_TRUE(engine.GetLogObject());
    engine._LogDataFile(u"one", u"1", LEC_INFO);
    CLogInterfacePtr hostHolder;
    // The same sink goes into the new holder, so the change of holder is the only difference
    // between the two files.
    hostHolder.Set(sink_);
    engine.SetLogObject2(&hostHolder);
    ASSERT_TRUE(engine.GetLogObject());
    engine._LogDataFile(u"two", u"2", LEC_INFO);

    const std::vector<std::string> names = FileNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[0], testing::EndsWith("-0000-Test Engine-one.txt"));
    EXPECT_THAT(names[1], testing::EndsWith("-0001-Test Engine-two.txt"));
}

TEST_F(DataFileTest, MissingFolderSkipsTheFileButStillReportsIt)
{
    // Removed after SetUp created it, to show that writing a data file does not bring the folder
    // back.
    std::filesystem::remove_all(folder_);
    Engine engine;
    ASSERT_TRUE(engine.GetLogObject());
    engine._LogDataFile(u"lost", u"text", LEC_INFO);

    EXPECT_FALSE(std::filesystem::exists(folder_));
    const std::vector<std::string> reports = sink_->Lines(u"Test Engine.Data");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], testing::EndsWith("-0000-Test Engine-lost.txt"));
}

} // namespace
