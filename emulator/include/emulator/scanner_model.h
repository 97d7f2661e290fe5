// The emulated Q480's command protocol: both command sets' framing, the commands, sense data,
// the inquiry and NVRAM records, and a log of every command.
//
// The model is transport-free: the device host hands it what arrived (a control request, a
// bulk-out unit, a pipe reset) and posts the bulk-in units it answers with. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <compare>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/sheets.h"
#include "platform/usb_device_host.h"

namespace platform {
class FolderOpenedOnce;
}

namespace emulator {

// Panel images by image slot.
using PanelBitmaps = std::map<std::uint16_t, std::vector<std::uint8_t>>;

enum class CommandSet : std::uint8_t { New = 0, Scsi = 1 };

// Status bytes of the status phase.
inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;

// Sense key codes used by the model.
inline constexpr std::uint8_t kSenseNone = 0x0;
inline constexpr std::uint8_t kSenseNotReady = 0x2;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x5;

// What REQUEST SENSE reports, in host order.
struct SenseData {
    std::uint8_t key = kSenseNone; // low four bits
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool incorrectLength = false; // the ILI bit
    std::uint32_t information = 0;
    std::uint32_t imageWidth = 0;  // 24 bits on the wire
    std::uint32_t imageLength = 0; // 24 bits on the wire
    std::uint32_t imageExtra = 0;
    std::uint32_t asByte = 0;
    bool operator==(const SenseData&) const = default;
};

// How much of each data phase the command log keeps: a long scan's log stays small.
inline constexpr std::size_t kLoggedDataBytes = 4096;

// One command as the scanner saw it.
struct LoggedCommand {
    CommandSet set = CommandSet::New;
    std::vector<std::uint8_t> cdb;     // 12 bytes (New) or 10 bytes (SCSI)
    std::vector<std::uint8_t> dataOut; // the data phase host to device, if any: its first kLoggedDataBytes
    std::vector<std::uint8_t> dataIn;  // the data phase device to host, if any: its first kLoggedDataBytes
    std::uint32_t dataOutLength = 0;   // the whole data phases' lengths
    std::uint32_t dataInLength = 0;
    std::uint8_t status = kStatusGood;
    bool operator==(const LoggedCommand&) const = default;
};

// The model's answer to one arrival: accept or stall, and the bulk-in units to post in order.
struct Reaction {
    platform::UsbReply reply = platform::UsbReply::Ack;
    std::vector<std::vector<std::uint8_t>> bulkIn;
};

inline constexpr std::size_t kNvramRecordSize = 167;
using NvramRecord = std::array<std::uint8_t, kNvramRecordSize>; // wire (big-endian) order
// Fields of the NVRAM record the scanner itself changes: byte offsets.
inline constexpr std::size_t kNvramPadScanCount = 0;
inline constexpr std::size_t kNvramSimplexScanCount = 4;
inline constexpr std::size_t kNvramDuplexScanCount = 8;
inline constexpr std::size_t kNvramPowerSavingTime = 70; // 16-bit
inline constexpr std::size_t kNvramRollerCount = 73;
inline constexpr std::size_t kNvramMultifeedCount = 77;
inline constexpr std::size_t kNvramJamCount = 81;
inline constexpr std::size_t kNvramPowerOffTime = 122; // 16-bit
inline constexpr std::size_t kNvramReverseRollerCount = 128;
inline constexpr std::size_t kNvramPickupRollerCount = 132;
inline constexpr std::size_t kNvramErpTime = 148; // 16-bit
inline constexpr std::size_t kNvramFrictionRollerCount = 154;
inline constexpr std::size_t kNvramCleanCounter = 163;

struct ModelConfig {
    // The serial number the scanner reports (NVRAM), at most 24 characters.
    std::string serialNumber = "0000000000000";
    // Where the NVRAM record persists; empty: in memory only.
    std::filesystem::path nvramFile;
};

// Image data the scanner hands out with READ of data type 0: the bytes of one side, then the
// end condition (80/04 end of image, 80/21 blank page) with the final size in the sense.
struct ImageSide {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;  // pixels per line at the end
    std::uint32_t lines = 0;  // lines at the end
    std::uint32_t extra = 0;
    std::uint8_t endAscq = 0x04;
};

// Where a data block lives in the device's state: its data type and, for blocks of which the
// scanner keeps several (the three gamma tables), its index.
struct BlockKey {
    std::uint16_t dataType = 0;
    std::uint16_t index = 0;
    auto operator<=>(const BlockKey&) const = default;
};

// A model variant: what the Q480's relatives do differently. Chosen per device, in process, over
// the control link or by the daemon's --variant option.
struct ModelVariant {
    // The inquiry reports that the scanner keeps the window from sheet to sheet of a job (New
    // set, block byte 88 bit 3), so a host sends it only at the start of a job.
    bool keepsWindow = false;
    // The inquiry reports that the scanner makes the JPEG header (block byte 96 bit 0): each JPEG
    // image goes out whole, header with an Exif segment naming Make and Model, data, end marker.
    bool makesJpegHeader = false;
    // Lamp status reads that find the lamp not on yet: the first answers 0 (off), the rest 2
    // (warming up); the reads after them find it on.
    std::uint8_t lampWarmUpReads = 0;
    // Generated sheets end at two thirds of the window's length, so a host that asked for fill to
    // length fills the rest.
    bool shortSheets = false;
    bool operator==(const ModelVariant&) const = default;
};

// The duplex transfer mode the scanner reports after every SET WINDOW (READ of data type 0xB2):
// 0 or 7 the sides alternate read by read, 3 one interleaved stream of blocks of `lines` lines
// of both sides at one length (uncompressed), 5 whole sides one after the other, 6 JPEG sides alternate at restart
// intervals (uncompressed sides alternate read by read, as in mode 0).
struct TransferMode {
    std::uint8_t mode = 0;
    std::uint16_t lines = 16; // mode 3: lines of each side's block
    bool operator==(const TransferMode&) const = default;
};

// The imprinter as the host left it: running (started, not stopped), enabled, and the counter
// value it printed on each sheet fed while it ran enabled with printing on in its page setting.
// The counter takes the parameters' start when the imprinter starts and counts on by one each
// sheet.
struct ImprinterState {
    bool running = false;
    bool enabled = false;
    std::vector<std::uint32_t> printed;
};

// Make and Model of the Exif segment in the scanner's own JPEG header.
inline constexpr char kScannerExifMake[] = "NORVY";
inline constexpr char kScannerExifModel[] = "Q480";

class Feeder;

class ScannerModel {
public:
    explicit ScannerModel(ModelConfig config);
    ~ScannerModel();

    // A control request from the host: a New-set command block travels in the vendor request
    // (host to device, request 4, 12 bytes). Any other request stalls.
    Reaction ControlRequest(const platform::UsbSetupPacket& setup, std::span<const std::uint8_t> dataOut);
    // A bulk-out unit: a SCSI-set command block (10 bytes) when no command waits for data,
    // else the data phase of the waiting command.
    Reaction BulkOut(std::span<const std::uint8_t> unit);
    // A pipe reset or the device leaving the bus: the command in progress is dropped.
    void AbortTransaction();

    // The unit's condition, reported by TEST UNIT READY and the unit-ready sense (key 0: ready).
    void SetUnitCondition(const SenseData& condition);
    // The next command (other than a REQUEST SENSE proper) is refused with this sense: it ends
    // in CHECK CONDITION, and the New set's unit-ready sense, its TEST UNIT READY, reports it in
    // place of the unit's condition.
    void FailNextCommand(const SenseData& sense);
    // Lets the next `skip` commands run, then refuses `count` in a row so: a fault at any command
    // of a job, once or with the host's repeat of the command refused too.
    void FailCommands(const SenseData& sense, std::uint32_t skip, std::uint32_t count);
    // The sense the next REQUEST SENSE will report.
    SenseData PendingSense() const;

    // The latest commands, oldest first: at most 100,000 and about 16 MiB of them.
    std::vector<LoggedCommand> CommandLog() const;
    void ClearCommandLog();

    NvramRecord Nvram() const;
    // Replaces the record (wire order), as the scanner's own counting changes it.
    void SetNvram(const NvramRecord& record);

    // ---- What the host sent, as it arrived on the wire ----
    // The last SEND block of a data type (gamma tables by their index); nullopt when none came.
    std::optional<std::vector<std::uint8_t>> Sent(BlockKey key) const;
    // The last SET WINDOW data: the New set's 96-byte block or the SCSI parameter list.
    std::optional<std::vector<std::uint8_t>> Window() const;

    // ---- What the scanner answers ----
    // The record a READ of the data type answers with, replacing the model's own: the record in
    // the SCSI form; the New set puts its few header bytes in front where its form has them.
    void SetReadRecord(std::uint16_t dataType, std::vector<std::uint8_t> record);
    std::vector<std::uint8_t> ReadRecord(std::uint16_t dataType) const;
    // The transfer mode reported from now on (mode 0 from the start).
    void SetTransferMode(const TransferMode& mode);
    // Whether the New set's inquiry reports a post-imprinter (none unless set).
    void SetPostImprinter(bool present);
    // The model variant from now on; its lamp warms up again from the first read.
    void SetVariant(const ModelVariant& variant);
    ModelVariant Variant() const;
    // The ADF status byte of MEDIA CHECK (bit 0: paper present).
    void SetAdfStatus(std::uint8_t status);
    // The double-feed decision buttons' state (0 none, 1 ignore, 2 retry, 3 stop) until the
    // host clears it.
    void SetDoubleFeedButton(std::uint8_t state);
    // How many state polls a self-calibration reports running.
    void SetCalibrationPolls(std::uint16_t polls);
    // The byte every background raster is made of.
    void SetBackgroundLevel(std::uint8_t level);
    // The side the next image reads hand out.
    void LoadImage(ImageSide side);
    // Puts a stack of sheets in the feeder: from then on RESERVE UNIT 0 feeds the next one (the
    // feeder empty: 80/03), image reads hand out its sides as the window and the duplex transfer
    // mode ask, RELEASE UNIT 0 ejects it and MEDIA CHECK reports paper while sheets are left.
    // False, the feeder holding what it held, when a sheet is shorter than kShortestSheetLength.
    bool LoadSheets(std::vector<Sheet> sheets);
    // What the scanner made of every side it handed out since the sheets were loaded; the images
    // of the last kDeliveredSheetsKept sheets only.
    std::vector<DeliveredSide> DeliveredSides() const;
    // Runs read, under the model's lock, with the same sides, their images by reference (valid
    // during the call), and how often that list has changed since the model was made.
    void ReadDeliveredSides(
        const std::function<void(std::uint32_t changes, std::span<const DeliveredSideRef> sides)>& read) const;
    // The imprinter's state; the printed counters since the sheets were loaded.
    ImprinterState Imprinter() const;

    // ---- Buttons, panel, self-calibration and firmware ----
    // The 16-byte interrupt record of a press of the buttons (the first five indexes count); the
    // press also selects `function` on the panel.
    std::vector<std::uint8_t> ButtonPress(std::span<const std::uint8_t> indexes, bool longPress, std::uint8_t function);
    // The function number the panel shows (byte 6 of the button status record): set by the
    // host's LED number and by presses.
    std::uint8_t PanelFunction() const;
    // The state read at which the next self-calibration fails (1 the first of the run); 0 never.
    void FailCalibrationAtPoll(std::uint16_t poll);
    // A panel string by number (the 260 bytes a read hands back), a panel image by slot (its
    // data behind the 10-byte header); nullopt when none came.
    std::optional<std::vector<std::uint8_t>> PanelString(std::uint16_t number) const;
    std::optional<std::vector<std::uint8_t>> PanelImage(std::uint16_t slot) const;
    // Every panel image by slot as a BMP file: its data up to the file size its header gives
    // (the rest fills the last piece); data that holds no whole BMP file is handed back as it came.
    PanelBitmaps PanelImagesAsBmp() const;
    // Firmware images whose checksum record matched, in the order they came.
    std::vector<std::vector<std::uint8_t>> FlashedImages() const;

    // The model's own table rows and working records, defined in its sources.
    struct Answer;
    struct Command;
    struct Transfer;
    struct DataType;

private:

    static const Command* FindCommand(CommandSet set, std::uint8_t opcode);
    static const DataType* FindDataType(CommandSet set, bool send, std::uint16_t dataType);
    Reaction StartCommand(CommandSet set, std::span<const std::uint8_t> cdb);
    Reaction FinishCommand(const Command* command, CommandSet set, const std::vector<std::uint8_t>& cdb,
                           std::span<const std::uint8_t> dataOut);
    std::optional<Answer> RefusalFor(const Command& command, CommandSet set, const std::vector<std::uint8_t>& cdb);
    bool SaveNvram() const;
    // The scanner's own counting, kept in the NVRAM record (with mutex_ held).
    void CountFedSheet(bool duplex);
    void CountMediumFault(const SenseData& sense);
    void AddToNvramCount(std::size_t field);
    void LogLocked(LoggedCommand entry);

    // Command handlers, called with mutex_ held.
    Answer TestUnitReady(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer RequestSense(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer Inquiry(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer MediaCheck(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer ReserveOrRelease(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer Scan(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer SetWindow(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer ObjectPosition(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer Reset(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer ReadData(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer SendData(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);

    // Data-type handlers (data_transfers.cpp), called with mutex_ held.
    Answer ReadRecordAnswer(const Transfer& transfer);
    Answer ReadImage(const Transfer& transfer);
    Answer ReadNvram(const Transfer& transfer);
    Answer ReadCalibrationState(const Transfer& transfer);
    Answer ReadCalibrationTime(const Transfer& transfer);
    Answer ReadBackgroundRaster(const Transfer& transfer);
    Answer ReadLampStatus(const Transfer& transfer);
    Answer ReadTrayAbility(const Transfer& transfer);
    Answer ReadPanelStringInfo(const Transfer& transfer);
    Answer ReadPanelStrings(const Transfer& transfer);
    Answer StoreBlock(const Transfer& transfer);
    void ImprinterCommand(std::uint16_t dataType, std::span<const std::uint8_t> block);
    void ImprintSheet();
    Answer WriteNvram(const Transfer& transfer);
    Answer StorePowerTime(const Transfer& transfer);
    Answer StartCalibration(const Transfer& transfer);
    Answer ClearDoubleFeedDecision(const Transfer& transfer);
    Answer StorePanelString(const Transfer& transfer);
    Answer SetTrayHeight(const Transfer& transfer);
    Answer StoreLedNumber(const Transfer& transfer);
    Answer StorePanelImage(const Transfer& transfer);
    void SetPanelFunction(std::uint8_t function); // with mutex_ held
    Answer StoreFlash(const Transfer& transfer);

    const ModelConfig config_;
    std::unique_ptr<platform::FolderOpenedOnce> nvramFolder_; // null: the record is in memory only
    mutable std::mutex mutex_;
    // A command whose data-out phase has not arrived yet (empty: none).
    std::vector<std::uint8_t> waitingCdb_;
    CommandSet waitingSet_ = CommandSet::New;
    const Command* waitingCommand_ = nullptr;
    SenseData unitCondition_;
    SenseData pendingSense_;
    // Commands refused on purpose: after `skip` more, `count` in a row (FailCommands).
    struct Refusal {
        SenseData sense;
        std::uint32_t skip = 0;
        std::uint32_t count = 0;
    };
    Refusal refusal_;
    NvramRecord nvram_{};
    std::deque<LoggedCommand> log_;
    std::size_t loggedBytes_ = 0; // what log_ holds, roughly

    // The device's state beyond the NVRAM.
    std::map<BlockKey, std::vector<std::uint8_t>> sent_;
    std::optional<std::vector<std::uint8_t>> window_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> records_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> panelStrings_; // by string number: entry bytes
    std::uint8_t adfStatus_ = 0x01;
    bool postImprinter_ = false;
    ModelVariant variant_;
    std::uint8_t lampReadsLeft_ = 0; // of the variant's warm-up
    std::uint8_t doubleFeedButton_ = 0;
    std::uint16_t calibrationPolls_ = 3;
    std::uint16_t calibrationPollsLeft_ = 0;
    std::uint16_t calibrationStateReads_ = 0; // of the run under way
    std::uint16_t failCalibrationAt_ = 0;
    std::map<std::uint16_t, std::vector<std::uint8_t>> panelImages_; // by slot: image data
    std::optional<std::vector<std::uint8_t>> pendingFlash_;          // an image awaiting its record
    std::vector<std::vector<std::uint8_t>> flashed_;
    std::uint8_t backgroundLevel_ = 200;
    std::uint16_t trayHeight_ = 0;
    ImprinterState imprinter_;
    std::uint32_t imprinterCounter_ = 0;
    std::optional<ImageSide> image_;
    std::size_t imageOffset_ = 0;
    std::unique_ptr<Feeder> feeder_;
};

} // namespace emulator
