// The XML store on the platform's document model: its state (MSXML6Root), the untyped operations
// (MSXML6StoreBase), the typed operations over string adapters (MSXML6StoreTmpl) and the store of
// wide standard strings (MSXML6StoreSTL). Every class is loggable under its own feature name.
#pragma once

#include <memory>
#include <string>

#include "platform/xml/dom.h"
#include "support/log_client.h"
#include "support/xml/xml_store.h"

struct XmlStoreContext {
    platform::xml::Node node;
    std::shared_ptr<platform::xml::NodeList> selection;
};

// The state both halves of a store work on.
class MSXML6Root : public virtual XmlStoreRoot, public LogClient {
    Q480_LOG_CLIENT(u"MSXML6Root")

public:
    MSXML6Root() = default;
    MSXML6Root(const MSXML6Root&) = delete;
    MSXML6Root& operator=(const MSXML6Root&) = delete;

protected:
    // The selection behind SelectRoot and SelectNode (see XmlStoreTmpl::SelectNode); null path: false.
    virtual bool SelectNodeImpl(const char16_t* path) = 0;

    platform::xml::Document document_;                       // none until Initialize or a load
    platform::xml::Node current_;                            // the cursor, null while there is none
    std::shared_ptr<platform::xml::NodeList> selection_;     // the last selection, shared with contexts
    HRESULT lastResult_ = S_OK;                              // of the last document-model call
    platform::xml::SchemaCache schemas_;                     // none until AddSchema
};

class MSXML6StoreBase : public virtual MSXML6Root {
    Q480_LOG_CLIENT(u"MSXML6StoreBase")

public:
    ~MSXML6StoreBase() override;

    bool Initialize() override;
    void Close() override;
    void Destroy() override;
    bool SelectRoot() override;
    bool MoveToParent() override;
    bool MoveToFirstChild() override;
    bool MoveToNextSibling() override;
    bool MoveToNextSelected() override;
    unsigned GetNodeNameLength() override;
    bool AppendNodeCopy(XmlStoreRoot* other) override;
    bool ReplaceNodeCopy(XmlStoreRoot* other) override;
    bool RemoveNode() override;
    std::unique_ptr<XmlStoreContext> SaveContext() override;
    void FreeContext(std::unique_ptr<XmlStoreContext> context) override;
    void RestoreContext(const XmlStoreContext* context) override;
    bool SetTextInt(unsigned value) override;
    unsigned GetTextLength() override;
    int GetTextInt(int defaultValue) override;
    void ShowDocument() override;

    bool SelectNodeImpl(const char16_t* path) override;

    // As LoadXML of the source's GetXML (its document element), without writing and parsing the text
    // where a copy of the element gives the same document. False, logged as LoadXML does, when the
    // source has no element or its text would not load. The source may be this store.
    bool LoadCopyOf(const MSXML6StoreBase& source);
    // As LoadXML of the source's GetXML, taking over the source's document instead of copying it and
    // changing it in place where it can (the nodes that stay are the same nodes, see Document::Reload).
    // The source is closed. False, logged as LoadXML does, as LoadCopyOf; another source then keeps
    // its document.
    bool TakeDocumentOf(MSXML6StoreBase& source);
    // TakeDocumentOf this store itself: the cursor, the last selection and the schemas go, as in a load.
    bool Reload();

private:
    // The cursor rule: a move happens only when the call succeeded and gave a node.
    bool MoveTo(HRESULT result, platform::xml::Node& next);
    // The result of a load, with the parse error of the document that failed logged as LoadXML logs it.
    bool Loaded(HRESULT result, const platform::xml::Document& document);
    // A copy of the other store's current node in this document; null when there is none.
    platform::xml::Node CopyOfCurrent(XmlStoreRoot* other);
};

template <class T, class C>
class MSXML6StoreTmpl : public XmlStoreTmpl<T, C>, public virtual MSXML6Root {
    Q480_LOG_CLIENT(u"MSXML6StoreTmpl")

public:
    bool LoadXML(const C* text) override;
    bool GetXML(T& out) override;
    bool GetNodeXML(T& out) override;
    bool SelectNode(const C* path) override;
    bool GetNodeName(T& out) override;
    bool AddElementNS(const C* name, const C* namespaceUri) override;
    bool AddElement(const C* name) override;
    bool SetAttribute(const C* name, const C* value) override;
    bool GetAttribute(const C* name, T& out) override;
    bool SetAttributeInt(const C* name, unsigned value) override;
    unsigned GetAttributeLength(const C* name) override;
    int GetAttributeInt(const C* name, int defaultValue) override;
    bool RemoveAttribute(const C* name) override;
    bool SetText(const C* text) override;
    bool SetValue(const C* path, const C* text) override;
    bool SetValueInt(const C* path, unsigned value) override;
    bool GetText(T& out) override;
    bool GetValue(const C* path, T& out) override;
    unsigned GetValueLength(const C* path) override;
    int GetValueInt(const C* path, int defaultValue) override;
    bool SaveFile(const C* path) override;
    bool LoadFile(const C* path) override;
    bool AddSchema(const C* namespaceUri, const C* schemaText) override;
    bool ClearSchemas() override;
    bool Validate() override;

protected:
    // The string adapters each concrete store supplies (texts of the document model are std::u16string).
    // A buffer of at least 32 characters holding the value written with "%d" in the "C" locale; a new
    // one when buffer is null, to be freed with FreeString.
    virtual void IntToString(C*& buffer, unsigned value) = 0;
    virtual void FreeString(C*& buffer) = 0;
    // out becomes the text (up to its first NUL).
    virtual void FromText(T& out, const std::u16string& text) = 0;
    // The characters of a result string, owned by it; null counts as empty.
    virtual const C* CStr(const T& text) = 0;

private:
    bool LoadReplacing(bool fromFile, const C* source);
    void LogParseError(const platform::xml::ParseError& error);
    // Calls write with the value's text from IntToString, freeing it afterwards (also when write
    // throws).
    template <class Write>
    bool WithIntText(unsigned value, Write&& write);
    int ToInt(const T& text);
    // The current node when it is an element; null otherwise.
    platform::xml::Node CurrentElement() const;
    // The first node the path selects from the current node; null when none.
    platform::xml::Node SelectFromCurrent(const C* path);
};

// The store of wide standard strings.
class MSXML6StoreSTL : public MSXML6StoreTmpl<std::u16string, char16_t>, public MSXML6StoreBase {
    Q480_LOG_CLIENT(u"MSXML6StoreSTL")

public:
    MSXML6StoreSTL() = default;

protected:
    void IntToString(char16_t*& buffer, unsigned value) override;
    void FreeString(char16_t*& buffer) override;
    void FromText(std::u16string& out, const std::u16string& text) override;
    const char16_t* CStr(const std::u16string& text) override;
};

extern template class MSXML6StoreTmpl<std::u16string, char16_t>;
