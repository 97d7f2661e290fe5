// The untyped half of the XML store: document life, cursor moves, selection, copies and contexts.
#include "platform/process_identity.h"
#include "platform/text.h"
#include "support/xml/msxml6_store.h"

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::NodeList;

// Walks and edits an XML document through a cursor: the document, a current node and the list from
// the last selection. Moves pass through MoveTo, which changes the current node only when a node
// was really found, so a failed move leaves the cursor where it was. The result code of the last
// document operation stays in lastResult_. Initialize, or a load that takes over a document, must
// succeed before there is anything to select.
MSXML6StoreBase::~MSXML6StoreBase()
{
    Close();
}

bool MSXML6StoreBase::Initialize()
{
    // A second call starts afresh: the old document, selection and schemas are let go first.
    if (document_) Close();
    current_ = Node();
    lastResult_ = Document::Create(document_);
    if (FAILED(lastResult_)) {
        Q480_LOG_ERROR(u"MSXML6StoreBase::Initialize failed, hr=%x\n", static_cast<unsigned>(lastResult_));
        document_ = Document();
        schemas_ = platform::xml::SchemaCache();
        return false;
    }
    // XPath is the document model's only selection language: nothing to set.
    return true;
}

void MSXML6StoreBase::Close()
{
    current_ = Node();
    selection_.reset();
    document_ = Document();
    schemas_ = platform::xml::SchemaCache();
}

void MSXML6StoreBase::Destroy()
{
    delete this;
}

bool MSXML6StoreBase::MoveTo(HRESULT result, Node& next)
{
    lastResult_ = result;
    // S_FALSE is a success code but means that there is no such node, so the test is for S_OK and
    // not SUCCEEDED.
    if (result != S_OK || !next) return false;
    current_ = std::move(next);
    return true;
}

bool MSXML6StoreBase::SelectRoot()
{
    if (!SelectNodeImpl(u"/")) return false;
    // The result is not used: if the document node has no child to move to, the cursor stays on
    // the document node and the call still succeeds.
    MoveToFirstChild();
    return true;
}

bool MSXML6StoreBase::MoveToParent()
{
    if (!current_) return false;
    Node next;
    return MoveTo(current_.GetParent(next), next);
}

bool MSXML6StoreBase::MoveToFirstChild()
{
    // Without a current node the cursor is first placed by SelectRoot and then moved once more: in
    // <a><b/></a> it lands on a, then on b. The two functions do not call each other endlessly,
    // because SelectRoot sets the current node before it calls back.
    if (!current_ && !SelectRoot()) return false;
    Node next;
    return MoveTo(current_.GetFirstChild(next), next);
}

bool MSXML6StoreBase::MoveToNextSibling()
{
    if (!current_ && !SelectRoot()) return false;
    Node next;
    return MoveTo(current_.GetNextSibling(next), next);
}

// SelectNodeImpl has already taken the first match, so the first call here gives the second one.
bool MSXML6StoreBase::MoveToNextSelected()
{
    if (!current_ || !selection_) return false;
    Node next;
    return MoveTo(selection_->NextNode(next), next);
}

unsigned MSXML6StoreBase::GetNodeNameLength()
{
    if (!current_ && !SelectRoot()) return 0;
    return static_cast<unsigned>(current_.Name().size());
}

Node MSXML6StoreBase::CopyOfCurrent(XmlStoreRoot* other)
{
    auto* source = dynamic_cast<MSXML6StoreBase*>(other);
    if (!source || !source->current_ || !current_) return Node();
    Node copy;
    // The clone is made for this store's document, so it can be inserted here while the other
    // store keeps its node.
    lastResult_ = source->current_.CloneInto(document_, copy);
    return copy;
}

bool MSXML6StoreBase::AppendNodeCopy(XmlStoreRoot* other)
{
    Node copy = CopyOfCurrent(other);
    if (!copy) return false;
    Node appended;
    // The cursor moves to the new child, so a second append would go inside it and not beside it.
    return MoveTo(current_.AppendChild(copy, appended), appended);
}

bool MSXML6StoreBase::ReplaceNodeCopy(XmlStoreRoot* other)
{
    Node copy = CopyOfCurrent(other);
    if (!copy) return false;
    Node parent;
    // The replacement is done by the parent, so a node without one cannot be replaced. Afterwards
    // the cursor stands on the copy.
    lastResult_ = current_.GetParent(parent);
    if (lastResult_ != S_OK) return false;
    lastResult_ = parent.ReplaceChild(copy, current_);
    return MoveTo(lastResult_, copy);
}

bool MSXML6StoreBase::RemoveNode()
{
    if (!current_) return false;
    Node parent;
    // Fetched before the removal, because the removed node no longer leads to it; the parent then
    // becomes the current node.
    lastResult_ = current_.GetParent(parent);
    if (lastResult_ != S_OK) return false;
    lastResult_ = parent.RemoveChild(current_);
    return MoveTo(lastResult_, parent);
}

// The context shares the selection list instead of copying it: MoveToNextSelected after saving
// also advances the saved list, while a new selection makes its own list and leaves the saved one
// alone.
std::unique_ptr<XmlStoreContext> MSXML6StoreBase::SaveContext()
{
    if (!current_) return nullptr;
    return std::make_unique<XmlStoreContext>(XmlStoreContext{current_, selection_});
}

void MSXML6StoreBase::FreeContext(std::unique_ptr<XmlStoreContext> context)
{
    context.reset();
}

void MSXML6StoreBase::RestoreContext(const XmlStoreContext* context)
{
    if (!context) return;
    current_ = context->node;
    selection_ = context->selection;
}

bool MSXML6StoreBase::SetTextInt(unsigned value)
{
    if (!current_) return false;
    std::u16string text;
    // The value is written as signed: 4294967295 becomes "-1".
    platform::FormatWide(text, platform::NumberLocale::Classic, u"%d", static_cast<int>(value));
    lastResult_ = current_.PutText(text);
    return SUCCEEDED(lastResult_);
}

unsigned MSXML6StoreBase::GetTextLength()
{
    if (!current_) return 0;
    std::u16string text;
    lastResult_ = current_.GetText(text);
    if (FAILED(lastResult_)) return 0;
    return static_cast<unsigned>(platform::WideLength(text.c_str()));
}

int MSXML6StoreBase::GetTextInt(int defaultValue)
{
    if (!current_) return defaultValue;
    std::u16string text;
    lastResult_ = current_.GetText(text);
    // The default covers a missing node or a failed read; text that was read goes to ParseIntW
    // whatever it holds.
    return FAILED(lastResult_) ? defaultValue : platform::ParseIntW(text);
}

void MSXML6StoreBase::ShowDocument()
{
    // There is no desktop to show a box on: the box's title and text go to the debugger output.
    std::u16string text = u"Context is Null.";
    if (current_) current_.GetXml(text);
    OutputDebugStringW((u"Document from Context: " + text + u"\n").c_str());
}

bool MSXML6StoreBase::Loaded(HRESULT result, const Document& document)
{
    lastResult_ = result;
    if (result == S_FALSE) {
        const platform::xml::ParseError& error = document.LastParseError();
        Q480_LOG_ERROR(u"Parse error in line %d: %s\n", static_cast<int>(error.line), error.reason.c_str());
    }
    return result == S_OK;
}

bool MSXML6StoreBase::LoadCopyOf(const MSXML6StoreBase& source)
{
    // Held before Close, which lets go of this store's document (the source's when it is this store).
    Node element;
    HRESULT found = source.document_ ? source.document_.GetDocumentElement(element) : E_POINTER;
    Close();
    if (!Initialize()) return false;
    // By now this store has a fresh, empty document, so it remains usable after a source without
    // an element.
    if (found != S_OK) return Loaded(E_FAIL, document_);
    return Loaded(document_.LoadCopy(element), document_);
}

bool MSXML6StoreBase::TakeDocumentOf(MSXML6StoreBase& source)
{
    HRESULT result = source.document_ ? source.document_.Reload() : E_FAIL;
    if (result != S_OK) {
        Loaded(result, source.document_);
        Close();
        Initialize();
        // Initialize has overwritten lastResult_ with its own outcome; the reason for the failed
        // reload is put back.
        lastResult_ = result;
        return false;
    }
    // Moved into a local before either Close, since source may be this very store, as in Reload,
    // and Close would drop the document.
    Document taken = std::move(source.document_);
    source.Close();
    Close();
    document_ = std::move(taken);
    // A loaded text has the defaults: document types prohibited, no schemas.
    document_.SetProhibitDtd(true);
    document_.PutSchemas(platform::xml::SchemaCache());
    lastResult_ = S_OK;
    return true;
}

bool MSXML6StoreBase::Reload()
{
    return TakeDocumentOf(*this);
}

bool MSXML6StoreBase::SelectNodeImpl(const char16_t* path)
{
    if (!path) return false;
    std::u16string_view xpath(path);
    // Handled as a plain move, ahead of the reset below, so going to the parent keeps the
    // selection.
    if (xpath == u"..") return MoveToParent();
    selection_.reset();
    if (!document_) return false;
    // A document without an element selects nothing, also where a path would reach the document
    // node from the current node: "(/)" answers as "/" does.
    Node element;
    lastResult_ = document_.GetDocumentElement(element);
    if (lastResult_ != S_OK) return false;
    // Relative paths start at the current node; absolute ones, and any path without a current
    // node, start at the document element.
    const Node& context = current_ && !xpath.starts_with(u'/') ? current_ : element;
    auto selection = std::make_shared<NodeList>();
    lastResult_ = context.SelectNodes(xpath, *selection);
    if (FAILED(lastResult_)) return false;
    selection_ = std::move(selection);
    Node first;
    // With no match the new, empty list replaces the old selection, but the current node stays.
    return MoveTo(selection_->NextNode(first), first);
}
