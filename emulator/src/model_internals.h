// What the model's command table and its data-type tables share: answers, transfers and senses.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "emulator/scanner_model.h"

namespace emulator {

inline SenseData IllegalRequest(std::uint8_t asc, std::uint8_t ascq = 0) { return {kSenseIllegalRequest, asc, ascq}; }
inline const SenseData kInvalidOpcode = IllegalRequest(0x20);
inline const SenseData kInvalidCdbField = IllegalRequest(0x24);
inline const SenseData kInvalidField = IllegalRequest(0x26);
inline const SenseData kInvalidListLength = IllegalRequest(0x1A);
inline const SenseData kNvramWriteFailed{0x4, 0x44, 0x03}; // hardware error: NVM write failed
inline const SenseData kAdfEmpty{kSenseNotReady, 0x80, 0x03};
inline const SenseData kCalibrationFailed{0x4, 0x60, 0x00}; // hardware error: lamp failure

// The outcome of a command: its status, the data-in phase, and for CHECK CONDITION the sense.
struct ScannerModel::Answer {
    std::uint8_t status = kStatusGood;
    std::vector<std::uint8_t> dataIn;
    SenseData sense;

    static Answer Good(std::vector<std::uint8_t> data = {}) { return {kStatusGood, std::move(data), {}}; }
    static Answer Check(const SenseData& sense, std::vector<std::uint8_t> data = {})
    {
        return {kStatusCheckCondition, std::move(data), sense};
    }
};

// One READ or SEND as its command block names it.
struct ScannerModel::Transfer {
    CommandSet set = CommandSet::New;
    std::uint16_t dataType = 0;
    std::uint16_t qualifier = 0; // SCSI set only
    std::uint32_t length = 0;    // the block's transfer length
    std::span<const std::uint8_t> data; // SEND: what arrived
};

// Which command sets a data type exists in.
enum class Sets : std::uint8_t { New = 1, Scsi = 2, Both = 3 };

inline bool InSet(Sets sets, CommandSet set)
{
    return (static_cast<std::uint8_t>(sets) & (set == CommandSet::New ? 1 : 2)) != 0;
}

// One row of a data-type table.
struct ScannerModel::DataType {
    std::uint16_t dataType;
    Sets sets;
    bool send;
    Answer (ScannerModel::*handler)(const Transfer&);
    // SEND: whether the block is well formed (length and header); nullptr: the handler checks.
    bool (*wellFormed)(const Transfer&);
    // READ of a stored record: header bytes the New set puts in front of it.
    std::uint8_t newPrefix;
};

} // namespace emulator
