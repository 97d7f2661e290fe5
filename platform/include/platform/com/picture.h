// OLE pictures: IPicture over an icon or a bitmap, made by OleCreatePictureIndirect.
//
// Only what a picture's holder reads is offered: the handle, the type and the size (in
// HIMETRIC units at 96 pixels per inch); drawing, palettes and saving answer E_NOTIMPL.
// Threading: a picture may be used from any thread; it is not changed after creation.
#pragma once

#include "platform/com/unknown.h"
#include "platform/icons.h"

using OLE_HANDLE = UINT;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;

inline constexpr SHORT PICTYPE_UNINITIALIZED = -1;
inline constexpr SHORT PICTYPE_NONE = 0;
inline constexpr SHORT PICTYPE_BITMAP = 1;
inline constexpr SHORT PICTYPE_ICON = 3;

struct PICTDESC {
    UINT cbSizeofstruct;
    UINT picType;
    union {
        struct {
            HBITMAP hbitmap;
            void* hpal;
        } bmp;
        struct {
            HICON hicon;
        } icon;
    };
};

struct IStream;

struct IPicture : IUnknown {
    static constexpr IID kIid{0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
    virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
    virtual HRESULT get_hPal(OLE_HANDLE* palette) = 0;
    virtual HRESULT get_Type(SHORT* type) = 0;
    virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
    virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
    virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSource,
                           OLE_YPOS_HIMETRIC ySource, OLE_XSIZE_HIMETRIC cxSource, OLE_YSIZE_HIMETRIC cySource,
                           const RECT* bounds) = 0;
    virtual HRESULT set_hPal(OLE_HANDLE palette) = 0;
    virtual HRESULT get_CurDC(HDC* dc) = 0;
    virtual HRESULT SelectPicture(HDC dcIn, HDC* dcOut, OLE_HANDLE* bitmapOut) = 0;
    virtual HRESULT get_KeepOriginalFormat(BOOL* keep) = 0;
    virtual HRESULT put_KeepOriginalFormat(BOOL keep) = 0;
    virtual HRESULT PictureChanged() = 0;
    virtual HRESULT SaveAsFile(IStream* stream, BOOL saveMemCopy, LONG* size) = 0;
    virtual HRESULT get_Attributes(DWORD* attributes) = 0;

protected:
    ~IPicture() = default;
};

// A picture of the icon or bitmap the description names (picType PICTYPE_ICON or
// PICTYPE_BITMAP); with own, the picture destroys the handle when its last reference goes.
// E_POINTER for a null description or out-pointer, E_INVALIDARG for another type, a bad handle
// or a wrong cbSizeofstruct; E_NOINTERFACE for an interface other than IPicture and IUnknown.
HRESULT OleCreatePictureIndirect(PICTDESC* description, REFIID iid, BOOL own, void** picture);
