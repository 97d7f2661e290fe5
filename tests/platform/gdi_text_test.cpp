// Tests of fonts and text: extents, monochrome drawing, rotation, styles, fallback, private fonts.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/gdi.h"
#include "temp_machine_root.h"

namespace {

// Checks font creation, text measurement and drawing by comparing results with each other instead
// of with stored images, so exact glyph shapes do not matter. MakeFont and MakeMonoDib produce the
// handles, and a TextCanvas owns both and keeps them selected in a memory DC. A test draws through
// that DC and calls Ink, which finds the bounds of the white pixels to compare with the extent or
// with another canvas. Face names and some sizes depend on the fonts installed on the host. The
// last test also needs a machine root for its font files.
struct MonoInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
};

// The imprinter's canvas shape by default: 1 bpp, bottom-up, palette black/white.
HBITMAP MakeMonoDib(LONG width, LONG height)
{
    MonoInfo info{};
    info.header = {sizeof(BITMAPINFOHEADER), width, height, 1, 1, BI_RGB, 0, 2953, 2953, 2, 2};
    // Entry 0 stays black from the zero initialisation, so a new bitmap, whose pixels are all 0,
    // starts as a black canvas.
    info.colours[1] = {255, 255, 255, 0};
    void* bits = nullptr;
    return CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
}

// A negative height sets the em height, a positive one the cell height. The angle is in tenths of
// a degree (900 is a quarter turn) and goes in twice, as escapement and orientation, so that the
// glyphs turn together with the line. Width 0 keeps the face's natural proportions. Returns null
// if the font is refused, which some tests check.
HFONT MakeFont(int height, LPCWSTR face, int escapement = 0, int weight = 0, bool underline = false, int width = 0)
{
    return CreateFontW(height, width, escapement, escapement, weight, FALSE, underline, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

struct InkBox {
    // The starting values lie beyond any coordinate in use, so the first white pixel replaces all
    // four.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // inclusive; right < 0: no ink
    bool empty() const { return right < 0; }
};

// A memory DC on a black 1-bpp canvas with white, transparent text in the given font.
class TextCanvas {
public:
    // Takes over the font, so each canvas needs one of its own. White text on the black bitmap is
    // what lets Ink tell drawing from background.
    TextCanvas(LONG width, LONG height, HFONT font)
        : width_(width), height_(height), dc_(CreateCompatibleDC(nullptr)), bitmap_(MakeMonoDib(width, height)),
          font_(font)
    {
        oldBitmap_ = SelectObject(dc_, bitmap_);
        oldFont_ = SelectObject(dc_, font_);
        SetBkMode(dc_, TRANSPARENT);
        SetTextColor(dc_, RGB(255, 255, 255));
    }
    ~TextCanvas()
    {
        // The old objects go back first, so that neither the font nor the bitmap is still selected
        // when it is deleted.
        SelectObject(dc_, oldFont_);
        SelectObject(dc_, oldBitmap_);
        DeleteObject(font_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }

    // Passes the length explicitly, so the view need not end in a terminator and may be empty.
    // Nothing is drawn.
    SIZE Extent(std::u16string_view text) const
    {
        SIZE size{};
        EXPECT_TRUE(GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size));
        return size;
    }

    // Reads back every pixel through GetPixel, so the result does not depend on row order or
    // padding. At 1 bpp a pixel is either black or white, which makes the exact comparison enough.
    InkBox Ink() const
    {
        InkBox box;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (GetPixel(dc_, x, y) == RGB(255, 255, 255)) {
                    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                           std::max(box.bottom, y)};
                }
        return box;
    }

private:
    LONG width_;
    LONG height_;
    HDC dc_;
    HBITMAP bitmap_;
    HFONT font_;
    HGDIOBJ oldBitmap_;
    HGDIOBJ oldFont_;
};

TEST(GdiText, ExtentGrowsWithTextAndHeight)
{
    // The 8 x 8 bitmaps are smaller than the text; measuring depends on the font alone.
    TextCanvas small(8, 8, MakeFont(-12, u"Microsoft Sans Serif"));
    TextCanvas large(8, 8, MakeFont(-24, u"Microsoft Sans Serif"));
    SIZE one = small.Extent(u"A");
    SIZE three = small.Extent(u"AAA");
    EXPECT_GT(one.cx, 0);
    EXPECT_EQ(three.cx, 3 * one.cx); // sum of advances, no kerning
    EXPECT_EQ(three.cy, one.cy);
    EXPECT_GE(one.cy, 12); // cell height covers the em height
    EXPECT_EQ(small.Extent(u"").cx, 0);
    // An empty string has no width but still the height of a line.
    EXPECT_EQ(small.Extent(u"").cy, one.cy);
    SIZE big = large.Extent(u"A");
    EXPECT_GT(big.cx, one.cx);
    EXPECT_GT(big.cy, one.cy);

    // A positive height is the cell height itself.
    TextCanvas cell(8, 8, MakeFont(18, u"Arial"));
    EXPECT_EQ(cell.Extent(u"x").cy, 18);
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(cell.dc(), &metrics));
    EXPECT_EQ(metrics.tmHeight, 18);
    // Ascent and descent must share out the cell with no rounding gap, here exactly 18.
    EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, 18);
}

TEST(GdiText, DrawingIsMonochromeAndStaysInsideTheExtent)
{
    TextCanvas canvas(12, 1024, MakeFont(-12, u"Microsoft Sans Serif"));
    SIZE extent = canvas.Extent(u"A");
    ASSERT_TRUE(TextOutW(canvas.dc(), 0, 0, u"A", 1));
    InkBox ink = canvas.Ink();
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.left, 0);
    // The ink's right edge is inclusive and the extent is a count, so the last allowed column is
    // extent.cx - 1.
    EXPECT_LT(ink.right, extent.cx);
    EXPECT_LT(ink.bottom, extent.cy);

    // The same string further down lands exactly that much lower.
    TextCanvas shifted(12, 1024, MakeFont(-12, u"Microsoft Sans Serif"));
    // Drawn through the ANSI call on purpose: it must place the glyph just as the wide call does.
    ASSERT_TRUE(TextOutA(shifted.dc(), 0, 100, "A", 1));
    InkBox moved = shifted.Ink();
    EXPECT_EQ(moved.top, ink.top + 100);
    EXPECT_EQ(moved.left, ink.left);
}

TEST(GdiText, EscapementTurnsTheDrawingByQuarterTurns)
{
    const std::u16string text = u"1234";
    TextCanvas flat(200, 200, MakeFont(-12, u"Courier new"));
    SIZE extent = flat.Extent(text);
    ASSERT_TRUE(TextOutW(flat.dc(), 50, 50, text.data(), 4));
    InkBox flatInk = flat.Ink();

    // The reference points leave room in the direction each text runs: up from (50, 150), left
    // from (150, 150) and down from (150, 50), all within 200 x 200.
    struct Case {
        int escapement;
        int x, y;
    } cases[] = {{900, 50, 150}, {1800, 150, 150}, {2700, 150, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escapement);
        TextCanvas turned(200, 200, MakeFont(-12, u"Courier new", c.escapement));
        SIZE turnedExtent = turned.Extent(text);
        EXPECT_EQ(turnedExtent.cx, extent.cx); // extents are unrotated
        ASSERT_TRUE(TextOutW(turned.dc(), c.x, c.y, text.data(), 4));
        InkBox ink = turned.Ink();
        ASSERT_FALSE(ink.empty());
        // One less than the true width, as both edges are inclusive. The flat text is measured the
        // same way, so the comparisons hold.
        int inkWidth = ink.right - ink.left;
        int inkHeight = ink.bottom - ink.top;
        // A half turn keeps the ink's width; a quarter turn swaps width and height.
        if (c.escapement == 1800) {
            EXPECT_EQ(inkWidth, flatInk.right - flatInk.left);
            EXPECT_LT(ink.right, c.x); // runs leftwards and upwards from the reference point
            EXPECT_LT(ink.bottom, c.y);
        } else {
            EXPECT_EQ(inkHeight, flatInk.right - flatInk.left);
            EXPECT_EQ(inkWidth, flatInk.bottom - flatInk.top);
        }
        if (c.escapement == 900) { // upwards, cell to the right of the reference point
            EXPECT_GE(ink.left, c.x);
            EXPECT_LT(ink.bottom, c.y);
            // The line is extent.cx pixels long and ends just above the reference point, so it
            // cannot begin higher than this.
            EXPECT_GE(ink.top, c.y - extent.cx);
        }
        if (c.escapement == 2700) { // downwards, cell to the left of the reference point
            EXPECT_LT(ink.right, c.x);
            EXPECT_GE(ink.top, c.y);
            EXPECT_LT(ink.bottom, c.y + extent.cx);
        }
    }
    // Only quarter turns are supported: 45 degrees already fails when the font is created.
    EXPECT_EQ(MakeFont(-12, u"Arial", 450), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(GdiText, OpaqueModeFillsTheCellAndUnderlineAddsALine)
{
    TextCanvas opaque(64, 32, MakeFont(-12, u"Arial"));
    // Swaps the colours, so that Ink finds the white background cell instead of the glyphs.
    SetBkMode(opaque.dc(), OPAQUE);
    SetBkColor(opaque.dc(), RGB(255, 255, 255));
    SetTextColor(opaque.dc(), RGB(0, 0, 0));
    SIZE extent = opaque.Extent(u"ab");
    ASSERT_TRUE(TextOutW(opaque.dc(), 2, 3, u"ab", 2));
    InkBox cell = opaque.Ink(); // "ink" here is the white background box
    EXPECT_EQ(cell.left, 2);
    EXPECT_EQ(cell.top, 3);
    // A cell starting at column 2 and extent.cx wide ends at 2 + extent.cx - 1; the row below
    // follows the same rule.
    EXPECT_EQ(cell.right, 2 + extent.cx - 1);
    EXPECT_EQ(cell.bottom, 3 + extent.cy - 1);

    TextCanvas plain(64, 32, MakeFont(-12, u"Arial"));
    TextCanvas underlined(64, 32, MakeFont(-12, u"Arial", 0, 0, true));
    TextOutW(plain.dc(), 0, 0, u"ab", 2);
    TextOutW(underlined.dc(), 0, 0, u"ab", 2);
    InkBox withLine = underlined.Ink();
    EXPECT_GE(withLine.bottom, plain.Ink().bottom);
    // Neither letter reaches below the baseline, so the lowest ink is the underline.
    int lineRow = withLine.bottom;
    // The line must cover the full advance width, gaps between the glyphs included. The extent
    // comes from the opaque canvas, which uses the same face and size.
    for (int x = 0; x < extent.cx; ++x)
        EXPECT_EQ(GetPixel(underlined.dc(), x, lineRow), RGB(255, 255, 255)) << x;
}

TEST(GdiText, WeightWidthAndFixedFacesShapeTheAdvances)
{
    TextCanvas fixed(8, 8, MakeFont(-12, u"Courier new"));
    INT widths[10] = {};
    // Both ends of the range count, so '0' to '9' fills all ten entries.
    ASSERT_TRUE(GetCharWidth32W(fixed.dc(), u'0', u'9', widths));
    EXPECT_TRUE(std::all_of(widths, widths + 10, [&](INT w) { return w == widths[0] && w > 0; }));
    EXPECT_EQ(fixed.Extent(u"i").cx, fixed.Extent(u"W").cx);

    TextCanvas wide(8, 8, MakeFont(-12, u"Courier new", 0, 0, false, 12));
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(wide.dc(), &metrics));
    // The requested width sets the average character width; one pixel either way allows for
    // rounding.
    EXPECT_NEAR(metrics.tmAveCharWidth, 12, 1);
    EXPECT_NEAR(wide.Extent(u"0").cx, 12, 1);
    EXPECT_GT(wide.Extent(u"0").cx, widths[0]);

    TextCanvas normal(8, 8, MakeFont(-12, u"Arial", 0, FW_NORMAL));
    TextCanvas bold(8, 8, MakeFont(-12, u"Arial", 0, FW_BOLD));
    // Not strictly greater: a bold face may have the same advances as the normal one.
    EXPECT_GE(bold.Extent(u"mmmm").cx, normal.Extent(u"mmmm").cx);
    ASSERT_TRUE(GetTextMetricsW(bold.dc(), &metrics));
    EXPECT_EQ(metrics.tmWeight, FW_BOLD);

    // A range whose first character comes after its last is refused, though the buffer is valid.
    EXPECT_FALSE(GetCharWidth32W(fixed.dc(), 10, 9, widths));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GdiText, MissingFaceFallsBackToTheDefaultSans)
{
    TextCanvas missing(8, 8, MakeFont(-12, u"No Such Face Anywhere"));
    TextCanvas sans(8, 8, MakeFont(-12, u"sans-serif"));
    char16_t face[LF_FACESIZE] = {};
    // The result counts the terminator, so more than 1 means a name of at least one character.
    ASSERT_GT(GetTextFaceW(missing.dc(), LF_FACESIZE, face), 1);
    std::u16string fallback(face);
    ASSERT_GT(GetTextFaceW(sans.dc(), LF_FACESIZE, face), 1);
    EXPECT_EQ(fallback, std::u16string(face));
    EXPECT_GT(missing.Extent(u"Hello").cx, 0);
    // Without a buffer the call returns the size needed, terminator included.
    EXPECT_EQ(GetTextFaceW(missing.dc(), 0, nullptr), static_cast<int>(fallback.size() + 1));
}

// The faces the driver names come out in free faces of the same metrics.
TEST(GdiText, WindowsFacesMatchTheirMetricCompatibleStandIns)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {{u"Courier new", u"Liberation Mono"},
                                                                 {u"Microsoft Sans Serif", u"Liberation Sans"}};
    for (const auto& [face, standIn] : cases) {
        TextCanvas canvas(8, 8, MakeFont(-12, face));
        char16_t matched[LF_FACESIZE] = {};
        ASSERT_GT(GetTextFaceW(canvas.dc(), LF_FACESIZE, matched), 1);
        // The name reported is that of the face found, not the one asked for. This test has no
        // skip, so it fails on a host without these fonts.
        EXPECT_EQ(std::u16string(matched), standIn);
    }
}

TEST(GdiText, BadArgumentsGiveTheFailureResult)
{
    SIZE size{};
    EXPECT_FALSE(TextOutW(nullptr, 0, 0, u"A", 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetTextExtentPoint32A(nullptr, "A", 1, &size));
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
    EXPECT_EQ(MakeFont(-5000, u"Arial"), nullptr);
    // The most negative int has no positive counterpart, so the height limit has to be checked
    // without simply negating it.
    EXPECT_EQ(MakeFont(INT32_MIN, u"Arial"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    TextCanvas canvas(8, 8, MakeFont(-12, u"Arial"));
    EXPECT_FALSE(TextOutW(canvas.dc(), 0, 0, nullptr, 3));
    // A negative count is an error, not a request to measure up to the terminator.
    EXPECT_FALSE(TextOutW(canvas.dc(), 0, 0, u"A", -1));
    EXPECT_FALSE(GetTextExtentPoint32W(canvas.dc(), u"A", 1, nullptr));
    std::u16string tooLong(10000, u'x');
    // The pointer and count agree here; the length alone is refused.
    EXPECT_FALSE(TextOutW(canvas.dc(), 0, 0, tooLong.data(), static_cast<int>(tooLong.size())));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Text far off the bitmap draws nothing and still succeeds.
    EXPECT_TRUE(TextOutW(canvas.dc(), -100000, 5000, u"AB", 2));
    EXPECT_TRUE(canvas.Ink().empty());
}

class GdiPrivateFonts : public testing_support::MachineRootTest {};

TEST_F(GdiPrivateFonts, AddedFilesAreCountedAndRemoved)
{
    const std::filesystem::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    // The font comes from the host, so the test is skipped where it is not installed.
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "no test font installed";
    std::filesystem::path fonts = root_.path() / "c" / "Fonts";
    std::filesystem::create_directories(fonts);
    // Stored in capitals and first added in lower case below, which makes the lookup go through
    // the case-insensitive path mapping.
    std::filesystem::copy_file(source, fonts / "MONO.TTF");
    std::ofstream(fonts / "NOTAFONT.TTF") << "plain text";

    // The result is the number of fonts added from the file.
    EXPECT_EQ(AddFontResourceExW(u"C:\\Fonts\\mono.ttf", FR_PRIVATE, nullptr), 1);
    EXPECT_EQ(AddFontResourceExW(u"c:\\fonts\\MONO.TTF", FR_PRIVATE, nullptr), 1); // a second reference
    // Face names match without regard to case, and GetTextFaceW then reports the font's own
    // spelling.
    TextCanvas canvas(8, 8, MakeFont(-12, u"dejavu sans mono"));
    char16_t face[LF_FACESIZE] = {};
    GetTextFaceW(canvas.dc(), LF_FACESIZE, face);
    EXPECT_EQ(std::u16string(face), u"DejaVu Sans Mono");
    // Two adds need two removals, and differently spelled paths count as the same file. The third
    // fails with "file not found" although the file is still on disk: the code refers to the
    // registration.
    EXPECT_TRUE(RemoveFontResourceExW(u"C:\\Fonts\\MONO.TTF", FR_PRIVATE, nullptr));
    EXPECT_TRUE(RemoveFontResourceExW(u"C:\\Fonts\\MONO.TTF", FR_PRIVATE, nullptr));
    EXPECT_FALSE(RemoveFontResourceExW(u"C:\\Fonts\\MONO.TTF", FR_PRIVATE, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The file exists but holds no font, so the code differs from that of the missing file below.
    EXPECT_EQ(AddFontResourceExW(u"C:\\Fonts\\NOTAFONT.TTF", FR_PRIVATE, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(AddFontResourceExW(u"C:\\Fonts\\MISSING.TTF", FR_PRIVATE, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The file is valid; it is the absence of FR_PRIVATE that is refused.
    EXPECT_EQ(AddFontResourceExW(u"C:\\Fonts\\MONO.TTF", 0, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

} // namespace
