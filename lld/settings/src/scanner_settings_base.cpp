// The settings object's documents: reset to the resource, supported and current texts, the
// reduction to chosen values, the table accessors and the free helpers of the settings model.
#include "settings/scanner_settings_base.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/func_trace.h"

namespace {

// Keeps a supported document with the available choices and derives from it a current text with
// only the chosen ones. Reset loads the supported text, drops a source disabled in the registry,
// classifies the remaining sources, applies the device data and ends in UpdateCurrent, which
// reduces a copy, converts it and stores its text only on success. The store works through one
// cursor that selecting, moving and removing all shift, so the helpers here rely on where each
// call leaves it.
constexpr const char16_t* kDocumentSources = u"//Item[@Name=\"DocumentSource\"]";
constexpr DWORD kDisableAdf = 0x8000;
constexpr DWORD kDocumentSourceBits = 0xC000;

// 1 for an ADF, 2 for a flatbed or transparency unit, 0 otherwise.
int DocumentSourceClass(const CComBSTR& type)
{
    if (type == u"ADF") return 1;
    if (type == u"Flatbed" || type == u"Transparency") return 2;
    return 0;
}

// A List or Enum keeps a child that is chosen, set, or carries settings.
bool KeptInCurrentDocument(MSXML6StoreBSTR& store)
{
    return AttributeIs(store, u"IsCurrent", u"true") || AttributeIs(store, u"Usage", u"Setup") ||
           AttributeIs(store, u"IsSet", u"true");
}

// Removes every node the path selects, found in one selection.
void RemoveEvery(MSXML6StoreBSTR& store, const char16_t* path)
{
    // The positions are all saved before the first removal, because removing a node moves the
    // cursor the selection would continue from.
    for (const auto& node : SelectAllNodes(store, path)) {
        store.RestoreContext(node.get());
        store.RemoveNode();
    }
}

} // namespace

bool LoadXmlResource(HMODULE module, UINT resourceId, CComBSTR& text)
{
    // The resource must be of the custom type XML and hold little-endian UTF-16; the output text
    // is set only on success.
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(resourceId), u"XML");
    if (!resource) return false;
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    DWORD size = SizeofResource(module, resource);
    // The two bytes are the byte order mark, without which the resource is rejected.
    if (!data || size < 2 || data[0] != 0xFF || data[1] != 0xFE) return false;
    std::u16string units;
    units.reserve(size / 2);
    // Starts behind the mark and joins each pair low byte first, so 3C 00 becomes 0x003C. An odd
    // last byte is ignored, and a NUL ends the text early.
    for (DWORD at = 2; at + 1 < size; at += 2) {
        char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    text = CComBSTR(units);
    return true;
}

bool LoadEmbeddedSupportedSettings(CComBSTR& text)
{
    // The function's own address finds the module it is linked into, so the resource is also found
    // when this code sits in a DLL and not in the executable.
    HMODULE module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadEmbeddedSupportedSettings));
    return LoadXmlResource(module, IDR_XML_SUPPORTED_SETTINGS, text);
}

CZNRScannerSettingsBase::CZNRScannerSettingsBase(SettingsCoreInputs inputs) : m_CoreInputs(std::move(inputs))
{
    m_SupportedStore.Initialize();
}

SettingsCoreInputs CZNRScannerSettingsBase::DefaultCoreInputs()
{
    SettingsCoreInputs inputs;
    // The loader is an input and can be replaced; Reset fails when it is empty.
    inputs.loadSupportedSettings = LoadEmbeddedSupportedSettings;
    return inputs;
}

bool CZNRScannerSettingsBase::SetNetworkData(MSXML6StoreBSTR&) { return false; }

// The reduced document is offered as text and as a parsed store; this version converts from the
// text and ignores the store.
bool CZNRScannerSettingsBase::ConvertCurrentToSettings(const char16_t* currentSettings, MSXML6StoreBSTR&)
{
    return ConvertXmlToSettings(currentSettings);
}

bool CZNRScannerSettingsBase::HasLongGammaTables() { return false; }

ImageSourceTables& CZNRScannerSettingsBase::TablesInUse()
{
    // The flag is read at each call, so gamma tables and matrix belong to the same image source
    // only while it does not change between the calls.
    return m_bSecondImageSource ? m_SecondTables : m_MainTables;
}

bool CZNRScannerSettingsBase::Reset()
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"Reset");
    trace.ReturnBool(&result);

    CComBSTR text;
    if (!m_CoreInputs.loadSupportedSettings || !m_CoreInputs.loadSupportedSettings(text)) {
        Q480_LOG_ERROR(u"Reset failed because CZNRBaseLLD::GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
        return result;
    }
    // From here on the former supported document is gone. A later failure leaves the previous
    // current text in place beside the new or incomplete supported document.
    m_SupportedStore.Close();
    m_SupportedStore.Initialize();
    m_bADFAndFlatbed = false;
    if (!m_SupportedStore.LoadXML(text)) {
        Q480_LOG_ERROR(u"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text.m_str);
        return result;
    }
    // Has to come before the classification, or a disabled source would still count towards a
    // feeder and flatbed pair.
    RemoveDisabledDocumentSource();
    if (!ClassifyDocumentSources()) {
        Q480_LOG_ERROR(u"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text.m_str);
        return result;
    }
    if (!ApplyNvData()) {
        Q480_LOG_ERROR(u"Reset failed because ApplyNvData() failed");
        return result;
    }
    if (!UpdateCurrent()) {
        Q480_LOG_ERROR(u"Reset failed because UpdateCurrent() failed");
        return result;
    }
    result = true;
    return result;
}

void CZNRScannerSettingsBase::RemoveDisabledDocumentSource()
{
    DWORD fixed = GetFixedDocumentSource();
    if (fixed == 0) return;
    // With a single source there is no next match and nothing is removed, so the last source
    // always stays.
    if (!m_SupportedStore.SelectNode(kDocumentSources) || !m_SupportedStore.MoveToNextSelected()) return;

    bool found = false;
    // The feeder bit wins when both bits are set; the other bit alone removes the flatbed or,
    // failing that, the tray.
    if (fixed & kDisableAdf) {
        found = m_SupportedStore.SelectNode(u"//Item[@Name=\"DocumentSource\"][@Type=\"ADF\"]");
    } else {
        found = m_SupportedStore.SelectNode(u"//Item[@Name=\"DocumentSource\"][@Type=\"Flatbed\"]") ||
                m_SupportedStore.SelectNode(u"//Item[@Name=\"DocumentSource\"][@Type=\"Tray\"]");
    }
    if (!found || !m_SupportedStore.RemoveNode()) return;

    // After a removal the fixed multi-source mode is taken out and single source becomes current
    // and default.
    if (m_SupportedStore.SelectNode(u"//DocumentSourceModes//Value[.=\"FixedMultiSource\"]"))
        m_SupportedStore.RemoveNode();
    if (m_SupportedStore.SelectNode(u"//DocumentSourceModes//Value[.=\"SingleSource\"]")) {
        m_SupportedStore.SetAttribute(u"IsCurrent", u"true");
        m_SupportedStore.SetAttribute(u"IsDefault", u"true");
    }
}

bool CZNRScannerSettingsBase::ClassifyDocumentSources()
{
    CComBSTR type;
    if (!m_SupportedStore.SelectNode(kDocumentSources) || !m_SupportedStore.GetAttribute(u"Type", type)) return false;
    int first = DocumentSourceClass(type);
    // One source alone is valid and leaves the flag at the false that Reset gave it.
    if (!m_SupportedStore.MoveToNextSelected()) return true;
    if (!m_SupportedStore.GetAttribute(u"Type", type)) return false;
    int second = DocumentSourceClass(type);
    // Only the first two sources are compared, in either order: ADF with Flatbed gives classes 1
    // and 2 and sets the flag, while two feeders do not.
    m_bADFAndFlatbed = (first == 1 && second == 2) || (first == 2 && second == 1);
    return true;
}

DWORD CZNRScannerSettingsBase::GetFixedDocumentSource()
{
    std::u16string keyPath = u"Software\\Corvane\\" + m_strModelName;
    HKEY key = nullptr;
    // The flag selects the 32-bit registry view for 32-bit and 64-bit processes alike. A missing
    // key means that no source is disabled.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    LSTATUS status = RegQueryValueExW(key, u"DisableButtons", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Other bits of the value are masked off: 0x8001 yields 0x8000.
    return status == ERROR_SUCCESS ? (value & kDocumentSourceBits) : 0;
}

BSTR CZNRScannerSettingsBase::GetSupported()
{
    BSTR result = nullptr;
    CFuncTraceHolder trace(*this, u"GetSupported");
    trace.ReturnPointer(&result);
    if (!IsDeviceDataValid()) return result;
    CComBSTR text;
    // Detach hands the string to the caller, who has to free it; null means invalid device data or
    // a failed read.
    if (m_SupportedStore.SelectRoot() && m_SupportedStore.GetXML(text)) result = text.Detach();
    return result;
}

// Besides testing, this moves the store's cursor to the root.
bool CZNRScannerSettingsBase::HasSupported() { return IsDeviceDataValid() && m_SupportedStore.SelectRoot(); }

BSTR CZNRScannerSettingsBase::GetCurrent() { return m_strCurrentSettings.Copy(); }

bool CZNRScannerSettingsBase::UpdateCurrent()
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"UpdateCurrent");
    trace.ReturnBool(&result);
    if (!IsDeviceDataValid()) return result;

    MSXML6StoreBSTR working;
    // The reduction deletes nodes, so it works on a copy and the supported document keeps all its
    // choices.
    if (!m_SupportedStore.SelectRoot() || !working.LoadCopyOf(m_SupportedStore) || !working.SelectRoot())
        return result;
    RemoveNonCurrentItems(working, nullptr);
    RemoveEvery(working, u"//Limits");

    CComBSTR current;
    // Conversion comes before the assignment below, so a text that cannot be converted never
    // replaces the current one.
    if (!working.SelectRoot() || !working.GetXML(current) || !ConvertCurrentToSettings(current, working)) {
        Q480_LOG_ERROR(u"UpdateCurrent failed because ConvertXmlToSettings failed");
        return result;
    }
    m_strCurrentSettings = current;
    result = true;
    return result;
}

// Reduces everything below the current node, which is normally current again afterwards. The
// emptied flag reports only that the last child was removed here: a node without children from the
// start is not reported and therefore stays. An Item whose only child is a List without chosen
// entries loses the List, is reported as emptied and is then removed by the level above.
bool CZNRScannerSettingsBase::RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* emptied)
{
    if (emptied) *emptied = false;
    if (!store.MoveToFirstChild()) return true;
    for (;;) {
        CComBSTR name;
        if (!store.GetNodeName(name)) {
            CComBSTR path = GetCurrentNodeXPath(store);
            Q480_LOG_ERROR(u"RemoveNonCurrentItems failed because GetCurrentNodeName(%s)", path.m_str);
            return false;
        }
        bool removeChild = false;
        if (name == u"List" || name == u"Enum") {
            removeChild = !ReduceContainer(store);
        } else {
            bool childEmptied = false;
            if (!RemoveNonCurrentItems(store, &childEmptied)) return true;
            removeChild = childEmptied;
        }
        if (removeChild) {
            // The parent becomes current; walk its remaining children from the first.
            store.RemoveNode();
            // Children reduced earlier are visited again without further change. When none is left
            // the cursor is already on the parent, so no move up is needed.
            if (!store.MoveToFirstChild()) {
                if (emptied) *emptied = true;
                return true;
            }
            continue;
        }
        if (!store.MoveToNextSibling()) {
            store.MoveToParent();
            return true;
        }
    }
}

// Keeps the chosen children of the current List or Enum; false when none is left. The container
// is current afterwards.
bool CZNRScannerSettingsBase::ReduceContainer(MSXML6StoreBSTR& store)
{
    // A container that was empty from the start counts as having nothing left, so the caller
    // removes it.
    if (!store.MoveToFirstChild()) return false;
    for (;;) {
        if (KeptInCurrentDocument(store)) {
            // The emptied result is not asked for: a chosen child stays even when all of its own
            // children go.
            RemoveNonCurrentItems(store, nullptr);
            if (!store.MoveToNextSibling()) {
                store.MoveToParent();
                return true;
            }
        } else {
            store.RemoveNode();
            // The scan restarts at the first child after each removal. With A, B and C where only
            // B is current, A goes, B is kept, C goes, and the second pass over B ends the loop
            // with true.
            if (!store.MoveToFirstChild()) return false;
        }
    }
}

void CZNRScannerSettingsBase::GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size)
{
    CFuncTraceHolder trace(*this, u"GetGammaTable");
    trace.TraceMessage(u"ppbyRed = 0x%p, ppbyGreen = 0x%p, ppbyBlue = 0x%p, pwSize = 0x%p", static_cast<void*>(red),
                       static_cast<void*>(green), static_cast<void*>(blue), static_cast<void*>(size));
    // The callers get pointers into this object's own tables, not copies, so they must not free
    // them or use them after the object is gone. Null output arguments are skipped.
    BYTE* area = TablesInUse().gamma.data();
    if (red) *red = area;
    if (green) *green = area + ImageSourceTables::kTableStride;
    if (blue) *blue = area + 2 * ImageSourceTables::kTableStride;
    // Only the reported size varies; the distance between the colour tables is the same for both
    // sizes.
    if (size) *size = HasLongGammaTables() ? 512 : 256;
}

std::array<WORD, 9> CZNRScannerSettingsBase::GetMartix()
{
    CFuncTraceHolder trace(*this, u"GetMartix");
    return TablesInUse().matrix;
}

std::u16string CZNRScannerSettingsBase::GetActiveDocumentSourceID()
{
    return m_bSecondImageSource ? m_strSecondSourceID : m_strDocumentSourceID;
}

std::vector<std::unique_ptr<XmlStoreContext>> SelectAllNodes(MSXML6StoreBSTR& store, const char16_t* path)
{
    std::vector<std::unique_ptr<XmlStoreContext>> nodes;
    // No match gives an empty list. Saved positions let a caller move the cursor or remove nodes
    // while going through them.
    if (!store.SelectNode(path)) return nodes;
    do {
        nodes.push_back(store.SaveContext());
    } while (store.MoveToNextSelected());
    return nodes;
}

bool AttributeIs(MSXML6StoreBSTR& store, const char16_t* name, const char16_t* value)
{
    CComBSTR text;
    // A missing attribute counts as different from any value.
    return store.GetAttribute(name, text) && text == value;
}

CComBSTR GetCurrentNodeXPath(MSXML6StoreBSTR& store)
{
    // Climbing to the root moves the cursor, so its position is saved here and put back on return.
    ReleaseStoreContext restore(store, store.SaveContext());
    std::u16string path;
    for (;;) {
        CComBSTR name;
        if (!store.GetNodeName(name) || name == u"#document") break;
        std::u16string step(name.View());
        CComBSTR value;
        if (store.GetAttribute(u"ID", value)) step += u"[@ID=\"" + std::u16string(value.View()) + u"\"]";
        if (store.GetAttribute(u"DependsOnValue", value))
            step += u"[@DependsOnValue=\"" + std::u16string(value.View()) + u"\"]";
        // Steps are put in front because the walk goes from the node upwards, giving for example
        // /List/Item[@ID="Button7"].
        path = u"/" + step + path;
        if (!store.MoveToParent()) break;
    }
    return CComBSTR(path);
}

bool BstrNotEqual(BSTR bstr, const char16_t* text)
{
    // A null text compares like an empty one.
    return platform::BstrView(bstr) != std::u16string_view(text ? text : u"");
}

int ToneCurveValue(BYTE input, BYTE brightness, BYTE contrast, double gamma)
{
    double e = input / 255.0;
    double d = (brightness - 128) / 128.0;
    // Brightness 128 changes nothing, 0 gives black for every input, and 192 moves the value
    // halfway towards white.
    e = d < 0 ? e * (d + 1) : e + (1 - e) * d;

    double p = (contrast - 128) / 128.0;
    // The upper half is mirrored onto the lower one, so contrast bends the curve symmetrically
    // about the middle.
    double f = e > 0.5 ? 1 - e : e;
    if (f < 0) f = 0;
    // Contrast 128 gives exponent 1 and no change, 192 gives 2 and a steeper middle, 64 gives 0.5
    // and a flatter one. The largest contrast, 255, gives 128, so the divisor never reaches zero.
    double exponent = p < 0 ? p + 1 : 1 / (1 - p);

    double g = std::pow(2 * f, exponent);
    double h = e > 0.5 ? 1 - g / 2 : g / 2;
    // With neutral brightness and contrast and a gamma of 2, input 64 becomes 0.251, its root
    // 0.501, and the result 127 after the fraction is cut off.
    double value = std::pow(h, 1 / gamma) * 255;
    // A gamma that is no positive number must not reach the integer conversion as NaN.
    if (!(value >= 0)) return 0;
    return value > 255 ? 255 : static_cast<int>(value);
}

bool RemoveModuleElements(MSXML6StoreBSTR& store)
{
    ReleaseStoreContext restore(store, store.SaveContext());
    // A document without such elements is already in the wanted state, which counts as success.
    if (!store.SelectNode(u"/.//*[@ModuleID]")) return true;
    do {
        // A failed removal stops the loop, with the elements before it already gone.
        if (!store.RemoveNode()) return false;
    } while (store.MoveToNextSelected());
    return true;
}

