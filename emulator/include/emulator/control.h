// The emulated scanner's test-rig interface: plug, unplug, transport faults, unit conditions,
// and the command log, from any process through the device's socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/scanner_model.h"
#include "platform/usb_device_host.h"

namespace emulator {

// Requests of the rig; on the wire one operation byte followed by its arguments (little-endian).
enum class ControlOp : std::uint8_t {
    Plug = 1,
    Unplug = 2,
    Reenumerate = 3,
    StallPipe = 4,          // u32 pipe (platform::UsbPipe)
    SetSilent = 5,          // u8 on
    SetEndlessBulkIn = 6,   // u8 on
    SetCompletionDelay = 7, // u32 milliseconds
    SetUnitCondition = 8,   // sense
    FailNextCommand = 9,    // sense
    ReadCommandLog = 10,
    ClearCommandLog = 11,
    ReadNvram = 12,
    Shutdown = 13,
    ReadSent = 14,            // u16 data type, u16 index
    ReadWindow = 15,
    SetReadRecord = 16,       // u16 data type, the record
    SetAdfStatus = 17,        // u8
    SetDoubleFeedButton = 18, // u8
    SetCalibrationPolls = 19, // u32 (at most 65535)
    SetBackgroundLevel = 20,  // u8
    LoadSheets = 21,          // the sheets (EncodeSheets)
    ReadDeliveredSides = 22,  // u64 offset: one page of the answer (kDeliveredPageBytes)
    SetUsbSerialNumber = 23,  // the text (ASCII, at most 126 characters); empty: no serial-number string
    PressButton = 24,         // u8 index, u8 long, u8 function number
    FailCalibrationAtPoll = 25, // u32 (at most 65535; 0 never)
    ReadPanelImages = 26,
    SetVariant = 27,          // the variant (EncodeVariant)
    SetTransferMode = 28,     // u8 mode, u16 lines
};

// Answers begin with one byte: 0 done, 1 malformed request.
inline constexpr std::uint8_t kControlDone = 0;
inline constexpr std::uint8_t kControlMalformed = 1;

// Wire forms shared by the client and the scanner.
std::vector<std::uint8_t> EncodeSense(const SenseData& sense);
std::optional<SenseData> DecodeSense(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeCommandLog(const std::vector<LoggedCommand>& log);
std::optional<std::vector<LoggedCommand>> DecodeCommandLog(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeSheets(const std::vector<Sheet>& sheets);
std::optional<std::vector<Sheet>> DecodeSheets(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> EncodeDeliveredSides(const std::vector<DeliveredSide>& sides);
std::optional<std::vector<DeliveredSide>> DecodeDeliveredSides(std::span<const std::uint8_t> bytes);
// The delivered sides cross the rig's link in pages, so that no answer nears the link's limit
// however large the kept images are: a request names an offset into EncodeDeliveredSides' bytes;
// its answer is the whole encoding's length (u64), how often the list had changed (u32, see
// ScannerModel::ReadDeliveredSides) and at most kDeliveredPageBytes of the encoding from there.
inline constexpr std::size_t kDeliveredPageBytes = 4u << 20;
std::vector<std::uint8_t> EncodeDeliveredSidesPage(std::uint32_t changes, std::span<const DeliveredSideRef> sides,
                                                   std::uint64_t offset);
std::vector<std::uint8_t> EncodePanelImages(const PanelBitmaps& images);
std::vector<std::uint8_t> EncodeVariant(const ModelVariant& variant);
std::optional<ModelVariant> DecodeVariant(std::span<const std::uint8_t> bytes);
// A variant named as the daemon's --variant option names it: a comma-separated list of
// keep-window, jpeg-header, lamp-warming (two reads before the lamp is on) and short-sheets;
// nullopt for an unknown name.
std::optional<ModelVariant> ParseVariantNames(const std::string& names);
std::optional<PanelBitmaps> DecodePanelImages(std::span<const std::uint8_t> bytes);
// A transfer mode named as the daemon's --transfer-mode option names it: "N" or "3:LINES", N one
// of 0, 3, 5, 6 and 7, LINES 1 to 65535 (16 when not given); nullopt for anything else.
std::optional<TransferMode> ParseTransferMode(const std::string& text);

// Talks to the emulated scanner serving one instance, in this or another process. Each call
// answers false (or nullopt) when nobody serves the instance or the answer does not come
// within five seconds.
class ControlClient {
public:
    explicit ControlClient(std::u16string instance) : instance_(std::move(instance)) {}

    bool Plug();
    bool Unplug();
    bool Reenumerate();
    bool StallPipe(platform::UsbPipe pipe);
    bool SetSilent(bool silent);
    bool SetEndlessBulkIn(bool endless);
    bool SetCompletionDelay(std::chrono::milliseconds delay);
    bool SetUnitCondition(const SenseData& condition);
    bool FailNextCommand(const SenseData& sense);
    std::optional<std::vector<LoggedCommand>> CommandLog();
    bool ClearCommandLog();
    std::optional<NvramRecord> Nvram();
    // What the host sent last of a data type (or as its window); nullopt also when none came.
    std::optional<std::vector<std::uint8_t>> Sent(BlockKey key);
    std::optional<std::vector<std::uint8_t>> Window();
    bool SetReadRecord(std::uint16_t dataType, const std::vector<std::uint8_t>& record);
    bool SetAdfStatus(std::uint8_t status);
    bool SetDoubleFeedButton(std::uint8_t state);
    bool SetCalibrationPolls(std::uint16_t polls);
    bool SetBackgroundLevel(std::uint8_t level);
    // The feeder's stack (ScannerModel::LoadSheets; a request is at most 64 MiB) and what the
    // scanner made of it (read page by page, again when a sheet was fed meanwhile).
    bool LoadSheets(const std::vector<Sheet>& sheets);
    std::optional<std::vector<DeliveredSide>> DeliveredSides();
    // The serial number of the USB string descriptor (the NVRAM's serial number at start).
    bool SetUsbSerialNumber(const std::string& serial);
    // One button's press, posted on the interrupt pipe.
    bool PressButton(std::uint8_t index, bool longPress, std::uint8_t function);
    bool FailCalibrationAtPoll(std::uint16_t poll);
    // The model variant (ScannerModel::SetVariant).
    bool SetVariant(const ModelVariant& variant);
    // The duplex transfer mode (ScannerModel::SetTransferMode).
    bool SetTransferMode(const TransferMode& mode);
    // The panel images the scanner was sent, by image slot, each as a BMP file
    // (ScannerModel::PanelImagesAsBmp).
    std::optional<PanelBitmaps> PanelImages();
    // Asks a daemon to end.
    bool Shutdown();

private:
    std::optional<std::vector<std::uint8_t>> Call(ControlOp op, std::vector<std::uint8_t> arguments = {});
    bool Do(ControlOp op, std::vector<std::uint8_t> arguments = {});

    std::u16string instance_;
};

} // namespace emulator
