// The records the emulated Q480 reports, in wire order: inquiry, sense, NVRAM.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/scanner_model.h"

namespace emulator {

// The New-set INQUIRY answer: the block as the Q480 lays it out (length in bytes 3-4).
std::vector<std::uint8_t> NewSetInquiryBlock();
// The SCSI-set INQUIRY answer: the 169-byte inquiry record.
std::vector<std::uint8_t> ScsiInquiryRecord();

// REQUEST SENSE answers: the New set's 44-byte block, and the SCSI set's fixed-format sense
// (22 bytes, or 32 with the image fields).
std::vector<std::uint8_t> NewSetSenseBlock(const SenseData& sense);
std::vector<std::uint8_t> ScsiSenseData(const SenseData& sense, std::size_t length);

// The NVRAM record of a new scanner with this serial number.
NvramRecord DefaultNvram(const std::string& serialNumber);
// The New-set NVRAM read answer: a 5-byte header (form byte 2, length in bytes 3-4), then the record.
std::vector<std::uint8_t> NewSetNvramReadBlock(const NvramRecord& record);

// The records READ answers with when the rig set none, by data type: the calibration format,
// lamp and button status, duplex transfer mode, tray ability and the imprinter's records.
std::map<std::uint16_t, std::vector<std::uint8_t>> DefaultReadRecords();

inline constexpr std::size_t kNewSetNvramSendSize = 174;
// The record carried by a New-set NVRAM send block, when the block is well formed.
std::optional<NvramRecord> RecordFromNewSetNvramBlock(std::span<const std::uint8_t> block);

} // namespace emulator
