// Finding a request node in the working document by walking both: the same node the written path
// selects, in every case where the two could part.
#include <gtest/gtest.h>

#include "fake_settings.h"
#include "platform/text.h"

using namespace settings_testing;

namespace {

// A working document with repeated names, IDs, dependent values, a namespace and a quote.
constexpr const char16_t* kWorking =
    u"<?xml version=\"1.0\"?><Scanner>"
    u"<Item Name=\"A\"><Enum><Value>1</Value></Enum></Item>"
    u"<Item Name=\"B\" ID=\"x\"><Enum><Value>2</Value><Value>3</Value></Enum></Item>"
    u"<Item ID=\"y\"><Range DependsOnValue=\"Red\"><Value>4</Value></Range>"
    u"<Range DependsOnValue=\"Blue\"><Value>5</Value></Range></Item>"
    u"<Item ID=\"q&quot;\"><Enum><Value>6</Value></Enum></Item>"
    u"<n:Item xmlns:n=\"urn:n\"><Enum><Value>7</Value></Enum></n:Item>"
    u"<Wide xmlns=\"urn:w\"><Enum><Value>8</Value></Enum></Wide>"
    u"</Scanner>";

struct Case {
    const char16_t* request;   // a request document
    const char16_t* requested; // selects the request node
    bool found;                // the path selects a node
};

class SelectSameNodeTest : public ::testing::TestWithParam<Case> {};

// The answer the path gives: select the written path in the working document.
std::u16string ByPath(MSXML6StoreBSTR& working, MSXML6StoreBSTR& request)
{
    CComBSTR path = GetCurrentNodeXPath(request);
    CComBSTR xml;
    if (!working.SelectNode(path) || !working.GetNodeXML(xml)) return u"(none)";
    return std::u16string(xml.View());
}

std::u16string ByWalk(MSXML6StoreBSTR& working, MSXML6StoreBSTR& request)
{
    CComBSTR xml;
    if (!SelectSameNode(working, request) || !working.GetNodeXML(xml)) return u"(none)";
    return std::u16string(xml.View());
}

TEST_P(SelectSameNodeTest, FindsWhatThePathSelects)
{
    auto working = Parse(kWorking);
    auto request = Parse(GetParam().request);
    ASSERT_TRUE(working && request);
    ASSERT_TRUE(request->SelectNode(GetParam().requested));
    working->SelectRoot();
    const std::u16string expected = ByPath(*working, *request);
    EXPECT_EQ(expected != u"(none)", GetParam().found) << platform::ToUtf8(expected);
    working->SelectRoot();
    EXPECT_EQ(ByWalk(*working, *request), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SelectSameNodeTest,
    ::testing::Values(
        // An Item without ID matches the first Item that has the deeper path, whatever its ID.
        Case{u"<Scanner><Item><Enum><Value>9</Value></Enum></Item></Scanner>", u"//Enum", true},
        Case{u"<Scanner><Item><Range><Value/></Range></Item></Scanner>", u"//Range", true},
        // The first of several siblings of one name.
        Case{u"<Scanner><Item ID=\"x\"><Enum><Value/></Enum></Item></Scanner>", u"//Value", true},
        // Predicates narrow the step.
        Case{u"<Scanner><Item ID=\"y\"><Range DependsOnValue=\"Blue\"/></Item></Scanner>", u"//Range", true},
        Case{u"<Scanner><Item ID=\"z\"><Enum/></Item></Scanner>", u"//Enum", false},
        // A quote in a value and a prefixed name make no valid path: nothing.
        Case{u"<Scanner><Item ID='q\"'><Enum/></Item></Scanner>", u"//Enum", false},
        Case{u"<Scanner><n:Item xmlns:n=\"urn:n\"><Enum/></n:Item></Scanner>", u"//*[local-name()='Enum']", false},
        // A name test without prefix never selects an element in a default namespace.
        Case{u"<Scanner><Wide><Enum/></Wide></Scanner>", u"//Enum", false},
        Case{u"<Other><Item><Enum/></Item></Other>", u"//Enum", false}));

TEST(SelectSameNode, LeavesTheCursorWhenNothingMatches)
{
    auto working = Parse(kWorking);
    auto request = Parse(u"<Scanner><Missing/></Scanner>");
    ASSERT_TRUE(working->SelectNode(u"//Range"));
    ASSERT_TRUE(request->SelectNode(u"//Missing"));
    EXPECT_FALSE(SelectSameNode(*working, *request));
    CComBSTR name;
    ASSERT_TRUE(working->GetAttribute(u"DependsOnValue", name));
    EXPECT_EQ(name, u"Red");
}

} // namespace
