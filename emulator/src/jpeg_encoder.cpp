// JPEG encoding of a side's pixels as the scanner's engine does it.
#include "jpeg_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

#include "bytes.h"
#include "emulator/scanner_model.h"

namespace emulator {
namespace {

// The Exif segment's data: a big-endian TIFF header and one IFD with Make and Model. Make's count
// is its padded size, Model's its own length, so a host's longer Model needs room made for it.
std::vector<std::uint8_t> ExifSegment()
{
    const std::string make = kScannerExifMake, model = kScannerExifModel;
    // Room for the string and its NUL, rounded up to a multiple of four: 6 characters take 8
    // bytes, 8 take 12.
    const std::size_t makeRoom = (make.size() + 1 + 3) / 4 * 4, modelRoom = (model.size() + 1 + 3) / 4 * 4;
    // The 44 bytes are the 16 of head, two entries of 12 and a four-byte link to a next IFD, left
    // zero for none. The zero fill also supplies the strings' NULs and padding.
    std::vector<std::uint8_t> data(44 + makeRoom + modelRoom, 0);
    std::span<std::uint8_t> d(data);
    const std::uint8_t head[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 2};
    std::copy(std::begin(head), std::end(head), data.begin());
    auto entry = [&d](std::size_t at, std::uint32_t tag, std::uint32_t count, std::uint32_t offset) {
        PutBE16(d, at, tag);
        PutBE16(d, at + 2, 2); // ASCII
        PutBE32(d, at + 4, count);
        PutBE32(d, at + 8, offset);
    };
    // Offsets count from the TIFF header, which starts after the six bytes of "Exif" and its two
    // NULs; the strings at byte 44 are therefore at 38.
    entry(16, 0x010F, static_cast<std::uint32_t>(makeRoom), 38);
    entry(28, 0x0110, static_cast<std::uint32_t>(model.size() + 1), static_cast<std::uint32_t>(38 + makeRoom));
    std::copy(make.begin(), make.end(), data.begin() + 44);
    std::copy(model.begin(), model.end(), data.begin() + 44 + static_cast<std::ptrdiff_t>(makeRoom));
    return data;
}

// libjpeg reports errors through a handler that must not return; encoding our own well-formed
// pixels cannot fail except for lack of memory.
void AbortOnError(j_common_ptr info)
{
    (*info->err->output_message)(info);
    std::abort();
}

// The stream without header and end marker; restart markers become segment ends.
void CutEntropy(JpegImage& image)
{
    const auto& file = image.file;
    // Starts behind the two-byte SOI. A segment's length counts its own two bytes but not the
    // marker's, hence the step of 2 + length. The loop stops after stepping over the SOS header,
    // so that still belongs to the header.
    std::size_t at = 2;
    while (at + 4 <= file.size()) {
        const std::uint8_t marker = file[at + 1];
        const std::size_t length = static_cast<std::size_t>(file[at + 2]) << 8 | file[at + 3];
        at += 2 + length;
        if (marker == 0xDA) break;
    }
    image.header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(at, file.size())));
    const std::size_t end = file.size() >= 2 ? file.size() - 2 : file.size();
    for (std::size_t i = at; i < end; ++i) {
        // Within scan data a real 0xFF byte is followed by a stuffed zero, so 0xFF with D0 to D7
        // can only be a restart marker. The stuffed zeros stay in entropy.
        if (file[i] == 0xFF && i + 1 < end && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) {
            image.segmentEnds.push_back(image.entropy.size());
            ++i;
            continue;
        }
        image.entropy.push_back(file[i]);
    }
    // No marker follows the last interval, so its end is added here; without restarts it is the
    // only entry.
    image.segmentEnds.push_back(image.entropy.size());
}

} // namespace

JpegImage EncodeJpeg(const JpegRequest& request)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // Set before jpeg_create_compress, which can itself report an error.
    errors.error_exit = AbortOnError;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and leaves it to the caller to free.
    // The pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = request.width;
    info.image_height = request.lines;
    info.input_components = request.colour ? 3 : 1;
    info.in_color_space = request.colour ? JCS_RGB : JCS_GRAYSCALE;
    // Picks its defaults from in_color_space, and resets sampling and tables, so it must come
    // after the former and before the changes below.
    jpeg_set_defaults(&info);
    info.optimize_coding = FALSE;
    if (request.colour) {
        // 1 gives luminance factors 2x2, 3 gives 1x1; 2 and every other value, 0 included, give
        // 2x1.
        const int horizontal = request.subsampling == 3 ? 1 : 2;
        const int vertical = request.subsampling == 1 ? 2 : 1;
        info.comp_info[0].h_samp_factor = horizontal;
        info.comp_info[0].v_samp_factor = vertical;
        for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    if (request.tables.size() >= 128) {
        unsigned int luminance[64], chrominance[64];
        for (int i = 0; i < 64; ++i) {
            luminance[i] = request.tables[i];
            chrominance[i] = request.tables[64 + i];
        }
        // A scale of 100 takes the values as they are, except that a zero becomes 1. With fewer
        // than 128 bytes the library's default tables stay.
        jpeg_add_quant_table(&info, 0, luminance, 100, TRUE);
        jpeg_add_quant_table(&info, 1, chrominance, 100, TRUE);
    }
    if (request.restartEveryRow) info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    // Extra markers may be written only between jpeg_start_compress and the first scanline.
    if (request.exif) {
        const std::vector<std::uint8_t> exif = ExifSegment();
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
    }
    const std::size_t stride = static_cast<std::size_t>(request.width) * info.input_components;
    while (info.next_scanline < info.image_height) {
        // jpeg_write_scanlines advances next_scanline, which ends the loop. Rows are packed
        // without padding, so pixels must hold lines times stride bytes.
        JSAMPROW row = const_cast<JSAMPROW>(request.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    const int mcuLines = info.max_v_samp_factor * DCTSIZE;
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);

    JpegImage image;
    image.file.assign(buffer, buffer + size);
    std::free(buffer);
    // With 4:2:0 an MCU row is 16 lines, otherwise 8. A 100-line image at 16 has seven segments,
    // the last covering only 4 lines.
    image.segmentLines = request.restartEveryRow ? static_cast<std::uint32_t>(mcuLines) : request.lines;
    CutEntropy(image);
    return image;
}

} // namespace emulator
