// The pipeline host: the payload, the source module's Configure and Produce, and the sheet put
// together from the payload's blocks.
#include "pipeline/pipeline_host.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/com/bstr_holders.h"
#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/xml/dom.h"
#include "znr/znr_hal_codes.h"

namespace pipeline {

HRESULT PipelineControl::get_Cancelled(VARIANT_BOOL* cancelled)
{
    if (!cancelled)
        return E_POINTER;
    *cancelled = cancelled_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

namespace {

template <class Interface>
HRESULT Query(IUnknown* object, CComPtr<Interface>& result)
{
    return object ? object->QueryInterface(IidOf<Interface>(), reinterpret_cast<void**>(&result)) : E_POINTER;
}

// The format of one block, as its descriptor tells it.
struct BlockFormat {
    LONG side = 0, compression = 0, pixels = 0, interleave = 0, pixelGender = 0, bitsPerPixel = 0;
    LONG bytesPerLine = 0, width = 0, xResolution = 0, yResolution = 0, linesPerSide = 0, sideOrder = 0;
    LONG length = 0, lineOffset = 0;
};

HRESULT ReadFormat(IZNRRasterBlockDescriptor* descriptor, BlockFormat& format)
{
    const HRESULT results[] = {
        descriptor->get_Side(&format.side),
        descriptor->get_Compression(&format.compression),
        descriptor->get_Pixels(&format.pixels),
        descriptor->get_Interleave(&format.interleave),
        descriptor->get_PixelGender(&format.pixelGender),
        descriptor->get_BitsPerPixel(&format.bitsPerPixel),
        descriptor->get_BytesPerLine(&format.bytesPerLine),
        descriptor->get_Width(&format.width),
        descriptor->get_XResolution(&format.xResolution),
        descriptor->get_YResolution(&format.yResolution),
        descriptor->get_LinesPerSide(&format.linesPerSide),
        descriptor->get_SideOrder(&format.sideOrder),
        descriptor->get_Length(&format.length),
        descriptor->get_LineOffset(&format.lineOffset),
    };
    for (HRESULT hr : results)
        if (FAILED(hr))
            return hr;
    return S_OK;
}

std::size_t SideIndex(LONG side) { return side == ZNR_SIDE_BACK ? 1 : 0; }

// The sheet's image of one side, made when its first bytes arrive, in the room kept for the side
// (made as large as the side was on the last sheet); the latest block's format.
SideImage& SideOf(Sheet& sheet, LONG side, std::vector<BYTE>& room, std::size_t lastBytes)
{
    auto found = std::find_if(sheet.sides.begin(), sheet.sides.end(), [&](const SideImage& s) { return s.side == side; });
    if (found == sheet.sides.end()) {
        found = sheet.sides.emplace(sheet.sides.end());
        found->side = side;
        found->data = std::move(room);
        found->data.clear();
        found->data.reserve(lastBytes);
    }
    return *found;
}

void TakeFormat(SideImage& image, const BlockFormat& format)
{
    image.compression = format.compression;
    image.pixels = format.pixels;
    image.interleave = format.interleave;
    image.pixelGender = format.pixelGender;
    image.bitsPerPixel = format.bitsPerPixel;
    image.bytesPerLine = format.bytesPerLine;
    image.width = format.width;
    image.xResolution = format.xResolution;
    image.yResolution = format.yResolution;
    if (format.length > 0)
        image.length = format.length;
}

void Append(SideImage& image, const BYTE* data, std::size_t size) { image.data.insert(image.data.end(), data, data + size); }

// A block of the interleaved stream goes where its line offset puts it: the stream's lines are
// counted over both sides, so the split does not depend on how the lines came in chunks and blocks.
void Place(std::vector<BYTE>& stream, LONG lineOffset, LONG bytesPerLine, const BYTE* data, std::size_t size)
{
    const std::uint64_t at = std::uint64_t(std::max<LONG>(lineOffset, 0)) * std::uint64_t(std::max<LONG>(bytesPerLine, 0));
    if (at <= stream.size())
        stream.resize(at);
    stream.insert(stream.end(), data, data + size);
}

// Lines [first, first + 2 x sideLines) of an interleaved stream: runs of `run` lines of each side
// in turn, the first side first, and a last pair of shorter runs when a side's lines are no
// multiple of the run.
void SplitLines(const std::vector<BYTE>& stream, std::size_t lineBytes, std::size_t first, std::size_t sideLines,
                std::size_t run, std::array<SideImage*, 2> sides)
{
    std::size_t line = first;
    for (std::size_t done = 0; done < sideLines;) {
        const std::size_t lines = std::min(run, sideLines - done);
        for (SideImage* side : sides) {
            const std::size_t from = std::min(line * lineBytes, stream.size());
            const std::size_t to = std::min((line + lines) * lineBytes, stream.size());
            Append(*side, stream.data() + from, to - from);
            line += lines;
        }
        done += lines;
    }
}

// The text of a Result's field; empty when it has none.
std::u16string FieldOf(const platform::xml::Node& result, std::u16string_view path)
{
    std::u16string value;
    platform::xml::Node field;
    if (result.SelectSingleNode(path, field) != S_OK || field.GetText(value) != S_OK)
        value.clear();
    return value;
}

// The Result elements of the source's metadata document that match the path.
HRESULT SelectResults(IZNRRasterBlockDescriptor* descriptor, std::u16string_view path, platform::xml::Document& document,
                      platform::xml::NodeList& results)
{
    CComBSTR text;
    platform::xml::Node root;
    HRESULT hr = descriptor->get_Metadata(&text);
    if (SUCCEEDED(hr))
        hr = platform::xml::Document::Create(document);
    if (SUCCEEDED(hr) && (document.LoadXml(text.View()) != S_OK || document.GetDocumentElement(root) != S_OK))
        hr = S_FALSE;
    return hr == S_OK ? root.SelectNodes(path, results) : hr;
}

} // namespace

HRESULT PipelineHost::Create(IUnknown* source, ULONGLONG blockSize, LONG blockCount,
                             std::unique_ptr<PipelineHost>& host)
{
    std::unique_ptr<PipelineHost> made(new PipelineHost);
    HRESULT hr = Query(source, made->source_);
    if (SUCCEEDED(hr))
        hr = Query(source, made->memory_);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRRasterBlocks,
                              reinterpret_cast<void**>(&made->payload_));
    if (SUCCEEDED(hr))
        hr = made->payload_->Allocate(blockSize, blockCount);
    if (SUCCEEDED(hr))
        hr = made->payload_.QueryInterface(&made->descriptor_);
    CComPtr<IUnknown> raster;
    CComPtr<IZNRVBuffer> buffer;
    if (SUCCEEDED(hr))
        hr = made->payload_->get_RasterBuffer(&raster);
    if (SUCCEEDED(hr))
        hr = raster.QueryInterface(&buffer);
    ULONGLONG size = 0;
    if (SUCCEEDED(hr))
        hr = buffer->get_Size(&size);
    if (SUCCEEDED(hr))
        hr = buffer->get_Name(&made->rasterName_);
    if (FAILED(hr))
        return hr;
    hr = made->memory_->raw_CreateMMFile(made->rasterName_, static_cast<LONG>(size));
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    made->controlObject_ = platform::ComObject<PipelineControl>::New(&hr);
    if (!made->controlObject_) {
        made->memory_->raw_ReleaseMMFile(made->rasterName_);
        return hr;
    }
    made->control_.Attach(static_cast<IZNRPipelineControl*>(made->controlObject_));
    host = std::move(made);
    return S_OK;
}

PipelineHost::~PipelineHost()
{
    if (memory_ && rasterName_)
        memory_->raw_ReleaseMMFile(rasterName_);
}

HRESULT PipelineHost::Configure(const std::u16string& settings)
{
    return source_->raw_Configure(0, nullptr, nullptr, control_, CComBSTR(settings));
}

void PipelineHost::Cancel() { controlObject_->Cancel(); }

// Blocks the source does not reach keep what an earlier payload left in them: clear them all.
HRESULT PipelineHost::ResetBlocks()
{
    HRESULT hr = payload_->put_State(0);
    if (FAILED(hr))
        return hr;
    HRESULT step = payload_->First();
    for (; step == S_OK; step = payload_->Next())
        if (FAILED(hr = payload_->put_BytesUsed(0)))
            return hr;
    return FAILED(step) ? step : S_OK;
}

HRESULT PipelineHost::TakeBlocks(Sheet& sheet, ULONGLONG& taken, LONG& lastBoundary)
{
    taken = 0;
    lastBoundary = 0;
    HRESULT step = payload_->First();
    for (; step == S_OK; step = payload_->Next()) {
        ULONGLONG used = 0;
        HRESULT hr = payload_->get_BytesUsed(&used);
        if (FAILED(hr))
            return hr;
        if (used == 0)
            continue;
        BlockFormat format;
        BYTE* data = nullptr;
        if (FAILED(hr = ReadFormat(descriptor_, format)) || FAILED(hr = descriptor_->get_Boundary(&lastBoundary)) ||
            FAILED(hr = payload_->MapBlock(0, used, &data)))
            return hr;
        if (format.side == ZNR_SIDE_BOTH) {
            TakeFormat(interleaved_, format);
            interleavedRun_ = std::max<LONG>(format.linesPerSide, 1);
            interleavedBackFirst_ = format.sideOrder != 0;
            Place(interleavedLines_, format.lineOffset, format.bytesPerLine, data, used);
        } else {
            const LONG side = format.side == ZNR_SIDE_BACK ? ZNR_SIDE_BACK : ZNR_SIDE_FRONT;
            SideImage& image = SideOf(sheet, side, sideRoom_[SideIndex(side)], lastSideBytes_[SideIndex(side)]);
            TakeFormat(image, format);
            Append(image, data, used);
        }
        payload_->UnmapBlock(data);
        taken += used;
    }
    return FAILED(step) ? step : S_OK;
}

void PipelineHost::TakeImageEnds(Sheet& sheet)
{
    platform::xml::Document document;
    platform::xml::NodeList ends;
    if (SelectResults(descriptor_, u"Result[ImageDimensions/Length > 0]", document, ends) != S_OK)
        return;
    for (platform::xml::Node end; ends.NextNode(end) == S_OK;) {
        const std::u16string side = FieldOf(end, u"Address/Side");
        if (side == u"Both") {
            interleavedFill_ = std::max(0, platform::ParseIntW(FieldOf(end, u"ImageDimensions/AddLines")));
            continue;
        }
        const LONG code = side == u"Back" ? ZNR_SIDE_BACK : ZNR_SIDE_FRONT;
        auto image = std::find_if(sheet.sides.begin(), sheet.sides.end(), [&](const SideImage& s) { return s.side == code; });
        const std::u16string mcus = FieldOf(end, u"Format/JPG_MCU");
        if (image != sheet.sides.end() && !mcus.empty())
            image->restartInterval = std::max(0, platform::ParseIntW(mcus));
    }
}

HRESULT PipelineHost::SplitInterleaved(Sheet& sheet, ReadError& error)
{
    if (interleavedLines_.empty() || interleaved_.bytesPerLine <= 0)
        return S_OK;
    const std::size_t lineBytes = static_cast<std::size_t>(interleaved_.bytesPerLine);
    const std::size_t run = static_cast<std::size_t>(interleavedRun_);
    // An interleaving scanner sends both sides at one length, so the stream is whole pairs of
    // lines; any other stream would split into sides that mix lines of both.
    const std::size_t lines = interleavedLines_.size() / lineBytes;
    if (interleavedLines_.size() % lineBytes != 0 || lines % 2 != 0) {
        error = ReadError{0, u"the interleaved image of both sides (" +
                                 platform::FromUtf8(std::to_string(interleavedLines_.size())) + u" bytes in lines of " +
                                 platform::FromUtf8(std::to_string(lineBytes)) +
                                 u") is not two sides of one length"};
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    const std::size_t sideLines = lines / 2;
    const std::size_t filled = std::min(sideLines, static_cast<std::size_t>(interleavedFill_));
    std::array<SideImage*, 2> sides{};
    sheet.sides.reserve(sheet.sides.size() + 2); // the first side's place stays where it is
    for (LONG side : {ZNR_SIDE_FRONT, ZNR_SIDE_BACK}) {
        SideImage& image = SideOf(sheet, side, sideRoom_[SideIndex(side)], lastSideBytes_[SideIndex(side)]);
        std::vector<BYTE> room = std::move(image.data);
        image = interleaved_;
        image.side = side;
        image.data = std::move(room);
        image.length = static_cast<LONG>(sideLines);
        sides[SideIndex(side)] = &image;
    }
    if (interleavedBackFirst_)
        std::swap(sides[0], sides[1]);
    // The scanner's lines, then the lines the source filled in, each in runs of both sides.
    SplitLines(interleavedLines_, lineBytes, 0, sideLines - filled, run, sides);
    SplitLines(interleavedLines_, lineBytes, 2 * (sideLines - filled), filled, run, sides);
    return S_OK;
}

void PipelineHost::KeepRoom(Sheet& sheet)
{
    for (SideImage& image : sheet.sides) {
        std::vector<BYTE>& room = sideRoom_[SideIndex(image.side)];
        if (image.data.capacity() > room.capacity())
            room = std::move(image.data);
    }
    sheet = Sheet{};
    interleavedLines_.clear();
    interleavedFill_ = 0;
}

HRESULT PipelineHost::ReadSheet(Sheet& sheet, ReadError& error)
{
    KeepRoom(sheet);
    error = ReadError{};
    for (;;) {
        HRESULT hr = ResetBlocks();
        if (FAILED(hr))
            return hr;
        const HRESULT produced = source_->raw_Produce(payload_);
        ULONGLONG taken = 0;
        LONG lastBoundary = 0;
        if (FAILED(hr = TakeBlocks(sheet, taken, lastBoundary)))
            return hr;
        TakeImageEnds(sheet);
        LONG state = 0;
        if (FAILED(hr = payload_->get_State(&state)))
            return hr;
        // A stream the split refuses gives no page, whether or not the job was cancelled meanwhile.
        ReadError splitError;
        if (const HRESULT split = state >= ZNR_BOUNDARY_SHEET ? SplitInterleaved(sheet, splitError) : S_OK;
            FAILED(split) && (SUCCEEDED(produced) || produced == E_ABORT)) {
            error = std::move(splitError);
            return split;
        }
        if (produced == E_ABORT) {
            // The source reads on to the sheet's end or the last block before it looks at the
            // cancel: a sheet cut at the blocks' end is no page.
            if (lastBoundary < ZNR_BOUNDARY_SHEET)
                sheet.sides.clear();
            sheet.boundary = ZNR_BOUNDARY_JOB;
            return produced;
        }
        if (FAILED(produced)) {
            error = LastError();
            return produced;
        }
        if (state >= ZNR_BOUNDARY_SHEET) {
            sheet.boundary = state;
            for (const SideImage& image : sheet.sides)
                lastSideBytes_[SideIndex(image.side)] = image.data.size();
            return sheet.sides.empty() ? S_FALSE : S_OK;
        }
        if (taken == 0)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
}

ReadError PipelineHost::LastError()
{
    ReadError error;
    platform::xml::Document document;
    platform::xml::NodeList failures;
    if (SelectResults(descriptor_, u"Result[ErrorCode]", document, failures) != S_OK || failures.Length() == 0)
        return error;
    platform::xml::Node last;
    for (platform::xml::Node node; failures.NextNode(node) == S_OK;)
        last = node;
    const std::u16string code = FieldOf(last, u"ErrorCode");
    if (!code.empty())
        error.code = platform::ParseIntW(code);
    error.description = FieldOf(last, u"Description");
    return error;
}

} // namespace pipeline
