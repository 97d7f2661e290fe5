// The metadata of each chunk: the Result template (resource 120) filled from the window, the
// current settings of the scanned stream and the read path's counters.
#include <optional>

#include "driver_objects.h"
#include "platform/modules.h"
#include "read_path.h"
#include "settings/msxml6_store_bstr.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

constexpr UINT IDR_XML_METADATA_TEMPLATE = 120;
constexpr BYTE kCompositionColour = 5;

// A failed step of the metadata: its words follow "GenerateMetaData failed because ".
struct MetadataFailure {
    std::u16string step;
};

[[noreturn]] void Fail(std::u16string step) { throw MetadataFailure{std::move(step)}; }

class MetadataBuilder {
public:
    explicit MetadataBuilder(MSXML6StoreBSTR& meta) : meta_(meta) {}

    void Int(const char16_t* path, long long value, bool required = true)
    {
        if (!meta_.SetValueInt(path, static_cast<unsigned>(value)) && required)
            Fail(u"SetInt(" + std::u16string(path) + u")");
    }
    void Text(const char16_t* path, const std::u16string& value, bool required = true)
    {
        if (!meta_.SetValue(path, value.c_str()) && required) Fail(u"SetString(" + std::u16string(path) + u")");
    }

private:
    MSXML6StoreBSTR& meta_;
};

// The text of a path below the store's current node; a missing one fails the operation.
std::u16string RequiredText(MSXML6StoreBSTR& store, const std::u16string& path)
{
    CComBSTR text;
    if (!store.GetValue(path.c_str(), text)) Fail(u"GetString(" + path + u")");
    return std::u16string(text.View());
}

std::u16string CurrentEnum(MSXML6StoreBSTR& store, const char16_t* name)
{
    return RequiredText(store, std::u16string(name) + u"/Enum/Value[@IsCurrent=\"true\"]");
}

void Select(MSXML6StoreBSTR& store, const std::u16string& path)
{
    if (!store.SelectNode(path.c_str())) Fail(u"SetContext(" + path + u")");
}

// The ID that follows marker + '"' in an absolute node path.
std::u16string IdAfter(std::u16string_view path, std::u16string_view marker, const char16_t* what)
{
    const std::size_t at = path.find(marker);
    if (at == std::u16string_view::npos) Fail(u"strTemp.find(" + std::u16string(what) + u") failed");
    const std::size_t start = at + marker.size() + 1;
    const std::size_t end = start <= path.size() ? path.find(u'"', start) : std::u16string_view::npos;
    if (end == std::u16string_view::npos || end == start)
        Fail(u"strTemp.find(" + std::u16string(what) + u" ID) failed");
    return std::u16string(path.substr(start, end - start));
}

HMODULE OwnModule() { return platform::ModuleOfAddress(reinterpret_cast<const void*>(&OwnModule)); }

void LoadTemplate(MSXML6StoreBSTR& meta)
{
    CComBSTR text;
    if (!CZNRBaseLLD::GetXMLfromResources(OwnModule(), text, IDR_XML_METADATA_TEMPLATE)) Fail(u"GetXMLfromResources()");
    if (!meta.LoadXML(text) || !meta.SelectRoot()) Fail(u"ParseXML(strMetaData)");
}

std::u16string DocumentSourcePath(const std::u16string& id)
{
    return u"//Item[@Name=\"DocumentSource\"][@ID=\"" + id + u"\"]";
}

// The format of the selected stream, which the store leaves selected.
int WriteFormat(MSXML6StoreBSTR& settings, MetadataBuilder& out)
{
    Select(settings, u"Format");
    const std::u16string pixels = CurrentEnum(settings, u"Pixels");
    out.Text(u"/Result/Format/Pixels", pixels);
    if (pixels != u"SingleChannel") out.Text(u"/Result/Format/Interleave", CurrentEnum(settings, u"Interleaves"));
    const int alignment = settings.GetValueInt(u"Alignments/Range/Value", 0);
    if (alignment < 1) Fail(u"GetInt(Alignments/Range/Value)");
    out.Int(u"/Result/Format/Alignment", alignment);
    return alignment;
}

void WriteOrders(MSXML6StoreBSTR& settings, MetadataBuilder& out)
{
    out.Text(u"/Result/Format/LineOrder", CurrentEnum(settings, u"LineOrders"));
    out.Text(u"/Result/Format/PixelOrder", CurrentEnum(settings, u"PixelOrders"));
    out.Text(u"/Result/Format/PixelGender", CurrentEnum(settings, u"PixelGenders"));
    out.Text(u"/Result/Format/BitOrder", CurrentEnum(settings, u"BitOrders"));
}

// BitsPerPixel from the stream item (the Format's parent), which stays selected.
int WriteBitsPerPixel(MSXML6StoreBSTR& settings, MetadataBuilder& out)
{
    if (!settings.MoveToParent()) Fail(u"SeekParent()");
    const int bits = settings.GetAttributeInt(u"BitDepth", -1);
    if (bits < 0) Fail(u"GetAttributeInt(kBITDEPTH)");
    out.Int(u"/Result/Format/BitsPerPixel", bits);
    return bits;
}

void WriteFrame(MSXML6StoreBSTR& settings, MetadataBuilder& out, const EngineWindow& window)
{
    const int left = settings.GetValueInt(u"Frame/Left", -1);
    if (left < 0) Fail(u"GetInt(Frame/Left)");
    const int top = settings.GetValueInt(u"Frame/Top", -1);
    if (top < 0) Fail(u"GetInt(Frame/Top)");
    out.Int(u"/Result/ImageDimensions/Left", static_cast<long long>(left) * window.XRes / 1000);
    out.Int(u"/Result/ImageDimensions/Top", static_cast<long long>(top) * window.YRes / 1000);
}

void WriteGammaApplied(MSXML6StoreBSTR& settings, MSXML6StoreBSTR& meta)
{
    if (!settings.SelectRoot()) Fail(u"SeekRootNode()");
    if (!settings.SelectNode(u"./UseVRSGammaTable/Enum/Value[.='On'][@IsCurrent='true']")) return;
    if (!meta.SelectNode(u"/Result/GammaApplied")) Fail(u"SetContext GammaApplied failed  ");
    meta.SetText(u"1");
}

// Appends an element with a text to Result.
void AppendToResult(MSXML6StoreBSTR& meta, const char16_t* name, const std::u16string& text, const char16_t* step)
{
    if (!meta.SelectRoot() || !meta.AddElement(name) || !meta.SetText(text.c_str())) Fail(step);
}

BOOL Serialise(MSXML6StoreBSTR& meta, BSTR* out)
{
    if (!meta.SelectRoot()) Fail(u"SeekRootNode()");
    CComBSTR xml;
    if (!meta.GetNodeXML(xml)) Fail(u"GetXML()");
    *out = xml.Detach();
    return TRUE;
}

} // namespace

BOOL CZNREngineLLD::GenerateMetaData(EngineWindow window, DWORD dwLines, DWORD dwBytes, BYTE bEndOfImage,
                                      BSTR* pstrMetaData, std::u16string strDocumentSource, DWORD dwImageWidth,
                                      DWORD dwImageLength, DWORD dwImageExtra, BYTE bPageWasBlank, DWORD dwJpgMcu)
{
    const bool duplex = (window.SetCapEx1 & 0x10) != 0;
    if (duplex && m_bInterleavedDuplex && window.CompressType == 0)
        return GenerateMetaData(window, dwLines, dwBytes, bEndOfImage, pstrMetaData, strDocumentSource, dwImageWidth,
                                dwImageLength, dwImageExtra);
    BOOL result = FALSE;
    CFuncTraceHolder trace(*this, u"GenerateMetaData");
    trace.ReturnInt(&result, u"dwLines = %d, bEndOfImage = %d, pstrMetaData = 0x%p", static_cast<int>(dwLines),
                     static_cast<int>(bEndOfImage), static_cast<void*>(pstrMetaData));
    trace.TraceParams(u"*pstrMetaData = \r\n%s", pstrMetaData, TRACE_WIDE_POINTER);
    *pstrMetaData = nullptr;
    try {
        MSXML6StoreBSTR meta;
        LoadTemplate(meta);
        MetadataBuilder out(meta);
        const bool jpeg = window.CompressType != 0;
        const int storedSide = m_bBackSide ? 1 : 0;

        CComBSTR current;
        current.Attach(m_pSettings->GetCurrentForSource(strDocumentSource, m_bBackSide ? u"Back" : u"Front", meta));
        if (!current.m_str) Fail(u"GetCurrent()");
        MSXML6StoreBSTR settings;
        if (!settings.LoadXML(current)) Fail(u"ParseXML(strCurrenSet)");
        meta.SelectRoot();

        DWORD estimate = WindowLineCount(window);
        if (duplex) estimate /= 2;
        if (window.Rotation & 1) {
            const DWORD bytes = WindowLineBytes(window);
            estimate = window.ImageComp == kCompositionColour ? bytes / 3 : window.ImageComp == 0 ? bytes * 8 : bytes;
        }
        out.Int(u"/Result/EstimateLength", estimate);
        out.Int(u"/Result/EstimateImageSize", static_cast<DWORD>(estimate * m_ulBytesPerLine));
        out.Int(u"/Result/Address/Page", m_ulPageNumber, false);
        out.Int(u"/Result/Address/Image", m_ulImageNumber);

        bool back = m_bBackSide;
        if (m_ulStreamImageCount == 1 && (m_abSideSwap[0] || m_abSideSwap[1]) && duplex &&
            !m_pSettings->m_bADFAndFlatbed)
            back = !back;
        const std::u16string sideType = back ? u"Back" : u"Front";
        out.Text(u"/Result/Address/Side", sideType);
        out.Int(u"/Result/Address/NumberOfLines", dwLines);
        const long long lineOffset = static_cast<long long>(m_aulSideLines[storedSide]) - dwLines;
        out.Text(u"/Result/Address/ScanMode", duplex ? u"Duplex" : u"Simplex");

        const DWORD lead = m_pSettings->m_bSecondDocSourceActive ? m_pSettings->m_SecondDocTruncLengths.ulLead
                           : m_pSettings->m_bSecondImageSource   ? m_pSettings->m_SecondTruncLengths.ulLead
                                                                 : m_pSettings->m_MainTruncLengths.ulLead;
        const bool overscan = (g_EngineInqCopy.AbilityEx5 & 0x04) && lead != 0 && (window.ADF & 0x80);
        out.Text(u"/Result/Address/OverScan", overscan ? u"On" : u"Off");
        out.Text(u"/Result/Address/Crop", window.CropMode != 0 || (window.Rotation & 1) ? u"On" : u"Off", false);
        if (bEndOfImage && window.CropMode != 0 && dwImageWidth != 0) {
            m_ulBytesPerLine = window.ImageComp <= 1                       ? (dwImageWidth + 7) / 8
                               : window.ImageComp == kCompositionColour ? dwImageWidth * 3
                                                                          : dwImageWidth;
        }
        out.Int(u"/Result/Format/BytesPerLine", m_ulBytesPerLine);
        out.Int(u"/Result/Resolutions/X", window.XRes);
        out.Int(u"/Result/Resolutions/Y", window.YRes);

        if (!settings.SelectRoot()) Fail(u"SeekRootNode()");
        Select(settings, DocumentSourcePath(strDocumentSource));
        Select(settings, u".//Item[@Name=\"ImageSource\"][@Type=\"" + sideType + u"\"][@IsSet=\"true\"]");
        Select(settings, u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
        const CComBSTR nodePath = GetCurrentNodeXPath(settings);
        const std::u16string_view path = nodePath.View();
        out.Text(u"/Result/Address/DocumentSource",
                 IdAfter(path, u"DocumentSources/List/Item[@ID=", u"DocumentSources"));
        out.Text(u"/Result/Address/ImageSource", IdAfter(path, u"ImageSources/List/Item[@ID=", u"ImageSources"));
        out.Text(u"/Result/Address/Stream", IdAfter(path, u"Streams/List/Item[@ID=", u"Streams"));
        const DWORD swapped = strDocumentSource == u"ADF" ? m_ulSwappedSheetCount : 0;
        out.Int(u"/Result/Address/ImageFromTheStream", static_cast<long long>(m_ulStreamImageCount) - swapped);

        WriteFormat(settings, out);
        long long length = 0, imageSize = 0, addLines = 0;
        if (bEndOfImage) {
            if (jpeg || (window.CropMode != 0 && dwImageLength != 0)) {
                length = dwImageLength;
                imageSize = m_aulSideBytes[storedSide];
                if (window.CompressType == 3 && estimate > dwImageLength) addLines = estimate - dwImageLength;
            } else {
                length = m_bFinalLinesKnown ? m_aulFinalLines[storedSide] : m_aulSideLines[storedSide];
                imageSize = m_aulSideBytes[storedSide];
            }
        }
        out.Int(u"/Result/ImageDimensions/Length", length);
        out.Int(u"/Result/ImageDimensions/AddLines", addLines, false);
        out.Int(u"/Result/ImageSize", imageSize);
        out.Int(u"/Result/Address/LineOffset", jpeg ? 0 : lineOffset);
        out.Text(u"/Result/Format/Compression", jpeg ? u"JPG" : u"None");
        WriteOrders(settings, out);
        const int bits = WriteBitsPerPixel(settings, out);
        out.Int(u"/Result/ImageDimensions/Width",
                jpeg ? dwImageWidth : (bits > 0 ? static_cast<long long>(m_ulBytesPerLine) * 8 / bits : 0));
        WriteFrame(settings, out, window);
        if (jpeg) {
            if (bEndOfImage) out.Int(u"/Result/Format/JPG_MCU", dwJpgMcu, false);
            if (meta.SelectNode(u"/Result/Address/NumberOfLines")) meta.RemoveNode();
            if (meta.SelectNode(u"/Result/Format/BytesPerLine")) meta.RemoveNode();
            meta.SelectRoot();
            // The driver's own header comes before the scanner's first byte: its offset is 0.
            const long long byteOffset =
                m_aulSideBytes[storedSide] >= dwBytes ? static_cast<long long>(m_aulSideBytes[storedSide]) - dwBytes : 0;
            out.Int(u"/Result/Address/LineOffset", byteOffset);
            out.Int(u"/Result/Address/ByteOffset", byteOffset);
            out.Int(u"/Result/Address/NumberOfBytes", dwBytes);
        } else {
            out.Int(u"/Result/Address/ByteOffset", m_ulBytesPerLine * lineOffset, false);
            out.Int(u"/Result/Address/NumberOfBytes", static_cast<long long>(m_ulBytesPerLine) * dwLines, false);
        }
        WriteGammaApplied(settings, meta);
        if (bEndOfImage && m_errDFDErrWait != 0) {
            AppendToResult(meta, u"ErrorCode", FormatStringC(u"%d", static_cast<int>(m_errDFDErrWait)), u"CreateNode");
            AppendToResult(meta, u"Description", GetLastErrorString(m_errDFDErrWait), u"SetInt(m_errDFDErrWait)");
        }
        if (bPageWasBlank && (!meta.SelectRoot() || !meta.AddElement(u"PageWasBlank")))
            Fail(u"CreateNode PageWasBlank failed  ");
        result = Serialise(meta, pstrMetaData);
    } catch (const MetadataFailure& failure) {
        Q480_LOG_ERROR(u"GenerateMetaData failed because %s failed", failure.step.c_str());
    }
    return result;
}

BOOL CZNREngineLLD::GenerateMetaData(EngineWindow window, DWORD dwLines, DWORD, BYTE bEndOfImage,
                                      BSTR* pstrMetaData, std::u16string strDocumentSource, DWORD dwImageWidth,
                                      DWORD, DWORD)
{
    BOOL result = FALSE;
    CFuncTraceHolder trace(*this, u"GenerateMetaData");
    trace.ReturnInt(&result, u"dwLines = %d, bEndOfImage = %d, pstrMetaData = 0x%p", static_cast<int>(dwLines),
                     static_cast<int>(bEndOfImage), static_cast<void*>(pstrMetaData));
    trace.TraceParams(u"*pstrMetaData = \r\n%s", pstrMetaData, TRACE_WIDE_POINTER);
    *pstrMetaData = nullptr;
    try {
        MSXML6StoreBSTR meta;
        LoadTemplate(meta);
        MetadataBuilder out(meta);
        if (!m_pSettings->m_strCurrentSettings.m_str) Fail(u"GetCurrent()");
        MSXML6StoreBSTR settings;
        if (!settings.LoadXML(m_pSettings->m_strCurrentSettings)) Fail(u"ParseXML(strCurrenSet)");

        const DWORD estimate = WindowLineCount(window) / 2;
        out.Int(u"/Result/EstimateLength", estimate);
        out.Int(u"/Result/EstimateImageSize", static_cast<DWORD>(estimate * m_ulBytesPerLine));
        out.Int(u"/Result/Address/Page", m_ulPageNumber, false);
        out.Int(u"/Result/Address/Image", m_ulImageNumber);
        out.Text(u"/Result/Address/Side", u"Both");
        out.Int(u"/Result/Address/LineOffset", static_cast<long long>(m_aulSideLines[0]) - dwLines);
        out.Int(u"/Result/Address/NumberOfLines", dwLines);
        out.Text(u"/Result/Address/ScanMode", u"Duplex");
        const DWORD lead = m_pSettings->m_bSecondDocSourceActive ? m_pSettings->m_SecondDocTruncLengths.ulLead
                           : m_pSettings->m_bSecondImageSource   ? m_pSettings->m_SecondTruncLengths.ulLead
                                                                 : m_pSettings->m_MainTruncLengths.ulLead;
        out.Text(u"/Result/Address/OverScan", (g_EngineInqCopy.AbilityEx5 & 0x04) && lead != 0 ? u"On" : u"Off");
        out.Text(u"/Result/Address/Crop", window.CropMode != 0 ? u"On" : u"Off", false);
        out.Int(u"/Result/Format/BytesPerLine", m_ulBytesPerLine);
        out.Int(u"/Result/Resolutions/X", window.XRes);
        out.Int(u"/Result/Resolutions/Y", window.YRes);

        auto idOf = [&settings](const std::u16string& selection) {
            Select(settings, selection);
            CComBSTR id;
            if (!settings.GetAttribute(u"ID", id)) Fail(u"GetAttribute(ID)");
            return std::u16string(id.View());
        };
        if (!settings.SelectRoot()) Fail(u"SeekRootNode()");
        const std::u16string documentSource = idOf(DocumentSourcePath(strDocumentSource));
        const std::u16string backSource = idOf(u".//Item[@Name=\"ImageSource\"][@Type=\"Back\"][@IsSet=\"true\"]");
        const std::u16string backStream = idOf(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
        Select(settings, DocumentSourcePath(strDocumentSource));
        const std::u16string frontSource = idOf(u".//Item[@Name=\"ImageSource\"][@Type=\"Front\"][@IsSet=\"true\"]");
        const std::u16string frontStream = idOf(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
        out.Text(u"/Result/Address/DocumentSource", documentSource);
        out.Text(u"/Result/Address/ImageSource", u"");
        out.Text(u"/Result/Address/ImageSourceFrontSide", frontSource);
        out.Text(u"/Result/Address/ImageSourceBackSide", backSource);
        out.Text(u"/Result/Address/Stream", u"");
        out.Text(u"/Result/Address/StreamFrontSide", frontStream);
        out.Text(u"/Result/Address/StreamBackSide", backStream);
        const DWORD swapped = strDocumentSource == u"ADF" ? m_ulSwappedSheetCount : 0;
        out.Int(u"/Result/Address/ImageFromTheStream", static_cast<long long>(m_ulStreamImageCount) - swapped);

        WriteFormat(settings, out);
        out.Text(u"/Result/Format/Compression", window.CompressType != 0 ? u"JPG" : u"None");
        WriteOrders(settings, out);
        const int bits = WriteBitsPerPixel(settings, out);
        out.Int(u"/Result/ImageDimensions/Length", bEndOfImage ? m_aulSideLines[0] / 2 : 0);
        out.Int(u"/Result/ImageDimensions/AddLines", 0, false);
        out.Int(u"/Result/ImageDimensions/Width",
                window.CropMode == 0 ? (bits > 0 ? static_cast<long long>(m_ulBytesPerLine) * 8 / bits : 0)
                                     : dwImageWidth);
        WriteFrame(settings, out, window);
        WriteGammaApplied(settings, meta);
        result = Serialise(meta, pstrMetaData);
    } catch (const MetadataFailure& failure) {
        Q480_LOG_ERROR(u"GenerateMetaData failed because %s failed", failure.step.c_str());
    }
    return result;
}
