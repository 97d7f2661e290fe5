// Nodes: handles, navigation, text, attributes and tree edits with MSXML's structure checks.
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/tree.h>

#include "document_data.h"
#include "libxml_call.h"
#include "platform/text.h"
#include "platform/xml/dom.h"
#include "tree_walk.h"
#include "xml_internal.h"

namespace platform::xml {
namespace {

xmlNode* AsNode(xmlAttr* attribute)
{
    return reinterpret_cast<xmlNode*>(attribute);
}

std::u16string QualifiedName(const xmlNode* node)
{
    std::string name;
    if (node->ns && node->ns->prefix) {
        name = reinterpret_cast<const char*>(node->ns->prefix);
        name += ':';
    }
    if (node->name) name += reinterpret_cast<const char*>(node->name);
    return FromUtf8(name);
}

// Consumes the ASCII text from the front of name when it is exactly there; false for any other
// character, so that only the slow path compares non-ASCII names.
bool ConsumeAscii(std::u16string_view& name, const xmlChar* text, bool& ascii)
{
    for (; *text; ++text) {
        if (*text >= 0x80) {
            ascii = false;
            return false;
        }
        if (name.empty() || name.front() != *text) return false;
        name.remove_prefix(1);
    }
    return true;
}

// QualifiedName(node) == name, without building the qualified name for ASCII names.
bool HasQualifiedName(const xmlNode* node, std::u16string_view name)
{
    bool ascii = true;
    std::u16string_view rest = name;
    bool equal = true;
    if (node->ns && node->ns->prefix) {
        equal = ConsumeAscii(rest, node->ns->prefix, ascii) && !rest.empty() && rest.front() == u':';
        if (equal) rest.remove_prefix(1);
    }
    equal = equal && node->name && ConsumeAscii(rest, node->name, ascii) && rest.empty();
    return ascii ? equal : QualifiedName(node) == name;
}

xmlAttr* FindAttribute(xmlNode* element, std::u16string_view name)
{
    for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next)
        if (HasQualifiedName(AsNode(attribute), name)) return attribute;
    return nullptr;
}

void LinkBefore(xmlNode* sibling, xmlNode* node)
{
    xmlNode* parent = sibling->parent;
    node->parent = parent;
    node->next = sibling;
    node->prev = sibling->prev;
    if (sibling->prev)
        sibling->prev->next = node;
    else
        parent->children = node;
    sibling->prev = node;
}

// Takes a node out of the tree. Its subtree may refer to namespaces declared above it, which go when
// their element goes: libxml2's DOM removal moves those references to declarations the document keeps,
// and a removed element then declares what it uses itself (so its XML text stays well-formed).
void Unlink(xmlNode* node)
{
    if (xmlDOMWrapRemoveNode(nullptr, node->doc, node, 0) != 0) {
        xmlUnlinkNode(node);
        return;
    }
    if (node->type == XML_ELEMENT_NODE) xmlReconciliateNs(node->doc, node);
}

bool TakesChildren(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE ||
           node->type == XML_DOCUMENT_FRAG_NODE;
}

bool CanBeChild(const xmlNode* parent, const xmlNode* child)
{
    switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
        return parent->type != XML_DOCUMENT_NODE;
    default:
        return false;
    }
}

bool IsAncestorOrSelf(const xmlNode* candidate, const xmlNode* node)
{
    for (; node; node = node->parent)
        if (node == candidate) return true;
    return false;
}

// The checks AppendChild and ReplaceChild share; `replaced` is the child that makes room, if any.
HRESULT CheckInsertion(xmlNode* parent, xmlNode* child, const xmlNode* replaced)
{
    if (!TakesChildren(parent) || !CanBeChild(parent, child) || IsAncestorOrSelf(child, parent)) return E_FAIL;
    if (parent->type == XML_DOCUMENT_NODE && child->type == XML_ELEMENT_NODE) {
        xmlNode* element = xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(parent));
        if (element && element != replaced && element != child) return E_FAIL;
    }
    if (ElementDepth(parent) + ElementHeight(child) > kMaxElementDepth) return E_FAIL;
    return S_OK;
}

// Takes a node out of wherever it is (tree or detached) so that it can be linked anew.
void Unplace(DocumentData& data, xmlNode* node)
{
    if (node->parent)
        Unlink(node);
    else
        data.Attaching(node);
}

HRESULT ReplaceChildrenWithText(DocumentData& data, xmlNode* parent, const std::string& text)
{
    xmlNode* textNode = nullptr;
    if (!text.empty()) {
        textNode = xmlNewDocText(data.doc, reinterpret_cast<const xmlChar*>(text.c_str()));
        if (!textNode) return E_OUTOFMEMORY;
    }
    while (xmlNode* child = parent->children) {
        Unlink(child);
        data.Detached(child);
    }
    if (textNode) LinkAsLastChild(parent, textNode);
    return S_OK;
}

HRESULT SetAttributeValue(DocumentData& data, xmlAttr* attribute, const std::string& value)
{
    // The document's ID table points at ID attributes by value: keep it in step.
    bool isId = attribute->atype == XML_ATTRIBUTE_ID;
    if (isId) xmlRemoveID(data.doc, attribute);
    HRESULT result = ReplaceChildrenWithText(data, AsNode(attribute), value);
    if (isId) xmlAddID(nullptr, data.doc, reinterpret_cast<const xmlChar*>(value.c_str()), attribute);
    return result;
}

xmlAttr* CreateAttribute(xmlNode* element, const std::string& name, const std::string& value)
{
    auto text = reinterpret_cast<const xmlChar*>(value.c_str());
    if (auto colon = name.find(':'); colon != std::string::npos) {
        std::string prefix = name.substr(0, colon);
        std::string local = name.substr(colon + 1);
        if (xmlNs* ns = xmlSearchNs(element->doc, element, reinterpret_cast<const xmlChar*>(prefix.c_str())))
            return xmlNewNsProp(element, ns, reinterpret_cast<const xmlChar*>(local.c_str()), text);
    }
    return xmlNewProp(element, reinterpret_cast<const xmlChar*>(name.c_str()), text);
}

} // namespace

bool IsQualifiedName(const std::string& name)
{
    return !name.empty() && xmlValidateQName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) == 0;
}

Node::Node(std::shared_ptr<DocumentData> document, void* node) : document_(std::move(document)), node_(node)
{
    if (node_) document_->Retain(static_cast<xmlNode*>(node_));
}

Node::Node(const Node& other) : Node(other.document_, other.node_) {}

Node::Node(Node&& other) noexcept : document_(std::move(other.document_)), node_(other.node_)
{
    other.node_ = nullptr;
}

Node& Node::operator=(const Node& other)
{
    Point(other.document_, other.node_);
    return *this;
}

void Node::Point(const std::shared_ptr<DocumentData>& document, void* node)
{
    // The new node is held before the old one goes: letting go of the old one may free a detached
    // subtree that holds the new one.
    if (node) document->Retain(static_cast<xmlNode*>(node));
    if (node_) document_->Release(static_cast<xmlNode*>(node_));
    node_ = node;
    if (!node)
        document_.reset();
    else if (document_ != document)
        document_ = document;
}

Node& Node::operator=(Node&& other) noexcept
{
    if (this != &other) {
        Node old(std::move(*this));
        document_ = std::move(other.document_);
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

Node::~Node()
{
    if (node_) document_->Release(static_cast<xmlNode*>(node_));
}

NodeType Node::Type() const
{
    switch (NodeAccess::Raw(*this)->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CData;
    case XML_ENTITY_REF_NODE: return NodeType::EntityReference;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL: return NodeType::Entity;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return NodeType::Document;
    case XML_DOCUMENT_FRAG_NODE: return NodeType::DocumentFragment;
    case XML_NOTATION_NODE: return NodeType::Notation;
    default: return NodeType::DocumentType; // the document type and the declarations it holds
    }
}

std::u16string Node::Name() const
{
    const xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return {};
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: return QualifiedName(node);
    case XML_TEXT_NODE: return u"#text";
    case XML_CDATA_SECTION_NODE: return u"#cdata-section";
    case XML_COMMENT_NODE: return u"#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return u"#document";
    case XML_DOCUMENT_FRAG_NODE: return u"#document-fragment";
    default: return node->name ? FromUtf8(reinterpret_cast<const char*>(node->name)) : std::u16string();
    }
}

bool Node::IsElementNamed(std::u16string_view name) const
{
    const xmlNode* node = NodeAccess::Raw(*this);
    return node && node->type == XML_ELEMENT_NODE && (!node->ns || !node->ns->href) && HasQualifiedName(node, name);
}

HRESULT Node::GetParent(Node& out) const
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    xmlNode* parent = node->type == XML_ATTRIBUTE_NODE ? nullptr : node->parent;
    out.Point(document_, parent);
    return parent ? S_OK : S_FALSE;
}

HRESULT Node::GetFirstChild(Node& out) const
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    xmlNode* child = OwnedChildren(node);
    out.Point(document_, child);
    return child ? S_OK : S_FALSE;
}

HRESULT Node::GetNextSibling(Node& out) const
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    xmlNode* next = node->type == XML_ATTRIBUTE_NODE ? nullptr : node->next;
    out.Point(document_, next);
    return next ? S_OK : S_FALSE;
}

HRESULT Node::GetText(std::u16string& out) const
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    out = FromUtf8(TextOf(node));
    return S_OK;
}

HRESULT Node::PutText(std::u16string_view text)
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    LibxmlCall call;
    std::string value = ToUtf8(text);
    // The text inside an attribute is the attribute's value (and may be a document ID).
    if (node->parent && node->parent->type == XML_ATTRIBUTE_NODE)
        return SetAttributeValue(*document_, reinterpret_cast<xmlAttr*>(node->parent), value);
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        xmlNodeSetContent(node, reinterpret_cast<const xmlChar*>(value.c_str()));
        return S_OK;
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE: return ReplaceChildrenWithText(*document_, node, value);
    case XML_ATTRIBUTE_NODE: return SetAttributeValue(*document_, reinterpret_cast<xmlAttr*>(node), value);
    default: return E_FAIL;
    }
}

HRESULT Node::GetXml(std::u16string& out) const
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    std::string bytes;
    if (!SerializeNode(node, "UTF-8", bytes)) return E_FAIL;
    if (node->type == XML_ATTRIBUTE_NODE && !bytes.empty() && bytes.front() == ' ') bytes.erase(0, 1);
    out = FromUtf8(bytes);
    return S_OK;
}

HRESULT Node::CloneInto(const Document& target, Node& out) const
{
    xmlNode* node = NodeAccess::Raw(*this);
    const auto& targetData = NodeAccess::Data(target);
    if (!node || !targetData) return E_POINTER;
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE || node->type == XML_DTD_NODE)
        return E_FAIL;
    LibxmlCall call;
    xmlNode* copy = xmlDocCopyNode(node, targetData->doc, 1);
    if (!copy) return E_OUTOFMEMORY;
    out = Node(targetData, copy);
    targetData->Detached(copy);
    return S_OK;
}

HRESULT Node::AppendChild(const Node& child, Node& appended)
{
    xmlNode* parent = NodeAccess::Raw(*this);
    xmlNode* node = NodeAccess::Raw(child);
    if (!parent || !node) return E_POINTER;
    if (child.document_ != document_) return E_INVALIDARG;
    if (HRESULT check = CheckInsertion(parent, node, nullptr); FAILED(check)) return check;
    Unplace(*document_, node);
    LinkAsLastChild(parent, node);
    appended = child;
    return S_OK;
}

HRESULT Node::ReplaceChild(const Node& newChild, const Node& oldChild)
{
    xmlNode* parent = NodeAccess::Raw(*this);
    xmlNode* replacement = NodeAccess::Raw(newChild);
    xmlNode* old = NodeAccess::Raw(oldChild);
    if (!parent || !replacement || !old) return E_POINTER;
    if (newChild.document_ != document_ || old->parent != parent || old->type == XML_ATTRIBUTE_NODE)
        return E_INVALIDARG;
    if (replacement == old) return S_OK;
    if (old->type == XML_DTD_NODE) return E_FAIL;
    if (HRESULT check = CheckInsertion(parent, replacement, old); FAILED(check)) return check;
    Unplace(*document_, replacement);
    LinkBefore(old, replacement);
    Unlink(old);
    document_->Detached(old);
    return S_OK;
}

HRESULT Node::RemoveChild(const Node& child)
{
    xmlNode* parent = NodeAccess::Raw(*this);
    xmlNode* node = NodeAccess::Raw(child);
    if (!parent || !node) return E_POINTER;
    if (child.document_ != document_ || node->parent != parent || node->type == XML_ATTRIBUTE_NODE)
        return E_INVALIDARG;
    // Entity references point into the document type's declarations; an attribute's value changes
    // through SetAttribute only, which keeps the document's ID table in step.
    if (node->type == XML_DTD_NODE || parent->type == XML_ATTRIBUTE_NODE) return E_FAIL;
    Unlink(node);
    document_->Detached(node);
    return S_OK;
}

HRESULT Node::GetAttribute(std::u16string_view name, std::u16string& value) const
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    if (node->type != XML_ELEMENT_NODE) return E_NOINTERFACE;
    xmlAttr* attribute = FindAttribute(node, name);
    if (!attribute) return S_FALSE;
    value = FromUtf8(TextOf(AsNode(attribute)));
    return S_OK;
}

HRESULT Node::SetAttribute(std::u16string_view name, std::u16string_view value)
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    if (node->type != XML_ELEMENT_NODE) return E_NOINTERFACE;
    std::string utf8Name = ToUtf8(name);
    if (!IsQualifiedName(utf8Name)) return E_INVALIDARG;
    LibxmlCall call;
    std::string utf8Value = ToUtf8(value);
    if (xmlAttr* attribute = FindAttribute(node, name)) return SetAttributeValue(*document_, attribute, utf8Value);
    return CreateAttribute(node, utf8Name, utf8Value) ? S_OK : E_OUTOFMEMORY;
}

HRESULT Node::RemoveAttribute(std::u16string_view name)
{
    xmlNode* node = NodeAccess::Raw(*this);
    if (!node) return E_POINTER;
    if (node->type != XML_ELEMENT_NODE) return E_NOINTERFACE;
    xmlAttr* attribute = FindAttribute(node, name);
    if (!attribute) return S_FALSE;
    if (attribute->atype == XML_ATTRIBUTE_ID) {
        xmlRemoveID(document_->doc, attribute);
        attribute->atype = XML_ATTRIBUTE_CDATA;
    }
    Unlink(AsNode(attribute));
    document_->Detached(AsNode(attribute));
    return S_OK;
}

HRESULT NodeList::NextNode(Node& out)
{
    if (next_ >= nodes_.size()) {
        out = Node();
        return S_FALSE;
    }
    out = nodes_[next_++];
    return S_OK;
}

} // namespace platform::xml
