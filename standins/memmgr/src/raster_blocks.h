// The raster-blocks object (CLSID_ZNRRasterBlocks): a raster buffer cut into blocks, the
// descriptor of its current block, its reserve, and the front and back data of a payload.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "descriptor.h"
#include "platform/com/com_ptr.h"
#include "raster_layout.h"
#include "znr/znr_memmgr.h"

namespace memmgr {

// What the blocks hold lives in the raster buffer (raster_layout.h); the cursor, the front and
// back data and the metadata document are this object's own.
// Threading: one thread at a time.
class RasterBlocks : public platform::ComObjectRoot,
                     public platform::DispatchWithoutTypeInfo<IZNRRasterBlocks>,
                     public platform::DispatchWithoutTypeInfo<IZNRRasterBlocksEx>,
                     public DescriptorMethods {
public:
    using Interfaces = platform::InterfaceMap<IZNRRasterBlocks, platform::Through<IDispatch, IZNRRasterBlocks>,
                                              IZNRRasterBlocksEx, IZNRRasterBlockDescriptor>;
    static platform::ComModule& Module();

    ~RasterBlocks() override;

    // A new raster buffer of blockCount blocks (E_INVALIDARG for 0 or a size beyond 1 GiB);
    // the cursor is on the first block.
    HRESULT Allocate(ULONGLONG blockSize, LONG blockCount) override;
    HRESULT NotUsed8() override { return E_NOTIMPL; }
    // E_UNEXPECTED without a raster buffer.
    HRESULT First() override;
    // S_OK on the next block; S_FALSE (cursor unchanged) after the last one.
    HRESULT Next() override;
    HRESULT NotUsed11() override { return E_NOTIMPL; }
    // E_INVALIDARG for a range outside the current block.
    HRESULT MapBlock(ULONGLONG offset, ULONGLONG size, BYTE** data) override;
    HRESULT UnmapBlock(BYTE* data) override;
    HRESULT get_RasterBuffer(IUnknown** buffer) override;
    // Takes a buffer this library laid out (Allocate, in any process); E_INVALIDARG for one
    // whose header is not valid; the cursor is on the first block.
    HRESULT put_RasterBuffer(IZNRVBuffer* buffer) override;
    HRESULT get_BlockSize(ULONGLONG* size) override;
    // ERROR_INVALID_DATA as an HRESULT when the buffer says more than the block holds.
    HRESULT get_BytesUsed(ULONGLONG* used) override;
    // E_INVALIDARG for more than the block size.
    HRESULT put_BytesUsed(ULONGLONG used) override;
    HRESULT get_State(LONG* state) override;
    HRESULT put_State(LONG state) override;
    HRESULT GetFrontData(BYTE** data, ULONG* size) override;
    HRESULT NotUsed22() override { return E_NOTIMPL; }
    HRESULT SetFrontData(BYTE* data, ULONG size) override;
    HRESULT GetBackData(BYTE** data, ULONG* size) override;
    HRESULT NotUsed25() override { return E_NOTIMPL; }
    HRESULT SetBackData(BYTE* data, ULONG size) override;

    HRESULT put_Reserve(LONG reserve) override;
    HRESULT get_Reserve(LONG* reserve) override;

protected:
    DescriptorValues* Values() override;

private:
    // The buffer's header and the current block's record; null without a buffer.
    RasterHeader* Header() const;
    BlockRecord* CurrentRecord() const;
    void DropBuffer();

    CComPtr<IZNRVBuffer> buffer_;
    BYTE* base_ = nullptr; // the buffer's whole view, mapped through buffer_
    std::optional<RasterGeometry> geometry_;
    std::uint32_t current_ = 0;
    std::uint64_t blockMapsOut_ = 0;
    std::vector<BYTE> front_;
    std::vector<BYTE> back_;
};

} // namespace memmgr
