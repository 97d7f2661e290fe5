// Raster-block descriptors: the values they hold, the interface's methods over any storage of
// those values, and the stand-alone descriptor class.
#pragma once

#include <cstdint>

#include "platform/com/bstr_holders.h"
#include "platform/com/object.h"
#include "znr/znr_memmgr.h"

namespace memmgr {

// The numeric values of a descriptor, in table order. Fixed-width, so the record can live in
// shared memory with the same layout in every process.
struct DescriptorValues {
    std::int32_t compression, pixels, interleave, alignment, lineOrder, pixelOrder, pixelGender, bitOrder;
    std::int32_t bytesPerLine, page, image, side, lineOffset, numberOfLines;
    std::int32_t left, top, width, length, xResolution, yResolution;
    std::int32_t errorCode, boundary, bitsPerPixel, linesPerSide, sideOrder;
};

// IZNRRasterBlockDescriptor over values that a derived class keeps where it likes (locally,
// or in a shared buffer). The metadata document is always the object's own.
// Threading: one thread at a time.
class DescriptorMethods : public platform::DispatchWithoutTypeInfo<IZNRRasterBlockDescriptor> {
public:
#define MEMMGR_DESCRIPTOR_VALUE(Name, member)                                                          \
    HRESULT get_##Name(LONG* value) override { return Read(&DescriptorValues::member, value); }      \
    HRESULT put_##Name(LONG value) override { return Write(&DescriptorValues::member, value); }
    MEMMGR_DESCRIPTOR_VALUE(Compression, compression)
    MEMMGR_DESCRIPTOR_VALUE(Pixels, pixels)
    MEMMGR_DESCRIPTOR_VALUE(Interleave, interleave)
    MEMMGR_DESCRIPTOR_VALUE(Alignment, alignment)
    MEMMGR_DESCRIPTOR_VALUE(LineOrder, lineOrder)
    MEMMGR_DESCRIPTOR_VALUE(PixelOrder, pixelOrder)
    MEMMGR_DESCRIPTOR_VALUE(PixelGender, pixelGender)
    MEMMGR_DESCRIPTOR_VALUE(BitOrder, bitOrder)
    MEMMGR_DESCRIPTOR_VALUE(BytesPerLine, bytesPerLine)
    MEMMGR_DESCRIPTOR_VALUE(Page, page)
    MEMMGR_DESCRIPTOR_VALUE(Image, image)
    MEMMGR_DESCRIPTOR_VALUE(Side, side)
    MEMMGR_DESCRIPTOR_VALUE(LineOffset, lineOffset)
    MEMMGR_DESCRIPTOR_VALUE(NumberOfLines, numberOfLines)
    MEMMGR_DESCRIPTOR_VALUE(Left, left)
    MEMMGR_DESCRIPTOR_VALUE(Top, top)
    MEMMGR_DESCRIPTOR_VALUE(Width, width)
    MEMMGR_DESCRIPTOR_VALUE(Length, length)
    MEMMGR_DESCRIPTOR_VALUE(XResolution, xResolution)
    MEMMGR_DESCRIPTOR_VALUE(YResolution, yResolution)
    MEMMGR_DESCRIPTOR_VALUE(ErrorCode, errorCode)
    MEMMGR_DESCRIPTOR_VALUE(Boundary, boundary)
    MEMMGR_DESCRIPTOR_VALUE(BitsPerPixel, bitsPerPixel)
    MEMMGR_DESCRIPTOR_VALUE(LinesPerSide, linesPerSide)
    MEMMGR_DESCRIPTOR_VALUE(SideOrder, sideOrder)
#undef MEMMGR_DESCRIPTOR_VALUE

    HRESULT NotUsed51() override { return E_NOTIMPL; }
    HRESULT CopyFrom(IZNRRasterBlockDescriptor* other) override;
    HRESULT get_Metadata(BSTR* document) override;
    HRESULT put_Metadata(BSTR document) override;

protected:
    ~DescriptorMethods() = default;

    // Where the values live now; null when there are none to describe (E_UNEXPECTED).
    virtual DescriptorValues* Values() = 0;

private:
    HRESULT Read(std::int32_t DescriptorValues::*member, LONG* value);
    HRESULT Write(std::int32_t DescriptorValues::*member, LONG value);

    CComBSTR metadata_;
};

// The stand-alone descriptor (CLSID_ZNRRasterBlockDescriptor): values of its own, all 0 at first.
class RasterBlockDescriptor : public platform::ComObjectRoot, public DescriptorMethods {
public:
    using Interfaces =
        platform::InterfaceMap<IZNRRasterBlockDescriptor, platform::Through<IDispatch, IZNRRasterBlockDescriptor>>;
    static platform::ComModule& Module();

protected:
    DescriptorValues* Values() override { return &values_; }

private:
    DescriptorValues values_{};
};

} // namespace memmgr
