// Image files: PNG for every layout the blocks describe and for JPEG data, read back with libpng;
// JPEG pages with their header fields set, read back with libjpeg-turbo and libexif; refused
// layouts, full disks and folders that cannot be written leave no file and say why; pages are
// new files of the scanning user, whatever another user planted beside them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "child_process.h"
#include "image_files.h"
#include "jpeg_segments.h"
#include "page_readers.h"
#include "small_file_system.h"
#include "temp_machine_root.h"

namespace {

using pipeline::SideImage;
using testing_support::DecodeJpegPage;
using testing_support::FileBytes;
using testing_support::ReadPngPage;
using testing_support::SmallFileSystem;

constexpr scan::PageFormat kPng{scan::FileFormat::Png, false, 128, 200};
constexpr scan::PageFormat kLineart{scan::FileFormat::Png, true, 128, 200};
constexpr scan::PageFormat kJpeg{scan::FileFormat::Jpeg, false, 128, 200};

// A JPEG stream of libjpeg-turbo's making, grey or CMYK (a horizontal ramp in every component),
// with or without its JFIF segment, and extra segments (marker, data) after it.
std::vector<BYTE> EncodeJpeg(unsigned width, unsigned height, bool jfif,
                             const std::vector<std::pair<int, std::vector<BYTE>>>& segments, J_COLOR_SPACE space)
{
    const int components = space == JCS_CMYK ? 4 : 1;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    info.write_JFIF_header = jfif ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    for (const auto& [marker, data] : segments)
        jpeg_write_marker(&info, marker, data.data(), static_cast<unsigned>(data.size()));
    std::vector<BYTE> line(std::size_t{width} * components);
    for (unsigned y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < line.size(); ++x)
            line[x] = static_cast<BYTE>(x / components * 255 / (width - 1));
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<BYTE> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

std::vector<BYTE> EncodeGrey(unsigned width, unsigned height, bool jfif,
                             const std::vector<std::pair<int, std::vector<BYTE>>>& segments = {})
{
    return EncodeJpeg(width, height, jfif, segments, JCS_GRAYSCALE);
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
    scan::PageFolders folders_;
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
        ASSERT_EQ(scan::WriteImage(image, folders_, File(c.name), kPng), "");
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
    ASSERT_EQ(scan::WriteImage(grey, folders_, File("grey.png"), kPng), "");
    auto png = ReadPngPage(File("grey.png"));
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.rows, (std::vector<BYTE>{0, 128, 255, 10, 20, 30}));
    EXPECT_EQ(png.xDpi, 200u) << "the job's resolution where the image names none";
    grey.pixelGender = 1; // white is zero
    ASSERT_EQ(scan::WriteImage(grey, folders_, File("inverted.png"), kPng), "");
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
        ASSERT_EQ(scan::WriteImage(c.image, folders_, File(c.name), kLineart), "");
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
    ASSERT_EQ(scan::WriteImage(image, folders_, File("page.jpg"), kJpeg), "");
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
    ASSERT_EQ(scan::WriteImage(image, folders_, File("page.png"), kPng), "");
    auto png = ReadPngPage(File("page.png"));
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.height, 16u);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_TRUE(png.rows == reference.pixels);
    EXPECT_EQ(png.xDpi, 300u);

    image = delivered;
    ASSERT_EQ(scan::WriteImage(image, folders_, File("lineart.png"), kLineart), "");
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
    ASSERT_EQ(scan::WriteImage(image, folders_, File("page.jpg"), kJpeg), "");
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
    SideImage cmyk = Image(8, 16, 0, EncodeJpeg(16, 8, false, {}, JCS_CMYK));
    cmyk.compression = ZNR_COMPRESSION_JPG;
    struct Case {
        const char* what;
        SideImage image;
        scan::PageFormat format;
        std::string reason = ""; // the start of the reason, where it matters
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
        {"CMYK JPEG as PNG", cmyk, kPng, "JPEG: a frame of 4 components cannot be written as PNG"},
        {"CMYK JPEG as line art", cmyk, kLineart, "JPEG: a frame of 4 components cannot be written as PNG"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reason = scan::WriteImage(c.image, folders_, File("refused.png"), c.format);
        EXPECT_NE(reason, "");
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        EXPECT_FALSE(std::filesystem::exists(File("refused.png")));
        EXPECT_FALSE(std::filesystem::exists(File("refused.png.part")));
    }
}

// A colour image of random pixels, which no compression makes smaller.
SideImage Noise(LONG width, LONG lines)
{
    std::mt19937 random(7);
    std::vector<BYTE> data(static_cast<std::size_t>(3 * width * lines));
    for (BYTE& byte : data)
        byte = static_cast<BYTE>(random());
    return Image(24, width, 3 * width, std::move(data));
}

// Grey and colour pages of what the Paeth filter meets, read back pixel for pixel: noise, where
// each of the three neighbours is the nearest in turn and ties fall every way, runs of equal
// bytes, and steps of a gradient a byte or two apart, over many IDAT chunks; lines of any
// length, so the filter's and the checksum's last bytes come apart from their runs of sixteen.
TEST_F(ImageFilesTest, PagesOfNoiseRunsAndStepsReadBackPixelForPixel)
{
    std::mt19937 random(11);
    const auto noise = [&](LONG, LONG) { return static_cast<BYTE>(random()); };
    const auto runs = [](LONG x, LONG y) { return static_cast<BYTE>((x / 37 + y / 23) % 2 ? 250 : 3); };
    const auto steps = [&](LONG x, LONG y) { return static_cast<BYTE>(x / 3 + y / 2 + random() % 3); };
    struct Case {
        const char* name;
        LONG bits, width, lines;
        std::function<BYTE(LONG, LONG)> sample;
    };
    const Case cases[] = {
        {"noise-colour.png", 24, 401, 300, noise}, {"noise-grey.png", 8, 703, 500, noise},
        {"runs-colour.png", 24, 640, 480, runs},   {"steps-colour.png", 24, 640, 480, steps},
        {"steps-grey.png", 8, 1, 300, steps},
        {"noise-wide-colour.png", 24, 2600, 40, noise}, // lines longer than a checksum's 5552-byte run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LONG lineBytes = c.width * c.bits / 8;
        std::vector<BYTE> data(static_cast<std::size_t>(lineBytes * c.lines));
        for (LONG y = 0; y < c.lines; ++y)
            for (LONG x = 0; x < lineBytes; ++x)
                data[static_cast<std::size_t>(y * lineBytes + x)] = c.sample(x, y);
        SideImage image = Image(c.bits, c.width, lineBytes, data);
        ASSERT_EQ(scan::WriteImage(image, folders_, File(c.name), kPng), "");
        const auto png = ReadPngPage(File(c.name));
        ASSERT_TRUE(png.read);
        EXPECT_EQ(png.width, static_cast<unsigned>(c.width));
        EXPECT_EQ(png.height, static_cast<unsigned>(c.lines));
        EXPECT_EQ(png.colourType, c.bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
        EXPECT_TRUE(png.rows == data) << "the pixels read back differ";
    }
}

void ExpectNoFileLeft(const std::filesystem::path& folder, const char* name)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind(name, 0), std::string::npos) << "left: " << entry.path();
}

// A write that fails says why with the system's words, through the PNG writer as through the
// JPEG writer; nothing of the page is left.
TEST_F(ImageFilesTest, AFullDiskIsSaidSoForEveryFormat)
{
    const auto disk = root_.path() / "disk";
    SmallFileSystem small(disk, "size=256k");
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    small.Fill();
    SideImage jpeg = Image(8, 64, 0, EncodeGrey(64, 64, true));
    jpeg.compression = ZNR_COMPRESSION_JPG;
    struct Case {
        const char* name;
        SideImage image;
        scan::PageFormat format;
    };
    // Colour noise larger than the stream's buffer fails in the PNG writer's writes; JPEG data
    // smaller than it fails as the file is closed.
    const Case cases[] = {{"noise.png", Noise(100, 100), kPng}, {"page.jpg", jpeg, kJpeg}, {"small.png", Noise(4, 4), kPng}};
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan::WriteImage(c.image, folders_, disk / c.name, c.format),
                  "cannot write " + (disk / c.name).string() + ": No space left on device");
        ExpectNoFileLeft(disk, c.name);
    }
}

// A folder on a read-only file system, one missing there, and one this user may not write in:
// each says so.
TEST_F(ImageFilesTest, AFolderThatCannotTakeThePageIsSaidSo)
{
    const auto disk = root_.path() / "disk";
    SmallFileSystem small(disk, "size=256k");
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    std::filesystem::create_directories(disk / "pages");
    ASSERT_TRUE(small.MakeReadOnly());
    SideImage image = Noise(4, 4);
    EXPECT_EQ(scan::WriteImage(image, folders_, disk / "pages" / "page.png", kPng),
              "cannot write " + (disk / "pages" / "page.png").string() + ": the folder " + (disk / "pages").string() +
                  " is on a read-only file system");
    EXPECT_EQ(scan::WriteImage(image, folders_, disk / "new" / "page.png", kPng),
              "cannot write " + (disk / "new" / "page.png").string() + ": cannot make the folder " +
                  (disk / "new").string() + ": Read-only file system");
    ExpectNoFileLeft(disk / "pages", "page");

    root_.ShareWithOtherUsers();
    std::filesystem::create_directories(root_.path() / "roots");
    testing_support::ChildProcess child("write_into_roots_folder", {(root_.path() / "roots").string()});
    EXPECT_EQ(child.Wait(), 0) << "the message (on the child's standard error) names the folder";
}

// A page is put in place only onto a name still free: a file made at its name while it was
// encoded stays as it was, and the page is kept whole under the temporary's name, named, as it is
// when the rename fails otherwise (the file system made read-only meanwhile).
TEST_F(ImageFilesTest, APageNeverReplacesAFileAndOneThatCannotBeRenamedIsKept)
{
    std::filesystem::create_directories(File(""));
    scan::PendingFile file;
    SideImage image = Image(8, 3, 3, {1, 2, 3});
    ASSERT_EQ(scan::EncodeImage(image, folders_, File("taken.png"), kPng, file), "");
    std::ofstream(File("taken.png")) << "theirs";
    const std::string taken = file.Commit();
    ASSERT_FALSE(file.keptAs().empty()) << taken;
    EXPECT_EQ(taken, "cannot write " + File("taken.png").string() +
                         ": a file of that name exists (a page is never replaced); the page is kept as " +
                         file.keptAs().string());
    EXPECT_EQ(file.keptAs().parent_path(), File("taken.png").parent_path());
    EXPECT_EQ(ReadPngPage(file.keptAs()).rows, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(testing_support::FileBytes(File("taken.png")), (std::vector<BYTE>{'t', 'h', 'e', 'i', 'r', 's'}));

    const auto disk = root_.path() / "disk";
    SmallFileSystem small(disk, "size=256k");
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    image = Image(8, 3, 3, {1, 2, 3});
    ASSERT_EQ(scan::EncodeImage(image, folders_, disk / "page.png", kPng, file), "");
    ASSERT_TRUE(small.MakeReadOnly());
    const std::string problem = file.Commit();
    ASSERT_FALSE(file.keptAs().empty()) << problem;
    EXPECT_EQ(problem, "cannot write " + (disk / "page.png").string() +
                           ": Read-only file system; the page is kept as " + file.keptAs().string());
    EXPECT_EQ(file.keptAs().parent_path(), disk);
    EXPECT_EQ(ReadPngPage(file.keptAs()).rows, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(disk / "page.png"));
}

// Another user, in a folder shared with them (sticky and writable by all, as /tmp is), plants
// a link from the name a page's temporary once had to a file only root may write, and a file of
// their own, writable by all, under the next page's.
Q480_TEST_CHILD(plant_page_temporaries)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    const std::filesystem::path folder = args.at(0);
    std::error_code error;
    std::filesystem::create_symlink(args.at(1), folder / "page-1.png.part", error);
    std::ofstream(folder / "page-2.png.part") << "theirs";
    return !error && ::chmod((folder / "page-2.png.part").c_str(), 0666) == 0 ? 0 : 21;
}

// As another user, a page into a folder of root's (args: the folder).
Q480_TEST_CHILD(write_into_roots_folder)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    const std::filesystem::path folder = args.at(0);
    SideImage image = Image(8, 1, 1, {1});
    scan::PageFolders folders;
    const std::string problem = scan::WriteImage(image, folders, folder / "page.png", kPng);
    const std::string checked = scan::CheckPageTarget(folders, folder / "page.png");
    std::fprintf(stderr, "%s\n%s\n", problem.c_str(), checked.c_str());
    const std::string expected =
        "cannot write " + (folder / "page.png").string() + ": the folder " + folder.string() + " is not writable";
    return problem == expected && checked == expected ? 0 : 1;
}

// As another user, a page into a folder of its own (args: the folder, absolute) on a way through
// a folder of root's that others may search and not list.
Q480_TEST_CHILD(write_through_search_only_folder)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    SideImage image = Image(8, 1, 1, {1});
    scan::PageFolders folders;
    const std::string problem = scan::WriteImage(image, folders, std::filesystem::path(args.at(0)) / "page.png", kPng);
    std::fprintf(stderr, "%s\n", problem.c_str());
    return problem.empty() ? 0 : 1;
}

TEST_F(ImageFilesTest, AFolderOnAWayThroughASearchOnlyFolderTakesThePage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    const auto passage = root_.path() / "passage";
    std::filesystem::create_directories(passage / "theirs");
    ASSERT_EQ(::chown((passage / "theirs").c_str(), 65534, 65534), 0);
    std::filesystem::permissions(passage, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_exec); // 0711
    testing_support::ChildProcess child("write_through_search_only_folder", {(passage / "theirs").string()});
    EXPECT_EQ(child.Wait(), 0) << "the reason is on the child's standard error";
    EXPECT_TRUE(ReadPngPage(passage / "theirs" / "page.png").read);
}

// Pages encoded and not yet in place when the client ends at once (args: their folder): none of
// their temporaries is left.
Q480_TEST_CHILD(end_with_pages_in_hand)
{
    const std::filesystem::path folder = args.at(0);
    scan::PageFolders folders;
    std::vector<scan::PendingFile> files(2);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SideImage image = Image(8, 1, 1, {1});
        if (!scan::EncodeImage(image, folders, folder / ("page-" + std::to_string(i) + ".png"), kPng, files[i]).empty())
            return 1;
    }
    if (std::distance(std::filesystem::directory_iterator(folder), {}) != 2)
        return 2;
    scan::RemoveTemporaries();
    std::_Exit(std::filesystem::is_empty(folder) ? 0 : 3); // as the client ends: no destructors
}

TEST_F(ImageFilesTest, AClientEndingAtOnceLeavesNoTemporary)
{
    std::filesystem::create_directories(root_.path() / "pages");
    testing_support::ChildProcess child("end_with_pages_in_hand", {(root_.path() / "pages").string()});
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ImageFilesTest, PagesAreNewFilesOfTheScanningUserWhateverIsPlantedBesideThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    const auto shared = root_.path() / "shared";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const auto secret = root_.path() / "secret";
    std::ofstream(secret) << "root's own";
    std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    testing_support::ChildProcess planter("plant_page_temporaries", {shared.string(), secret.string()});
    ASSERT_EQ(planter.Wait(), 0);

    const mode_t previous = ::umask(027);
    for (const char* name : {"page-1.png", "page-2.png"}) {
        SideImage image = Image(8, 3, 3, {1, 2, 3});
        EXPECT_EQ(scan::WriteImage(image, folders_, shared / name, kPng), "") << name;
    }
    ::umask(previous);

    EXPECT_EQ(testing_support::FileBytes(secret), (std::vector<BYTE>{'r', 'o', 'o', 't', '\'', 's', ' ', 'o', 'w', 'n'}));
    for (const char* name : {"page-1.png", "page-2.png"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((shared / name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_uid, 0u) << name << " is not the scanning user's";
        EXPECT_EQ(info.st_mode & 07777, 0640u) << name << ": the mode the umask gives";
        EXPECT_TRUE(ReadPngPage(shared / name).read) << name;
    }
    EXPECT_EQ(std::filesystem::read_symlink(shared / "page-1.png.part"), secret) << "the planted link stays as it was";
    EXPECT_EQ(testing_support::FileBytes(shared / "page-2.png.part"), (std::vector<BYTE>{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 4) << "no temporary of ours left";
}

} // namespace
