// The emulated Q480's command protocol: both command sets' framing, the commands, sense data,
// the inquiry and NVRAM records, and a log of every command.
//
// The model is transport-free: the device host hands it what arrived (a control request, a
// bulk-out unit, a pipe reset) and posts the bulk-in units it answers with. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/usb_device_host.h"

namespace emulator {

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

// One command as the scanner saw it.
struct LoggedCommand {
    CommandSet set = CommandSet::New;
    std::vector<std::uint8_t> cdb;     // 12 bytes (New) or 10 bytes (SCSI)
    std::vector<std::uint8_t> dataOut; // the data phase host to device, if any
    std::vector<std::uint8_t> dataIn;  // the data phase device to host, if any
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

struct ModelConfig {
    // The serial number the scanner reports (NVRAM), at most 24 characters.
    std::string serialNumber = "0000000000000";
    // Where the NVRAM record persists; empty: in memory only.
    std::filesystem::path nvramFile;
};

class ScannerModel {
public:
    explicit ScannerModel(ModelConfig config);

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
    // The next command (other than REQUEST SENSE) ends in CHECK CONDITION with this sense.
    void FailNextCommand(const SenseData& sense);
    // The sense the next REQUEST SENSE will report.
    SenseData PendingSense() const;

    std::vector<LoggedCommand> CommandLog() const;
    void ClearCommandLog();

    NvramRecord Nvram() const;

private:
    struct Answer;
    struct Command;

    static const Command* FindCommand(CommandSet set, std::uint8_t opcode);
    Reaction StartCommand(CommandSet set, std::span<const std::uint8_t> cdb);
    Reaction FinishCommand(const Command* command, CommandSet set, const std::vector<std::uint8_t>& cdb,
                           std::span<const std::uint8_t> dataOut);
    bool SaveNvram() const;

    // Command handlers, called with mutex_ held.
    Answer TestUnitReady(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer RequestSense(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer Inquiry(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer ReadData(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer SendData(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);
    Answer WriteNvram(CommandSet set, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t> data);

    const ModelConfig config_;
    mutable std::mutex mutex_;
    // A command whose data-out phase has not arrived yet (empty: none).
    std::vector<std::uint8_t> waitingCdb_;
    CommandSet waitingSet_ = CommandSet::New;
    const Command* waitingCommand_ = nullptr;
    SenseData unitCondition_;
    SenseData pendingSense_;
    std::optional<SenseData> failNext_;
    NvramRecord nvram_{};
    std::vector<LoggedCommand> log_;
};

} // namespace emulator
