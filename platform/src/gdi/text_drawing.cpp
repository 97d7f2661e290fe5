// Text entry points: measuring and drawing strings with the selected font, in quarter-turn rotations.
#include <algorithm>
#include <string>
#include <utility>

#include "fonts.h"
#include "platform/text.h"

using namespace platform::gdi;

namespace {

// Turns caller text into code points, then measures it or paints it into the bitmap of a device
// context with the font realized for it. The drawing and measuring entry points take the GDI lock,
// convert and check the text, and pass the result with its validity flag to DrawPoints or
// MeasurePoints, which look up the font. Painting works in the coordinates of an unrotated text
// cell, and CellPainter alone turns these into bitmap pixels and clips them. Width comes from the
// same per-character advances in measuring and drawing, so the two agree.
constexpr int kMaxTextLength = 8192;
constexpr UINT kMaxCharWidthRange = 65536;

// Code points of UTF-16 text; an unpaired surrogate stands for itself.
std::u32string CodePoints(std::u16string_view text)
{
    std::u32string points;
    points.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above its base: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra increment skips the low half just used.
            points.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(unit);
        }
    }
    return points;
}

// The caller's text as code points; false with ERROR_INVALID_PARAMETER for a bad count.
bool WideArgument(LPCWSTR text, int count, std::u32string& points)
{
    // Null text is accepted only with a count of 0, which gives an empty string. A negative count
    // is an error, not a request to find the terminator.
    if (count < 0 || count > kMaxTextLength || (count > 0 && !text)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    points = CodePoints(std::u16string_view(text ? text : u"", static_cast<std::size_t>(count)));
    return true;
}

bool NarrowArgument(LPCSTR text, int count, std::u32string& points)
{
    if (count < 0 || count > kMaxTextLength || (count > 0 && !text)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The count limits bytes here. Going through UTF-16 lets both argument forms share CodePoints.
    std::u16string wide = platform::FromCodePage1252(std::string_view(text ? text : "", static_cast<std::size_t>(count)));
    points = CodePoints(wide);
    return true;
}

int TextWidth(RealizedFont& font, const std::u32string& points)
{
    int width = 0;
    for (char32_t point : points)
        width += font.Advance(point);
    return width;
}

// Maps a pixel of the unrotated text cell (u along the text, v down from the cell top) onto the
// bitmap, turning counter-clockwise about the reference point as the escapement does.
class CellPainter {
public:
    CellPainter(Bitmap& bitmap, int x, int y, int quarterTurns)
        : bitmap_(bitmap), x_(x), y_(y), quarterTurns_(quarterTurns)
    {
    }

    // The turned cases subtract 1 because a cell pixel covers [u, u + 1), which becomes [y - u -
    // 1, y - u) when reversed. With one turn about (10, 50), u = 0 lands on row 49 and u = 5 on
    // row 44, so the text climbs from the reference point.
    void Paint(long u, long v, std::uint32_t value)
    {
        long px = 0;
        long py = 0;
        switch (quarterTurns_) {
        case 0: px = x_ + u; py = y_ + v; break;
        case 1: px = x_ + v; py = y_ - u - 1; break;
        case 2: px = x_ - u - 1; py = y_ - v - 1; break;
        default: px = x_ - v - 1; py = y_ + u; break;
        }
        // This is the only clipping across the text; callers may pass pixels outside the bitmap.
        if (px >= 0 && py >= 0 && px < bitmap_.width && py < bitmap_.height)
            bitmap_.Store(static_cast<LONG>(px), static_cast<LONG>(py), value);
    }

    // Whether any of [first, last) along the text lands on the bitmap.
    bool Visible(long first, long last) const
    {
        auto [low, high] = VisibleAlong();
        return first < high && last > low;
    }

    // Clipping u before the loop keeps long strings cheap: with x = -1000, a width of 3000 and a
    // bitmap 200 wide, only u from 1000 to 1199 is visited. A band of zero thickness paints
    // nothing.
    void PaintBand(long width, Band band, std::uint32_t value)
    {
        auto [low, high] = VisibleAlong();
        for (int v = band.top; v < band.top + band.thickness; ++v)
            for (long u = std::max(low, 0L); u < std::min(high, width); ++u)
                Paint(u, v, value);
    }

private:
    // The range of u whose pixels can fall inside the bitmap (inverse of Paint's mapping).
    std::pair<long, long> VisibleAlong() const
    {
        // The ranges are half-open. For one turn with y = 50 and height 40 the result is [10, 50):
        // u = 10 maps to row 39 and u = 49 to row 0. Changing a case in Paint means changing its
        // inverse here.
        switch (quarterTurns_) {
        case 0: return {-x_, bitmap_.width - x_};
        case 1: return {y_ - bitmap_.height, y_};
        case 2: return {x_ - bitmap_.width, x_};
        default: return {-y_, bitmap_.height - y_};
        }
    }

    Bitmap& bitmap_;
    long x_;
    long y_;
    int quarterTurns_;
};

void DrawText(DeviceContext& dc, RealizedFont& font, int x, int y, const std::u32string& points)
{
    Bitmap& bitmap = *dc.bitmap;
    CellPainter painter(bitmap, x, y, font.QuarterTurns());
    int width = TextWidth(font, points);
    // The background goes first because it fills the whole cell and would cover the ink.
    if (dc.backgroundMode == OPAQUE)
        painter.PaintBand(width, Band{0, font.Height()}, bitmap.Encode(dc.backgroundColour));
    std::uint32_t ink = bitmap.Encode(dc.textColour);
    long pen = 0;
    Glyph glyph;
    for (char32_t point : points) {
        int advance = font.Advance(point);
        // Glyphs well off the bitmap are not rendered (ink stays within a few cell heights of the pen).
        long margin = 2L * font.Height();
        // Visibility is tested first so that Render is skipped for distant glyphs. A glyph that is
        // skipped or fails to render still moves the pen, keeping later ones in place.
        if (painter.Visible(pen - margin, pen + advance + margin) && font.Render(point, glyph)) {
            // Rows are placed from the baseline at Ascent: with an ascent of 12 and a glyph top of
            // 9, row 0 lands at v = 3. Cells without ink are left alone, so the background shows
            // through.
            for (int row = 0; row < glyph.rows; ++row)
                for (int column = 0; column < glyph.width; ++column)
                    if (glyph.ink[static_cast<std::size_t>(row) * glyph.width + column])
                        painter.Paint(pen + glyph.left + column, font.Ascent() - glyph.top + row, ink);
        }
        pen += advance;
    }
    painter.PaintBand(width, font.Underline(), ink);
    painter.PaintBand(width, font.StrikeOut(), ink);
}

// The DC and its realized font, or null with the last error set.
RealizedFont* FontOfHandle(HDC handle, std::shared_ptr<DeviceContext>& dc)
{
    dc = Find<DeviceContext>(handle);
    return dc ? FontOf(*dc) : nullptr;
}

BOOL DrawPoints(HDC handle, int x, int y, bool valid, const std::u32string& points)
{
    std::shared_ptr<DeviceContext> dc;
    // The lookup runs even for invalid text, so when both fail the error left behind is the
    // lookup's.
    RealizedFont* font = FontOfHandle(handle, dc);
    if (!font || !valid)
        return FALSE;
    DrawText(*dc, *font, x, y, points);
    return TRUE;
}

BOOL MeasurePoints(HDC handle, bool valid, const std::u32string& points, SIZE* size)
{
    std::shared_ptr<DeviceContext> dc;
    RealizedFont* font = FontOfHandle(handle, dc);
    if (!font || !valid)
        return FALSE;
    if (!size) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Empty text measures 0 wide but still has the font's full height. The size is along the
    // unrotated text, whatever the font's quarter turns.
    size->cx = TextWidth(*font, points);
    size->cy = font->Height();
    return TRUE;
}

} // namespace

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count)
{
    auto lock = LockGdi();
    std::u32string points;
    bool valid = WideArgument(text, count, points);
    return DrawPoints(dc, x, y, valid, points);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count)
{
    auto lock = LockGdi();
    std::u32string points;
    bool valid = NarrowArgument(text, count, points);
    return DrawPoints(dc, x, y, valid, points);
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size)
{
    auto lock = LockGdi();
    std::u32string points;
    bool valid = WideArgument(text, count, points);
    return MeasurePoints(dc, valid, points, size);
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size)
{
    auto lock = LockGdi();
    std::u32string points;
    bool valid = NarrowArgument(text, count, points);
    return MeasurePoints(dc, valid, points, size);
}

BOOL GetCharWidth32W(HDC handle, UINT first, UINT last, INT* widths)
{
    auto lock = LockGdi();
    std::shared_ptr<DeviceContext> dc;
    RealizedFont* font = FontOfHandle(handle, dc);
    if (!font)
        return FALSE;
    // The order matters: last < first is ruled out before the unsigned subtraction could wrap.
    // Both ends are included, so 0 to 65535 differs by 65535 and passes with 65536 widths.
    if (!widths || last < first || last - first >= kMaxCharWidthRange) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Entry 0 belongs to first, so the caller's array needs last - first + 1 entries. Values go to
    // Advance as they are, without joining surrogates.
    for (UINT character = first; character <= last; ++character)
        widths[character - first] = font->Advance(character);
    return TRUE;
}

BOOL GetTextMetricsW(HDC handle, TEXTMETRICW* metrics)
{
    auto lock = LockGdi();
    std::shared_ptr<DeviceContext> dc;
    RealizedFont* font = FontOfHandle(handle, dc);
    if (!font)
        return FALSE;
    if (!metrics) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *metrics = font->Metrics();
    return TRUE;
}

int GetTextFaceW(HDC handle, int count, LPWSTR faceName)
{
    auto lock = LockGdi();
    std::shared_ptr<DeviceContext> dc;
    RealizedFont* font = FontOfHandle(handle, dc);
    if (!font)
        return 0;
    const std::u16string& family = font->Family();
    // A null buffer asks for the size needed, terminator included, and count is ignored.
    if (!faceName)
        return static_cast<int>(family.size() + 1);
    if (count <= 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // One unit is kept for the terminator: a five-letter name with count 5 is cut to four letters,
    // and the return value is 5.
    std::size_t copied = std::min(family.size(), static_cast<std::size_t>(count - 1));
    std::copy_n(family.begin(), copied, faceName);
    faceName[copied] = u'\0';
    return static_cast<int>(copied + 1);
}
