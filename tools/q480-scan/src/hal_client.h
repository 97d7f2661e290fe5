// The client's handle on the in-process HAL: created from its class, bound to a HAL service
// copy, control codes that carry no buffers.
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
    // Binds the HAL service copy that serves serviceClass (code 14); its answer, and in
    // `result` the driver's result document of an open that failed (empty when none came).
    HRESULT Bind(const std::u16string& serviceClass, std::u16string* result = nullptr);
    // One control code with an input text (none when empty); its output text into `out`.
    HRESULT Control(LONG code, const std::u16string& in, std::u16string* out = nullptr);
    // A control code that answers a number (a sensor's state) in its output buffer.
    HRESULT Poll(LONG code, const std::u16string& in, DWORD& value);
    // Whether the service of the bound class has been asked to stop or has stopped (without a
    // failure), as the service manager reports it: a call it answered E_FAIL meanwhile was ended
    // by the stop. False for a class served by a program that is no service.
    bool ServiceStopping() const;
    IZNRHAL* operator->() const { return hal_; }
    IUnknown* Unknown() const { return hal_; }

private:
    CComPtr<IZNRHAL> hal_;
    std::u16string serviceClass_;
};

} // namespace scan
