// The raster-blocks object: blocks of a shared raster buffer and their shared records.
#include "raster_blocks.h"

#include <cstring>

#include "library_module.h"
#include "platform/com/object.h"
#include "virtual_buffer.h"

namespace memmgr {
namespace {

// Null data with size 0 is valid and empties the target. The exception is turned into a result
// here because it must not cross the COM interface.
HRESULT CopyInto(std::vector<BYTE>& target, const BYTE* data, ULONG size)
{
    if (!data && size != 0)
        return E_POINTER;
    try {
        target.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Hands out a pointer into the vector, not a copy. It stays valid until the same data is set again
// or the object goes away, and the caller must not free it.
HRESULT HandOut(std::vector<BYTE>& source, BYTE** data, ULONG* size)
{
    if (!data || !size)
        return E_POINTER;
    *data = source.empty() ? nullptr : source.data();
    *size = static_cast<ULONG>(source.size());
    return S_OK;
}

} // namespace

platform::ComModule& RasterBlocks::Module() { return LibraryModule(); }

RasterBlocks::~RasterBlocks() { DropBuffer(); }

// Returns the object to its state without a buffer; a second call does nothing more. The front and
// back data are kept, since they do not belong to the buffer.
void RasterBlocks::DropBuffer()
{
    // Must come before the release, which may destroy the buffer and the view that base_ points
    // into.
    if (buffer_ && base_)
        buffer_->Unmap(base_);
    buffer_.Release();
    base_ = nullptr;
    geometry_.reset();
    current_ = 0;
    blockMapsOut_ = 0;
}

RasterHeader* RasterBlocks::Header() const { return reinterpret_cast<RasterHeader*>(base_); }

// The records follow the header directly, so block 2 has its record at base_ +
// sizeof(RasterHeader) + 2 * sizeof(BlockRecord). This stays in range because current_ is kept
// below the validated block count.
BlockRecord* RasterBlocks::CurrentRecord() const
{
    if (!base_)
        return nullptr;
    return reinterpret_cast<BlockRecord*>(base_ + sizeof(RasterHeader)) + current_;
}

// Connects the inherited descriptor methods to the current block: after Next() the same getters
// and setters work on the next record.
DescriptorValues* RasterBlocks::Values()
{
    BlockRecord* record = CurrentRecord();
    return record ? &record->values : nullptr;
}

// Builds and labels a fresh buffer, then takes it through put_RasterBuffer like one from a peer. A
// buffer already held is kept until that succeeds.
HRESULT RasterBlocks::Allocate(ULONGLONG blockSize, LONG blockCount)
{
    if (blockCount <= 0)
        return E_INVALIDARG;
    std::uint64_t firstBlock = 0;
    // The size is capped at the mapping limit, which is what lets it be narrowed to LONG for
    // Create below.
    const auto size = RasterBufferSize(blockSize, static_cast<std::uint32_t>(blockCount), firstBlock);
    if (!size)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    CComPtr<IZNRVBuffer> buffer;
    // Attach takes over the pointer without adding a reference.
    buffer.Attach(platform::ComObject<VirtualBuffer>::New(&hr));
    if (!buffer)
        return hr;
    CComBSTR label(u"RasterBlocks");
    hr = buffer->Create(static_cast<LONG>(*size), label);
    if (FAILED(hr))
        return hr;
    BYTE* base = nullptr;
    hr = buffer->Map(0, sizeof(RasterHeader), &base);
    if (FAILED(hr))
        return hr;
    // A new mapping is zero-filled: only the header needs writing.
    const RasterHeader header{kRasterMagic, kRasterVersion, blockSize, firstBlock,
                              static_cast<std::uint32_t>(blockCount), 0, 0, 0};
    std::memcpy(base, &header, sizeof header);
    buffer->Unmap(base);
    return put_RasterBuffer(buffer);
}

// The new buffer is mapped and validated before the old one is dropped, so a failure leaves the
// object as it was.
HRESULT RasterBlocks::put_RasterBuffer(IZNRVBuffer* buffer)
{
    if (!buffer)
        return E_POINTER;
    CComPtr<IZNRVBuffer> held(buffer); // may be the buffer already held
    ULONGLONG size = 0;
    HRESULT hr = held->get_Size(&size);
    if (FAILED(hr))
        return hr;
    BYTE* base = nullptr;
    hr = held->Map(0, size, &base);
    if (FAILED(hr))
        return hr;
    // From here on block positions come from this private copy, so a peer that rewrites the header
    // cannot move them.
    const auto geometry = ReadRasterGeometry(base, size);
    if (!geometry) {
        held->Unmap(base);
        return E_INVALIDARG;
    }
    // Also resets the cursor and the count of block maps, so the new buffer starts on its first
    // block.
    DropBuffer();
    buffer_ = held;
    base_ = base;
    geometry_ = geometry;
    return S_OK;
}

HRESULT RasterBlocks::get_RasterBuffer(IUnknown** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    if (!buffer_)
        return E_UNEXPECTED;
    return buffer_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(buffer));
}

HRESULT RasterBlocks::First()
{
    if (!geometry_)
        return E_UNEXPECTED;
    current_ = 0;
    return S_OK;
}

HRESULT RasterBlocks::Next()
{
    if (!geometry_)
        return E_UNEXPECTED;
    // With 3 blocks and the cursor at 2, 2 + 1 >= 3 ends the walk. S_FALSE passes SUCCEEDED, so a
    // loop over the blocks must test for S_OK.
    if (current_ + 1 >= geometry_->blockCount)
        return S_FALSE;
    ++current_;
    return S_OK;
}

HRESULT RasterBlocks::MapBlock(ULONGLONG offset, ULONGLONG size, BYTE** data)
{
    if (!data)
        return E_POINTER;
    *data = nullptr;
    if (!geometry_)
        return E_UNEXPECTED;
    // Written as a subtraction because offset + size could wrap. For a block of 4096 bytes, offset
    // 4000 allows a size of 96 but not 97.
    if (offset > geometry_->blockSize || size > geometry_->blockSize - offset)
        return E_INVALIDARG;
    *data = base_ + geometry_->firstBlock + current_ * geometry_->blockSize + offset;
    // Nothing is mapped here, as the whole buffer is already in view; the count only pairs these
    // calls with UnmapBlock.
    ++blockMapsOut_;
    return S_OK;
}

HRESULT RasterBlocks::UnmapBlock(BYTE* data)
{
    if (!geometry_ || !data || blockMapsOut_ == 0)
        return E_INVALIDARG;
    const BYTE* blocks = base_ + geometry_->firstBlock;
    // The end address itself is accepted, because MapBlock hands it out for 0 bytes at the end of
    // the last block.
    if (data < blocks || data > blocks + geometry_->blockCount * geometry_->blockSize)
        return E_INVALIDARG;
    --blockMapsOut_;
    return S_OK;
}

HRESULT RasterBlocks::get_BlockSize(ULONGLONG* size)
{
    if (!size)
        return E_POINTER;
    *size = geometry_ ? geometry_->blockSize : 0;
    return geometry_ ? S_OK : E_UNEXPECTED;
}

HRESULT RasterBlocks::get_BytesUsed(ULONGLONG* used)
{
    if (!used)
        return E_POINTER;
    *used = 0;
    const BlockRecord* record = CurrentRecord();
    if (!record)
        return E_UNEXPECTED;
    const std::uint64_t value = record->bytesUsed; // read once: the peer may change it
    // Compared with the private block size, not with the header in shared memory, which a peer can
    // change.
    if (value > geometry_->blockSize)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *used = value;
    return S_OK;
}

HRESULT RasterBlocks::put_BytesUsed(ULONGLONG used)
{
    BlockRecord* record = CurrentRecord();
    if (!record)
        return E_UNEXPECTED;
    if (used > geometry_->blockSize)
        return E_INVALIDARG;
    record->bytesUsed = used;
    return S_OK;
}

// The state is in the buffer's header, so it does not change with the cursor and is common to all
// objects on the buffer.
HRESULT RasterBlocks::get_State(LONG* state)
{
    if (!state)
        return E_POINTER;
    *state = base_ ? Header()->state : 0;
    return base_ ? S_OK : E_UNEXPECTED;
}

HRESULT RasterBlocks::put_State(LONG state)
{
    if (!base_)
        return E_UNEXPECTED;
    Header()->state = state;
    return S_OK;
}

HRESULT RasterBlocks::put_Reserve(LONG reserve)
{
    if (!base_)
        return E_UNEXPECTED;
    Header()->reserve = reserve;
    return S_OK;
}

HRESULT RasterBlocks::get_Reserve(LONG* reserve)
{
    if (!reserve)
        return E_POINTER;
    *reserve = base_ ? Header()->reserve : 0;
    return base_ ? S_OK : E_UNEXPECTED;
}

// Front and back data live in this object only: another object on the same buffer does not see
// them.
HRESULT RasterBlocks::GetFrontData(BYTE** data, ULONG* size) { return HandOut(front_, data, size); }
HRESULT RasterBlocks::SetFrontData(BYTE* data, ULONG size) { return CopyInto(front_, data, size); }
HRESULT RasterBlocks::GetBackData(BYTE** data, ULONG* size) { return HandOut(back_, data, size); }
HRESULT RasterBlocks::SetBackData(BYTE* data, ULONG size) { return CopyInto(back_, data, size); }

} // namespace memmgr
