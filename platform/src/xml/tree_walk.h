// Iterative walks over libxml2 subtrees (documents may be deep; no walk recurses).
#pragma once

#include <libxml/tree.h>

#include <algorithm>
#include <string>

namespace platform::xml {

// Children that belong to a node: an entity reference's children are its declaration's, a document
// type's children are declarations; neither is walked.
inline xmlNode* OwnedChildren(const xmlNode* node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        return node->children;
    default:
        return nullptr;
    }
}

enum class Attributes { Skip, Visit };

// Visits root and what it owns in document order, root first; with Attributes::Visit each element's
// attributes and their text follow the element. visit(node, depth) returns false to stop; depth counts
// levels below root. Returns false when stopped.
template <class Visit>
bool VisitSubtree(xmlNode* root, Attributes attributes, Visit&& visit)
{
    auto visitWithAttributes = [&](xmlNode* node, int depth) {
        if (!visit(node, depth)) return false;
        if (attributes == Attributes::Skip || node->type != XML_ELEMENT_NODE) return true;
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            if (!visit(reinterpret_cast<xmlNode*>(attribute), depth + 1)) return false;
            for (xmlNode* text = attribute->children; text; text = text->next)
                if (!visit(text, depth + 2)) return false;
        }
        return true;
    };
    xmlNode* node = root;
    int depth = 0;
    for (;;) {
        if (!visitWithAttributes(node, depth)) return false;
        if (xmlNode* child = OwnedChildren(node)) {
            node = child;
            ++depth;
            continue;
        }
        while (node != root && node->next == nullptr) {
            node = node->parent;
            --depth;
        }
        if (node == root) return true;
        node = node->next;
    }
}

// Number of element levels from the document down to node (the document element is 1).
inline int ElementDepth(const xmlNode* node)
{
    int depth = 0;
    for (; node; node = node->parent)
        if (node->type == XML_ELEMENT_NODE) ++depth;
    return depth;
}

// Element levels of a subtree (a lone element is 1, a text node 0).
inline int ElementHeight(xmlNode* root)
{
    int height = 0;
    int rootLevel = root->type == XML_ELEMENT_NODE ? 1 : 0;
    VisitSubtree(root, Attributes::Skip, [&](xmlNode* node, int depth) {
        if (node->type == XML_ELEMENT_NODE) height = std::max(height, depth + rootLevel);
        return true;
    });
    return height;
}

// MSXML's text of a node, as UTF-8: the content of a text-like node, else the text and CDATA below it.
inline std::string TextOf(xmlNode* node)
{
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        return node->content ? reinterpret_cast<const char*>(node->content) : "";
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        break;
    default:
        return {};
    }
    std::string text;
    VisitSubtree(node, Attributes::Skip, [&](xmlNode* inner, int) {
        if ((inner->type == XML_TEXT_NODE || inner->type == XML_CDATA_SECTION_NODE) && inner->content)
            text += reinterpret_cast<const char*>(inner->content);
        return true;
    });
    return text;
}

} // namespace platform::xml
