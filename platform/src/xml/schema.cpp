// The schema cache: XSD schemas compiled by target namespace.
#include <libxml/schemasInternals.h>
#include <libxml/xmlschemas.h>

#include <memory>

#include "document_data.h"
#include "libxml_call.h"
#include "platform/text.h"
#include "schema_cache_data.h"

namespace platform::xml {
namespace {

// Keeps compiled schemas, at most one for each target namespace. Adding one copies the source
// document, compiles the copy and checks the namespace it declares before the cache changes, so a
// refused schema leaves the held ones as they were.
struct SchemaParserDeleter {
    void operator()(xmlSchemaParserCtxt* parser) const { xmlSchemaFreeParserCtxt(parser); }
};

HRESULT Refuse(ParseError* error, const ParseError& reason)
{
    if (error) *error = reason;
    return E_FAIL;
}

} // namespace

HRESULT SchemaCache::Create(SchemaCache& out)
{
    out.data_ = std::make_shared<SchemaCacheData>();
    return S_OK;
}

std::size_t SchemaCache::Count() const
{
    return data_ ? data_->entries.size() : 0;
}

HRESULT SchemaCache::Add(std::u16string_view namespaceUri, const Document& schema, ParseError* error)
{
    const auto& source = NodeAccess::Data(schema);
    // Null handles return before the error is written; it is filled only where Refuse is called.
    if (!data_ || !source) return E_POINTER;
    if (!xmlDocGetRootElement(source->doc))
        return Refuse(error, ParseError{true, 0, u"The schema document has no element."});
    LibxmlCall call;
    // Compiling a schema edits its document: it works on a copy the entry keeps.
    SchemaCacheData::Entry entry{ToUtf8(namespaceUri), xmlCopyDoc(source->doc, 1), nullptr};
    if (!entry.document) return E_OUTOFMEMORY;
    std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> parser(xmlSchemaNewDocParserCtxt(entry.document));
    if (parser) entry.schema = xmlSchemaParse(parser.get());
    // An entry frees nothing by itself, so a failed return from here on must release the copy.
    if (!entry.schema) {
        xmlFreeDoc(entry.document);
        return Refuse(error, call.Error("The schema does not compile."));
    }
    // A schema without a target namespace has a null pointer here; read as "", it is accepted only
    // under an empty namespace.
    const char* target = entry.schema->targetNamespace
                             ? reinterpret_cast<const char*>(entry.schema->targetNamespace) : "";
    if (entry.namespaceUri != target) {
        SchemaCacheData::Free(entry);
        return Refuse(error, ParseError{true, 0, u"The schema's target namespace differs from the namespace given."});
    }
    for (SchemaCacheData::Entry& held : data_->entries) {
        if (held.namespaceUri == entry.namespaceUri) {
            // The old schema and document go first, since the assignment overwrites the only
            // pointers the entry has to them.
            SchemaCacheData::Free(held);
            held = entry;
            return S_OK;
        }
    }
    data_->entries.push_back(entry);
    return S_OK;
}

} // namespace platform::xml
