// Scans through scanlld's Read export against the emulated scanner's feeder: jobs of several
// sheets, one and two sides, every duplex transfer mode, raw and JPEG data decoded with
// libjpeg-turbo, and the faults that end a job.
#include <cstdio>
#include <cstring>
#include <map>

#include "driver_fixture.h"

// After the platform's types, whose TRUE and FALSE libjpeg's headers would otherwise redefine.
#include <jpeglib.h>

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

// Decodes a JPEG stream to its pixels; empty when libjpeg refuses it.
std::vector<BYTE> Decode(std::vector<BYTE> jpeg)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) { throw static_cast<int>(common->err->msg_code); };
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
        EXPECT_EQ(errors.num_warnings, 0) << "the stream decodes with warnings";
        jpeg_finish_decompress(&info);
    } catch (int code) {
        ADD_FAILURE() << "libjpeg refused the stream, message " << code;
        pixels.clear();
    }
    jpeg_destroy_decompress(&info);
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
    std::vector<std::map<std::string, std::vector<BYTE>>> sides;
    std::vector<std::map<std::string, std::string>> lastMeta; // the last chunk's metadata of each side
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
    void Configure(bool duplex, bool jpeg, const std::u16string& frontExtra = {})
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
                   u"<JPEGTransfer><Enum><Value IsCurrent='true'>" + transfer + u"</Value></Enum></JPEGTransfer>"
                   u"</Format><Frame><Top>0</Top><Left>0</Left><Width>2000</Width><Length>2600</Length></Frame><Resolutions><Enum><Value IsCurrent='true'>100</Value></Enum></Resolutions>"
                   u"</Item></List></Streams></Item>";
        };
        const std::u16string request = u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources>"
                                       u"<List>" + side(u"Front1", u"Color1", true) + side(u"Back1", u"Color2", duplex) +
                                       u"</List></ImageSources></Item></List></DocumentSources></Scanner>";
        ControlResult set = Call(handle_, LLD_CC_SET_CURRENT, request.c_str());
        ASSERT_TRUE(set.ok || ResultCode(set.error) == static_cast<int>(LLD_ERR_VALUE_ADJUSTED))
            << platform::ToUtf8(set.error.View());
    }

    void SetTransferMode(BYTE mode, BYTE linesPerSide = 0)
    {
        scanner_->model().SetReadRecord(0xB2, {0, 0, 0, 0, mode, 0, linesPerSide});
    }

    Chunk ReadChunk(std::size_t capacity)
    {
        Chunk chunk;
        chunk.bytes.assign(capacity, 0xEE);
        std::size_t size = capacity;
        BSTR meta = nullptr;
        chunk.ok = driver_.read()(handle_, chunk.bytes.data(), &size, &meta, &chunk.boundary);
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
        job.sides.resize(1);
        job.lastMeta.resize(1);
        for (int i = 0; i < 2000; ++i) {
            Chunk chunk = ReadChunk(capacity);
            if (chunk.ok) {
                const std::string side = Tag(chunk.meta, "Side");
                auto& bytes = job.sides.back()[side];
                bytes.insert(bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
                job.lastMeta.back()[side] = platform::ToUtf8(chunk.meta);
            }
            job.chunks.push_back(chunk);
            if (!chunk.ok || chunk.boundary == LLD_BOUNDARY_JOB_END) break;
            if (chunk.boundary == LLD_BOUNDARY_SHEET_END) {
                job.sides.emplace_back();
                job.lastMeta.emplace_back();
            }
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
        const std::string mcu = Tag(platform::FromUtf8(job.lastMeta[delivered.sheet].at(side)), "JPG_MCU");
        if (!mcu.empty() && mcu != "0") SetRestartInterval(stream, std::stoul(mcu));
        ASSERT_GE(stream.size(), 4u);
        EXPECT_EQ(stream[stream.size() - 2], 0xFF);
        EXPECT_EQ(stream.back(), 0xD9);
        const std::vector<BYTE> pixels = Decode(stream);
        EXPECT_FALSE(pixels.empty());
        EXPECT_TRUE(pixels == Decode(delivered.jpeg)) << "the driver's stream decodes to other pixels";
    }

    void* handle_ = nullptr;
    bool crop_ = false; // automatic cropping of the sides that Configure sets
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
    const DuplexCase cases[] = {
        {"side chunks, raw", 0, false}, {"side chunks, JPEG", 0, true}, {"whole sides, raw", 5, false},
        {"whole sides, JPEG", 5, true}, {"restart segments, JPEG", 6, true},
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

// A cropping side starts with a one-line read and the sense that tells the cropped width; the
// rest of the side's first chunk must still come from the same side.
TEST_F(ScanTest, CroppedDuplexSidesArriveWhole)
{
    crop_ = true;
    for (BYTE mode : {BYTE{0}, BYTE{5}}) {
        SCOPED_TRACE(mode == 0 ? "side chunks" : "whole sides");
        Configure(true, false);
        SetTransferMode(mode);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
        const Job job = ReadJob();
        ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
        EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(delivered.size(), 4u);
        for (const auto& side : delivered) {
            ExpectSide(job, side, side.back ? "Back" : "Front", false);
            const std::u16string last = platform::FromUtf8(job.lastMeta[side.sheet].at(side.back ? "Back" : "Front"));
            EXPECT_EQ(Tag(last, "Crop"), "On");
            EXPECT_EQ(Tag(last, "BytesPerLine"), std::to_string(side.pixels.size() / side.lines));
        }
    }
}

// The interleaved mode sends both sides in one stream of 16-line blocks: the chunks say "Both".
TEST_F(ScanTest, InterleavedDuplexIsOneStreamOfBothSides)
{
    Configure(true, false);
    SetTransferMode(3, 16);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    const Job job = ReadJob(64 * 1024);
    ASSERT_TRUE(job.chunks.back().ok) << platform::ToUtf8(job.chunks.back().meta);
    EXPECT_EQ(job.chunks.back().boundary, LLD_BOUNDARY_JOB_END);
    const auto delivered = scanner_->model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 2u);
    const std::size_t block = delivered[0].pixels.size() / delivered[0].lines * 16;
    std::vector<BYTE> both;
    for (std::size_t at = 0; at < delivered[0].pixels.size(); at += block)
        for (const auto& side : delivered) {
            const std::size_t end = std::min(side.pixels.size(), at + block);
            both.insert(both.end(), side.pixels.begin() + at, side.pixels.begin() + end);
        }
    EXPECT_EQ(job.sides[0].at("Both"), both);
    const std::u16string last = platform::FromUtf8(job.lastMeta[0].at("Both"));
    EXPECT_EQ(Tag(last, "Length"), std::to_string(delivered[0].lines));
    EXPECT_EQ(Tag(last, "StreamFrontSide"), "Color1");
    EXPECT_EQ(Tag(last, "StreamBackSide"), "Color2");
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
