// Handle counting and the keeping of detached subtrees.
#include "document_data.h"

#include "tree_walk.h"

namespace platform::xml {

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
    ++handles_[node];
}

void DocumentData::Release(xmlNode* node)
{
    auto found = handles_.find(node);
    if (found == handles_.end() || --found->second > 0) return;
    handles_.erase(found);
    if (detached_.empty()) return;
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
    if (handles_.empty()) return false;
    return !VisitSubtree(root, Attributes::Visit, [&](xmlNode* node, int) { return !handles_.contains(node); });
}

} // namespace platform::xml
