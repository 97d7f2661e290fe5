// Copies of elements as loading their XML text gives them, made without the text where they can be.
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <string>

#include "document_data.h"
#include "libxml_call.h"
#include "platform/text.h"
#include "tree_walk.h"
#include "xml_internal.h"

namespace platform::xml {
namespace {

bool IsText(const xmlNode* node)
{
    return node && node->type == XML_TEXT_NODE;
}

const xmlChar* ContentOf(const xmlNode* node)
{
    return node->content ? node->content : BAD_CAST "";
}

// Characters XML allows: the serialiser writes any other as a character reference no parser takes.
bool HoldsOnlyXmlCharacters(const xmlChar* text)
{
    for (const xmlChar* at = text; *at; ++at) {
        if (*at < 0x20 && *at != '\t' && *at != '\n' && *at != '\r') return false;
        // U+FFFE and U+FFFF
        if (at[0] == 0xEF && at[1] == 0xBF && (at[2] == 0xBE || at[2] == 0xBF)) return false;
    }
    return true;
}

// A comment comes back as it is unless its text ends it early, ends in '-' or holds a carriage
// return (a parser turns line ends into '\n').
bool CommentReloadsAsItIs(const xmlChar* text)
{
    std::string_view content(reinterpret_cast<const char*>(text));
    return HoldsOnlyXmlCharacters(text) && content.find("--") == std::string_view::npos &&
           (content.empty() || content.back() != '-') && content.find('\r') == std::string_view::npos;
}

// Whether the copy shows what the text would load: elements without namespaces, attributes that are
// neither namespace declarations nor prefixed, and text and comments the text writes faithfully.
// Anything else (namespaces, CDATA, processing instructions, entity references) takes the text.
// Without namespaces no xml:space attribute can be in force, so every whitespace-only text drops.
bool CopyShowsReload(xmlNode* element)
{
    return VisitSubtree(element, Attributes::Visit, [](xmlNode* node, int) {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            return !node->ns && !node->nsDef;
        case XML_ATTRIBUTE_NODE: {
            const auto* attribute = reinterpret_cast<const xmlAttr*>(node);
            std::string_view name(reinterpret_cast<const char*>(attribute->name));
            return !attribute->ns && name != "xmlns" && name.find(':') == std::string_view::npos;
        }
        case XML_TEXT_NODE:
            return node->name == xmlStringText && HoldsOnlyXmlCharacters(ContentOf(node));
        case XML_COMMENT_NODE:
            return CommentReloadsAsItIs(ContentOf(node));
        default:
            return false;
        }
    });
}

unsigned short LineNumber(long line)
{
    return line < USHRT_MAX ? static_cast<unsigned short>(line) : USHRT_MAX;
}

// Element lines as the parser numbers them: one plus the line ends written before the start tag.
// Only text and comments write line ends raw (attribute values escape theirs).
void NumberLines(xmlNode* element)
{
    long line = 1;
    VisitSubtree(element, Attributes::Skip, [&](xmlNode* node, int) {
        if (node->type == XML_ELEMENT_NODE) {
            node->line = LineNumber(line);
        } else if (node->type == XML_TEXT_NODE || node->type == XML_COMMENT_NODE) {
            for (const xmlChar* at = ContentOf(node); *at; ++at) line += *at == '\n';
        }
        return true;
    });
}

void Free(xmlNode* node)
{
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// Joins the text children of a parent that follow one another into the first of them.
template <class Remove>
void JoinAdjacentText(xmlNode* parent, Remove& remove)
{
    for (xmlNode* child = parent->children; child; child = child->next) {
        while (IsText(child) && IsText(child->next)) {
            xmlNodeAddContent(child, ContentOf(child->next));
            remove(child->next);
        }
    }
}

// What the parser makes of the element's text: text runs joined, whitespace-only text dropped, and
// each attribute's value one text node (an empty one for an empty value). remove(node) takes a node
// out of the tree for good. False when out of memory.
template <class Remove>
bool NormaliseAsParsed(xmlDocPtr document, xmlNode* element, Remove remove)
{
    bool complete = true;
    VisitSubtree(element, Attributes::Skip, [&](xmlNode* node, int) {
        if (node->type != XML_ELEMENT_NODE) return true;
        JoinAdjacentText(node, remove);
        for (xmlNode* child = node->children; child;) {
            xmlNode* next = child->next;
            if (IsText(child) && xmlIsBlankNode(child)) remove(child);
            child = next;
        }
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            auto* holder = reinterpret_cast<xmlNode*>(attribute);
            JoinAdjacentText(holder, remove);
            if (attribute->children) continue;
            xmlNode* empty = xmlNewDocText(document, BAD_CAST "");
            if (!empty) {
                complete = false;
                return false;
            }
            empty->parent = holder;
            attribute->children = attribute->last = empty;
        }
        return true;
    });
    return complete;
}

xmlDocPtr CopyAsParsed(xmlNode* element, ParseError& error)
{
    LibxmlCall call;
    xmlDocPtr document = xmlNewDoc(BAD_CAST "1.0");
    // Names go into a dictionary of the document's own, as a parser puts them (a dictionary is not
    // shared: documents may be used on different threads).
    if (document) document->dict = xmlDictCreate();
    xmlNode* copy = document && document->dict ? xmlDocCopyNode(element, document, 1) : nullptr;
    if (copy) {
        xmlDocSetRootElement(document, copy);
        NumberLines(copy);
        if (NormaliseAsParsed(document, copy, Free)) return document;
    }
    xmlFreeDoc(document);
    error = call.Error("Out of memory.");
    return nullptr;
}

// A document type brings entities, default attributes and IDs that the element's text alone loses.
bool HasDocumentType(xmlDocPtr document)
{
    return document->intSubset || document->extSubset || document->ids || document->refs;
}

} // namespace

xmlDocPtr ReloadedText(xmlNode* element, bool prohibitDtd, ParseError& error)
{
    std::string bytes;
    if (!SerializeNode(element, "UTF-8", bytes)) {
        error = ParseError{true, 0, u"The element cannot be written as XML."};
        return nullptr;
    }
    return ParseText(FromUtf8(bytes), prohibitDtd, error);
}

xmlDocPtr ReloadedCopy(xmlNode* element, bool prohibitDtd, ParseError& error)
{
    error = ParseError();
    if (CopyShowsReload(element)) return CopyAsParsed(element, error);
    return ReloadedText(element, prohibitDtd, error);
}

HRESULT ReloadInPlace(DocumentData& data)
{
    xmlNode* element = xmlDocGetRootElement(data.doc);
    if (!element || HasDocumentType(data.doc) || !CopyShowsReload(element)) return S_FALSE;
    for (xmlNode* node = data.doc->children; node; node = node->next)
        if (node != element && node->type != XML_COMMENT_NODE && node->type != XML_PI_NODE) return S_FALSE;
    LibxmlCall call;
    auto remove = [&data](xmlNode* node) {
        xmlUnlinkNode(node);
        data.Detached(node);
    };
    // The text holds the element only: what precedes or follows it goes.
    while (element->prev) remove(element->prev);
    while (element->next) remove(element->next);
    NumberLines(element);
    return NormaliseAsParsed(data.doc, element, remove) ? S_OK : E_OUTOFMEMORY;
}

} // namespace platform::xml
