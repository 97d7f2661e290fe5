// The pipeline host: the payload, the source module's Configure and Produce, and the sheet put
// together from the payload's blocks.
#include "pipeline/pipeline_host.h"

#include <algorithm>
#include <cstring>

#include "platform/com/bstr_holders.h"
#include "platform/com/object.h"
#include "platform/com/runtime.h"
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
    LONG length = 0;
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
    };
    for (HRESULT hr : results)
        if (FAILED(hr))
            return hr;
    return S_OK;
}

std::size_t SideIndex(LONG side) { return side == ZNR_SIDE_BACK ? 1 : 0; }

// The sheet's image of one side, made when its first bytes arrive, in the room kept for the side
// (made as large as the side was on the last sheet); the latest block's format.
SideImage& SideOf(Sheet& sheet, LONG side, const BlockFormat& format, std::vector<BYTE>& room, std::size_t lastBytes)
{
    auto found = std::find_if(sheet.sides.begin(), sheet.sides.end(), [&](const SideImage& s) { return s.side == side; });
    if (found == sheet.sides.end()) {
        found = sheet.sides.emplace(sheet.sides.end());
        found->data = std::move(room);
        found->data.clear();
        found->data.reserve(lastBytes);
    }
    SideImage& image = *found;
    image.side = side;
    image.compression = format.compression;
    image.pixels = format.pixels;
    image.interleave = format.interleave;
    image.pixelGender = format.pixelGender;
    image.bitsPerPixel = format.bitsPerPixel;
    image.bytesPerLine = format.bytesPerLine;
    image.width = format.width;
    image.xResolution = format.xResolution;
    image.yResolution = format.yResolution;
    if (format.side != ZNR_SIDE_BOTH && format.length > 0)
        image.length = format.length;
    return image;
}

void Append(SideImage& image, const BYTE* data, std::size_t size) { image.data.insert(image.data.end(), data, data + size); }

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
        const auto sideImage = [&](LONG side) -> SideImage& {
            return SideOf(sheet, side, format, sideRoom_[SideIndex(side)], lastSideBytes_[SideIndex(side)]);
        };
        if (format.side == ZNR_SIDE_BOTH) {
            // Interleaved duplex: runs of LinesPerSide lines, the first side named by SideOrder.
            const std::uint64_t run = std::uint64_t(std::max<LONG>(format.linesPerSide, 1)) *
                                      std::uint64_t(std::max<LONG>(format.bytesPerLine, 1));
            for (std::uint64_t at = 0; at < used; at += run) {
                const bool firstSide = (at / run) % 2 == 0;
                const LONG side = firstSide == (format.sideOrder == 0) ? ZNR_SIDE_FRONT : ZNR_SIDE_BACK;
                Append(sideImage(side), data + at, std::min<std::uint64_t>(run, used - at));
            }
        } else {
            Append(sideImage(format.side == ZNR_SIDE_BACK ? ZNR_SIDE_BACK : ZNR_SIDE_FRONT), data, used);
        }
        payload_->UnmapBlock(data);
        taken += used;
    }
    return FAILED(step) ? step : S_OK;
}

void PipelineHost::KeepRoom(Sheet& sheet)
{
    for (SideImage& image : sheet.sides) {
        std::vector<BYTE>& room = sideRoom_[SideIndex(image.side)];
        if (image.data.capacity() > room.capacity())
            room = std::move(image.data);
    }
    sheet = Sheet{};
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
        LONG state = 0;
        if (FAILED(hr = payload_->get_State(&state)))
            return hr;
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
    CComBSTR text;
    platform::xml::Document document;
    platform::xml::Node root;
    platform::xml::NodeList failures;
    if (FAILED(descriptor_->get_Metadata(&text)) || FAILED(platform::xml::Document::Create(document)) ||
        document.LoadXml(text.View()) != S_OK || document.GetDocumentElement(root) != S_OK ||
        root.SelectNodes(u"Result[ErrorCode]", failures) != S_OK || failures.Length() == 0)
        return error;
    platform::xml::Node last;
    for (platform::xml::Node node; failures.NextNode(node) == S_OK;)
        last = node;
    std::u16string value;
    platform::xml::Node field;
    if (last.SelectSingleNode(u"ErrorCode", field) == S_OK && field.GetText(value) == S_OK)
        error.code = platform::ParseIntW(value);
    if (last.SelectSingleNode(u"Description", field) == S_OK && field.GetText(value) == S_OK)
        error.description = value;
    return error;
}

} // namespace pipeline
