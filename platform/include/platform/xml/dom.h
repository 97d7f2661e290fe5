// XML document model in the manner of MSXML 6 (documents, nodes, XPath selection, schema cache), over libxml2.
//
// What it keeps of MSXML 6:
// - node names: "#document", "#text", "#cdata-section", "#comment", the target of a processing instruction,
//   the qualified name of an element or attribute; node type numbers as DOMNodeType;
// - a text that starts with an XML declaration gets a processing-instruction node "xml" as the document's
//   first child; whitespace-only text nodes are dropped on load (preserveWhiteSpace false) unless
//   xml:space="preserve" is in force;
// - `text` is the concatenated text of a node and its descendants; setting it on an element replaces all
//   children by one text node;
// - results: S_OK, S_FALSE for "nothing there" (no parent, no child, attribute missing, end of a list),
//   E_FAIL / E_INVALIDARG for refused operations, E_NOINTERFACE for attribute calls on a non-element.
// Safety: no network access and no external entities or DTDs are ever loaded (every external load is
// refused); entity references stay unexpanded (their text is not part of `text`); libxml2's size limits
// stay in force, and no element ever nests deeper than kMaxElementDepth, whether parsed or built.
//
// Lifetime: a Node keeps its document alive. A node removed or replaced stays valid while any Node
// handle refers into its subtree; the subtree is freed with the last such handle.
// Threading: a document, its nodes and node lists belong to one thread at a time (not thread-safe);
// different documents may be used on different threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

namespace platform::xml {

struct DocumentData;
struct SchemaCacheData;

// Element nesting allowed in a document (parsing and editing alike).
inline constexpr int kMaxElementDepth = 256;
// Largest text or file a document loads, in bytes (a text counts two bytes a character).
inline constexpr std::size_t kMaxDocumentBytes = 64u << 20;

// DOMNodeType numbers.
enum class NodeType {
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

// The first error of the last load or validation (MSXML's parseError): line 0 when it has none.
struct ParseError {
    bool failed = false;
    long line = 0;
    std::u16string reason;
};

class Document;
class NodeList;

// A counted reference to one node, or null.
class Node {
public:
    Node() = default;
    Node(const Node& other);
    Node(Node&& other) noexcept;
    Node& operator=(const Node& other);
    Node& operator=(Node&& other) noexcept;
    ~Node();

    explicit operator bool() const { return node_ != nullptr; }
    bool SameNode(const Node& other) const { return node_ == other.node_; }

    NodeType Type() const; // of a non-null node
    bool IsElement() const { return node_ && Type() == NodeType::Element; }
    // MSXML's nodeName.
    std::u16string Name() const;
    // Whether this is an element of that qualified name in no namespace: what an XPath name test
    // without prefix selects. Compares without copying the name.
    bool IsElementNamed(std::u16string_view name) const;

    // S_OK with the node, or S_FALSE with a null out. An attribute has no parent and no siblings;
    // its child is its text. out may be this handle itself, which then moves.
    HRESULT GetParent(Node& out) const;
    HRESULT GetFirstChild(Node& out) const;
    HRESULT GetNextSibling(Node& out) const;

    // MSXML's text: a text, CDATA, comment or processing instruction gives its own content; an
    // element, attribute or document the concatenated text and CDATA of its descendants.
    HRESULT GetText(std::u16string& out) const;
    // Sets the content of a text-like node, or replaces all children of an element or the value of
    // an attribute with the text (one text node; none for an empty text). E_FAIL on a document,
    // document type or entity reference.
    HRESULT PutText(std::u16string_view text);
    // The node and its descendants as XML text, unformatted, without a declaration of its own
    // (a document gives its top-level nodes, each followed by a line end).
    HRESULT GetXml(std::u16string& out) const;

    // XPath 1.0 with this node as the context node and no namespace bindings. S_OK with the matches
    // in document order (possibly none); E_FAIL for a syntax or evaluation error, a result that is no
    // node-set, or an evaluation that exceeds the operation limit.
    HRESULT SelectNodes(std::u16string_view xpath, NodeList& out) const;
    // The first match: S_OK, or S_FALSE with a null out when nothing matches; E_FAIL as SelectNodes.
    HRESULT SelectSingleNode(std::u16string_view xpath, Node& out) const;

    // A deep copy (with attributes and descendants) owned by the target document, not yet in its tree.
    // E_FAIL for a document or document-type node.
    HRESULT CloneInto(const Document& target, Node& out) const;

    // Tree edits on this node as the parent. The child must belong to the same document; a child that
    // is already in the tree is moved. E_FAIL (nothing changed) when the DOM forbids the result: a
    // parent that takes no children, an attribute, document or document type as child, text at the
    // document level, a second document element, a node inserted under itself, or nesting beyond
    // kMaxElementDepth. AppendChild gives the appended node in `appended` (may be the same handle).
    HRESULT AppendChild(const Node& child, Node& appended);
    HRESULT ReplaceChild(const Node& newChild, const Node& oldChild);
    // E_INVALIDARG when `child` is not a child of this node; E_FAIL for a document type.
    HRESULT RemoveChild(const Node& child);

    // Attributes by qualified name; E_NOINTERFACE when this node is not an element.
    // S_FALSE (value unchanged) when the attribute is missing.
    HRESULT GetAttribute(std::u16string_view name, std::u16string& value) const;
    // Creates or replaces the attribute; E_INVALIDARG for a name that is no XML qualified name.
    HRESULT SetAttribute(std::u16string_view name, std::u16string_view value);
    // S_FALSE when the attribute is missing.
    HRESULT RemoveAttribute(std::u16string_view name);

private:
    friend struct NodeAccess;
    Node(std::shared_ptr<DocumentData> document, void* node);
    // Makes this handle refer to the node (null for none) of the document, sharing the document
    // without copying its pointer when it is the one held already.
    void Point(const std::shared_ptr<DocumentData>& document, void* node);

    std::shared_ptr<DocumentData> document_;
    void* node_ = nullptr; // an xmlNode of document_
};

// The snapshot of a selection, with a read position (MSXML's IXMLDOMNodeList).
class NodeList {
public:
    std::size_t Length() const { return nodes_.size(); }
    // The node at the read position, which then moves on: S_OK, or S_FALSE with a null out at the end.
    HRESULT NextNode(Node& out);
    void Reset() { next_ = 0; }

private:
    friend struct NodeAccess;
    std::vector<Node> nodes_;
    std::size_t next_ = 0;
};

// XSD schemas by target namespace (MSXML's XMLSchemaCache60). A cache may serve several documents.
class SchemaCache {
public:
    static HRESULT Create(SchemaCache& out);
    explicit operator bool() const { return data_ != nullptr; }
    // Compiles the schema held by `schema` for its target namespace, which must equal `namespaceUri`
    // ("" for none); a schema already held for that namespace is replaced. E_FAIL with `error` filled
    // when the schema does not compile or names another namespace; imports and includes of other
    // files are refused.
    HRESULT Add(std::u16string_view namespaceUri, const Document& schema, ParseError* error = nullptr);
    std::size_t Count() const;

private:
    friend class Document;
    std::shared_ptr<SchemaCacheData> data_;
};

// A document (MSXML's DOMDocument60). Move-only; its nodes keep its content alive on their own.
class Document {
public:
    // A new, empty document (no element). E_OUTOFMEMORY when it cannot be made.
    static HRESULT Create(Document& out);

    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    explicit operator bool() const { return data_ != nullptr; }

    // MSXML's ProhibitDTD property: true (the default) makes a load of a text or file with a
    // document type declaration fail. Either way external DTDs and entities are never loaded.
    void SetProhibitDtd(bool prohibit);

    // Replaces the content by the parsed text (UTF-16; its declared encoding is ignored). S_OK, or
    // S_FALSE with an empty document and LastParseError filled. Nodes of the old content stay valid.
    HRESULT LoadXml(std::u16string_view text);
    // As LoadXml of the element's XML text (GetXml), for an element of any document, this one included,
    // without writing and parsing the text where a copy of the element shows the result directly:
    // whitespace-only text dropped, adjacent text joined, element line numbers counted in the text.
    // E_INVALIDARG for a node that is no element; S_FALSE as LoadXml when the text would not load.
    // A copy made without the text is not held to kMaxDocumentBytes (the element is in memory already).
    HRESULT LoadCopy(const Node& element);
    // LoadCopy of the document's own element, made in place where it can be: the nodes that stay are the
    // same nodes, and those that go (whitespace-only text, text joined to the text before it, what is
    // outside the element) leave the tree as a removal does. Where only the text shows the result, the
    // content is replaced as LoadXml replaces it. S_FALSE with LastParseError filled and the content
    // unchanged when the text would not load; E_FAIL without an element.
    HRESULT Reload();
    // As LoadXml from a file named by a Windows path: the byte-order mark or the declared encoding
    // decides how it is read. S_FALSE (LastParseError filled) also when the file cannot be read or is
    // no regular file. Blocks while the file is read.
    HRESULT Load(std::u16string_view windowsPath);
    // Writes the document to a file named by a Windows path, in the encoding its XML declaration
    // names (UTF-8 without one; UTF-16 with a byte-order mark). A failure as an HRESULT from the
    // file error; E_FAIL for an encoding that cannot be written. Blocks while the file is written;
    // the file is replaced in place and never written through a symbolic link.
    HRESULT Save(std::u16string_view windowsPath) const;
    const ParseError& LastParseError() const;

    // The document node itself.
    Node AsNode() const;
    // S_OK, or S_FALSE with a null out when the document has no element.
    HRESULT GetDocumentElement(Node& out) const;
    // A new element (not yet in the tree) with a qualified name in a namespace ("" for none).
    // E_INVALIDARG for an invalid name, or a prefix without a namespace.
    HRESULT CreateElement(std::u16string_view qualifiedName, std::u16string_view namespaceUri, Node& out) const;

    // MSXML's schemas property: the cache whose schemas Validate uses (shared, not copied).
    void PutSchemas(const SchemaCache& schemas);
    // Validates against the schema for the document element's namespace. S_OK when valid; S_FALSE
    // with LastParseError filled when invalid or no schema fits; E_FAIL without schemas or element.
    HRESULT Validate();

private:
    friend struct NodeAccess;
    HRESULT Replace(std::shared_ptr<DocumentData> loaded);
    std::shared_ptr<DocumentData> data_;
};

} // namespace platform::xml
