// The XML store's cursor: selection, moves, contexts, copies and removal.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "support/xml/msxml6_store.h"

namespace {

// Walks a store's cursor through small documents and checks both where it lands and what a refused
// call leaves behind. SelectNode moves the cursor to the first match and keeps the list of
// matches, which MoveToNextSelected steps through; SaveContext and RestoreContext carry node and
// list together. The fixture loads this text afresh before each of its tests, with no node current
// yet. Three Item elements sit directly under List and a fourth in Nested, so /List/Item gives
// one, two, three, while //Item also gives four.
constexpr const char16_t* kItems =
    u"<?xml version=\"1.0\"?>"
    u"<List Name=\"L\"><Item ID=\"1\">one</Item><Item ID=\"2\">two</Item><Item ID=\"3\">three</Item>"
    u"<Nested><Item ID=\"4\">four</Item></Nested></List>";

// The result of GetNodeName is not checked: if it writes nothing, the name stays empty and the
// caller's comparison fails.
std::u16string NodeName(MSXML6StoreSTL& store)
{
    std::u16string name;
    store.GetNodeName(name);
    return name;
}

std::u16string Text(MSXML6StoreSTL& store)
{
    std::u16string text;
    store.GetText(text);
    return text;
}

class StoreNavigationTest : public ::testing::Test {
protected:
    // A failed load here is fatal, so googletest skips the test body instead of running it on an
    // empty store.
    void SetUp() override { ASSERT_TRUE(store_.LoadXML(kItems)); }
    MSXML6StoreSTL store_;
};

TEST(StoreWithoutDocument, EveryOperationFailsUntilADocumentExists)
{
    MSXML6StoreSTL store;
    // A marker value: it must survive the failed GetXML, which shows that the failing call does
    // not write to its output.
    std::u16string out = u"untouched";
    EXPECT_FALSE(store.SelectRoot());
    EXPECT_FALSE(store.SelectNode(u"/a"));
    EXPECT_FALSE(store.MoveToFirstChild());
    EXPECT_FALSE(store.GetXML(out));
    EXPECT_FALSE(store.AddElement(u"a"));
    EXPECT_FALSE(store.SetTextInt(1));
    EXPECT_EQ(store.GetTextInt(7), 7);
    EXPECT_EQ(store.GetNodeNameLength(), 0u);
    EXPECT_EQ(store.SaveContext(), nullptr);
    EXPECT_EQ(out, u"untouched");

    XmlStoreRoot* held = new MSXML6StoreSTL;
    ASSERT_TRUE(held->Initialize());
    held->Destroy();
}

TEST_F(StoreNavigationTest, SelectRootLandsOnTheDeclarationThenTheElementFollows)
{
    ASSERT_TRUE(store_.SelectRoot());
    // The XML declaration counts as a node of its own, named xml, and is the document's first
    // child.
    EXPECT_EQ(NodeName(store_), u"xml");
    ASSERT_TRUE(store_.MoveToNextSibling());
    EXPECT_EQ(NodeName(store_), u"List");
    EXPECT_FALSE(store_.MoveToNextSibling());
    EXPECT_EQ(NodeName(store_), u"List");
}

TEST(StoreSelectRoot, WithoutDeclarationLandsOnTheDocumentElementAndFailsWithoutOne)
{
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(u"<a><b/></a>"));
    ASSERT_TRUE(store.SelectRoot());
    EXPECT_EQ(NodeName(store), u"a");
    // Initialize on a store that already holds a document leaves it with an empty one, so there is
    // no first node to land on.
    ASSERT_TRUE(store.Initialize());
    EXPECT_FALSE(store.SelectRoot());
}

TEST_F(StoreNavigationTest, ParentStepsClimbToTheDocumentNodeAndNoFurther)
{
    ASSERT_TRUE(store_.SelectNode(u"/List"));
    ASSERT_TRUE(store_.SelectNode(u".."));
    EXPECT_EQ(NodeName(store_), u"#document");
    EXPECT_FALSE(store_.SelectNode(u".."));
    EXPECT_EQ(NodeName(store_), u"#document");
}

TEST_F(StoreNavigationTest, RelativePathWithoutCurrentNodeStartsAtTheDocumentElement)
{
    ASSERT_TRUE(store_.SelectNode(u"Item"));
    EXPECT_EQ(Text(store_), u"one");
    EXPECT_FALSE(store_.SelectNode(u"List")) << "the document element is the context, not a match";
}

TEST_F(StoreNavigationTest, IteratingMatchesEndsOnTheLastOne)
{
    ASSERT_TRUE(store_.SelectNode(u"//Item"));
    // SelectNode already stands on the first match, so its text is taken before the loop asks for
    // the next one.
    std::u16string seen = Text(store_);
    while (store_.MoveToNextSelected()) seen.append(u",").append(Text(store_));
    EXPECT_EQ(seen, u"one,two,three,four");
    EXPECT_EQ(Text(store_), u"four");
}

TEST_F(StoreNavigationTest, SelectionMatchingNothingKeepsTheCursorAndEndsTheIteration)
{
    ASSERT_TRUE(store_.SelectNode(u"/List/Item"));
    // The path is relative to the first Item, which has no such child. The failure also drops the
    // three matches held so far, so the next call finds no second Item to move to.
    EXPECT_FALSE(store_.SelectNode(u"Missing"));
    EXPECT_EQ(Text(store_), u"one");
    EXPECT_FALSE(store_.MoveToNextSelected());
    EXPECT_EQ(Text(store_), u"one");
}

TEST_F(StoreNavigationTest, RelativePathsUseTheCurrentNodeAbsoluteOnesTheDocument)
{
    ASSERT_TRUE(store_.SelectNode(u"/List/Nested"));
    ASSERT_TRUE(store_.SelectNode(u"Item"));
    EXPECT_EQ(Text(store_), u"four");
    ASSERT_TRUE(store_.SelectNode(u"/List/Item[@ID='2']"));
    EXPECT_EQ(Text(store_), u"two");
    ASSERT_TRUE(store_.SelectNode(u"@ID"));
    EXPECT_EQ(NodeName(store_), u"ID");
    EXPECT_FALSE(store_.SelectNode(u"..")) << "an attribute has no parent node";
}

TEST_F(StoreNavigationTest, XPathErrorsFailWithoutMovingTheCursor)
{
    ASSERT_TRUE(store_.SelectNode(u"/List/Item"));
    // An unclosed predicate, an empty path, an incomplete one, an expression that yields a number
    // instead of nodes, an undeclared prefix and an unknown function.
    const char16_t* const badPaths[] = {u"Item[", u"", u"///", u"count(Item)", u"p:Item", u"unknown-fn()"};
    for (std::size_t i = 0; i < std::size(badPaths); ++i) {
        EXPECT_FALSE(store_.SelectNode(badPaths[i])) << "path #" << i;
        EXPECT_EQ(Text(store_), u"one") << "path #" << i;
    }
}

TEST_F(StoreNavigationTest, ChildAndSiblingMovesFromNoCursorStartAtTheRoot)
{
    // With no current node the move begins at the declaration, the first node, and so ends on
    // List.
    ASSERT_TRUE(store_.MoveToNextSibling());
    EXPECT_EQ(NodeName(store_), u"List");
    ASSERT_TRUE(store_.MoveToFirstChild());
    EXPECT_EQ(NodeName(store_), u"Item");
    ASSERT_TRUE(store_.MoveToFirstChild());
    EXPECT_EQ(NodeName(store_), u"#text");
    EXPECT_FALSE(store_.MoveToFirstChild());
    ASSERT_TRUE(store_.MoveToParent());
    EXPECT_EQ(store_.GetNodeNameLength(), 4u);
}

TEST_F(StoreNavigationTest, RemovingTheDocumentElementLeavesTheDocumentNodeCurrent)
{
    ASSERT_TRUE(store_.SelectNode(u"/List"));
    // Removal moves the cursor to the parent, here the document node, instead of leaving it on the
    // detached element.
    ASSERT_TRUE(store_.RemoveNode());
    EXPECT_EQ(NodeName(store_), u"#document");
    // Without an element nothing is selected, however the path reaches the document node.
    for (const char16_t* path : {u"/List", u"/", u"(/)", u"self::node()", u"//node()"}) {
        // The path / does select the document node while an element exists, as the copy tests
        // below show; here it is refused like the others and the cursor stays.
        EXPECT_FALSE(store_.SelectNode(path)) << platform::ToUtf8(path);
        EXPECT_EQ(NodeName(store_), u"#document") << platform::ToUtf8(path);
    }
    EXPECT_FALSE(store_.RemoveNode()) << "the document node has no parent";
    std::u16string xml;
    EXPECT_FALSE(store_.GetXML(xml));
}

TEST_F(StoreNavigationTest, ContextsRestoreTheSameNodeAndSelectionRepeatedly)
{
    ASSERT_TRUE(store_.SelectNode(u"/List/Item"));
    std::unique_ptr<XmlStoreContext> context = store_.SaveContext();
    ASSERT_NE(context, nullptr);
    // Two rounds show that restoring does not use the context up. Each round first moves to the
    // fourth Item and replaces the list of matches, so both have to come back.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(store_.SelectNode(u"/List/Nested/Item"));
        store_.RestoreContext(context.get());
        EXPECT_EQ(Text(store_), u"one");
    }
    ASSERT_TRUE(store_.MoveToNextSelected()) << "the saved selection comes back with the node";
    EXPECT_EQ(Text(store_), u"two");
    store_.FreeContext(std::move(context));
    store_.FreeContext(nullptr);
    store_.RestoreContext(nullptr);
    EXPECT_EQ(Text(store_), u"two");
}

TEST_F(StoreNavigationTest, RemovedNodesStayUsableThroughContextsAndSelections)
{
    ASSERT_TRUE(store_.SelectNode(u"/List/Item"));
    std::unique_ptr<XmlStoreContext> removed = store_.SaveContext();
    ASSERT_TRUE(store_.RemoveNode());
    ASSERT_TRUE(store_.SelectNode(u"/List/Item[@ID='2']"));
    ASSERT_TRUE(store_.SetText(u"replaced")) << "drops the text node the selection below still holds";
    // The context leads back to the first Item although it is out of the tree: its text and
    // attribute can be read, but it has no parent to move to.
    store_.RestoreContext(removed.get());
    EXPECT_EQ(Text(store_), u"one");
    EXPECT_EQ(store_.GetAttributeInt(u"ID", 0), 1);
    EXPECT_FALSE(store_.MoveToParent());
    ASSERT_TRUE(store_.MoveToNextSelected()) << "the selection of removed and changed nodes still iterates";
    EXPECT_EQ(Text(store_), u"replaced");

    ASSERT_TRUE(store_.SelectNode(u"/List/Item[@ID='3']/text()"));
    std::unique_ptr<XmlStoreContext> text = store_.SaveContext();
    ASSERT_TRUE(store_.SelectNode(u"/List/Item[@ID='3']"));
    // Writing the number replaces the text node the context stands on; that node must still read
    // as three, not 33.
    ASSERT_TRUE(store_.SetTextInt(33));
    store_.RestoreContext(text.get());
    EXPECT_EQ(Text(store_), u"three");
    store_.Close();
    EXPECT_EQ(Text(store_), u"") << "closed";
    store_.RestoreContext(text.get());
    EXPECT_EQ(Text(store_), u"three") << "a context keeps its document alive";
}

TEST(StoreRemovedNodes, KeepTheNamespacesDeclaredAboveThem)
{
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(u"<a xmlns:p=\"urn:p\"><p:b p:c=\"1\"/></a>"));
    ASSERT_TRUE(store.SelectNode(u"/a/*"));
    std::unique_ptr<XmlStoreContext> element = store.SaveContext();
    ASSERT_TRUE(store.SelectNode(u"@*"));
    std::unique_ptr<XmlStoreContext> attribute = store.SaveContext();
    ASSERT_TRUE(store.SelectNode(u"/a"));
    // Setting the text of a drops its child p:b, so both contexts now stand on nodes outside the
    // tree.
    ASSERT_TRUE(store.SetText(u"x"));
    ASSERT_TRUE(store.RemoveNode()) << "frees the element that declares the prefix";
    store.RestoreContext(element.get());
    EXPECT_EQ(NodeName(store), u"p:b");
    std::u16string xml;
    ASSERT_TRUE(store.GetNodeXML(xml));
    // The declaration stood on a, which is gone; it is written on p:b so that the fragment is
    // complete by itself.
    EXPECT_EQ(xml, u"<p:b xmlns:p=\"urn:p\" p:c=\"1\"/>");
    store.RestoreContext(attribute.get());
    EXPECT_EQ(NodeName(store), u"p:c");
}

TEST(StoreCopies, AppendAndReplaceCopiesAcrossDocuments)
{
    MSXML6StoreSTL target;
    MSXML6StoreSTL source;
    ASSERT_TRUE(target.LoadXML(u"<a><old/></a>"));
    ASSERT_TRUE(source.LoadXML(u"<x><b k=\"v\"><c>1</c></b></x>"));
    ASSERT_TRUE(source.SelectNode(u"/x/b"));
    ASSERT_TRUE(target.SelectNode(u"/a"));
    // The cursor of the target moves to the new copy; the source stays on b, which the replacement
    // below uses again.
    ASSERT_TRUE(target.AppendNodeCopy(&source));
    EXPECT_EQ(NodeName(target), u"b");
    ASSERT_TRUE(target.SelectNode(u"/a/old"));
    ASSERT_TRUE(target.ReplaceNodeCopy(&source));
    std::u16string xml;
    ASSERT_TRUE(target.GetXML(xml));
    EXPECT_EQ(xml, u"<a><b k=\"v\"><c>1</c></b><b k=\"v\"><c>1</c></b></a>");
    ASSERT_TRUE(source.SetValue(u"c", u"2"));
    ASSERT_TRUE(target.GetXML(xml));
    EXPECT_EQ(xml, u"<a><b k=\"v\"><c>1</c></b><b k=\"v\"><c>1</c></b></a>") << "copies are deep";
}

TEST(StoreCopies, RefusedCopiesChangeNothing)
{
    // A store of another class behind the same interface. Its moves and copies all answer true, so
    // a refusal can only come from the target.
    struct OtherStore : XmlStoreRoot {
        bool Initialize() override { return true; }
        void Close() override {}
        void Destroy() override {}
        bool SelectRoot() override { return true; }
        bool MoveToParent() override { return true; }
        bool MoveToFirstChild() override { return true; }
        bool MoveToNextSibling() override { return true; }
        bool MoveToNextSelected() override { return true; }
        unsigned GetNodeNameLength() override { return 0; }
        bool AppendNodeCopy(XmlStoreRoot*) override { return true; }
        bool ReplaceNodeCopy(XmlStoreRoot*) override { return true; }
        bool RemoveNode() override { return true; }
        std::unique_ptr<XmlStoreContext> SaveContext() override { return nullptr; }
        void FreeContext(std::unique_ptr<XmlStoreContext>) override {}
        void RestoreContext(const XmlStoreContext*) override {}
        bool SetTextInt(unsigned) override { return true; }
        unsigned GetTextLength() override { return 0; }
        int GetTextInt(int) override { return 0; }
        void ShowDocument() override {}
    } other;
    MSXML6StoreSTL target;
    MSXML6StoreSTL source;
    ASSERT_TRUE(target.LoadXML(u"<a><b/></a>"));
    ASSERT_TRUE(source.LoadXML(u"<?xml version=\"1.0\"?><x>t</x>"));
    ASSERT_TRUE(target.SelectNode(u"/a"));
    EXPECT_FALSE(target.AppendNodeCopy(&other));
    EXPECT_FALSE(target.AppendNodeCopy(nullptr));
    EXPECT_FALSE(target.AppendNodeCopy(&source)) << "the source has no current node";

    ASSERT_TRUE(source.SelectNode(u"/x/text()"));
    EXPECT_FALSE(target.ReplaceNodeCopy(&source)) << "the document element's parent takes no text";
    ASSERT_TRUE(source.SelectNode(u"/"));
    EXPECT_FALSE(target.AppendNodeCopy(&source)) << "a document cannot be copied into a tree";
    ASSERT_TRUE(source.SelectRoot());
    ASSERT_TRUE(target.SelectNode(u"/"));
    ASSERT_TRUE(target.AppendNodeCopy(&source)) << "a processing instruction may go at the top";
    ASSERT_TRUE(source.SelectNode(u"/x"));
    // The append left the cursor on the copied instruction, so the document node is selected
    // again.
    ASSERT_TRUE(target.SelectNode(u"/"));
    EXPECT_FALSE(target.AppendNodeCopy(&source)) << "a second document element";
    EXPECT_EQ(NodeName(target), u"#document");
    std::u16string xml;
    ASSERT_TRUE(target.GetXML(xml));
    // The instruction added above does not show, because GetXML writes the document element only.
    EXPECT_EQ(xml, u"<a><b/></a>");
}

TEST(StoreIntegers, GetTextIntReadsLikeWtoi)
{
    struct Case {
        const char16_t* document;
        int expected;
    };
    // Leading blanks are skipped and reading stops at the first character that is no digit: 12abc
    // gives 12. Text without digits gives 0, not the default, and a number too large stops at
    // 2147483647, the greatest int.
    const Case cases[] = {
        {u"<a>12abc</a>", 12}, {u"<a>abc</a>", 0},       {u"<a/>", 0},
        {u"<a> -42</a>", -42}, {u"<a>99999999999</a>", 2147483647},
    };
    for (const Case& c : cases) {
        MSXML6StoreSTL store;
        ASSERT_TRUE(store.LoadXML(c.document));
        EXPECT_EQ(store.GetTextInt(7), 7) << "no current node";
        ASSERT_TRUE(store.SelectNode(u"/a"));
        EXPECT_EQ(store.GetTextInt(7), c.expected);
    }
}

TEST(StoreIntegers, SetTextIntWritesSignedDecimal)
{
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(u"<a><b>x</b>y</a>"));
    ASSERT_TRUE(store.SelectNode(u"/a"));
    // The unsigned value is written as a signed one, so 4294967295 becomes -1. All former content
    // goes, the element b included.
    ASSERT_TRUE(store.SetTextInt(4294967295u));
    std::u16string xml;
    ASSERT_TRUE(store.GetXML(xml));
    EXPECT_EQ(xml, u"<a>-1</a>");
    EXPECT_EQ(store.GetTextLength(), 2u);
}

} // namespace
