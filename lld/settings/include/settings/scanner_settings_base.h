// The base of the driver's settings object: the supported and current settings documents, the
// per-image-source tables, request merging, and the free helpers the settings model shares.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lld/device/lld_errors.h"
#include "platform/com/bstr_holders.h"
#include "platform/modules.h"
#include "platform/types.h"
#include "settings/msxml6_store_bstr.h"
#include "settings/store_helpers.h"
#include "support/log_client.h"

// Results of a settings merge: this, or LLD_ERR_CRASHED (the supported document or the merge is
// broken), LLD_ERR_INVALID_XML (the request is not parsable or not mergeable),
// LLD_ERR_INVALID_XML_VALUE (a bad gamma table or matrix text) or LLD_ERR_VALUE_ADJUSTED
// (accepted, a value was replaced).
inline constexpr DWORD LLD_SETTINGS_OK = 0;

// Identifier of the supported-settings XML resource.
inline constexpr UINT IDR_XML_SUPPORTED_SETTINGS = 110;

// One power time-out range, in the scanner's time-out unit.
struct PowerTimeoutRange {
    DWORD minimum = 0;
    DWORD maximum = 0;
    DWORD defaultValue = 0;
};

// What the settings object takes from the driver core.
struct DeviceDataCopies;

struct SettingsCoreInputs {
    // Loads the supported-settings text (resource 110 without its byte-order mark).
    std::function<bool(CComBSTR& text)> loadSupportedSettings;
    // The scanner's device data, shared with the other objects of that scanner; null: records of
    // the settings object's own.
    std::shared_ptr<DeviceDataCopies> deviceData;
    bool newCommandSet = false;
    PowerTimeoutRange sleepRange{0, 240, 15};
    PowerTimeoutRange offRange{15, 4320, 240};
    PowerTimeoutRange erpRange{15, 4320, 240};
};

// Loads an XML resource of a module: it must start with the byte-order mark, which is dropped.
// False (text unchanged) when the resource is missing or has no mark.
bool LoadXmlResource(HMODULE module, UINT resourceId, CComBSTR& text);
// The loader of the supported settings embedded in this library.
bool LoadEmbeddedSupportedSettings(CComBSTR& text);

// The gamma tables and colour matrix of one image source.
struct ImageSourceTables {
    static constexpr std::size_t kGammaAreaSize = 5120;
    static constexpr std::size_t kTableStride = 512; // red at 0, green at 512, blue at 1024
    std::array<BYTE, kGammaAreaSize> gamma{};
    std::array<WORD, 9> matrix{};
};

// Threading: no lock and no thread; every call comes from the driver object, serialised by it.
class CZNRScannerSettingsBase : public LogClient {
    Q480_LOG_CLIENT(u"ZNR ScannerSettingsBase")

public:
    static constexpr std::size_t kGammaBufferSize = 512;

    explicit CZNRScannerSettingsBase(SettingsCoreInputs inputs = DefaultCoreInputs());
    CZNRScannerSettingsBase(const CZNRScannerSettingsBase&) = delete;
    CZNRScannerSettingsBase& operator=(const CZNRScannerSettingsBase&) = delete;

    // The inquiry and NVRAM data of the device are present.
    virtual bool IsDeviceDataValid() = 0;
    // Turns a current-settings text into the scan parameters.
    virtual bool ConvertXmlToSettings(const char16_t* currentSettings) = 0;
    // As ConvertXmlToSettings of the text, which is `document`'s own XML: a class that reads the text
    // as a document may load it from there in place (MSXML6StoreBase::Reload) instead of parsing it.
    virtual bool ConvertCurrentToSettings(const char16_t* currentSettings, MSXML6StoreBSTR& document);
    // No class overrides it; false.
    virtual bool SetNetworkData(MSXML6StoreBSTR& request);
    // Store a power time-out chosen by a request.
    virtual void SetSleepTimeout(DWORD value) = 0;
    virtual void SetOffTimeout(DWORD value) = 0;
    virtual void SetERPTimeout(DWORD value) = 0;
    // Writes device data into the supported document and drops what the device lacks.
    virtual bool ApplyNvData() = 0;
    // Gamma tables have 16-bit entries (512 bytes) instead of 8-bit ones (256 bytes).
    virtual bool HasLongGammaTables();

    // Rebuilds the supported document from the resource, adapts it and derives the current one.
    bool Reset();
    // A new BSTR (the caller frees it) with the supported document; null while the device data is
    // missing.
    BSTR GetSupported();
    // Whether GetSupported would give the text, without writing it out (the button poll only
    // tests it, twice a second).
    bool HasSupported();
    // A new BSTR copy of the current settings text; null when there is none.
    BSTR GetCurrent();
    // Derives the current settings from the supported document; false (current text unchanged) when
    // the device data is missing or the conversion fails.
    bool UpdateCurrent();
    // Reduces the document below the store's current node to the chosen values; emptied (may be
    // null) tells whether the node lost all its children.
    bool RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* emptied);
    // The document-source bits (0x8000 ADF, 0x4000 flatbed or tray) of the model's DisableButtons
    // registry value; 0 when it is missing.
    DWORD GetFixedDocumentSource();

    // Validates a settings request and merges it into the supported document: LLD_SETTINGS_OK,
    // LLD_ERR_VALUE_ADJUSTED, LLD_ERR_INVALID_XML, LLD_ERR_INVALID_XML_VALUE or LLD_ERR_CRASHED.
    // An error leaves the supported document and the current text as they were.
    DWORD SetCurrent(const char16_t* request);
    // Parses a gamma-table text (256 tokens "0xHH") into a 512-byte buffer, in the 16-bit form when
    // HasLongGammaTables.
    bool ParseGamma(const char16_t* text, BYTE* buffer);
    // Parses a colour-matrix text (nine tokens "0xHHH") into nine values.
    bool ParseMatrix(const char16_t* text, WORD* matrix);
    // The three tables of the image source in use (owned by this object) and their size (512 or 256).
    void GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size);
    // The colour matrix of the image source in use.
    std::array<WORD, 9> GetMartix();
    // The document-source ID of the image source in use.
    std::u16string GetActiveDocumentSourceID();

    std::u16string m_strProductName;
    std::u16string m_strVendorName;
    std::u16string m_strModelName;
    DWORD m_ulModelID = 0;
    DWORD m_ulVendorID = 0;
    // Overscan margin and lead/trail lengths, in mils.
    DWORD m_ulOverScanMargin = 500;
    DWORD m_ulOverScanLead = 400;
    DWORD m_ulOverScanTrail = 200;
    ImageSourceTables m_MainTables;   // of the main image source
    ImageSourceTables m_SecondTables; // of the second image source
    std::u16string m_strDocumentSourceID;
    std::u16string m_strSecondSourceID;
    std::u16string m_strDriverVersion = u"X, X, X, X";
    std::u16string m_strTWAINDSVersion = u"X, X, X, X";
    MSXML6StoreBSTR m_SupportedStore;
    CComBSTR m_strCurrentSettings;
    bool m_bSecondSourceTables = false; // the second record's tables and ID were set by the conversion
    bool m_bADFAndFlatbed = false;      // the first two document sources are an ADF and a flatbed
    bool m_bSecondImageSource = false;  // the second image source's record is in use

protected:
    static SettingsCoreInputs DefaultCoreInputs();
    // The table record of the image source in use.
    ImageSourceTables& TablesInUse();

    SettingsCoreInputs m_CoreInputs;

private:
    // Steps of Reset.
    void RemoveDisabledDocumentSource();
    bool ClassifyDocumentSources();
    // Steps of RemoveNonCurrentItems.
    bool ReduceContainer(MSXML6StoreBSTR& store);

    friend class SettingsMerge; // the request merge of SetCurrent
};

// The current element has the attribute with exactly this text; a missing attribute has none.
bool AttributeIs(MSXML6StoreBSTR& store, const char16_t* name, const char16_t* value);
// Every node a path selects, as saved cursors, so the store can be used freely while they are visited.
std::vector<std::unique_ptr<XmlStoreContext>> SelectAllNodes(MSXML6StoreBSTR& store, const char16_t* path);
// The absolute path of the store's current node, one step per element from the root, each step
// the name with [@ID="..."] and [@DependsOnValue="..."] where the element has them. The store's
// position is unchanged.
CComBSTR GetCurrentNodeXPath(MSXML6StoreBSTR& store);
// Moves target's cursor to the first node that the path GetCurrentNodeXPath writes for source's
// current node selects in target's document, walking both documents instead of evaluating the
// path. False when it selects nothing (target's cursor is then unchanged). Afterwards target has
// no last selection.
bool SelectSameNode(MSXML6StoreBSTR& target, MSXML6StoreBSTR& source);
// SelectSameNode for a run of lookups from one source document into one target: the matches of the
// last lookup's ancestors are kept, so that a lookup searches only below the deepest ancestor it
// shares with the last one. The kept matches stay right while the target changes only by new
// children appended, nodes removed, and text or attributes other than ID and DependsOnValue set;
// after any other change of the target call Forget.
class SameNodeFinder {
public:
    struct PathStep {
        std::u16string name;
        std::optional<std::u16string> id;
        std::optional<std::u16string> dependsOnValue;
    };

    bool Select(MSXML6StoreBSTR& target, MSXML6StoreBSTR& source);
    void Forget();
    // The step GetCurrentNodeXPath writes for the node; nullopt when it would make the path no valid
    // XPath (a node that is no element, a prefixed name, a value holding a double quote).
    static std::optional<PathStep> StepOf(const platform::xml::Node& node);

private:
    struct Level {
        platform::xml::Node source; // a node of the source's path
        PathStep step;
        platform::xml::Node target; // the first match in the target of the path down to source
    };

    bool SelectFirstMatch(MSXML6StoreBSTR& target, const platform::xml::Node& document,
                          const std::vector<platform::xml::Node>& chain, PathStep failedStep);

    std::vector<Level> levels_; // from the document element down
};

// Whether the path GetCurrentNodeXPath writes for the store's current node is valid XPath that
// selects that node and no other.
bool IsAloneOnItsPath(MSXML6StoreBSTR& store);
// True unless the BSTR and the text are equal (null counts as empty).
bool BstrNotEqual(BSTR bstr, const char16_t* text);
// One entry of a tone curve for brightness, contrast (128 neutral) and gamma (1.0 neutral).
int ToneCurveValue(BYTE input, BYTE brightness, BYTE contrast, double gamma);
// Removes every element carrying a ModuleID attribute; the store's position is unchanged. True when
// none was found or each removal succeeded.
bool RemoveModuleElements(MSXML6StoreBSTR& store);
