// Image files: PNG for every layout the blocks describe and for JPEG data, read back with libpng;
// JPEG pages with their header fields set, read back with libjpeg-turbo and libexif; refused
// layouts leave no file.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "image_files.h"
#include "jpeg_segments.h"
#include "page_readers.h"
#include "temp_machine_root.h"

namespace {

using pipeline::SideImage;
using testing_support::DecodeJpegPage;
using testing_support::FileBytes;
using testing_support::ReadPngPage;

constexpr scan::PageFormat kPng{scan::FileFormat::Png, false, 128, 200};
constexpr scan::PageFormat kLineart{scan::FileFormat::Png, true, 128, 200};
constexpr scan::PageFormat kJpeg{scan::FileFormat::Jpeg, false, 128, 200};

// A grey JPEG stream of libjpeg-turbo's making, with or without its JFIF segment, and extra
// segments (marker, data) after it.
std::vector<BYTE> EncodeGrey(unsigned width, unsigned height, bool jfif,
                             const std::vector<std::pair<int, std::vector<BYTE>>>& segments = {})
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.write_JFIF_header = jfif ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    for (const auto& [marker, data] : segments)
        jpeg_write_marker(&info, marker, data.data(), static_cast<unsigned>(data.size()));
    std::vector<BYTE> line(width);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x)
            line[x] = static_cast<BYTE>(x * 255 / (width - 1));
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<BYTE> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

// An Exif segment (big-endian TIFF) whose first directory has 72 dpi resolution fields.
std::vector<BYTE> ExifAt72Dpi()
{
    return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, // TIFF header, directory at 8
            0, 3,                                                 // three entries
            0x01, 0x1A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 50,            // XResolution at 50
            0x01, 0x1B, 0, 5, 0, 0, 0, 1, 0, 0, 0, 58,            // YResolution at 58
            0x01, 0x28, 0, 3, 0, 0, 0, 1, 0, 3, 0, 0,             // ResolutionUnit: centimetres
            0, 0, 0, 0,                                           // no next directory
            0, 0, 0, 72, 0, 0, 0, 1, 0, 0, 0, 72, 0, 0, 0, 1};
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

TEST_F(ImageFilesTest, ColourLayoutsBecomeRgbPixelsWithTheResolution)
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
        SCOPED_TRACE(c.name);
        SideImage image = Image(24, 2, 8, c.data);
        image.pixels = c.pixels;
        image.interleave = c.interleave;
        image.xResolution = 300;
        image.yResolution = 150;
        ASSERT_EQ(scan::WriteImage(image, File(c.name), kPng), "");
        const auto png = ReadPngPage(File(c.name));
        ASSERT_TRUE(png.read);
        EXPECT_EQ(png.width, 2u);
        EXPECT_EQ(png.height, 2u);
        EXPECT_EQ(png.bitDepth, 8);
        EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png.rows, expected);
        EXPECT_TRUE(png.hasDensity);
        EXPECT_EQ(png.xDpi, 300u);
        EXPECT_EQ(png.yDpi, 150u);
    }
}

TEST_F(ImageFilesTest, GreyFollowsThePixelGenderAndLineartIsOneBit)
{
    SideImage grey = Image(8, 3, 3, {0, 128, 255, 10, 20, 30});
    ASSERT_EQ(scan::WriteImage(grey, File("grey.png"), kPng), "");
    auto png = ReadPngPage(File("grey.png"));
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.rows, (std::vector<BYTE>{0, 128, 255, 10, 20, 30}));
    EXPECT_EQ(png.xDpi, 200u) << "the job's resolution where the image names none";
    grey.pixelGender = 1; // white is zero
    ASSERT_EQ(scan::WriteImage(grey, File("inverted.png"), kPng), "");
    EXPECT_EQ(ReadPngPage(File("inverted.png")).rows, (std::vector<BYTE>{255, 127, 0, 245, 235, 225}));

    // Ten pixels a line in two bytes (black is zero): 1010000011 and 0000000001.
    struct Case {
        const char* name;
        SideImage image;
        std::vector<BYTE> rows;
    };
    SideImage whiteIsZero = Image(1, 10, 3, {0xA0, 0xC0, 9, 0x00, 0x40, 9});
    whiteIsZero.pixelGender = 1;
    const Case cases[] = {
        {"bits.png", Image(1, 10, 3, {0xA0, 0xC0, 9, 0x00, 0x40, 9}), {0xA0, 0xC0, 0x00, 0x40}},
        {"inverted-bits.png", whiteIsZero, {0x5F, 0x3F, 0xFF, 0xBF}},
        // Grey levels against the threshold of 128: 127 is black, 128 white.
        {"threshold.png", Image(8, 3, 3, {127, 128, 255, 0, 200, 100}), {0x60, 0x40}},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(scan::WriteImage(c.image, File(c.name), kLineart), "");
        png = ReadPngPage(File(c.name));
        ASSERT_TRUE(png.read);
        EXPECT_EQ(png.bitDepth, 1);
        EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_GRAY);
        EXPECT_EQ(png.height, 2u);
        ASSERT_EQ(png.rows.size(), c.rows.size());
        // The bits past the last pixel of a line are no pixels.
        const std::size_t stride = c.rows.size() / 2;
        const BYTE lastMask = static_cast<BYTE>(0xFF << ((8 - png.width % 8) % 8));
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const BYTE mask = (i + 1) % stride == 0 ? lastMask : 0xFF;
            EXPECT_EQ(png.rows[i] & mask, c.rows[i] & mask) << "byte " << i;
        }
    }
}

// JPEG data of a page that ended early (its frame names more lines than it holds): as a JPEG
// file with the true line count and the resolution in JFIF and Exif; as a PNG, decoded; as line
// art, decoded and thresholded.
TEST_F(ImageFilesTest, JpegDataGetsItsTrueLengthAndResolution)
{
    const std::vector<BYTE> made = EncodeGrey(64, 16, true, {{JPEG_APP0 + 1, ExifAt72Dpi()}});
    SideImage delivered = Image(8, 64, 0, made);
    delivered.compression = ZNR_COMPRESSION_JPG;
    delivered.xResolution = delivered.yResolution = 300;
    delivered.length = 16;
    auto segments = scan::FindJpegSegments(made);
    ASSERT_TRUE(segments);
    scan::SetFrameHeight(delivered.data, *segments, 64); // the header written for the window's length
    const auto reference = DecodeJpegPage(made);
    ASSERT_TRUE(reference.read);

    SideImage image = delivered;
    ASSERT_EQ(scan::WriteImage(image, File("page.jpg"), kJpeg), "");
    const auto jpeg = DecodeJpegPage(FileBytes(File("page.jpg")));
    ASSERT_TRUE(jpeg.read) << "libjpeg warned or failed";
    EXPECT_EQ(jpeg.width, 64u);
    EXPECT_EQ(jpeg.height, 16u);
    EXPECT_TRUE(jpeg.pixels == reference.pixels);
    EXPECT_TRUE(jpeg.jfif);
    EXPECT_EQ(jpeg.xDpi, 300u);
    EXPECT_EQ(jpeg.yDpi, 300u);
    EXPECT_TRUE(jpeg.exifResolution) << "the Exif resolution in inches";
    EXPECT_EQ(jpeg.exifXDpi, 300u);
    EXPECT_EQ(jpeg.exifYDpi, 300u);
    EXPECT_EQ(FileBytes(File("page.jpg")).size(), made.size()) << "fields set in place";
    EXPECT_EQ(scan::ImageSize(image), (std::pair<long, long>{64, 16}));

    image = delivered;
    ASSERT_EQ(scan::WriteImage(image, File("page.png"), kPng), "");
    auto png = ReadPngPage(File("page.png"));
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.height, 16u);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_TRUE(png.rows == reference.pixels);
    EXPECT_EQ(png.xDpi, 300u);

    image = delivered;
    ASSERT_EQ(scan::WriteImage(image, File("lineart.png"), kLineart), "");
    png = ReadPngPage(File("lineart.png"));
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.bitDepth, 1);
    EXPECT_EQ(png.height, 16u);
    for (unsigned x = 0; x < 64; ++x)
        EXPECT_EQ(bool(png.rows[x / 8] & (0x80 >> (x % 8))), reference.pixels[x] >= 128) << "pixel " << x;
}

TEST_F(ImageFilesTest, AJpegPageWithoutJfifGetsOneAfterItsStart)
{
    const std::vector<BYTE> made = EncodeGrey(16, 8, false);
    ASSERT_FALSE(DecodeJpegPage(made).jfif);
    SideImage image = Image(8, 16, 0, made);
    image.compression = ZNR_COMPRESSION_JPG;
    image.xResolution = image.yResolution = 600;
    ASSERT_EQ(scan::WriteImage(image, File("page.jpg"), kJpeg), "");
    const auto jpeg = DecodeJpegPage(FileBytes(File("page.jpg")));
    ASSERT_TRUE(jpeg.read);
    EXPECT_TRUE(jpeg.jfif);
    EXPECT_EQ(jpeg.xDpi, 600u);
    EXPECT_EQ(jpeg.yDpi, 600u);
    EXPECT_TRUE(jpeg.pixels == DecodeJpegPage(made).pixels);
}

TEST_F(ImageFilesTest, ImagesThatCannotBeWrittenLeaveNoFile)
{
    SideImage group4 = Image(1, 8, 1, {1});
    group4.compression = ZNR_COMPRESSION_GROUP4;
    SideImage noHeader = Image(8, 8, 0, {0xFF, 0xD8, 0xFF, 0xD9});
    noHeader.compression = ZNR_COMPRESSION_JPG;
    SideImage brokenScan = Image(8, 16, 0, EncodeGrey(16, 8, true));
    brokenScan.compression = ZNR_COMPRESSION_JPG;
    brokenScan.data.resize(brokenScan.data.size() - 40);
    brokenScan.data.insert(brokenScan.data.end(), {0xFF, 0xC0, 0, 0}); // a marker that makes no sense there
    struct Case {
        const char* what;
        SideImage image;
        scan::PageFormat format;
    };
    const Case cases[] = {
        {"Group 4", group4, kPng},
        {"16 bits", Image(16, 2, 4, std::vector<BYTE>(8)), kPng},
        {"lines shorter than their pixels", Image(24, 3, 6, std::vector<BYTE>(12)), kPng},
        {"not one whole line", Image(8, 4, 4, {1, 2, 3}), kPng},
        {"empty", Image(8, 0, 0, {}), kPng},
        {"colour as line art", Image(24, 1, 3, {1, 2, 3}), kLineart},
        {"raw data as JPEG", Image(8, 1, 1, {1}), kJpeg},
        {"JPEG without a frame", noHeader, kPng},
        {"JPEG that cannot be decoded", brokenScan, kPng},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(scan::WriteImage(c.image, File("refused.png"), c.format), "");
        EXPECT_FALSE(std::filesystem::exists(File("refused.png")));
        EXPECT_FALSE(std::filesystem::exists(File("refused.png.part")));
    }
}

} // namespace
