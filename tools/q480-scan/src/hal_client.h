// The client's handle on the in-process HAL: created from its class, control codes that carry
// no buffers.
#pragma once

#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "znr/znr_hal.h"

namespace scan {

class Hal {
public:
    // CoCreateInstance of the in-process HAL's class (its text form, braces included).
    HRESULT Create(const std::u16string& inProcClass);
    // One control code with an input text (none when empty); its output text into `out`.
    HRESULT Control(LONG code, const std::u16string& in, std::u16string* out = nullptr);
    IZNRHAL* operator->() const { return hal_; }
    IUnknown* Unknown() const { return hal_; }

private:
    CComPtr<IZNRHAL> hal_;
};

} // namespace scan
