// A concrete settings object over the base class, with switchable device data and conversion,
// and helpers to read documents in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings/scanner_settings_base.h"

namespace settings_testing {

class FakeSettings : public CZNRScannerSettingsBase {
public:
    FakeSettings() = default;
    // Settings whose supported document is the given text instead of the embedded resource.
    explicit FakeSettings(std::u16string supported) : CZNRScannerSettingsBase(InputsFor(std::move(supported))) {}

    bool IsDeviceDataValid() override { return deviceDataValid; }
    bool ConvertXmlToSettings(const char16_t* text) override
    {
        converted = text ? text : u"";
        return conversionSucceeds;
    }
    void SetSleepTimeout(DWORD value) override { timeouts.emplace_back(u"Sleep", value); }
    void SetOffTimeout(DWORD value) override { timeouts.emplace_back(u"Off", value); }
    void SetERPTimeout(DWORD value) override { timeouts.emplace_back(u"ERP", value); }
    bool ApplyNvData() override { return true; }
    bool HasLongGammaTables() override { return longGammaTables; }

    bool deviceDataValid = true;
    bool conversionSucceeds = true;
    bool longGammaTables = false;
    std::u16string converted;
    std::vector<std::pair<std::u16string, DWORD>> timeouts;

    std::u16string Supported()
    {
        CComBSTR text;
        text.Attach(GetSupported());
        return std::u16string(text.View());
    }
    std::u16string Current()
    {
        CComBSTR text;
        text.Attach(GetCurrent());
        return std::u16string(text.View());
    }

private:
    static SettingsCoreInputs InputsFor(std::u16string supported)
    {
        SettingsCoreInputs inputs;
        inputs.loadSupportedSettings = [supported](CComBSTR& text) {
            text = CComBSTR(supported);
            return true;
        };
        return inputs;
    }
};

// A store holding the text, for reading a document with XPath.
inline std::unique_ptr<MSXML6StoreBSTR> Parse(const std::u16string& text)
{
    auto store = std::make_unique<MSXML6StoreBSTR>();
    if (!store->LoadXML(text.c_str())) return nullptr;
    return store;
}

inline int CountOf(MSXML6StoreBSTR& store, const char16_t* path)
{
    if (!store.SelectNode(path)) return 0;
    int count = 1;
    while (store.MoveToNextSelected()) ++count;
    return count;
}

inline std::u16string ValueOf(MSXML6StoreBSTR& store, const char16_t* path)
{
    CComBSTR text;
    if (!store.SelectNode(path) || !store.GetText(text)) return u"<missing>";
    return std::u16string(text.View());
}

inline std::u16string AttributeOf(MSXML6StoreBSTR& store, const char16_t* path, const char16_t* name)
{
    CComBSTR text;
    if (!store.SelectNode(path) || !store.GetAttribute(name, text)) return u"<missing>";
    return std::u16string(text.View());
}

// The attribute of every node the path selects, each followed by a blank.
inline std::u16string AttributesOf(MSXML6StoreBSTR& store, const char16_t* path, const char16_t* name)
{
    std::u16string joined;
    if (!store.SelectNode(path)) return joined;
    do {
        CComBSTR text;
        store.GetAttribute(name, text);
        joined += std::u16string(text.View()) + u" ";
    } while (store.MoveToNextSelected());
    return joined;
}

} // namespace settings_testing
