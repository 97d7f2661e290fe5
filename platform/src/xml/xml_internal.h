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

// The node (a document: its top-level nodes) as XML text in the named encoding, without a declaration
// of libxml2's own. False when the encoding cannot be written.
bool SerializeNode(xmlNode* node, const char* encoding, std::string& out);

// Parses bytes into a new document. forcedEncoding null: the byte-order mark and declared encoding
// decide; otherwise the bytes are in that encoding whatever they declare. A null result with `error`
// filled when the bytes do not parse.
xmlDocPtr ParseDocument(std::string_view bytes, const char* forcedEncoding, bool prohibitDtd, ParseError& error);

} // namespace platform::xml
