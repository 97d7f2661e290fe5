// Handle counting and the keeping of detached subtrees.
#include "document_data.h"

#include <cstdint>

#include "tree_walk.h"

namespace platform::xml {
namespace {

// Every node type a handle may hold (element, attribute, document, text, document type ...) starts
// with the _private field.
std::uintptr_t HandlesOf(const xmlNode* node)
{
    return reinterpret_cast<std::uintptr_t>(node->_private);
}

void SetHandlesOf(xmlNode* node, std::uintptr_t count)
{
    node->_private = reinterpret_cast<void*>(count);
}

} // namespace

DocumentData::DocumentData(xmlDocPtr document) : doc(document) {}

DocumentData::~DocumentData()
{
    if (xpathContext_) xmlXPathFreeContext(xpathContext_);
    // Detached nodes use the document's dictionary: they go first.
    for (xmlNode* root : detached_) xmlFreeNode(root);
    xmlFreeDoc(doc);
}

xmlXPathContext* DocumentData::XPathContext()
{
    if (!xpathContext_) xpathContext_ = xmlXPathNewContext(doc);
    return xpathContext_;
}

void DocumentData::Retain(xmlNode* node)
{
    SetHandlesOf(node, HandlesOf(node) + 1);
    ++handles_;
}

void DocumentData::Release(xmlNode* node)
{
    std::uintptr_t count = HandlesOf(node);
    if (count == 0) return;
    SetHandlesOf(node, count - 1);
    --handles_;
    if (count > 1 || detached_.empty()) return;
    xmlNode* root = node;
    while (root->parent) root = root->parent;
    auto detached = detached_.find(root);
    if (detached == detached_.end() || IsReferenced(root)) return;
    detached_.erase(detached);
    xmlFreeNode(root);
}

void DocumentData::Detached(xmlNode* root)
{
    if (IsReferenced(root))
        detached_.insert(root);
    else
        xmlFreeNode(root);
}

void DocumentData::Attaching(xmlNode* root)
{
    detached_.erase(root);
}

bool DocumentData::IsReferenced(xmlNode* root) const
{
    if (handles_ == 0) return false;
    return !VisitSubtree(root, Attributes::Visit, [](xmlNode* node, int) { return HandlesOf(node) == 0; });
}

} // namespace platform::xml
