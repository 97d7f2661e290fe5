// Scans through scanlld's Read export against the emulated scanner's feeder: jobs of several
// sheets, one and two sides, every duplex transfer mode, raw and JPEG data decoded with
// libjpeg-turbo, and the faults that end a job.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>

#include "driver_fixture.h"
#include "lld/device/lld_errors.h"
#include "lld/device/scanner_errors.h"

// After the platform's types, whose TRUE and FALSE libjpeg's headers would otherwise redefine.
#include <jpeglib.h>
#include <jerror.h>

using namespace driver_testing;

namespace {

struct Chunk {
    BOOL ok = FALSE;
    DWORD boundary = 0;
    std::vector<BYTE> bytes;
    std::u16string meta;
};

// The text of the first element of that name in a metadata document; empty when there is none.
std::string Tag(const std::u16string& xml, const std::string& name)
{
    const std::string text = platform::ToUtf8(xml);
    const std::size_t start = text.find("<" + name + ">");
    if (start == std::string::npos) return {};
    const std::size_t from = start + name.size() + 2;
    return text.substr(from, text.find('<', from) - from);
}

// Decodes a JPEG stream to its pixels; empty when libjpeg refuses it. The codes of the warnings
// it gave go to warnings.
std::vector<BYTE> DecodeStream(std::vector<BYTE> jpeg, std::vector<int>& warnings)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) { throw static_cast<int>(common->err->msg_code); };
    errors.emit_message = [](j_common_ptr common, int level) {
        if (level < 0) static_cast<std::vector<int>*>(common->client_data)->push_back(common->err->msg_code);
    };
    info.client_data = &warnings;
    std::vector<BYTE> pixels;
    try {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), jpeg.size());
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
        pixels.resize(stride * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels.data() + info.output_scanline * stride;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } catch (int code) {
        ADD_FAILURE() << "libjpeg refused the stream, message " << code;
        pixels.clear();
    }
    jpeg_destroy_decompress(&info);
    return pixels;
}

std::vector<BYTE> Decode(std::vector<BYTE> jpeg)
{
    std::vector<int> warnings;
    std::vector<BYTE> pixels = DecodeStream(std::move(jpeg), warnings);
    EXPECT_TRUE(warnings.empty()) << "the stream decodes with warnings";
    return pixels;
}

// The frame height of a JPEG stream set to lines, as a writer of pages sets the length the
// metadata reports.
void SetFrameHeight(std::vector<BYTE>& jpeg, unsigned lines)
{
    for (std::size_t at = 2; at + 8 < jpeg.size(); at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]))
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
            jpeg[at + 5] = static_cast<BYTE>(lines >> 8);
            jpeg[at + 6] = static_cast<BYTE>(lines);
            return;
        }
}

// Decodes a JPEG stream with its frame height set to lines; cut tells whether libjpeg met the
// data's end before the frame's.
std::vector<BYTE> DecodeLines(std::vector<BYTE> jpeg, unsigned lines, bool& cut)
{
    SetFrameHeight(jpeg, lines);
    std::vector<int> warnings;
    std::vector<BYTE> pixels = DecodeStream(std::move(jpeg), warnings);
    cut = std::any_of(warnings.begin(), warnings.end(),
                      [](int code) { return code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF; });
    return pixels;
}

// The restart interval the driver leaves open (0xFFFF), set to the one the metadata reports.
void SetRestartInterval(std::vector<BYTE>& jpeg, unsigned mcus)
{
    for (std::size_t i = 0; i + 5 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDD) {
            jpeg[i + 4] = static_cast<BYTE>(mcus >> 8);
            jpeg[i + 5] = static_cast<BYTE>(mcus);
            return;
        }
}

struct Job {
    std::vector<Chunk> chunks;
    // Bytes per sheet and side ("Front", "Back", "Both"), in the order they came.
    std::vector<std::map<std::string, std::vector<BYTE>>> sides = {{}};
    std::vector<std::map<std::string, std::string>> lastMeta = {{}}; // the last chunk's metadata of each side

    // Adds what a Read gave; false once the job has ended or the read failed.
    bool Take(Chunk chunk)
    {
        if (chunk.ok) {
            const std::string side = Tag(chunk.meta, "Side");
            auto& bytes = sides.back()[side];
            bytes.insert(bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
            lastMeta.back()[side] = platform::ToUtf8(chunk.meta);
        }
        const bool goesOn = chunk.ok && chunk.boundary != LLD_BOUNDARY_JOB_END;
        if (goesOn && chunk.boundary == LLD_BOUNDARY_SHEET_END) {
            sides.emplace_back();
            lastMeta.emplace_back();
        }
        chunks.push_back(std::move(chunk));
        return goesOn;
    }
};

class ScanTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        BeforeOpen();
        handle_ = Open();
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(Lock(handle_));
    }

    // What the scanner reports when the driver opens it.
    virtual void BeforeOpen() {}

    // The job's sides, streams and compression; frontExtra goes into the front side's item.
    void Configure(bool duplex, bool jpeg, const std::u16string& frontExtra = {}) { ConfigureOn(handle_, duplex, jpeg, frontExtra); }
    void ConfigureOn(void* handle, bool duplex, bool jpeg, const std::u16string& frontExtra = {})
    {
        ControlResult set = Call(handle, LLD_CC_SET_CURRENT, SettingsRequest(duplex, jpeg, frontExtra).c_str());
        ASSERT_TRUE(set.ok || ResultCode(set.error) == static_cast<int>(LLD_ERR_VALUE_ADJUSTED))
            << platform::ToUtf8(set.error.View());
    }
    std::u16string SettingsRequest(bool duplex, bool jpeg, const std::u16string& frontExtra = {})
    {
        auto side = [this, jpeg, &frontExtra](const char16_t* source, const char16_t* stream, bool set) {
            const std::u16string transfer = jpeg ? u"On" : u"Off";
            const std::u16string crop = crop_ ? u"On" : u"Off";
            return u"<Item ID='" + std::u16string(source) + u"' IsSet='" + (set ? u"true" : u"false") +
                   u"'><AutoCrop><Enum><Value IsCurrent='true'>" + crop + u"</Value></Enum></AutoCrop>"
                   u"<Straighten><Enum><Value IsCurrent='true'>Off</Value></Enum></Straighten>" +
                   (set && !frontExtra.empty() && source == std::u16string_view(u"Front1") ? frontExtra : u"") +
                   u"<Streams><List><Item ID='" + stream + u"' IsSet='true'><Format><Compressions><Enum>"
                   u"<Value IsCurrent='true'>" + (jpeg ? u"JPG" : u"None") + u"</Value></Enum></Compressions>"
                   u"<JPEGTransfer><Enum><Value IsCurrent='true'>" + transfer + u"</Value></Enum></JPEGTransfer>" +
                   formatExtra_ + u"</Format><Frame><Top>0</Top><Left>0</Left><Width>2000</Width><Length>2600</Length></Frame><Resolutions><Enum><Value IsCurrent='true'>100</Value></Enum></Resolutions>"
                   u"</Item></List></Streams></Item>";
        };
        return u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'>" + adfExtra_ +
               u"<ImageSources>"
               u"<List>" + side(u"Front1", u"Color1", true) + side(u"Back1", u"Color2", duplex) +
               u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
    }

    // The scanner as a model variant from its next open on: the driver opens it again.
    void UseVariant(const emulator::ModelVariant& variant)
    {
        ASSERT_TRUE(Call(handle_, LLD_CC_CLOSE_SCANNER).ok);
        Forget(handle_);
        scanner_->model().SetVariant(variant);
        handle_ = Open();
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(Lock(handle_));
    }

    void SetTransferMode(BYTE mode, WORD linesPerSide = 16) { scanner_->model().SetTransferMode({mode, linesPerSide}); }

    Chunk ReadChunk(std::size_t capacity) { return ReadChunkOf(handle_, capacity); }
    Chunk ReadChunkOf(void* handle, std::size_t capacity)
    {
        Chunk chunk;
        chunk.bytes.assign(capacity, 0xEE);
        std::size_t size = capacity;
        BSTR meta = nullptr;
        chunk.ok = driver_.read()(handle, chunk.bytes.data(), &size, &meta, &chunk.boundary);
        EXPECT_LE(size, capacity);
        chunk.bytes.resize(std::min(size, capacity));
        if (meta) chunk.meta = meta;
        SysFreeString(meta);
        return chunk;
    }

    // Reads until the job ends or a read fails.
    Job ReadJob(std::size_t capacity = 24 * 1024)
    {
        Job job;
        for (int i = 0; i < 2000 && job.Take(ReadChunk(capacity)); ++i) {
        }
        return job;
    }

    std::vector<DWORD> Boundaries(const Job& job)
    {
        std::vector<DWORD> boundaries;
        for (const Chunk& chunk : job.chunks)
            if (boundaries.empty() || chunk.boundary != 1 || boundaries.back() != 1) boundaries.push_back(chunk.boundary);
        return boundaries;
    }

    // The side's bytes as the scanner made them: raw pixels, or JPEG decoded to pixels.
    void ExpectSide(const Job& job, const emulator::DeliveredSide& delivered, const std::string& side, bool jpeg)
    {
        SCOPED_TRACE("sheet " + std::to_string(delivered.sheet) + " " + side);
        ASSERT_LT(delivered.sheet, job.sides.size());
        const auto found = job.sides[delivered.sheet].find(side);
        ASSERT_NE(found, job.sides[delivered.sheet].end());
        if (!jpeg) {
            EXPECT_EQ(found->second, delivered.pixels);
            return;
        }
        std::vector<BYTE> stream = found->second;
        const std::u16string last = platform::FromUtf8(job.lastMeta[delivered.sheet].at(side));
        const std::string mcu = Tag(last, "JPG_MCU");
        if (!mcu.empty() && mcu != "0") SetRestartInterval(stream, std::stoul(mcu));
        const std::string length = Tag(last, "Length");
        if (!length.empty() && length != "0") SetFrameHeight(stream, std::stoul(length));
        ASSERT_GE(stream.size(), 4u);
        EXPECT_EQ(stream[stream.size() - 2], 0xFF);
        EXPECT_EQ(stream.back(), 0xD9);
        const std::vector<BYTE> pixels = Decode(stream);
        EXPECT_FALSE(pixels.empty());
        EXPECT_TRUE(pixels == Decode(delivered.jpeg)) << "the driver's stream decodes to other pixels";
    }

    void* handle_ = nullptr;
    bool crop_ = false; // automatic cropping of the sides that Configure sets
    std::u16string adfExtra_;    // what Configure puts into the feeder's item
    std::u16string formatExtra_; // and into each stream's format
};

TEST_F(ScanTest, ReadWithoutTheLockIsRefusedAndStartsNoJob)
{
    ASSERT_TRUE(Call(handle_, LLD_CC_UNLOCK_SCANNER).ok);
    Chunk chunk = ReadChunk(4096);
    EXPECT_FALSE(chunk.ok);
    EXPECT_EQ(ResultCode(CComBSTR(chunk.meta.c_str())), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
    EXPECT_TRUE(chunk.bytes.empty() || chunk.bytes.size() == 4096u);
}

// Three sheets, one side: each sheet ends with boundary 3, the job with 6 on the last chunk.
TEST_F(ScanTest, SimplexJobsRunToTheJobBoundary)
{
    for (bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "JPEG" : "raw");
        Configure(false, jpeg);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(3));
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        const std::vector<DWORD> expected = jpeg ? std::vector<DWORD>{1, 3, 1, 3, 1, 6} : std::vector<DWORD>{1, 3, 1, 3, 1, 6};
        EXPECT_EQ(Boundaries(job), expected);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 3u);
        for (const auto& side : delivered) ExpectSide(job, side, "Front", jpeg);
        const std::string& last = job.lastMeta[2].at("Front");
        EXPECT_EQ(std::stoi(Tag(platform::FromUtf8(last), "Page")),
                  std::stoi(Tag(platform::FromUtf8(job.lastMeta[0].at("Front")), "Page")) + 2);
        EXPECT_EQ(Tag(platform::FromUtf8(last), "ScanMode"), "Simplex");
        EXPECT_EQ(Tag(platform::FromUtf8(last), "Length"), std::to_string(delivered[2].lines));
    }
}

// The metadata describes each job's own stream: what an earlier job's settings said is not kept.
// A one-bit stream is scanned as gray, with the threshold the receiver applies.
TEST_F(ScanTest, EachJobsMetadataDescribesTheStreamOfItsSettings)
{
    Configure(false, false);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    const Job colour = ReadJob();
    ASSERT_TRUE(colour.chunks.back().ok) << platform::ToUtf8(colour.chunks.back().meta);
    const std::u16string colourMeta = platform::FromUtf8(colour.lastMeta[0].at("Front"));
    EXPECT_EQ(Tag(colourMeta, "Stream"), "Color1");
    EXPECT_EQ(Tag(colourMeta, "BitsPerPixel"), "24");
    EXPECT_EQ(Tag(colourMeta, "ConvertToBWThreshold"), "");

    const std::u16string mono = u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources><List>"
                                u"<Item ID='Front1' IsSet='true'><Streams><List><Item ID='Color1' IsSet='false'/>"
                                u"<Item ID='Mono1' IsSet='true'/></List></Streams></Item></List></ImageSources>"
                                u"</Item></List></DocumentSources></Scanner>";
    ControlResult set = Call(handle_, LLD_CC_SET_CURRENT, mono.c_str());
    ASSERT_TRUE(set.ok || ResultCode(set.error) == static_cast<int>(LLD_ERR_VALUE_ADJUSTED))
        << platform::ToUtf8(set.error.View());
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    const Job gray = ReadJob();
    ASSERT_TRUE(gray.chunks.back().ok) << platform::ToUtf8(gray.chunks.back().meta);
    for (const Chunk& chunk : gray.chunks) {
        if (Tag(chunk.meta, "Side").empty()) continue;
        EXPECT_EQ(Tag(chunk.meta, "Stream"), "Gray1");
        EXPECT_EQ(Tag(chunk.meta, "BitsPerPixel"), "8");
        EXPECT_FALSE(Tag(chunk.meta, "ConvertToBWThreshold").empty()) << platform::ToUtf8(chunk.meta);
    }
}

struct DuplexCase {
    const char* name;
    BYTE mode;
    bool jpeg;
};

// Two sheets, both sides, in each transfer mode the scanner may report.
TEST_F(ScanTest, DuplexSidesComeInTheOrderOfTheTransferMode)
{
    // One open for all: a job's flags come from its own mode (mode 3 JPEG and a mode without a
    // rule after whole sides), and uncompressed sides in mode 6 alternate read by read.
    const DuplexCase cases[] = {
        {"side chunks, raw", 0, false},      {"side chunks, JPEG", 0, true},  {"whole sides, raw", 5, false},
        {"whole sides, JPEG", 5, true},      {"interleaved, JPEG", 3, true},  {"whole sides, raw", 5, false},
        {"unknown mode, JPEG", 9, true},     {"restart segments, JPEG", 6, true},
        {"restart segments, raw", 6, false},
    };
    for (const DuplexCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(true, c.jpeg);
        SetTransferMode(c.mode);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto boundaries = Boundaries(job);
        EXPECT_EQ(std::count(boundaries.begin(), boundaries.end(), LLD_BOUNDARY_SIDE_END), 2);
        EXPECT_EQ(std::count(boundaries.begin(), boundaries.end(), LLD_BOUNDARY_SHEET_END), 1);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 4u);
        for (const auto& side : delivered) ExpectSide(job, side, side.back ? "Back" : "Front", c.jpeg);
        EXPECT_EQ(Tag(platform::FromUtf8(job.lastMeta[0].at("Back")), "ScanMode"), "Duplex");
    }
}

// Sides that alternate read by read stay in step whatever blocks the caller hands in turn: each
// side comes whole, in its sheet, a block too small for the side's turn answered 77 and taken
// again by the next one.
TEST_F(ScanTest, AlternatingSidesComeWholeWithBlocksOfChangingSize)
{
    const std::vector<std::size_t> turns[] = {{24 * 1024, 64 * 1024}, {4096, 70000, 9000}};
    for (BYTE mode : {BYTE{0}, BYTE{6}, BYTE{7}})
    for (const auto& blocks : turns) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", first block " + std::to_string(blocks[0]));
        Configure(true, false);
        SetTransferMode(mode);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
        Job job;
        for (std::size_t i = 0; i < 2000; ++i) {
            Chunk chunk = ReadChunk(blocks[i % blocks.size()]);
            if (!chunk.ok && chunk.boundary != LLD_BOUNDARY_JOB_END &&
                ResultCode(CComBSTR(chunk.meta.c_str())) == static_cast<int>(LLD_READ_BUFFER_TOO_SMALL))
                continue;
            if (!job.Take(std::move(chunk))) break;
        }
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 4u);
        for (const auto& side : delivered) ExpectSide(job, side, side.back ? "Back" : "Front", false);
    }
}

// Sides of their own lengths, as a scanner that detects each side's length sends them, in the
// modes that alternate the sides read by read: the side still running is read to its own end,
// each side comes whole under its own name and every sheet starts on its front.
TEST_F(ScanTest, SidesOfTheirOwnLengthsComeWholeUnderTheirOwnNames)
{
    for (BYTE mode : {BYTE{0}, BYTE{6}, BYTE{7}})
    for (bool jpeg : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (jpeg ? ", JPEG" : ", raw"));
        Configure(true, jpeg);
        SetTransferMode(mode);
        std::vector<emulator::Sheet> sheets(3);
        sheets[0].back.lines = 240; // each shorter than the window's sides
        sheets[1].front.lines = 239;
        sheets[2].back.lines = 259;
        scanner_->model().LoadSheets(sheets);
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 6u);
        for (const auto& side : delivered) {
            ExpectSide(job, side, side.back ? "Back" : "Front", jpeg);
            EXPECT_EQ(Tag(platform::FromUtf8(job.lastMeta[side.sheet].at(side.back ? "Back" : "Front")), "Length"),
                      std::to_string(side.lines));
        }
    }
}

// A cropping side starts with a one-line read and the sense that tells the cropped width; the
// rest of the side's first chunk must still come from the same side, and each side keeps its own
// width when the sides alternate.
TEST_F(ScanTest, CroppedDuplexSidesArriveWhole)
{
    crop_ = true;
    for (BYTE mode : {BYTE{0}, BYTE{5}}) {
        SCOPED_TRACE(mode == 0 ? "side chunks" : "whole sides");
        Configure(true, false);
        SetTransferMode(mode);
        std::vector<emulator::Sheet> sheets(3); // sides narrower than the window's lines
        sheets[0].front.width = 150;
        sheets[0].back.width = 110;
        sheets[1].back.width = 170;
        scanner_->model().LoadSheets(sheets);
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 6u);
        for (const auto& side : delivered) {
            ExpectSide(job, side, side.back ? "Back" : "Front", false);
            const std::u16string last = platform::FromUtf8(job.lastMeta[side.sheet].at(side.back ? "Back" : "Front"));
            EXPECT_EQ(Tag(last, "Crop"), "On");
            EXPECT_EQ(Tag(last, "BytesPerLine"), std::to_string(side.pixels.size() / side.lines));
        }
    }
}

// The interleaved mode sends both sides in one stream of blocks of the lines the scanner
// reports, both at one length: a side that ends first goes on in white lines to the other's
// length. The chunks say "Both" and carry that count, their own bytes and, at the end, the size.
TEST_F(ScanTest, InterleavedDuplexIsOneStreamOfBothSidesAtOneLength)
{
    constexpr std::uint32_t kShorterLines = 41; // no multiple of any block
    Configure(true, false);
    for (WORD blockLines : {WORD{7}, WORD{16}}) {
        SCOPED_TRACE("blocks of " + std::to_string(blockLines) + " lines");
        SetTransferMode(3, blockLines);
        std::vector<emulator::Sheet> sheets(3);
        sheets[1].back.lines = kShorterLines;
        sheets[2].front.lines = kShorterLines;
        scanner_->model().LoadSheets(sheets);
        const Job job = ReadJob(64 * 1024);
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 6u);
        for (std::size_t sheet = 0; sheet < sheets.size(); ++sheet) {
            SCOPED_TRACE("sheet " + std::to_string(sheet));
            const auto& front = delivered[2 * sheet];
            const auto& back = delivered[2 * sheet + 1];
            ASSERT_EQ(front.lines, back.lines);
            ASSERT_GT(front.lines, kShorterLines);
            const std::size_t lineBytes = front.pixels.size() / front.lines;
            if (sheet > 0) {
                const auto& shorter = sheet == 1 ? back.pixels : front.pixels;
                const auto white = shorter.begin() + static_cast<std::ptrdiff_t>(kShorterLines * lineBytes);
                EXPECT_FALSE(std::all_of(white - static_cast<std::ptrdiff_t>(lineBytes), white,
                                         [](BYTE b) { return b == 0xFF; }));
                EXPECT_TRUE(std::all_of(white, shorter.end(), [](BYTE b) { return b == 0xFF; }))
                    << "the shorter side does not go on in white";
            }
            const std::size_t block = lineBytes * blockLines;
            std::vector<BYTE> both;
            for (std::size_t at = 0; at < front.pixels.size(); at += block)
                for (const auto* side : {&front, &back}) {
                    const std::size_t end = std::min(side->pixels.size(), at + block);
                    both.insert(both.end(), side->pixels.begin() + at, side->pixels.begin() + end);
                }
            EXPECT_EQ(job.sides[sheet].at("Both"), both);
            const std::u16string last = platform::FromUtf8(job.lastMeta[sheet].at("Both"));
            EXPECT_EQ(Tag(last, "Length"), std::to_string(front.lines));
            EXPECT_EQ(Tag(last, "ImageSize"), std::to_string(both.size()));
            EXPECT_EQ(Tag(last, "StreamFrontSide"), "Color1");
            EXPECT_EQ(Tag(last, "StreamBackSide"), "Color2");
        }
        for (const Chunk& chunk : job.chunks) {
            EXPECT_EQ(Tag(chunk.meta, "LinesPerSide"), std::to_string(blockLines));
            EXPECT_EQ(Tag(chunk.meta, "NumberOfBytes"), std::to_string(chunk.bytes.size()));
        }
    }
}

struct FaultCase {
    const char* name;
    emulator::SheetFault fault;
    DWORD code;
    bool afterSheet; // the sheet is delivered whole, the next Read gives the error
    int feedReleases; // RELEASE UNIT 0: the sheet's own, then one for the error while scanning
};

TEST_F(ScanTest, MediaFaultsEndTheJobWithTheirCode)
{
    using emulator::SheetFault;
    const FaultCase cases[] = {
        {"jam after the sheet", SheetFault::JamAfterSheet, 2, true, 2},
        {"misfeed after the sheet", SheetFault::MisfeedAfterSheet, 78, true, 2},
        {"double feed after the sheet", SheetFault::DoubleFeedAfterSheet, 10, true, 2},
        {"jam in the image", SheetFault::JamInImage, 8, false, 1},
        {"cancel in the image", SheetFault::CancelInImage, 31, false, 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(false, false);
        std::vector<emulator::Sheet> sheets(2);
        sheets[0].fault = c.fault;
        scanner_->model().LoadSheets(sheets);
        scanner_->model().ClearCommandLog();
        const Job job = ReadJob();
        const Chunk& last = job.chunks.back();
        EXPECT_FALSE(last.ok);
        EXPECT_EQ(last.boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(ResultCode(CComBSTR(last.meta.c_str())), static_cast<int>(c.code));
        if (c.afterSheet) {
            ASSERT_GE(job.chunks.size(), 2u);
            EXPECT_EQ(job.chunks[job.chunks.size() - 2].boundary, LLD_BOUNDARY_SHEET_END);
        }
        // An error while scanning releases the unit once: control 0, or 1 for a cancel.
        int feedReleases = 0, cancelReleases = 0;
        for (const auto& command : scanner_->model().CommandLog()) {
            if (command.cdb[0] != 0xE7) continue;
            feedReleases += command.cdb[11] == 0;
            cancelReleases += command.cdb[11] == 1;
        }
        EXPECT_EQ(feedReleases, c.feedReleases);
        EXPECT_EQ(cancelReleases, c.code == 31 ? 1 : 0);
        EXPECT_EQ(Status(handle_), LLD_STATUS_LOCKED);
    }
}

TEST_F(ScanTest, AnEmptyFeederEndsTheJobAtOnce)
{
    Configure(false, false);
    scanner_->model().LoadSheets({});
    const Chunk chunk = ReadChunk(4096);
    EXPECT_FALSE(chunk.ok);
    EXPECT_EQ(chunk.boundary, LLD_BOUNDARY_JOB_END);
    EXPECT_EQ(ResultCode(CComBSTR(chunk.meta.c_str())), 7);
}

TEST_F(ScanTest, ABufferBelowOneLineIsRefusedAndEndsTheJob)
{
    Configure(false, false);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    const Chunk first = ReadChunk(64 * 1024);
    ASSERT_TRUE(first.ok) << platform::ToUtf8(first.meta);
    const int line = std::stoi(Tag(first.meta, "BytesPerLine"));
    const Chunk small = ReadChunk(static_cast<std::size_t>(line - 1));
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.boundary, LLD_BOUNDARY_JOB_END);
    EXPECT_TRUE(small.bytes.empty());
    EXPECT_EQ(ResultCode(CComBSTR(small.meta.c_str())), static_cast<int>(LLD_ERR_INVALID_PARAMETER));
}

// A job start with a buffer its first chunk cannot use is refused before a sheet is fed: the
// sheet stays in the feeder for the next read with a buffer that fits.
TEST_F(ScanTest, AJobStartWithTooSmallABufferFeedsNoSheet)
{
    struct Case {
        const char* name;
        bool jpeg;
        bool scannerHeader; // the scanner makes the JPEG header
        std::size_t capacity;
        DWORD code;
    };
    const Case cases[] = {{"raw, below one line", false, false, 100, LLD_ERR_INVALID_PARAMETER},
                          {"JPEG, below one unit", true, false, 63, LLD_ERR_INVALID_PARAMETER},
                          {"JPEG, below the driver's header", true, false, 300, LLD_ERR_CRASHED},
                          {"JPEG, one unit for the scanner's header", true, true, 65, LLD_READ_BUFFER_TOO_SMALL},
                          {"JPEG, below the scanner's header", true, true, 1535, LLD_READ_BUFFER_TOO_SMALL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scannerHeader != scanner_->model().Variant().makesJpegHeader) UseVariant({.makesJpegHeader = c.scannerHeader});
        Configure(false, c.jpeg);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
        const Chunk refused = ReadChunk(c.capacity);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(ResultCode(CComBSTR(refused.meta.c_str())), static_cast<int>(c.code));
        EXPECT_TRUE(scanner_->model().DeliveredSides().empty()) << "a sheet went through unscanned";
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(scanner_->model().DeliveredSides().size(), 2u) << "both sheets scanned";
    }
}

// A JPEG chunk keeps room for its marker behind the data: a capacity of one unit without that
// room is a full block (77, nothing read, the job goes on), while one below a unit is refused.
TEST_F(ScanTest, AJpegCapacityWithoutRoomForTheMarkerAsksForTheNextBlock)
{
    Configure(false, true);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    ASSERT_TRUE(ReadChunk(64 * 1024).ok); // the driver's header
    for (std::size_t capacity : {64, 65}) {
        SCOPED_TRACE(capacity);
        const Chunk full = ReadChunk(capacity);
        EXPECT_FALSE(full.ok);
        EXPECT_EQ(ResultCode(CComBSTR(full.meta.c_str())), static_cast<int>(LLD_READ_BUFFER_TOO_SMALL));
        EXPECT_NE(Tag(full.meta, "Description"), "Unknown Error Code");
        EXPECT_TRUE(full.bytes.empty());
        EXPECT_EQ(full.boundary, LLD_BOUNDARY_IN_IMAGE);
    }
    const Job rest = ReadJob();
    ASSERT_TRUE(rest.chunks.back().ok) << platform::ToUtf8(rest.chunks.back().meta);
    EXPECT_EQ(rest.chunks.back().boundary, LLD_BOUNDARY_JOB_END);

    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    ASSERT_TRUE(ReadChunk(64 * 1024).ok);
    const Chunk small = ReadChunk(63);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.boundary, LLD_BOUNDARY_JOB_END);
    EXPECT_EQ(ResultCode(CComBSTR(small.meta.c_str())), static_cast<int>(LLD_ERR_INVALID_PARAMETER));
}

TEST_F(ScanTest, ABlankPageIsMarkedInItsLastChunk)
{
    Configure(false, false);
    std::vector<emulator::Sheet> sheets(1);
    sheets[0].front.blank = true;
    scanner_->model().LoadSheets(sheets);
    const Job job = ReadJob();
    ASSERT_TRUE(job.chunks.back().ok);
    EXPECT_NE(job.lastMeta[0].at("Front").find("<PageWasBlank/>"), std::string::npos);
    EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
}

} // namespace

// A scanner with a post-imprinter: the set-up goes out before the first sheet, in its order.
class ImprinterScanTest : public ScanTest {
protected:
    void BeforeOpen() override { scanner_->model().SetPostImprinter(true); }
};

TEST_F(ImprinterScanTest, TheImprinterIsSetUpBeforeTheSheetsAreScanned)
{
    Configure(false, false,
              u"<Imprinters><List><Item ID='TopBefore' IsSet='true'>"
              u"<PrinterEscString>{#d/}{#t:}Batch{#0b}</PrinterEscString>"
              u"<FontRotations><Enum><Value IsCurrent='true'>0</Value></Enum></FontRotations>"
              u"<CounterDigits><Range><Value>4</Value></Range></CounterDigits></Item></List></Imprinters>");
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
    scanner_->model().ClearCommandLog();
    const Job job = ReadJob();
    ASSERT_FALSE(job.chunks.empty());
    EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);

    // The data types of the imprinter's SEND blocks, in the order they came, up to the first read.
    std::vector<int> sent;
    for (const auto& command : scanner_->model().CommandLog()) {
        if (command.cdb[0] == 0xA8 && command.cdb[3] == 0 && command.cdb[4] == 0) break;
        const int dataType = command.cdb[3] << 8 | command.cdb[4];
        if (command.cdb[0] == 0xAA && dataType >= 0x202 && dataType <= 0x211) sent.push_back(dataType);
    }
    EXPECT_EQ(sent, (std::vector<int>{0x203, 0x205, 0x206, 0x207, 0x204, 0x202, 0x20D, 0x20C}));

    const auto separators = scanner_->model().Sent({0x204, 0});
    ASSERT_TRUE(separators);
    ASSERT_GT(separators->size(), 21u);
    EXPECT_NE((*separators)[9], 0) << "a date separator's pair";
    EXPECT_NE((*separators)[15], 0) << "a time separator's pair";
    const auto text = scanner_->model().Sent({0x206, 0});
    ASSERT_TRUE(text);
    ASSERT_GT(text->size(), 11u);
    EXPECT_TRUE(std::any_of(text->begin() + 11, text->end(), [](BYTE b) { return b != 0; })) << "the text's ink";
    const auto parameters = scanner_->model().Sent({0x202, 0});
    ASSERT_TRUE(parameters);
    EXPECT_EQ((*parameters)[14], 4) << "four counter digits, big-endian";
}

// A cancel between two chunks ends the job; the next read starts a new one on the next sheet,
// whose bytes are that sheet's own.
TEST_F(ScanTest, ACancelBetweenChunksEndsTheJobAndTheNextReadTakesTheNextSheet)
{
    Configure(false, false);
    std::vector<emulator::Sheet> sheets(2);
    scanner_->model().LoadSheets(sheets);
    const Chunk first = ReadChunk(8 * 1024);
    ASSERT_TRUE(first.ok) << platform::ToUtf8(first.meta);
    ASSERT_EQ(first.boundary, 1u) << "the first chunk is mid-page";
    ASSERT_TRUE(Call(handle_, LLD_CC_CANCEL_OPERATION).ok);
    EXPECT_EQ(Status(handle_), LLD_STATUS_LOCKED);

    const Job next = ReadJob();
    ASSERT_FALSE(next.chunks.empty());
    EXPECT_TRUE(next.chunks.back().ok) << platform::ToUtf8(next.chunks.back().meta);
    EXPECT_EQ(next.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
    const auto delivered = scanner_->model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].sheet, 1u);
    ASSERT_EQ(next.sides.size(), 1u);
    EXPECT_EQ(next.sides[0].at("Front"), delivered[1].pixels);
}

// A cancel after the driver's JPEG headers and before any data ends the job as well: the sheet
// fed for them goes out, and the next job's sides come whole, each with its header.
TEST_F(ScanTest, ACancelAfterTheJpegHeadersEndsTheJob)
{
    struct Case {
        const char* name;
        bool duplex;
        int headers; // header-only chunks read before the cancel
    };
    for (const Case& c : {Case{"one side", false, 1}, Case{"duplex, front header", true, 1},
                          Case{"duplex, both headers", true, 2}}) {
        SCOPED_TRACE(c.name);
        Configure(c.duplex, true);
        SetTransferMode(0);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
        for (int i = 0; i < c.headers; ++i) {
            const Chunk header = ReadChunk(64 * 1024);
            ASSERT_TRUE(header.ok) << platform::ToUtf8(header.meta);
            ASSERT_EQ(Tag(header.meta, "ImageSize"), "0") << "a header-only chunk";
        }
        ASSERT_TRUE(Call(handle_, LLD_CC_CANCEL_OPERATION).ok);
        EXPECT_EQ(Status(handle_), LLD_STATUS_LOCKED);

        const Job next = ReadJob(64 * 1024);
        ASSERT_TRUE(next.chunks.back().ok) << platform::ToUtf8(next.chunks.back().meta);
        EXPECT_EQ(next.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(next.sides.size(), 1u) << "the cancelled sheet went out";
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), c.duplex ? 2u : 1u);
        for (const auto& side : delivered) ExpectSide(next, side, side.back ? "Back" : "Front", true);
    }
}

// The scanner leaving the bus mid-page ends the job with an error, nothing written past the buffer.
TEST_F(ScanTest, AnUnplugMidPageEndsTheJobWithAnError)
{
    Configure(false, false);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    ASSERT_TRUE(ReadChunk(8 * 1024).ok);
    scanner_->Stop();
    const Chunk after = ReadChunk(8 * 1024);
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.boundary, LLD_BOUNDARY_JOB_END);
    EXPECT_TRUE(after.bytes.empty() || std::all_of(after.bytes.begin(), after.bytes.end(), [](BYTE b) { return b == 0xEE; }));
    EXPECT_NE(ResultCode(CComBSTR(after.meta.c_str())), 0);
}

namespace {

using emulator::LoggedCommand;
using Commands = std::vector<LoggedCommand>;

// The commands that came before each sheet was fed (RESERVE UNIT 0), sheet by sheet.
std::vector<Commands> CommandsBeforeEachFeed(const Commands& log)
{
    std::vector<Commands> feeds(1);
    for (const LoggedCommand& command : log) {
        if (command.cdb[0] == 0xE6 && command.cdb[11] == 0) {
            feeds.emplace_back();
            continue;
        }
        feeds.back().push_back(command);
    }
    feeds.pop_back(); // what came after the last feed
    return feeds;
}

int DataType(const LoggedCommand& command) { return command.cdb[3] << 8 | command.cdb[4]; }

bool Has(const Commands& commands, const std::function<bool(const LoggedCommand&)>& match)
{
    return std::any_of(commands.begin(), commands.end(), match);
}

bool SetsWindow(const Commands& commands)
{
    return Has(commands, [](const LoggedCommand& c) { return c.cdb[0] == 0xE4; });
}

bool ReadsRecord(const Commands& commands, int dataType)
{
    return Has(commands, [dataType](const LoggedCommand& c) { return c.cdb[0] == 0xA8 && DataType(c) == dataType; });
}

// An imprinter command block (start 0x20D, enable 0x20C) with its command byte.
bool SendsImprinterCommand(const Commands& commands, int dataType, BYTE command)
{
    return Has(commands, [dataType, command](const LoggedCommand& c) {
        return c.cdb[0] == 0xAA && DataType(c) == dataType && c.dataOut.size() == 8 && c.dataOut[7] == command;
    });
}

// The commands the scanner's refusals count: all but the sense requests proper, which are never refused.
Commands Refusable(const Commands& log)
{
    Commands refusable;
    std::copy_if(log.begin(), log.end(), std::back_inserter(refusable),
                 [](const LoggedCommand& c) { return !(c.cdb[0] == 0xE3 && c.cdb[11] == 0); });
    return refusable;
}

// The reserve (0xE6) or release (0xE7) of a control code, as the index of its first one; -1 none.
long UnitCommand(const Commands& commands, BYTE opcode, BYTE code)
{
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [opcode, code](const LoggedCommand& c) { return c.cdb[0] == opcode && c.cdb[11] == code; });
    return found == commands.end() ? -1 : found - commands.begin();
}

const std::u16string kImprinterText =
    u"<Imprinters><List><Item ID='TopBefore' IsSet='true'>"
    u"<PrinterEscString>Batch{#0b}</PrinterEscString>"
    u"<FontRotations><Enum><Value IsCurrent='true'>0</Value></Enum></FontRotations>"
    u"<CounterDigits><Range><Value>4</Value></Range></CounterDigits></Item></List></Imprinters>";

const std::u16string kDecisionOnDoubleFeed =
    u"<Sensors><List><Item ID='Ultrasonic'><IsEnabled><Enum><Value IsCurrent='true'>On</Value></Enum></IsEnabled>"
    u"<Action><Enum><Value IsCurrent='true'>StopAndContinue</Value></Enum></Action></Item></List></Sensors>";

} // namespace

// Jobs of three sheets: before every sheet the window, the duplex transfer mode and the
// imprinter's start go out again, unless the scanner keeps the window; the imprinter, stopped at
// every sheet's end, starts again before every sheet either way.
TEST_F(ImprinterScanTest, EverySheetIsPreparedWithItsWindowAndTheImprinterStarted)
{
    struct Case {
        const char* name;
        bool duplex;
        bool keepsWindow;
    };
    for (const Case& c : {Case{"simplex", false, false}, Case{"duplex", true, false},
                          Case{"simplex, window kept", false, true}, Case{"duplex, window kept", true, true}}) {
        SCOPED_TRACE(c.name);
        UseVariant({.keepsWindow = c.keepsWindow});
        Configure(c.duplex, false, kImprinterText);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(3));
        scanner_->model().ClearCommandLog();
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), c.duplex ? 6u : 3u);
        for (const auto& side : delivered) ExpectSide(job, side, side.back ? "Back" : "Front", false);

        const auto log = scanner_->model().CommandLog();
        const std::vector<Commands> feeds = CommandsBeforeEachFeed(log);
        ASSERT_EQ(feeds.size(), 3u);
        for (std::size_t sheet = 0; sheet < feeds.size(); ++sheet) {
            SCOPED_TRACE("before sheet " + std::to_string(sheet + 1));
            const bool window = sheet == 0 || !c.keepsWindow;
            EXPECT_EQ(SetsWindow(feeds[sheet]), window);
            EXPECT_EQ(ReadsRecord(feeds[sheet], 0xB2), window) << "the duplex transfer mode";
            EXPECT_TRUE(SendsImprinterCommand(feeds[sheet], 0x20D, 1)) << "imprinter start";
            EXPECT_TRUE(SendsImprinterCommand(feeds[sheet], 0x20C, 1)) << "imprinter enable";
            EXPECT_EQ(SendsImprinterCommand(feeds[sheet], 0x20D, 2), sheet > 0) << "stopped at the sheet's end";
        }
    }
}

// The page counter numbers each job's sheets from its start, whether the imprinter runs through
// the job (Pages 1: started once, stopped at the job's end) or is stopped at every sheet's end and
// set up again before the next (Pages 0); a double feed the operator lets pass stops it, and the
// next sheet's set-up goes out before its start, so that sheet prints the next number.
TEST_F(ImprinterScanTest, ThePageCounterNumbersTheJobsSheetsWithEitherPagesSetting)
{
    struct Case {
        int sheets;
        bool doubleFeed; // in the second sheet's image, awaiting the decision
    };
    for (int pages : {0, 1})
    for (const Case& c : {Case{2, false}, Case{3, false}, Case{3, true}}) {
        const std::u16string imprinter =
            u"<Imprinters><List><Item ID='TopBefore' IsSet='true'><PrinterEscString>Batch{#0b}</PrinterEscString>"
            u"<CounterStart><Range><Value>41</Value></Range></CounterStart><Pages><Range><Value>" +
            platform::FromUtf8(std::to_string(pages)) +
            u"</Value></Range></Pages><CounterDigits><Range><Value>4</Value></Range></CounterDigits></Item></List>"
            u"</Imprinters>";
        const int sheets = c.sheets;
        SCOPED_TRACE("Pages " + std::to_string(pages) + ", " + std::to_string(sheets) + " sheets" +
                     (c.doubleFeed ? ", a double feed" : ""));
        adfExtra_ = c.doubleFeed ? kDecisionOnDoubleFeed : u"";
        Configure(false, false, imprinter);
        std::vector<emulator::Sheet> loaded(static_cast<std::size_t>(sheets));
        if (c.doubleFeed) loaded[1].fault = emulator::SheetFault::DoubleFeedInImage;
        scanner_->model().LoadSheets(loaded);
        scanner_->model().ClearCommandLog();
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto log = scanner_->model().CommandLog();
        const std::vector<Commands> feeds = CommandsBeforeEachFeed(log);
        ASSERT_EQ(feeds.size(), static_cast<std::size_t>(sheets));
        for (std::size_t sheet = 0; sheet < feeds.size() && !c.doubleFeed; ++sheet)
            EXPECT_EQ(SendsImprinterCommand(feeds[sheet], 0x20D, 1), pages == 0 || sheet == 0)
                << "started before sheet " << sheet + 1;
        const emulator::ImprinterState state = scanner_->model().Imprinter();
        EXPECT_FALSE(state.running) << "left running after the job";
        std::vector<std::uint32_t> counters(static_cast<std::size_t>(sheets));
        std::iota(counters.begin(), counters.end(), 41u);
        EXPECT_EQ(state.printed, counters);
    }
}

// An object opened while another holds the scanner talks to nobody at its open and takes the
// scanner's cached device data: with it the New-set capabilities, so it reports the tray height
// and, once it holds the scanner, sends the double-feed sensors' switches and the imprinter's set-up.
TEST_F(ImprinterScanTest, AnObjectOpenedWhileAnotherHoldsTheScannerHasItsCapabilities)
{
    void* holder = handle_;
    scanner_->model().ClearCommandLog();
    handle_ = Open(); // the open waits out its reservation, then goes on with the cached data
    ASSERT_NE(handle_, nullptr);
    ASSERT_TRUE(scanner_->model().CommandLog().empty()) << "the open talked to the held scanner";
    EXPECT_NE(Call(handle_, LLD_CC_INFO).out.View().find(u"<TrayHeight>"), std::u16string_view::npos);

    ASSERT_TRUE(Call(holder, LLD_CC_UNLOCK_SCANNER).ok);
    ASSERT_TRUE(Lock(handle_));
    adfExtra_ = kDecisionOnDoubleFeed;
    Configure(false, false, kImprinterText);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    scanner_->model().ClearCommandLog();
    const Job job = ReadJob();
    ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
    const std::vector<Commands> feeds = CommandsBeforeEachFeed(scanner_->model().CommandLog());
    ASSERT_EQ(feeds.size(), 1u);
    EXPECT_TRUE(Has(feeds[0], [](const LoggedCommand& c) { return c.cdb[0] == 0xAA && DataType(c) == 0x8E; }))
        << "the ultrasonic sensors' switches";
    EXPECT_TRUE(SendsImprinterCommand(feeds[0], 0x20D, 1)) << "imprinter start";
    EXPECT_EQ(scanner_->model().Imprinter().printed.size(), 1u) << "the sheet was imprinted";
}

// A double feed in a sheet with the operator's decision as the action: the chunk ends the sheet
// with code 70 in its metadata; the next Read gives the job back to the scanner (job reserve,
// decision reset, window) and scans the next sheet; with no paper left it answers 69.
TEST_F(ScanTest, ADoubleFeedAwaitingTheDecisionIsReportedAndTheJobGoesOn)
{
    adfExtra_ = kDecisionOnDoubleFeed;
    for (const bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved duplex" : "simplex");
        Configure(interleaved, false);
        SetTransferMode(interleaved ? 3 : 0, interleaved ? 16 : 0);
        std::vector<emulator::Sheet> sheets(3);
        sheets[0].fault = emulator::SheetFault::DoubleFeedInImage;
        sheets[2].fault = emulator::SheetFault::DoubleFeedInImage;
        scanner_->model().LoadSheets(sheets);
        scanner_->model().ClearCommandLog();
        const Job job = ReadJob(64 * 1024);

        std::vector<std::size_t> decisions;
        for (std::size_t i = 0; i < job.chunks.size(); ++i)
            if (Tag(job.chunks[i].meta, "ErrorCode") == "70") decisions.push_back(i);
        ASSERT_EQ(decisions.size(), 2u);
        for (std::size_t at : decisions) {
            EXPECT_TRUE(job.chunks[at].ok);
            EXPECT_EQ(job.chunks[at].boundary, LLD_BOUNDARY_SHEET_END);
            EXPECT_FALSE(Tag(job.chunks[at].meta, "Description").empty());
        }
        const Chunk& last = job.chunks.back();
        EXPECT_FALSE(last.ok);
        EXPECT_EQ(last.boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(ResultCode(CComBSTR(last.meta.c_str())), static_cast<int>(LLD_READ_ADF_EMPTY));
        EXPECT_NE(Tag(last.meta, "Description"), "Unknown Error Code");
        EXPECT_EQ(decisions.back() + 2, job.chunks.size()) << "69 follows the last decision at once";

        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), interleaved ? 6u : 3u);
        ASSERT_EQ(job.sides.size(), 4u);
        if (!interleaved) {
            const std::vector<BYTE>& stopped = job.sides[0].at("Front");
            EXPECT_LT(stopped.size(), delivered[0].pixels.size());
            EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), delivered[0].pixels.begin()))
                << "what came before it";
            ExpectSide(job, delivered[1], "Front", false);
        } else {
            EXPECT_EQ(job.sides[1].at("Both").size(), delivered[2].pixels.size() + delivered[3].pixels.size());
        }

        const std::vector<Commands> feeds = CommandsBeforeEachFeed(scanner_->model().CommandLog());
        ASSERT_EQ(feeds.size(), 3u);
        const Commands& before = feeds[1];
        const long released = UnitCommand(before, 0xE7, 2), reserved = UnitCommand(before, 0xE6, 2);
        EXPECT_GE(released, 0) << "the job's release at the double feed";
        EXPECT_GT(reserved, released) << "the job reserved again";
        EXPECT_TRUE(Has(before, [](const LoggedCommand& c) { return c.cdb[0] == 0xAA && DataType(c) == 0xFF; }))
            << "the decision reset";
        EXPECT_TRUE(SetsWindow(before));
        EXPECT_EQ(Status(handle_), LLD_STATUS_LOCKED);
    }
}

// A UNIT ATTENTION at any command of a job costs nothing when it comes once: the command goes
// again and the job is what it would have been. Refused again, the command ends the job with its
// code, never as a job done with sheets left in the feeder: in a plain job, and in one that goes
// on after the operator's decision on a double feed.
TEST_F(ScanTest, AUnitAttentionAtAnyCommandOfAJobCostsNothingOrEndsItWithACode)
{
    struct Case {
        const char* name;
        bool duplex;
        bool decision;
    };
    const Case cases[] = {{"duplex", true, false}, {"a decision on a double feed", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adfExtra_ = c.decision ? kDecisionOnDoubleFeed : u"";
        Configure(c.duplex, false);
        std::vector<emulator::Sheet> sheets(2);
        if (c.decision) sheets[0].fault = emulator::SheetFault::DoubleFeedInImage;
        scanner_->model().LoadSheets(sheets);
        scanner_->model().ClearCommandLog();
        const Job clean = ReadJob();
        ASSERT_TRUE(clean.chunks.back().ok) << platform::ToUtf8(clean.chunks.back().meta);
        ASSERT_EQ(clean.sides.size(), 2u);
        const auto commands = static_cast<std::uint32_t>(Refusable(scanner_->model().CommandLog()).size());
        for (std::uint32_t at = 0; at < commands; ++at)
        for (std::uint32_t refusals : {1u, 2u}) {
            SCOPED_TRACE("command " + std::to_string(at) + " refused " + std::to_string(refusals) + " times");
            scanner_->model().LoadSheets(sheets);
            scanner_->model().FailCommands({0x6, 0x28, 0x00}, at, refusals);
            const Job job = ReadJob();
            const Chunk& last = job.chunks.back();
            EXPECT_EQ(last.boundary, LLD_BOUNDARY_JOB_END);
            if (refusals == 2 && !last.ok) {
                EXPECT_EQ(ResultCode(CComBSTR(last.meta.c_str())), static_cast<int>(SCANNER_ERR_UNKNOWN));
            } else {
                ASSERT_TRUE(last.ok) << platform::ToUtf8(last.meta);
                EXPECT_TRUE(job.sides == clean.sides) << "every sheet scanned as without the refusal";
            }
            scanner_->model().FailCommands({}, 0, 0);
            if (refusals == 2 && last.ok) {
                // The next Read ends at once: with the code of a refused job's release held for
                // it, or at the empty feeder.
                const int code = ResultCode(CComBSTR(ReadChunk(24 * 1024).meta.c_str()));
                EXPECT_TRUE(code == static_cast<int>(SCANNER_ERR_UNKNOWN) || code == static_cast<int>(SCANNER_ERR_ADF_EMPTY))
                    << code;
            }
        }
    }
}

// The job's release after its last sheet refused twice: the sheet's image came whole, so the Read
// carrying its last chunk delivers it and ends the job, and the next Read reports the refusal's
// code and ends its job before a sheet is fed. The job after that scans.
TEST_F(ScanTest, ARefusedReleaseAtTheJobsEndKeepsTheLastSheetAndTheNextReadReportsIt)
{
    for (bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "duplex" : "simplex");
        Configure(duplex, false);
        const std::vector<emulator::Sheet> sheets(2);
        scanner_->model().LoadSheets(sheets);
        scanner_->model().ClearCommandLog();
        const Job clean = ReadJob();
        ASSERT_TRUE(clean.chunks.back().ok) << platform::ToUtf8(clean.chunks.back().meta);
        const Commands log = Refusable(scanner_->model().CommandLog());
        const auto jobRelease = std::find_if(log.rbegin(), log.rend(), [](const LoggedCommand& c) {
            return c.cdb[0] == 0xE7 && c.cdb[11] == 2;
        });
        ASSERT_NE(jobRelease, log.rend());

        scanner_->model().LoadSheets(sheets);
        scanner_->model().FailCommands({0x6, 0x28, 0x00}, static_cast<std::uint32_t>(log.rend() - jobRelease - 1), 2);
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_TRUE(job.sides == clean.sides) << "every sheet delivered whole";

        const std::size_t fed = scanner_->model().DeliveredSides().size();
        const Chunk next = ReadChunk(24 * 1024);
        EXPECT_FALSE(next.ok);
        EXPECT_EQ(next.boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(ResultCode(CComBSTR(next.meta.c_str())), static_cast<int>(SCANNER_ERR_UNKNOWN));
        EXPECT_EQ(scanner_->model().DeliveredSides().size(), fed) << "no sheet fed for the reported code";
        scanner_->model().LoadSheets(sheets);
        EXPECT_TRUE(ReadJob().sides == clean.sides) << "the next job scans";
    }
}

// Without crop a side's lines are the window's: a side the scanner ends with another width (told by
// its end-of-image status) would be handed out cut at the window's width. Its end is refused and the
// job ends as with a window the scanner refused; the next job scans.
TEST_F(ScanTest, ASideOfAnotherWidthThanTheWindowsIsRefusedWithoutCrop)
{
    struct Case {
        const char* name;
        bool duplex;
        std::uint32_t frontWidth;
        std::uint32_t backWidth;
    };
    const Case cases[] = {{"front one pixel narrower", false, 199, 0},
                          {"front a quarter narrower", false, 150, 0},
                          {"back narrower, duplex", true, 0, 199}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.duplex, false);
        std::vector<emulator::Sheet> sheets(1);
        sheets[0].front.width = c.frontWidth;
        sheets[0].back.width = c.backWidth;
        scanner_->model().LoadSheets(sheets);
        const Job job = ReadJob();
        const Chunk& last = job.chunks.back();
        EXPECT_FALSE(last.ok);
        EXPECT_EQ(last.boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(ResultCode(CComBSTR(last.meta.c_str())), static_cast<int>(SCANNER_ERR_INVALID_WINDOW));
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), c.duplex ? 2u : 1u);
        const emulator::DeliveredSide& narrow = delivered[c.frontWidth != 0 ? 0 : 1];
        EXPECT_EQ(narrow.width, c.frontWidth != 0 ? c.frontWidth : c.backWidth) << "the scanner sent it narrower";
        const auto& got = job.sides[0];
        const auto side = got.find(narrow.back ? "Back" : "Front");
        EXPECT_TRUE(side == got.end() || side->second.size() < narrow.pixels.size()) << "the side's end was handed out";

        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
        const Job next = ReadJob();
        ASSERT_TRUE(next.chunks.back().ok) << platform::ToUtf8(next.chunks.back().meta);
        for (const auto& whole : scanner_->model().DeliveredSides())
            ExpectSide(next, whole, whole.back ? "Back" : "Front", false);
    }
}

// A double feed awaiting the decision while the sides alternate: the other side's image has begun
// too, and every begun image is closed before the decision - the stopped side's chunk ends its
// image (boundary 2), the next one closes the other side's (no data, a driver-made JPEG's end
// marker) and ends the sheet; both carry the code 70, their bytes and lines. The next sheet scans.
TEST_F(ScanTest, ADoubleFeedAwaitingTheDecisionClosesBothSidesImages)
{
    adfExtra_ = kDecisionOnDoubleFeed;
    const DuplexCase cases[] = {
        {"side chunks, raw", 0, false},       {"restart segments, raw", 6, false}, {"mode 7, raw", 7, false},
        {"side chunks, JPEG", 0, true},       {"interleaved, JPEG", 3, true},      {"restart segments, JPEG", 6, true},
        {"mode 7, JPEG", 7, true},
    };
    for (const DuplexCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(true, c.jpeg);
        SetTransferMode(c.mode);
        std::vector<emulator::Sheet> sheets(2);
        sheets[0].fault = emulator::SheetFault::DoubleFeedInImage;
        scanner_->model().LoadSheets(sheets);
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);

        std::vector<std::size_t> ends; // the chunks that end an image of the stopped sheet
        for (std::size_t i = 0; i < job.chunks.size() && ends.size() < 2; ++i)
            if (!Tag(job.chunks[i].meta, "ErrorCode").empty()) ends.push_back(i);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[1], ends[0] + 1);
        EXPECT_EQ(job.chunks[ends[0]].boundary, LLD_BOUNDARY_SIDE_END);
        EXPECT_EQ(job.chunks[ends[1]].boundary, LLD_BOUNDARY_SHEET_END);
        EXPECT_NE(Tag(job.chunks[ends[0]].meta, "Side"), Tag(job.chunks[ends[1]].meta, "Side"));
        for (std::size_t at : ends) EXPECT_EQ(Tag(job.chunks[at].meta, "ErrorCode"), "70");

        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 4u);
        ASSERT_EQ(job.sides.size(), 2u);
        for (const auto& side : delivered) {
            const std::string name = side.back ? "Back" : "Front";
            if (side.sheet == 1) {
                ExpectSide(job, side, name, c.jpeg);
                continue;
            }
            SCOPED_TRACE("stopped sheet, " + name);
            ASSERT_EQ(job.sides[0].count(name), 1u) << "the side's image never began";
            const std::vector<BYTE>& bytes = job.sides[0].at(name);
            const std::u16string last = platform::FromUtf8(job.lastMeta[0].at(name));
            EXPECT_FALSE(Tag(last, "ImageSize").empty());
            if (c.jpeg) {
                ASSERT_GE(bytes.size(), 2u);
                EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
                EXPECT_EQ(bytes.back(), 0xD9) << "the image's end marker";
                continue;
            }
            EXPECT_LT(bytes.size(), side.pixels.size());
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), side.pixels.begin())) << "what came before it";
            EXPECT_EQ(Tag(last, "ImageSize"), std::to_string(bytes.size()));
            const std::size_t lineBytes = side.pixels.size() / side.lines;
            EXPECT_EQ(Tag(last, "Length"), std::to_string(bytes.size() / lineBytes));
        }
    }
}

// The JPEG sides a double feed awaiting the decision cuts, in every mode: each closing chunk
// reports the lines that came whole (the scanner reports none) and the side's data bytes, so the
// side with its frame set to that length decodes to the scanner's image down to there, and one
// line more would need data that never came. In mode 5 the back's image never began.
TEST_F(ScanTest, TheJpegSidesADoubleFeedClosesReportTheLinesThatCame)
{
    adfExtra_ = kDecisionOnDoubleFeed;
    for (const BYTE mode : {BYTE{0}, BYTE{3}, BYTE{5}, BYTE{6}, BYTE{7}}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Configure(true, true);
        SetTransferMode(mode);
        std::vector<emulator::Sheet> sheets(2);
        sheets[0].fault = emulator::SheetFault::DoubleFeedInImage;
        scanner_->model().LoadSheets(sheets);
        const Job job = ReadJob(1024); // several reads of each side before the stop
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 4u);
        for (const auto& side : delivered) {
            if (side.sheet != 0) continue;
            const std::string name = side.back ? "Back" : "Front";
            SCOPED_TRACE(name);
            if (mode == 5 && side.back) {
                EXPECT_EQ(job.sides[0].count(name), 0u) << "a whole side after the stopped one";
                continue;
            }
            ASSERT_EQ(job.sides[0].count(name), 1u);
            std::vector<BYTE> stream = job.sides[0].at(name);
            const std::u16string last = platform::FromUtf8(job.lastMeta[0].at(name));
            EXPECT_EQ(Tag(last, "ErrorCode"), "70");
            const std::string mcu = Tag(last, "JPG_MCU");
            if (!mcu.empty() && mcu != "0") SetRestartInterval(stream, std::stoul(mcu));

            std::size_t header = 0, markers = 0; // the driver's bytes: its header chunk, its markers
            for (const Chunk& chunk : job.chunks)
                if (Tag(chunk.meta, "Side") == name) {
                    header = chunk.bytes.size();
                    break;
                }
            for (std::size_t at = header; at + 1 < stream.size(); ++at)
                if (stream[at] == 0xFF && ((stream[at + 1] & 0xF8) == 0xD0 || stream[at + 1] == 0xD9)) ++markers;
            EXPECT_EQ(Tag(last, "ImageSize"), std::to_string(stream.size() - header - 2 * markers));

            const unsigned lines = static_cast<unsigned>(std::stoul(Tag(last, "Length")));
            ASSERT_GT(lines, 0u) << "the side's data came";
            EXPECT_LT(lines, side.lines) << "the sheet stopped mid-image";
            bool cut = true;
            const std::vector<BYTE> pixels = DecodeLines(stream, lines, cut);
            EXPECT_FALSE(cut) << "the frame of the reported length needs data that never came";
            const std::vector<BYTE> whole = Decode(side.jpeg);
            ASSERT_FALSE(pixels.empty());
            ASSERT_LE(pixels.size(), whole.size());
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), whole.begin())) << "other pixels than the scanner's";
            DecodeLines(stream, lines + 1, cut);
            EXPECT_TRUE(cut) << "a line more came whole than reported";
        }
    }
}

// Every JPEG chunk tells where its bytes sit in its side's stream: the header at 0, each chunk
// behind the header, the data and the markers before it; placed so, the chunks make the stream.
TEST_F(ScanTest, JpegChunksTellWhereTheirBytesSitInTheSidesStream)
{
    struct Case {
        const char* name;
        bool duplex;
        BYTE mode;
    };
    for (const Case& c : {Case{"one side", false, 0}, Case{"side chunks", true, 0}, Case{"restart segments", true, 6}}) {
        SCOPED_TRACE(c.name);
        Configure(c.duplex, true);
        SetTransferMode(c.mode);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
        const Job job = ReadJob(4 * 1024);
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        std::size_t sheet = 0;
        std::map<std::string, std::vector<BYTE>> placed;
        for (const Chunk& chunk : job.chunks) {
            const std::string side = Tag(chunk.meta, "Side");
            const std::size_t offset = std::stoul(Tag(chunk.meta, "ByteOffset"));
            EXPECT_EQ(offset, placed[side].size()) << "sheet " << sheet << " " << side;
            EXPECT_EQ(Tag(chunk.meta, "NumberOfBytes"), std::to_string(chunk.bytes.size()));
            std::vector<BYTE>& stream = placed[side];
            stream.resize(std::max(stream.size(), offset + chunk.bytes.size()));
            std::copy(chunk.bytes.begin(), chunk.bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(offset));
            if (chunk.boundary >= LLD_BOUNDARY_SHEET_END) {
                EXPECT_EQ(placed, job.sides[sheet]);
                placed.clear();
                ++sheet;
            }
        }
        EXPECT_EQ(sheet, 2u);
    }
}

// Length detection off and sheets shorter than the window: each side is filled with the
// background's level up to the window's length, which its metadata then reports.
TEST_F(ScanTest, AShortSheetIsFilledToTheWindowsLengthWithTheBackground)
{
    UseVariant({.shortSheets = true});
    adfExtra_ = u"<LengthDetection><Enum><Value IsCurrent='true'>Off</Value></Enum></LengthDetection>";
    Configure(false, false);
    scanner_->model().SetBackgroundLevel(77);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
    const Job job = ReadJob();
    ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
    EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
    const auto delivered = scanner_->model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 2u);
    for (const auto& side : delivered) {
        SCOPED_TRACE(side.sheet);
        const std::vector<BYTE>& bytes = job.sides.at(side.sheet).at("Front");
        ASSERT_GT(bytes.size(), side.pixels.size());
        EXPECT_TRUE(std::equal(side.pixels.begin(), side.pixels.end(), bytes.begin()));
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(side.pixels.size()), bytes.end(),
                                [](BYTE b) { return b == 77; }));
        const std::u16string last = platform::FromUtf8(job.lastMeta[side.sheet].at("Front"));
        const std::size_t lineBytes = side.pixels.size() / side.lines;
        EXPECT_EQ(Tag(last, "Length"), std::to_string(bytes.size() / lineBytes));
        EXPECT_EQ(Tag(last, "EstimateLength"), Tag(last, "Length"));
    }
}

// A cancel while the job's last sheet is filled to the window's length ends the job: the fill
// stops, and the next job starts with a sheet of its own.
TEST_F(ScanTest, ACancelDuringTheLastSheetsFillEndsTheJob)
{
    UseVariant({.shortSheets = true});
    adfExtra_ = u"<LengthDetection><Enum><Value IsCurrent='true'>Off</Value></Enum></LengthDetection>";
    Configure(false, false);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    std::size_t read = 0;
    Chunk chunk;
    do {
        chunk = ReadChunk(8 * 1024);
        ASSERT_TRUE(chunk.ok) << platform::ToUtf8(chunk.meta);
        read += chunk.bytes.size();
    } while (read <= scanner_->model().DeliveredSides().at(0).pixels.size() && chunk.boundary != LLD_BOUNDARY_JOB_END);
    ASSERT_EQ(chunk.boundary, LLD_BOUNDARY_IN_IMAGE) << "the fill goes on";
    ASSERT_TRUE(Call(handle_, LLD_CC_CANCEL_OPERATION).ok);
    EXPECT_EQ(Status(handle_), LLD_STATUS_LOCKED);

    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    const Job next = ReadJob(8 * 1024);
    ASSERT_TRUE(next.chunks.back().ok) << platform::ToUtf8(next.chunks.back().meta);
    EXPECT_EQ(next.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
    const auto delivered = scanner_->model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 1u) << "the next job scans its sheet";
    ASSERT_EQ(next.sides.size(), 1u);
    const std::vector<BYTE>& page = next.sides[0].at("Front");
    ASSERT_GT(page.size(), delivered[0].pixels.size());
    EXPECT_TRUE(std::equal(delivered[0].pixels.begin(), delivered[0].pixels.end(), page.begin()))
        << "the page starts with its sheet's lines";
}

// A settings change is refused until the job has ended: in the middle of a sheet, and while the
// job's last sheet, out of the scanner, is filled to the window's length. The job's pages stay
// as they were asked for; once the job has ended the change is taken.
TEST_F(ScanTest, ASettingsChangeIsRefusedUntilTheJobHasEnded)
{
    UseVariant({.shortSheets = true});
    adfExtra_ = u"<LengthDetection><Enum><Value IsCurrent='true'>Off</Value></Enum></LengthDetection>";
    const std::u16string toJpeg = SettingsRequest(false, true);
    for (bool filling : {false, true}) {
        SCOPED_TRACE(filling ? "during the last sheet's fill" : "in the middle of a sheet");
        Configure(false, false);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
        Job job;
        std::size_t read = 0;
        do {
            ASSERT_TRUE(job.Take(ReadChunk(8 * 1024))) << platform::ToUtf8(job.chunks.back().meta);
            read += job.chunks.back().bytes.size();
        } while (read <= (filling ? scanner_->model().DeliveredSides().at(0).pixels.size() : 0));
        ASSERT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_IN_IMAGE);
        const ControlResult refused = Call(handle_, LLD_CC_SET_CURRENT, toJpeg.c_str());
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(ResultCode(refused.error), static_cast<int>(LLD_ERR_WRONG_SEQUENCE)) << Answer(refused);
        EXPECT_FALSE(Call(handle_, LLD_CC_RESET_SETTINGS).ok);

        while (job.Take(ReadChunk(8 * 1024))) {
        }
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(Tag(job.chunks.back().meta, "Compression"), "None") << "the job kept its settings";
        const ControlResult taken = Call(handle_, LLD_CC_SET_CURRENT, toJpeg.c_str());
        EXPECT_TRUE(taken.ok || ResultCode(taken.error) == static_cast<int>(LLD_ERR_VALUE_ADJUSTED)) << Answer(taken);
    }
}

// A lamp still warming up refuses the job (0x800B, status 3, a lock refused) until it is on.
TEST_F(ScanTest, AWarmingLampRefusesJobsUntilItIsOn)
{
    UseVariant({.lampWarmUpReads = 2});
    Configure(false, false);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "lamp off" : "lamp warming up");
        const Chunk refused = ReadChunk(64 * 1024);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(ResultCode(CComBSTR(refused.meta.c_str())), static_cast<int>(LLD_ERR_LAMP_WARMING_UP));
        EXPECT_EQ(Status(handle_), LLD_STATUS_WARMING_UP);
        const DWORD timeout = 0;
        const ControlResult lock = Call(handle_, LLD_CC_LOCK_SCANNER, nullptr, &timeout, sizeof timeout);
        EXPECT_FALSE(lock.ok);
        EXPECT_EQ(ResultCode(lock.error), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
        ASSERT_TRUE(Call(handle_, LLD_CC_UNLOCK_SCANNER).ok);
        ASSERT_TRUE(Lock(handle_));
    }
    const Job job = ReadJob();
    ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
    EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
    ASSERT_EQ(scanner_->model().DeliveredSides().size(), 1u) << "the refused jobs fed nothing";
    ExpectSide(job, scanner_->model().DeliveredSides()[0], "Front", false);
}

namespace {

// The first quantisation table of a JPEG stream in natural order; empty when libjpeg refuses it.
std::vector<unsigned> LuminanceTable(std::vector<BYTE> jpeg)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) { throw static_cast<int>(common->err->msg_code); };
    std::vector<unsigned> table;
    try {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), jpeg.size());
        jpeg_read_header(&info, TRUE);
        if (info.quant_tbl_ptrs[0])
            table.assign(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + 64);
    } catch (int) {
        table.clear();
    }
    jpeg_destroy_decompress(&info);
    return table;
}

} // namespace

// Qualities of 87 and above use the model's own tables, lower ones the standard tables scaled;
// the scanner encodes with what was sent and the driver's header repeats it.
TEST_F(ScanTest, HighJpegQualitiesUseTheModelsOwnTables)
{
    struct Case {
        int ratio;
        std::vector<unsigned> firstRow;
    };
    // The ratios of the settings at their top (quality 87) and middle (quality 50, scale 100).
    const Case cases[] = {{100, {4, 4, 4, 4, 5, 9, 11, 13}}, {50, {16, 11, 10, 16, 24, 40, 51, 61}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        formatExtra_ = u"<CompressionRatio><Range><Value>" + platform::FromUtf8(std::to_string(c.ratio)) +
                       u"</Value></Range></CompressionRatio>";
        Configure(false, true);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 1u);
        ExpectSide(job, delivered[0], "Front", true);
        for (const auto* stream : {&job.sides[0].at("Front"), &delivered[0].jpeg}) {
            const std::vector<unsigned> table = LuminanceTable(*stream);
            ASSERT_EQ(table.size(), 64u);
            EXPECT_EQ(std::vector<unsigned>(table.begin(), table.begin() + 8), c.firstRow);
        }
    }
}

// The background raster comes with every job's scan; the background-data code gives it with the
// last chunk's metadata, its size asked first with an empty buffer.
TEST_F(ScanTest, TheBackgroundDataCodeGivesTheLastJobsRaster)
{
    ControlResult none = Call(handle_, LLD_CC_GET_BACKGROUND_DATA, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(ResultCode(none.error), static_cast<int>(LLD_ERR_WRONG_SEQUENCE)) << "nothing scanned yet";
    for (BYTE level : {BYTE{91}, BYTE{163}}) {
        SCOPED_TRACE(static_cast<int>(level));
        Configure(true, false);
        scanner_->model().SetBackgroundLevel(level);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        BYTE probe = 0;
        const ControlResult size = Call(handle_, LLD_CC_GET_BACKGROUND_DATA, nullptr, nullptr, 0, &probe, 0);
        EXPECT_FALSE(size.ok);
        EXPECT_EQ(ResultCode(size.error), static_cast<int>(LLD_ERR_INVALID_PARAMETER));
        const std::size_t lineBytes = std::stoul(Tag(job.chunks.back().meta, "BytesPerLine"));
        ASSERT_EQ(size.size, 2 * lineBytes) << "a line of each side";
        std::vector<BYTE> raster(size.size, 0);
        const ControlResult data =
            Call(handle_, LLD_CC_GET_BACKGROUND_DATA, nullptr, nullptr, 0, raster.data(), raster.size());
        ASSERT_TRUE(data.ok) << platform::ToUtf8(std::u16string(data.error.View()));
        EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [level](BYTE b) { return b == level; }));
        EXPECT_EQ(std::u16string(data.out.View()), job.chunks.back().meta);
    }
}

// A scanner that makes its JPEG header: a side's first chunk needs 1536 bytes (77 below, the sheet
// kept; a job start is refused before its feed); the header comes with the data, Make and Model
// patched into every side's, the scanner's end marker last. Every sheet starts on its front, whether the sides alternate or not and whether
// a side takes several reads or fits one.
TEST_F(ScanTest, AScannerMadeJpegHeaderIsPatchedAndTheStreamKeptWhole)
{
    UseVariant({.makesJpegHeader = true});
    std::u16string model = identity_.friendlyName.substr(0, identity_.friendlyName.find(u" #"));
    const std::string make = "Norvy";
    for (BYTE mode : {BYTE{0}, BYTE{3}, BYTE{5}, BYTE{6}, BYTE{7}})
    for (std::size_t capacity : {std::size_t{24 * 1024}, std::size_t{256 * 1024}}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + ", blocks of " + std::to_string(capacity));
        Configure(true, true);
        SetTransferMode(mode);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(3));
        Job job;
        ASSERT_TRUE(job.Take(ReadChunk(capacity)));
        if (mode != 5 && mode != 6) {
            // The sides alternate read by read: the back's first chunk comes next.
            const Chunk backStart = ReadChunk(1535);
            EXPECT_EQ(ResultCode(CComBSTR(backStart.meta.c_str())), static_cast<int>(LLD_READ_BUFFER_TOO_SMALL));
            EXPECT_EQ(backStart.boundary, LLD_BOUNDARY_IN_IMAGE);
        }
        for (int i = 0; i < 2000 && job.Take(ReadChunk(capacity)); ++i) {
        }
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 6u) << "no sheet lost to the refused calls";
        for (const auto& side : delivered) {
            ExpectSide(job, side, side.back ? "Back" : "Front", true);
            const std::vector<BYTE>& stream = job.sides[side.sheet].at(side.back ? "Back" : "Front");
            ASSERT_GE(stream.size(), 4u);
            EXPECT_FALSE(stream[stream.size() - 4] == 0xFF && stream[stream.size() - 3] == 0xD9)
                << "one end marker, the scanner's";
            const std::string header(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(
                                                                           std::min<std::size_t>(stream.size(), 1536)));
            EXPECT_NE(header.find(make + '\0'), std::string::npos) << "sheet " << side.sheet << (side.back ? " back" : " front");
            EXPECT_NE(header.find(platform::ToUtf8(model) + '\0'), std::string::npos)
                << "sheet " << side.sheet << (side.back ? " back" : " front");
        }
    }
}

namespace {

// What the scanner does once the first sheet has gone out (RELEASE UNIT 0), before the next
// sheet's preparation: it refuses the next window, or it leaves the bus at the next command.
enum class AfterSheet { None, FailWindow, Unplug };

class NextSheetFaultTest : public ScanTest {
protected:
    void BeforeStart() override
    {
        scanner_->SetTrafficObserver([this](emulator::Traffic traffic, std::span<const std::uint8_t> unit,
                                            const emulator::Reaction&) {
            if (traffic != emulator::Traffic::CommandBlock || unit.size() != 12) return;
            const AfterSheet fault = fault_.load();
            if (fault != AfterSheet::FailWindow && fault != AfterSheet::Unplug) return;
            if (!released_) {
                released_ = unit[0] == 0xE7 && unit[11] == 0;
            } else if (fault == AfterSheet::Unplug) {
                fault_ = AfterSheet::None;
                scanner_->host().SetPlugged(false);
            } else if (unit[0] == 0xE4) {
                fault_ = AfterSheet::None;
                scanner_->model().FailNextCommand({emulator::kSenseIllegalRequest, 0x2C, 0x02});
            }
        });
    }

    // The scanner back on the bus with its cover closed, and the driver's object opened again.
    void Restore()
    {
        scanner_->model().SetUnitCondition({});
        if (scanner_->host().IsPlugged()) return;
        scanner_->host().SetPlugged(true);
        Call(handle_, LLD_CC_CLOSE_SCANNER);
        Forget(handle_);
        handle_ = Open();
        ASSERT_NE(handle_, nullptr);
        ASSERT_TRUE(Lock(handle_));
    }

    std::atomic<AfterSheet> fault_{AfterSheet::None};
    std::atomic<bool> released_{false}; // the observer saw the first sheet go out
};

// A fault met at a sheet's end, by the sheet's own release, the feeder's check after it or the next
// sheet's preparation, leaves that sheet whole: the Read carrying its last chunk delivers it with
// the sheet's boundary, and the next Read reports the fault and ends the job, the next sheet not fed.
TEST_F(NextSheetFaultTest, AFaultAtASheetsEndKeepsTheSheetThatWentOut)
{
    using emulator::SheetFault;
    struct Case {
        const char* name;
        SheetFault sheetFault;
        AfterSheet fault;
        DWORD code;
    };
    const Case cases[] = {
        {"cover open at the release", SheetFault::CoverOpenAtRelease, AfterSheet::None, SCANNER_ERR_ADF_COVER_OPEN},
        {"jam at the exit", SheetFault::JamAtRelease, AfterSheet::None, SCANNER_ERR_ITEM_JAMMED},
        {"cover open after the release", SheetFault::CoverOpenAfterSheet, AfterSheet::None, SCANNER_ERR_ADF_COVER_OPEN},
        {"window refused", SheetFault::None, AfterSheet::FailWindow, SCANNER_ERR_INVALID_WINDOW},
        {"scanner lost", SheetFault::None, AfterSheet::Unplug, LLD_ERR_CANNOT_CONNECT}};
    for (const Case& c : cases)
    for (bool duplex : {false, true})
    for (bool jpeg : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (duplex ? ", duplex" : ", simplex") + (jpeg ? ", JPEG" : ", raw"));
        Configure(duplex, jpeg);
        std::vector<emulator::Sheet> sheets(2);
        sheets[0].fault = c.sheetFault;
        scanner_->model().LoadSheets(sheets);
        released_ = false;
        fault_ = c.fault;
        const Job job = ReadJob();
        fault_ = AfterSheet::None;
        ASSERT_GE(job.chunks.size(), 2u);
        const Chunk& last = job.chunks.back();
        EXPECT_FALSE(last.ok);
        EXPECT_EQ(last.boundary, LLD_BOUNDARY_JOB_END);
        EXPECT_EQ(ResultCode(CComBSTR(last.meta.c_str())), static_cast<int>(c.code));
        const Chunk& sheetEnd = job.chunks[job.chunks.size() - 2];
        EXPECT_TRUE(sheetEnd.ok) << platform::ToUtf8(sheetEnd.meta);
        EXPECT_EQ(sheetEnd.boundary, LLD_BOUNDARY_SHEET_END);
        const auto delivered = scanner_->model().DeliveredSides();
        EXPECT_EQ(delivered.size(), duplex ? 2u : 1u) << "the next sheet stays in the feeder";
        for (const auto& side : delivered) ExpectSide(job, side, side.back ? "Back" : "Front", jpeg);
        ASSERT_NO_FATAL_FAILURE(Restore());
    }
}

// Two scanners scanning duplex in one process, a chunk of each in turn: each object keeps its own
// sides' counts and ends, so both get every side whole.
class TwoScannersScanTest : public ScanTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ScanTest::SetUp());
        ASSERT_TRUE(emulator::InstallScanner(secondIdentity_));
        second_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{secondIdentity_.instance, secondIdentity_.serialNumber, false});
        ASSERT_TRUE(second_->Start());
        secondOnline_ = CreateEventW(nullptr, TRUE, TRUE, OnlineEventNameOf(secondIdentity_).c_str());
        ASSERT_NE(secondOnline_, nullptr);
        secondHandle_ = Open(secondIdentity_.interfacePath);
        ASSERT_NE(secondHandle_, nullptr);
        ASSERT_TRUE(Lock(secondHandle_));
    }
    void TearDown() override
    {
        ScanTest::TearDown();
        if (secondOnline_) CloseHandle(secondOnline_);
        second_.reset();
    }

    const emulator::ScannerIdentity secondIdentity_ = emulator::IdentityFor(1);
    std::unique_ptr<emulator::EmulatedScanner> second_;
    HANDLE secondOnline_ = nullptr;
    void* secondHandle_ = nullptr;
};

TEST_F(TwoScannersScanTest, DuplexScansOfTwoScannersInTurnKeepTheirOwnSides)
{
    for (BYTE mode : {BYTE{0}, BYTE{5}})
    for (bool jpeg : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + (jpeg ? ", JPEG" : ", raw"));
        emulator::EmulatedScanner* scanners[] = {scanner_.get(), second_.get()};
        void* handles[] = {handle_, secondHandle_};
        Job jobs[2];
        for (int i = 0; i < 2; ++i) {
            ConfigureOn(handles[i], true, jpeg);
            scanners[i]->model().SetTransferMode({mode, 16});
            scanners[i]->model().LoadSheets(std::vector<emulator::Sheet>(2));
        }
        bool running[] = {true, true};
        for (int turn = 0; turn < 4000 && (running[0] || running[1]); ++turn) {
            const int i = turn % 2;
            if (running[i]) running[i] = jobs[i].Take(ReadChunkOf(handles[i], 24 * 1024));
        }
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "first scanner" : "second scanner");
            ASSERT_TRUE(jobs[i].chunks.back().ok) << platform::ToUtf8(jobs[i].chunks.back().meta);
            EXPECT_EQ(jobs[i].chunks.back().boundary, LLD_BOUNDARY_JOB_END);
            const auto delivered = scanners[i]->model().DeliveredSides();
            ASSERT_EQ(delivered.size(), 4u);
            for (const auto& side : delivered) ExpectSide(jobs[i], side, side.back ? "Back" : "Front", jpeg);
        }
    }
}

// Two scanners at other JPEG qualities read in turn: each object's headers repeat the tables its
// own scanner was sent, so every side decodes to the pixels that scanner made.
TEST_F(TwoScannersScanTest, JpegScansOfTwoScannersInTurnKeepTheirOwnTables)
{
    emulator::EmulatedScanner* scanners[] = {scanner_.get(), second_.get()};
    void* handles[] = {handle_, secondHandle_};
    const char16_t* ratios[] = {u"100", u"50"};
    Job jobs[2];
    for (int i = 0; i < 2; ++i) {
        formatExtra_ = u"<CompressionRatio><Range><Value>" + std::u16string(ratios[i]) + u"</Value></Range></CompressionRatio>";
        ConfigureOn(handles[i], false, true);
        scanners[i]->model().LoadSheets(std::vector<emulator::Sheet>(3));
    }
    bool running[] = {true, true};
    for (int turn = 0; turn < 4000 && (running[0] || running[1]); ++turn) {
        const int i = turn % 2;
        if (running[i]) running[i] = jobs[i].Take(ReadChunkOf(handles[i], 24 * 1024));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first scanner" : "second scanner");
        ASSERT_TRUE(jobs[i].chunks.back().ok) << platform::ToUtf8(jobs[i].chunks.back().meta);
        const auto delivered = scanners[i]->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 3u);
        for (const auto& side : delivered) {
            ExpectSide(jobs[i], side, "Front", true);
            EXPECT_EQ(LuminanceTable(jobs[i].sides[side.sheet].at("Front")), LuminanceTable(side.jpeg))
                << "sheet " << side.sheet;
        }
    }
}

} // namespace
