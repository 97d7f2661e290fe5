// Raster-block descriptors: value access, copying between descriptors, the metadata document.
#include "descriptor.h"

#include "library_module.h"

namespace memmgr {

// One body serves all the generated getters: the member pointer picks the field, so get_Width
// reads values->width.
HRESULT DescriptorMethods::Read(std::int32_t DescriptorValues::*member, LONG* value)
{
    if (!value)
        return E_POINTER;
    // Values() is asked again on every call, because a derived class may move its storage. In
    // RasterBlocks the answer follows the cursor.
    DescriptorValues* values = Values();
    if (!values)
        return E_UNEXPECTED;
    *value = values->*member;
    return S_OK;
}

HRESULT DescriptorMethods::Write(std::int32_t DescriptorValues::*member, LONG value)
{
    DescriptorValues* values = Values();
    if (!values)
        return E_UNEXPECTED;
    values->*member = value;
    return S_OK;
}

// Reads through the interface, so the source may keep its values anywhere. The metadata document
// is not copied.
HRESULT DescriptorMethods::CopyFrom(IZNRRasterBlockDescriptor* other)
{
    if (!other)
        return E_POINTER;
    DescriptorValues* values = Values();
    if (!values)
        return E_UNEXPECTED;
    // Read everything first, so a failing getter leaves this descriptor unchanged.
    DescriptorValues copy{};
    // A braced list is evaluated from left to right and each getter runs even after one has
    // failed. The loop below then returns the first failure in this order.
    const HRESULT results[] = {
        other->get_Compression(&copy.compression),     other->get_Pixels(&copy.pixels),
        other->get_Interleave(&copy.interleave),       other->get_Alignment(&copy.alignment),
        other->get_LineOrder(&copy.lineOrder),         other->get_PixelOrder(&copy.pixelOrder),
        other->get_PixelGender(&copy.pixelGender),     other->get_BitOrder(&copy.bitOrder),
        other->get_BytesPerLine(&copy.bytesPerLine),   other->get_Page(&copy.page),
        other->get_Image(&copy.image),                 other->get_Side(&copy.side),
        other->get_LineOffset(&copy.lineOffset),       other->get_NumberOfLines(&copy.numberOfLines),
        other->get_Left(&copy.left),                   other->get_Top(&copy.top),
        other->get_Width(&copy.width),                 other->get_Length(&copy.length),
        other->get_XResolution(&copy.xResolution),     other->get_YResolution(&copy.yResolution),
        other->get_ErrorCode(&copy.errorCode),         other->get_Boundary(&copy.boundary),
        other->get_BitsPerPixel(&copy.bitsPerPixel),   other->get_LinesPerSide(&copy.linesPerSide),
        other->get_SideOrder(&copy.sideOrder),
    };
    for (HRESULT hr : results)
        if (FAILED(hr))
            return hr;
    *values = copy;
    return S_OK;
}

HRESULT DescriptorMethods::get_Metadata(BSTR* document)
{
    if (!document)
        return E_POINTER;
    *document = nullptr;
    // Having no document is not an error: the caller gets S_OK and a null string.
    if (!metadata_)
        return S_OK;
    // The caller receives a copy of its own and must free it.
    return metadata_.CopyTo(document);
}

HRESULT DescriptorMethods::put_Metadata(BSTR document)
{
    // The copy is made before metadata_ is touched, so running out of memory leaves the previous
    // document in place.
    CComBSTR copy(platform::BstrView(document));
    // Only a non-null input can count as a failed copy; a null document is accepted.
    if (document && !copy)
        return E_OUTOFMEMORY;
    metadata_ = std::move(copy);
    return S_OK;
}

// Ties stand-alone descriptors to the lock count that DllCanUnloadNow reads.
platform::ComModule& RasterBlockDescriptor::Module() { return LibraryModule(); }

} // namespace memmgr
