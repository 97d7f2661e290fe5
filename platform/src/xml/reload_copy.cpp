// Copies of elements as loading their XML text gives them, made without the text where they can be.
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <string>
#include <string_view>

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

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

long LineEnds(const xmlChar* text)
{
    long count = 0;
    for (const xmlChar* at = text; *at; ++at) count += *at == '\n';
    return count;
}

// Text a copy keeps as it is: plain text of XML characters only.
bool IsFaithfulText(const xmlNode* node)
{
    return node->type == XML_TEXT_NODE && node->name == xmlStringText && HoldsOnlyXmlCharacters(ContentOf(node));
}

// Builds, in one walk over an element, the tree that loading the element's text gives: each run of
// text joined into one node and dropped when whitespace only, each attribute's value one text node,
// element lines numbered as in the text. It gives up (Faithful() false) on what CopyShowsReload
// turns down. Nodes are made in the document and linked by hand.
class AsParsedCopy {
public:
    explicit AsParsedCopy(xmlDocPtr document) : document_(document) {}

    // The copy, not yet linked into the document; nullptr when out of memory or not faithful.
    xmlNode* Make(const xmlNode* element)
    {
        xmlNode* root = NewElement(element);
        if (!root) return nullptr;
        if (!CopyChildren(element, root)) {
            xmlFreeNode(root);
            return nullptr;
        }
        return root;
    }

    bool Faithful() const { return faithful_; }

private:
    // Iterative, depth first: source and copy move down and up together.
    bool CopyChildren(const xmlNode* element, xmlNode* root)
    {
        const xmlNode* source = element;
        xmlNode* copy = root;
        const xmlNode* node = element->children;
        for (;;) {
            while (!node) {
                if (!EndTextRun(copy)) return false;
                if (source == element) return true;
                node = source->next;
                source = source->parent;
                copy = copy->parent;
            }
            if (node->type == XML_TEXT_NODE) {
                if (!IsFaithfulText(node)) return GiveUp();
                line_ += LineEnds(ContentOf(node));
                run_ += reinterpret_cast<const char*>(ContentOf(node));
                node = node->next;
            } else if (node->type == XML_COMMENT_NODE) {
                if (!CommentReloadsAsItIs(ContentOf(node))) return GiveUp();
                line_ += LineEnds(ContentOf(node));
                if (!EndTextRun(copy) || !Append(copy, xmlNewDocComment(document_, ContentOf(node)))) return false;
                node = node->next;
            } else if (node->type == XML_ELEMENT_NODE) {
                xmlNode* child = nullptr;
                if (!EndTextRun(copy) || !Append(copy, child = NewElement(node))) return false;
                if (node->children) {
                    source = node;
                    copy = child;
                    node = node->children;
                } else {
                    node = node->next;
                }
            } else {
                return GiveUp();
            }
        }
    }

    bool GiveUp()
    {
        faithful_ = false;
        return false;
    }

    // The text gathered for parent, unless whitespace only, becomes its last child.
    bool EndTextRun(xmlNode* parent)
    {
        if (run_.empty()) return true;
        bool appended = IsBlank(run_) || Append(parent, NewText(run_));
        run_.clear();
        return appended;
    }

    xmlNode* NewText(std::string_view text)
    {
        return xmlNewDocTextLen(document_, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    }

    static bool Append(xmlNode* parent, xmlNode* child)
    {
        if (!child) return false;
        LinkAsLastChild(parent, child);
        return true;
    }

    xmlNode* NewElement(const xmlNode* source)
    {
        if (source->ns || source->nsDef) {
            GiveUp();
            return nullptr;
        }
        xmlNode* element = xmlNewDocNode(document_, nullptr, source->name, nullptr);
        if (!element) return nullptr;
        element->line = LineNumber(line_);
        if (!CopyAttributes(source, element)) {
            xmlFreeNode(element);
            return nullptr;
        }
        return element;
    }

    bool CopyAttributes(const xmlNode* source, xmlNode* element)
    {
        xmlAttr* last = nullptr;
        for (const xmlAttr* attribute = source->properties; attribute; attribute = attribute->next) {
            std::string_view name(reinterpret_cast<const char*>(attribute->name));
            if (attribute->ns || name == "xmlns" || name.find(':') != std::string_view::npos) return GiveUp();
            std::string value;
            for (const xmlNode* text = attribute->children; text; text = text->next) {
                if (!IsFaithfulText(text)) return GiveUp();
                value += reinterpret_cast<const char*>(ContentOf(text));
            }
            xmlAttr* copy = xmlNewDocProp(document_, attribute->name, nullptr);
            if (!copy) return false;
            copy->parent = element;
            if (last) {
                last->next = copy;
                copy->prev = last;
            } else {
                element->properties = copy;
            }
            last = copy;
            if (!Append(reinterpret_cast<xmlNode*>(copy), NewText(value))) return false;
        }
        return true;
    }

    xmlDocPtr document_;
    bool faithful_ = true;
    long line_ = 1;
    std::string run_; // text of the current run, not yet a node
};

// The copy of element that loading its text gives, in a document of its own; nullptr when the copy
// would not show that (faithful false) or when out of memory (error set).
xmlDocPtr CopyAsParsed(const xmlNode* element, bool& faithful, ParseError& error)
{
    LibxmlCall call;
    xmlDocPtr document = xmlNewDoc(BAD_CAST "1.0");
    // Names go into a dictionary of the document's own, as a parser puts them (a dictionary is not
    // shared: documents may be used on different threads).
    if (document) document->dict = xmlDictCreate();
    AsParsedCopy copier(document);
    xmlNode* copy = document && document->dict ? copier.Make(element) : nullptr;
    faithful = copier.Faithful();
    if (copy) {
        xmlDocSetRootElement(document, copy);
        return document;
    }
    xmlFreeDoc(document);
    if (faithful) error = call.Error("Out of memory.");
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
    bool faithful = true;
    if (xmlDocPtr copied = CopyAsParsed(element, faithful, error)) return copied;
    return faithful ? nullptr : ReloadedText(element, prohibitDtd, error);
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
