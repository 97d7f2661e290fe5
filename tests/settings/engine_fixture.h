// Device records of an emulated Q480 and a fixture that makes settings objects from them.
#pragma once

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "fake_settings.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "settings/q480_scanner_settings.h"
#include "support/utilities.h"
#include "temp_machine_root.h"

namespace settings_testing {

// Stands in for the driver object that Init asks for, and answers that no imprinter is found.
class NoImprinter : public ISettingsDriver {
public:
    bool FindImprinter() override { return false; }
};

// Tests adjust the records first, then call Make, then Init, which passes the records on.
// GoogleTest builds a new fixture for each test, so changes do not leak between tests, but they do
// persist between the rounds of a loop within one.
class EngineSettingsTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        inquiry_.ProductQualifier = 6;
        std::memcpy(inquiry_.ProductReversion, "1.23", 4);
        inquiry_.ColorPixelBound = inquiry_.GrayPixelBound = inquiry_.LineartPixelBound = 8;
        inquiry_.ADFMaxWidth = 2550;
        inquiry_.ADFMaxWidthWithOverscan = 3648;
        inquiry_.ASICShadingTableType = 0x80;
        // With this flag the Q480's Button7 and Button8 stay in the supported settings.
        inquiry_.AbilityEx8 = 0x80;
        // The date of manufacture has to be filled in: a zero BornDay makes Init fail.
        nvm_.BornYear = 2015;
        nvm_.BornMonth = 3;
        nvm_.BornDay = 7;
        nvm_.FirstScanYear = 2016;
        nvm_.FirstScanMonth = 11;
        nvm_.FirstScanDay = 21;
        // Copies no terminating zero; the text ends because nvm_ starts out zeroed.
        std::memcpy(nvm_.SerialNumber, "SN123", 5);
        nvm_.PowerSavingTime = 30;
        nvm_.PowerOffTime = 240;
        nvm_.RollerCount = 1234;
        nvm_.ADFSingleScanCount = 10;
        nvm_.ADFDuplexScanCount = 20;
        nvm_.MultifeedCount = 3;
        nvm_.JamCount = 4;
    }

    // A settings object with the identity and the model values the driver object gives it.
    template <class Settings = CQ480ScannerSettings>
    std::unique_ptr<Settings> Make(SettingsCoreInputs inputs = {})
    {
        // A test may bring its own loader, but the command set and sleep range below are
        // overwritten whatever it passes.
        if (!inputs.loadSupportedSettings) inputs.loadSupportedSettings = LoadEmbeddedSupportedSettings;
        inputs.newCommandSet = true;
        inputs.sleepRange = {5, 120, 15};
        auto settings = std::make_unique<Settings>(std::move(inputs));
        settings->m_strProductName = u"Norvy Q480 Scanner";
        settings->m_strVendorName = u"Norvy Incorporated";
        settings->m_strModelName = u"Q480";
        settings->m_ulModelID = 0x0507;
        settings->m_ulVendorID = 0x1A2B;
        settings->m_ulOverScanMargin = 500;
        settings->m_ulOverScanLead = 100;
        settings->m_ulOverScanTrail = 500;
        settings->m_ulVendorParamLength = 29;
        settings->m_byMaxJpegQuality = 87;
        settings->m_byMinJpegQuality = 24;
        settings->m_aulLineAlign = {16, 16, 8, 8};
        return settings;
    }

    template <class Settings>
    bool Init(Settings& settings)
    {
        // The TWAIN data source version comes before the driver version; swapping them would
        // exchange the two texts in the document.
        return settings.Init(inquiry_, nvm_, u"2.0.0.1", u"3.0.0.7", &driver_);
    }

    std::u16string ModelFolder()
    {
        std::u16string folder;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. Callers append a file name directly, so the path must end in a separator.
        EXPECT_TRUE(GetModelFolder(u"Q480", folder));
        EXPECT_TRUE(CreateFolderTree(folder, false));
        return folder;
    }

    void CreateModelFile(const std::u16string& name)
    {
        // Leaves an empty file, which is enough where only the name matters.
        std::FILE* file = platform::OpenFileW((ModelFolder() + name).c_str(), u"w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }

    void SetHardwareSwitch(const char16_t* key, const char16_t* value)
    {
        // A failed ASSERT leaves only this helper; the test is marked failed but carries on.
        ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", key, value, (ModelFolder() + u"HWProps.ini").c_str()));
    }

    EngineInq inquiry_{};
    EngineNVMData nvm_{};
    NoImprinter driver_;
};

// Text of a BSTR the caller owns.
inline std::u16string Take(BSTR text)
{
    CComBSTR owner;
    // Attach takes over the string without copying it, so it is freed on return, after the text
    // has been copied. Pass each BSTR here once only.
    owner.Attach(text);
    return std::u16string(owner.View());
}

// Sets the text of every node the path selects.
inline void SetEveryText(MSXML6StoreBSTR& store, const char16_t* path, const char16_t* text)
{
    // Collects the places of all matches before changing any, so that writing does not disturb the
    // selection being walked. SelectNode already stands on the first match, hence the do loop;
    // with no match nothing is changed.
    std::vector<std::unique_ptr<XmlStoreContext>> nodes;
    if (store.SelectNode(path)) {
        do {
            nodes.push_back(store.SaveContext());
        } while (store.MoveToNextSelected());
    }
    for (const auto& node : nodes) {
        store.RestoreContext(node.get());
        store.SetText(text);
    }
}

inline std::u16string XmlOf(MSXML6StoreBSTR& store)
{
    CComBSTR text;
    store.GetXML(text);
    return std::u16string(text.View());
}

} // namespace settings_testing
