// The interface of scanlld: its two exports, the driver control codes, the driver status and the
// scan boundaries. Callers load the library by name and bind the exports by these names.
//
// Every answer text is a BSTR that the driver allocates and the caller frees. A result XML
//   <Result><ErrorCode>code</ErrorCode><Description>text</Description></Result>
// goes to *pstrErrorOut (Control) or *pstrMetaOut (Read) whenever the call named an open driver
// object; codes below 256 are the scanner's, the driver's own are in lld_errors.h.
#pragma once

#include <cstddef>

#include "lld/device/lld_errors.h"
#include "platform/com/bstr.h"
#include "platform/types.h"

// Export names, for GetProcAddress.
inline constexpr const char kScanLldControlExport[] = "Control";
inline constexpr const char kScanLldReadExport[] = "Read";
// The library's Windows file name, for LoadLibraryW.
inline constexpr const char16_t kScanLldFileName[] = u"scanlld.dll";

// Control(pvDevHandle, dwControlCode, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize,
// pstrErrorOut): non-zero for success. *pstOutBuffSize is the capacity of pOut on entry and the
// bytes written on return. Control never frees a value it overwrites.
using ScanLldControlFn = BOOL (*)(void* pvDevHandle, DWORD dwControlCode, const WCHAR* strIn, BSTR* pstrOut,
                                  void* pIn, std::size_t stSizeIn, void* pOut, std::size_t* pstOutBuffSize,
                                  BSTR* pstrErrorOut);
// Read(pvDevHandle, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary): one chunk of image
// data; *pstActualSizeOut is the capacity on entry and the bytes delivered on return.
using ScanLldReadFn = BOOL (*)(void* pvDevHandle, BYTE* pbyBufferOut, std::size_t* pstActualSizeOut,
                               BSTR* pstrMetaOut, DWORD* pdwBoundary);

// ---- The control-code word: flag bits 26-31, the operation in bits 0-7 ----
inline constexpr DWORD LLD_CCF_DEVICE = 0x80000000;      // names an open driver object
inline constexpr DWORD LLD_CCF_XML_IN = 0x40000000;      // strIn required
inline constexpr DWORD LLD_CCF_XML_OUT = 0x20000000;     // pstrOut required
inline constexpr DWORD LLD_CCF_BUFFER_IN = 0x10000000;   // pIn and a non-zero stSizeIn required
inline constexpr DWORD LLD_CCF_VALUE_OUT = 0x08000000;   // pOut, pstOutBuffSize and a capacity required
inline constexpr DWORD LLD_CCF_SHARED_LOCK = 0x04000000; // may run while another call holds the object

inline constexpr DWORD LLD_CC_LOCK_SCANNER = 0x90000001;
inline constexpr DWORD LLD_CC_UNLOCK_SCANNER = 0x80000002;
inline constexpr DWORD LLD_CC_GET_SCANNERS = 0x20000003;
inline constexpr DWORD LLD_CC_OPEN_SCANNER = 0x48000004;
inline constexpr DWORD LLD_CC_CLOSE_SCANNER = 0x80000005;
inline constexpr DWORD LLD_CC_GET_NAMESPACES = 0x20000006;
inline constexpr DWORD LLD_CC_GET_SCHEMA = 0x60000007;
inline constexpr DWORD LLD_CC_STATUS = 0x88000008;
inline constexpr DWORD LLD_CC_INFO = 0xA0000009;
inline constexpr DWORD LLD_CC_POLL_SENSOR = 0xC800000A;
inline constexpr DWORD LLD_CC_GET_SUPPORTED = 0xA000000B;
inline constexpr DWORD LLD_CC_GET_CURRENT = 0xA000000C;
inline constexpr DWORD LLD_CC_SET_CURRENT = 0xC000000D;
inline constexpr DWORD LLD_CC_RESET_SETTINGS = 0xA000000E;
inline constexpr DWORD LLD_CC_RESET_HARDWARE = 0x8000000F;
inline constexpr DWORD LLD_CC_CANCEL_OPERATION = 0x80000010;
inline constexpr DWORD LLD_CC_GET_FIRMWARE_VERSION = 0xA0000011;
inline constexpr DWORD LLD_CC_WRITE_FIRMWARE = 0xD0000012;
inline constexpr DWORD LLD_CC_POLL_BUTTON = 0xC8000013;
inline constexpr DWORD LLD_CC_GET_INDICATOR = 0xC8000014;
inline constexpr DWORD LLD_CC_SET_INDICATOR = 0xD0000015;
inline constexpr DWORD LLD_CC_EXEC_CONTROL = 0xD0000016;
inline constexpr DWORD LLD_CC_RESET_SCANNER_COUNTER = 0xD0000017;
inline constexpr DWORD LLD_CC_SESSION_STATE_CHANGED = 0x94000018;
inline constexpr DWORD LLD_CC_GET_CALIBRATION_STATUS = 0xB8000019;
inline constexpr DWORD LLD_CC_START_CALIBRATION = 0xA000001A;
inline constexpr DWORD LLD_CC_POLL_BUTTONS = 0xA000001B;
inline constexpr DWORD LLD_CC_GET_BACKGROUND_DATA = 0xA000001D;
inline constexpr DWORD LLD_CC_WRITE_DEFAULT_FIRMWARE = 0x8000001E;
inline constexpr DWORD LLD_CC_GET_CLEANING_STATUS = 0xB800001F;
inline constexpr DWORD LLD_CC_START_CLEANING = 0xA0000020;
inline constexpr DWORD LLD_CC_LCD_SPLASH = 0x80000021;
inline constexpr DWORD LLD_CC_SET_LCD_COLORS = 0x90000022;
inline constexpr DWORD LLD_CC_WRITE_TO_LCD = 0x90000023;
inline constexpr DWORD LLD_CC_PASS_THROUGH = 0xE0000024;
inline constexpr DWORD LLD_CC_CONTROL_WITH_DATA = 0xD0000025;
inline constexpr DWORD LLD_CC_SET_PAGE_NUMBER = 0x90000026;
inline constexpr DWORD LLD_CC_CONTROL = 0x80000027;
inline constexpr DWORD LLD_CC_GET_DFD_INFO = 0xA0000028;
inline constexpr DWORD LLD_CC_SET_TRAY_HEIGHT = 0x90000029;
// pIn: a 16-bit string number at byte 8, then the UTF-16 text up to stSizeIn (inline, bounded).
inline constexpr DWORD LLD_CC_SEND_LCD_STRING = 0x9000002A;

// ---- Driver status (LLD_CC_STATUS) ----
inline constexpr DWORD LLD_STATUS_CLOSED = 0;
inline constexpr DWORD LLD_STATUS_OPEN = 1;
inline constexpr DWORD LLD_STATUS_LOCKED = 2;
inline constexpr DWORD LLD_STATUS_WARMING_UP = 3;
inline constexpr DWORD LLD_STATUS_SCANNING = 4;
inline constexpr DWORD LLD_STATUS_CALIBRATING = 5;

// ---- Scan boundary (Read's *pdwBoundary) ----
inline constexpr DWORD LLD_BOUNDARY_IN_IMAGE = 1;
inline constexpr DWORD LLD_BOUNDARY_SIDE_END = 2;
inline constexpr DWORD LLD_BOUNDARY_SHEET_END = 3;
inline constexpr DWORD LLD_BOUNDARY_JOB_END = 6;

// ---- Read results that are no failure of the scan ----
// No paper after a double-feed decision: the job ends (boundary 6) with no data.
inline constexpr DWORD LLD_READ_ADF_EMPTY = 69;
// The next chunk does not fit the capacity offered: nothing is read, the boundary is the current state.
inline constexpr DWORD LLD_READ_BUFFER_TOO_SMALL = 77;

// ---- Session-state inputs (LLD_CC_SESSION_STATE_CHANGED) beyond the service's event types ----
inline constexpr DWORD LLD_SESSION_RESUME = 0x4112;
// LLD_SESSION_RESUME's input when it says when the machine resumed (GetTickCount64): the presses
// recorded since then are kept. Its state alone (four bytes) clears every press.
struct LLD_RESUME_INPUT {
    DWORD state; // LLD_SESSION_RESUME
    DWORD reserved;
    ULONGLONG resumedAtTick;
};
inline constexpr DWORD LLD_SESSION_CLOSE_PENDING = 0x8024;
// The service's device events that the driver acts on.
inline constexpr DWORD LLD_SESSION_DEVICE_ARRIVAL = 0x8000;
inline constexpr DWORD LLD_SESSION_DEVICE_REMOVED = 0x8004;
