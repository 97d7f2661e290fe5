// What the service uses of the driver's C interface: the two entry points, the control-code
// words and the result codes it branches on.
#pragma once

#include <cstddef>

#include "platform/com/bstr.h"
#include "platform/types.h"

namespace halsvc {

// BOOL Control(pvDevHandle, dwControlCode, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize, pstrErrorOut)
using LldControlFunction = BOOL (*)(void* deviceHandle, DWORD code, BSTR textIn, BSTR* textOut, void* bufferIn,
                                    std::size_t sizeIn, void* bufferOut, std::size_t* sizeOut, BSTR* resultXml);
// BOOL Read(pvDevHandle, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary)
using LldReadFunction = BOOL (*)(void* deviceHandle, BYTE* buffer, std::size_t* size, BSTR* metadata,
                                 DWORD* boundary);

enum LldCode : DWORD {
    LLD_CC_LOCK_SCANNER = 0x90000001,
    LLD_CC_UNLOCK_SCANNER = 0x80000002,
    LLD_CC_GET_SCANNERS = 0x20000003,
    LLD_CC_OPEN_SCANNER = 0x48000004,
    LLD_CC_CLOSE_SCANNER = 0x80000005,
    LLD_CC_STATUS = 0x88000008,
    LLD_CC_INFO = 0xA0000009,
    LLD_CC_POLL_SENSOR = 0xC800000A,
    LLD_CC_GET_SUPPORTED = 0xA000000B,
    LLD_CC_GET_CURRENT = 0xA000000C,
    LLD_CC_SET_CURRENT = 0xC000000D,
    LLD_CC_RESET_SETTINGS = 0xA000000E,
    LLD_CC_RESET_HARDWARE = 0x8000000F,
    LLD_CC_CANCEL_OPERATION = 0x80000010,
    LLD_CC_GET_FIRMWARE_VERSION = 0xA0000011,
    LLD_CC_WRITE_FIRMWARE = 0xD0000012,
    LLD_CC_POLL_BUTTON = 0xC8000013,
    LLD_CC_EXEC_CONTROL = 0xD0000016,
    LLD_CC_RESET_SCANNER_COUNTER = 0xD0000017,
    LLD_CC_SESSION_STATE_CHANGED = 0x94000018,
    LLD_CC_GET_CALIBRATION_STATUS = 0xB8000019,
    LLD_CC_START_CALIBRATION = 0xA000001A,
    LLD_CC_POLL_BUTTONS = 0xA000001B,
    LLD_CC_WRITE_DEFAULT_FIRMWARE = 0x8000001E,
    LLD_CC_GET_CLEANING_STATUS = 0xB800001F,
    LLD_CC_START_CLEANING = 0xA0000020,
    LLD_CC_LCD_SPLASH = 0x80000021,
    LLD_CC_SET_LCD_COLORS = 0x90000022,
    LLD_CC_WRITE_TO_LCD = 0x90000023,
    LLD_CC_PASS_THROUGH = 0xE0000024,
    LLD_CC_SET_PAGE_NUMBER = 0x90000026,
    LLD_CC_CONTROL = 0x80000027,
    LLD_CC_GET_DFD_INFO = 0xA0000028,
    LLD_CC_SET_TRAY_HEIGHT = 0x90000029,
};

// Session event sent just before a close.
inline constexpr DWORD LLD_SESSION_CLOSE_PENDING = 0x8024;
// The driver's result code for "in use by another caller or process".
inline constexpr int LLD_ERR_IN_USE = 0x8008;
// Scan boundary from which on the job has ended.
inline constexpr DWORD kBoundaryJobEnded = 6;

} // namespace halsvc
