// The XML store's interfaces: the untyped operations (XmlStoreRoot) and the typed ones (XmlStoreTmpl).
//
// A store owns one document and a cursor, the current node, on which every operation works. True
// means success. Callers use a concrete store (MSXML6StoreSTL, MSXML6StoreBSTR), which implements both.
// Threading: a store and its contexts belong to one thread at a time.
#pragma once

#include <memory>

// A saved cursor: the current node and the last selection (see SaveContext).
struct XmlStoreContext;

class XmlStoreRoot {
public:
    virtual ~XmlStoreRoot() = default;

    // Starts a new, empty document (closing the one held).
    virtual bool Initialize() = 0;
    // Releases the cursor, the last selection, the document and the schema cache.
    virtual void Close() = 0;
    // Deletes a store that was made with new.
    virtual void Destroy() = 0;
    // Makes the document's first child current: the XML declaration when the text had one, else
    // what precedes the document element, else the document element. False without an element.
    virtual bool SelectRoot() = 0;
    // Cursor moves; false with the cursor unchanged when there is no such node. Without a current
    // node, MoveToFirstChild and MoveToNextSibling start with SelectRoot.
    virtual bool MoveToParent() = 0;
    virtual bool MoveToFirstChild() = 0;
    virtual bool MoveToNextSibling() = 0;
    // The next node of the last selection.
    virtual bool MoveToNextSelected() = 0;
    virtual unsigned GetNodeNameLength() = 0;
    // A deep copy of the other store's current node becomes the last child of (Append) or takes the
    // place of (Replace) this store's current node, and becomes current. False, nothing changed, when
    // other is no store of this kind or the DOM refuses the edit.
    virtual bool AppendNodeCopy(XmlStoreRoot* other) = 0;
    virtual bool ReplaceNodeCopy(XmlStoreRoot* other) = 0;
    // Removes the current node; its parent becomes current.
    virtual bool RemoveNode() = 0;
    // The cursor and last selection, to restore later (null without a current node). The context
    // keeps its nodes valid even when they leave the document; it may be restored many times.
    virtual std::unique_ptr<XmlStoreContext> SaveContext() = 0;
    virtual void FreeContext(std::unique_ptr<XmlStoreContext> context) = 0;
    virtual void RestoreContext(const XmlStoreContext* context) = 0;
    // The current node's text as the value written with "%d" in the "C" locale.
    virtual bool SetTextInt(unsigned value) = 0;
    // Characters of the current node's text (all descendant text); 0 without a current node.
    virtual unsigned GetTextLength() = 0;
    // The current node's text read as _wtoi does (0 when it holds no number, an empty text
    // included); the default without a current node.
    virtual int GetTextInt(int defaultValue) = 0;
    // Diagnostic aid: shows the XML of the current node ("Context is Null." without one).
    virtual void ShowDocument() = 0;
};

// The typed operations over the caller's result string type T and argument character type C.
// Arguments are NUL-terminated texts (a null text counts as empty); out-parameters are left unchanged
// when an operation fails.
template <class T, class C>
class XmlStoreTmpl : public virtual XmlStoreRoot {
public:
    // Replaces the document with the parsed text (closing everything first; the cursor is empty
    // after it). A parse failure logs "Parse error in line %d: %s" and leaves an empty document.
    virtual bool LoadXML(const C* text) = 0;
    // The XML of the document element (no declaration, nothing outside the element).
    virtual bool GetXML(T& out) = 0;
    // The XML of the current node and its descendants.
    virtual bool GetNodeXML(T& out) = 0;
    // ".." moves to the parent; any other path is XPath 1.0, relative to the current node, or from the
    // document element when it starts with '/' or there is no current node. The first match becomes
    // current; MoveToNextSelected steps through the others.
    virtual bool SelectNode(const C* path) = 0;
    virtual bool GetNodeName(T& out) = 0;
    // Appends a new element to the current node (to the document without one) and makes it current.
    virtual bool AddElementNS(const C* name, const C* namespaceUri) = 0;
    virtual bool AddElement(const C* name) = 0;
    // Attributes of the current element; false (or 0, or the default) when it is no element or the
    // attribute is missing.
    virtual bool SetAttribute(const C* name, const C* value) = 0;
    virtual bool GetAttribute(const C* name, T& out) = 0;
    // Written with "%d", so values above 2147483647 appear negative.
    virtual bool SetAttributeInt(const C* name, unsigned value) = 0;
    virtual unsigned GetAttributeLength(const C* name) = 0;
    virtual int GetAttributeInt(const C* name, int defaultValue) = 0;
    // True when the attribute existed and was removed.
    virtual bool RemoveAttribute(const C* name) = 0;
    // The current node's text (an element's children become one text node).
    virtual bool SetText(const C* text) = 0;
    // Sets the text of the first node the path selects from the current node; when none, the current
    // node itself if the path is its name, else a new child element named by the path (one level only:
    // a path that is no plain name fails and adds nothing).
    virtual bool SetValue(const C* path, const C* text) = 0;
    virtual bool SetValueInt(const C* path, unsigned value) = 0;
    virtual bool GetText(T& out) = 0;
    // The text of the first node the path selects from the current node.
    virtual bool GetValue(const C* path, T& out) = 0;
    virtual unsigned GetValueLength(const C* path) = 0;
    virtual int GetValueInt(const C* path, int defaultValue) = 0;
    // The document to or from a file (a Windows path). LoadFile replaces the document as LoadXML does;
    // a document type declaration is allowed there, but stays inert (no external entities, no
    // substitution); a failure writes no record.
    virtual bool SaveFile(const C* path) = 0;
    virtual bool LoadFile(const C* path) = 0;
    // XSD schemas for Validate. Load first, then add schemas: a load drops them.
    virtual bool AddSchema(const C* namespaceUri, const C* schemaText) = 0;
    virtual bool ClearSchemas() = 0;
    // Validates the document against the schema for its element's namespace; an invalid document logs
    // "Parse error in line %d: %s".
    virtual bool Validate() = 0;
};
