// Scanner result codes: the reduction of sense data to one code, and each code's English text.
//
// Codes below 256 are the scanner's (SCANNER_ERR_*); the driver's own results (lld_errors.h)
// share the same 32-bit code space.
#pragma once

#include <string>

#include "lld/device/lld_errors.h"
#include "lld/device/scanner_records.h"
#include "platform/types.h"

inline constexpr DWORD SCANNER_ERR_OK = 0;
inline constexpr DWORD SCANNER_ERR_UNKNOWN = 1;
inline constexpr DWORD SCANNER_ERR_PAPER_JAM = 2;
inline constexpr DWORD SCANNER_ERR_DEVICE_NOT_READY = 3;
inline constexpr DWORD SCANNER_ERR_ADF_COVER_OPEN = 4;
inline constexpr DWORD SCANNER_ERR_ADF_EMPTY = 7;
inline constexpr DWORD SCANNER_ERR_ITEM_JAMMED = 8;
inline constexpr DWORD SCANNER_ERR_MULTIFEED = 10;
inline constexpr DWORD SCANNER_ERR_INVALID_FIELD = 12;
inline constexpr DWORD SCANNER_ERR_INVALID_LIST_LENGTH = 13;
inline constexpr DWORD SCANNER_ERR_BAD_PARAMETER = 14;
inline constexpr DWORD SCANNER_ERR_WRONG_PARAMETER = 15;
inline constexpr DWORD SCANNER_ERR_MECHANICAL = 19;
inline constexpr DWORD SCANNER_ERR_INVALID_COMMAND = 21;
inline constexpr DWORD SCANNER_ERR_NO_SENSE = 29;
inline constexpr DWORD SCANNER_ERR_COMMUNICATION = 30;
inline constexpr DWORD SCANNER_ERR_CANCELED = 31;
inline constexpr DWORD SCANNER_ERR_BUS_RESET = 32;
inline constexpr DWORD SCANNER_ERR_INVALID_WINDOW = 33;
inline constexpr DWORD SCANNER_ERR_COMMAND_CLEARED = 34;
inline constexpr DWORD SCANNER_ERR_NVM_WRITE = 35;
inline constexpr DWORD SCANNER_ERR_TARGET_FAILURE = 37;
inline constexpr DWORD SCANNER_ERR_PARITY = 38;
inline constexpr DWORD SCANNER_ERR_MESSAGE = 39;
inline constexpr DWORD SCANNER_ERR_LAMP = 40;
inline constexpr DWORD SCANNER_ERR_LAMP_1 = 41;
inline constexpr DWORD SCANNER_ERR_LAMP_2 = 42;
inline constexpr DWORD SCANNER_ERR_HEAD_POSITION = 43;
inline constexpr DWORD SCANNER_ERR_FIRMWARE_MISMATCH = 44;
inline constexpr DWORD SCANNER_ERR_MULTISOURCE_FEED = 45;
inline constexpr DWORD SCANNER_ERR_FILTER_POSITION = 46;
inline constexpr DWORD SCANNER_ERR_MECHANICAL_POSITION = 47;
inline constexpr DWORD SCANNER_ERR_FLATBED_HOME = 48;
inline constexpr DWORD SCANNER_ERR_ADF_HOME = 49;
inline constexpr DWORD SCANNER_ERR_LOCKED = 50;
inline constexpr DWORD SCANNER_ERR_INVALID_IDENTITY = 51;
inline constexpr DWORD SCANNER_ERR_UNKNOWN_MESSAGE = 52;
inline constexpr DWORD SCANNER_ERR_BUSY = 54;
inline constexpr DWORD SCANNER_ERR_VENDOR_SPECIFIC = 55;
inline constexpr DWORD SCANNER_ERR_INVALID_OPCODE = 56;
inline constexpr DWORD SCANNER_ERR_INVALID_CDB_FIELD = 57;
inline constexpr DWORD SCANNER_ERR_LUN_UNSUPPORTED = 58;
inline constexpr DWORD SCANNER_ERR_DRAM = 59;
inline constexpr DWORD SCANNER_ERR_DRAM_2 = 60;
inline constexpr DWORD SCANNER_ERR_LONG_DOCUMENT = 61;
inline constexpr DWORD SCANNER_ERR_ADF_PREFEEDING = 62;
inline constexpr DWORD SCANNER_ERR_FLATBED_COVER_OPEN = 63;
inline constexpr DWORD SCANNER_ERR_ADF_PAPER_START = 64;
inline constexpr DWORD SCANNER_ERR_MULTI_ADF_END_START = 65;
inline constexpr DWORD SCANNER_ERR_MULTI_ADF_END = 66;
inline constexpr DWORD SCANNER_ERR_BLANK_PAGE = 68;
inline constexpr DWORD SCANNER_ERR_MULTIFEED_WAIT = 70;
inline constexpr DWORD SCANNER_ERR_STAPLE = 73;
inline constexpr DWORD SCANNER_ERR_ADF_CABLE = 75;
inline constexpr DWORD SCANNER_ERR_MISFEED = 78;

// The code for a sense record (host order): a listed ASC/ASCQ pair decides it whatever the key;
// otherwise the sense key (its low four bits) does.
DWORD SenseToScannerError(const EngineSense& sense);

inline constexpr BYTE kSenseKeyUnitAttention = 0x6;

// Whether the sense is a UNIT ATTENTION: news of the unit (a reset, a change of state) that the
// scanner reports in place of running the command.
bool IsUnitAttention(const EngineSense& sense);

// The code of a command the scanner refused with this sense, never 0: SenseToScannerError's, but
// a UNIT ATTENTION that has no code of its own gives SCANNER_ERR_BUS_RESET for a reset (ASC 29)
// and SCANNER_ERR_UNKNOWN for any other news.
DWORD RefusalToScannerError(const EngineSense& sense);

// The English text of a code; "Unknown Error Code" for a code without one.
std::u16string GetScannerErrorString(DWORD code);
