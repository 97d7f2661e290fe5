// Small helpers of the settings documents, shared by the settings model and the configuration
// plug-in: C-locale numbers in their texts and the scope that restores a store's context.
#pragma once

#include <memory>

#include "support/xml/msxml6_store.h"

// The text read as a decimal number in the "C" locale; trailing characters ignored, 0 for none.
double ParseDoubleC(const char16_t* text);

// Restores and frees one saved store context when it goes out of scope.
class ReleaseStoreContext {
public:
    ReleaseStoreContext(XmlStoreRoot& store, std::unique_ptr<XmlStoreContext> context)
        : store_(&store), context_(std::move(context))
    {
    }
    ReleaseStoreContext(const ReleaseStoreContext&) = delete;
    ReleaseStoreContext& operator=(const ReleaseStoreContext&) = delete;
    ~ReleaseStoreContext() { Release(); }

    void Release();

private:
    XmlStoreRoot* store_;
    std::unique_ptr<XmlStoreContext> context_;
};
