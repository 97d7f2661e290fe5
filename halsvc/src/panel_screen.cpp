// The panel's drawing pieces over the platform's GDI.
#include "panel_screen.h"

#include <array>
#include <cstring>

#include "panel_words.h"
#include "platform/resources.h"

namespace halsvc {
namespace {

// A memory DC with one bitmap selected, put back as it was at the end.
class SelectedBitmap {
public:
    // Windows lets a bitmap be selected into one memory DC at a time, so the selection fails while
    // another DC still holds the bitmap. `previous_` then stays null, as it does when no DC could
    // be created.
    explicit SelectedBitmap(HBITMAP bitmap) : dc_(CreateCompatibleDC(nullptr))
    {
        if (dc_)
            previous_ = SelectObject(dc_, bitmap);
    }
    // The old bitmap goes back before the DC is deleted, which frees the caller's bitmap for the
    // next SelectedBitmap or for GetDIBits.
    ~SelectedBitmap()
    {
        if (dc_) {
            if (previous_)
                SelectObject(dc_, previous_);
            DeleteDC(dc_);
        }
    }
    SelectedBitmap(const SelectedBitmap&) = delete;
    SelectedBitmap& operator=(const SelectedBitmap&) = delete;

    // Null after either failure, so callers need one test before drawing.
    HDC dc() const { return previous_ ? dc_ : nullptr; }

private:
    HDC dc_;
    HGDIOBJ previous_ = nullptr;
};

struct FormatRow {
    DWORD code;
    TransferFormat format;
};

// Matched by equality, not bit by bit: a value combining two codes, such as 16 | 32 = 48, matches
// no row and is shown as BMP.
constexpr std::array<FormatRow, 15> kFormats = {{
    {16, {u"TXT", PanelBitmap::DocumentIcon}},
    {32, {u"RTF", PanelBitmap::DocumentIcon}},
    {64, {u"DOC", PanelBitmap::DocumentIcon}},
    {128, {u"CSV", PanelBitmap::DocumentIcon}},
    {256, {u"XLS", PanelBitmap::DocumentIcon}},
    {512, {u"HTML", PanelBitmap::DocumentIcon}},
    {0x4000, {u"DOCX", PanelBitmap::DocumentIcon}},
    {1024, {u"sPDF", PanelBitmap::PdfIcon}},
    {2048, {u"nPDF", PanelBitmap::PdfIcon}},
    {0x8000, {u"PDFA", PanelBitmap::PdfIcon}},
    {0x10008, {u"PDF", PanelBitmap::PdfIcon}},
    {4096, {u"GIF", PanelBitmap::GifIcon}},
    {8192, {u"PNG", PanelBitmap::PngIcon}},
    {0x20002, {u"JPEG", PanelBitmap::JpegIcon}},
    {0x30004, {u"TIFF", PanelBitmap::TiffIcon}},
}};
constexpr TransferFormat kBitmapFormat{u"BMP", PanelBitmap::BitmapIcon};
// Higher bits are ignored: 0x110008 is reduced to 0x10008, the PDF row.
constexpr DWORD kFormatCodeMask = 0xFFFFF;

void PutLe16(BYTE* at, std::uint16_t value)
{
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

// Lowest byte first, as BMP files need: the file size 36918 (0x9036) becomes 36 90 00 00.
void PutLe32(BYTE* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(value >> (8 * i));
}

// Serves both the GetDIBits request and the header written to the image, so the two cannot
// disagree. A row takes 128 x 3 = 384 bytes, already a multiple of 4, so the rows need no padding
// and the pixel size is exact.
BITMAPINFOHEADER ScreenInfoHeader()
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = kScreenWidth;
    header.biHeight = kScreenHeight; // bottom-up
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(kScreenPixelBytes);
    return header;
}

} // namespace

OwnedBitmap LoadPanelBitmap(PanelBitmap id)
{
    return OwnedBitmap(static_cast<HBITMAP>(
        LoadImageW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(id)), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
}

namespace {

// The panel's font for the locale, `height` high, its characters `width` wide on average (0:
// the face's own width).
HFONT PanelFont(int height, int width, DWORD locale)
{
    const char16_t* face = locale == kChineseLocale ? u"simsun" : u"Arial";
    return CreateFontW(height, width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Stays 0 x 0 when the measuring fails.
SIZE TextExtent(HDC dc, std::u16string_view text)
{
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent);
    return extent;
}

// The font selected into dc, narrowed until the text takes at most `room` pixels across; the
// text's extent in it.
SIZE NarrowToFit(HDC dc, HFONT& font, std::u16string_view text, int height, DWORD locale, int room)
{
    SIZE extent = TextExtent(dc, text);
    TEXTMETRICW metrics{};
    if (extent.cx <= room || !GetTextMetricsW(dc, &metrics))
        return extent;
    // The first guess scales the average width by room over extent: 7 wide with 120 pixels of text
    // and room for 94 gives 7 * 94 / 120 = 5. It then drops by 1 until the text fits. Width 0 is
    // not tried, since it would select the face's own width again; text still too wide at 1 is cut
    // by the bitmap.
    for (int width = metrics.tmAveCharWidth * room / extent.cx; width > 0 && extent.cx > room; --width) {
        HFONT narrower = PanelFont(height, width, locale);
        // The new font is selected before the old one is deleted, because a font must not be
        // deleted while a DC uses it. `font` then names the new one, which the caller deletes.
        SelectObject(dc, narrower);
        DeleteObject(font);
        font = narrower;
        extent = TextExtent(dc, text);
    }
    return extent;
}

} // namespace

bool DrawTextToBitmap(HBITMAP bitmap, int height, std::u16string_view text, bool centred, DWORD locale,
                      TextFit fit)
{
    BITMAP size{};
    SelectedBitmap selected(bitmap);
    if (!selected.dc() || GetObjectW(bitmap, sizeof size, &size) == 0)
        return true;
    HFONT font = PanelFont(height, 0, locale);
    HGDIOBJ previousFont = SelectObject(selected.dc(), font);
    const SIZE extent = fit == TextFit::Narrowed
                            ? NarrowToFit(selected.dc(), font, text, height, locale, size.bmWidth - 2 * kTextMargin)
                            : TextExtent(selected.dc(), text);
    // On a 92-pixel bitmap, centred text 60 wide starts at 46 - 30 = 16. Text 120 wide starts at
    // -14 and loses both ends.
    const int x = centred ? size.bmWidth / 2 - extent.cx / 2 : kTextMargin;
    const int y = size.bmHeight / 2 - extent.cy / 2;
    SetTextColor(selected.dc(), RGB(0, 0, 0));
    TextOutW(selected.dc(), x, y, text.data(), static_cast<int>(text.size()));
    if (previousFont)
        SelectObject(selected.dc(), previousFont);
    DeleteObject(font);
    return true;
}

// Canvas and part must be different bitmaps, each free of any other DC, or nothing is copied.
void PlaceBitmap(HBITMAP canvas, HBITMAP part, int x, int y)
{
    SelectedBitmap target(canvas);
    SelectedBitmap source(part);
    if (target.dc() && source.dc())
        BitBlt(target.dc(), x, y, kScreenWidth, kScreenHeight, source.dc(), 0, 0, SRCCOPY);
}

TransferFormat TransferFormatCode(DWORD transfer)
{
    for (const FormatRow& row : kFormats)
        if ((transfer & kFormatCodeMask) == row.code)
            return row.format;
    return kBitmapFormat;
}

std::vector<BYTE> BitmapToScreenImage(HBITMAP canvas)
{
    BITMAP size{};
    // The buffer and header are fixed at 128x96, so a canvas of another size is refused here.
    if (GetObjectW(canvas, sizeof size, &size) == 0 || size.bmWidth != kScreenWidth || size.bmHeight != kScreenHeight)
        return {};
    std::vector<BYTE> image(kScreenImageSize, 0);
    BITMAPINFO info{};
    info.bmiHeader = ScreenInfoHeader();
    constexpr std::size_t kPixelOffset = 14 + 40;
    HDC dc = CreateCompatibleDC(nullptr);
    // The pixels go straight to their final place behind the 54 header bytes. The canvas must not
    // be selected into a DC during this call.
    const int lines = GetDIBits(dc, canvas, 0, kScreenHeight, image.data() + kPixelOffset, &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != kScreenHeight)
        return {};
    // The file header takes bytes 0 to 13 and the info header 14 to 53. They are written field by
    // field, so structure padding cannot shift an offset.
    image[0] = 'B';
    image[1] = 'M';
    PutLe32(&image[2], static_cast<std::uint32_t>(kScreenFileSize));
    PutLe32(&image[10], static_cast<std::uint32_t>(kPixelOffset));
    const BITMAPINFOHEADER header = ScreenInfoHeader();
    PutLe32(&image[14], header.biSize);
    PutLe32(&image[18], static_cast<std::uint32_t>(header.biWidth));
    PutLe32(&image[22], static_cast<std::uint32_t>(header.biHeight));
    PutLe16(&image[26], header.biPlanes);
    PutLe16(&image[28], header.biBitCount);
    PutLe32(&image[30], header.biCompression);
    PutLe32(&image[34], header.biSizeImage);
    return image; // resolutions and colour counts stay 0
}

} // namespace halsvc
