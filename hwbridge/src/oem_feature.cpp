// The OEM feature query of the platform's feature module.
#include <string>

#include "kp4_hal.h"
#include "znr_module.h"
#include "platform/com/runtime.h"
#include "platform/com/variant.h"

namespace hwbridge {

namespace {

// {6789B04B-49DC-4A13-A477-D3571C42284E}
constexpr CLSID CLSID_ZNRFeatureModule{0x6789B04B, 0x49DC, 0x4A13, {0xA4, 0x77, 0xD3, 0x57, 0x1C, 0x42, 0x28, 0x4E}};
constexpr LONG ZNRMODULE_CC_QUERY_FEATURE = static_cast<LONG>(0x80000023u);

} // namespace

// Creates the feature module in-process, sends it one control call with the feature's name and
// reads a boolean back. An empty name or a module that cannot be created gives false.
bool QueryOemFeature(const char16_t* featureName)
{
    if (!featureName || !*featureName)
        return false;
    IZNRModuleControl* module = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ZNRFeatureModule, nullptr, CLSCTX_INPROC_SERVER, IidOf<IZNRModuleControl>(),
                                reinterpret_cast<void**>(&module))) ||
        !module)
        return false;
    BSTR name = SysAllocString(featureName);
    BSTR output = nullptr;
    VARIANT input;
    VariantInit(&input);
    VARIANT answer;
    VariantInit(&answer);
    // Preset to false, so a call that succeeds without filling in an answer counts as not enabled.
    answer.vt = VT_BOOL;
    answer.boolVal = VARIANT_FALSE;
    const HRESULT result = module->Control(ZNRMODULE_CC_QUERY_FEATURE, name, &output, &input, &answer);
    // When the control call fails, "OEM1" alone counts as enabled. When it succeeds, the result
    // must be exactly S_OK, so S_FALSE gives false.
    const bool enabled = FAILED(result) ? std::u16string_view(featureName) == u"OEM1"
                                        : result == S_OK && answer.vt == VT_BOOL && answer.boolVal == VARIANT_TRUE;
    VariantClear(&answer);
    SysFreeString(output);
    SysFreeString(name);
    module->Release();
    return enabled;
}

} // namespace hwbridge
