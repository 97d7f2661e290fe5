// The read path against the test double of the driver with scripted chunks: the format texts,
// the space test that moves to the next block, boundaries, descriptors, the metadata block and
// the faults of a read.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/runtime.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "raster_formats.h"
#include "registered_servers.h"
#include "nested_call.h"
#include "scanner_fixture.h"
#include "znr/znr_hal_codes.h"
#include "znr/znr_memmgr.h"

namespace {

using halsvc::CZNRHALScanner;
using scanner_fixture::ScannerTest;

// The parsers take only exact text, so "jpg" and "JPG " with a trailing space both give -1. An
// empty text is not treated alike by all of them: ParsePixels answers -1, while ParseInterleave
// falls back to 2, the same value as "Plane".
TEST(RasterFormats, TextsMustMatchExactly)
{
    struct Case {
        LONG (*parse)(std::u16string_view);
        const char16_t* text;
        LONG value;
    };
    const Case cases[] = {
        {halsvc::ParseCompression, u"None", 0},      {halsvc::ParseCompression, u"JPG", 1},
        {halsvc::ParseCompression, u"Group4", 2},    {halsvc::ParseCompression, u"jpg", -1},
        {halsvc::ParseCompression, u"JPG ", -1},     {halsvc::ParsePixels, u"RGB", 0},
        {halsvc::ParsePixels, u"BGR", 1},            {halsvc::ParsePixels, u"SingleChannel", 2},
        {halsvc::ParsePixels, u"", -1},              {halsvc::ParseInterleave, u"Pixel", 0},
        {halsvc::ParseInterleave, u"Line", 1},       {halsvc::ParseInterleave, u"Plane", 2},
        {halsvc::ParseInterleave, u"", 2},           {halsvc::ParseLineOrder, u"TopDown", 0},
        {halsvc::ParseLineOrder, u"BottomUp", 1},    {halsvc::ParseLineOrder, u"topdown", -1},
        {halsvc::ParsePixelOrder, u"LeftRight", 0},  {halsvc::ParsePixelOrder, u"RightLeft", 1},
        {halsvc::ParsePixelGender, u"BlackIsZero", 0}, {halsvc::ParsePixelGender, u"WhiteIsZero", 1},
        {halsvc::ParseBitOrder, u"MSBFirst", 0},     {halsvc::ParseBitOrder, u"LSBFirst", 1},
        {halsvc::ParseBitOrder, u"MSB", -1},         {halsvc::ParseSide, u"Front", 0},
        {halsvc::ParseSide, u"Back", 1},             {halsvc::ParseSide, u"Both", 2},
        {halsvc::ParseSide, u"Top", -1},
    };
    // The text is printed with a failing row, because the loop shares one check line and the line
    // number alone would not tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.parse(c.text), c.value) << platform::ToUtf8(c.text);
}

// One chunk's metadata as the driver writes it; an empty text leaves the element out.
struct ChunkMeta {
    std::u16string side = u"Front";
    std::u16string scanMode = u"Simplex";
    std::u16string compression = u"None";
    std::u16string interleave = u"Pixel";
    // Agrees with the defaults below it: width 100 at 24 bits is 100 x 24 / 8 = 300 bytes. A test
    // that clears this text therefore expects the same line size to be worked out from the other
    // two.
    std::u16string bytesPerLine = u"300";
    std::u16string width = u"100";
    std::u16string bitsPerPixel = u"24";
    std::u16string lineOffset = u"0";
    std::u16string lines = u"1";
    // Empty by default, so the LinesPerSide element is absent unless a test sets it. The space
    // test for both sides then has to use its own line count.
    std::u16string linesPerSide;
    // "0" means the chunk does not ask for background data. Clearing it is not the same as "0",
    // since a missing element counts as 1.
    std::u16string imageFromTheStream = u"0";

    // Builds the document in a fixed element order and without white space. The metadata tests
    // compare the delivered text with this string character by character, so any change here
    // changes what they expect as well.
    std::u16string Xml() const
    {
        // An empty text yields nothing at all, not an empty element, so element(u"Side", u"Front")
        // gives <Side>Front</Side> while an empty side leaves no trace in the document. Tests of
        // missing elements depend on this.
        auto element = [](const char16_t* name, const std::u16string& text) {
            return text.empty() ? std::u16string() : u"<" + std::u16string(name) + u">" + text + u"</" + name + u">";
        };
        return u"<Result><Address>" + element(u"Page", u"1") + element(u"Image", u"1") + element(u"Side", side) +
               element(u"ScanMode", scanMode) + element(u"LineOffset", lineOffset) +
               element(u"NumberOfLines", lines) + element(u"LinesPerSide", linesPerSide) +
               element(u"ImageFromTheStream", imageFromTheStream) + u"</Address><Format>" +
               element(u"Pixels", u"RGB") + element(u"Interleave", interleave) + element(u"Alignment", u"8") +
               element(u"Compression", compression) + element(u"LineOrder", u"TopDown") +
               element(u"PixelOrder", u"LeftRight") + element(u"PixelGender", u"BlackIsZero") +
               element(u"BitOrder", u"MSBFirst") + element(u"BytesPerLine", bytesPerLine) +
               element(u"BitsPerPixel", bitsPerPixel) + u"</Format><ImageDimensions>" + element(u"Width", width) +
               element(u"Length", u"40") + u"</ImageDimensions><Resolutions><X>300</X><Y>300</Y></Resolutions></Result>";
    }
};

// The metadata block as a reader sees it.
struct MetaBlock {
    // The order matters: ReadMeta fills this struct by position from five consecutive 8-byte
    // fields at offsets 0, 8, 16, 24 and 32. Offsets count from the start of the buffer and sizes
    // are in bytes.
    std::uint64_t textOffset, textBytes, dataOffset, dataBytes, sideCode;
    std::u16string text;
    std::vector<BYTE> data;
};

// Puts the value together byte by byte from the highest, at[7], down to at[0], so neither the
// alignment of the pointer nor the byte order of the host matters. The bytes 2C 01 followed by six
// zeros give 0x012C = 300.
std::uint64_t LittleEndian64(const BYTE* at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// What one block of the payload holds after a read.
struct BlockContents {
    // Fields start at 0 and the getters' results are not checked in Blocks, so a getter that fails
    // without writing its output shows up as 0 here.
    ULONGLONG used = 0;
    LONG lineOffset = 0, lines = 0, compression = 0, interleave = 0, side = 0, boundary = 0, errorCode = 0;
    std::vector<BYTE> data;
};

// Plays the client of one scanner. A test makes its buffers with MakePayload, scripts the driver
// with Queue or QueueFailure, calls Read, and then looks at the result through Blocks and
// ReadMeta. Buffers reach the scanner by name only, so payload_ and meta_ are the client's own
// references and must stay alive while a read uses the names.
class ReadTest : public ScannerTest {
protected:
    void SetUp() override
    {
        // COM has to be up before the server is registered and any object is made. S_OK is
        // required, not just success, because S_FALSE would mean the thread was already
        // initialised, by an earlier test that did not balance its call.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
        scanner_ = NewScanner();
        IdentifyAndOpen(*scanner_);
        LONG status = 0;
        // Read answers ZNRHAL_E_NOT_LOCKED without the lock, so it is taken here for this process.
        ASSERT_EQ(scanner_->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 100), S_OK);
        // Drops the calls made by identifying, opening and locking, so that a test's counts and
        // code lists cover only its own work.
        driver_.ClearLog();
    }
    void TearDown() override
    {
        // The buffers and the scanner must be let go before CoUninitialize, since releasing a COM
        // object after its runtime is shut down is not allowed.
        payload_.Release();
        meta_.Release();
        scanner_.reset();
        CoUninitialize();
    }

    // The client's payload of count blocks and a metadata buffer of metaSize bytes.
    void MakePayload(ULONGLONG blockSize, LONG count, LONG metaSize = 0x10000)
    {
        // payload_ and meta_ are filled through their address, so a test that calls this twice
        // releases both first. The names are fetched again on each call, which makes the next Read
        // point to the new buffers.
        ASSERT_EQ(CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IID_IZNRRasterBlocks,
                                   reinterpret_cast<void**>(&payload_)),
                  S_OK);
        ASSERT_EQ(payload_->Allocate(blockSize, count), S_OK);
        CComPtr<IUnknown> buffer;
        // The raster blocks object hands out its underlying buffer as IUnknown. The query for
        // IZNRVBuffer is needed to get the name under which the scanner opens the same memory.
        ASSERT_EQ(payload_->get_RasterBuffer(&buffer), S_OK);
        CComPtr<IZNRVBuffer> raster;
        ASSERT_EQ(buffer.QueryInterface(&raster), S_OK);
        ASSERT_EQ(raster->get_Name(&rasterName_), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_ALL, IID_IZNRVBuffer,
                                   reinterpret_cast<void**>(&meta_)),
                  S_OK);
        ASSERT_EQ(meta_->Create(metaSize, CComBSTR(u"Meta")), S_OK);
        ASSERT_EQ(meta_->get_Name(&metaName_), S_OK);
    }
    void Queue(const ChunkMeta& meta, std::size_t size, DWORD boundary, BYTE fill = 0x11)
    {
        const std::u16string xml = meta.Xml();
        // The pointer to the text is good only until this helper returns, because xml is a local
        // string. The size is passed apart from the metadata, so a test can deliver a chunk whose
        // size does not match its described lines.
        driver_.Queue(fake_lld::Chunk{TRUE, size, fill, xml.c_str(), boundary});
    }
    void QueueFailure(int errorCode, DWORD boundary)
    {
        // A failed driver read carries no data and no metadata, only the boundary and the error
        // code.
        driver_.Queue(fake_lld::Chunk{FALSE, 0, 0, nullptr, boundary, errorCode});
    }
    // Uses the names from the last MakePayload. Tests that need other names, or none, call
    // raw_Read themselves.
    HRESULT Read(LONG boundary) { return scanner_->raw_Read(rasterName_, metaName_, boundary); }

    // Walks all blocks in order, including unused ones, so index 0 is the first block and the size
    // of the result is the allocated count. The walk moves the payload's current block.
    std::vector<BlockContents> Blocks()
    {
        std::vector<BlockContents> blocks;
        CComPtr<IZNRRasterBlockDescriptor> descriptor;
        // One descriptor interface serves the whole walk: it belongs to the payload object and
        // answers for whichever block First or Next has made current.
        EXPECT_EQ(payload_.QueryInterface(&descriptor), S_OK);
        for (HRESULT hr = payload_->First(); hr == S_OK; hr = payload_->Next()) {
            BlockContents block;
            payload_->get_BytesUsed(&block.used);
            descriptor->get_LineOffset(&block.lineOffset);
            descriptor->get_NumberOfLines(&block.lines);
            descriptor->get_Compression(&block.compression);
            descriptor->get_Interleave(&block.interleave);
            descriptor->get_Side(&block.side);
            descriptor->get_Boundary(&block.boundary);
            descriptor->get_ErrorCode(&block.errorCode);
            BYTE* data = nullptr;
            // Only the used part is mapped and copied, and an unused block is skipped because
            // there is nothing to map. The copy lets a test compare data after the view is gone.
            if (block.used && payload_->MapBlock(0, block.used, &data) == S_OK) {
                block.data.assign(data, data + block.used);
                payload_->UnmapBlock(data);
            }
            blocks.push_back(block);
        }
        return blocks;
    }
    std::vector<ULONGLONG> BytesUsed()
    {
        std::vector<ULONGLONG> used;
        for (const BlockContents& block : Blocks())
            used.push_back(block.used);
        return used;
    }
    // Gives no value when the buffer cannot be sized or mapped. A header that does not add up
    // still gives a block, but with empty text and data, so tests can look at the raw header
    // fields.
    std::optional<MetaBlock> ReadMeta()
    {
        ULONGLONG size = 0;
        BYTE* at = nullptr;
        if (meta_->get_Size(&size) != S_OK || meta_->Map(0, size, &at) != S_OK)
            return std::nullopt;
        MetaBlock block{LittleEndian64(at), LittleEndian64(at + 8), LittleEndian64(at + 16), LittleEndian64(at + 24),
                        LittleEndian64(at + 32), {}, {}};
        // The text must start right after the 40-byte header (five fields of 8 bytes), the data
        // right after the text, and the data must end within the buffer. Only then are the ranges
        // below read.
        if (block.textOffset == 40 && block.dataOffset == 40 + block.textBytes && block.dataOffset + block.dataBytes <= size) {
            // Stops one character short, as textBytes includes the terminating zero. With
            // textBytes 8 the loop takes i = 0, 2 and 4, which gives three characters.
            for (std::uint64_t i = 0; i + 2 < block.textBytes; i += 2)
                block.text.push_back(static_cast<char16_t>(at[40 + i] | at[41 + i] << 8));
            block.data.assign(at + block.dataOffset, at + block.dataOffset + block.dataBytes);
        }
        meta_->Unmap(at);
        return block;
    }
    // The state of the payload as a whole, which after a read holds the boundary that was reached.
    // It is separate from the boundary in each block's descriptor.
    LONG State()
    {
        LONG state = 0;
        payload_->get_State(&state);
        return state;
    }

    std::unique_ptr<CZNRHALScanner> scanner_;
    CComPtr<IZNRRasterBlocks> payload_;
    CComPtr<IZNRVBuffer> meta_;
    CComBSTR rasterName_;
    CComBSTR metaName_;
};

// The space test: a block takes chunks while at least one more line set fits, then the read
// goes on in the next block.
TEST_F(ReadTest, SpaceTestMovesToTheNextBlock)
{
    struct Case {
        const char* what;
        ULONGLONG blockSize;
        ChunkMeta meta;
        std::vector<std::size_t> chunks; // the last one ends the sheet
        // The free bytes of the current block that the driver was given at each read call. An
        // offer smaller than the block shows that the read stayed in it, and a full-sized one that
        // it moved on.
        std::vector<std::size_t> offers;
        std::vector<ULONGLONG> used;
    };
    ChunkMeta lines300;
    ChunkMeta lines20;
    lines20.bytesPerLine = u"20";
    ChunkMeta fromWidth; // no BytesPerLine: width 100 x 24 bits
    fromWidth.bytesPerLine.clear();
    ChunkMeta duplexFront;
    duplexFront.scanMode = u"Duplex";
    duplexFront.bytesPerLine = u"10";
    ChunkMeta bothSides;
    bothSides.scanMode = u"Duplex";
    bothSides.side = u"Both";
    bothSides.bytesPerLine = u"100";
    bothSides.linesPerSide = u"4";
    ChunkMeta bothDefaultLines = bothSides; // LinesPerSide missing: 16 lines of both sides
    bothDefaultLines.linesPerSide.clear();
    ChunkMeta lines10;
    lines10.bytesPerLine = u"10";
    // Each row's need can be worked out by hand. 20-byte lines leave 100 - 40 = 60, less than 64.
    // LinesPerSide 4 needs 100 x 4 x 2 = 800, and 2000 - 1600 = 400 is too little. With 16 lines
    // the need is 100 x 16 x 2 = 3200, and 3500 - 400 = 3100 falls just short.
    const Case cases[] = {
        {"300-byte lines: 100 bytes left are less than a line", 1000, lines300, {300, 300, 300, 300},
         {1000, 700, 400, 1000}, {900, 300, 0}},
        {"20-byte lines: the need is at least 64", 100, lines20, {20, 20, 20}, {100, 80, 100}, {40, 20, 0}},
        {"line bytes from width and bits per pixel", 1000, fromWidth, {300, 300, 300, 300}, {1000, 700, 400, 1000},
         {900, 300, 0}},
        {"one chunk of one side per block in duplex", 2000, duplexFront, {100, 100}, {2000, 2000}, {100, 100, 0}},
        {"both sides: room for LinesPerSide lines of both", 2000, bothSides, {800, 800, 800}, {2000, 1200, 2000},
         {1600, 800, 0}},
        {"both sides, 16 lines when missing", 3500, bothDefaultLines, {400, 400}, {3500, 3500}, {400, 400, 0}},
        {"a chunk that does not fit (77) goes to the next block", 1000, lines10, {600, 600}, {1000, 400, 1000},
         {600, 600, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver_.ClearLog();
        MakePayload(c.blockSize, 3);
        // Only the last chunk carries the sheet boundary, so the read has to go through all of
        // them in one call. Each chunk gets its own fill byte (0x40, 0x41 and so on), which makes
        // a lost, repeated or swapped chunk visible.
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            Queue(c.meta, c.chunks[i], i + 1 == c.chunks.size() ? ZNR_BOUNDARY_SHEET : ZNR_BOUNDARY_IMAGE,
                  static_cast<BYTE>(0x40 + i));
        EXPECT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
        // In the row with the chunk that does not fit there is one more offer than there are
        // chunks: 600 bytes do not go into the 400 left, so the same chunk is asked for again with
        // a whole block of 1000.
        EXPECT_EQ(driver_.ReadOffers(), c.offers);
        EXPECT_EQ(BytesUsed(), c.used);
        EXPECT_EQ(State(), ZNR_BOUNDARY_SHEET);
        // The chunks lie where the driver put them, one after the other.
        std::vector<BYTE> expected, delivered;
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            expected.insert(expected.end(), c.chunks[i], static_cast<BYTE>(0x40 + i));
        // Joining the used parts of the blocks must give the chunks back in order. This catches a
        // gap or overlap inside a block that the byte counts alone would not show.
        for (const BlockContents& block : Blocks())
            delivered.insert(delivered.end(), block.data.begin(), block.data.end());
        EXPECT_EQ(delivered, expected);
        // Releasing both here lets the next row make buffers of its own size.
        payload_.Release();
        meta_.Release();
    }
}

// A chunk that not even an empty block takes (77 there) never fits a later block of the same
// size: the read fails with the driver's size error rather than asking on for ever.
TEST_F(ReadTest, AChunkNoWholeBlockTakesFailsTheReadWithTheSizeError)
{
    ChunkMeta meta;
    meta.bytesPerLine = u"10";
    MakePayload(100, 3);
    Queue(meta, 200, ZNR_BOUNDARY_SHEET);
    EXPECT_EQ(Read(ZNR_BOUNDARY_SHEET), E_FAIL);
    // A single offer proves that the two remaining blocks were not tried, as they are the same
    // size as the first.
    EXPECT_EQ(driver_.ReadOffers(), (std::vector<std::size_t>{100}));
    const auto blocks = Blocks();
    EXPECT_EQ(blocks[0].used, 0u);
    // The error code is recorded in the block that was current, even though no data went into it.
    EXPECT_EQ(blocks[0].errorCode, 0x8005);
}

TEST_F(ReadTest, TheRequestedBoundaryEndsTheCall)
{
    ChunkMeta meta;
    // With 10-byte lines the need is the minimum of 64. A 60-byte chunk leaves 40 of 100, so every
    // chunk takes a block of its own and the offers count the chunks read.
    meta.bytesPerLine = u"10";
    MakePayload(100, 8);
    // The three reads below split this script into 1, then 1 and 2, then 1, 3, 1 and 6. The last
    // read passes over the 3, which shows that a request for 4 is not met by a sheet's end.
    for (DWORD boundary : {1, 1, 2, 1, 3, 1, 6})
        Queue(meta, 60, boundary);
    // 0 and 7 lie just outside the accepted range of 1 to 6. They must be refused before the
    // driver is asked, or a scripted chunk would be lost to the checks that follow.
    EXPECT_EQ(Read(0), ZNRHAL_E_INVALID_BOUNDARY);
    EXPECT_EQ(Read(7), ZNRHAL_E_INVALID_BOUNDARY);
    EXPECT_TRUE(driver_.ReadOffers().empty());

    EXPECT_EQ(Read(ZNR_BOUNDARY_IMAGE), S_OK); // one block
    EXPECT_EQ(driver_.ReadOffers().size(), 1u);
    EXPECT_EQ(Read(ZNR_BOUNDARY_SIDE), S_OK); // up to the side's end
    EXPECT_EQ(driver_.ReadOffers().size(), 3u);
    EXPECT_EQ(Read(4), S_OK); // 4 and 5 end only with the job
    EXPECT_EQ(driver_.ReadOffers().size(), 7u);
    EXPECT_EQ(State(), ZNR_BOUNDARY_JOB);

    LONG status = 0;
    ASSERT_EQ(scanner_->raw_UnlockScanner(&status), S_OK);
    EXPECT_EQ(Read(ZNR_BOUNDARY_SHEET), ZNRHAL_E_NOT_LOCKED);
    // The count is still 7, so the missing lock is noticed before the driver is called.
    EXPECT_EQ(driver_.ReadOffers().size(), 7u);
}

// The buffers stay attached from one read of a job to the next; a read that names other
// buffers writes into those.
TEST_F(ReadTest, EachReadWritesIntoTheBuffersItNames)
{
    ChunkMeta meta;
    meta.bytesPerLine = u"10";
    MakePayload(100, 2);
    Queue(meta, 60, ZNR_BOUNDARY_SHEET, 0x11);
    Queue(meta, 60, ZNR_BOUNDARY_SHEET, 0x22);
    Queue(meta, 60, ZNR_BOUNDARY_JOB, 0x33);
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    EXPECT_EQ(Blocks()[0].data, std::vector<BYTE>(60, 0x11));
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    // The second read starts again at the first block and replaces what the first one left there.
    // A client has to take its data out before it reads on.
    EXPECT_EQ(Blocks()[0].data, std::vector<BYTE>(60, 0x22));
    payload_.Release();
    meta_.Release();
    // New buffers have new names while the scanner still holds the old ones. The third chunk must
    // land here and not in the buffers kept from the two reads before.
    MakePayload(100, 2);
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    EXPECT_EQ(Blocks()[0].data, std::vector<BYTE>(60, 0x33));
    const auto metaBlock = ReadMeta();
    ASSERT_TRUE(metaBlock);
    EXPECT_NE(metaBlock->text.find(u"<Operation>"), std::u16string::npos);
}

// The views of mapping files this process holds (the client's of its buffers, and the service
// object's while it keeps them attached), one line of /proc/self/maps each.
std::vector<std::string> MappingViews()
{
    const std::string mappings = (platform::MachineRoot() / "mappings").string();
    std::vector<std::string> views;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(mappings) != std::string::npos)
            views.push_back(line);
    return views;
}

// The buffers stay attached from one job of the client's to the next, so its reads write into
// pages already mapped; a failed read lets them go.
TEST_F(ReadTest, TheBuffersStayAttachedFromJobToJobUntilAReadFails)
{
    ChunkMeta meta;
    meta.bytesPerLine = u"10";
    MakePayload(100, 2);
    // Taken before the first read, so it counts the client's own views only.
    const std::size_t clientViews = MappingViews().size();
    Queue(meta, 60, ZNR_BOUNDARY_JOB, 0x11);
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    const auto views = MappingViews();
    // The two extra views are the scanner's, one for the raster buffer and one for the metadata.
    EXPECT_EQ(views.size(), clientViews + 2) << "the buffers were let go at the job's end";
    Queue(meta, 60, ZNR_BOUNDARY_JOB, 0x22);
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    EXPECT_EQ(Blocks()[0].data, std::vector<BYTE>(60, 0x22));
    // Whole lines are compared, not just their number. Each line starts with its address range, so
    // a view that was mapped again at another address would show even though the count is the
    // same.
    EXPECT_EQ(MappingViews(), views) << "the next job's read mapped the buffers again";
    QueueFailure(0x8006, ZNR_BOUNDARY_JOB);
    EXPECT_EQ(Read(ZNR_BOUNDARY_SHEET), E_FAIL);
    EXPECT_EQ(MappingViews().size(), clientViews) << "a failed read kept the buffers";
}

TEST_F(ReadTest, BlockDescriptorCarriesTheChunksDescription)
{
    MakePayload(1000, 2);
    ChunkMeta first;
    first.bytesPerLine = u"10";
    first.compression = u"JPG";
    // Not one of the three known words, and expected to come out as 2 like a missing text.
    first.interleave = u"Planar";
    first.lineOffset = u"7";
    first.lines = u"3";
    ChunkMeta second = first;
    second.lineOffset = u"10";
    second.lines = u"5";
    // The sizes fit the described lines: 3 x 10 = 30 and 5 x 10 = 50 bytes. Both chunks share the
    // first block, so its descriptor has to combine them: the start comes from the first, the
    // lines are added up, and the boundary is the last one's.
    Queue(first, 30, ZNR_BOUNDARY_IMAGE);
    Queue(second, 50, ZNR_BOUNDARY_SHEET);
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    const auto blocks = Blocks();
    EXPECT_EQ(blocks[0].used, 80u);
    EXPECT_EQ(blocks[0].lineOffset, 7); // the first chunk's
    EXPECT_EQ(blocks[0].lines, 8);      // both chunks' lines
    EXPECT_EQ(blocks[0].compression, ZNR_COMPRESSION_JPG);
    EXPECT_EQ(blocks[0].interleave, 2);
    EXPECT_EQ(blocks[0].side, ZNR_SIDE_FRONT);
    EXPECT_EQ(blocks[0].boundary, ZNR_BOUNDARY_SHEET);
}

TEST_F(ReadTest, MetadataBlockHoldsTheOperationDocumentAndTheSideCode)
{
    struct Case {
        const char16_t* scanMode;
        const char16_t* side;
        std::uint64_t sideCode;
    };
    // The side counts only in simplex, where front is 0 and back is 1. In duplex the code is 2
    // whether the chunk holds the front or both sides.
    for (const Case& c : {Case{u"Simplex", u"Front", 0}, Case{u"Simplex", u"Back", 1}, Case{u"Duplex", u"Front", 2},
                          Case{u"Duplex", u"Both", 2}}) {
        SCOPED_TRACE(platform::ToUtf8(c.side));
        MakePayload(1000, 2);
        ChunkMeta meta;
        meta.scanMode = c.scanMode;
        meta.side = c.side;
        Queue(meta, 300, ZNR_BOUNDARY_SHEET);
        ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
        const auto block = ReadMeta();
        ASSERT_TRUE(block);
        EXPECT_EQ(block->sideCode, c.sideCode);
        // Two bytes for each character, plus two for the terminating zero.
        EXPECT_EQ(block->textBytes, 2 * block->text.size() + 2);
        EXPECT_EQ(block->text, u"<Operation>" + meta.Xml() + u"</Operation>");
        EXPECT_EQ(block->dataBytes, 0u);
        payload_.Release();
        meta_.Release();
    }
}

TEST_F(ReadTest, BackgroundDataIsFetchedOnceWhenTheStreamAsksForIt)
{
    const std::vector<BYTE> background = {1, 2, 3, 4, 5};
    driver_.SetBackground(background);
    MakePayload(1000, 2);
    ChunkMeta streamed;
    streamed.bytesPerLine = u"10";
    // Both chunks ask for the background, so a fetch for each chunk would double the calls counted
    // below.
    streamed.imageFromTheStream.clear(); // missing counts as 1
    Queue(streamed, 100, ZNR_BOUNDARY_IMAGE);
    Queue(streamed, 100, ZNR_BOUNDARY_SHEET);
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    auto block = ReadMeta();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->data, background);
    // One size probe and one fetch, each with an output buffer (the probe's of capacity 0).
    std::size_t backgroundCalls = 0;
    for (const auto& call : driver_.Calls())
        if (call.code == 0xA000001D) {
            ++backgroundCalls;
            EXPECT_TRUE(call.hadBufferOut);
        }
    EXPECT_EQ(backgroundCalls, 2u);

    // A chunk that does not ask for it: nothing is fetched, and the block says so.
    driver_.ClearLog();
    driver_.SetBackground(background);
    ChunkMeta plain;
    Queue(plain, 100, ZNR_BOUNDARY_SHEET);
    ASSERT_EQ(Read(ZNR_BOUNDARY_SHEET), S_OK);
    block = ReadMeta();
    EXPECT_EQ(block->dataBytes, 0u);
    // The list is empty although a chunk was read, so the reads themselves do not appear among
    // these codes. Any entry would be an extra driver call.
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{});
}

TEST_F(ReadTest, NoMetadataBufferNamedNone)
{
    MakePayload(1000, 2);
    BYTE* at = nullptr;
    ASSERT_EQ(meta_->Map(0, 8, &at), S_OK);
    // A marker at the start of the header, where a written metadata block would put its text
    // offset. If it is still there after the read, the buffer was not touched.
    std::memset(at, 0xAB, 8);
    meta_->Unmap(at);
    Queue(ChunkMeta{}, 300, ZNR_BOUNDARY_SHEET);
    EXPECT_EQ(scanner_->raw_Read(rasterName_, CComBSTR(u"None"), ZNR_BOUNDARY_SHEET), S_OK);
    EXPECT_EQ(BytesUsed()[0], 300u);
    ASSERT_EQ(meta_->Map(0, 8, &at), S_OK);
    EXPECT_EQ(at[0], 0xAB);
    meta_->Unmap(at);
    Queue(ChunkMeta{}, 300, ZNR_BOUNDARY_SHEET);
    EXPECT_EQ(scanner_->raw_Read(rasterName_, nullptr, ZNR_BOUNDARY_SHEET), S_OK); // taken as "None"
}

TEST_F(ReadTest, DriverErrorMidJobIsReportedWithEverythingReadBefore)
{
    MakePayload(1000, 4);
    ChunkMeta meta;
    meta.bytesPerLine = u"10";
    Queue(meta, 100, ZNR_BOUNDARY_IMAGE);
    QueueFailure(2, ZNR_BOUNDARY_JOB); // a paper jam
    EXPECT_EQ(Read(ZNR_BOUNDARY_SHEET), E_FAIL);
    const auto blocks = Blocks();
    // The failure brings no data, so it uses no new block: the 100 bytes before it stay valid, and
    // the error code and job boundary are put on the block that holds them.
    EXPECT_EQ(blocks[0].used, 100u);
    EXPECT_EQ(blocks[0].errorCode, 2);
    EXPECT_EQ(blocks[0].boundary, ZNR_BOUNDARY_JOB);
    EXPECT_EQ(State(), ZNR_BOUNDARY_JOB);
    const auto block = ReadMeta();
    ASSERT_TRUE(block);
    // The error is added as a second Result after that of the good chunk, inside the same
    // Operation element.
    EXPECT_EQ(block->text, u"<Operation>" + meta.Xml() +
                               u"<Result><ErrorCode>2</ErrorCode><Description>scripted</Description></Result>"
                               u"</Operation>");
}

// Faults of one read: each answers E_FAIL and leaves a metadata block the client can trust.
TEST_F(ReadTest, FaultsOfARead)
{
    struct Case {
        const char* what;
        ChunkMeta meta;
        bool overrun = false;
        bool backgroundFails = false;
        LONG metaSize = 0x10000;
        // How many Result elements the text must hold afterwards. 0 means that none of the read's
        // results may be reported.
        std::size_t resultsInBlock = 1;
    };
    ChunkMeta noCompression;
    noCompression.compression.clear();
    ChunkMeta noScanMode;
    noScanMode.scanMode.clear();
    ChunkMeta streamed;
    streamed.imageFromTheStream = u"1";
    // The overrun row delivers 2000 bytes into an offer of 1000. In the last row the buffer of 300
    // bytes leaves 260 after the header, room for 129 characters and the zero, which is far less
    // than the document needs.
    const Case cases[] = {
        {"a format text missing", noCompression},
        {"the scan mode missing", noScanMode},
        {"more delivered than offered", ChunkMeta{}, true, false, 0x10000, 0},
        {"the background fetch fails", streamed, false, true, 0x10000, 2},
        {"a metadata block larger than its buffer", ChunkMeta{}, false, false, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver_.ClearLog();
        MakePayload(1000, 2, c.metaSize);
        // The previous sheet's block must never pass for this one's.
        BYTE* at = nullptr;
        ASSERT_EQ(meta_->Map(0, 40, &at), S_OK);
        // Covers the whole 40-byte header. If the read failed without writing a new one,
        // textOffset would read as 0x5A5A5A5A5A5A5A5A and the check for 40 would catch it.
        std::memset(at, 0x5A, 40);
        meta_->Unmap(at);
        if (c.backgroundFails)
            driver_.SetBackground({9, 9}, true);
        const std::u16string xml = c.meta.Xml();
        driver_.Queue(fake_lld::Chunk{TRUE, c.overrun ? 2000u : 300u, 0x33, xml.c_str(), ZNR_BOUNDARY_SHEET, 0, c.overrun});
        EXPECT_EQ(Read(ZNR_BOUNDARY_SHEET), E_FAIL);
        const auto block = ReadMeta();
        ASSERT_TRUE(block);
        EXPECT_EQ(block->textOffset, 40u);
        // Holds in the background row as well: when the fetch fails, no part of the data may be
        // announced.
        EXPECT_EQ(block->dataBytes, 0u);
        std::size_t results = 0;
        for (std::size_t at = block->text.find(u"<Result>"); at != std::u16string::npos;
             at = block->text.find(u"<Result>", at + 1))
            ++results;
        EXPECT_EQ(results, c.resultsInBlock);
        payload_.Release();
        meta_.Release();
    }
}

TEST_F(ReadTest, BuffersThatCannotBeAttachedEndTheReadBeforeTheMark)
{
    MakePayload(1000, 2);
    EXPECT_TRUE(FAILED(scanner_->raw_Read(CComBSTR(u"Global\\NoSuchBuffer"), metaName_, ZNR_BOUNDARY_SHEET)));
    EXPECT_TRUE(FAILED(scanner_->raw_Read(rasterName_, CComBSTR(u"Global\\NoSuchMeta"), ZNR_BOUNDARY_SHEET)));
    // Names with a path in them, whether they climb out or only go down a level, are refused as
    // invalid arguments, while a well-formed name that does not exist is an ordinary failure.
    for (const char16_t* name : {u"Global\\..\\Meta", u"../Meta", u"Global\\a/b"})
        EXPECT_EQ(scanner_->raw_Read(rasterName_, CComBSTR(name), ZNR_BOUNDARY_SHEET), E_INVALIDARG);
    // No read session was marked: another client may still open.
    auto other = NewScanner();
    // A process id other than this one makes the second scanner object count as a different
    // client. Its open would be refused if the failed reads had left their mark behind.
    VARIANT pid = Ui4(GetCurrentProcessId() + 1);
    Control(*other, 35, &pid);
    EXPECT_EQ(Control(*other, 14), S_OK);

    EXPECT_TRUE(FAILED(scanner_->raw_Read(metaName_, metaName_, ZNR_BOUNDARY_SHEET))); // not a raster buffer
    EXPECT_TRUE(driver_.ReadOffers().empty());
}

// A client's second thread may send its close while its Read runs in the driver: the close
// comes in through the driver's wait and is refused; the object keeps its lock and driver object.
TEST_F(ReadTest, ACloseDuringTheClientsOwnReadIsRefusedAndTheObjectStaysAsItWas)
{
    ChunkMeta meta;
    meta.bytesPerLine = u"10";
    MakePayload(100, 2);
    Queue(meta, 60, 6);
    // Makes the driver let incoming calls in while it is in its read call. The nested call needs
    // this to run in the middle of Read.
    driver_.PumpIn(fake_lld::kReadCode);
    // A value that the close is not expected to return, so a call that never ran cannot be
    // mistaken for one that was refused or accepted.
    HRESULT closed = E_PENDING;
    halsvc_test::NestedCall close([&] { closed = Control(*scanner_, 15); });
    EXPECT_EQ(Read(ZNR_BOUNDARY_JOB), S_OK);
    ASSERT_TRUE(close.Ran());
    EXPECT_EQ(closed, E_FAIL);
    EXPECT_TRUE(scanner_->IsLocked());
    EXPECT_TRUE(scanner_->IsOpen());
    const auto codes = driver_.Codes();
    // These are the two codes that a close sends to the driver, as the last check of this test
    // shows. Neither may appear while the read is running.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x80000002u) + std::count(codes.begin(), codes.end(), 0x80000005u), 0);
    driver_.ClearCalls();
    EXPECT_EQ(Control(*scanner_, 15), S_OK); // after the read, the close goes through
    EXPECT_EQ(driver_.Codes(), (std::vector<DWORD>{0x80000002, 0x80000005}));
}

// A client's second thread may cancel while its Read runs in the driver: the cancel comes in
// through the driver's wait, and the read ends the job after the chunk in progress.
TEST_F(ReadTest, ACancelDuringTheClientsOwnReadEndsTheJobAtTheNextChunk)
{
    ChunkMeta meta;
    meta.bytesPerLine = u"10";
    MakePayload(100, 2);
    // All three chunks would fit in one block: after the first, 80 bytes are free and the need is
    // 64. Nothing but the cancel can therefore stop the read after one offer.
    Queue(meta, 20, ZNR_BOUNDARY_IMAGE);
    Queue(meta, 20, ZNR_BOUNDARY_IMAGE);
    Queue(meta, 20, ZNR_BOUNDARY_JOB);
    driver_.PumpIn(fake_lld::kReadCode);
    HRESULT cancelled = E_PENDING;
    halsvc_test::NestedCall cancel([&] { cancelled = Control(*scanner_, 11); });
    EXPECT_EQ(Read(ZNR_BOUNDARY_JOB), E_ABORT);
    ASSERT_TRUE(cancel.Ran());
    EXPECT_EQ(cancelled, S_OK);
    EXPECT_EQ(driver_.ReadOffers().size(), 1u) << "the read went on past the chunk it was in";
    const auto codes = driver_.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x80000010u), 1) << "the driver's cancel";
    // The chunk that was read carried only an image boundary. The job state comes from the cancel,
    // and tells the client not to ask for more of this job.
    EXPECT_EQ(State(), ZNR_BOUNDARY_JOB);
    // A cancel ends the job but not the session: the client keeps its lock and needs no new one
    // for the next job.
    EXPECT_TRUE(scanner_->IsLocked());
    driver_.ClearCalls();
    EXPECT_EQ(Control(*scanner_, 11), S_OK); // outside a read, the cancel goes to the driver at once
    EXPECT_EQ(driver_.Codes(), (std::vector<DWORD>{0x80000010}));
}

} // namespace
