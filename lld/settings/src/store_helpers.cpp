// Small helpers of the settings documents: C-locale numbers and the store-context scope.
#include "settings/store_helpers.h"

#include "platform/text.h"

double ParseDoubleC(const char16_t* text) { return platform::ParseDoubleW(text ? text : u""); }

void ReleaseStoreContext::Release()
{
    if (store_ && context_) {
        store_->RestoreContext(context_.get());
        store_->FreeContext(std::move(context_));
    }
    store_ = nullptr;
}
