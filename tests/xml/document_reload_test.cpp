// Copies and in-place reloads of documents: each gives what loading the element's own XML text gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/text.h"
#include "platform/xml/dom.h"
#include "support/xml/msxml6_store.h"

namespace {

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::NodeList;
using platform::xml::NodeType;

// The result code is dropped, so a path that matches nothing shows up only when the caller uses
// the node. Callers here pass paths that their document is known to match.
Node Select(const Document& document, const char16_t* xpath)
{
    Node found;
    document.AsNode().SelectSingleNode(xpath, found);
    return found;
}

// The tree as text: every node with its type and name, text and comment contents, and each
// attribute with its value and whether it holds a text node.
std::u16string Dump(const Node& node)
{
    std::u16string out = u"(";
    out.append(platform::FromUtf8(std::to_string(static_cast<int>(node.Type())))).append(u" ").append(node.Name());
    // These types carry their content themselves. An element's content appears through its
    // children instead, so its text is not printed twice.
    if (node.Type() == NodeType::Text || node.Type() == NodeType::Comment || node.Type() == NodeType::CData) {
        std::u16string text;
        node.GetText(text);
        out += u" '" + text + u"'";
    }
    if (node.IsElement()) {
        NodeList attributes;
        node.SelectNodes(u"@*", attributes);
        for (Node attribute; attributes.NextNode(attribute) == S_OK;) {
            std::u16string value;
            attribute.GetText(value);
            Node text;
            // The plus sign marks an attribute that holds a text node. It separates an empty value
            // stored as no node from one stored as an empty text node, which the value alone
            // cannot show.
            out += u" @" + attribute.Name() + u"='" + value + (attribute.GetFirstChild(text) == S_OK ? u"'+" : u"'");
        }
    }
    Node child;
    // Walks the children depth first. After the last sibling, child takes over the empty next, but
    // the loop ends before that node is read.
    for (HRESULT more = node.GetFirstChild(child); more == S_OK;) {
        out += Dump(child);
        Node next;
        more = child.GetNextSibling(next);
        child = next;
    }
    return out + u")";
}

std::u16string XmlOf(const Node& node)
{
    std::u16string xml;
    node.GetXml(xml);
    return xml;
}

// A snapshot by value: the strings stay as they were when the document is later reloaded or
// changed, so outcomes taken at different times can be compared.
struct Outcome {
    HRESULT result;
    std::u16string tree;
    long line;
    std::u16string reason;
};

// The load is written as the first argument at the call site, so it has already run when this body
// reads the tree and the parse error from the same document.
Outcome OutcomeOf(HRESULT result, const Document& document)
{
    return {result, Dump(document.AsNode()), document.LastParseError().line, document.LastParseError().reason};
}

// Uses EXPECT rather than ASSERT so that one run reports all the differing parts of a case. The
// texts are converted to UTF-8 so that a failure prints readably.
void ExpectSame(const Outcome& actual, const Outcome& expected, const std::string& what)
{
    EXPECT_EQ(actual.result, expected.result) << what;
    EXPECT_EQ(platform::ToUtf8(actual.tree), platform::ToUtf8(expected.tree)) << what;
    EXPECT_EQ(actual.line, expected.line) << what;
    EXPECT_EQ(platform::ToUtf8(actual.reason), platform::ToUtf8(expected.reason)) << what;
}

// The edit runs after the text is loaded. It can build trees that no parse would give, such as
// neighbouring text nodes or characters that XML does not allow.
struct Case {
    const char* what;
    const char16_t* text;
    std::function<void(Document&)> edit;
};

// ASSERT returns from this helper alone. A failed edit marks the test as failed, but the calling
// test goes on with the unedited document.
void Put(Document& document, const char16_t* xpath, const char16_t* text)
{
    ASSERT_EQ(Select(document, xpath).PutText(text), S_OK) << platform::ToUtf8(xpath);
}

void SetAttribute(Document& document, const char16_t* xpath, const char16_t* name, const char16_t* value)
{
    ASSERT_EQ(Select(document, xpath).SetAttribute(name, value), S_OK) << platform::ToUtf8(name);
}

// Most entries have a tree that differs from what its own text parses to, or whose text does not
// parse at all. Entries with an empty edit cover what the parser itself keeps or drops.
const Case kCases[] = {
    {"declaration, comments and whitespace around the element",
     u"<?xml version=\"1.0\"?><!--before--><r a=\"1\">\n  <!-- inside -->\n  <e b=\"\">x</e>\n</r><!--after-->",
     [](Document&) {}},
    {"whitespace-only text written by an edit", u"<r><e>x</e><f/></r>",
     [](Document& d) { Put(d, u"/r/e", u" \n\t "); }},
    {"an emptied element", u"<r><e>x</e></r>", [](Document& d) { Put(d, u"/r/e", u""); }},
    {"text on both sides of a removed element", u"<r>one<e/>two<f/>   <g/> </r>",
     [](Document& d) {
         Node r = Select(d, u"/r");
         // Removing e leaves "one" and "two" as neighbouring text nodes. Their text is "onetwo",
         // which a parser reads as a single node, so a copy has to join them.
         ASSERT_EQ(r.RemoveChild(Select(d, u"/r/e")), S_OK);
         ASSERT_EQ(r.RemoveChild(Select(d, u"/r/g")), S_OK);
     }},
    {"an attribute set empty, one set with line ends and tabs", u"<r/>",
     [](Document& d) {
         SetAttribute(d, u"/r", u"e", u"");
         // A parser turns a literal tab or line end in an attribute value into a space. These
         // characters come back unchanged only if they are written as character references.
         SetAttribute(d, u"/r", u"t", u"a\tb\nc\rd &<>\"'");
     }},
    {"text with markup, carriage returns and characters beyond ASCII", u"<r><e/></r>",
     [](Document& d) { Put(d, u"/r/e", u"a<b>&c\r\nd \u00e9\u4e2d\U0001F600"); }},
    {"a control character in text", u"<r><e/></r>", [](Document& d) { Put(d, u"/r/e", u"a\x01z"); }},
    {"a noncharacter in an attribute", u"<r/>", [](Document& d) { SetAttribute(d, u"/r", u"a", u"\xFFFE"); }},
    {"a comment that ends early", u"<r><!--c--></r>", [](Document& d) { Put(d, u"/r/comment()", u"a--b"); }},
    {"a comment ending in a dash", u"<r><!--c--></r>", [](Document& d) { Put(d, u"/r/comment()", u"a-"); }},
    {"a comment with a carriage return", u"<r><!--c--></r>",
     [](Document& d) { Put(d, u"/r/comment()", u"a\rb\r\nc"); }},
    {"a namespace declaration set as an attribute", u"<r><e/></r>",
     [](Document& d) { SetAttribute(d, u"/r", u"xmlns", u"urn:x"); }},
    {"an attribute with an unbound prefix", u"<r/>", [](Document& d) { SetAttribute(d, u"/r", u"p:a", u"1"); }},
    {"namespaces", u"<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><e p:a=\"1\"> </e></p:r>", [](Document&) {}},
    {"preserved whitespace", u"<r xml:space=\"preserve\"> <e> </e><f xml:space=\"default\"> </f></r>",
     [](Document& d) { Put(d, u"/*/*[1]", u"  "); }},
    {"CDATA sections and processing instructions", u"<r><![CDATA[ ]]><![CDATA[a]]>b<?p d?> </r>",
     [](Document&) {}},
};

TEST(DocumentReload, ACopyIsWhatLoadingTheElementTextGives)
{
    for (const Case& c : kCases) {
        Document source;
        ASSERT_EQ(Document::Create(source), S_OK);
        ASSERT_EQ(source.LoadXml(c.text), S_OK) << c.what;
        // The edit must come before the element's text is taken, as that text is the reference for
        // both comparisons below.
        c.edit(source);
        Node element;
        ASSERT_EQ(source.GetDocumentElement(element), S_OK);

        Document expected, copy;
        ASSERT_EQ(Document::Create(expected), S_OK);
        ASSERT_EQ(Document::Create(copy), S_OK);
        // The reference is a parse of the element's text alone. A declaration or comment beside
        // the element, as in the first case, is therefore absent from the expected tree.
        Outcome loaded = OutcomeOf(expected.LoadXml(XmlOf(element)), expected);
        ExpectSame(OutcomeOf(copy.LoadCopy(element), copy), loaded, c.what);

        // In place the failure leaves the document as it was.
        std::u16string before = Dump(source.AsNode());
        // Reloading in place comes last because it changes source, which the reference text and
        // the copy were both taken from.
        HRESULT reloaded = source.Reload();
        Outcome inPlace = OutcomeOf(reloaded, source);
        // A failed load into the fresh document and a failed reload must agree on result, line and
        // reason, but not on the tree: the reload has to show the tree from before.
        if (loaded.result != S_OK) loaded.tree = before;
        ExpectSame(inPlace, loaded, std::string(c.what) + " (in place)");
    }
}

TEST(DocumentReload, NodesThatStayInPlaceKeepTheirHandles)
{
    Document document;
    ASSERT_EQ(Document::Create(document), S_OK);
    ASSERT_EQ(document.LoadXml(u"<!--c--><r><e>one</e><f/><g/></r>"), S_OK);
    // These handles are taken before the reload, so the checks below can tell a node that was kept
    // from an equal node that was built anew.
    Node e = Select(document, u"/r/e");
    Node one = Select(document, u"/r/e/text()");
    Node comment = Select(document, u"/comment()");
    // Puts whitespace-only text into f. Loading the element's text would drop it, so the reload
    // has to take this node out of the tree.
    ASSERT_EQ(Select(document, u"/r/f").PutText(u"  "), S_OK);
    Node blank = Select(document, u"/r/f/text()");
    ASSERT_EQ(Select(document, u"/r").RemoveChild(Select(document, u"/r/g")), S_OK);

    ASSERT_EQ(document.Reload(), S_OK);
    EXPECT_TRUE(Select(document, u"/r/e").SameNode(e));
    EXPECT_TRUE(Select(document, u"/r/e/text()").SameNode(one));
    Node parent;
    // A handle to a dropped node must still answer after the reload. S_FALSE says that the node
    // has no parent any more.
    EXPECT_EQ(blank.GetParent(parent), S_FALSE) << "the dropped text left the tree";
    // The comment stands beside the element, not in it, so a reload that keeps the element alone
    // drops it as well.
    EXPECT_EQ(comment.GetParent(parent), S_FALSE);
    // The emptied f is written as a short tag, and the text of a whole document ends with a line
    // end.
    EXPECT_EQ(XmlOf(document.AsNode()), u"<r><e>one</e><f/></r>\n");
}

TEST(DocumentReload, ElementLinesAreCountedInTheText)
{
    Document schema;
    ASSERT_EQ(Document::Create(schema), S_OK);
    // r holds text and any number of a, each with any attributes.
    ASSERT_EQ(schema.LoadXml(u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"r\">"
                             u"<xs:complexType mixed=\"true\"><xs:sequence>"
                             u"<xs:element name=\"a\" maxOccurs=\"unbounded\"><xs:complexType>"
                             u"<xs:anyAttribute processContents=\"skip\"/></xs:complexType></xs:element>"
                             u"</xs:sequence></xs:complexType></xs:element></xs:schema>"),
              S_OK);
    platform::xml::SchemaCache schemas;
    ASSERT_EQ(platform::xml::SchemaCache::Create(schemas), S_OK);
    // The schema has no target namespace, so it is registered under the empty one, where the
    // unprefixed r and a are looked up.
    ASSERT_EQ(schemas.Add(u"", schema), S_OK);

    Document source, copy;
    ASSERT_EQ(Document::Create(source), S_OK);
    ASSERT_EQ(Document::Create(copy), S_OK);
    // Only text and comments write their line ends: the one in the attribute value is escaped.
    ASSERT_EQ(source.LoadXml(u"<?xml version=\"1.0\"?>\n\n<r>x\n<a t=\"&#10;\"/>x\n<!--\n-->x\n<b/></r>"), S_OK);
    Node element;
    ASSERT_EQ(source.GetDocumentElement(element), S_OK);
    ASSERT_EQ(copy.LoadCopy(element), S_OK);
    // Validation runs on the copy, which was never parsed from text. The line it reports has to
    // come from the count made while copying.
    copy.PutSchemas(schemas);
    // The schema allows a inside r but not b, so b is the element that the error points to.
    EXPECT_EQ(copy.Validate(), S_FALSE);
    EXPECT_EQ(copy.LastParseError().line, 5) << platform::ToUtf8(copy.LastParseError().reason);
}

TEST(DocumentReload, OnlyElementsAreCopied)
{
    Document source, copy;
    ASSERT_EQ(Document::Create(source), S_OK);
    ASSERT_EQ(Document::Create(copy), S_OK);
    ASSERT_EQ(source.LoadXml(u"<r>t</r>"), S_OK);
    EXPECT_EQ(copy.LoadCopy(Select(source, u"/r/text()")), E_INVALIDARG);
    // The document node is refused as well, although it contains an element: the caller has to
    // pass the element itself.
    EXPECT_EQ(copy.LoadCopy(source.AsNode()), E_INVALIDARG);
    EXPECT_EQ(copy.LoadCopy(Node()), E_POINTER);

    Document empty;
    ASSERT_EQ(Document::Create(empty), S_OK);
    // A new document has no element whose text could be loaded, so reloading it is an error rather
    // than a step without effect.
    EXPECT_EQ(empty.Reload(), E_FAIL);
}

// The stores' loads from another store, and from themselves.
TEST(StoreReload, CopiesAndTakeOversLoadWhatTheTextLoads)
{
    MSXML6StoreSTL source, copy, taker;
    ASSERT_TRUE(source.LoadXML(u"<?xml version=\"1.0\"?><r><e> </e><f>x</f></r>"));
    // Moves the source's current node to f. The copy below still holds all of r, so the current
    // node does not limit what is copied.
    ASSERT_TRUE(source.SelectNode(u"/r/f"));
    ASSERT_TRUE(copy.LoadCopyOf(source));
    std::u16string xml;
    ASSERT_TRUE(copy.GetXML(xml));
    // The space inside e is gone, as it would be after loading the text.
    EXPECT_EQ(xml, u"<r><e/><f>x</f></r>");
    ASSERT_TRUE(copy.SelectRoot());
    EXPECT_TRUE(copy.SelectNode(u"e")) << "the copy starts at its element, with no declaration";

    ASSERT_TRUE(taker.TakeDocumentOf(source));
    EXPECT_FALSE(source.GetXML(xml)) << "the source is closed";
    ASSERT_TRUE(taker.GetXML(xml));
    EXPECT_EQ(xml, u"<r><e/><f>x</f></r>");
    ASSERT_TRUE(taker.SelectRoot());
    std::u16string name;
    ASSERT_TRUE(taker.GetNodeName(name));
    EXPECT_EQ(name, u"r");

    ASSERT_TRUE(taker.SelectNode(u"/r/f"));
    // XML 1.0 does not allow U+0002, not even as a character reference, so the edited tree has no
    // text that loads again.
    ASSERT_TRUE(taker.SetText(u"\x02"));
    EXPECT_FALSE(copy.TakeDocumentOf(taker)) << "a text that does not load";
    EXPECT_TRUE(taker.GetXML(xml)) << "the source keeps its document";
    // The failed take-over has cost the target the document it held before, while the source still
    // has its own.
    EXPECT_FALSE(copy.GetXML(xml));
    // Unlike Document::Reload, which keeps the old tree on failure, the store ends up empty here.
    // The check at the end of this test relies on that.
    EXPECT_FALSE(taker.Reload());
    EXPECT_FALSE(taker.GetXML(xml)) << "a failed load leaves an empty document";

    ASSERT_TRUE(copy.LoadXML(u"<r><e>a</e></r>"));
    ASSERT_TRUE(copy.SelectNode(u"/r/e"));
    ASSERT_TRUE(copy.SetText(u" "));
    // Source and target are the same store, so the copy must not clear the target before it has
    // read the source. The space set above is dropped on the way.
    ASSERT_TRUE(copy.LoadCopyOf(copy));
    ASSERT_TRUE(copy.GetXML(xml));
    EXPECT_EQ(xml, u"<r><e/></r>");
    EXPECT_FALSE(copy.LoadCopyOf(taker)) << "a source without an element";
}

} // namespace
