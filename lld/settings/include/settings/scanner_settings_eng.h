// The settings class of scanners that speak the engine command protocol: the device data copies, the
// hardware image-processing switches, device data in the supported document, and the conversion
// of the current settings into window descriptors, gamma tables and imprinter parameters.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lld/device/scanner_records.h"
#include "platform/com/bstr_holders.h"
#include "platform/types.h"
#include "settings/gamma_tone.h"
#include "settings/imprinter_parameters.h"
#include "settings/scanner_settings_base.h"

// Lead and trail truncation lengths of one window record, in 1/600 inch (0 without vertical overscan).
struct TruncLengths {
    DWORD ulLead = 0;
    DWORD ulTrail = 0;
};

// What the settings ask of the driver object that owns them.
class ISettingsDriver {
public:
    virtual ~ISettingsDriver() = default;
    // Whether the command layer found a post-imprinter.
    virtual bool FindImprinter() = 0;
};

// A record of a scanner's device data. Driver objects of different threads open, configure and
// scan at once, so every access copies or changes the whole record under its own lock.
template <typename Record>
class SharedRecord {
public:
    Record Get() const
    {
        std::lock_guard guard(lock_);
        return value_;
    }
    void Set(const Record& value)
    {
        std::lock_guard guard(lock_);
        value_ = value;
    }
    // Changes fields in place: change(Record&) runs under the lock.
    template <typename Change>
    void Update(Change&& change)
    {
        std::lock_guard guard(lock_);
        change(value_);
    }

private:
    mutable std::mutex lock_;
    Record value_{};
};

// The device data of one scanner: its inquiry and NVRAM records as last read and whether they
// were ever loaded, shared by every settings object of that scanner in the process and read by
// the driver core, which keeps the New-set capabilities of the inquiry beside them. Each scanner
// has its own: with two scanners in a process, neither sees the other's records.
struct DeviceDataCopies {
    SharedRecord<EngineInq> inquiry;
    SharedRecord<NewInquiryCapabilities> capabilities;
    SharedRecord<EngineNVMData> nvm;
    std::atomic<bool> loaded{false}; // set by the first successful Init, never cleared
};
inline constexpr std::size_t kImprinterInquirySize = 71;
inline constexpr std::size_t kImprinterInfoSize = 71;
inline constexpr std::size_t kImprinterNVMSize = 521;
extern SharedRecord<std::array<BYTE, kImprinterInquirySize>> g_ImprInquiryCopy;
extern SharedRecord<std::array<BYTE, kImprinterInfoSize>> g_ImprInfoCopy;
extern SharedRecord<std::array<BYTE, kImprinterNVMSize>> g_ImprNVMCopy;

// The hardware image-processing switches of HWProps.ini [TWAIN], in their file order.
enum HardwareSwitch : std::size_t {
    kHwipAutoColor,        // HWIP_ACD
    kHwipBitDepthReduction,// HWIP_BDR
    kHwipFilter,           // HWIP_Filter
    kHwipCropDeskew,       // HWIP_CropDeskew
    kHwipDespeckle,        // HWIP_Despeckle
    kHwipImageEmphasis,    // HWIP_IE
    kHwipBackgroundRemoval,// HWIP_RB
    kHwipRotate,           // HWIP_Rotate
    kHwipBlankPages,       // HWIP_BPD
    kHwipBlankPagesMode2,  // HWIP_BPD_MODE2
    kHwipSmoothBackground, // HWIP_SB
    kHwipColorDropout,     // HWIP_ColorDropout
    kHwipWhiteFromPaper,   // HWIP_WFP
    kHwipTextBrightness,   // HWIP_TextBrightness
    kHwipTextEnhancement,  // HWIP_TextEnhancement
    kHwipAutoBrightness,   // HWIP_Autobrightness
    kHwipMoire,            // HWIP_Moire
    kHardwareSwitchCount
};

// Threading: no lock; the driver object serialises every call.
class CScannerSettings_Eng : public CZNRScannerSettingsBase {
    Q480_LOG_CLIENT(u"CScannerSettings_Eng LLD settings")

public:
    static constexpr std::size_t kMainWindow = 0;
    static constexpr std::size_t kSecondWindow = 1;
    static constexpr std::size_t kSecondDocWindow = 2;

    explicit CScannerSettings_Eng(SettingsCoreInputs inputs = DefaultCoreInputs());

    // Takes over the device records, reads the hardware switches and resets the settings; the
    // result is Reset's. driver (may be null: no imprinter) must outlive this object.
    bool Init(const EngineInq& inquiry, const EngineNVMData& nvm, std::u16string twainDsVersion,
              std::u16string driverVersion, ISettingsDriver* driver);
    // Keeps the imprinter's inquiry, information and NVRAM blocks; always true.
    bool InitImprInquiry(const BYTE* imprInquiry, const BYTE* imprInfo, const BYTE* imprNvm);
    // A key of the model's HWProps.ini as a number; 1 when the file or key is missing.
    UINT GetHWPropsInt(std::u16string key, std::u16string section);

    bool IsDeviceDataValid() override;
    bool ConvertXmlToSettings(const char16_t* currentSettings) override;
    bool ConvertCurrentToSettings(const char16_t* currentSettings, MSXML6StoreBSTR& document) override;
    void SetSleepTimeout(DWORD value) override;
    void SetOffTimeout(DWORD value) override;
    void SetERPTimeout(DWORD value) override;
    bool ApplyNvData() override;
    // False for shading-table types 0x80 and 0x81 (8-bit entries).
    bool HasLongGammaTables() override;
    // Called with a window that applies vertical overscan; nothing here.
    virtual void OnOverscanWindow(EngineWindow& window);
    // A new BSTR (the caller frees it) with the settings text the metadata of the source quotes.
    virtual BSTR GetCurrentForSource(const std::u16string& documentSourceId, const std::u16string& imageSourceType,
                                     MSXML6StoreBSTR& metadata);
    // Fills m_Imprinter from the imprinter item of the document; false when the item has no
    // CounterDigits range.
    virtual bool ConvertXmlToImprinterParam(MSXML6StoreBSTR& store);
    // Converts the document-source item that is the store's current node into window (pre-filled
    // with the template), the three gamma tables and the matrix of tables, and the truncation lengths.
    virtual bool ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, EngineWindow& window,
                                               ImageSourceTables& tables, TruncLengths& truncation);

    // The window record in use (owned by this object).
    EngineWindow* GetWindowDescription();
    // The three gamma tables in use and their size (512 with 16-bit entries, else 256).
    void GetStreamGammaTables(BYTE** red, BYTE** green, BYTE** blue, WORD* size);
    std::u16string GetActiveDocumentSourceID();
    std::u16string GetDefaultFirmwareVersion() const { return m_strDefaultFirmwareVersion; }
    // The scanner's device data this object reads and writes.
    DeviceDataCopies& DeviceData() const { return *m_pDeviceData; }

    TruncLengths m_MainTruncLengths;
    TruncLengths m_SecondTruncLengths;
    DWORD m_ulVendorParamLength = 24;
    DWORD m_ulHalftoneNum = 127;
    BYTE m_byMaxJpegQuality = 92;
    BYTE m_byMinJpegQuality = 24;
    bool m_bFlatbedSource = false;
    bool m_bDFDSensorLeft = false;
    bool m_bDFDSensorCenter = false;
    bool m_bDFDSensorRight = false;
    bool m_bStaplesDetect = false;
    bool m_bHasDFDButtons = false;
    ImprinterParameters m_Imprinter;
    // Line-count alignments: duplex uncompressed, simplex uncompressed, duplex compressed, simplex compressed.
    std::array<DWORD, 4> m_aulLineAlign{1, 1, 8, 8};
    std::array<EngineWindow, 3> m_Windows{};
    bool m_bSecondDocSourceActive = false;
    ImageSourceTables m_SecondDocGamma;
    std::u16string m_strSecondDocSourceID;
    TruncLengths m_SecondDocTruncLengths;
    bool m_bSecondDocValid = false;
    std::u16string m_strDefaultFirmwareVersion;
    bool m_bCanUpdateFirmware = false;
    std::u16string m_strModelFolder; // ends with a backslash
    std::array<bool, kHardwareSwitchCount> m_abHWIP{};

protected:
    ISettingsDriver* m_pLLD = nullptr; // the owning driver object, not owned
    std::shared_ptr<DeviceDataCopies> m_pDeviceData;

private:
    // Steps of ApplyNvData.
    bool ApplyHardwareSettings();
    bool ApplyTimeouts();
    bool ApplyCounters();
    bool ApplyIdentity();
    void ApplyHardwareSwitches();
    void RemoveEveryElement(const char16_t* name);
    void KeepOnlyEnumValue(const char16_t* name, const char16_t* value);
    void RebuildColorCorrection();

    // Steps of ConvertXmlToSettingsForSource (window_descriptors.cpp).
    struct SourceState;
    // ConvertXmlToSettings of the document that load() puts into the store (false when it cannot).
    bool ConvertDocumentToSettings(MSXML6StoreBSTR& store, const std::function<bool()>& load);
    bool ConvertDocumentSource(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state);
    bool ConvertImageSource(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state);
    bool ConvertStream(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state);
    bool ConvertFrame(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state, TruncLengths& truncation);
    bool ConvertCompressionAndLevels(MSXML6StoreBSTR& store, EngineWindow& window, SourceState& state,
                                     ImageSourceTables& tables);
    void ConvertPixelsAndLines(EngineWindow& window, const SourceState& state, ImageSourceTables& tables);
    bool ConvertBilevelReduction(MSXML6StoreBSTR& store, EngineWindow& window);

    // Steps of the gamma tables (gamma_tone.cpp).
    bool LoadSourceTables(MSXML6StoreBSTR& store, bool colour, ImageSourceTables& tables);
    bool ReadToneValues(MSXML6StoreBSTR& store, bool colour, ToneValues& tone);
};
