// OLE pictures over icons and bitmaps.
#include "platform/com/picture.h"

#include <cstdlib>

#include "platform/com/object.h"

namespace {

// Wraps an existing icon or bitmap handle in an IPicture object that reports its handle, type and
// size but does not draw, select or save. OleCreatePictureIndirect checks the description,
// measures the image in pixels and passes the results to Picture, which keeps them unchanged.
// Sizes stay in pixels inside the object and become himetric when asked for. The own flag decides
// whether the handle is destroyed along with the picture.
constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kPixelsPerInch = 96;

class Picture : public platform::ComObjectRoot, public IPicture {
public:
    using Interfaces = platform::InterfaceMap<IPicture>;

    Picture(SHORT type, HGDIOBJ handle, LONG width, LONG height, bool own)
        : type_(type), handle_(handle), width_(width), height_(height), own_(own)
    {
    }
    // With own_ false the handle stays the caller's to free. An owned icon needs DestroyIcon,
    // since DeleteObject is for GDI objects such as bitmaps.
    void FinalRelease()
    {
        if (!own_)
            return;
        if (type_ == PICTYPE_ICON)
            DestroyIcon(static_cast<HICON>(handle_));
        else
            DeleteObject(handle_);
    }

    // Hands out the picture's own handle, not a copy, so an owned one is no longer valid once the
    // picture is destroyed.
    HRESULT get_Handle(OLE_HANDLE* handle) override
    {
        if (!handle)
            return E_POINTER;
        *handle = static_cast<OLE_HANDLE>(reinterpret_cast<std::uintptr_t>(handle_));
        return S_OK;
    }
    HRESULT get_hPal(OLE_HANDLE* palette) override
    {
        if (!palette)
            return E_POINTER;
        *palette = 0;
        return S_OK;
    }
    HRESULT get_Type(SHORT* type) override
    {
        if (!type)
            return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override { return Himetric(width_, width); }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override { return Himetric(height_, height); }
    HRESULT Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC, OLE_XSIZE_HIMETRIC,
                   OLE_YSIZE_HIMETRIC, const RECT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
    HRESULT get_CurDC(HDC* dc) override
    {
        // The output is cleared although the call fails, so a caller that ignores the result does
        // not read an unset DC.
        if (dc)
            *dc = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
    HRESULT get_KeepOriginalFormat(BOOL*) override { return E_NOTIMPL; }
    HRESULT put_KeepOriginalFormat(BOOL) override { return E_NOTIMPL; }
    HRESULT PictureChanged() override { return E_NOTIMPL; }
    HRESULT SaveAsFile(IStream*, BOOL, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Attributes(DWORD* attributes) override
    {
        if (!attributes)
            return E_POINTER;
        *attributes = 0;
        return S_OK;
    }

private:
    // Adding half the divisor first rounds to the nearest unit: 32 pixels give (81280 + 48) / 96 =
    // 847, where plain division would give 846.
    static HRESULT Himetric(LONG pixels, LONG* out)
    {
        if (!out)
            return E_POINTER;
        *out = (pixels * kHimetricPerInch + kPixelsPerInch / 2) / kPixelsPerInch;
        return S_OK;
    }

    SHORT type_;
    HGDIOBJ handle_;
    LONG width_;
    LONG height_;
    bool own_;
};

} // namespace

HRESULT OleCreatePictureIndirect(PICTDESC* description, REFIID iid, BOOL own, void** picture)
{
    if (!picture)
        return E_POINTER;
    *picture = nullptr;
    if (!description)
        return E_POINTER;
    if (description->cbSizeofstruct != sizeof(PICTDESC))
        return E_INVALIDARG;
    SHORT type = PICTYPE_NONE;
    HGDIOBJ handle = nullptr;
    LONG width = 0;
    LONG height = 0;
    if (description->picType == static_cast<UINT>(PICTYPE_ICON)) {
        ICONINFO info{};
        if (!GetIconInfo(description->icon.hicon, &info))
            return E_INVALIDARG;
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
        // GetIconInfo creates both bitmaps for the caller, so they are deleted once measured; the
        // icon itself becomes the picture's handle.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        type = PICTYPE_ICON;
        handle = description->icon.hicon;
        width = bitmap.bmWidth;
        height = bitmap.bmHeight;
    } else if (description->picType == static_cast<UINT>(PICTYPE_BITMAP)) {
        BITMAP bitmap{};
        if (GetObjectW(description->bmp.hbitmap, sizeof(bitmap), &bitmap) == 0)
            return E_INVALIDARG;
        type = PICTYPE_BITMAP;
        handle = description->bmp.hbitmap;
        width = bitmap.bmWidth;
        // Only the magnitude is kept, as a negative height would turn into a negative himetric
        // size.
        height = std::abs(bitmap.bmHeight);
    } else {
        return E_INVALIDARG;
    }
    return platform::ComObject<Picture>::CreateInstance(iid, picture, type, handle, width, height, own != FALSE);
}
