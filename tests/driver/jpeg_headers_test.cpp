// The driver's JFIF/Exif header: sizes, the Exif block read back with libexif, the header decoded
// by libjpeg-turbo, and the Make/Model patch of a scanner-made header with bad offsets.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include "jpeg_headers.h"

namespace {

// One 64-byte table serves for both luminance and chrominance. It is at namespace scope because
// the parameters keep a bare pointer to its data after the helper returns.
const std::vector<BYTE> kTable(64, 8);

JpegHeaderParams Params(BYTE subsampling, int bits, bool restart)
{
    JpegHeaderParams p;
    p.subsampling = subsampling;
    p.bitsPerPixel = bits;
    p.width = 64;
    p.height = 32;
    p.xResolution = 300;
    p.yResolution = 300;
    p.luminance = kTable.data();
    p.chrominance = kTable.data();
    p.restartMarkers = restart;
    p.make = "Norvy";
    p.model = "Norvy Q480 Scanner";
    return p;
}

TEST(JpegHeaders, SizesMatchWhatIsWritten)
{
    struct Case {
        BYTE subsampling;
        int bits;
        bool restart;
        std::size_t size;
    };
    // A restart interval segment takes 6 bytes, the step from 699 to 705. Sampling code 0 at 24
    // bits is 10 bytes below code 3: one component instead of three saves 6 in the frame header
    // and 4 in the scan header.
    const Case cases[] = {{0, 8, false, 404}, {1, 24, true, 705}, {3, 24, false, 699}, {0, 24, false, 689}};
    for (const Case& c : cases) {
        const JpegHeaderParams p = Params(c.subsampling, c.bits, c.restart);
        EXPECT_EQ(EngGetJFIFHeaderSize(p), c.size);
        // Eight spare bytes of 0xAA follow the header, so a write past the reported size changes
        // the first of them.
        std::vector<BYTE> out(c.size + 8, 0xAA);
        // One byte too little has to be refused.
        EXPECT_FALSE(WriteJFIFHeader(out.data(), c.size - 1, p));
        ASSERT_TRUE(WriteJFIFHeader(out.data(), out.size(), p));
        EXPECT_EQ(out[c.size], 0xAA) << "written past the header";
        // The scan header ends the header: three components only with a colour sampling code.
        const std::size_t scanHeader = c.bits == 24 && c.subsampling >= 1 && c.subsampling <= 3 ? 14 : 10;
        EXPECT_EQ(out[c.size - scanHeader], 0xFF);
        EXPECT_EQ(out[c.size - scanHeader + 1], 0xDA);
    }
}

TEST(JpegHeaders, MakeAndModelFromTheFriendlyName)
{
    // The trailing number sign and instance number are dropped from the model, and the make is its
    // first word.
    EXPECT_EQ(ExifIdentityOf(u"Norvy Q480 Scanner #2").model, "Norvy Q480 Scanner");
    EXPECT_EQ(ExifIdentityOf(u"Norvy Q480 Scanner #2").make, "Norvy");
    EXPECT_EQ(ExifIdentityOf(u"Office scanner").make, "Corvane");
    BYTE marker[2];
    // Restart markers cycle through eight codes from 0xD0, so index 9 wraps to 1.
    WriteRestartMarker(9, marker);
    EXPECT_EQ(marker[1], 0xD1);
}

// A tag missing from the main directory gives an empty string, so comparing it with a name fails
// instead of crashing.
std::string ExifText(ExifData* data, ExifTag tag)
{
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
    if (!entry) return {};
    char text[128] = {};
    exif_entry_get_value(entry, text, sizeof text);
    return text;
}

TEST(JpegHeaders, TheExifBlockReadsBackWithLibexif)
{
    const std::vector<BYTE> segment = WriteExifSegment("Norvy", "Norvy Q480 Scanner");
    // The 44 bytes are the 6-byte Exif identifier, the 8-byte TIFF header and a directory of 2 + 2
    // * 12 + 4. With its terminator the make needs 6 bytes and gets 8; the model needs 19 and gets
    // 20.
    ASSERT_EQ(segment.size(), 44u + 8 + 20);
    ExifData* data = exif_data_new_from_data(segment.data(), static_cast<unsigned>(segment.size()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ExifText(data, EXIF_TAG_MAKE), "Norvy");
    EXPECT_EQ(ExifText(data, EXIF_TAG_MODEL), "Norvy Q480 Scanner");
    exif_data_unref(data);
}

// A scanner-made header: APP1 with Make and Model entries of the given counts, then DQT.
std::vector<BYTE> ScannerHeader(DWORD makeCount, DWORD modelCount, DWORD modelOffset = 0)
{
    const std::size_t exifSize = 44 + makeCount + modelCount;
    // Six bytes precede the Exif data: start of image, APP1 marker and length. Five bytes of the
    // next segment follow. The x filler leaves the old texts without terminators.
    std::vector<BYTE> header(6 + exifSize + 5, 'x');
    auto put = [&header](std::size_t at, std::initializer_list<BYTE> bytes) {
        for (BYTE b : bytes) header[at++] = b;
    };
    auto put32 = [&header](std::size_t at, DWORD value) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<BYTE>(value >> (24 - 8 * i));
    };
    // The segment length counts its own two bytes but not the marker.
    put(0, {0xFF, 0xD8, 0xFF, 0xE1, BYTE((exifSize + 2) >> 8), BYTE(exifSize + 2)});
    put(6, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 2});
    put(22, {0x01, 0x0F, 0, 2});
    put32(26, makeCount);
    // Offsets count from the TIFF header at byte 12, so 38 means byte 50, right behind the
    // directory.
    put32(30, 38);
    put(34, {0x01, 0x10, 0, 2});
    put32(38, modelCount);
    // Zero stands for the regular place behind the make; any other value is written as it is, to
    // make a bad offset.
    put32(42, modelOffset ? modelOffset : 38 + makeCount);
    put32(46, 0);
    put(6 + exifSize, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    return header;
}

// Takes the length from the segment itself, so a patch that inserts bytes without raising it would
// hide the new text from libexif. The caller has to release the result.
ExifData* ExifOf(const std::vector<BYTE>& header, std::size_t size)
{
    const std::size_t length = static_cast<std::size_t>(header[4]) << 8 | header[5];
    EXPECT_LE(6 + length - 2, size);
    return exif_data_new_from_data(header.data() + 6, static_cast<unsigned>(length - 2));
}

TEST(JpegHeaders, APatchWritesOverLongEntriesAndInsertsBehindShortOnes)
{
    struct Case {
        DWORD makeCount;
        DWORD modelCount;
        // A text that doesn't fit is inserted at its full size, not the shortfall: a make count of
        // 4 grows the header by 8, and two short entries by 8 + 20 = 28.
        std::size_t growth;
    };
    // Make "Norvy" needs 8 bytes, Model "Norvy Q480 Scanner" 20.
    const Case cases[] = {{8, 20, 0}, {12, 24, 0}, {4, 20, 8}, {8, 10, 20}, {2, 3, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.makeCount * 100 + c.modelCount);
        std::vector<BYTE> header = ScannerHeader(c.makeCount, c.modelCount);
        std::size_t size = header.size();
        // Leaves 64 bytes of room, more than the largest growth of 28. The patch gets the used
        // size and the capacity separately and updates the size.
        header.resize(size + 64, 0);
        ASSERT_TRUE(PatchScannerJpegHeader(header.data(), size, header.size(), "Norvy", "Norvy Q480 Scanner"));
        EXPECT_EQ(size, header.size() - 64 + c.growth);
        ExifData* data = ExifOf(header, size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(ExifText(data, EXIF_TAG_MAKE), "Norvy");
        EXPECT_EQ(ExifText(data, EXIF_TAG_MODEL), "Norvy Q480 Scanner");
        exif_data_unref(data);
        // The last five bytes used are the start of the quantization table segment, so its marker
        // must be found there after growth too.
        EXPECT_EQ(header[size - 5], 0xFF) << "the segment after the Exif block moved with it";
        EXPECT_EQ(header[size - 4], 0xDB);
    }
}

TEST(JpegHeaders, APatchNeverWritesOutsideTheChunk)
{
    // A Model offset far past the data, and no room to insert: nothing changes for it.
    std::vector<BYTE> header = ScannerHeader(8, 20, 0x7FFFFFF0);
    std::size_t size = header.size();
    const std::vector<BYTE> before = header;
    // The used size is passed as the capacity as well, which leaves no room for an insertion.
    PatchScannerJpegHeader(header.data(), size, size, "Norvy", "Norvy Q480 Scanner");
    EXPECT_EQ(size, before.size());
    // No Exif at all, or an IFD area without an end: nothing to patch.
    std::vector<BYTE> plain = {0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43};
    std::size_t plainSize = plain.size();
    EXPECT_FALSE(PatchScannerJpegHeader(plain.data(), plainSize, plainSize, "Norvy", "Model"));
    std::vector<BYTE> cut = ScannerHeader(8, 20);
    // Ends inside the first directory entry, which spans bytes 22 to 33, while the length field
    // still announces the whole segment.
    cut.resize(30);
    std::size_t cutSize = cut.size();
    EXPECT_FALSE(PatchScannerJpegHeader(cut.data(), cutSize, cutSize, "Norvy", "Model"));
}

} // namespace
