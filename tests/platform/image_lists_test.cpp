// Tests of image lists read from a stream and drawn into a device context.
#include <gtest/gtest.h>

#include "compound_file_writer.h"
#include "platform/com/storage.h"
#include "platform/icons.h"

namespace {

using testing_support::Bytes;

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kHalfBlue = 0x800000FF;

// Four 2x2 images: image i has pixel 0 coloured and the others red; image 1 also has a clear
// and a half-transparent pixel.
std::vector<std::vector<std::uint32_t>> Images(int count)
{
    std::vector<std::vector<std::uint32_t>> images;
    for (int i = 0; i < count; ++i)
        images.push_back({0xFF000000u | static_cast<std::uint32_t>(i * 40), kRed, kRed, kRed});
    if (count > 1)
        images[1] = {kRed, kClear, kHalfBlue, kRed};
    return images;
}

HIMAGELIST Read(const Bytes& bytes)
{
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    HIMAGELIST list = ImageList_Read(stream);
    stream->Release();
    return list;
}

// A white 4x4 32-bit DC to draw into.
struct Canvas {
    Canvas()
    {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
        RECT all{0, 0, 4, 4};
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &all, white);
        DeleteObject(white);
    }
    ~Canvas()
    {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
};

TEST(ImageListTest, ReadsTheStreamFormatAndDrawsOverTheBackground)
{
    HIMAGELIST list = Read(testing_support::ImageListStreamBytes(2, 2, Images(6), true));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(list), 6);

    Canvas canvas;
    ASSERT_TRUE(ImageList_DrawEx(list, 5, canvas.dc, 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL));
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(0, 0, 200)); // image 5 of the second row: 0xC8 blue
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(255, 0, 0));

    ASSERT_TRUE(ImageList_DrawEx(list, 1, canvas.dc, 2, 2, 0, 0, RGB(0, 255, 0), CLR_DEFAULT, ILD_NORMAL));
    EXPECT_EQ(GetPixel(canvas.dc, 3, 2), RGB(0, 255, 0));   // masked: the background colour
    EXPECT_EQ(GetPixel(canvas.dc, 2, 3), RGB(0, 127, 128)); // half blue over green
    ASSERT_TRUE(ImageList_DrawEx(list, 1, canvas.dc, 2, 2, 0, 0, CLR_NONE, CLR_DEFAULT, ILD_NORMAL));
    EXPECT_EQ(GetPixel(canvas.dc, 3, 2), RGB(0, 255, 0)); // no background: the destination stays

    EXPECT_FALSE(ImageList_DrawEx(list, 6, canvas.dc, 0, 0, 0, 0, CLR_NONE, CLR_DEFAULT, ILD_NORMAL));
    EXPECT_FALSE(ImageList_DrawEx(list, 0, canvas.dc, 0, 0, 0, 0, CLR_NONE, CLR_DEFAULT, 0x4 /* ILD_BLEND25 */));
    EXPECT_TRUE(ImageList_DrawEx(list, 0, canvas.dc, 3, 3, 0, 0, CLR_NONE, CLR_DEFAULT, ILD_NORMAL)); // cut at the edge
    ImageList_Destroy(list);
}

TEST(ImageListTest, MalformedStreamsGiveNoList)
{
    const Bytes good = testing_support::ImageListStreamBytes(2, 2, Images(5), true);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 28)},
        {"cut in the mask", Bytes(good.begin(), good.end() - 3)},
    };
    Bytes magic = good;
    magic[0] = 'X';
    cases.push_back({"wrong magic", magic});
    Bytes tooMany = good;
    tooMany[4] = 9; // nine images, but the bitmap holds two rows of four
    cases.push_back({"more images than the bitmap", tooMany});
    Bytes wide = good;
    wide[10] = 0; // cx 0
    cases.push_back({"zero width", wide});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read(c.bytes), nullptr);
    }
    EXPECT_EQ(ImageList_Read(nullptr), nullptr);
}

} // namespace
