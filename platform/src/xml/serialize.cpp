// Serialising nodes and documents.
#include <libxml/xmlsave.h>

#include <memory>

#include "libxml_call.h"
#include "xml_internal.h"

namespace platform::xml {
namespace {

// Writes a node into a memory buffer through a libxml2 save context and hands the bytes over only
// when no stage failed.
struct BufferDeleter {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

} // namespace

bool SerializeNode(xmlNode* node, const char* encoding, std::string& out)
{
    LibxmlCall call;
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    if (!buffer) return false;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), encoding, XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (!save) return false;
    long written = xmlSaveTree(save, node);
    // Closing flushes pending output and frees the context, so it comes first in the condition and
    // before the buffer is read.
    if (xmlSaveClose(save) < 0 || written < 0 || call.Failed()) return false;
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
               static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    return true;
}

} // namespace platform::xml
