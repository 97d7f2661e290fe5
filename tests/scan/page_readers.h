// Reading the image files the scan client writes as a viewer would: PNG through libpng (header,
// pixels as stored, physical pixel size) and JPEG through libjpeg-turbo (frame, pixels, JFIF
// density) and libexif (the Exif resolution fields).
#pragma once

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <libexif/exif-data.h>

#include "platform/types.h"
// After the platform's types, whose TRUE and FALSE libjpeg's headers would otherwise redefine.
#include <jpeglib.h>

namespace testing_support {

inline std::vector<BYTE> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Dots per inch from dots per metre, rounded.
inline unsigned DotsPerInch(unsigned perMetre) { return static_cast<unsigned>(std::lround(perMetre * 0.0254)); }

struct PngPage {
    bool read = false; // libpng read the whole file without a warning or an error
    unsigned width = 0, height = 0;
    int bitDepth = 0;
    int colourType = -1;
    bool hasDensity = false; // a pHYs chunk in metres
    unsigned xDpi = 0, yDpi = 0;
    std::vector<BYTE> rows; // the lines as stored (1-bit lines packed, MSB first), without padding
};

namespace png_reading {
struct Failure {
    bool failed = false;
    std::jmp_buf jump;
};
inline void OnError(png_structp png, png_const_charp)
{
    auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
    failure->failed = true;
    std::longjmp(failure->jump, 1);
}
inline void OnWarning(png_structp png, png_const_charp)
{
    static_cast<Failure*>(png_get_error_ptr(png))->failed = true;
}
// The part that libpng may leave by longjmp: it owns nothing with a destructor.
inline void ReadInto(std::FILE* file, PngPage& page, Failure& failure)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(failure.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        failure.failed = true;
        return;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    page.width = png_get_image_width(png, info);
    page.height = png_get_image_height(png, info);
    page.bitDepth = png_get_bit_depth(png, info);
    page.colourType = png_get_color_type(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
        page.hasDensity = true;
        page.xDpi = DotsPerInch(x);
        page.yDpi = DotsPerInch(y);
    }
    const std::size_t stride = png_get_rowbytes(png, info);
    page.rows.resize(stride * page.height);
    for (unsigned line = 0; line < page.height; ++line)
        png_read_row(png, page.rows.data() + stride * line, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}
} // namespace png_reading

inline PngPage ReadPngPage(const std::filesystem::path& path)
{
    PngPage page;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return page;
    png_reading::Failure failure;
    png_reading::ReadInto(file, page, failure);
    std::fclose(file);
    page.read = !failure.failed;
    return page;
}

struct JpegPage {
    bool read = false; // libjpeg decoded the whole stream without a warning or an error
    unsigned width = 0, height = 0;
    int components = 0;
    bool jfif = false; // a JFIF segment with its density in dots per inch
    unsigned xDpi = 0, yDpi = 0;
    bool exifResolution = false; // an Exif IFD 0 with XResolution, YResolution and a unit of inches
    unsigned exifXDpi = 0, exifYDpi = 0;
    std::vector<BYTE> pixels; // gray or RGB, lines without padding
};

namespace jpeg_reading {
inline unsigned RationalTag(ExifData* exif, ExifTag tag)
{
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], tag);
    if (!entry || entry->format != EXIF_FORMAT_RATIONAL || entry->components != 1)
        return 0;
    const ExifRational value = exif_get_rational(entry->data, exif_data_get_byte_order(exif));
    return value.denominator ? static_cast<unsigned>(std::lround(double(value.numerator) / value.denominator)) : 0;
}

inline void ReadExifResolution(const std::vector<BYTE>& jpeg, JpegPage& page)
{
    ExifData* exif = exif_data_new_from_data(jpeg.data(), static_cast<unsigned>(jpeg.size()));
    if (!exif)
        return;
    ExifEntry* unit = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT);
    const bool inches = unit && unit->format == EXIF_FORMAT_SHORT &&
                        exif_get_short(unit->data, exif_data_get_byte_order(exif)) == 2;
    page.exifXDpi = RationalTag(exif, EXIF_TAG_X_RESOLUTION);
    page.exifYDpi = RationalTag(exif, EXIF_TAG_Y_RESOLUTION);
    page.exifResolution = inches && page.exifXDpi && page.exifYDpi;
    exif_data_unref(exif);
}
} // namespace jpeg_reading

inline JpegPage DecodeJpegPage(std::vector<BYTE> jpeg)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) { throw static_cast<int>(common->err->msg_code); };
    JpegPage page;
    try {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), jpeg.size());
        jpeg_read_header(&info, TRUE);
        page.jfif = info.saw_JFIF_marker && info.density_unit == 1;
        page.xDpi = info.X_density;
        page.yDpi = info.Y_density;
        jpeg_start_decompress(&info);
        page.width = info.output_width;
        page.height = info.output_height;
        page.components = info.output_components;
        const std::size_t stride = std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components);
        page.pixels.resize(stride * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = page.pixels.data() + stride * info.output_scanline;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        page.read = errors.num_warnings == 0;
    } catch (int) {
        page = JpegPage{};
    }
    jpeg_destroy_decompress(&info);
    if (page.read)
        jpeg_reading::ReadExifResolution(jpeg, page);
    return page;
}

} // namespace testing_support
