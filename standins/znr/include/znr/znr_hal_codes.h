// The HAL's control codes (the low byte of IZNRHAL::Control's control word) and its own
// result codes, shared by every server and client of IZNRHAL.
#pragma once

#include "platform/errors.h"
#include "platform/types.h"

// Control word: bits 0-7 the code, 8-23 a value, 24-31 flags; bit 31 marks an extended code.
inline constexpr LONG ZNRHAL_CC_CODE_MASK = 0xFF;
inline constexpr std::uint32_t ZNRHAL_CC_EXTENDED = 0x80000000u;

enum ZNRHALControlCode : LONG {
    ZNRHAL_CC_GET_SCANNERS = 0,
    ZNRHAL_CC_STATUS = 3,
    ZNRHAL_CC_INFO = 4,
    ZNRHAL_CC_POLL_SENSOR = 5,
    ZNRHAL_CC_GET_SUPPORTED = 6,
    ZNRHAL_CC_GET_CURRENT = 7,
    ZNRHAL_CC_SET_CURRENT = 8,
    ZNRHAL_CC_RESET_SETTINGS = 9,
    ZNRHAL_CC_RESET_HARDWARE = 10,
    ZNRHAL_CC_CANCEL_OPERATION = 11,
    ZNRHAL_CC_GET_FIRMWARE_VERSION = 12,
    ZNRHAL_CC_WRITE_FIRMWARE = 13,
    ZNRHAL_CC_OPEN_SCANNER = 14,
    ZNRHAL_CC_CLOSE_SCANNER = 15,
    ZNRHAL_CC_ALLOCATE_RBLOCKS = 16,
    ZNRHAL_CC_RELEASE_RBLOCKS = 17,
    ZNRHAL_CC_EXEC_CONTROL = 18,
    ZNRHAL_CC_RESET_SCANNER_COUNTER = 19,
    ZNRHAL_CC_ALLOCATEVBUFF = 20,
    ZNRHAL_CC_RELEASEVBUFF = 21,
    ZNRHAL_CC_WRITE_DEFAULT_FIRMWARE = 22,
    ZNRHAL_CC_START_CALIBRATION = 23,
    ZNRHAL_CC_GET_CALIBRATION_STATUS = 24,
    ZNRHAL_CC_START_CLEANING = 25,
    ZNRHAL_CC_GET_CLEANING_STATUS = 26,
    ZNRHAL_CC_LCD_SPLASH = 27,
    ZNRHAL_CC_SET_LCD_COLORS = 28,
    ZNRHAL_CC_WRITE_TO_LCD = 29,
    ZNRHAL_CC_PASS_THROUGH = 30,
    ZNRHAL_CC_POLL_BUTTON = 31,
    ZNRHAL_CC_POLL_BUTTONS = 32,
    ZNRHAL_CC_DISABLE_BUTTON_THREAD = 33,
    ZNRHAL_CC_ENABLE_BUTTON_THREAD = 34,
    ZNRHAL_CC_SET_PROCESS_ID = 35,
    ZNRHAL_CC_EXTRACT_HELP = 36,
    ZNRHAL_CC_SET_PAGE_NUMBER = 37,
    ZNRHAL_CC_CONTROL = 38,
    ZNRHAL_CC_GET_DFD_INFO = 39,
    ZNRHAL_CC_SET_TRAY_HEIGHT = 40,
};

// Read on an object that is not locked.
inline constexpr HRESULT ZNRHAL_E_NOT_LOCKED = MakeHResult(0xE0010001u);
// Read with a session boundary outside 1 to 6.
inline constexpr HRESULT ZNRHAL_E_INVALID_BOUNDARY = MakeHResult(0xE0010007u);
// A success code: the scanner is in use by another process or session (ERROR_BUSY).
inline constexpr HRESULT ZNRHAL_S_IN_USE = 170;
// A success code: the driver call behind a control code failed.
inline constexpr HRESULT ZNRHAL_S_DRIVER_FAILED = 12;

// Scan boundaries (SessionBoundary): where a Read stops and what its last chunk ended.
enum ZNRSessionBoundary : LONG {
    ZNR_BOUNDARY_IMAGE = 1,     // inside an image
    ZNR_BOUNDARY_SIDE = 2,      // one side's image ended, the other side follows
    ZNR_BOUNDARY_SHEET = 3,     // the sheet ended
    ZNR_BOUNDARY_JOB = 6,       // no job, or the job ended (also after an error)
};
