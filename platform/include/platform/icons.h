// Icons and image lists (the common controls' ImageList_*): icons from icon-group resources,
// image lists cut from a bitmap with a mask colour or read from a stream, icons made from an
// image list, images drawn into a device context.
//
// Icons and image lists are GDI objects (gdi.h's table, its lock and its handle rules). An icon
// holds 32-bit colour and a mask (set: transparent). An icon-group resource (RT_GROUP_ICON) is
// stored as the bytes of an .ico file; only its 32-bit images are chosen from, and they load
// when they are BMP images (a PNG image fails with ERROR_INVALID_DATA).
#pragma once

#include "platform/gdi.h"
#include "platform/resources.h"

struct HICON__ : GdiObjectTag {};
using HICON = HICON__*;
struct HIMAGELIST__ : GdiObjectTag {};
using HIMAGELIST = HIMAGELIST__*;

#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

inline constexpr UINT IMAGE_ICON = 1;

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;  // 1 bit per pixel, top-down; 1 = transparent
    HBITMAP hbmColor; // 32 bits per pixel, top-down
};

// The icon's bitmaps as new DIB sections the caller deletes. FALSE with ERROR_INVALID_HANDLE.
BOOL GetIconInfo(HICON icon, ICONINFO* info);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not a live icon.
BOOL DestroyIcon(HICON icon);

struct IStream;

inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR24 = 0x0018;
inline constexpr UINT ILC_COLOR32 = 0x0020;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// An empty list of cx x cy images (1..256 each); initial and grow are hints. Null with
// ERROR_INVALID_PARAMETER.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
// Adds the bitmap cut into images of the list's width (its height must be the list's); with
// ILC_MASK, pixels of the mask colour become transparent (and black in the colour image).
// The index of the first image added; -1 with ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);
// A new icon of image `index` (ILD_NORMAL or ILD_TRANSPARENT: the same icon); null with
// ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);

// The colour drawn under transparent pixels when a draw asks for CLR_DEFAULT (CLR_NONE, the
// start value: none). The previous colour; CLR_NONE with ERROR_INVALID_HANDLE.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF colour);

// Draws image `index` with its top-left corner at (x, y) of the DC's bitmap, cut to width x
// height (0: the image's own). Transparent pixels take `background` (CLR_DEFAULT: the list's
// background colour; CLR_NONE, or ILD_TRANSPARENT: the destination stays); partly transparent
// 32-bit pixels are blended over that. `foreground` only matters for blending styles, which
// are not offered (ILD_NORMAL and ILD_TRANSPARENT only, else ERROR_NOT_SUPPORTED). FALSE with
// ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER.
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int width, int height, COLORREF background,
                      COLORREF foreground, UINT style);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

// Reads an image list from the stream's position, in the image-list stream format this layer
// supports: a 28-byte header (WORDs "IL", version 0x0101, image count, maximum, grow, cx, cy;
// the background COLORREF; WORD flags; four overlay SHORTs), then a BMP file of the images, four
// per row from the top-left (24 or 32 bits per pixel; at least count images), then, when the
// flags hold ILC_MASK, a 1-bit BMP file of the same size whose set pixels are transparent. A
// 32-bit image whose alpha is zero everywhere is opaque. Sizes as ImageList_Create, at most 4096
// images. Null with ERROR_INVALID_DATA for a malformed or short stream (the position is then
// undefined), ERROR_INVALID_PARAMETER for a null stream.
HIMAGELIST ImageList_Read(IStream* stream);

namespace platform {
// LoadImageW from a module's resources: IMAGE_BITMAP (RT_BITMAP, a packed DIB; cx, cy 0) or
// IMAGE_ICON (RT_GROUP_ICON; the 32-bit image whose size is nearest cx x cy, 0 meaning 32).
HANDLE LoadImageResource(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy);
} // namespace platform
