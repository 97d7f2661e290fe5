// The read path: the driver writes each chunk straight into the client's shared raster blocks;
// each chunk's metadata goes to the blocks' descriptor and into one "Operation" document, which
// ends up with the background data in the client's metadata buffer as the metadata block. The
// client's buffers stay attached while it names the same ones, so its reads write into pages
// already mapped.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/bstr_holders.h"
#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/shared_memory.h"
#include "platform/text.h"
#include "raster_formats.h"
#include "scanner.h"
#include "support/func_trace.h"
#include "support/xml/msxml6_store.h"
#include "znr/znr_hal_codes.h"

namespace halsvc {
namespace {

constexpr char16_t kNoMetaBuffer[] = u"None";
constexpr int kChunkDoesNotFit = 77;     // the driver's answer when the offered space is too small
constexpr int kBufferTooSmall = 0x8005;  // the driver's answer to a buffer below one chunk
constexpr LONG kSpaceTestLinesPerSide = 16; // LinesPerSide of the both-sides space test when missing
constexpr std::int64_t kMinimumNeed = 64;

// The metadata block's header: five little-endian 64-bit fields, then the text at 40.
constexpr std::uint64_t kMetaHeaderSize = 40;
enum MetaSideCode : std::uint64_t { kFrontOnly = 0, kBackOnly = 1, kBothSides = 2 };

void WriteLittleEndian64(BYTE* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<BYTE>(value >> (8 * i));
}

template <class Interface>
HRESULT CreateMemoryObject(REFCLSID clsid, CComPtr<Interface>& object)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IidOf<Interface>(), reinterpret_cast<void**>(&object));
}

// Whether the named mapping belongs to the user of the process calling in (any mapping when the
// call comes from this process), told without waiting on its file. The client names the
// buffers the service writes into.
bool IsCallersMapping(const std::u16string& name)
{
    HANDLE mapping = platform::OpenCallersFileMapping(FILE_MAP_READ, name.c_str());
    if (mapping)
        CloseHandle(mapping);
    return mapping || GetLastError() != ERROR_ACCESS_DENIED; // attaching reports why it cannot open it
}

// The descriptor values taken from chunk metadata: the field, the default and the setter.
struct NumberField {
    const char16_t* path;
    int defaultValue;
    HRESULT (IZNRRasterBlockDescriptor::*put)(LONG);
};

constexpr NumberField kNumberFields[] = {
    {u"Address/LinesPerSide", 0, &IZNRRasterBlockDescriptor::put_LinesPerSide},
    {u"Address/SideOrder", 0, &IZNRRasterBlockDescriptor::put_SideOrder},
    {u"Format/Alignment", -1, &IZNRRasterBlockDescriptor::put_Alignment},
    {u"Format/BytesPerLine", -1, &IZNRRasterBlockDescriptor::put_BytesPerLine},
    {u"Address/Page", -1, &IZNRRasterBlockDescriptor::put_Page},
    {u"Address/Image", -1, &IZNRRasterBlockDescriptor::put_Image},
    {u"ImageDimensions/Left", 0, &IZNRRasterBlockDescriptor::put_Left},
    {u"ImageDimensions/Top", 0, &IZNRRasterBlockDescriptor::put_Top},
    {u"ImageDimensions/Width", 0, &IZNRRasterBlockDescriptor::put_Width},
    {u"ImageDimensions/Length", 0, &IZNRRasterBlockDescriptor::put_Length},
    {u"Resolutions/X", 0, &IZNRRasterBlockDescriptor::put_XResolution},
    {u"Resolutions/Y", 0, &IZNRRasterBlockDescriptor::put_YResolution},
    {u"Format/BitsPerPixel", -1, &IZNRRasterBlockDescriptor::put_BitsPerPixel},
};

struct FormatField {
    const char16_t* name;
    LONG (*parse)(std::u16string_view);
    HRESULT (IZNRRasterBlockDescriptor::*put)(LONG);
};

constexpr FormatField kFormatFields[] = {
    {u"Compression", &ParseCompression, &IZNRRasterBlockDescriptor::put_Compression},
    {u"Pixels", &ParsePixels, &IZNRRasterBlockDescriptor::put_Pixels},
    {u"Interleave", &ParseInterleave, &IZNRRasterBlockDescriptor::put_Interleave},
    {u"LineOrder", &ParseLineOrder, &IZNRRasterBlockDescriptor::put_LineOrder},
    {u"PixelOrder", &ParsePixelOrder, &IZNRRasterBlockDescriptor::put_PixelOrder},
    {u"PixelGender", &ParsePixelGender, &IZNRRasterBlockDescriptor::put_PixelGender},
    {u"BitOrder", &ParseBitOrder, &IZNRRasterBlockDescriptor::put_BitOrder},
};

} // namespace

// What one Read call holds from its start to its end.
struct CZNRHALScannerBase::ReadCall {
    LONG sessionBoundary = 0;
    bool hasMetaBuffer = false;
    CComPtr<IZNRVBuffer> raster;
    CComPtr<IZNRVBuffer> meta;
    CComPtr<IZNRRasterBlocks> blocks;
    CComPtr<IZNRRasterBlockDescriptor> chunk;
    CComPtr<IZNRRasterBlockDescriptor> payload;
    CComPtr<IZNRRasterBlocksEx> extension;
    std::int64_t extraBytes = 0; // the extension's reserve
    bool extraApplied = false;
    bool duplex = false;
    LONG boundary = -1;
    LONG side = -1;            // the last chunk's
    std::int64_t lastNeed = 0; // the space the last chunk asked to be left for the next one
    std::vector<BYTE> background;
    bool backgroundHeld = false;
    bool backgroundFailed = false; // not tried again in this call
    HRESULT result = S_OK;
    ChunkFields fields; // the last chunk's
};

HRESULT CZNRHALScannerBase::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary)
{
    HRESULT hr = E_FAIL;
    CFuncTraceHolder trace(*this, u"raw_Read");
    trace.ReturnHRESULT(&hr, u"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                        strMMRasterName ? strMMRasterName : u"NULL", strMMMetaData ? strMMMetaData : u"NULL",
                        lSessionBoundary);
    const ObjectCall inProgress(*this);
    if (inProgress.Refused())
        return hr = RefusedCall(E_FAIL);
    const ReadInProgress reading(*this);
    try {
        operation_.Clear();
        if (!locked_) {
            Q480_LOG_ERROR(u"raw_Read HAL is not locked");
            return hr = ZNRHAL_E_NOT_LOCKED;
        }
        if (static_cast<DWORD>(lSessionBoundary) - 1 > 5) {
            Q480_LOG_ERROR(u"raw_Read Unknown session level 0x%08X", lSessionBoundary);
            return hr = ZNRHAL_E_INVALID_BOUNDARY;
        }
        ReadCall call;
        call.sessionBoundary = lSessionBoundary;
        // A missing metadata name is taken as "None".
        call.hasMetaBuffer = strMMMetaData && platform::BstrView(strMMMetaData) != kNoMetaBuffer;
        hr = PrepareRead(call, strMMRasterName, strMMMetaData);
        if (hr == S_OK)
            hr = ReadBlocks(call);
        SendPendingCancel(); // one that came in before a chunk that failed
        // The buffers stay attached from job to job while the client names the same ones, so
        // a batch's reads write into pages already mapped; a failed read lets them go.
        if (hr != S_OK)
            held_ = {};
        resultStore_->Close();
        return hr;
    } catch (...) {
        Q480_LOG_ERROR(u"raw_Read: out of memory");
        return hr = E_OUTOFMEMORY; // the only exceptions here are failed allocations
    }
}

HRESULT CZNRHALScannerBase::PrepareRead(ReadCall& call, BSTR rasterName, BSTR metaName)
{
    HRESULT hr = AttachClientBuffer(held_.raster, rasterName, call.raster);
    if (FAILED(hr))
        return hr;
    if (call.hasMetaBuffer)
        hr = AttachClientBuffer(held_.meta, metaName, call.meta);
    else if (FAILED(hr = CreateMemoryObject(CLSID_ZNRVBuffer, call.meta)))
        Q480_LOG_ERROR(u"raw_Read failed to create Meta VBuffer");
    if (FAILED(hr))
        return hr;
    if (!held_.blocks && FAILED(hr = CreateMemoryObject(CLSID_ZNRRasterBlocks, held_.blocks))) {
        Q480_LOG_ERROR(u"raw_Read failed to create RasterBlocks");
        return hr;
    }
    call.blocks = held_.blocks;
    {
        auto& state = ProcessState();
        std::lock_guard lock(state.readSessionLock);
        state.readSessionMarked = true;
        state.readSessionOwner = clientProcessId_;
    }
    if (FAILED(hr = call.blocks->put_RasterBuffer(call.raster))) {
        Q480_LOG_ERROR(u"raw_Read failed to take the raster buffer: 0x%08X", hr);
        return hr;
    }
    if (!held_.chunk && FAILED(hr = CreateMemoryObject(CLSID_ZNRRasterBlockDescriptor, held_.chunk))) {
        Q480_LOG_ERROR(u"raw_Read failed to create RasterBlock Descriptor");
        return hr;
    }
    call.chunk = held_.chunk;
    // Without its descriptor the payload could carry no error or boundary.
    if (FAILED(hr = call.blocks.QueryInterface(&call.payload)))
        return hr;
    if (SUCCEEDED(call.blocks.QueryInterface(&call.extension))) {
        LONG reserve = 0;
        if (SUCCEEDED(call.extension->get_Reserve(&reserve)))
            call.extraBytes = reserve;
    }
    return call.blocks->First();
}

// The buffer of that name as held from the last read, else attached now and held.
HRESULT CZNRHALScannerBase::AttachClientBuffer(HeldBuffer& held, BSTR name, CComPtr<IZNRVBuffer>& buffer)
{
    const std::u16string wanted(platform::BstrView(name));
    if (!IsPlainMappingName(wanted)) {
        Q480_LOG_ERROR(u"raw_Read refused the buffer name %s", wanted.c_str());
        return E_INVALIDARG;
    }
    if (!IsCallersMapping(wanted)) {
        Q480_LOG_ERROR(u"raw_Read refused the buffer of another user: %s", wanted.c_str());
        return E_ACCESSDENIED;
    }
    if (held.buffer && held.name == wanted) {
        buffer = held.buffer;
        return S_OK;
    }
    held = {};
    CComPtr<IZNRVBuffer> attached;
    HRESULT hr = CreateMemoryObject(CLSID_ZNRVBuffer, attached);
    if (FAILED(hr)) {
        Q480_LOG_ERROR(u"raw_Read failed to create VBuffer");
        return hr;
    }
    hr = attached->Attach(name);
    if (FAILED(hr)) {
        Q480_LOG_ERROR(u"raw_Read failed to attach the buffer %s: 0x%08X", wanted.c_str(), hr);
        return hr;
    }
    held = {wanted, attached};
    buffer = attached;
    return S_OK;
}

HRESULT CZNRHALScannerBase::ReadBlocks(ReadCall& call)
{
    for (;;) {
        ULONGLONG blockSize = 0;
        if (FAILED(call.blocks->get_BlockSize(&blockSize)) || FAILED(call.blocks->put_BytesUsed(0)))
            return E_OUTOFMEMORY;
        if (!ReadChunks(call, blockSize))
            return E_OUTOFMEMORY; // a block mapping call failed: no metadata block
        if (call.extension && call.side != ZNR_SIDE_BOTH && call.duplex && call.result == S_OK &&
            call.boundary < call.sessionBoundary) {
            // The other side's next line set must fit too: keep room for it from now on.
            call.extension->put_Reserve(static_cast<LONG>(call.lastNeed));
            call.extraApplied = true;
        }
        if (call.result != S_OK || call.boundary >= call.sessionBoundary)
            break;
        call.result = call.blocks->Next();
        if (call.result != S_OK)
            break;
    }
    HRESULT hr = call.result == S_FALSE ? S_OK : call.result;
    if (call.hasMetaBuffer) {
        const HRESULT written = WriteMetaBlock(call);
        if (SUCCEEDED(hr) && FAILED(written))
            hr = written;
    }
    return hr;
}

bool CZNRHALScannerBase::ReadChunks(ReadCall& call, ULONGLONG blockSize)
{
    std::int64_t remaining = static_cast<std::int64_t>(blockSize);
    bool firstChunk = true;
    ULONGLONG bytesUsed = 0;
    for (;;) {
        ULONGLONG size = 0;
        BYTE* data = nullptr;
        if (FAILED(call.blocks->get_BlockSize(&size)) ||
            FAILED(call.blocks->MapBlock(size - static_cast<ULONGLONG>(remaining), static_cast<ULONGLONG>(remaining),
                                         &data)))
            return false;
        if (!data) {
            call.result = E_OUTOFMEMORY;
            Q480_LOG_ERROR(u"raw_Read failed to map the current RasterBlock");
            return true;
        }
        std::size_t delivered = static_cast<std::size_t>(remaining);
        CComBSTR metadata;
        DWORD boundary = 0;
        const BOOL read = ReadLLD(DeviceHandle(), data, &delivered, &metadata, &boundary);
        call.blocks->UnmapBlock(data);
        if (!read) {
            RecordReadFailure(call, metadata, static_cast<LONG>(boundary), bytesUsed == 0);
            return true;
        }
        // The driver reports at most what it was offered; more would be a fault of its own.
        const auto chunkBytes = static_cast<std::int32_t>(delivered);
        if (chunkBytes < 0 || chunkBytes > remaining) {
            Q480_LOG_ERROR(u"raw_Read: the LLD reported %u bytes for %I64d offered", static_cast<unsigned>(delivered),
                           remaining);
            call.result = E_FAIL;
            return true;
        }
        bytesUsed += static_cast<ULONGLONG>(chunkBytes);
        call.blocks->put_BytesUsed(bytesUsed);
        if (!operation_.AppendResult(metadata, *resultStore_, call.fields)) {
            call.result = E_FAIL;
            Q480_LOG_ERROR(u"raw_Read failed to parse LLD meta data");
            return true;
        }
        if (!CopyMetaToRasterBlock(call.fields, call.chunk, firstChunk, call.duplex)) {
            call.result = E_FAIL;
            Q480_LOG_ERROR(u"raw_Read failed to copy the meta data to a RasterBlock Descriptor");
            return true;
        }
        firstChunk = false;
        remaining -= chunkBytes;
        remaining = RemainingAfterSpaceTest(call, remaining);

        call.boundary = static_cast<LONG>(boundary);
        call.chunk->put_Boundary(call.boundary);
        call.result = call.payload->CopyFrom(call.chunk);
        if (call.result != S_OK) {
            Q480_LOG_ERROR(u"raw_Read failed to copy the RasterBlock Descriptor");
            return true;
        }
        call.blocks->put_State(call.boundary);
        if (call.fields.Int(u"Address/ImageFromTheStream", 1) == 1 && !call.backgroundHeld &&
            !call.backgroundFailed)
            FetchBackgroundData(call);
        if (cancelPending_ || callsAbandoned_) {
            EndJobOnCancel(call);
            return true;
        }
        if (call.boundary != ZNR_BOUNDARY_IMAGE || remaining <= 0 || (call.side != ZNR_SIDE_BOTH && call.duplex))
            return true;
    }
}

// A cancel the client sent during this Read: the driver cancels the scan after the chunk just
// read, which ends the job (state 6) and the Read (E_ABORT, as a cancelled pipeline answers).
void CZNRHALScannerBase::EndJobOnCancel(ReadCall& call)
{
    SendPendingCancel();
    call.boundary = ZNR_BOUNDARY_JOB;
    call.chunk->put_Boundary(call.boundary);
    call.payload->CopyFrom(call.chunk);
    call.blocks->put_State(call.boundary);
    call.result = E_ABORT;
}

void CZNRHALScannerBase::SendPendingCancel()
{
    if (!cancelPending_.exchange(false))
        return;
    Q480_LOG_INFO(u"raw_Read: the client cancelled the job");
    CallDriver(DeviceHandle(), LLD_CC_CANCEL_OPERATION, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
}

CZNRHALScannerBase::ReadInProgress::~ReadInProgress()
{
    scanner_.readInProgress_ = false;
    scanner_.cancelPending_ = false;
}

std::int64_t CZNRHALScannerBase::RemainingAfterSpaceTest(ReadCall& call, std::int64_t remaining)
{
    LONG side = -1, bytesPerLine = -1, width = 0, bitsPerPixel = -1;
    call.chunk->get_Side(&side);
    call.chunk->get_BytesPerLine(&bytesPerLine);
    call.chunk->get_Width(&width);
    call.chunk->get_BitsPerPixel(&bitsPerPixel);
    call.side = side;
    // A both-sides chunk: the next one holds a line set of both sides. A missing BytesPerLine
    // makes the product negative: no test then.
    if (side == ZNR_SIDE_BOTH) {
        const std::int64_t linesPerSide = call.fields.Int(u"Address/LinesPerSide", kSpaceTestLinesPerSide);
        const std::int64_t bothSides = std::int64_t{bytesPerLine} * linesPerSide * 2;
        if (bothSides > 0 && remaining < bothSides)
            remaining = 0;
    }
    const std::int64_t lineBytes =
        bytesPerLine > 0 ? bytesPerLine : std::int64_t{width} * std::int64_t{bitsPerPixel} / 8;
    std::int64_t need = lineBytes * (call.duplex ? 2 : 1) + (call.extraApplied ? call.extraBytes : 0);
    need = std::max(need, kMinimumNeed);
    call.lastNeed = need;
    return remaining < need ? 0 : remaining;
}

void CZNRHALScannerBase::RecordReadFailure(ReadCall& call, BSTR errorXml, LONG boundary, bool blockEmpty)
{
    call.result = E_FAIL;
    bool loaded = errorXml && resultStore_->LoadXML(errorXml) && resultStore_->SelectRoot();
    int code = loaded ? resultStore_->GetValueInt(u"/Result/ErrorCode", 1) : 1;
    if (code == kChunkDoesNotFit && !blockEmpty) {
        call.result = S_OK; // the block is full: the call goes on with the next one
        return;
    }
    if (code == kChunkDoesNotFit) {
        // Not even an empty block takes the chunk, so no later block would: the client's blocks
        // are too small, and asking on would answer the same for ever.
        Q480_LOG_ERROR(u"raw_Read: a whole block is too small for the next chunk");
        code = kBufferTooSmall;
        loaded = false;
    }
    RecordDriverError(call, loaded, code);
    call.payload->put_Boundary(boundary);
    call.blocks->put_State(boundary);
    call.boundary = boundary;
}

void CZNRHALScannerBase::RecordDriverError(ReadCall& call, bool errorLoaded, int code)
{
    std::u16string description;
    if (errorLoaded) {
        operation_.AppendCurrentNode(*resultStore_);
        resultStore_->GetValue(u"/Result/Description", description);
    }
    call.payload->put_ErrorCode(code);
    LONG reported = code;
    call.payload->get_ErrorCode(&reported);
    Q480_LOG_ERROR(u"raw_Read failed to read from the LLD: Error=0x%08X Description=%s", reported, description.c_str());
}

void CZNRHALScannerBase::FetchBackgroundData(ReadCall& call)
{
    std::size_t size = 0;
    {
        CComBSTR probeText;
        BYTE noRoom = 0; // a buffer of capacity 0: the driver answers the size it needs
        CallDriver(DeviceHandle(), LLD_CC_GET_BACKGROUND_DATA, nullptr, &probeText, nullptr, 0, &noRoom, &size);
    }
    if (size == 0)
        return; // none yet: asked again after the next chunk
    std::u16string errorXml;
    bool fetched = false;
    if (size <= platform::kMaxMappingSize) {
        call.background.assign(size, 0);
        CComBSTR text;
        fetched = CallDriver(DeviceHandle(), LLD_CC_GET_BACKGROUND_DATA, nullptr, &text, nullptr, 0,
                             call.background.data(), &size, nullptr, &errorXml) &&
                  size <= call.background.size();
    }
    if (fetched) {
        call.background.resize(size);
        call.backgroundHeld = true;
        return;
    }
    call.background.clear();
    call.backgroundFailed = true;
    call.result = E_FAIL;
    const bool loaded = resultStore_->LoadXML(errorXml.c_str()) && resultStore_->SelectRoot();
    RecordDriverError(call, loaded, loaded ? resultStore_->GetValueInt(u"/Result/ErrorCode", 1) : 1);
}

HRESULT CZNRHALScannerBase::WriteMetaBlock(ReadCall& call)
{
    std::u16string text = operation_.Text();
    std::uint64_t sideCode = kBothSides;
    if (const auto& address = operation_.Address(); address && address->scanMode == u"Simplex")
        sideCode = address->side == u"Back" ? kBackOnly : kFrontOnly;

    const std::uint64_t textBytes = 2 * text.size() + 2;
    const std::uint64_t dataBytes = call.background.size();
    BYTE* block = nullptr;
    HRESULT hr = S_OK;
    if (FAILED(call.meta->Map(0, kMetaHeaderSize + textBytes + dataBytes, &block)) || !block) {
        // Too large for the client's buffer: an empty block, so that the client never takes the
        // previous sheet's block for this one's.
        Q480_LOG_ERROR(u"raw_Read: the metadata block of %I64u bytes does not fit the metadata buffer",
                       kMetaHeaderSize + textBytes + dataBytes);
        text.clear();
        call.background.clear();
        hr = E_FAIL;
        if (FAILED(call.meta->Map(0, kMetaHeaderSize + 2, &block)) || !block)
            return hr;
    }
    const std::uint64_t writtenText = 2 * text.size() + 2;
    WriteLittleEndian64(block, kMetaHeaderSize);
    WriteLittleEndian64(block + 8, writtenText);
    WriteLittleEndian64(block + 16, kMetaHeaderSize + writtenText);
    WriteLittleEndian64(block + 24, call.background.size());
    WriteLittleEndian64(block + 32, sideCode);
    BYTE* at = block + kMetaHeaderSize;
    for (char16_t unit : text) {
        *at++ = static_cast<BYTE>(unit);
        *at++ = static_cast<BYTE>(unit >> 8);
    }
    *at++ = 0;
    *at++ = 0;
    std::copy(call.background.begin(), call.background.end(), at);
    call.meta->Unmap(block);
    return hr;
}

bool CZNRHALScannerBase::CopyMetaToRasterBlock(const ChunkFields& fields, IZNRRasterBlockDescriptor* descriptor,
                                               bool firstChunk, bool& duplex)
{
    for (const FormatField& field : kFormatFields) {
        const std::u16string* text = fields.Text(u"Format", field.name);
        if (!text) {
            Q480_LOG_ERROR(u"CopyMetaToRasterBlock failed to read %s", field.name);
            return false;
        }
        if (FAILED((descriptor->*field.put)(field.parse(*text))))
            return false;
    }
    const std::u16string* side = fields.Text(u"Address/Side");
    const std::u16string* scanMode = fields.Text(u"Address/ScanMode");
    if (!side || FAILED(descriptor->put_Side(ParseSide(*side))) || !scanMode) {
        Q480_LOG_ERROR(u"CopyMetaToRasterBlock failed to read Side");
        return false;
    }
    duplex = *scanMode == u"Duplex";
    for (const NumberField& field : kNumberFields)
        if (FAILED((descriptor->*field.put)(fields.Int(field.path, field.defaultValue))))
            return false;
    const int lines = fields.Int(u"Address/NumberOfLines", -1);
    if (firstChunk)
        return SUCCEEDED(descriptor->put_LineOffset(fields.Int(u"Address/LineOffset", -1))) &&
               SUCCEEDED(descriptor->put_NumberOfLines(lines));
    LONG current = 0;
    return SUCCEEDED(descriptor->get_NumberOfLines(&current)) && SUCCEEDED(descriptor->put_NumberOfLines(current + lines));
}

} // namespace halsvc
