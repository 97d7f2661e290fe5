// The compiled schemas of a schema cache, each with the private copy of the document it was read from.
#pragma once

#include <libxml/xmlschemas.h>

#include <string>
#include <vector>

namespace platform::xml {

struct SchemaValidDeleter {
    void operator()(xmlSchemaValidCtxt* validator) const { xmlSchemaFreeValidCtxt(validator); }
};

struct SchemaCacheData {
    struct Entry {
        std::string namespaceUri;
        xmlDocPtr document; // the schema refers into it: freed after the schema
        xmlSchemaPtr schema;
    };

    SchemaCacheData() = default;
    SchemaCacheData(const SchemaCacheData&) = delete;
    SchemaCacheData& operator=(const SchemaCacheData&) = delete;
    ~SchemaCacheData()
    {
        for (Entry& entry : entries) Free(entry);
    }

    static void Free(Entry& entry)
    {
        xmlSchemaFree(entry.schema);
        xmlFreeDoc(entry.document);
    }

    xmlSchema* Find(const std::string& namespaceUri) const
    {
        for (const Entry& entry : entries)
            if (entry.namespaceUri == namespaceUri) return entry.schema;
        return nullptr;
    }

    std::vector<Entry> entries;
};

} // namespace platform::xml
