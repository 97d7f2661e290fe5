// Helpers shared by the document-model implementation files.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/xml/dom.h"

namespace platform::xml {

struct DocumentData;

// A valid XML qualified name (prefix:local or local).
bool IsQualifiedName(const std::string& name);

// Links child as the last child of parent. xmlAddChild would merge adjacent text nodes and free the
// one added, under its handle.
inline void LinkAsLastChild(xmlNode* parent, xmlNode* child)
{
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

// The node (a document: its top-level nodes) as XML text in the named encoding, without a declaration
// of libxml2's own. False when the encoding cannot be written.
bool SerializeNode(xmlNode* node, const char* encoding, std::string& out);

// Parses bytes into a new document. forcedEncoding null: the byte-order mark and declared encoding
// decide; otherwise the bytes are in that encoding whatever they declare. A null result with `error`
// filled when the bytes do not parse.
xmlDocPtr ParseDocument(std::string_view bytes, const char* forcedEncoding, bool prohibitDtd, ParseError& error);
// ParseDocument of a UTF-16 text, whatever encoding it declares.
xmlDocPtr ParseText(std::u16string_view text, bool prohibitDtd, ParseError& error);

// A new document holding what ParseText of the element's XML text gives: a copy where the copy shows
// it, else the parsed text. Null with `error` filled when that text does not parse.
xmlDocPtr ReloadedCopy(xmlNode* element, bool prohibitDtd, ParseError& error);
// The same from the written text always.
xmlDocPtr ReloadedText(xmlNode* element, bool prohibitDtd, ParseError& error);
// Makes the document what ParseText of its element's text gives, in place: S_OK; S_FALSE, with
// nothing changed, when only the text shows it; E_OUTOFMEMORY.
HRESULT ReloadInPlace(DocumentData& data);

} // namespace platform::xml
