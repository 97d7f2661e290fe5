// The leading part of the platform's dual IZNRModule that the bridge calls: Control, slot 7.
#pragma once

#include "platform/com/unknown.h"

namespace hwbridge {

struct IZNRModuleControl : IDispatch {
    // {699829B9-C68F-4EC1-8F14-63AA81244094}
    static constexpr IID kIid{0x699829B9, 0xC68F, 0x4EC1, {0x8F, 0x14, 0x63, 0xAA, 0x81, 0x24, 0x40, 0x94}};
    virtual HRESULT Control(LONG code, BSTR textIn, BSTR* textOut, VARIANT* valueIn, VARIANT* valueOut) = 0;

protected:
    ~IZNRModuleControl() = default;
};

} // namespace hwbridge
