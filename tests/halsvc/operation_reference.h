// The "Operation" document made through the document model alone, chunk by chunk: the copy of
// each loaded Result appended, the fields read by walking it, the first Address by a query.
// What the plain-text reading of the service must give for every text.
#pragma once

#include <optional>
#include <string>

#include "operation_document.h"
#include "support/xml/msxml6_store.h"

namespace halsvc::testing_reference {

class ModelOperation {
public:
    ModelOperation()
    {
        operation_.Initialize();
        operation_.AddElement(u"Operation");
        operation_.SelectNode(u"/Operation");
    }

    bool AppendResult(const char16_t* text, ChunkFields& fields)
    {
        if (!text || !result_.LoadXML(text) || !result_.SelectRoot())
            return false;
        operation_.AppendNodeCopy(&result_);
        operation_.SelectNode(u"/Operation");
        fields.ReadFrom(result_);
        return true;
    }

    std::u16string Text()
    {
        std::u16string text;
        operation_.GetXML(text);
        return text;
    }

    std::optional<FirstAddress> Address()
    {
        if (!operation_.SelectNode(u"/Operation/Result/Address"))
            return std::nullopt;
        FirstAddress address;
        std::u16string text;
        if (operation_.GetValue(u"ScanMode", text))
            address.scanMode = text;
        if (operation_.GetValue(u"Side", text))
            address.side = text;
        operation_.SelectNode(u"/Operation");
        return address;
    }

private:
    MSXML6StoreSTL operation_;
    MSXML6StoreSTL result_;
};

} // namespace halsvc::testing_reference
