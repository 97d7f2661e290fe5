// Image files of scanned sides: PNG line by line, grey and colour written here and line art
// through libpng (JPEG data decoded with libjpeg-turbo first), JPEG bytes with their header
// fields set, each written under a temporary name of its own in its folder opened once, and
// renamed when complete onto a name still free.
#include "image_files.h"

#include <emmintrin.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "jpeg_segments.h"
#include "platform/files.h"
// After the platform's types, whose TRUE and FALSE libjpeg's headers would otherwise redefine.
#include <jpeglib.h>

namespace scan {
namespace {

// Colour lines are R, G, B per pixel unless line-interleaved; the scanner's colour streams offer
// only "Plane" (interleave 2), which carries its lines that way.
constexpr LONG kLineInterleaved = 1;
constexpr LONG kBgr = 1;
constexpr LONG kWhiteIsZero = 1;

std::string CannotWrite(const std::filesystem::path& path, int error)
{
    return "cannot write " + path.string() + ": " + std::strerror(error);
}

// The file a page is written to, under its temporary name, and the first write error's number.
struct Output {
    std::FILE* file = nullptr;
    int error = 0;
};

// One raw line as 8-bit grey or RGB pixels: the line itself where it already is that, else
// converted into `out`.
const BYTE* ConvertLine(const pipeline::SideImage& image, const BYTE* line, BYTE* out)
{
    const long width = image.width;
    if (image.bitsPerPixel == 1) {
        for (long x = 0; x < width; ++x) {
            const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
            out[x] = set != (image.pixelGender == kWhiteIsZero) ? 255 : 0;
        }
    } else if (image.bitsPerPixel == 8) {
        if (image.pixelGender != kWhiteIsZero)
            return line;
        for (long x = 0; x < width; ++x)
            out[x] = static_cast<BYTE>(255 - line[x]);
    } else if (image.pixels != kBgr && image.interleave != kLineInterleaved) {
        return line; // already R, G, B per pixel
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
    return out;
}

// Grey levels packed into a 1-bit line, most significant bit first: 1 (white) from the
// threshold up, as PNG's grey has it.
void Threshold(const BYTE* grey, unsigned width, int threshold, BYTE* out)
{
    std::memset(out, 0, (width + 7) / 8);
    for (unsigned x = 0; x < width; ++x)
        if (grey[x] >= threshold)
            out[x / 8] = static_cast<BYTE>(out[x / 8] | 0x80 >> (x % 8));
}

// The lines of a page as the PNG stores them, one after the other.
class LineSource {
public:
    virtual ~LineSource() = default;
    unsigned width = 0, height = 0;
    int channels = 1; // 1 grey, 3 RGB
    // The next line: put in `room` (a line's bytes), or where it already is as the file has it
    // (valid while the source lives); null with `problem` set when it cannot be had.
    virtual const BYTE* Next(BYTE* room) = 0;
    std::string problem;
};

class RawLines : public LineSource {
public:
    RawLines(const pipeline::SideImage& image, const PageFormat& format)
        : image_(image), format_(format), grey_(static_cast<std::size_t>(image.width))
    {
        width = static_cast<unsigned>(image.width);
        height = static_cast<unsigned>(ImageLines(image));
        channels = image.bitsPerPixel == 24 && !format.lineart ? 3 : 1;
    }
    const BYTE* Next(BYTE* room) override
    {
        const BYTE* raw = image_.data.data() + static_cast<std::size_t>(next_++) * image_.bytesPerLine;
        if (!format_.lineart)
            return ConvertLine(image_, raw, room);
        if (image_.bitsPerPixel == 1) {
            const std::size_t bytes = (width + 7) / 8;
            for (std::size_t x = 0; x < bytes; ++x)
                room[x] = image_.pixelGender == kWhiteIsZero ? static_cast<BYTE>(~raw[x]) : raw[x];
        } else {
            Threshold(ConvertLine(image_, raw, grey_.data()), width, format_.threshold, room);
        }
        return room;
    }

private:
    const pipeline::SideImage& image_;
    const PageFormat& format_;
    std::vector<BYTE> grey_;
    unsigned next_ = 0;
};

// libjpeg reports a fatal error by leaving through the jump; its warnings are not printed.
struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

void OnJpegError(j_common_ptr common)
{
    auto* errors = reinterpret_cast<JpegErrors*>(common->err);
    common->err->format_message(common, errors->message);
    std::longjmp(errors->jump, 1);
}

// Lines decoded from JPEG data, grey or RGB as the frame has them, or thresholded line art.
class JpegLines : public LineSource {
public:
    JpegLines(const std::vector<BYTE>& jpeg, const PageFormat& format) : jpeg_(jpeg), format_(format)
    {
        info_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = OnJpegError;
        errors_.manager.output_message = [](j_common_ptr) {};
    }
    ~JpegLines() override { jpeg_destroy_decompress(&info_); }
    JpegLines(const JpegLines&) = delete;
    JpegLines& operator=(const JpegLines&) = delete;

    bool Start()
    {
        if (setjmp(errors_.jump))
            return Failed();
        jpeg_create_decompress(&info_);
        jpeg_mem_src(&info_, jpeg_.data(), static_cast<unsigned long>(jpeg_.size()));
        jpeg_read_header(&info_, TRUE);
        if (info_.num_components != 1 && info_.num_components != 3) { // CMYK: PNG has no such pixels
            problem = "JPEG: a frame of " + std::to_string(info_.num_components) +
                      " components cannot be written as PNG (grey has 1, colour 3)";
            return false;
        }
        if (format_.lineart)
            info_.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&info_);
        width = info_.output_width;
        height = info_.output_height;
        channels = info_.output_components;
        if (format_.lineart)
            grey_.resize(width);
        return true;
    }
    const BYTE* Next(BYTE* room) override
    {
        if (setjmp(errors_.jump)) {
            Failed();
            return nullptr;
        }
        JSAMPROW row = format_.lineart ? grey_.data() : room;
        if (jpeg_read_scanlines(&info_, &row, 1) != 1) {
            problem = "JPEG: the data ends before the frame's last line";
            return nullptr;
        }
        if (format_.lineart)
            Threshold(grey_.data(), width, format_.threshold, room);
        return room;
    }

private:
    bool Failed()
    {
        problem = std::string("JPEG: ") + errors_.message;
        return false;
    }

    const std::vector<BYTE>& jpeg_;
    const PageFormat& format_;
    jpeg_decompress_struct info_{};
    JpegErrors errors_;
    std::vector<BYTE> grey_;
};

// libpng reports errors by leaving through the jump, with the message kept; warnings are ignored.
struct PngErrors {
    std::jmp_buf jump{};
    char message[200] = {};
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(errors->jump, 1);
}

// Writes the bytes to the stream; a failed write keeps its error number in the output.
bool WriteOut(Output& output, const void* data, std::size_t size)
{
    if (size == 0 || std::fwrite(data, 1, size, output.file) == size)
        return true;
    output.error = errno != 0 ? errno : EIO;
    return false;
}

// libpng's writer through our stream.
void WritePngData(png_structp png, png_bytep data, png_size_t size)
{
    if (!WriteOut(*static_cast<Output*>(png_get_io_ptr(png)), data, size))
        png_error(png, "write failed");
}

void FlushPngData(png_structp) {}

png_uint_32 DotsPerMetre(unsigned dpi) { return static_cast<png_uint_32>(std::lround(dpi / 0.0254)); }

// Line art goes through libpng at its defaults: its pages are an eighth of the bytes and
// compress well that way. Encodes the lines into the output; libpng may leave this function by
// its jump: nothing in it has a destructor. False with errors.message set (or empty when the
// lines failed).
bool EncodeLineArtPng(Output& output, LineSource& lines, unsigned dpiX, unsigned dpiY, BYTE* row, PngErrors& errors)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(errors.message, sizeof errors.message, "out of memory");
        return false;
    }
    if (setjmp(errors.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &output, WritePngData, FlushPngData);
    png_set_IHDR(png, info, lines.width, lines.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, DotsPerMetre(dpiX), DotsPerMetre(dpiY), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (unsigned y = 0; y < lines.height; ++y) {
        const BYTE* line = lines.Next(row);
        if (!line) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_write_row(png, line);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The Paeth filter's residual of one byte: the byte less whichever of its left neighbour a, the
// byte above it b and the one above the neighbour c lies nearest a + b - c. The distances
// |b - c| and |a - c| are byte differences, and |a + b - 2c| is their sum where b - c and a - c
// have one sign (saturated: it is only compared with them) and their difference where not.
BYTE PaethResidual(BYTE byte, BYTE a, BYTE b, BYTE c)
{
    const BYTE pa = b > c ? static_cast<BYTE>(b - c) : static_cast<BYTE>(c - b);
    const BYTE pb = a > c ? static_cast<BYTE>(a - c) : static_cast<BYTE>(c - a);
    const BYTE sum = static_cast<BYTE>(pa + pb) < pa ? BYTE{255} : static_cast<BYTE>(pa + pb);
    const BYTE difference = pa > pb ? static_cast<BYTE>(pa - pb) : static_cast<BYTE>(pb - pa);
    const BYTE pc = (b >= c) == (a >= c) ? sum : difference;
    const BYTE predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    return static_cast<BYTE>(byte - predicted);
}

// The same for sixteen bytes at once, with SSE2's unsigned byte minimum, maximum and saturated
// sum: x <= y where min(x, y) == x.
__m128i PaethResiduals16(__m128i bytes, __m128i a, __m128i b, __m128i c)
{
    const __m128i highB = _mm_max_epu8(b, c), highA = _mm_max_epu8(a, c);
    const __m128i pa = _mm_sub_epi8(highB, _mm_min_epu8(b, c)), pb = _mm_sub_epi8(highA, _mm_min_epu8(a, c));
    const __m128i sum = _mm_adds_epu8(pa, pb);
    const __m128i difference = _mm_sub_epi8(_mm_max_epu8(pa, pb), _mm_min_epu8(pa, pb));
    // b - c and a - c of one sign: b and a both the larger of their pair, or both not.
    const __m128i oneSign = _mm_cmpeq_epi8(_mm_cmpeq_epi8(highB, b), _mm_cmpeq_epi8(highA, a));
    const __m128i pc = _mm_or_si128(_mm_and_si128(oneSign, sum), _mm_andnot_si128(oneSign, difference));
    const auto notAbove = [](__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x); }; // x <= y
    const __m128i takeA = _mm_and_si128(notAbove(pa, pb), notAbove(pa, pc));
    const __m128i takeB = _mm_andnot_si128(takeA, notAbove(pb, pc));
    const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), _mm_set1_epi8(-1));
    const __m128i predicted = _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                                           _mm_and_si128(takeC, c));
    return _mm_sub_epi8(bytes, predicted);
}

__m128i Load16(const BYTE* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// The Paeth filter's residuals of one line (a and c are 0 in the first pixel, b and c in the
// first line), sixteen bytes at a time.
void PaethResiduals(const BYTE* line, const BYTE* above, BYTE* out, std::size_t bytes, std::size_t pixelBytes)
{
    std::size_t x = 0;
    for (; x < pixelBytes && x < bytes; ++x)
        out[x] = static_cast<BYTE>(line[x] - above[x]);
    for (; x + 16 <= bytes; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         PaethResiduals16(Load16(line + x), Load16(line + x - pixelBytes), Load16(above + x),
                                          Load16(above + x - pixelBytes)));
    for (; x < bytes; ++x)
        out[x] = PaethResidual(line[x], line[x - pixelBytes], above[x], above[x - pixelBytes]);
}

// zlib's Adler-32 checksum of the bytes, carried on from `adler`: sixteen bytes at a time, the
// sums of each 16 by SSE2's sum of absolute differences, their weighted sums by its multiply-add.
// zlib's own takes a byte at a time, as long as the rest of the deflating of a page.
std::uint32_t Adler32(std::uint32_t adler, const BYTE* data, std::size_t size)
{
    constexpr std::uint32_t kModulus = 65521;
    constexpr std::size_t kMostBeforeModulus = 5552; // bytes after which the sums could pass 32 bits
    std::uint64_t sum = adler & 0xFFFF, weighted = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    auto total = [](__m128i lanes) { // of four 32-bit lanes
        lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
        lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(lanes)));
    };
    while (size >= 16) {
        const std::size_t blocks = std::min(size, kMostBeforeModulus) / 16;
        // Per block of 16: the sums so far before it (each later byte counts them once more), the
        // block's sum, and its bytes weighted 16 down to 1.
        __m128i sums = zero, sumsBefore = zero, weightedSums = zero;
        for (std::size_t block = 0; block < blocks; ++block, data += 16) {
            const __m128i bytes = Load16(data);
            sumsBefore = _mm_add_epi32(sumsBefore, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
            weightedSums = _mm_add_epi32(weightedSums, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), firstWeights));
            weightedSums = _mm_add_epi32(weightedSums, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), lastWeights));
        }
        weighted += 16 * blocks * sum + 16 * total(sumsBefore) + total(weightedSums);
        sum += total(sums);
        sum %= kModulus;
        weighted %= kModulus;
        size -= 16 * blocks;
    }
    for (; size > 0; --size) {
        sum += *data++;
        weighted += sum;
    }
    return static_cast<std::uint32_t>((weighted % kModulus) << 16 | (sum % kModulus));
}

void PutBigEndian32(BYTE* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(value >> (24 - 8 * i));
}

// A PNG file of 8-bit grey or RGB lines, written line by line: the signature, the header and
// the density, the lines Paeth-filtered and deflated into IDAT chunks, the end. The Paeth filter
// leaves runs of equal bytes on a scanned or drawn page (no other filter comes near its size on
// a gradient), which zlib's RLE strategy deflates. That strategy reads no hash, yet zlib keeps
// and slides its hash chains every 32 KiB of lines: a chain entry for each of the window's 32768
// positions whatever the memory level, and the hash heads, which get the smallest size that keeps
// the blocks long (4096 entries, blocks of 2048 symbols). The slide (zlib's fill_window) is
// nearly half of a colour page's instructions, more than the RLE deflate itself (199 against 76
// million on a 300 dpi Letter chart). libpng's writer, with the same filter and strategy,
// filters a byte at a time and slides a hash of 32768 entries: two and a half times the
// instructions for a file 2% smaller. zlib deflates the stream raw: its header and its checksum,
// which zlib would sum a byte at a time, are put around it here.
class PngLineWriter {
public:
    PngLineWriter(Output& output, unsigned width, unsigned height, int channels)
        : output_(output), width_(width), height_(height), channels_(channels),
          lineBytes_(std::size_t{width} * static_cast<std::size_t>(channels)),
          rooms_{std::vector<BYTE>(lineBytes_), std::vector<BYTE>(lineBytes_)}, noLine_(lineBytes_),
          filtered_(lineBytes_ + 1), compressed_(kChunkBytes)
    {
        filtered_[0] = kPaeth;
    }
    ~PngLineWriter()
    {
        if (deflating_)
            deflateEnd(&stream_);
    }
    PngLineWriter(const PngLineWriter&) = delete;
    PngLineWriter& operator=(const PngLineWriter&) = delete;

    // The signature, header and density chunks. False with problem() set or the output's error.
    bool Start(unsigned dpiX, unsigned dpiY)
    {
        if (width_ == 0 || height_ == 0 || width_ > kMaxDimension || height_ > kMaxDimension)
            return Fail("an image of " + std::to_string(width_) + " x " + std::to_string(height_) +
                        " pixels cannot be stored");
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemoryLevel, Z_RLE) != Z_OK)
            return Fail("out of memory");
        deflating_ = true;
        // The zlib header zlib writes for this stream: deflate with a 32 KiB window, no
        // dictionary, the level flag of its RLE strategy, and the check bits.
        static constexpr BYTE kZlibHeader[] = {0x78, 0x01};
        std::memcpy(compressed_.data(), kZlibHeader, sizeof kZlibHeader);
        pending_ = sizeof kZlibHeader;
        static constexpr BYTE kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        BYTE header[13] = {};
        PutBigEndian32(header, width_);
        PutBigEndian32(header + 4, height_);
        header[8] = 8; // bits a sample; compression, filter method and interlace 0
        header[9] = channels_ == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        BYTE density[9] = {};
        PutBigEndian32(density, DotsPerMetre(dpiX));
        PutBigEndian32(density + 4, DotsPerMetre(dpiY));
        density[8] = PNG_RESOLUTION_METER;
        return WriteOut(output_, kSignature, sizeof kSignature) && WriteChunk("IHDR", header, sizeof header) &&
               WriteChunk("pHYs", density, sizeof density);
    }
    // Room for the next line, for a source that has to make it: the line above stays where it
    // was, in the other room or the source's own bytes.
    BYTE* Room() { return rooms_[room_].data(); }
    // The next line, valid until the one after it is put.
    bool Put(const BYTE* line)
    {
        PaethResiduals(line, above_ ? above_ : noLine_.data(), filtered_.data() + 1, lineBytes_,
                       static_cast<std::size_t>(channels_));
        above_ = line;
        room_ = 1 - room_;
        adler_ = Adler32(adler_, filtered_.data(), filtered_.size());
        return Deflate(filtered_.data(), filtered_.size(), Z_NO_FLUSH);
    }
    // The rest of the stream and the end chunk.
    bool Finish() { return Deflate(nullptr, 0, Z_FINISH) && WriteChunk("IEND", nullptr, 0); }

    const std::string& problem() const { return problem_; }

private:
    static constexpr BYTE kPaeth = 4;
    static constexpr unsigned kMaxDimension = 0x7FFFFFFF;
    static constexpr int kWindowBits = 15;
    static constexpr int kMemoryLevel = 5;
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    bool Fail(std::string problem)
    {
        problem_ = std::move(problem);
        return false;
    }
    bool WriteChunk(const char* type, const BYTE* data, std::size_t size)
    {
        BYTE head[8];
        PutBigEndian32(head, static_cast<std::uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0)
            crc = crc32(crc, data, static_cast<uInt>(size));
        BYTE tail[4];
        PutBigEndian32(tail, static_cast<std::uint32_t>(crc));
        return WriteOut(output_, head, sizeof head) && WriteOut(output_, data, size) &&
               WriteOut(output_, tail, sizeof tail);
    }
    bool WriteIdat()
    {
        const bool written = WriteChunk("IDAT", compressed_.data(), pending_);
        pending_ = 0;
        return written;
    }
    // Deflates the bytes, writing an IDAT chunk each time the buffer fills and, at the finish,
    // with the checksum and what is left.
    bool Deflate(const BYTE* data, std::size_t size, int flush)
    {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        for (;;) {
            stream_.next_out = compressed_.data() + pending_;
            stream_.avail_out = static_cast<uInt>(compressed_.size() - pending_);
            const int deflated = deflate(&stream_, flush);
            if (deflated == Z_STREAM_ERROR)
                return Fail("the compression failed");
            pending_ = compressed_.size() - stream_.avail_out;
            if (pending_ == compressed_.size() && !WriteIdat())
                return false;
            if (deflated == Z_STREAM_END)
                return PutChecksum() && (pending_ == 0 || WriteIdat());
            if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out > 0)
                return true;
        }
    }
    // The stream's checksum behind its deflated bytes, in the chunks they fill.
    bool PutChecksum()
    {
        BYTE checksum[4];
        PutBigEndian32(checksum, adler_);
        for (std::size_t put = 0; put < sizeof checksum;) {
            const std::size_t part = std::min(sizeof checksum - put, compressed_.size() - pending_);
            std::memcpy(compressed_.data() + pending_, checksum + put, part);
            pending_ += part;
            put += part;
            if (pending_ == compressed_.size() && !WriteIdat())
                return false;
        }
        return true;
    }

    Output& output_;
    const unsigned width_, height_;
    const int channels_;
    const std::size_t lineBytes_;
    std::vector<BYTE> rooms_[2];
    std::size_t room_ = 0;
    const BYTE* above_ = nullptr; // the line put last; zeros above the first
    std::vector<BYTE> noLine_, filtered_, compressed_;
    std::size_t pending_ = 0; // deflated bytes not yet in a chunk
    std::uint32_t adler_ = 1; // the Adler-32 checksum of the lines so far
    z_stream stream_{};
    bool deflating_ = false;
    std::string problem_;
};

std::string WritePng(LineSource& lines, const PageFormat& format, unsigned dpiX, unsigned dpiY, Output& output,
                     const std::filesystem::path& path)
{
    if (format.lineart) {
        std::vector<BYTE> row((lines.width + 7) / 8);
        PngErrors errors;
        if (EncodeLineArtPng(output, lines, dpiX, dpiY, row.data(), errors))
            return {};
        if (output.error)
            return CannotWrite(path, output.error);
        return errors.message[0] ? std::string("PNG: ") + errors.message : lines.problem;
    }
    PngLineWriter writer(output, lines.width, lines.height, lines.channels);
    bool written = writer.Start(dpiX, dpiY);
    for (unsigned y = 0; written && y < lines.height; ++y) {
        const BYTE* line = lines.Next(writer.Room());
        if (!line)
            return lines.problem;
        written = writer.Put(line);
    }
    written = written && writer.Finish();
    if (written)
        return {};
    if (output.error)
        return CannotWrite(path, output.error);
    return "PNG: " + writer.problem();
}

// The header of JPEG data with the page's true line count and restart interval set; nullopt when
// it cannot be read.
std::optional<JpegSegments> PreparedJpegHeader(pipeline::SideImage& image)
{
    auto segments = FindJpegSegments(image.data);
    if (segments && image.length > 0 && static_cast<unsigned>(image.length) < segments->height)
        SetFrameHeight(image.data, *segments, static_cast<unsigned>(image.length));
    if (segments && image.restartInterval > 0)
        SetRestartInterval(image.data, *segments, static_cast<unsigned>(image.restartInterval));
    return segments;
}

std::string WriteParts(Output& output, const std::filesystem::path& path,
                       std::initializer_list<std::pair<const BYTE*, std::size_t>> parts)
{
    for (const auto& [data, size] : parts)
        if (std::fwrite(data, 1, size, output.file) != size)
            return CannotWrite(path, errno);
    return {};
}

std::string WriteJpeg(pipeline::SideImage& image, const JpegSegments& segments, unsigned dpiX, unsigned dpiY,
                      Output& output, const std::filesystem::path& path)
{
    SetDensity(image.data, segments, dpiX, dpiY);
    const BYTE* data = image.data.data();
    if (segments.jfif)
        return WriteParts(output, path, {{data, image.data.size()}});
    const auto jfif = JfifSegment(dpiX, dpiY);
    return WriteParts(output, path, {{data, 2}, {jfif.data(), jfif.size()}, {data + 2, image.data.size() - 2}});
}

std::string WriteFile(pipeline::SideImage& image, const PageFormat& format, Output& output,
                      const std::filesystem::path& path)
{
    const unsigned dpiX = static_cast<unsigned>(image.xResolution > 0 ? image.xResolution : format.resolution);
    const unsigned dpiY = static_cast<unsigned>(image.yResolution > 0 ? image.yResolution : format.resolution);
    if (image.compression != ZNR_COMPRESSION_JPG) {
        RawLines lines(image, format);
        return WritePng(lines, format, dpiX, dpiY, output, path);
    }
    const auto segments = PreparedJpegHeader(image);
    if (!segments)
        return "the scanner's JPEG data has no readable header";
    if (format.file == FileFormat::Jpeg)
        return WriteJpeg(image, *segments, dpiX, dpiY, output, path);
    JpegLines lines(image.data, format);
    if (!lines.Start())
        return lines.problem;
    return WritePng(lines, format, dpiX, dpiY, output, path);
}

// Why a file cannot be made in `folder`, in words for the folder's state where they say more
// than the error's own.
std::string CannotCreateIn(const std::filesystem::path& path, const std::filesystem::path& folder, int error)
{
    const std::string where = folder.empty() ? std::string("the current folder") : "the folder " + folder.string();
    switch (error) {
    case EROFS: return "cannot write " + path.string() + ": " + where + " is on a read-only file system";
    case EACCES: return "cannot write " + path.string() + ": " + where + " is not writable";
    case ENOENT: return "cannot write " + path.string() + ": " + where + " does not exist";
    default: return CannotWrite(path, error);
    }
}

// What stands at `name` in the folder, as words that go on "cannot write <page>: "; empty when
// the name is free.
std::string NameTaken(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    const char* what = S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a link" : "a file";
    return std::string(what) + " of that name exists (a page is never replaced)";
}

// A new name beside the page's: its name, sixteen random hexadecimal digits, ".part".
std::string TemporaryName(const std::string& name)
{
    std::random_device random; // the system's random source: another user cannot foresee the name
    const unsigned long long number = static_cast<unsigned long long>(random()) << 32 | random();
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", number);
    return name + suffix;
}

// The temporaries that exist, by folder and name, for RemoveTemporaries. Once it has run, the
// lock stays held, so no temporary is created after it.
std::mutex g_temporariesLock;
std::set<std::pair<int, std::string>> g_temporaries;

// Creates a temporary for the page `name` in the folder as a new file of this user, with the
// mode the umask gives a new file: O_EXCL fails on any existing name, a link included, so nothing
// planted there is written through or handed over. Tries a few names when one is taken.
std::FILE* CreateTemporary(int folder, const std::string& name, std::string& temporary)
{
    constexpr int kTries = 8;
    std::lock_guard lock(g_temporariesLock);
    for (int tried = 0; tried < kTries; ++tried) {
        temporary = TemporaryName(name);
        const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::FILE* file = ::fdopen(fd, "wb");
            if (!file) {
                const int error = errno;
                ::close(fd);
                ::unlinkat(folder, temporary.c_str(), 0);
                errno = error;
                return nullptr;
            }
            g_temporaries.emplace(folder, temporary);
            return file;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

// The temporary is renamed, removed or kept as the page.
void Forget(int folder, const std::string& temporary)
{
    std::lock_guard lock(g_temporariesLock);
    g_temporaries.erase({folder, temporary});
}

// Gives the temporary the page's name where that name is free: a rename that never replaces
// (a link and an unlink where the file system has no such rename). False with errno set.
bool RenameWithoutReplacing(int folder, const std::string& temporary, const std::string& name)
{
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0)
        return false;
    ::unlinkat(folder, temporary.c_str(), 0);
    return true;
}

} // namespace

PageFolders::~PageFolders()
{
    for (const auto& [path, fd] : folders_)
        ::close(fd);
    for (const auto& folder : made_) // the innermost first: a folder that holds anything stays
        ::rmdir(folder.c_str());
}

int PageFolders::Open(const std::filesystem::path& page, std::string& problem)
{
    const std::filesystem::path folder = page.parent_path();
    std::lock_guard lock(mutex_);
    if (const auto found = folders_.find(folder); found != folders_.end())
        return found->second;
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (auto at = folder; !at.empty() && at != at.root_path() && !std::filesystem::exists(at, error);
         at = at.parent_path())
        missing.push_back(at);
    std::string why;
    const int fd = platform::OpenFolderForNewFiles(folder, why);
    if (fd < 0) {
        problem = "cannot write " + page.string() + ": " + why;
        return -1;
    }
    folders_.emplace(folder, fd);
    made_.insert(made_.end(), missing.begin(), missing.end());
    return fd;
}

int PageFolders::Opened(const std::filesystem::path& page)
{
    std::lock_guard lock(mutex_);
    const auto found = folders_.find(page.parent_path());
    return found == folders_.end() ? -1 : found->second;
}

PendingFile::~PendingFile() { Discard(); }

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), keptAs_(std::move(other.keptAs_)), folder_(other.folder_),
      temporary_(std::exchange(other.temporary_, {})), size_(other.size_), device_(other.device_),
      inode_(other.inode_)
{
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        Discard();
        path_ = std::move(other.path_);
        keptAs_ = std::move(other.keptAs_);
        folder_ = other.folder_;
        temporary_ = std::exchange(other.temporary_, {});
        size_ = other.size_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

std::string PendingFile::Commit()
{
    const std::string name = path_.filename().string();
    if (RenameWithoutReplacing(folder_, temporary_, name)) {
        Forget(folder_, std::exchange(temporary_, {}));
        return {};
    }
    const int error = errno;
    const std::string taken = error == EEXIST || error == ENOTEMPTY || error == EISDIR ? NameTaken(folder_, name) : "";
    std::string problem = taken.empty() ? CannotWrite(path_, error) : "cannot write " + path_.string() + ": " + taken;
    // The temporary is the whole page: it stays, under its own name, unless it has gone.
    if (error != ENOENT) {
        keptAs_ = path_.parent_path() / temporary_;
        problem += "; the page is kept as " + keptAs_.string();
    }
    Forget(folder_, std::exchange(temporary_, {}));
    return problem;
}

void PendingFile::Discard()
{
    if (temporary_.empty())
        return;
    ::unlinkat(folder_, temporary_.c_str(), 0);
    Forget(folder_, std::exchange(temporary_, {}));
}

std::string PendingFile::Withdraw()
{
    const std::string name = path_.filename().string();
    struct stat st {};
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device_ ||
        st.st_ino != inode_)
        return {}; // no longer this page: nothing of it to remove
    if (::unlinkat(folder_, name.c_str(), 0) != 0)
        return std::strerror(errno);
    return {};
}

void RemoveTemporaries()
{
    g_temporariesLock.lock(); // held: the process ends with it
    for (const auto& [folder, temporary] : g_temporaries)
        ::unlinkat(folder, temporary.c_str(), 0);
    g_temporaries.clear();
}

std::string PageNameProblem(PageFolders& folders, const std::filesystem::path& path)
{
    std::string problem;
    const int folder = folders.Open(path, problem);
    if (folder < 0)
        return problem;
    if (std::string taken = NameTaken(folder, path.filename().string()); !taken.empty())
        return "cannot write " + path.string() + ": " + taken;
    return {};
}

std::string CheckPageTarget(PageFolders& folders, const std::filesystem::path& path)
{
    if (std::string problem = PageNameProblem(folders, path); !problem.empty())
        return problem;
    const int folder = folders.Opened(path);
    const std::string name = path.filename().string();
    std::string temporary;
    std::FILE* file = CreateTemporary(folder, name, temporary);
    if (!file)
        return CannotCreateIn(path, path.parent_path(), errno);
    std::fclose(file);
    ::unlinkat(folder, temporary.c_str(), 0);
    Forget(folder, temporary);
    return {};
}

std::string CheckRoomForPage(PageFolders& folders, const std::filesystem::path& path, std::uint64_t bytes)
{
    std::string problem;
    const int folder = folders.Open(path, problem);
    if (folder < 0)
        return problem;
    struct statvfs room {};
    if (::fstatvfs(folder, &room) != 0)
        return {}; // the page's own write tells
    const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    if (free >= bytes)
        return {};
    return "cannot write " + path.string() + ": its file system has " + std::to_string(free / 1024) +
           " KiB free, less than a page of this scan may take (" + std::to_string((bytes + 1023) / 1024) + " KiB)";
}

long ImageLines(const pipeline::SideImage& image)
{
    return image.bytesPerLine > 0 ? static_cast<long>(image.data.size() / image.bytesPerLine) : 0;
}

std::pair<long, long> ImageSize(const pipeline::SideImage& image)
{
    if (image.compression != ZNR_COMPRESSION_JPG)
        return {image.width, ImageLines(image)};
    const auto segments = FindJpegSegments(image.data);
    return segments ? std::pair<long, long>{segments->width, segments->height} : std::pair<long, long>{0, 0};
}

std::string CheckImage(const pipeline::SideImage& image, const PageFormat& format)
{
    if (image.compression == ZNR_COMPRESSION_JPG)
        return image.data.empty() ? "the image has no data" : "";
    if (image.compression != ZNR_COMPRESSION_NONE)
        return "the scanner delivered a compression this client cannot write (" + std::to_string(image.compression) + ")";
    if (format.file == FileFormat::Jpeg)
        return "the scanner delivered uncompressed data for a JPEG page";
    const long bits = image.bitsPerPixel;
    if (bits != 1 && bits != 8 && bits != 24)
        return "unsupported bits per pixel " + std::to_string(bits);
    if (format.lineart && bits == 24)
        return "the scanner delivered colour data for a line-art page";
    if (image.width <= 0 || image.width > 1000000 || image.bytesPerLine <= 0 ||
        static_cast<long long>(image.bytesPerLine) * 8 < static_cast<long long>(image.width) * bits)
        return "inconsistent line size: " + std::to_string(image.width) + " pixels in " +
               std::to_string(image.bytesPerLine) + " bytes";
    if (ImageLines(image) == 0)
        return "the image has no complete line";
    return {};
}

std::string EncodeImage(pipeline::SideImage& image, PageFolders& folders, const std::filesystem::path& path,
                        const PageFormat& format, PendingFile& file)
{
    file = PendingFile();
    if (std::string problem = CheckImage(image, format); !problem.empty())
        return problem;
    std::string problem;
    const int folder = folders.Open(path, problem);
    if (folder < 0)
        return problem;
    Output output;
    output.file = CreateTemporary(folder, path.filename().string(), file.temporary_);
    if (!output.file) {
        const int error = errno;
        file.temporary_.clear();
        return CannotCreateIn(path, path.parent_path(), error);
    }
    file.path_ = path;
    file.folder_ = folder;
    problem = WriteFile(image, format, output, path);
    if (problem.empty() && std::fflush(output.file) != 0)
        problem = CannotWrite(path, errno);
    struct stat st {};
    if (::fstat(::fileno(output.file), &st) == 0) {
        file.device_ = st.st_dev;
        file.inode_ = st.st_ino;
    }
    const long size = std::ftell(output.file);
    if (std::fclose(output.file) != 0 && problem.empty())
        problem = CannotWrite(path, errno);
    if (!problem.empty()) {
        file.Discard();
        return problem;
    }
    file.size_ = size > 0 ? static_cast<std::uintmax_t>(size) : 0;
    return {};
}

std::string WriteImage(pipeline::SideImage& image, PageFolders& folders, const std::filesystem::path& path,
                       const PageFormat& format)
{
    PendingFile file;
    if (std::string problem = EncodeImage(image, folders, path, format, file); !problem.empty())
        return problem;
    return file.Commit();
}

} // namespace scan
