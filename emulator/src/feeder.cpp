// The emulated feeder: sheets in, image data out side by side as the transfer mode orders it.
#include "feeder.h"

#include <algorithm>
#include <utility>

#include "bytes.h"
#include "jpeg_encoder.h"
#include "test_chart.h"

namespace emulator {
namespace {

// Turns loaded sheets into image streams and cuts them into the chunks that reads ask for. Load
// replaces the stack and the history, and FeedSheet takes one sheet and notes its window, mode and
// tables. The first Read then builds the streams through MakeSides; it and later reads advance a
// stream's offset and let NextTurn choose the side that follows. EjectSheet drops the sheet and
// returns a release fault at once or keeps an after-sheet fault for TakeAfterSheetFault. What was
// built stays on record for the rig, with images kept for the latest sheets only.
constexpr std::uint32_t kCompositionColour = 128;
constexpr std::uint32_t kSourceDuplex = 4;
constexpr std::uint32_t kSourceBack = 5;
// White in every pixel type the scanner sends: colour, gray and bilevel (black is zero).
constexpr std::uint8_t kWhite = 0xFF;

SenseData MediumSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) { return {key, asc, ascq}; }

// Faults that interrupt the image itself. The others give nothing here and take effect when the
// sheet is ejected.
std::optional<SenseData> InImageSense(SheetFault fault)
{
    switch (fault) {
    case SheetFault::JamInImage: return MediumSense(0x3, 0x80, 0x01);
    case SheetFault::DoubleFeedInImage: return MediumSense(0x3, 0x80, 0x05);
    case SheetFault::CancelInImage: return MediumSense(0xB, 0x00, 0x00);
    default: return std::nullopt;
    }
}

// Faults that EjectSheet puts aside, so that they surface after the sheet has been released
// without an error.
std::optional<SenseData> AfterSheetSense(SheetFault fault)
{
    switch (fault) {
    case SheetFault::JamAfterSheet: return MediumSense(0x3, 0x00, 0x00);
    case SheetFault::MisfeedAfterSheet: return MediumSense(0x3, 0x80, 0x1D);
    case SheetFault::DoubleFeedAfterSheet: return MediumSense(0x3, 0x80, 0x05);
    default: return std::nullopt;
    }
}

// The window of a side the scanner crops to its own width (0: the window's).
ScanWindow CroppedTo(ScanWindow window, std::uint32_t width)
{
    // A window of zero pixels also returns here, since no width is below zero, which keeps the
    // division below from dividing by zero.
    if (width == 0 || width >= window.pixels) return window;
    // Rounds up so that a partly filled last byte is kept: 801 of 1000 pixels at 125 bytes a line
    // give 100.125, hence 101 bytes. The product is taken in 64 bits to avoid overflow.
    window.lineBytes = static_cast<std::uint32_t>((std::uint64_t{width} * window.lineBytes + window.pixels - 1) /
                                                  window.pixels);
    window.pixels = width;
    return window;
}

// Interleaved duplex (uncompressed): one stream of alternating blocks of lines, front first.
std::vector<std::uint8_t> InterleaveSides(const std::vector<std::uint8_t>& front, const std::vector<std::uint8_t>& back,
                                          std::size_t blockBytes)
{
    std::vector<std::uint8_t> both;
    both.reserve(front.size() + back.size());
    // Runs until the longer side is used up. With 5 front bytes, 3 back bytes and blocks of 2, the
    // pieces are 2, 2, 2, 1 and 1, the last from the front alone. A block size of zero would never
    // advance on sides that hold data.
    for (std::size_t at = 0; at < front.size() || at < back.size(); at += blockBytes) {
        for (const std::vector<std::uint8_t>* side : {&front, &back}) {
            const std::size_t end = std::min(side->size(), at + blockBytes);
            if (at < end) both.insert(both.end(), side->begin() + static_cast<std::ptrdiff_t>(at),
                                      side->begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return both;
}

} // namespace

std::optional<ScanWindow> ParseNewWindow(std::span<const std::uint8_t> block)
{
    // The exact size makes every fixed offset below valid.
    if (block.size() != 96) return std::nullopt;
    ScanWindow window;
    window.pixels = GetBE32(block, 27);
    window.lines = GetBE32(block, 31);
    window.lineBytes = GetBE32(block, 35);
    window.yResolution = GetBE16(block, 25);
    window.colour = GetBE32(block, 39) == kCompositionColour;
    // Duplex and back-only are two values of one field, so they exclude each other; any other
    // value means the front alone.
    window.duplex = GetBE16(block, 43) == kSourceDuplex;
    window.backOnly = GetBE16(block, 43) == kSourceBack;
    window.jpeg = block[45] != 0;
    window.subsampling = block[46];
    return window;
}

void Feeder::Load(std::vector<Sheet> sheets)
{
    // Set even for an empty list, so image reads go to the feeder and find it empty.
    inUse_ = true;
    stack_.assign(sheets.begin(), sheets.end());
    fedSheets_ = 0;
    current_.reset();
    afterSheet_.reset();
    sides_.clear();
    unread_.reset();
    delivered_.clear();
    firstKept_ = 0;
    // The counter goes up instead of restarting with the rest, so that a reader comparing it
    // notices the replaced history.
    ++deliveredChanges_;
}

std::vector<std::uint8_t> Feeder::SidePixels(const SheetSide& side, const ScanWindow& window, std::uint32_t lines,
                                             bool back) const
{
    const std::size_t size = static_cast<std::size_t>(window.lineBytes) * lines;
    std::vector<std::uint8_t> pixels = side.pixels;
    if (!pixels.empty()) {
        // Supplied pixels are cut or zero-filled to exactly the window's size, so later steps can
        // rely on whole lines.
        pixels.resize(size, 0);
        return pixels;
    }
    // The chart shows a sheet number counted from 1; fedSheets_ is still the number of sheets
    // built before this one.
    return DrawTestChart({window.pixels, lines, window.lineBytes, window.colour, fedSheets_ + 1, back});
}

// Makes the bytes to send and records the side as delivered in the same step, before the host has
// read any of it. Raw data is one segment; JPEG data takes its segment ends from the encoder.
Feeder::Stream Feeder::MakeStream(std::vector<std::uint8_t> pixels, const ScanWindow& window, std::uint32_t lines,
                                  bool back, bool blank, std::span<const std::uint8_t> tables, bool restart)
{
    Stream stream;
    stream.width = window.pixels;
    stream.lineBytes = window.jpeg ? 0 : window.lineBytes;
    stream.lines = lines;
    stream.blank = blank;
    DeliveredRecord delivered{{fedSheets_, back, window.pixels, lines, {}, {}},
                              std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
    if (window.jpeg) {
        JpegRequest request{*delivered.pixels, window.pixels, lines, window.colour, window.subsampling, tables, restart,
                            variant_.makesJpegHeader};
        JpegImage image = EncodeJpeg(request);
        std::vector<std::uint8_t> data = std::move(image.entropy);
        stream.segmentEnds = std::move(image.segmentEnds);
        if (variant_.makesJpegHeader) {
            // The whole stream goes out: the header in front of the first segment, the end marker
            // behind the last.
            data.insert(data.begin(), image.header.begin(), image.header.end());
            // The ends are offsets into the data, so the inserted header shifts them all: ends 100
            // and 250 behind a 600-byte header become 700 and 850, and the end marker then moves
            // the last to 852.
            for (std::size_t& end : stream.segmentEnds) end += image.header.size();
            data.insert(data.end(), {0xFF, 0xD9});
            stream.segmentEnds.back() = data.size();
        }
        stream.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
        stream.segmentLines = image.segmentLines;
        delivered.side.jpeg = std::move(image.file);
    } else {
        stream.data = delivered.pixels; // the raw stream is the pixels: no copy
        stream.segmentEnds = {stream.data->size()};
        stream.segmentLines = lines;
    }
    delivered_.push_back(std::move(delivered));
    return stream;
}

// An empty stack returns false and leaves the current sheet and its streams as they are. The mode
// record and tables are copied because the sides are built later, at the first read.
bool Feeder::FeedSheet(const ScanWindow& window, std::span<const std::uint8_t> modeRecord,
                       std::span<const std::uint8_t> tables)
{
    if (stack_.empty()) return false;
    current_ = stack_.front();
    stack_.pop_front();
    sides_.clear();
    unread_ = Feed{window, {modeRecord.begin(), modeRecord.end()}, {tables.begin(), tables.end()}};
    return true;
}

// Needs both unread_ and current_, which FeedSheet sets together and which Load and EjectSheet
// clear together.
void Feeder::MakeSides()
{
    // The request is moved into a local and cleared, so one feed is built once; the window
    // reference below stays valid because it points into that local.
    const Feed feed = std::move(*unread_);
    unread_.reset();
    const ScanWindow& window = feed.window;
    const std::uint8_t transferMode = feed.modeRecord.size() > 4 ? feed.modeRecord[4] : 0;
    // A duplex window counts the lines of both sides together, so 6000 lines mean 3000 a side.
    const std::uint32_t windowLines = window.duplex ? window.lines / 2 : window.lines;
    std::uint32_t lines = windowLines;
    // The sheet's own line count has priority over the variant's shortening, and neither can
    // exceed the window.
    if (current_->lines != 0) lines = std::min(lines, current_->lines);
    else if (variant_.shortSheets) lines = lines * 2 / 3;
    // Applied on top of the limits above: a length of 11000 at resolution 300 allows 3300 lines.
    // The product is formed in 64 bits so that it cannot wrap.
    if (current_->length != 0 && window.yResolution != 0)
        lines = std::min<std::uint64_t>(lines, std::uint64_t{current_->length} * window.yResolution / 1000);
    // Each mode needs a matching format: restart segments need JPEG, and interleaving needs
    // uncompressed duplex. A mode that does not fit falls back to alternating at each read.
    const bool restart = window.jpeg && transferMode == kModeRestartSegments;
    const bool interleaved = window.duplex && !window.jpeg && transferMode == kModeInterleaved;
    // A side's own line count replaces the sheet's limits and is bounded by the window alone.
    auto ownLines = [&](const SheetSide& side) { return side.lines != 0 ? std::min(windowLines, side.lines) : lines; };
    // An interleaving scanner sends both sides at one length: the side that ends first goes on in
    // white lines.
    const std::uint32_t interleavedLines =
        interleaved ? std::max(ownLines(current_->front), ownLines(current_->back)) : 0;
    auto addSide = [&](const SheetSide& side, bool back) {
        const std::uint32_t sideLines = ownLines(side);
        const ScanWindow sideWindow = CroppedTo(window, side.width);
        std::vector<std::uint8_t> pixels = SidePixels(side, sideWindow, sideLines, back);
        const std::uint32_t sentLines = interleaved ? interleavedLines : sideLines;
        // Adds lines only when interleaving makes this side longer than it is; otherwise the size
        // already matches.
        pixels.resize(static_cast<std::size_t>(sideWindow.lineBytes) * sentLines, kWhite);
        sides_.push_back(
            MakeStream(std::move(pixels), sideWindow, sentLines, back, side.blank, feed.tables, restart));
    };
    // The front goes in first, so stream 0 is the front unless the back alone is scanned.
    // Interleaving and the fault position rely on this order.
    if (!window.backOnly) addSide(current_->front, false);
    if (window.duplex || window.backOnly) addSide(current_->back, true);
    order_ = Order::PerRead;
    if (transferMode == kModeWholeSides) order_ = Order::WholeSides;
    if (restart) order_ = Order::PerSegment;
    if (interleaved) {
        // Bytes 5-6 of the mode record give the lines per block. Zero is raised to 1, since
        // InterleaveSides could not advance with empty blocks.
        const std::uint32_t blockLines =
            feed.modeRecord.size() > 6 ? std::max<std::uint32_t>(1, GetBE16(feed.modeRecord, 5)) : 1;
        // The stream gets a new buffer instead of changing the shared one, so the delivered
        // records keep the two sides apart.
        sides_[0].data = std::make_shared<const std::vector<std::uint8_t>>(
            InterleaveSides(*sides_[0].data, *sides_[1].data, static_cast<std::size_t>(blockLines) * window.lineBytes));
        sides_[0].lines += sides_[1].lines;
        sides_.resize(1);
        // The old end covered the front alone; the joined stream is one segment of the full new
        // length.
        sides_[0].segmentEnds = {sides_[0].data->size()};
        order_ = Order::OneStream;
    }
    turn_ = 0;
    lineBytes_ = window.jpeg ? 0 : window.lineBytes;
    // An in-image fault strikes halfway through the first stream: at byte 500 of 1000.
    faultAt_ = sides_.empty() ? 0 : sides_[0].data->size() / 2;
    // Counted after the streams are built, because they use the old value as the sheet's
    // zero-based number.
    ++fedSheets_;
    ForgetOldImages();
    ++deliveredChanges_;
}

// Moves forward from the first record that still has its images, so cleared ones are not visited
// again. If two sheets are kept, sheet 0 loses its images once the third is built. The records
// stay, so the list keeps its length and order.
void Feeder::ForgetOldImages()
{
    for (; firstKept_ < delivered_.size() && delivered_[firstKept_].side.sheet + kDeliveredSheetsKept < fedSheets_;
         ++firstKept_) {
        DeliveredRecord& record = delivered_[firstKept_];
        // Drops just this reference: a stream still being read holds its own.
        record.pixels.reset();
        record.side.jpeg.clear();
        // Clearing alone keeps the capacity, and the memory is what this is meant to give back.
        record.side.jpeg.shrink_to_fit();
    }
}

std::optional<SenseData> Feeder::EjectSheet()
{
    // With no sheet inside, a fault kept from the previous one is left in place.
    if (!current_) return std::nullopt;
    const SheetFault fault = current_->fault;
    current_.reset();
    sides_.clear();
    // A sheet ejected before its first read is never built, so it neither counts as fed nor
    // appears among the delivered sides.
    unread_.reset();
    afterSheet_ = AfterSheetSense(fault);
    // Both cover faults set the flag, but only the one at release also returns a sense here.
    coverOpened_ = fault == SheetFault::CoverOpenAfterSheet || fault == SheetFault::CoverOpenAtRelease;
    switch (fault) {
    case SheetFault::DoubleFeedAtRelease: return MediumSense(0x3, 0x80, 0x05);
    case SheetFault::CoverOpenAtRelease: return MediumSense(kSenseNotReady, 0x80, 0x02);
    case SheetFault::JamAtRelease: return MediumSense(0x3, 0x80, 0x01);
    default: return std::nullopt;
    }
}

// Hands the fault out once; a second call finds nothing until another sheet leaves one.
std::optional<SenseData> Feeder::TakeAfterSheetFault()
{
    std::optional<SenseData> fault = afterSheet_;
    afterSheet_.reset();
    return fault;
}

// Keeps the turn when there is one stream or the other side has ended. Whole sides change over at
// a side's end, segments at each segment's end, and the default order after each read.
void Feeder::NextTurn(bool segmentEnded)
{
    if (sides_.size() < 2) return;
    const std::size_t other = 1 - turn_;
    if (sides_[other].ended) return;
    const bool change = sides_[turn_].ended || order_ == Order::PerRead ||
                        (order_ == Order::PerSegment && segmentEnded);
    if (change) turn_ = other;
}

std::vector<DeliveredSide> Feeder::Delivered() const
{
    std::vector<DeliveredSide> sides;
    for (const DeliveredRecord& record : delivered_) {
        sides.push_back(record.side);
        // Copies the pixels, so the result outlives later feeds; sides whose images were dropped
        // come back without pixels.
        if (record.pixels) sides.back().pixels = *record.pixels;
    }
    return sides;
}

// These refer to the feeder's own records and hold good only until the next Load or MakeSides
// changes them.
std::vector<DeliveredSideRef> Feeder::DeliveredRefs() const
{
    std::vector<DeliveredSideRef> sides;
    for (const DeliveredRecord& record : delivered_)
        sides.push_back({&record.side, record.pixels ? std::span<const std::uint8_t>(*record.pixels)
                                                     : std::span<const std::uint8_t>()});
    return sides;
}

std::optional<ImageChunk> Feeder::Read(std::uint32_t length)
{
    // The streams are built here, at the first read after a feed, so a sheet that is not read
    // costs no drawing or encoding.
    if (unread_) MakeSides();
    if (sides_.empty() || std::all_of(sides_.begin(), sides_.end(), [](const Stream& s) { return s.ended; }))
        return std::nullopt;
    // At least one stream is unfinished here, so if this one has ended there is a second one to
    // switch to.
    if (sides_[turn_].ended) turn_ = 1 - turn_;
    Stream& stream = sides_[turn_];
    ImageChunk chunk;
    // Copies from the current offset up to the given end and moves the offset there, so no byte is
    // sent twice or skipped.
    auto take = [&stream, &chunk](std::size_t end) {
        chunk.data.assign(stream.data->begin() + static_cast<std::ptrdiff_t>(stream.offset),
                          stream.data->begin() + static_cast<std::ptrdiff_t>(end));
        stream.offset = end;
    };
    const std::size_t segmentEnd = stream.segmentEnds[std::min(stream.segment, stream.segmentEnds.size() - 1)];
    // A read ends at its segment's end at the latest, the one that meets the fault too.
    if (const auto fault = InImageSense(current_ ? current_->fault : SheetFault::None); fault && turn_ == 0 &&
        stream.offset < faultAt_ && faultAt_ <= std::min<std::size_t>(stream.offset + length, segmentEnd)) {
        // With the fault at byte 500, a read of 200 from byte 400 returns 100 bytes and the sense.
        take(faultAt_);
        // Cleared so that it is reported once; the stream has not ended, and a further read goes
        // on from the fault's position.
        current_->fault = SheetFault::None;
        chunk.end = *fault;
        return chunk;
    }
    // Strictly more than the asked length must remain. When exactly that much is left, the last
    // bytes carry the end sense themselves and no empty read follows.
    if (segmentEnd - stream.offset > length) {
        // A cropping host reads a side's first line alone, asks for the cropped width and reads the
        // rest of its chunk: that side keeps the turn.
        const bool cropProbe = stream.offset == 0 && lineBytes_ != 0 && length == lineBytes_;
        take(stream.offset + length);
        if (!cropProbe) NextTurn(false);
        return chunk;
    }
    const std::uint32_t valid = static_cast<std::uint32_t>(segmentEnd - stream.offset);
    take(segmentEnd);
    ++stream.segment;
    SenseData end{0x3, 0x80, 0x04};
    end.information = valid;
    end.imageWidth = stream.width;
    // Reaching the end of the data finishes the side; an earlier segment end reports a different
    // qualifier and that segment's lines.
    if (stream.offset == stream.data->size()) {
        stream.ended = true;
        end.ascq = stream.blank ? 0x21 : 0x04;
        // With restart intervals the end reports the last interval's lines, the others came before.
        const std::uint32_t before = static_cast<std::uint32_t>(stream.segmentEnds.size() - 1) * stream.segmentLines;
        // With 1000 lines in three segments of 400, the first two account for 800 and the end
        // reports 200. The minimum keeps the unsigned subtraction from wrapping.
        end.imageLength = order_ == Order::PerSegment ? stream.lines - std::min(before, stream.lines) : stream.lines;
    } else {
        end.ascq = 0x22;
        end.imageLength = stream.segmentLines;
    }
    chunk.end = end;
    // Called after the ended mark is set, because NextTurn reads it to decide whether the other
    // side takes over.
    NextTurn(true);
    return chunk;
}

} // namespace emulator
