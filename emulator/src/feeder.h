// The emulated feeder: the stack of sheets, the sheet in the scanner, and the order in which the
// two sides' image data go out in each duplex transfer mode.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "emulator/scanner_model.h"
#include "emulator/sheets.h"
#include "test_chart.h"

namespace emulator {

// The window the host set, as the feeder needs it (from the New set's 96-byte block).
struct ScanWindow {
    std::uint32_t pixels = 0;    // per line
    std::uint32_t lines = 0;     // both sides of a duplex window
    std::uint32_t lineBytes = 0;
    std::uint32_t yResolution = 0; // dots per inch
    bool colour = false;
    bool duplex = false;
    bool backOnly = false;
    bool jpeg = false;
    std::uint8_t subsampling = 0;
};
std::optional<ScanWindow> ParseNewWindow(std::span<const std::uint8_t> block);

// The transfer-mode block's modes (byte 4 of the duplex transfer mode).
inline constexpr std::uint8_t kModeInterleaved = 3;
inline constexpr std::uint8_t kModeWholeSides = 5;
inline constexpr std::uint8_t kModeRestartSegments = 6;

// One read's answer: the bytes, and for the last bytes of a segment or an image the sense.
struct ImageChunk {
    std::vector<std::uint8_t> data;
    std::optional<SenseData> end;
};

// Not thread-safe: the model calls it under its own lock.
class Feeder {
public:
    void Load(std::vector<Sheet> sheets);
    // The variant's JPEG header and short sheets, for the sheets fed from now on.
    void SetVariant(const ModelVariant& variant) { variant_ = variant; }
    bool InUse() const { return inUse_; }
    bool HasPaper() const { return !stack_.empty(); }

    // RESERVE UNIT 0: the next sheet goes in, its sides ordered by the duplex transfer-mode record
    // (mode at byte 4, interleave lines at 5-6); false when the stack is empty. Its image data is
    // made at its first READ, so that the reserve answers at once whatever the sheet's size.
    bool FeedSheet(const ScanWindow& window, std::span<const std::uint8_t> modeRecord,
                   std::span<const std::uint8_t> tables);
    // RELEASE UNIT 0: the sheet goes out; the sense of a fault found then (double feed, jam at the
    // exit, cover open).
    std::optional<SenseData> EjectSheet();
    // The sense a media check reports after the sheet that brought it (once).
    std::optional<SenseData> TakeAfterSheetFault();
    // Whether the sheet last ejected opened the feeder's cover (once).
    bool TakeCoverOpened() { return std::exchange(coverOpened_, false); }
    // Drops the sheet in the scanner (cancel, reset, end of job).
    void ClearSheet()
    {
        sides_.clear();
        unread_.reset();
    }

    // READ of image data; nullopt when no sheet is in the scanner.
    std::optional<ImageChunk> Read(std::uint32_t length);
    // Bytes of one raw line of the side whose turn it is (0 when none or JPEG): the width a
    // cropping host is told.
    std::uint32_t LineBytes() const { return current_ && !sides_.empty() ? sides_[turn_].lineBytes : 0; }

    std::vector<DeliveredSide> Delivered() const;
    // The same, its images by reference (valid until the feeder changes), and how often the
    // list has changed (a side delivered, the sheets loaded, old images dropped).
    std::vector<DeliveredSideRef> DeliveredRefs() const;
    std::uint32_t DeliveredChanges() const { return deliveredChanges_; }

private:
    // A stream's bytes: its own, or a test chart's lines shared with the other sheets' sides and
    // its label's lines beside them (no copy of the whole page for each side), made whole only
    // where whole bytes are asked for.
    class StreamBytes {
    public:
        explicit StreamBytes(std::vector<std::uint8_t> bytes);
        explicit StreamBytes(SheetChart chart);
        std::size_t size() const { return shared_->size(); }
        // Appends bytes [from, to) to out.
        void AppendTo(std::size_t from, std::size_t to, std::vector<std::uint8_t>& out) const;
        // Every byte, made once on the first call for a chart.
        const std::vector<std::uint8_t>& Whole() const;

    private:
        std::shared_ptr<const std::vector<std::uint8_t>> shared_;
        std::size_t labelAt_ = 0;
        std::vector<std::uint8_t> label_;
        mutable std::vector<std::uint8_t> whole_;
    };
    // A side's pixels, shared by its raw stream and the record of what was delivered.
    using Pixels = std::shared_ptr<const StreamBytes>;
    struct Stream {
        Pixels data;
        std::vector<std::size_t> segmentEnds;
        std::uint32_t width = 0;
        std::uint32_t lineBytes = 0; // raw data only
        std::uint32_t lines = 0;
        std::uint32_t segmentLines = 0;
        std::size_t offset = 0;
        std::size_t segment = 0;
        bool ended = false;
        bool blank = false;
    };
    enum class Order { PerRead, PerSegment, WholeSides, OneStream };
    // What a sheet fed and not read yet is scanned with.
    struct Feed {
        ScanWindow window;
        std::vector<std::uint8_t> modeRecord;
        std::vector<std::uint8_t> tables;
    };

    // The side's pixels as sent: `lines` of its own (or of the chart), then white up to sentLines.
    Pixels SidePixels(const SheetSide& side, const ScanWindow& window, std::uint32_t lines, std::uint32_t sentLines,
                      bool back);
    Stream MakeStream(Pixels pixels, const ScanWindow& window, std::uint32_t lines, bool back, bool blank,
                      std::span<const std::uint8_t> tables, bool restart);
    void MakeSides();
    // Drops the images of the sheets fed before the last kDeliveredSheetsKept.
    void ForgetOldImages();
    void NextTurn(bool segmentEnded);

    ModelVariant variant_;
    TestChartPainter charts_;
    bool inUse_ = false;
    std::deque<Sheet> stack_;
    std::uint32_t fedSheets_ = 0;
    std::optional<Sheet> current_;
    std::optional<SenseData> afterSheet_;
    bool coverOpened_ = false;
    std::optional<Feed> unread_;
    std::vector<Stream> sides_;
    std::size_t turn_ = 0;
    Order order_ = Order::PerRead;
    std::size_t faultAt_ = 0; // bytes of the first side after which its fault stops the read
    std::uint32_t lineBytes_ = 0; // of the window's raw lines: a cropping host's first read
    struct DeliveredRecord {
        DeliveredSide side; // without its pixels
        Pixels pixels;      // null once the sheet is no longer kept
    };
    std::vector<DeliveredRecord> delivered_;
    std::size_t firstKept_ = 0; // the first record whose images are kept
    std::uint32_t deliveredChanges_ = 0;
};

} // namespace emulator
