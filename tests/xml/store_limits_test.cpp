// The XML store under hostile input: deep nesting, runaway XPath, foreign files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/xml/dom.h"
#include "support/xml/msxml6_store.h"
#include "temp_machine_root.h"

namespace {

// depth nested elements e, as the store writes them.
std::u16string Nested(int depth)
{
    // Depth 3 gives <e><e><e/></e></e>: two open elements around one short tag. The innermost uses
    // the short form so that the string equals what GetXML returns.
    std::u16string text;
    for (int i = 1; i < depth; ++i) text += u"<e>";
    text += u"<e/>";
    for (int i = 1; i < depth; ++i) text += u"</e>";
    return text;
}

TEST(StoreLimits, ParsingStopsAtTheElementDepthLimit)
{
    MSXML6StoreSTL store;
    // The limit itself is still allowed, and one level more is not. The last depth goes far past
    // it and must be refused just the same.
    EXPECT_TRUE(store.LoadXML(Nested(platform::xml::kMaxElementDepth).c_str()));
    EXPECT_FALSE(store.LoadXML(Nested(platform::xml::kMaxElementDepth + 1).c_str()));
    EXPECT_FALSE(store.LoadXML(Nested(100000).c_str()));
}

// An element with `count` attributes a0="0" ..., with markup around it that holds no attribute.
std::u16string WithAttributes(std::size_t count)
{
    // The comment, the CDATA section and the processing instruction hold text that looks like
    // attributes. The values contain an equals sign, quotes and a closing bracket, so a count that
    // goes by single characters would come out wrong or stop early.
    std::u16string text = u"<?xml version=\"1.0\"?><!-- a=\"1\" b=\"2\" --><r><![CDATA[<x c=\"3\">]]><e";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        text += u" a" + std::u16string(number.begin(), number.end()) + u"=\"x='y' >\"";
    }
    return text + u"/><?pi d=\"4\"?></r>";
}

TEST(StoreLimits, AnElementWithMoreAttributesThanAnyDocumentIsRefusedBeforeParsing)
{
    constexpr std::size_t limit = 64; // the document model's, far above any document of the system
    const struct {
        std::size_t attributes;
        // Exactly 64 attributes load and 65 do not, which also shows that the markup around the
        // element is not counted.
        bool loads;
    } cases[] = {{limit, true}, {limit + 1, false}, {60000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        const std::u16string text = WithAttributes(c.attributes);
        MSXML6StoreSTL store;
        EXPECT_EQ(store.LoadXML(text.c_str()), c.loads);
        // The same as a UTF-16 file, as the settings files are kept.
        testing_support::TempMachineRoot root;
        const auto file = root.path() / "attributes.xml";
        // Copies the string's memory as it is, which matches the FF FE mark on a little-endian
        // host. The temporary stream closes the file before it is loaded.
        std::ofstream(file, std::ios::binary) << "\xFF\xFE"
                                              << std::string_view(reinterpret_cast<const char*>(text.data()),
                                                                  text.size() * sizeof(char16_t));
        platform::xml::Document document;
        ASSERT_EQ(platform::xml::Document::Create(document), S_OK);
        // A refused file is reported as S_FALSE, a success code in COM, so a SUCCEEDED test would
        // not notice it.
        EXPECT_EQ(document.Load(platform::WindowsPath(file)), c.loads ? S_OK : S_FALSE);
    }
}

TEST(StoreLimits, EditsCannotNestBeyondTheLimit)
{
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.Initialize());
    // Each new element becomes the parent of the next, so the count equals the depth. The loop
    // stops at twice the limit even if no call is refused.
    int depth = 0;
    while (depth < 2 * platform::xml::kMaxElementDepth && store.AddElement(u"e")) ++depth;
    EXPECT_EQ(depth, platform::xml::kMaxElementDepth);

    MSXML6StoreSTL copy;
    ASSERT_TRUE(copy.LoadXML(Nested(2).c_str()));
    ASSERT_TRUE(copy.SelectNode(u"/e"));
    // Selects the parent of the innermost element, one level above the limit. Replacing it and its
    // child by two levels keeps the depth, but appending two levels below it would go one too
    // deep.
    ASSERT_TRUE(store.SelectNode(u"//e[not(e)]/.."));
    EXPECT_TRUE(store.ReplaceNodeCopy(&copy)) << "replacing the last level by two levels fits";
    EXPECT_FALSE(store.AppendNodeCopy(&copy));
    std::u16string xml;
    ASSERT_TRUE(store.GetXML(xml));
    // The refused append must leave nothing behind, not even the one level that would have fitted.
    EXPECT_EQ(xml, Nested(platform::xml::kMaxElementDepth));
}

TEST(StoreLimits, RunawayXPathFailsInsteadOfRunningOn)
{
    std::u16string wide = u"<r>";
    for (int i = 0; i < 2000; ++i) wide += u"<i><j/></i>";
    wide += u"</r>";
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(wide.c_str()));
    // An ordinary predicate over all 2000 items has to pass, so the limit on work must not hit
    // plain searches.
    EXPECT_TRUE(store.SelectNode(u"//i[j]"));
    // The document has 4001 elements and the expression nests three searches over all of them,
    // which makes about 64 billion visits if each is evaluated in full.
    EXPECT_FALSE(store.SelectNode(u"//*[count(//*[count(//*) > 1]) > 1]"));
    EXPECT_TRUE(store.SelectNode(u"/r/i[2000]/j")) << "the store is usable afterwards";
}

} // namespace
