// The BSTR variant of the XML store: results in CComBSTRs, its own feature name.
#include <gtest/gtest.h>

#include "../support/recording_sink.h"
#include "settings/msxml6_store_bstr.h"

namespace {

// Each test starts with a at the current node, so the relative names b, e and n refer to its
// children and its attribute.
class StoreBstrTest : public testing_support::PublishedSinkTest {
protected:
    void SetUp() override
    {
        PublishedSinkTest::SetUp();
        SetLevel(u"MSXML6StoreBSTR", LEC_ERROR);
        ASSERT_TRUE(store_.LoadXML(u"<a n=\"5\"><b>text</b><e></e></a>"));
        ASSERT_TRUE(store_.SelectNode(u"/a"));
    }
    MSXML6StoreBSTR store_;
};

TEST_F(StoreBstrTest, ResultsReplaceWhatTheHolderHeld)
{
    CComBSTR out(u"previous");
    ASSERT_TRUE(store_.GetValue(u"b", out));
    // The holder is reused from call to call, so each result must replace the earlier string
    // instead of being added to it.
    EXPECT_EQ(out, u"text");
    ASSERT_TRUE(store_.GetAttribute(u"n", out));
    EXPECT_EQ(out, u"5");
    ASSERT_TRUE(store_.GetNodeName(out));
    EXPECT_EQ(out, u"a");
    ASSERT_TRUE(store_.GetXML(out));
    EXPECT_EQ(out, u"<a n=\"5\"><b>text</b><e/></a>");
    ASSERT_TRUE(store_.GetValue(u"e", out));
    // An element without text is a successful read that gives an empty string, not a failure.
    EXPECT_EQ(out.Length(), 0u);
}

TEST_F(StoreBstrTest, FailedReadsLeaveTheHolderUntouched)
{
    CComBSTR out(u"kept");
    BSTR held = out.m_str;
    EXPECT_FALSE(store_.GetValue(u"missing", out));
    EXPECT_FALSE(store_.GetAttribute(u"missing", out));
    // Compares the pointer too, so freeing the string and allocating an equal one would not pass.
    EXPECT_EQ(out.m_str, held);
    EXPECT_EQ(out, u"kept");
}

TEST_F(StoreBstrTest, IntegersGoThroughBstrs)
{
    ASSERT_TRUE(store_.SetValueInt(u"b", 7));
    EXPECT_EQ(store_.GetValueInt(u"b", 0), 7);
    ASSERT_TRUE(store_.SetAttributeInt(u"n", 4294967295u));
    // 4294967295 has the same 32 bits as -1, and reading gives the signed value. The length of 2
    // below shows that the attribute holds "-1", not the ten digits.
    EXPECT_EQ(store_.GetAttributeInt(u"n", 0), -1);
    EXPECT_EQ(store_.GetAttributeLength(u"n"), 2u);
    EXPECT_EQ(store_.GetValueInt(u"e", 9), 0) << "an empty text is 0";
    EXPECT_EQ(store_.GetValueInt(u"missing", 9), 9);
}

TEST_F(StoreBstrTest, RecordsCarryTheStoresFeatureName)
{
    EXPECT_FALSE(store_.LoadXML(u"<a>"));
    std::vector<std::string> lines = sink_->Lines(u"MSXML6StoreBSTR");
    ASSERT_EQ(lines.size(), 1u);
    // Checks the beginning alone, since the words after it are the parser's own.
    EXPECT_EQ(lines[0].rfind("1 Parse error in line 1: ", 0), 0u) << lines[0];
}

} // namespace
