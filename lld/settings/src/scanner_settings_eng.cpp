// The engine settings class: device data copies, the hardware switches, and the device data
// written into the supported settings document.
#include "settings/scanner_settings_eng.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/scanner_text.h"
#include "support/func_trace.h"
#include "support/utilities.h"

// Keeps what the scanner reported about itself and writes it into the supported settings document.
// Init finds the model folder, reads the hardware switches from it, stores the inquiry and NVM
// records and then calls Reset. ApplyNvData fills the HardwareSettings elements from those
// records, takes out what switched-off functions would offer and rebuilds the list of colour
// profiles. These steps share the one cursor of m_SupportedStore, so each saves, restores or
// selects its position before it uses a relative path. The imprinter blocks live in records at
// file level, outside the settings object.
SharedRecord<std::array<BYTE, kImprinterInquirySize>> g_ImprInquiryCopy;
SharedRecord<std::array<BYTE, kImprinterInfoSize>> g_ImprInfoCopy;
SharedRecord<std::array<BYTE, kImprinterNVMSize>> g_ImprNVMCopy;

namespace {

// The keys of the hardware switches, in the order of HardwareSwitch.
constexpr std::array<const char16_t*, kHardwareSwitchCount> kHardwareSwitchKeys = {
    u"HWIP_ACD",      u"HWIP_BDR",         u"HWIP_Filter",  u"HWIP_CropDeskew",      u"HWIP_Despeckle",
    u"HWIP_IE",       u"HWIP_RB",          u"HWIP_Rotate",  u"HWIP_BPD",             u"HWIP_BPD_MODE2",
    u"HWIP_SB",       u"HWIP_ColorDropout", u"HWIP_WFP",    u"HWIP_TextBrightness", u"HWIP_TextEnhancement",
    u"HWIP_Autobrightness", u"HWIP_Moire"};

// Elements a switched-off hardware function removes, in the order they are removed.
struct SwitchedElements {
    // Index into m_abHWIP; the entry takes effect only while that flag is false.
    HardwareSwitch hardwareSwitch;
    // Unused places are null and are skipped when the elements are removed.
    std::array<const char16_t*, 2> elements;
};
// The switches for bit depth reduction, filter and colour dropout are absent here because they
// narrow an Enum to one value instead of removing an element. With those three, the 14 entries
// cover the 17 keys above.
constexpr std::array<SwitchedElements, 14> kRemovedElements = {{
    {kHwipAutoColor, {u"AutoColor", nullptr}},
    {kHwipBlankPages, {u"DiscardBlankPages", nullptr}},
    {kHwipBlankPagesMode2, {u"TransferBlankPages", nullptr}},
    {kHwipCropDeskew, {u"AutoCrop", u"Straighten"}},
    {kHwipDespeckle, {u"Despeckle", nullptr}},
    {kHwipImageEmphasis, {u"ImageEmphasis", nullptr}},
    {kHwipBackgroundRemoval, {u"BackgroundRemoval", nullptr}},
    {kHwipSmoothBackground, {u"SmoothBackground", nullptr}},
    {kHwipWhiteFromPaper, {u"WhiteFromPaper", nullptr}},
    {kHwipTextBrightness, {u"AutoSeparationCharBrightness", nullptr}},
    {kHwipTextEnhancement, {u"TextEnhanced", nullptr}},
    {kHwipAutoBrightness, {u"AutoBrightness", nullptr}},
    {kHwipMoire, {u"Blur", nullptr}},
    {kHwipRotate, {u"Rotations", u"AlternateSides"}},
}};

// The precision in the format pads with zeros, so 2012, 3, 7 becomes "2012 03 07". The numbers
// aren't checked: a date of zeros gives "0000 00 00".
std::u16string DateText(WORD year, WORD month, WORD day)
{
    return FormatStringC(u"%4.4d %2.2d %2.2d", static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
}

// The profile names (without ".xml") of the model folder, in listing order.
std::vector<std::u16string> ColorProfileNames(const std::u16string& modelFolder)
{
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    // The folder is joined to the pattern as it stands, so it has to end in a separator.
    const std::u16string pattern = modelFolder + u"Chromaq*.xml";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    // No match gives an empty list, on which RebuildColorCorrection leaves the document's list
    // alone.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::u16string name(found.cFileName);
        // Drops the four characters of ".xml": "ChromaqPhoto.xml" gives "ChromaqPhoto". The size
        // test keeps the unsigned subtraction from wrapping and rules out an empty name.
        if (name.size() > 4) names.push_back(name.substr(0, name.size() - 4));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

} // namespace

// Device data passed in by the caller is shared, not duplicated, so several settings objects can
// work on the same copies; without it the object makes its own. It is read from m_CoreInputs
// because inputs has already been moved into the base class at that point.
CScannerSettings_Eng::CScannerSettings_Eng(SettingsCoreInputs inputs)
    : CZNRScannerSettingsBase(std::move(inputs)),
      m_pDeviceData(m_CoreInputs.deviceData ? m_CoreInputs.deviceData : std::make_shared<DeviceDataCopies>())
{
    // Every function counts as present until Init has read the switches, so nothing is removed
    // from the document by default.
    m_abHWIP.fill(true);
}

// The order matters: the model folder must be known before GetHWPropsInt is called, and the
// versions and both records must be stored before Reset, since ApplyNvData reads them from the
// members.
bool CScannerSettings_Eng::Init(const EngineInq& inquiry, const EngineNVMData& nvm, std::u16string twainDsVersion,
                               std::u16string driverVersion, ISettingsDriver* driver)
{
    // Declared before the trace object, which is given its address, so that it outlives it.
    bool result = false;
    CFuncTraceHolder trace(*this, u"CScannerSettings_Eng::Init");
    trace.ReturnBool(&result);
    Q480_LOG_INFO(u"EngineInq.ProductQualifier = 0x%X,  EngineNVMData.BornDay = %d",
                  static_cast<unsigned>(inquiry.ProductQualifier), static_cast<int>(nvm.BornDay));

    std::u16string folder;
    // A failed lookup leaves m_strModelFolder as it was; if that is empty, the switches below all
    // read as on.
    if (GetModelFolder(m_strModelName.c_str(), folder)) m_strModelFolder = folder;
    for (std::size_t i = 0; i < kHardwareSwitchCount; ++i) {
        // A value other than 0 means on. HWIP_Rotate=0, for example, later removes Rotations and
        // AlternateSides.
        m_abHWIP[i] = GetHWPropsInt(kHardwareSwitchKeys[i], u"TWAIN") != 0;
    }

    m_pLLD = driver;
    m_strTWAINDSVersion = std::move(twainDsVersion);
    m_strDriverVersion = std::move(driverVersion);
    m_pDeviceData->inquiry.Set(inquiry);
    m_pDeviceData->nvm.Set(nvm);

    result = Reset();
    if (result) {
        // Set only after Reset has succeeded. The flag sits in the device data, so other holders
        // of the same copies see it too. A failed Init doesn't clear it, and the records stored
        // above stay.
        m_pDeviceData->loaded = true;
    } else {
        Q480_LOG_ERROR(u"Init failed because Reset() failed");
    }
    return result;
}

// Each non-null block must hold at least as many bytes as its record, because the copy takes the
// full record size. A null pointer leaves the earlier copy in place, so the blocks can be supplied
// in separate calls.
bool CScannerSettings_Eng::InitImprInquiry(const BYTE* imprInquiry, const BYTE* imprInfo, const BYTE* imprNvm)
{
    CFuncTraceHolder trace(*this, u"CScannerSettings_Eng::InitImprInquiry");
    auto copyInto = [](auto& shared, const BYTE* block) {
        if (block) shared.Update([block](auto& copy) { std::memcpy(copy.data(), block, copy.size()); });
    };
    copyInto(g_ImprInquiryCopy, imprInquiry);
    copyInto(g_ImprInfoCopy, imprInfo);
    copyInto(g_ImprNVMCopy, imprNvm);
    return true;
}

UINT CScannerSettings_Eng::GetHWPropsInt(std::u16string key, std::u16string section)
{
    // Without a model folder there is no file to read: every switch stays on.
    if (m_strModelFolder.empty()) return 1;
    // Joined without a separator, as in ColorProfileNames.
    const std::u16string file = m_strModelFolder + u"HWProps.ini";
    // The default of 1 agrees with the case of no folder: a missing key leaves the function on,
    // and only an explicit 0 switches it off.
    return GetPrivateProfileIntW(section.c_str(), key.c_str(), 1, file.c_str());
}

// Zero serves as the mark of a record not yet filled: no real date has day 0, so BornDay stands
// for the whole NVM record.
bool CScannerSettings_Eng::IsDeviceDataValid()
{
    return m_pDeviceData->inquiry.Get().ProductQualifier != 0 && m_pDeviceData->nvm.Get().BornDay != 0;
}

// Changes the NVM copy only; the document shows the new value after the next ApplyTimeouts. The
// field is 16 bits wide, so only the low word is kept: 65541 is stored as 5.
void CScannerSettings_Eng::SetSleepTimeout(DWORD value)
{
    m_pDeviceData->nvm.Update([value](EngineNVMData& nvm) { nvm.PowerSavingTime = static_cast<WORD>(value); });
}

void CScannerSettings_Eng::SetOffTimeout(DWORD value)
{
    m_pDeviceData->nvm.Update([value](EngineNVMData& nvm) { nvm.PowerOffTime = static_cast<WORD>(value); });
}

void CScannerSettings_Eng::SetERPTimeout(DWORD value)
{
    m_pDeviceData->nvm.Update([value](EngineNVMData& nvm) { nvm.ERPTime = static_cast<WORD>(value); });
}

// ParseGamma asks this to choose its layout: two bytes an entry when true, one byte when false.
// Types 0x80 and 0x81 have the short tables, and any other value counts as long.
bool CScannerSettings_Eng::HasLongGammaTables()
{
    const BYTE type = m_pDeviceData->inquiry.Get().ASICShadingTableType;
    return type != 0x80 && type != 0x81;
}

void CScannerSettings_Eng::OnOverscanWindow(EngineWindow& /*window*/) {}

// The source, image type and metadata make no difference here: the caller gets a fresh copy of the
// whole current settings text and has to free it.
BSTR CScannerSettings_Eng::GetCurrentForSource(const std::u16string& /*documentSourceId*/,
                                              const std::u16string& /*imageSourceType*/,
                                              MSXML6StoreBSTR& /*metadata*/)
{
    return m_strCurrentSettings.Copy();
}

// Returns false as soon as the hardware values can't be written; the switches and the colour list
// are then not applied, while values already written stay in the document.
bool CScannerSettings_Eng::ApplyNvData()
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"CScannerSettings_Eng::ApplyNvData");
    trace.ReturnBool(&result);

    m_SupportedStore.SelectRoot();
    // Only the success of the search is wanted, as the sign that the document lists such a button.
    m_bHasDFDButtons = m_SupportedStore.SelectNode(u"//Item[@SubType=\"DFD3Button\"]");
    if (!ApplyHardwareSettings()) return result;
    ApplyHardwareSwitches();
    RebuildColorCorrection();
    result = true;
    return result;
}

// Every HardwareSettings element in turn: time-outs, counters, identity and firmware flags.
bool CScannerSettings_Eng::ApplyHardwareSettings()
{
    // The positions are collected first because the helpers below make selections of their own on
    // the same store, which would break MoveToNextSelected. A document without HardwareSettings
    // gives an empty list and counts as success.
    std::vector<std::unique_ptr<XmlStoreContext>> elements;
    m_SupportedStore.SelectRoot();
    if (m_SupportedStore.SelectNode(u"//HardwareSettings")) {
        do {
            elements.push_back(m_SupportedStore.SaveContext());
        } while (m_SupportedStore.MoveToNextSelected());
    }
    for (const auto& element : elements) {
        // The helpers use paths relative to the element, so the cursor has to be put back on it
        // for each round.
        m_SupportedStore.RestoreContext(element.get());
        if (!ApplyTimeouts() || !ApplyCounters() || !ApplyIdentity()) return false;

        CComBSTR firmware;
        // Cleared for each element, so the last one decides, and an element without the value
        // leaves the version empty.
        m_strDefaultFirmwareVersion.clear();
        if (m_SupportedStore.GetValue(u"DefaultFirmwareVersion", firmware)) {
            m_strDefaultFirmwareVersion = std::u16string(firmware.View());
        }
        m_SupportedStore.SetValueInt(u"CanUpdateFirmware", m_bCanUpdateFirmware ? 1 : 0);
        // The value -1 stands for "no such element". The ability bit only raises an element that
        // exists to 1; it never adds one and never lowers it.
        if ((m_pDeviceData->inquiry.Get().AbilityEx13 & 0x08) && m_SupportedStore.GetValueInt(u"FrontPostImprinter", -1) != -1) {
            m_SupportedStore.SetValueInt(u"FrontPostImprinter", 1);
        }
    }
    return true;
}

// Expects the cursor on a HardwareSettings element. The allowed range comes from the core inputs
// and the value from the NVM copy; the value isn't checked against the range here.
bool CScannerSettings_Eng::ApplyTimeouts()
{
    struct Timeout {
        const char16_t* path;
        const PowerTimeoutRange& range;
        WORD value;
        const char16_t* failure;
        // Only the sleep time-out ends the run when it can't be written; for the other two a
        // failure is logged and the loop goes on.
        bool fatal;
    };
    const EngineNVMData nvm = m_pDeviceData->nvm.Get();
    const Timeout timeouts[] = {
        {u"SleepTimeout/Range/Value", m_CoreInputs.sleepRange, nvm.PowerSavingTime,
         u"ApplyNvData failed to set PowerSavingTime = %d", true},
        {u"OffTimeout/Range/Value", m_CoreInputs.offRange, nvm.PowerOffTime,
         u"ApplyNvData failed to set PowerOffTime = %d", false},
        {u"ERPTimeout/Range/Value", m_CoreInputs.erpRange, nvm.ERPTime,
         u"ApplyNvData failed to set ERPTime = %d", false},
    };
    for (const Timeout& timeout : timeouts) {
        {
            // Returns the cursor to the HardwareSettings element at the end of the block. Without
            // it the relative path in SetValueInt, and those of the later rounds, would start from
            // the Value node.
            ReleaseStoreContext restore(m_SupportedStore, m_SupportedStore.SaveContext());
            if (m_SupportedStore.SelectNode(timeout.path)) {
                m_SupportedStore.SetAttributeInt(u"Minimum", timeout.range.minimum);
                m_SupportedStore.SetAttributeInt(u"Maximum", timeout.range.maximum);
                m_SupportedStore.SetAttributeInt(u"Default", timeout.range.defaultValue);
            }
        }
        if (!m_SupportedStore.SetValueInt(timeout.path, timeout.value)) {
            Q480_LOG_ERROR(timeout.failure, static_cast<int>(timeout.value));
            if (timeout.fatal) return false;
        }
    }
    return true;
}

bool CScannerSettings_Eng::ApplyCounters()
{
    // One copy serves the whole table, so ADFCount agrees with its parts: 300 duplex and 1200
    // single scans give 1500.
    const EngineNVMData nvm = m_pDeviceData->nvm.Get();
    struct Counter {
        const char16_t* element;
        DWORD value;
        const char16_t* failure;
        bool fatal;
    };
    // The pad count feeds two elements, PadScanCount and SeparationRollerScanCount.
    const Counter counters[] = {
        {u"PadScanCount", nvm.PadScanCount, u"ApplyNvData failed to set PadScanCount = %d", true},
        {u"SeparationRollerScanCount", nvm.PadScanCount, u"ApplyNvData failed to set SeparationRollerScanCount = %d",
         true},
        {u"RollerScanCount", nvm.RollerCount, u"ApplyNvData failed to set RollerCount = %d", true},
        {u"ADFCount", nvm.ADFDuplexScanCount + nvm.ADFSingleScanCount, u"ApplyNvData failed to set ADFCount = %d",
         true},
        {u"ADFSimplexCount", nvm.ADFSingleScanCount, u"ApplyNvData failed to set ADFSingleModeScanCount = %d", true},
        {u"ADFDuplexCount", nvm.ADFDuplexScanCount, u"ApplyNvData failed to set ADFDuplexModeScanCount = %d", true},
        {u"ADFMultifeedCount", nvm.MultifeedCount, u"ApplyNvData failed to set MultifeedCount = %d", true},
        {u"ADFJamCount", nvm.JamCount, u"ApplyNvData failed to set JamCount = %d", true},
        {u"FlatbedScanCount", nvm.FlatbedScanCount, u"ApplyNvData failed to set FlatbedScanCount = %d", false},
    };
    for (const Counter& counter : counters) {
        // A counter the document doesn't list is skipped, not added, so the document decides which
        // counters are shown.
        if (m_SupportedStore.GetValueInt(counter.element, -1) == -1) continue;
        if (!m_SupportedStore.SetValueInt(counter.element, counter.value)) {
            Q480_LOG_ERROR(counter.failure, static_cast<int>(counter.value));
            if (counter.fatal) return false;
        }
    }
    return true;
}

// Expects the cursor on a HardwareSettings element. Unlike the counters, an identity value that
// can't be written always ends the run.
bool CScannerSettings_Eng::ApplyIdentity()
{
    const EngineNVMData nvm = m_pDeviceData->nvm.Get();
    const EngineInq inquiry = m_pDeviceData->inquiry.Get();
    struct Identity {
        const char16_t* element;
        // Held by value because several entries are built on the spot and have to last until the
        // loop has written them.
        std::u16string value;
        const char16_t* failure;
    };
    const Identity identities[] = {
        {u"ProductName", m_strProductName, u"ApplyNvData failed to set ProductName = %s"},
        {u"VendorName", m_strVendorName, u"ApplyNvData failed to set VendorName = %s"},
        {u"ModelID", FormatStringC(u"%u", static_cast<unsigned>(m_ulModelID)), u"ApplyNvData failed to set ModelID = %s"},
        {u"VendorID", FormatStringC(u"%u", static_cast<unsigned>(m_ulVendorID)),
         u"ApplyNvData failed to set VendorID = %s"},
        {u"ScannerModel", m_strModelName, u"ApplyNvData failed to set ModelName = %s"},
        {u"SerialNumber", ScannerRecordText(nvm.SerialNumber, sizeof(nvm.SerialNumber)),
         u"ApplyNvData failed to set SerialNumber = %s"},
        {u"FirmwareVersion", ScannerRecordText(inquiry.ProductReversion, sizeof(inquiry.ProductReversion)),
         u"ApplyNvData failed to set FirmwareVersion = %s"},
        {u"DriverVersion", m_strDriverVersion, u"ApplyNvData failed to set DriverVersion = %s"},
        {u"TWAINDSVersion", m_strTWAINDSVersion, u"ApplyNvData failed to set TWAINDSVersion = %s"},
        {u"DateOfManufacture", DateText(nvm.BornYear, nvm.BornMonth, nvm.BornDay),
         u"ApplyNvData failed to set DateOfManufacture = %s"},
        {u"DateOfFirstScan", DateText(nvm.FirstScanYear, nvm.FirstScanMonth, nvm.FirstScanDay),
         u"ApplyNvData failed to set DateOfFirstScan = %s"},
    };
    for (const Identity& identity : identities) {
        if (std::u16string_view(identity.element) == u"FirmwareVersion") {
            DWORD firmwareWord = 0;
            // Copied byte by byte because the text needn't be aligned for a DWORD. On a
            // little-endian machine "1.23" is logged as 33322E31, the characters in reverse.
            std::memcpy(&firmwareWord, inquiry.ProductReversion, sizeof(firmwareWord));
            Q480_LOG_INFO(u"ApplyNvData kFIRMWARE_VERSION %X ", static_cast<unsigned>(firmwareWord));
        }
        if (!m_SupportedStore.SetValue(identity.element, identity.value.c_str())) {
            Q480_LOG_ERROR(identity.failure, identity.value.c_str());
            return false;
        }
    }
    return true;
}

// Removes elements first and narrows the three Enums afterwards. It only takes things away, so a
// function switched on again needs a freshly loaded document.
void CScannerSettings_Eng::ApplyHardwareSwitches()
{
    for (const SwitchedElements& entry : kRemovedElements) {
        if (m_abHWIP[entry.hardwareSwitch]) continue;
        for (const char16_t* element : entry.elements) {
            if (element) RemoveEveryElement(element);
        }
        if (entry.hardwareSwitch == kHwipCropDeskew) {
            // Without crop and deskew no edge may ask for overscan.
            while (m_SupportedStore.SelectNode(u"/.//*[@OverScan='On' or @OverScan='Auto']")) {
                m_SupportedStore.RemoveAttribute(u"OverScan");
            }
        }
    }
    if (!m_abHWIP[kHwipBitDepthReduction]) KeepOnlyEnumValue(u"BitDepthReductions", u"Threshold");
    if (!m_abHWIP[kHwipFilter]) KeepOnlyEnumValue(u"ImageFilters", u"None");
    if (!m_abHWIP[kHwipColorDropout]) KeepOnlyEnumValue(u"Filters", u"None");
}

void CScannerSettings_Eng::RemoveEveryElement(const char16_t* name)
{
    const std::u16string path = std::u16string(u"/.//") + name;
    // The search starts again after each removal because the cursor stood on the node that is
    // gone.
    while (m_SupportedStore.SelectNode(path.c_str())) {
        // Gives up when a removal fails; the same node would otherwise be found for ever.
        if (!m_SupportedStore.RemoveNode()) return;
    }
}

// Every Enum of the named element keeps only the given value, made current and default.
void CScannerSettings_Eng::KeepOnlyEnumValue(const char16_t* name, const char16_t* value)
{
    const std::u16string elements = std::u16string(u"//") + name;
    // The value is set in single quotes inside the XPath, so it must not contain one itself.
    const std::u16string quoted = std::u16string(u"'") + value + u"'";
    m_SupportedStore.SelectRoot();
    if (!m_SupportedStore.SelectNode(elements.c_str())) return;
    do {
        // Put back before the loop condition runs, so that MoveToNextSelected goes on from the
        // list selected above and not from the searches inside.
        ReleaseStoreContext restore(m_SupportedStore, m_SupportedStore.SaveContext());
        // The absolute path confines both searches to this element, even where others of the same
        // name exist.
        const std::u16string path(GetCurrentNodeXPath(m_SupportedStore).View());
        const std::u16string others = path + u"/Enum/Value[. !=" + quoted + u"]";
        while (m_SupportedStore.SelectNode(others.c_str())) {
            if (!m_SupportedStore.RemoveNode()) break;
        }
        const std::u16string kept = path + u"/Enum/Value[.=" + quoted + u"]";
        // A value the Enum didn't offer isn't added; the marks are set only on one that was there.
        if (m_SupportedStore.SelectNode(kept.c_str())) {
            m_SupportedStore.SetAttribute(u"IsCurrent", u"true");
            m_SupportedStore.SetAttribute(u"IsDefault", u"true");
        }
    } while (m_SupportedStore.MoveToNextSelected());
}

// The ColorCorrection choices are the model folder's profiles. Without any profile the
// document's own list stays, so a client that sends it back still matches.
void CScannerSettings_Eng::RebuildColorCorrection()
{
    if (m_strModelFolder.empty() || !PathFileExistsW(m_strModelFolder.c_str())) return;
    const std::vector<std::u16string> profiles = ColorProfileNames(m_strModelFolder);
    if (profiles.empty()) return;

    m_SupportedStore.SelectRoot();
    if (!m_SupportedStore.SelectNode(u"/Scanner/ColorCorrection")) {
        if (!m_SupportedStore.SelectNode(u"/Scanner") || !m_SupportedStore.AddElement(u"ColorCorrection")) return;
    }
    // The old Enum goes as a whole, so no earlier choice or mark survives beside the new ones.
    if (m_SupportedStore.SelectNode(u"/Scanner/ColorCorrection/Enum")) m_SupportedStore.RemoveNode();
    // Selected afresh because the cursor stood on the removed Enum.
    if (!m_SupportedStore.SelectNode(u"/Scanner/ColorCorrection") || !m_SupportedStore.AddElement(u"Enum")) return;
    for (const std::u16string& profile : profiles) {
        if (!m_SupportedStore.AddElement(u"Value")) return;
        m_SupportedStore.SetText(profile.c_str());
        // The profile from Chromaq.xml, in any case of letters, becomes both current and default;
        // the others carry no mark.
        if (platform::EqualsNoCase(profile, u"Chromaq")) {
            m_SupportedStore.SetAttribute(u"IsCurrent", u"true");
            m_SupportedStore.SetAttribute(u"IsDefault", u"true");
        }
        // AddElement leaves the cursor on the new Value; without this step the next profile would
        // be nested inside it.
        m_SupportedStore.MoveToParent();
    }
}
