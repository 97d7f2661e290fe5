// The XML store's typed half: loading, texts, values, attributes, elements, schemas and its records.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "../support/recording_sink.h"
#include "support/xml/msxml6_store.h"

namespace {

using testing_support::Narrow;

// Checks what the store reads from and writes to a document, often by comparing the whole
// serialised element with an expected text. The fixture pairs an empty store with a recording
// sink, since a malformed load or an invalid document shows twice: in the returned false and in
// one logged record. Attribute and text calls act on the current node, so a load and a SelectNode,
// or an AddElement, come before them. A missing value gives the caller's default and leaves output
// strings as they were.
class StoreTypedTest : public testing_support::PublishedSinkTest {
protected:
    void SetUp() override
    {
        PublishedSinkTest::SetUp();
        SetLevel(u"MSXML6StoreSTL", LEC_ERROR);
    }

    // A failed read is reported but does not stop the test, because a fatal assertion cannot stand
    // in a function that returns a value. Narrow gives ? for a character such as U+00E9, so such
    // text is compared as UTF-16 instead.
    std::string Xml()
    {
        std::u16string xml;
        EXPECT_TRUE(store_.GetXML(xml));
        return Narrow(xml);
    }

    MSXML6StoreSTL store_;
};

TEST_F(StoreTypedTest, TextsAndValuesOfASmallDocument)
{
    ASSERT_TRUE(store_.LoadXML(u"<a><b>1</b></a>"));
    ASSERT_TRUE(store_.SelectNode(u"/a/b"));
    std::u16string text;
    ASSERT_TRUE(store_.GetText(text));
    EXPECT_EQ(text, u"1");
    EXPECT_EQ(store_.GetValueInt(u"/a/b", 5), 1);
    EXPECT_EQ(store_.GetValueInt(u"/a/c", 5), 5);
    EXPECT_EQ(store_.GetValueLength(u"/a/b"), 1u);
    EXPECT_EQ(store_.GetValueLength(u"/a/c"), 0u);
    std::u16string value = u"untouched";
    EXPECT_FALSE(store_.GetValue(u"/a/c", value));
    EXPECT_EQ(value, u"untouched");
    EXPECT_TRUE(sink_->Records().empty());
}

TEST_F(StoreTypedTest, MalformedTextsLogOneParseErrorAndLeaveAnEmptyDocument)
{
    struct Case {
        const char16_t* text;
        const char* record;
    };
    const Case cases[] = {
        {u"<a><b></a>", "1 Parse error in line 1: "},
        {u"<a>\n<b>\n</a>", "1 Parse error in line 3: "},
        {u"<a>", "1 Parse error in line 1: "},
        {u"", "1 Parse error in line 1: "},
        {nullptr, "1 Parse error in line 1: "},
        {u"<a/><b/>", "1 Parse error in line 1: "},
        {u"<p:a/>", "1 Parse error in line 1: "},
        {u"<!DOCTYPE a><a/>", "1 Parse error in line 1: "},
        // An unpaired surrogate is no character: the text fails instead of loading a replacement.
        {u"<a>\xD800</a>", "1 Parse error in line 1: "},
        {u"<a b=\"\xDC00\"/>", "1 Parse error in line 1: "},
    };
    for (const Case& c : cases) {
        // Each round starts with a good document, so that the checks below can tell a failed load
        // that empties the store from one that keeps the old content. Records are cleared after it
        // to count only the failing load's.
        ASSERT_TRUE(store_.LoadXML(u"<old/>"));
        sink_->Clear();
        EXPECT_FALSE(store_.LoadXML(c.text)) << Narrow(c.text ? c.text : u"(null)");
        std::vector<std::string> lines = sink_->Lines(u"MSXML6StoreSTL");
        ASSERT_EQ(lines.size(), 1u) << Narrow(c.text ? c.text : u"(null)");
        EXPECT_EQ(lines[0].substr(0, std::string(c.record).size()), c.record);
        EXPECT_GT(lines[0].size(), std::string(c.record).size() + 1) << "a reason follows";
        std::u16string xml;
        EXPECT_FALSE(store_.GetXML(xml)) << "the old document is gone";
        EXPECT_FALSE(store_.SelectRoot());
    }
}

TEST_F(StoreTypedTest, ParseErrorsAreSilentWithoutTheErrorLevel)
{
    // The error bit is left out of this mask, so the load still fails but writes no record.
    SetLevel(u"MSXML6StoreSTL", LEC_WARNING | LEC_INFO);
    EXPECT_FALSE(store_.LoadXML(u"<a>"));
    EXPECT_TRUE(sink_->Records().empty());
}

TEST_F(StoreTypedTest, LoadedTextDropsBlankTextUnlessPreservedAndIgnoresItsDeclaredEncoding)
{
    // The text is already UTF-16, so the encoding it declares has no say. Blank text between
    // elements goes; the blanks around x stay because that text is not blank, and xml:space keeps
    // those in c.
    ASSERT_TRUE(store_.LoadXML(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                               u"<a>\r\n  <b> x </b>\r\n  <c xml:space=\"preserve\">  </c><d>&#xE9;\u00E9&amp;</d></a>"));
    // Each ? stands for one U+00E9: the character reference and the literal character load alike.
    EXPECT_EQ(Xml(), "<a><b> x </b><c xml:space=\"preserve\">  </c><d>??&amp;</d></a>");
    ASSERT_TRUE(store_.SelectNode(u"/a/d"));
    std::u16string text;
    ASSERT_TRUE(store_.GetText(text));
    EXPECT_EQ(text, u"\u00E9\u00E9&");
}

TEST_F(StoreTypedTest, CharactersBeyondAsciiLoadAsTheyAre)
{
    // Beyond the basic plane a character takes a surrogate pair, which is kept whole. U+FFFD in
    // the input is an ordinary character, unlike the unpaired surrogates refused above.
    ASSERT_TRUE(store_.LoadXML(u"<a k=\"\u4E2D\U0001F600\"><b>x\u00E9\U0001F600\uFFFD</b></a>"));
    ASSERT_TRUE(store_.SelectNode(u"/a/b"));
    std::u16string text;
    ASSERT_TRUE(store_.GetText(text));
    EXPECT_EQ(text, u"x\u00E9\U0001F600\uFFFD");
    ASSERT_TRUE(store_.SelectNode(u"/a"));
    ASSERT_TRUE(store_.GetAttribute(u"k", text));
    EXPECT_EQ(text, u"\u4E2D\U0001F600");
}

TEST_F(StoreTypedTest, GetXmlGivesTheDocumentElementOnly)
{
    ASSERT_TRUE(store_.LoadXML(u"<?xml version=\"1.0\"?><!--c--><?pi x?><a k=\"1\"><b/></a><!--after-->"));
    EXPECT_EQ(Xml(), "<a k=\"1\"><b/></a>");
    ASSERT_TRUE(store_.SelectNode(u"/a/b"));
    std::u16string node;
    ASSERT_TRUE(store_.GetNodeXML(node));
    EXPECT_EQ(node, u"<b/>");
    ASSERT_TRUE(store_.SelectRoot());
    std::u16string name;
    ASSERT_TRUE(store_.GetNodeName(name));
    EXPECT_EQ(name, u"xml");
    ASSERT_TRUE(store_.GetText(name));
    EXPECT_EQ(name, u"version=\"1.0\"");
}

TEST_F(StoreTypedTest, SetValueReplacesCreatesOneLevelOrFails)
{
    ASSERT_TRUE(store_.LoadXML(u"<a/>"));
    ASSERT_TRUE(store_.SelectNode(u"/a"));
    // No child c exists and the path is a plain name, so an element is created; the second call
    // finds it and only replaces its text.
    ASSERT_TRUE(store_.SetValue(u"c", u"x"));
    EXPECT_EQ(Xml(), "<a><c>x</c></a>");
    ASSERT_TRUE(store_.SetValue(u"c", u"y"));
    EXPECT_EQ(Xml(), "<a><c>y</c></a>");
    // Paths that match nothing are refused unless they are a plain element name: a further step, a
    // predicate or an empty path creates nothing.
    EXPECT_FALSE(store_.SetValue(u"d/e", u"z"));
    EXPECT_FALSE(store_.SetValue(u"d[1]", u"z"));
    EXPECT_FALSE(store_.SetValue(u"", u"z"));
    EXPECT_EQ(Xml(), "<a><c>y</c></a>");
    // Setting the current element's text drops its child c. Creating n afterwards leaves that text
    // in place.
    ASSERT_TRUE(store_.SetValue(u"a", u"own"));
    EXPECT_EQ(Xml(), "<a>own</a>") << "the path names the current node itself";
    ASSERT_TRUE(store_.SetValueInt(u"n", 7));
    EXPECT_EQ(Xml(), "<a>own<n>7</n></a>");
    ASSERT_TRUE(store_.SetValue(u"n", u"<&>"));
    EXPECT_EQ(Xml(), "<a>own<n>&lt;&amp;&gt;</n></a>") << "text is text, never markup";
}

TEST_F(StoreTypedTest, AttributesOfTheCurrentElement)
{
    ASSERT_TRUE(store_.LoadXML(u"<a x=\"12px\"><b>t</b></a>"));
    std::u16string value = u"untouched";
    EXPECT_FALSE(store_.GetAttribute(u"x", value)) << "no current node";
    ASSERT_TRUE(store_.SelectNode(u"/a"));
    EXPECT_EQ(store_.GetAttributeInt(u"x", 3), 12);
    EXPECT_EQ(store_.GetAttributeInt(u"y", 3), 3);
    EXPECT_EQ(store_.GetAttributeLength(u"x"), 4u);
    ASSERT_TRUE(store_.SetAttributeInt(u"y", 4294967295u));
    ASSERT_TRUE(store_.SetAttribute(u"x", u"\"q\" & <r>"));
    EXPECT_EQ(Xml(), "<a x=\"&quot;q&quot; &amp; &lt;r&gt;\" y=\"-1\"><b>t</b></a>");
    EXPECT_FALSE(store_.SetAttribute(u"bad name", u"v"));
    EXPECT_TRUE(store_.RemoveAttribute(u"x"));
    EXPECT_FALSE(store_.RemoveAttribute(u"x")) << "already gone";
    EXPECT_EQ(Xml(), "<a y=\"-1\"><b>t</b></a>");

    // A text node has no attributes: reads give the default or leave the output alone, and writes
    // are refused.
    ASSERT_TRUE(store_.SelectNode(u"/a/b/text()"));
    EXPECT_FALSE(store_.GetAttribute(u"y", value));
    EXPECT_FALSE(store_.SetAttribute(u"y", u"v"));
    EXPECT_EQ(store_.GetAttributeInt(u"y", 9), 9);
    EXPECT_EQ(value, u"untouched");
}

// A store whose writes throw, as a failed allocation does, and that counts the integer texts it
// has not freed.
class ThrowingWrites : public MSXML6StoreSTL {
public:
    int unfreedTexts = 0;
    // The integer setters write through these virtual methods, so the throw comes while they still
    // hold the converted text.
    bool SetAttribute(const char16_t*, const char16_t*) override { throw std::bad_alloc(); }
    bool SetValue(const char16_t*, const char16_t*) override { throw std::bad_alloc(); }

protected:
    void IntToString(char16_t*& buffer, unsigned value) override
    {
        // Looked at before the base call fills the pointer; only a null buffer counts as a new
        // text.
        if (!buffer) ++unfreedTexts;
        MSXML6StoreSTL::IntToString(buffer, value);
    }
    void FreeString(char16_t*& buffer) override
    {
        // Only a real buffer lowers the count, so that freeing a null pointer cannot hide a text
        // still held.
        if (buffer) --unfreedTexts;
        MSXML6StoreSTL::FreeString(buffer);
    }
};

TEST_F(StoreTypedTest, AnIntegersTextIsFreedWhenItsWriteThrows)
{
    ThrowingWrites store;
    ASSERT_TRUE(store.LoadXML(u"<a><b>1</b></a>"));
    ASSERT_TRUE(store.SelectNode(u"/a"));
    EXPECT_THROW(store.SetAttributeInt(u"n", 7), std::bad_alloc);
    EXPECT_THROW(store.SetValueInt(u"b", 7), std::bad_alloc);
    EXPECT_EQ(store.unfreedTexts, 0);
}

TEST_F(StoreTypedTest, ElementsBuildADocumentFromNothing)
{
    ASSERT_TRUE(store_.Initialize());
    ASSERT_TRUE(store_.AddElement(u"Root"));
    // AddElement moves the cursor to what it adds, so Child lands inside Root; MoveToParent is
    // what makes the next element its sibling.
    ASSERT_TRUE(store_.AddElement(u"Child"));
    ASSERT_TRUE(store_.SetText(u"t"));
    ASSERT_TRUE(store_.MoveToParent());
    ASSERT_TRUE(store_.AddElementNS(u"p:Other", u"urn:o"));
    EXPECT_FALSE(store_.AddElement(u"1bad"));
    EXPECT_FALSE(store_.AddElementNS(u"q:NoNamespace", u""));
    EXPECT_EQ(Xml(), "<Root><Child>t</Child><p:Other xmlns:p=\"urn:o\"/></Root>");
    ASSERT_TRUE(store_.SelectNode(u"/"));
    EXPECT_FALSE(store_.AddElement(u"Second")) << "one document element";
}

TEST_F(StoreTypedTest, SchemaValidation)
{
    // Allows a with one or two b elements holding integers.
    const char16_t* schema =
        u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
        u"<xs:element name=\"a\"><xs:complexType><xs:sequence>"
        u"<xs:element name=\"b\" type=\"xs:int\" maxOccurs=\"2\"/></xs:sequence></xs:complexType></xs:element>"
        u"</xs:schema>";
    EXPECT_FALSE(store_.AddSchema(u"", schema)) << "no document yet";
    ASSERT_TRUE(store_.LoadXML(u"<a><b>1</b></a>"));
    EXPECT_FALSE(store_.Validate()) << "no schemas";
    // With nothing to clear the call answers false; at the end of this test it answers true.
    EXPECT_FALSE(store_.ClearSchemas());
    ASSERT_TRUE(store_.AddSchema(u"", schema));
    EXPECT_TRUE(store_.Validate());

    ASSERT_TRUE(store_.SelectNode(u"/a"));
    ASSERT_TRUE(store_.SetValue(u"b", u"not a number"));
    sink_->Clear();
    EXPECT_FALSE(store_.Validate());
    std::vector<std::string> lines = sink_->Lines(u"MSXML6StoreSTL");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("1 Parse error in line 1: ", 0), 0u) << lines[0];

    // The schema has no target namespace, so it fits only the empty one.
    EXPECT_FALSE(store_.AddSchema(u"urn:other", schema)) << "the schema's namespace differs";
    EXPECT_FALSE(store_.AddSchema(u"", u"<xs:schema")) << "the schema text does not parse";
    EXPECT_FALSE(store_.AddSchema(u"", u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                       u"<xs:import namespace=\"urn:x\" schemaLocation=\"/etc/passwd\"/>"
                                       u"<xs:element name=\"a\" type=\"x:missing\" xmlns:x=\"urn:x\"/></xs:schema>"))
        << "other files are never read";
    EXPECT_TRUE(store_.ClearSchemas());
    EXPECT_FALSE(store_.Validate());
}

TEST_F(StoreTypedTest, SchemasAddedBeforeALoadAreDropped)
{
    ASSERT_TRUE(store_.Initialize());
    ASSERT_TRUE(store_.AddSchema(u"", u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                      u"<xs:element name=\"a\"/></xs:schema>"));
    // The element would match the schema; validation fails because a load starts with no schemas.
    ASSERT_TRUE(store_.LoadXML(u"<a/>"));
    EXPECT_FALSE(store_.Validate());
}

TEST_F(StoreTypedTest, SchemaForAnotherNamespaceDoesNotValidate)
{
    ASSERT_TRUE(store_.LoadXML(u"<a xmlns=\"urn:a\"/>"));
    ASSERT_TRUE(store_.AddSchema(u"urn:b", u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                           u"targetNamespace=\"urn:b\"><xs:element name=\"a\"/></xs:schema>"));
    EXPECT_FALSE(store_.Validate());
    // Validation succeeds once a schema covers the element's own namespace, urn:a.
    ASSERT_TRUE(store_.AddSchema(u"urn:a", u"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                           u"targetNamespace=\"urn:a\"><xs:element name=\"a\"/></xs:schema>"));
    EXPECT_TRUE(store_.Validate());
}

} // namespace
