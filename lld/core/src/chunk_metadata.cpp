// The metadata of each chunk: the Result template (resource 120) filled from the window, the
// current settings of the scanned stream and the read path's counters. The settings of a stream
// are read once per job; the text of a chunk is the template's text for its shape, compiled once
// per job, with the chunk's numbers put in.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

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

// What the metadata takes from the current settings for one scanned stream.
struct StreamSettings {
    std::optional<std::u16string> threshold; // the ConvertToBWThreshold the settings object added
    std::u16string documentSource, imageSource, stream;
    std::u16string frontSource, backSource, frontStream, backStream; // interleaved duplex
    std::u16string pixels, interleave, lineOrder, pixelOrder, pixelGender, bitOrder;
    int alignment = 0;
    int bitsPerPixel = 0;
    int left = 0;
    int top = 0;
    bool gammaApplied = false;
};

// The format of the selected stream, which the store leaves selected.
void ReadFormat(MSXML6StoreBSTR& settings, StreamSettings& facts)
{
    Select(settings, u"Format");
    facts.pixels = CurrentEnum(settings, u"Pixels");
    if (facts.pixels != u"SingleChannel") facts.interleave = CurrentEnum(settings, u"Interleaves");
    facts.alignment = settings.GetValueInt(u"Alignments/Range/Value", 0);
    if (facts.alignment < 1) Fail(u"GetInt(Alignments/Range/Value)");
}

// The orders, BitDepth of the stream item (the Format's parent, which stays selected), its frame
// and whether the gamma table was applied.
void ReadLayout(MSXML6StoreBSTR& settings, StreamSettings& facts)
{
    facts.lineOrder = CurrentEnum(settings, u"LineOrders");
    facts.pixelOrder = CurrentEnum(settings, u"PixelOrders");
    facts.pixelGender = CurrentEnum(settings, u"PixelGenders");
    facts.bitOrder = CurrentEnum(settings, u"BitOrders");
    if (!settings.MoveToParent()) Fail(u"SeekParent()");
    facts.bitsPerPixel = settings.GetAttributeInt(u"BitDepth", -1);
    if (facts.bitsPerPixel < 0) Fail(u"GetAttributeInt(kBITDEPTH)");
    facts.left = settings.GetValueInt(u"Frame/Left", -1);
    if (facts.left < 0) Fail(u"GetInt(Frame/Left)");
    facts.top = settings.GetValueInt(u"Frame/Top", -1);
    if (facts.top < 0) Fail(u"GetInt(Frame/Top)");
    if (!settings.SelectRoot()) Fail(u"SeekRootNode()");
    facts.gammaApplied = settings.SelectNode(u"./UseVRSGammaTable/Enum/Value[.='On'][@IsCurrent='true']");
}

// The stream of one side in the settings text.
StreamSettings ReadSideStream(const CComBSTR& current, const std::u16string& documentSource, const std::u16string& side)
{
    StreamSettings facts;
    MSXML6StoreBSTR settings;
    if (!settings.LoadXML(current)) Fail(u"ParseXML(strCurrenSet)");
    if (!settings.SelectRoot()) Fail(u"SeekRootNode()");
    Select(settings, DocumentSourcePath(documentSource));
    Select(settings, u".//Item[@Name=\"ImageSource\"][@Type=\"" + side + u"\"][@IsSet=\"true\"]");
    Select(settings, u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
    const CComBSTR nodePath = GetCurrentNodeXPath(settings);
    const std::u16string_view path = nodePath.View();
    facts.documentSource = IdAfter(path, u"DocumentSources/List/Item[@ID=", u"DocumentSources");
    facts.imageSource = IdAfter(path, u"ImageSources/List/Item[@ID=", u"ImageSources");
    facts.stream = IdAfter(path, u"Streams/List/Item[@ID=", u"Streams");
    ReadFormat(settings, facts);
    ReadLayout(settings, facts);
    return facts;
}

// Both streams of an interleaved duplex scan; the format is the front stream's.
StreamSettings ReadBothStreams(const CComBSTR& current, const std::u16string& documentSource)
{
    StreamSettings facts;
    if (!current.m_str) Fail(u"GetCurrent()");
    MSXML6StoreBSTR settings;
    if (!settings.LoadXML(current)) Fail(u"ParseXML(strCurrenSet)");
    auto idOf = [&settings](const std::u16string& selection) {
        Select(settings, selection);
        CComBSTR id;
        if (!settings.GetAttribute(u"ID", id)) Fail(u"GetAttribute(ID)");
        return std::u16string(id.View());
    };
    if (!settings.SelectRoot()) Fail(u"SeekRootNode()");
    facts.documentSource = idOf(DocumentSourcePath(documentSource));
    facts.backSource = idOf(u".//Item[@Name=\"ImageSource\"][@Type=\"Back\"][@IsSet=\"true\"]");
    facts.backStream = idOf(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
    Select(settings, DocumentSourcePath(documentSource));
    facts.frontSource = idOf(u".//Item[@Name=\"ImageSource\"][@Type=\"Front\"][@IsSet=\"true\"]");
    facts.frontStream = idOf(u".//Item[@Name=\"Stream\"][@IsSet=\"true\"]");
    ReadFormat(settings, facts);
    ReadLayout(settings, facts);
    return facts;
}

// Where a chunk's filled template goes: into the metadata document (Document), or only as the
// values and the shape of the writes (Record), from which a compiled text makes the same text.
class TemplateSink {
public:
    virtual ~TemplateSink() = default;
    virtual void Int(const char16_t* path, long long value, bool required = true) = 0;
    virtual void Text(const char16_t* path, const std::u16string& value, bool required = true) = 0;
    // Removes the element at path when there is one.
    virtual void Remove(const char16_t* path) = 0;
    // Sets the text of the element at path; failing that, the operation fails with step.
    virtual void Mark(const char16_t* path, const char16_t* text, const char16_t* step) = 0;
    // Appends an element (with a text unless null) as the last child of Result; failing that, the
    // operation fails with step (null: the failure is ignored).
    virtual void Append(const char16_t* name, const std::u16string* text, const char16_t* step) = 0;
};

// A double feed awaiting the operator's decision, told at the end of the image it stopped: in both
// variants, since an interleaved stream's caller must learn of it as well.
struct PendingDecision {
    std::optional<std::u16string> code, description;
};

PendingDecision DecisionAtEnd(bool endOfImage, DWORD code, CZNREngineLLD& driver)
{
    if (!endOfImage || code == 0) return {};
    return {FormatStringC(u"%d", static_cast<int>(code)), driver.GetLastErrorString(code)};
}

void AppendDecision(TemplateSink& out, const PendingDecision& decision)
{
    if (!decision.code) return;
    out.Append(u"ErrorCode", &*decision.code, u"CreateNode");
    out.Append(u"Description", &*decision.description, u"SetInt(m_errDFDErrWait)");
}

// One write of the template: what a compiled text was made for (a number's value aside).
enum class StepKind { Number, Text, Remove, Mark, Append, AppendEmpty };
struct ShapeStep {
    StepKind kind;
    std::u16string_view path;
    std::u16string text;
    bool operator==(const ShapeStep&) const = default;
};

// The shape of a chunk's writes and the values of its numbers, in order.
class RecordSink : public TemplateSink {
public:
    std::vector<ShapeStep> shape;
    std::vector<long long> numbers;

    void Int(const char16_t* path, long long value, bool) override
    {
        shape.push_back({StepKind::Number, path, {}});
        numbers.push_back(value);
    }
    void Text(const char16_t* path, const std::u16string& value, bool) override
    {
        shape.push_back({StepKind::Text, path, value});
    }
    void Remove(const char16_t* path) override { shape.push_back({StepKind::Remove, path, {}}); }
    void Mark(const char16_t* path, const char16_t* text, const char16_t*) override
    {
        shape.push_back({StepKind::Mark, path, text});
    }
    void Append(const char16_t* name, const std::u16string* text, const char16_t*) override
    {
        shape.push_back({text ? StepKind::Append : StepKind::AppendEmpty, name, text ? *text : std::u16string()});
    }
};

// Stands for the number written at an index in a compiled text: one private-use character each.
constexpr char16_t kFirstPlaceholder = 0xE000;
constexpr std::size_t kPlaceholders = 0x100;

bool IsPlaceholder(char16_t c) { return c >= kFirstPlaceholder && c < kFirstPlaceholder + kPlaceholders; }

// Writes into the metadata document: the numbers themselves, or with placeholders a character
// that stands for each (to compile a text from).
class DocumentSink : public TemplateSink {
public:
    DocumentSink(MSXML6StoreBSTR& meta, bool placeholders) : meta_(meta), placeholders_(placeholders) {}

    void Int(const char16_t* path, long long value, bool required) override
    {
        bool written = false;
        if (placeholders_) {
            if (numbers_ >= kPlaceholders) Fail(u"SetInt(" + std::u16string(path) + u")");
            const char16_t placeholder[] = {static_cast<char16_t>(kFirstPlaceholder + numbers_), u'\0'};
            written = meta_.SetValue(path, placeholder);
        } else {
            written = meta_.SetValueInt(path, static_cast<unsigned>(value));
        }
        ++numbers_;
        if (!written && required) Fail(u"SetInt(" + std::u16string(path) + u")");
    }
    void Text(const char16_t* path, const std::u16string& value, bool required) override
    {
        if (!meta_.SetValue(path, value.c_str()) && required) Fail(u"SetString(" + std::u16string(path) + u")");
    }
    void Remove(const char16_t* path) override
    {
        if (meta_.SelectNode(path)) meta_.RemoveNode();
        meta_.SelectRoot();
    }
    void Mark(const char16_t* path, const char16_t* text, const char16_t* step) override
    {
        if (!meta_.SelectNode(path)) Fail(step);
        meta_.SetText(text);
    }
    void Append(const char16_t* name, const std::u16string* text, const char16_t* step) override
    {
        const bool added = meta_.SelectRoot() && meta_.AddElement(name) && (!text || meta_.SetText(text->c_str()));
        if (!added && step) Fail(step);
        meta_.SelectRoot();
    }

private:
    MSXML6StoreBSTR& meta_;
    bool placeholders_;
    std::size_t numbers_ = 0;
};

// The serialised Result element.
std::u16string Serialise(MSXML6StoreBSTR& meta)
{
    if (!meta.SelectRoot()) Fail(u"SeekRootNode()");
    CComBSTR xml;
    if (!meta.GetNodeXML(xml)) Fail(u"GetXML()");
    return std::u16string(xml.View());
}

// The text of one shape of chunk: the pieces between the numbers, and for each gap the index of
// the number written there.
struct CompiledText {
    std::vector<ShapeStep> shape;
    std::vector<std::u16string> pieces;
    std::vector<std::size_t> numberAt;

    // Cuts a text made with placeholders at them; false when one number shows in two places.
    bool Split(const std::u16string& text, std::size_t numbers)
    {
        std::vector<bool> seen(numbers, false);
        pieces.assign(1, std::u16string());
        for (char16_t c : text) {
            if (!IsPlaceholder(c)) {
                pieces.back() += c;
                continue;
            }
            const std::size_t index = static_cast<std::size_t>(c - kFirstPlaceholder);
            if (index >= numbers || seen[index]) return false;
            seen[index] = true;
            numberAt.push_back(index);
            pieces.emplace_back();
        }
        return true;
    }

    // The text with the numbers as the XML store writes them ("%d" of the 32-bit value).
    BSTR Render(const std::vector<long long>& numbers) const
    {
        std::size_t size = numberAt.size() * 11; // the longest "%d" of a 32-bit value
        for (const std::u16string& piece : pieces) size += piece.size();
        std::u16string text;
        text.reserve(size);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            text += pieces[i];
            if (i == numberAt.size()) break;
            char digits[16];
            const int value = static_cast<int>(static_cast<unsigned>(numbers[numberAt[i]]));
            const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
            text.append(digits, end);
        }
        return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
};

} // namespace

// The settings read for each scanned stream of the job and the texts compiled for its chunks.
struct ChunkMetadataCache {
    // One side: (document source, the side asked of the settings, the side written).
    std::map<std::tuple<std::u16string, bool, std::u16string>, StreamSettings> sides;
    std::map<std::u16string, StreamSettings> interleaved; // by document source
    std::vector<CompiledText> texts;
};

namespace {

// The writes both kinds of chunk share, in the order each makes them.
void WritePixelFormat(TemplateSink& out, const StreamSettings& facts)
{
    out.Text(u"/Result/Format/Pixels", facts.pixels);
    if (facts.pixels != u"SingleChannel") out.Text(u"/Result/Format/Interleave", facts.interleave);
    out.Int(u"/Result/Format/Alignment", facts.alignment);
}

void WriteOrders(TemplateSink& out, const StreamSettings& facts)
{
    out.Text(u"/Result/Format/LineOrder", facts.lineOrder);
    out.Text(u"/Result/Format/PixelOrder", facts.pixelOrder);
    out.Text(u"/Result/Format/PixelGender", facts.pixelGender);
    out.Text(u"/Result/Format/BitOrder", facts.bitOrder);
    out.Int(u"/Result/Format/BitsPerPixel", facts.bitsPerPixel);
}

void WriteOrigin(TemplateSink& out, const StreamSettings& facts, const EngineWindow& window)
{
    out.Int(u"/Result/ImageDimensions/Left", static_cast<long long>(facts.left) * window.XRes / 1000);
    out.Int(u"/Result/ImageDimensions/Top", static_cast<long long>(facts.top) * window.YRes / 1000);
}

void WriteGammaAndDecision(TemplateSink& out, const StreamSettings& facts, const PendingDecision& decision)
{
    if (facts.gammaApplied) out.Mark(u"/Result/GammaApplied", u"1", u"SetContext GammaApplied failed  ");
    AppendDecision(out, decision);
}

// The chunk's text for its recorded writes: compiled from the template once per shape, else
// (a shape that cannot be compiled) the template filled with the numbers.
template <class Fill>
BSTR ChunkText(ChunkMetadataCache& cache, const RecordSink& record, const Fill& fill)
{
    for (const CompiledText& text : cache.texts)
        if (text.shape == record.shape) return text.Render(record.numbers);
    const bool placeholderInText = std::any_of(record.shape.begin(), record.shape.end(), [](const ShapeStep& step) {
        return std::any_of(step.text.begin(), step.text.end(), IsPlaceholder);
    });
    CompiledText compiled;
    compiled.shape = record.shape;
    if (!placeholderInText) {
        MSXML6StoreBSTR meta;
        LoadTemplate(meta);
        DocumentSink sink(meta, true);
        fill(sink);
        if (compiled.Split(Serialise(meta), record.numbers.size())) {
            cache.texts.push_back(std::move(compiled));
            return cache.texts.back().Render(record.numbers);
        }
    }
    MSXML6StoreBSTR meta;
    LoadTemplate(meta);
    DocumentSink sink(meta, false);
    fill(sink);
    const std::u16string text = Serialise(meta);
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

ChunkMetadataCache& CacheOf(std::shared_ptr<ChunkMetadataCache>& cache)
{
    if (!cache) cache = std::make_shared<ChunkMetadataCache>();
    return *cache;
}

// The stream of one side, read once per job; storedBack is the side asked of the settings object.
const StreamSettings& SideStreamSettings(ChunkMetadataCache& cache, CScannerSettings_Eng& settings,
                                         const std::u16string& documentSource, bool storedBack,
                                         const std::u16string& side)
{
    const auto key = std::make_tuple(documentSource, storedBack, side);
    if (auto found = cache.sides.find(key); found != cache.sides.end()) return found->second;
    // The settings object may add ConvertToBWThreshold to the template; it is taken from there.
    MSXML6StoreBSTR meta;
    LoadTemplate(meta);
    CComBSTR current;
    current.Attach(settings.GetCurrentForSource(documentSource, storedBack ? u"Back" : u"Front", meta));
    if (!current.m_str) Fail(u"GetCurrent()");
    StreamSettings facts = ReadSideStream(current, documentSource, side);
    CComBSTR threshold;
    if (meta.SelectRoot() && meta.GetValue(u"/Result/ConvertToBWThreshold", threshold))
        facts.threshold = std::u16string(threshold.View());
    return cache.sides.emplace(key, std::move(facts)).first->second;
}

const StreamSettings& InterleavedStreamSettings(ChunkMetadataCache& cache, const CScannerSettings_Eng& settings,
                                                const std::u16string& documentSource)
{
    if (auto found = cache.interleaved.find(documentSource); found != cache.interleaved.end()) return found->second;
    return cache.interleaved.emplace(documentSource, ReadBothStreams(settings.m_strCurrentSettings, documentSource))
        .first->second;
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
        const bool jpeg = window.CompressType != 0;
        const int storedSide = m_bBackSide ? 1 : 0;
        bool back = m_bBackSide;
        if (m_ulStreamImageCount == 1 && (m_abSideSwap[0] || m_abSideSwap[1]) && duplex &&
            !m_pSettings->m_bADFAndFlatbed)
            back = !back;
        const std::u16string sideType = back ? u"Back" : u"Front";
        ChunkMetadataCache& cache = CacheOf(m_pChunkMetadata);
        const StreamSettings& facts =
            SideStreamSettings(cache, *m_pSettings, strDocumentSource, m_bBackSide, sideType);

        DWORD estimate = WindowLineCount(window);
        if (duplex) estimate /= 2;
        if (window.Rotation & 1) {
            const DWORD bytes = WindowLineBytes(window);
            estimate = window.ImageComp == kCompositionColour ? bytes / 3 : window.ImageComp == 0 ? bytes * 8 : bytes;
        }
        const auto estimateImageSize = static_cast<DWORD>(estimate * m_ulBytesPerLine); // before a crop changes it
        const long long lineOffset = static_cast<long long>(m_aulSideLines[storedSide]) - dwLines;
        const DWORD lead = m_pSettings->m_bSecondDocSourceActive ? m_pSettings->m_SecondDocTruncLengths.ulLead
                           : m_pSettings->m_bSecondImageSource   ? m_pSettings->m_SecondTruncLengths.ulLead
                                                                 : m_pSettings->m_MainTruncLengths.ulLead;
        const bool overscan = (m_pDeviceData->inquiry.Get().AbilityEx5 & 0x04) && lead != 0 && (window.ADF & 0x80);
        if (bEndOfImage && window.CropMode != 0 && dwImageWidth != 0)
            m_ulBytesPerLine = LineBytesOfPixels(window, dwImageWidth);
        const DWORD swapped = strDocumentSource == u"ADF" ? m_ulSwappedSheetCount : 0;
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
        const PendingDecision decision = DecisionAtEnd(bEndOfImage, m_errDFDErrWait, *this);
        // Where the chunk sits in its side's stream as delivered: the header at 0, every chunk
        // behind the header, data and markers before it.
        const std::size_t delivered = m_aulSideJpegBytes[storedSide];
        const long long byteOffset = delivered >= dwBytes ? static_cast<long long>(delivered - dwBytes) : 0;

        const auto fill = [&](TemplateSink& out) {
            if (facts.threshold) out.Append(u"ConvertToBWThreshold", &*facts.threshold, nullptr);
            out.Int(u"/Result/EstimateLength", estimate);
            out.Int(u"/Result/EstimateImageSize", estimateImageSize);
            out.Int(u"/Result/Address/Page", m_ulPageNumber, false);
            out.Int(u"/Result/Address/Image", m_ulImageNumber);
            out.Text(u"/Result/Address/Side", sideType);
            out.Int(u"/Result/Address/NumberOfLines", dwLines);
            out.Text(u"/Result/Address/ScanMode", duplex ? u"Duplex" : u"Simplex");
            out.Text(u"/Result/Address/OverScan", overscan ? u"On" : u"Off");
            out.Text(u"/Result/Address/Crop", window.CropMode != 0 || (window.Rotation & 1) ? u"On" : u"Off", false);
            out.Int(u"/Result/Format/BytesPerLine", m_ulBytesPerLine);
            out.Int(u"/Result/Resolutions/X", window.XRes);
            out.Int(u"/Result/Resolutions/Y", window.YRes);
            out.Text(u"/Result/Address/DocumentSource", facts.documentSource);
            out.Text(u"/Result/Address/ImageSource", facts.imageSource);
            out.Text(u"/Result/Address/Stream", facts.stream);
            out.Int(u"/Result/Address/ImageFromTheStream", static_cast<long long>(m_ulStreamImageCount) - swapped);
            WritePixelFormat(out, facts);
            out.Int(u"/Result/ImageDimensions/Length", length);
            out.Int(u"/Result/ImageDimensions/AddLines", addLines, false);
            out.Int(u"/Result/ImageSize", imageSize);
            out.Int(u"/Result/Address/LineOffset", jpeg ? 0 : lineOffset);
            out.Text(u"/Result/Format/Compression", jpeg ? u"JPG" : u"None");
            WriteOrders(out, facts);
            const int bits = facts.bitsPerPixel;
            out.Int(u"/Result/ImageDimensions/Width",
                    jpeg ? dwImageWidth : (bits > 0 ? static_cast<long long>(m_ulBytesPerLine) * 8 / bits : 0));
            WriteOrigin(out, facts, window);
            if (jpeg) {
                if (bEndOfImage) out.Int(u"/Result/Format/JPG_MCU", dwJpgMcu, false);
                out.Remove(u"/Result/Address/NumberOfLines");
                out.Remove(u"/Result/Format/BytesPerLine");
                out.Int(u"/Result/Address/LineOffset", byteOffset);
                out.Int(u"/Result/Address/ByteOffset", byteOffset);
                out.Int(u"/Result/Address/NumberOfBytes", dwBytes);
            } else {
                out.Int(u"/Result/Address/ByteOffset", m_ulBytesPerLine * lineOffset, false);
                out.Int(u"/Result/Address/NumberOfBytes", static_cast<long long>(m_ulBytesPerLine) * dwLines, false);
            }
            WriteGammaAndDecision(out, facts, decision);
            if (bPageWasBlank) out.Append(u"PageWasBlank", nullptr, u"CreateNode PageWasBlank failed  ");
        };
        RecordSink record;
        fill(record);
        *pstrMetaData = ChunkText(cache, record, fill);
        result = *pstrMetaData ? TRUE : FALSE;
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
        ChunkMetadataCache& cache = CacheOf(m_pChunkMetadata);
        const StreamSettings& facts = InterleavedStreamSettings(cache, *m_pSettings, strDocumentSource);
        const DWORD estimate = WindowLineCount(window) / 2;
        const DWORD lead = m_pSettings->m_bSecondDocSourceActive ? m_pSettings->m_SecondDocTruncLengths.ulLead
                           : m_pSettings->m_bSecondImageSource   ? m_pSettings->m_SecondTruncLengths.ulLead
                                                                 : m_pSettings->m_MainTruncLengths.ulLead;
        const DWORD swapped = strDocumentSource == u"ADF" ? m_ulSwappedSheetCount : 0;
        const PendingDecision decision = DecisionAtEnd(bEndOfImage, m_errDFDErrWait, *this);
        const long long lineOffset = static_cast<long long>(m_aulSideLines[0]) - dwLines;
        const auto fill = [&](TemplateSink& out) {
            out.Int(u"/Result/EstimateLength", estimate);
            out.Int(u"/Result/EstimateImageSize", static_cast<DWORD>(estimate * m_ulBytesPerLine));
            out.Int(u"/Result/Address/Page", m_ulPageNumber, false);
            out.Int(u"/Result/Address/Image", m_ulImageNumber);
            out.Text(u"/Result/Address/Side", u"Both");
            // The scanner's block of lines per side, front first: the stream is split by them.
            out.Int(u"/Result/Address/SideOrder", 0);
            out.Int(u"/Result/Address/LinesPerSide", m_ulLinesPerSide);
            out.Int(u"/Result/Address/LineOffset", lineOffset);
            out.Int(u"/Result/Address/NumberOfLines", dwLines);
            out.Text(u"/Result/Address/ScanMode", u"Duplex");
            out.Text(u"/Result/Address/OverScan", (m_pDeviceData->inquiry.Get().AbilityEx5 & 0x04) && lead != 0 ? u"On" : u"Off");
            out.Text(u"/Result/Address/Crop", window.CropMode != 0 ? u"On" : u"Off", false);
            out.Int(u"/Result/Format/BytesPerLine", m_ulBytesPerLine);
            out.Int(u"/Result/Resolutions/X", window.XRes);
            out.Int(u"/Result/Resolutions/Y", window.YRes);
            out.Text(u"/Result/Address/DocumentSource", facts.documentSource);
            out.Text(u"/Result/Address/ImageSource", u"");
            out.Text(u"/Result/Address/ImageSourceFrontSide", facts.frontSource);
            out.Text(u"/Result/Address/ImageSourceBackSide", facts.backSource);
            out.Text(u"/Result/Address/Stream", u"");
            out.Text(u"/Result/Address/StreamFrontSide", facts.frontStream);
            out.Text(u"/Result/Address/StreamBackSide", facts.backStream);
            out.Int(u"/Result/Address/ImageFromTheStream", static_cast<long long>(m_ulStreamImageCount) - swapped);
            WritePixelFormat(out, facts);
            out.Text(u"/Result/Format/Compression", window.CompressType != 0 ? u"JPG" : u"None");
            WriteOrders(out, facts);
            const int bits = facts.bitsPerPixel;
            out.Int(u"/Result/ImageDimensions/Length", bEndOfImage ? m_aulSideLines[0] / 2 : 0);
            // Lines of each side that fill to length added after the scanner's data.
            out.Int(u"/Result/ImageDimensions/AddLines", bEndOfImage ? m_aulFilledLines[0] / 2 : 0, false);
            out.Int(u"/Result/ImageSize", bEndOfImage ? m_aulSideBytes[0] : 0);
            out.Int(u"/Result/Address/ByteOffset", static_cast<long long>(m_ulBytesPerLine) * lineOffset, false);
            out.Int(u"/Result/Address/NumberOfBytes", static_cast<long long>(m_ulBytesPerLine) * dwLines, false);
            out.Int(u"/Result/ImageDimensions/Width",
                    window.CropMode == 0 ? (bits > 0 ? static_cast<long long>(m_ulBytesPerLine) * 8 / bits : 0)
                                         : dwImageWidth);
            WriteOrigin(out, facts, window);
            WriteGammaAndDecision(out, facts, decision);
        };
        RecordSink record;
        fill(record);
        *pstrMetaData = ChunkText(cache, record, fill);
        result = *pstrMetaData ? TRUE : FALSE;
    } catch (const MetadataFailure& failure) {
        Q480_LOG_ERROR(u"GenerateMetaData failed because %s failed", failure.step.c_str());
    }
    return result;
}
