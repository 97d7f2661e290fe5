// Image files of scanned sides: PNG through libpng's simplified interface, JPEG bytes as they
// came, each written under a temporary name and renamed when complete.
#include "image_files.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace scan {
namespace {

// Colour lines are R, G, B per pixel unless line-interleaved; the scanner's colour streams offer
// only "Plane" (interleave 2), which carries its lines that way.
constexpr LONG kLineInterleaved = 1;
constexpr LONG kBgr = 1;
constexpr LONG kWhiteIsZero = 1;

// One line as 8-bit gray or RGB pixels, top-down.
void ConvertLine(const pipeline::SideImage& image, const BYTE* line, BYTE* out)
{
    const long width = image.width;
    if (image.bitsPerPixel == 1) {
        for (long x = 0; x < width; ++x) {
            const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
            out[x] = set != (image.pixelGender == kWhiteIsZero) ? 255 : 0;
        }
    } else if (image.bitsPerPixel == 8) {
        for (long x = 0; x < width; ++x)
            out[x] = image.pixelGender == kWhiteIsZero ? 255 - line[x] : line[x];
    } else {
        const bool bgr = image.pixels == kBgr;
        for (long x = 0; x < width; ++x) {
            BYTE channel[3];
            for (int c = 0; c < 3; ++c)
                channel[c] = image.interleave == kLineInterleaved ? line[c * width + x] : line[3 * x + c];
            out[3 * x] = channel[bgr ? 2 : 0];
            out[3 * x + 1] = channel[1];
            out[3 * x + 2] = channel[bgr ? 0 : 2];
        }
    }
}

std::string WritePng(const pipeline::SideImage& image, const std::filesystem::path& path)
{
    const bool colour = image.bitsPerPixel == 24;
    const long lines = ImageLines(image);
    const std::size_t stride = static_cast<std::size_t>(image.width) * (colour ? 3 : 1);
    std::vector<BYTE> pixels(stride * lines);
    for (long y = 0; y < lines; ++y)
        ConvertLine(image, image.data.data() + static_cast<std::size_t>(y) * image.bytesPerLine, &pixels[y * stride]);

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(lines);
    png.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), static_cast<png_int_32>(stride), nullptr))
        return std::string("PNG: ") + png.message;
    return {};
}

std::string WriteBytes(const std::vector<BYTE>& data, const std::filesystem::path& path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    file.close();
    return file ? std::string() : "cannot write " + path.string();
}

} // namespace

long ImageLines(const pipeline::SideImage& image)
{
    return image.bytesPerLine > 0 ? static_cast<long>(image.data.size() / image.bytesPerLine) : 0;
}

std::pair<long, long> ImageSize(const pipeline::SideImage& image)
{
    if (image.compression != ZNR_COMPRESSION_JPG)
        return {image.width, ImageLines(image)};
    // The first start-of-frame segment (markers C0 to CF but C4, C8 and CC) holds the size.
    const std::vector<BYTE>& d = image.data;
    for (std::size_t at = 2; at + 9 <= d.size();) {
        if (d[at] != 0xFF) {
            ++at;
            continue;
        }
        const BYTE marker = d[at + 1];
        const std::size_t length = std::size_t(d[at + 2]) << 8 | d[at + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {long(d[at + 7]) << 8 | d[at + 8], long(d[at + 5]) << 8 | d[at + 6]};
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        at += 2 + length;
    }
    return {0, 0};
}

std::string CheckImage(const pipeline::SideImage& image)
{
    if (image.compression == ZNR_COMPRESSION_JPG)
        return image.data.empty() ? "the image has no data" : "";
    if (image.compression != ZNR_COMPRESSION_NONE)
        return "the scanner delivered a compression this client cannot write (" + std::to_string(image.compression) + ")";
    const long bits = image.bitsPerPixel;
    if (bits != 1 && bits != 8 && bits != 24)
        return "unsupported bits per pixel " + std::to_string(bits);
    if (image.width <= 0 || image.width > 1000000 || image.bytesPerLine <= 0 ||
        static_cast<long long>(image.bytesPerLine) * 8 < static_cast<long long>(image.width) * bits)
        return "inconsistent line size: " + std::to_string(image.width) + " pixels in " +
               std::to_string(image.bytesPerLine) + " bytes";
    if (ImageLines(image) == 0)
        return "the image has no complete line";
    return {};
}

std::string WriteImage(const pipeline::SideImage& image, const std::filesystem::path& path)
{
    if (std::string problem = CheckImage(image); !problem.empty())
        return problem;
    std::error_code error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::path partial = path;
    partial += ".part";
    std::string problem =
        image.compression == ZNR_COMPRESSION_JPG ? WriteBytes(image.data, partial) : WritePng(image, partial);
    if (problem.empty()) {
        std::filesystem::rename(partial, path, error);
        if (error)
            problem = "cannot write " + path.string() + ": " + error.message();
    }
    if (!problem.empty())
        std::filesystem::remove(partial, error);
    return problem;
}

} // namespace scan
