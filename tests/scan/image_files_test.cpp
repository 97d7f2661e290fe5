// Image files: PNG for every layout the blocks describe, read back with libpng; JPEG bytes as
// delivered with their frame size; refused layouts leave no file.
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "image_files.h"
#include "temp_machine_root.h"

namespace {

using pipeline::SideImage;

// A decoded PNG: width, height, channels and the pixels.
struct Decoded {
    png_uint_32 width = 0, height = 0;
    int channels = 0;
    std::vector<BYTE> pixels;
};

Decoded ReadPng(const std::filesystem::path& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Decoded decoded;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return decoded;
    decoded.channels = PNG_IMAGE_SAMPLE_CHANNELS(png.format);
    png.format = decoded.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    decoded.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, decoded.pixels.data(), 0, nullptr))
        return Decoded{};
    decoded.width = png.width;
    decoded.height = png.height;
    return decoded;
}

SideImage Image(LONG bits, LONG width, LONG bytesPerLine, std::vector<BYTE> data)
{
    SideImage image;
    image.bitsPerPixel = bits;
    image.width = width;
    image.bytesPerLine = bytesPerLine;
    image.data = std::move(data);
    return image;
}

class ImageFilesTest : public testing_support::MachineRootTest {
protected:
    std::filesystem::path File(const char* name) { return root_.path() / "pages" / name; }
};

TEST_F(ImageFilesTest, ColourLayoutsBecomeRgbPixels)
{
    // Two pixels a line, two lines: red, green / blue, white; lines padded to 8 bytes.
    const std::vector<BYTE> expected = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    struct Case {
        const char* name;
        LONG pixels, interleave;
        std::vector<BYTE> data;
    };
    const Case cases[] = {
        {"rgb.png", 0, 0, {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 255, 255, 255, 9, 9}},
        {"bgr.png", 1, 0, {0, 0, 255, 0, 255, 0, 9, 9, 255, 0, 0, 255, 255, 255, 9, 9}},
        {"line.png", 0, 1, {255, 0, 0, 255, 0, 0, 9, 9, 0, 255, 0, 255, 255, 255, 9, 9}},
        {"plane.png", 0, 2, {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 255, 255, 255, 9, 9}},
    };
    for (const Case& c : cases) {
        SideImage image = Image(24, 2, 8, c.data);
        image.pixels = c.pixels;
        image.interleave = c.interleave;
        ASSERT_EQ(scan::WriteImage(image, File(c.name)), "") << c.name;
        const Decoded png = ReadPng(File(c.name));
        EXPECT_EQ(png.width, 2u);
        EXPECT_EQ(png.height, 2u);
        EXPECT_EQ(png.channels, 3);
        EXPECT_EQ(png.pixels, expected) << c.name;
    }
}

TEST_F(ImageFilesTest, GrayAndLineartFollowThePixelGender)
{
    SideImage gray = Image(8, 3, 3, {0, 128, 255, 10, 20, 30});
    ASSERT_EQ(scan::WriteImage(gray, File("gray.png")), "");
    EXPECT_EQ(ReadPng(File("gray.png")).pixels, (std::vector<BYTE>{0, 128, 255, 10, 20, 30}));
    gray.pixelGender = 1; // white is zero
    ASSERT_EQ(scan::WriteImage(gray, File("inverted.png")), "");
    EXPECT_EQ(ReadPng(File("inverted.png")).pixels, (std::vector<BYTE>{255, 127, 0, 245, 235, 225}));

    // Ten pixels a line in two bytes: 1010000011 and 0000000000.
    SideImage lineart = Image(1, 10, 2, {0xA0, 0xC0, 0x00, 0x00});
    ASSERT_EQ(scan::WriteImage(lineart, File("lineart.png")), "");
    const Decoded png = ReadPng(File("lineart.png"));
    ASSERT_EQ(png.width, 10u);
    ASSERT_EQ(png.height, 2u);
    const std::vector<BYTE> first(png.pixels.begin(), png.pixels.begin() + 10);
    EXPECT_EQ(first, (std::vector<BYTE>{255, 0, 255, 0, 0, 0, 0, 0, 255, 255}));
}

TEST_F(ImageFilesTest, JpegDataIsWrittenAsDeliveredWithItsFrameSize)
{
    // SOI, an APP0 segment, then a baseline frame of 640 x 480.
    const std::vector<BYTE> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC0, 0x00, 0x11,
                                    0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00, 0xFF, 0xD9};
    SideImage image = Image(24, 0, 0, jpeg);
    image.compression = ZNR_COMPRESSION_JPG;
    ASSERT_EQ(scan::WriteImage(image, File("page.jpg")), "");
    std::ifstream file(File("page.jpg"), std::ios::binary);
    EXPECT_EQ(std::vector<BYTE>(std::istreambuf_iterator<char>(file), {}), jpeg);
    EXPECT_EQ(scan::ImageSize(image), (std::pair<long, long>{640, 480}));
}

TEST_F(ImageFilesTest, ImagesThatCannotBeWrittenLeaveNoFile)
{
    SideImage group4 = Image(1, 8, 1, {1});
    group4.compression = ZNR_COMPRESSION_GROUP4;
    const SideImage cases[] = {
        group4,
        Image(16, 2, 4, std::vector<BYTE>(8)),  // no such depth
        Image(24, 3, 6, std::vector<BYTE>(12)), // lines shorter than their pixels
        Image(8, 4, 4, {1, 2, 3}),              // not one whole line
        Image(8, 0, 0, {}),
    };
    for (const SideImage& image : cases) {
        EXPECT_NE(scan::WriteImage(image, File("refused.png")), "");
        EXPECT_FALSE(std::filesystem::exists(File("refused.png")));
        EXPECT_FALSE(std::filesystem::exists(File("refused.png.part")));
    }
}

} // namespace
