// Shared state behind a document's handles: the libxml2 document, the handle count of each node (kept in
// the node's _private field, which nothing else of ours or of libxml2's uses), and the subtrees that left
// the tree while handles still refer into them.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/xml/dom.h"

namespace platform::xml {

struct DocumentData {
    explicit DocumentData(xmlDocPtr document);
    ~DocumentData();
    DocumentData(const DocumentData&) = delete;
    DocumentData& operator=(const DocumentData&) = delete;

    xmlDocPtr doc;
    bool prohibitDtd = true;
    ParseError lastError;
    std::shared_ptr<SchemaCacheData> schemas;

    // The XPath context of every selection in this document, made at the first one: a new context
    // registers all of XPath's functions, which costs more than most selections themselves.
    xmlXPathContext* XPathContext();

    // Handle counting, called by Node.
    void Retain(xmlNode* node);
    void Release(xmlNode* node);
    // A node of this document outside its tree (new, copied or unlinked): freed at once when no handle
    // refers into it, else kept until the last such handle goes or it is linked into the tree again.
    void Detached(xmlNode* root);
    // A node about to be linked into the tree: no longer a detached subtree of its own.
    void Attaching(xmlNode* root);

private:
    bool IsReferenced(xmlNode* root) const;

    xmlXPathContext* xpathContext_ = nullptr;
    std::size_t handles_ = 0; // of all nodes together
    std::unordered_set<xmlNode*> detached_;
};

// Raw access for the implementation files.
struct NodeAccess {
    static Node Make(const std::shared_ptr<DocumentData>& data, xmlNode* node) { return Node(data, node); }
    static xmlNode* Raw(const Node& node) { return static_cast<xmlNode*>(node.node_); }
    static const std::shared_ptr<DocumentData>& Data(const Node& node) { return node.document_; }
    static const std::shared_ptr<DocumentData>& Data(const Document& document) { return document.data_; }
    static std::vector<Node>& Nodes(NodeList& list) { return list.nodes_; }
};

} // namespace platform::xml
