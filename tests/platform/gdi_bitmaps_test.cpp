// Tests of device-independent bitmaps, fills, block copies and BMP files.
#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/gdi.h"
#include "temp_machine_root.h"

namespace {

struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};

// A bitmap of that format; 1 and 8 bpp get a grey ramp (1 bpp: black, white).
HBITMAP MakeDib(LONG width, LONG height, WORD bitCount, void** bits = nullptr)
{
    DibInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = bitCount;
    info.header.biCompression = BI_RGB;
    // Other depths get no colours, including the 4 bpp that one test expects to be refused.
    int colours = bitCount == 1 ? 2 : bitCount == 8 ? 256 : 0;
    for (int i = 0; i < colours; ++i) {
        // At 8 bpp the level equals the index (i * 255 / 255); at 1 bpp the two entries come out
        // as 0 and 255. With no colours the loop body does not run, so the divisor is never zero.
        auto level = static_cast<BYTE>(i * 255 / (colours - 1));
        info.colours[i] = {level, level, level, 0};
    }
    // Gives CreateDIBSection a place for the pixel pointer when the caller does not want it.
    void* ignored = nullptr;
    return CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, bits ? bits : &ignored,
                            nullptr, 0);
}

// A DC with the bitmap selected; deletes both at the end of the test.
class SelectedBitmap {
public:
    // Takes over the bitmap: the caller must not delete it afterwards. The DC is created before
    // the body runs, as selecting needs both handles.
    explicit SelectedBitmap(HBITMAP bitmap) : bitmap_(bitmap), dc_(CreateCompatibleDC(nullptr))
    {
        previous_ = SelectObject(dc_, bitmap_);
    }
    ~SelectedBitmap()
    {
        // The previous bitmap goes back first, so that ours is no longer selected when it is
        // deleted. The previous one belongs to the DC and is not deleted here.
        SelectObject(dc_, previous_);
        DeleteDC(dc_);
        DeleteObject(bitmap_);
    }
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }

private:
    HBITMAP bitmap_;
    HDC dc_;
    HGDIOBJ previous_;
};

// Right and bottom are exclusive, so {2, 2, 4, 4} paints 2 x 2 pixels. An empty, inverted or
// partly outside rectangle must still report success.
void Fill(HDC dc, RECT rect, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    EXPECT_NE(FillRect(dc, &rect, brush), 0);
    DeleteObject(brush);
}

TEST(GdiBitmaps, SectionLayoutFollowsFormatAndRowOrder)
{
    // Rows are padded to a multiple of 4 bytes: 33 pixels at 1 bpp need 5 bytes and take 8; 5
    // pixels at 24 bpp need 15 and take 16. A negative height asks for top-down rows.
    struct Case {
        LONG width;
        LONG height;
        WORD bitCount;
        LONG stride;
    } cases[] = {{12, 1024, 1, 4}, {33, -5, 1, 8}, {5, 3, 8, 8}, {5, -3, 24, 16}, {3, 2, 32, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.bitCount);
        void* bits = nullptr;
        HBITMAP bitmap = MakeDib(c.width, c.height, c.bitCount, &bits);
        ASSERT_NE(bitmap, nullptr);
        DIBSECTION section{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof(section), &section), static_cast<int>(sizeof(DIBSECTION)));
        EXPECT_EQ(section.dsBm.bmWidthBytes, c.stride);
        // bmHeight is the plain row count, while biHeight keeps the sign that tells the row order.
        EXPECT_EQ(section.dsBm.bmHeight, std::abs(c.height));
        EXPECT_EQ(section.dsBm.bmBits, bits);
        EXPECT_EQ(section.dsBmih.biHeight, c.height);
        EXPECT_EQ(section.dsBmih.biSizeImage, static_cast<DWORD>(c.stride * std::abs(c.height)));

        // Painting the top row white lands in the first stored row only when top-down.
        SelectedBitmap selected(bitmap);
        Fill(selected.dc(), {0, 0, c.width, 1}, RGB(255, 255, 255));
        auto* bytes = static_cast<BYTE*>(bits);
        // Bottom-up storage puts the top row last: for 12 x 1024 with a stride of 4 it starts at
        // byte 4 * 1023 = 4092.
        std::size_t topRow = c.height < 0 ? 0 : static_cast<std::size_t>(c.stride) * (std::abs(c.height) - 1);
        EXPECT_NE(bytes[topRow], 0);
        // The last column reaches into the final used byte of the row; for width 33 at 1 bpp that
        // is a fifth byte holding a single pixel.
        EXPECT_EQ(GetPixel(selected.dc(), c.width - 1, 0), RGB(255, 255, 255));
        if (std::abs(c.height) > 1) {
            // The next row was never painted: new pixels are zero, and entry 0 of the ramp is
            // black.
            EXPECT_EQ(GetPixel(selected.dc(), 0, 1), RGB(0, 0, 0));
        }
    }
}

TEST(GdiBitmaps, BadFormatsAndHandlesFailWithoutCrashing)
{
    EXPECT_EQ(MakeDib(0, 10, 24), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MakeDib(10, 10, 4), nullptr);
    // This row would take only 120000 bytes, so it is the width that is refused. The next case is
    // narrower but needs 3.6 billion bytes.
    EXPECT_EQ(MakeDib(40000, 1, 24), nullptr);
    EXPECT_EQ(MakeDib(30000, 30000, 32), nullptr); // over the byte limit
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);

    // A non-null value that no call returned: it must be recognised as unknown, not followed as a
    // pointer. Each function then answers with its own failure value: 0, null, FALSE or
    // CLR_INVALID.
    auto bogus = reinterpret_cast<HDC>(0x1234);
    RECT rect{0, 0, 4, 4};
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(FillRect(nullptr, &rect, brush), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FillRect(bogus, &rect, brush), 0);
    EXPECT_EQ(SelectObject(nullptr, brush), nullptr);
    EXPECT_EQ(BitBlt(nullptr, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY), FALSE);
    EXPECT_EQ(SetBkMode(bogus, TRANSPARENT), 0);
    EXPECT_EQ(SetTextColor(nullptr, 0), CLR_INVALID);
    EXPECT_EQ(DeleteDC(bogus), FALSE);
    EXPECT_EQ(CreateCompatibleDC(bogus), nullptr);
    EXPECT_TRUE(DeleteObject(brush));
    // The first delete ended the handle's life, so a second delete and a query both fail.
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetObjectW(brush, 0, nullptr), 0);
}

TEST(GdiBitmaps, BitmapIsSelectedIntoOneDcAtATimeAndOutlivesItsHandle)
{
    HBITMAP bitmap = MakeDib(4, 4, 24);
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(first, bitmap);
    ASSERT_NE(stock, nullptr);
    // The first DC still holds the bitmap, so the second is refused.
    EXPECT_EQ(SelectObject(second, bitmap), nullptr);

    // Deleted while selected: the DC keeps drawing into it until it is deselected.
    EXPECT_TRUE(DeleteObject(bitmap));
    Fill(first, {0, 0, 4, 4}, RGB(9, 8, 7));
    EXPECT_EQ(GetPixel(first, 3, 3), RGB(9, 8, 7));
    // Deselecting still returns the old handle value, although it was deleted above. That delete
    // also explains why none follows at the end.
    EXPECT_EQ(SelectObject(first, stock), reinterpret_cast<HGDIOBJ>(bitmap));
    EXPECT_EQ(GetPixel(first, 3, 3), CLR_INVALID); // back on the 1x1 stock bitmap
    DeleteDC(first);
    DeleteDC(second);
}

TEST(GdiBitmaps, FillAndCopyAreClippedAndConvertFormats)
{
    SelectedBitmap colour(MakeDib(8, 8, 24));
    // Clipped to the bitmap, this paints all 8 x 8 pixels.
    Fill(colour.dc(), {-5, -5, 100, 100}, RGB(255, 255, 255));
    Fill(colour.dc(), {2, 2, 4, 4}, RGB(200, 30, 30));
    Fill(colour.dc(), {6, 2, 5, 4}, RGB(0, 0, 0)); // inverted: nothing

    SelectedBitmap mono(MakeDib(8, 8, 1));
    // Copies the whole colour bitmap shifted by (-1, -1); the parts outside either side are skipped.
    ASSERT_TRUE(BitBlt(mono.dc(), -1, -1, 100, 100, colour.dc(), 0, 0, SRCCOPY));
    // Destination (x, y) takes source (x + 1, y + 1): (1, 1) gets the red (2, 2), (6, 6) gets the
    // white (7, 7), and (7, 7) would need (8, 8), which lies outside.
    EXPECT_EQ(GetPixel(mono.dc(), 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mono.dc(), 1, 1), RGB(0, 0, 0)); // dark red maps to the nearer black
    EXPECT_EQ(GetPixel(mono.dc(), 7, 7), RGB(0, 0, 0)); // beyond the copied block: untouched
    EXPECT_EQ(GetPixel(mono.dc(), 6, 6), RGB(255, 255, 255));
    // A raster operation other than SRCCOPY is refused, even with valid DCs.
    EXPECT_FALSE(BitBlt(mono.dc(), 0, 0, 1, 1, colour.dc(), 0, 0, 0x00EE0086));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // An overlapping copy within one bitmap reads the block as it was.
    ASSERT_TRUE(BitBlt(colour.dc(), 1, 1, 4, 4, colour.dc(), 2, 2, SRCCOPY));
    // Again each pixel takes its lower right neighbour. A copy working up from the bottom row
    // would overwrite the red (3, 3) with white before (2, 2) had read it.
    EXPECT_EQ(GetPixel(colour.dc(), 1, 1), RGB(200, 30, 30));
    EXPECT_EQ(GetPixel(colour.dc(), 2, 2), RGB(200, 30, 30));
    EXPECT_EQ(GetPixel(colour.dc(), 3, 3), RGB(255, 255, 255));
}

TEST(GdiBitmaps, DibitsReadsRowsInTheRequestedOrder)
{
    SelectedBitmap mono(MakeDib(3, 2, 1));
    Fill(mono.dc(), {0, 0, 1, 1}, RGB(255, 255, 255)); // top-left white
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // Without a buffer and with a zero bit count the call only fills in the header: two rows of 4
    // bytes give 8.
    ASSERT_NE(GetDIBits(mono.dc(), mono.bitmap(), 0, 2, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.bmiHeader.biBitCount, 1);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 8u);

    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biHeight = 2; // bottom-up: the top row comes second
    // Three 24-bit pixels take 9 bytes, padded to 12. The 0xAA filling exposes bytes that the call
    // leaves alone, such as the padding at index 9.
    std::vector<BYTE> pixels(2 * 12, 0xAA);
    ASSERT_EQ(GetDIBits(mono.dc(), mono.bitmap(), 0, 2, pixels.data(), &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(pixels[12], 255);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[9], 0); // row padding zeroed
}

class GdiBmpFiles : public testing_support::MachineRootTest {};

TEST_F(GdiBmpFiles, WrittenFilesReadBackPixelForPixel)
{
    const WORD depths[] = {1, 8, 24};
    for (WORD bitCount : depths) {
        // Both row orders, because the sign of the height must survive the file as well. Each pass
        // writes over the same file.
        for (LONG height : {5, -5}) {
            SCOPED_TRACE(testing::Message() << bitCount << " bpp, height " << height);
            SelectedBitmap original(MakeDib(7, height, bitCount));
            Fill(original.dc(), {0, 0, 7, 5}, RGB(255, 255, 255));
            Fill(original.dc(), {1, 0, 3, 2}, RGB(0, 0, 0));
            // The three channels differ, so swapping them on only one side, writing or reading,
            // would show.
            if (bitCount == 24)
                Fill(original.dc(), {4, 3, 7, 5}, RGB(10, 120, 250));
            ASSERT_TRUE(platform::WriteBmpFile(u"C:\\image.bmp", original.bitmap()));

            // Sizes of 0 keep the file's own dimensions; a DIB section is requested because
            // GetObjectW must fill a DIBSECTION below.
            HANDLE loaded = LoadImageW(nullptr, u"C:\\image.bmp", IMAGE_BITMAP, 0, 0,
                                       LR_LOADFROMFILE | LR_CREATEDIBSECTION);
            ASSERT_NE(loaded, nullptr);
            SelectedBitmap copy(reinterpret_cast<HBITMAP>(loaded));
            DIBSECTION section{};
            GetObjectW(copy.bitmap(), sizeof(section), &section);
            EXPECT_EQ(section.dsBmih.biBitCount, bitCount);
            EXPECT_EQ(section.dsBmih.biHeight, height);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    ASSERT_EQ(GetPixel(copy.dc(), x, y), GetPixel(original.dc(), x, y)) << x << "," << y;
        }
    }
}

TEST_F(GdiBmpFiles, MalformedAndMissingFilesAreRefused)
{
    SelectedBitmap original(MakeDib(4, 4, 24));
    std::vector<BYTE> file;
    ASSERT_TRUE(platform::EncodeBmp(original.bitmap(), file));
    // File header, info header, then 4 rows of 4 * 3 = 12 bytes, which need no padding.
    ASSERT_EQ(file.size(), 14u + 40u + 4u * 12u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[10], 54); // pixels right after the headers

    std::vector<BYTE> truncated(file.begin(), file.end() - 1);
    EXPECT_EQ(platform::CreateBitmapFromBmp(truncated.data(), truncated.size()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    std::vector<BYTE> huge = file;
    // The width starts at byte 18, after the file header and biSize, low byte first. Byte 21 is
    // its top byte, so 4 becomes 0x7F000004, and the size calculation must not wrap round to
    // something that fits.
    huge[18 + 3] = 0x7F; // width 2^31-ish
    EXPECT_EQ(platform::CreateBitmapFromBmp(huge.data(), huge.size()), nullptr);
    std::vector<BYTE> badOffset = file;
    // Puts the pixels at offset 65535 in a file of 102 bytes.
    badOffset[10] = 0xFF;
    badOffset[11] = 0xFF;
    EXPECT_EQ(platform::CreateBitmapFromBmp(badOffset.data(), badOffset.size()), nullptr);
    EXPECT_EQ(platform::CreateBitmapFromBmp(file.data(), 10), nullptr);

    // A packed DIB (no file header) is accepted, as bitmap resources hold them.
    HBITMAP packed = platform::CreateBitmapFromBmp(file.data() + 14, file.size() - 14);
    EXPECT_NE(packed, nullptr);
    DeleteObject(packed);

    EXPECT_EQ(LoadImageW(nullptr, u"C:\\missing.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\missing.bmp", IMAGE_BITMAP, 0, 0, 0), nullptr); // a resource name
    // Which of the two comes depends on whether the module has bitmap resources at all, so both
    // are accepted.
    EXPECT_TRUE(GetLastError() == ERROR_RESOURCE_TYPE_NOT_FOUND || GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND);
}

} // namespace
