// The XML store under hostile input: deep nesting, runaway XPath, foreign files.
#include <gtest/gtest.h>

#include <string>

#include "platform/xml/dom.h"
#include "support/xml/msxml6_store.h"

namespace {

// depth nested elements e, as the store writes them.
std::u16string Nested(int depth)
{
    std::u16string text;
    for (int i = 1; i < depth; ++i) text += u"<e>";
    text += u"<e/>";
    for (int i = 1; i < depth; ++i) text += u"</e>";
    return text;
}

TEST(StoreLimits, ParsingStopsAtTheElementDepthLimit)
{
    MSXML6StoreSTL store;
    EXPECT_TRUE(store.LoadXML(Nested(platform::xml::kMaxElementDepth).c_str()));
    EXPECT_FALSE(store.LoadXML(Nested(platform::xml::kMaxElementDepth + 1).c_str()));
    EXPECT_FALSE(store.LoadXML(Nested(100000).c_str()));
}

TEST(StoreLimits, EditsCannotNestBeyondTheLimit)
{
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.Initialize());
    int depth = 0;
    while (depth < 2 * platform::xml::kMaxElementDepth && store.AddElement(u"e")) ++depth;
    EXPECT_EQ(depth, platform::xml::kMaxElementDepth);

    MSXML6StoreSTL copy;
    ASSERT_TRUE(copy.LoadXML(Nested(2).c_str()));
    ASSERT_TRUE(copy.SelectNode(u"/e"));
    ASSERT_TRUE(store.SelectNode(u"//e[not(e)]/.."));
    EXPECT_TRUE(store.ReplaceNodeCopy(&copy)) << "replacing the last level by two levels fits";
    EXPECT_FALSE(store.AppendNodeCopy(&copy));
    std::u16string xml;
    ASSERT_TRUE(store.GetXML(xml));
    EXPECT_EQ(xml, Nested(platform::xml::kMaxElementDepth));
}

TEST(StoreLimits, RunawayXPathFailsInsteadOfRunningOn)
{
    std::u16string wide = u"<r>";
    for (int i = 0; i < 2000; ++i) wide += u"<i><j/></i>";
    wide += u"</r>";
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(wide.c_str()));
    EXPECT_TRUE(store.SelectNode(u"//i[j]"));
    EXPECT_FALSE(store.SelectNode(u"//*[count(//*[count(//*) > 1]) > 1]"));
    EXPECT_TRUE(store.SelectNode(u"/r/i[2000]/j")) << "the store is usable afterwards";
}

} // namespace
