// Plain location paths, which the document model walks for instead of evaluating: each selects what
// XPath selects, from every kind of context node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/xml/dom.h"

namespace {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::NodeList;

// Repeated names and IDs at several depths, namespaces on elements and attributes, mixed content.
constexpr const char16_t* kDocument =
    u"<?xml version=\"1.0\"?><!--top--><S xmlns:n=\"urn:n\">"
    u"<L><I ID=\"a\" T=\"x\"><V>1</V><V ID=\"b\">2</V></I><I ID=\"b\"><V ID=\"\">3</V><E><V>4</V></E></I></L>"
    u"<L><I><V n:ID=\"a\">5</V></I><n:I ID=\"a\"><V>6</V></n:I><I xmlns=\"urn:d\"><V>7</V></I></L>"
    u"text<I ID='q\"'><![CDATA[c]]><V>8</V></I>"
    u"</S>";

// Written so that only XPath takes them: a parenthesised path selects the same nodes.
std::u16string AsEvaluated(const std::u16string& path)
{
    // The empty path becomes "()", which is not valid XPath either, so both forms must fail alike.
    return u"(" + path + u")";
}

// The status goes out through result, so that the caller can tell a failed selection from one that
// matched nothing. Both give an empty vector.
std::vector<Node> Selected(const Node& context, const std::u16string& path, HRESULT& result)
{
    NodeList list;
    result = context.SelectNodes(path, list);
    std::vector<Node> nodes;
    for (Node node; list.NextNode(node) == S_OK;) nodes.push_back(node);
    return nodes;
}

// Compares identity and order, not content. A repeated node or a different order counts as a
// difference, even where names and values are equal.
bool SameNodes(const std::vector<Node>& a, const std::vector<Node>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].SameNode(b[i])) return false;
    return true;
}

// The groups are absolute paths, searches from the root, searches below the context, and relative
// steps. The last group looks similar but uses positions, unions, spaces or broken syntax, which a
// walker must not take for a plain path.
const char16_t* const kPaths[] = {
    u"/", u"/S", u"/S/L/I", u"/S/L/I[@ID=\"b\"]/V", u"/*", u"/S/*/*[@ID]", u"/I",
    u"//V", u"//I/V", u"//I[@ID='a']/V", u"//*[@ID=\"\"]", u"//I[@ID][@T=\"x\"]", u"//V[@ID='b']", u"/.//V",
    u"//I[@ID='q\"']/V", u"//L/I/E/V", u"//X",
    u".//V", u".//I/V", u".//*",
    u"V", u"I/V", u"*", u"L/I[@ID=\"b\"]/*", u"I[@ID=\"a\"]", u"./V", u"../I", u"../../L/I/V", u"../*",
    u"./../V",
    // Near misses, left to XPath.
    u"//I[1]/V", u"I/V[.='2']", u"//V | //I", u"I [@ID='a']", u"@ID", u"n:I", u"../", u"..//V", u"//",
    u"I[@ID=a]", u"1V", u"",
};

TEST(PlainPaths, SelectWhatXPathSelectsFromEveryContext)
{
    Document document;
    ASSERT_EQ(Document::Create(document), S_OK);
    ASSERT_EQ(document.LoadXml(kDocument), S_OK);
    // This element belongs to the document but was never put into its tree, so it has no parent
    // for steps such as ../I to reach.
    Node detached;
    ASSERT_EQ(document.CreateElement(u"I", u"", detached), S_OK);

    std::vector<std::pair<const char*, Node>> contexts = {{"document", document.AsNode()}, {"detached", detached}};
    // Covers an attribute, texts, a comment and elements as context. The last path picks the
    // second child of the second L, which is n:I, an element with a prefix.
    for (const char16_t* xpath : {u"/S", u"/S/L[1]/I[2]", u"/S/L[1]/I[1]/@T", u"/S/L[1]/I[1]/V[1]/text()",
                                  u"/S/text()", u"/comment()", u"/S/L[2]/*[2]"}) {
        Node node;
        ASSERT_EQ(document.AsNode().SelectSingleNode(xpath, node), S_OK) << platform::ToUtf8(xpath);
        // A null name makes the messages below use the node's own name.
        contexts.emplace_back(nullptr, node);
    }
    for (const auto& [name, context] : contexts) {
        std::string where = name ? name : platform::ToUtf8(context.Name());
        for (const char16_t* path : kPaths) {
            std::string what = platform::ToUtf8(path) + " from " + where;
            HRESULT walked, evaluated;
            std::vector<Node> expected = Selected(context, AsEvaluated(path), evaluated);
            std::vector<Node> actual = Selected(context, path, walked);
            // Compares success rather than exact codes, because the two ways may fail with
            // different errors.
            EXPECT_EQ(SUCCEEDED(walked), SUCCEEDED(evaluated)) << what;
            EXPECT_TRUE(SameNodes(actual, expected)) << what << ": " << actual.size() << " for " << expected.size();

            Node first, expectedFirst;
            // Here the codes must be equal. A path without a match has to give the same answer
            // from the walk and from the evaluation.
            EXPECT_EQ(context.SelectSingleNode(path, first), context.SelectSingleNode(AsEvaluated(path), expectedFirst))
                << what;
            // Where neither finds a node, both handles are empty, and two empty handles are
            // expected to count as the same.
            EXPECT_TRUE(first.SameNode(expectedFirst)) << what;
        }
    }
}

TEST(PlainPaths, FollowEditsOfTheTree)
{
    Document document;
    ASSERT_EQ(Document::Create(document), S_OK);
    ASSERT_EQ(document.LoadXml(u"<S><I ID=\"a\"><V/></I></S>"), S_OK);
    Node item, value;
    ASSERT_EQ(document.AsNode().SelectSingleNode(u"/S/I", item), S_OK);
    // The ID changes after the item has been found once, so an answer remembered from the old
    // value would show up in the next search.
    ASSERT_EQ(item.SetAttribute(u"ID", u"b"), S_OK);
    EXPECT_EQ(document.AsNode().SelectSingleNode(u"//I[@ID=\"a\"]", value), S_FALSE);
    ASSERT_EQ(document.AsNode().SelectSingleNode(u"//I[@ID=\"b\"]/V", value), S_OK);
    // The handle value still refers to V after the removal. The search below must go by the tree
    // and not find it.
    ASSERT_EQ(item.RemoveChild(value), S_OK);
    EXPECT_EQ(document.AsNode().SelectSingleNode(u"//V", value), S_FALSE);
}

} // namespace
