// Fuzzes the Read's "Operation" document against the document model alone: for every chunk text
// the result, the fields, and at the end the document's text and first Address must be the same.
//
// Input: chunk texts (UTF-8), separated by '\x01'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "operation_document.h"
#include "operation_reference.h"
#include "platform/text.h"

namespace {
constexpr std::size_t kMaxChunks = 16;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    halsvc::OperationDocument operation;
    MSXML6StoreSTL store;
    halsvc::testing_reference::ModelOperation model;
    for (std::size_t chunk = 0; chunk < kMaxChunks; ++chunk) {
        const std::size_t end = input.find('\x01');
        const std::u16string text = platform::FromUtf8(input.substr(0, end));
        halsvc::ChunkFields fields, modelFields;
        const bool appended = model.AppendResult(text.c_str(), modelFields);
        if (operation.AppendResult(text.c_str(), store, fields) != appended || (appended && !(fields == modelFields)))
            std::abort();
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + 1);
    }
    if (operation.Text() != model.Text() || operation.Address() != model.Address())
        std::abort();
    return 0;
}
