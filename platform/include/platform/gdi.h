// GDI stand-in: memory device contexts, device-independent bitmaps, solid brushes, fonts
// (FreeType + fontconfig) with text measuring and drawing, and BMP files.
//
// Threading: every entry point may be called from any thread; all GDI state is guarded by
// one lock, so calls are serialised. A device context is meant to be used by one thread at
// a time, as on Windows.
// Handles: GDI objects live in their own table (not the kernel-handle table of handles.h);
// handle values are never reused. A bad or deleted handle gives the documented failure
// result (usually FALSE/null/CLR_INVALID with ERROR_INVALID_HANDLE), never a crash.
// Text is rendered monochrome (no anti-aliasing): a glyph pixel is either the text colour
// or untouched.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/handles.h"
#include "platform/modules.h"
#include "platform/types.h"

struct GdiObjectTag {};
struct GdiDeviceContextTag {};
using HGDIOBJ = GdiObjectTag*;
using HDC = GdiDeviceContextTag*;
// Objects that SelectObject/DeleteObject take convert to HGDIOBJ as on Windows.
struct HBITMAP__ : GdiObjectTag {};
struct HFONT__ : GdiObjectTag {};
struct HBRUSH__ : GdiObjectTag {};
using HBITMAP = HBITMAP__*;
using HFONT = HFONT__*;
using HBRUSH = HBRUSH__*;

using COLORREF = DWORD; // 0x00BBGGRR

constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
    return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) | (static_cast<COLORREF>(blue) << 16);
}
constexpr BYTE GetRValue(COLORREF colour) { return static_cast<BYTE>(colour); }
constexpr BYTE GetGValue(COLORREF colour) { return static_cast<BYTE>(colour >> 8); }
constexpr BYTE GetBValue(COLORREF colour) { return static_cast<BYTE>(colour >> 16); }

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr DWORD GDI_ERROR = 0xFFFFFFFF;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

// ---- bitmap structures (Windows layouts; the file header is 2-byte packed as on disk) ----

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // > 0 bottom-up, < 0 top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1]; // the palette continues past the end for 1 and 8 bpp
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType; // "BM"
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(RGBQUAD) == 4 && sizeof(BITMAPINFO) == 44);
static_assert(sizeof(BITMAPFILEHEADER) == 14);

inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;
inline constexpr DWORD BI_RGB = 0;

// ---- fonts ----

inline constexpr int LF_FACESIZE = 32;

// LOGFONTW and LOGFONTA differ only in the face name's character type.
template <class Char>
struct LogFontOf {
    LONG lfHeight; // < 0 character (em) height, > 0 cell height, 0 default, in pixels
    LONG lfWidth;  // average character width; 0 keeps the design aspect
    LONG lfEscapement; // tenths of a degree, counter-clockwise
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    Char lfFaceName[LF_FACESIZE];
};
using LOGFONTW = LogFontOf<WCHAR>;
using LOGFONTA = LogFontOf<char>;
static_assert(sizeof(LOGFONTW) == 92 && sizeof(LOGFONTA) == 60);

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr DWORD ANSI_CHARSET = 0;
inline constexpr DWORD DEFAULT_CHARSET = 1;
inline constexpr DWORD OUT_DEFAULT_PRECIS = 0;
inline constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
inline constexpr DWORD DEFAULT_QUALITY = 0;
inline constexpr DWORD NONANTIALIASED_QUALITY = 3;
inline constexpr DWORD DEFAULT_PITCH = 0;
inline constexpr DWORD FIXED_PITCH = 1;
inline constexpr DWORD VARIABLE_PITCH = 2;
inline constexpr DWORD FF_DONTCARE = 0x00;
inline constexpr DWORD FF_ROMAN = 0x10;
inline constexpr DWORD FF_SWISS = 0x20;
inline constexpr DWORD FF_MODERN = 0x30;

inline constexpr DWORD FR_PRIVATE = 0x10;
inline constexpr DWORD FR_NOT_ENUM = 0x20;

// ---- drawing modes ----

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr DWORD SRCCOPY = 0x00CC0020;

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;

// ---- device contexts and objects ----

// A memory device context (only null is accepted as the reference DC; any other value gives
// null with ERROR_INVALID_HANDLE). It starts with a 1x1 monochrome stock bitmap, a default
// sans font of cell height 16, a white brush, black text, a white background and OPAQUE mode.
HDC CreateCompatibleDC(HDC reference);
// Releases the DC and its references to the selected objects. FALSE with ERROR_INVALID_HANDLE.
BOOL DeleteDC(HDC dc);

// Selects a bitmap, font or brush into the DC and returns the one it replaces (select it
// back before deleting the DC if you want to reuse it). Null with ERROR_INVALID_HANDLE for a
// bad DC or object; null (ERROR_INVALID_PARAMETER) for a bitmap already selected into
// another DC.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap, font or brush. An object still selected somewhere stays usable by that DC
// until it is deselected; stock objects are not deleted (TRUE). FALSE with ERROR_INVALID_HANDLE.
BOOL DeleteObject(HGDIOBJ object);
// For a bitmap: fills a BITMAP (size >= sizeof(BITMAP)) or a DIBSECTION (size >= its size) and
// returns the bytes written; for a font: a LOGFONTW. Null buffer: the size it would write.
// 0 with ERROR_INVALID_HANDLE (bad object) or ERROR_INVALID_PARAMETER (buffer too small).
int GetObjectW(HGDIOBJ object, int size, void* buffer);

// A bitmap the caller can write through *bits (valid until DeleteObject and deselection).
// Supported: BI_RGB, 1, 8, 24 or 32 bits per pixel, DIB_RGB_COLORS, no section (null),
// width and |height| 1..32768 and at most 256 MiB of pixels. Rows are padded to 4 bytes;
// biHeight > 0 is bottom-up. 1 and 8 bpp take biClrUsed palette entries (0: 2^bpp) from
// bmiColors. The pixels start zeroed. Null with ERROR_INVALID_PARAMETER (and *bits null)
// for anything else, ERROR_NOT_SUPPORTED for a section or DIB_PAL_COLORS.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);

// Copies scan lines of a bitmap into the caller's buffer in the format of info->bmiHeader
// (24 or 32 bpp BI_RGB, its own width; biHeight's sign chooses the row order). Null bits: fills
// the header with the bitmap's own format and image size and returns nonzero. Returns the
// lines copied; 0 with ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

HBRUSH CreateSolidBrush(COLORREF colour);
// Fills [left, right) x [top, bottom), clipped to the selected bitmap. Nonzero on success
// (also for an empty rectangle); 0 with ERROR_INVALID_HANDLE / ERROR_INVALID_PARAMETER.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Copies a width x height block (SRCCOPY only) between the DCs' bitmaps, converting the
// pixel format; pixels outside either bitmap are skipped. FALSE with ERROR_INVALID_HANDLE,
// or ERROR_INVALID_PARAMETER for another raster operation.
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rasterOperation);

// The previous value; 0 (mode) or CLR_INVALID (colours) with ERROR_INVALID_HANDLE for a bad
// DC, ERROR_INVALID_PARAMETER for a mode other than TRANSPARENT/OPAQUE.
int SetBkMode(HDC dc, int mode);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF SetTextColor(HDC dc, COLORREF colour);

// Colour of one pixel of the selected bitmap; CLR_INVALID outside it or for a bad DC.
COLORREF GetPixel(HDC dc, int x, int y);

// ---- fonts and text ----

// Logical fonts. The face is matched on first use, after Windows' face substitutions (HKLM
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\FontSubstitutes": a value named like the face
// holds the face to use): private fonts (AddFontResourceExW) by family name first, then
// fontconfig; a missing face falls back to a monospace font for fixed faces (FIXED_PITCH,
// FF_MODERN or a Courier/Console face) and to the default sans font otherwise. Heights and widths are pixels; |height| and |width| at most 1024. Escapement is
// honoured in quarter turns only (0, 900, 1800, 2700, any multiple of 900); another value gives
// null with ERROR_NOT_SUPPORTED. A weight of 600 or more (or italic) is synthesised when the
// matched face lacks it. Null with ERROR_INVALID_PARAMETER for bad sizes or a null face struct.
HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
// The face name is Windows-1252 text.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);

// Makes the faces of a TrueType/OpenType file (Windows path; .ttc collections give every
// face) available to this process. Only FR_PRIVATE (optionally with FR_NOT_ENUM) is supported.
// Returns the number of faces added; 0 with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND,
// ERROR_INVALID_DATA (not a font) or ERROR_NOT_SUPPORTED (other flags). Adding a file again
// counts a reference; fonts already created keep the face they matched.
int AddFontResourceExW(LPCWSTR fileName, DWORD flags, void* reserved);
// Drops one reference; FALSE with ERROR_FILE_NOT_FOUND when the file was not added.
BOOL RemoveFontResourceExW(LPCWSTR fileName, DWORD flags, void* reserved);

// Draws text with the selected font: the reference point (x, y) is the top-left corner of
// the text cell in the text's own direction (baseline at y + ascent), rotated with the
// font's escapement. OPAQUE mode first fills the cell box with the background colour.
// At most 8192 characters. FALSE with ERROR_INVALID_HANDLE / ERROR_INVALID_PARAMETER.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// Windows-1252 text.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
// Width = sum of the advances (no kerning), height = the font's cell height (tmHeight);
// unrotated, whatever the escapement. Same failures as TextOutW.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size);
// Advance widths of the characters first..last (at most 65536 of them) into widths[].
BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, INT* widths);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// The family name of the face the selected font matched, as GetTextFaceW: with a buffer, the
// characters copied including the terminator (cut to fit); without, the size needed.
// 0 with ERROR_INVALID_HANDLE.
int GetTextFaceW(HDC dc, int count, LPWSTR faceName);

// ---- BMP files ----

// With LR_LOADFROMFILE and IMAGE_BITMAP: reads a BMP file (Windows path) into a DIB section
// of its own format (returned as an HBITMAP); cx/cy must be 0. Without it: a bitmap or icon
// from the module's resources (platform::LoadImageResource, icons.h). Other failures: null with
// the file's error (ERROR_FILE_NOT_FOUND...), ERROR_INVALID_DATA for a malformed file.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

namespace platform {

// A DIB section from BMP bytes: a whole file ("BM" header) or a packed DIB (info header,
// palette, pixels, as bitmap resources hold). BI_RGB 1, 8, 24 or 32 bpp, sizes as
// CreateDIBSection. Null with ERROR_INVALID_DATA when malformed or truncated.
HBITMAP CreateBitmapFromBmp(const BYTE* data, std::size_t size);

// The bytes of a BMP file of the bitmap, in its own format, row order and palette. False with
// ERROR_INVALID_HANDLE for a bad bitmap.
bool EncodeBmp(HBITMAP bitmap, std::vector<BYTE>& file);

// Writes the bitmap as a BMP file (Windows path), replacing an existing file. FALSE with
// ERROR_INVALID_HANDLE or the file's error.
BOOL WriteBmpFile(LPCWSTR fileName, HBITMAP bitmap);

} // namespace platform
