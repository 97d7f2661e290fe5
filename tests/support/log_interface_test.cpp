// Tests of the feature map, the global holder and the record timestamp.
#include "support/log_interface.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "recording_sink.h"

namespace {

using testing_support::Narrow;
using testing_support::RecordingSink;

// Checks the pieces beneath the logging mixin: the process-wide map from feature names to level
// words, the holder that publishes a sink, and the formatting of timestamps and text. Words belong
// to the map and not to a sink, so they outlive the sinks and stay for later tests in the same
// process. These tests use no fixture, so each one has to withdraw its sink and clear the levels
// it sets.
TEST(FeatureMap, RegistersEachExactNameOnceWithAStableWordStartingAtZero)
{
    FeatureFlagWord* first = RegisterFeature(u"Map Test Feature");
    FeatureFlagWord* again = RegisterFeature(u"Map Test Feature");
    FeatureFlagWord* otherCase = RegisterFeature(u"map test feature");

    EXPECT_EQ(first, again);
    EXPECT_NE(first, otherCase);
    EXPECT_EQ(first->load(), 0u);
    EXPECT_EQ(otherCase->load(), 0u);

    const std::vector<std::u16string> names = CopyFeatureNames();
    // Names are copied in the order of registration, so comparing the two positions below checks
    // that order.
    const auto position = [&](const std::u16string& name) { return std::find(names.begin(), names.end(), name); };
    ASSERT_NE(position(u"Map Test Feature"), names.end());
    ASSERT_NE(position(u"map test feature"), names.end());
    EXPECT_LT(position(u"Map Test Feature"), position(u"map test feature"));
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Map Test Feature"), 1);
}

TEST(FeatureMap, WordsOutliveEverySinkAndKeepTheirLastValue)
{
    // Other sinks may be alive in this process, so the count is compared with its value on entry
    // rather than with 0.
    const std::int32_t sinksBefore = CLogInterface::InstanceCount();
    FeatureFlagWord* word = nullptr;
    {
        auto sink = std::make_shared<RecordingSink>();
        EXPECT_EQ(CLogInterface::InstanceCount(), sinksBefore + 1);
        word = sink->FindFeatureFlag(u"Outliving Feature");
        // The extra bit 0x100 shows that the word keeps what is stored whole, not just the level
        // bits.
        word->store(LEC_ERROR | LEC_INFO | 0x100);
    }
    EXPECT_EQ(CLogInterface::InstanceCount(), sinksBefore);
    EXPECT_EQ(word->load(), LEC_ERROR | LEC_INFO | 0x100u);
    // Looking up through a sink and registering directly reach the same word, even after that sink
    // is gone.
    EXPECT_EQ(RegisterFeature(u"Outliving Feature"), word);
    word->store(0);
}

TEST(GlobalLogObject, HoldsThePublishedSinkUntilWithdrawn)
{
    CLogInterfacePtr* holder = GetGlobalLogObject();
    ASSERT_EQ(holder, GetGlobalLogObject());
    EXPECT_EQ(holder->Get(), nullptr);

    auto sink = std::make_shared<RecordingSink>();
    holder->Set(sink);
    EXPECT_EQ(holder->Get(), sink);
    // Takes shared ownership. After the holder's Reset and sink.reset() below, this is the last
    // owner, and the sink can still take a record.
    std::shared_ptr<CLogInterface> inUse = holder->Get();
    holder->Reset();
    EXPECT_EQ(holder->Get(), nullptr);
    // A writer that took the sink before the withdrawal still holds a live one.
    sink.reset();
    inUse->LogEntry(LEC_INFO, 1, 2, u"t", u"f", u"still alive");
    EXPECT_EQ(static_cast<RecordingSink&>(*inUse).Records().size(), 1u);
}

TEST(LogTimestamp, IsLocalDateAndTimeWithThreeDigitMilliseconds)
{
    struct Case {
        SYSTEMTIME time;
        const char* expected;
    };
    // SYSTEMTIME puts the day of the week before the day, so in {2024, 3, 2, 5, ...} the 2 is the
    // weekday and the 5 is the day. Milliseconds are padded to three digits: 42 gives 042.
    const Case cases[] = {
        {{2024, 3, 2, 5, 14, 7, 9, 42}, "2024-03-05 14:07:09:042"},
        {{2024, 3, 2, 5, 14, 7, 10, 7}, "2024-03-05 14:07:10:007"},
        {{2024, 12, 2, 31, 23, 59, 59, 0}, "2024-12-31 23:59:59:000"},
        {{1999, 1, 5, 1, 0, 0, 0, 999}, "1999-01-01 00:00:00:999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(support::FormatLogTimestamp(c.time)), c.expected);
    }
    const std::u16string now = CLogInterface::GetLogTimestamp();
    ASSERT_EQ(now.size(), 23u);
    // Position 19 follows ten characters of date, a space and eight of time, so this is the colon
    // before the milliseconds.
    EXPECT_EQ(now[19], u':');
}

TEST(FormatString, FillsTheFormatAndGivesEmptyTextWhenItCannot)
{
    EXPECT_EQ(Narrow(CLogInterface::FormatString(u"%s=%d (0x%08X)", u"code", 7, 255u)), "code=7 (0x000000FF)");
    // A format that is refused and a null format both give empty text instead of an exception.
    EXPECT_EQ(CLogInterface::FormatString(u"%n", nullptr), u"");
    EXPECT_EQ(CLogInterface::FormatString(nullptr), u"");
}

} // namespace
