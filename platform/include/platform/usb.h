// The USB still-image device: open a device interface path, overlapped bulk transfers, the
// still-image driver's I/O controls, completion and cancel, with Windows' names and errors.
//
// A handle talks to the host that serves the device (usb_device_host.h) over the device's
// socket in the machine root. Every transfer is overlapped: it completes at once (TRUE, the
// byte count set, the event signalled) or answers FALSE with ERROR_IO_PENDING and completes
// later, signalling OVERLAPPED::hEvent. Results: ERROR_OPERATION_ABORTED (995) cancelled,
// ERROR_GEN_FAILURE (31) stalled pipe, ERROR_DEVICE_NOT_CONNECTED (1167) the device left the
// bus or its host stopped. Transfers never time out here; the caller waits with its own
// time-out and cancels. The caller's buffer and OVERLAPPED must stay valid until the transfer
// has completed (also after a cancel). Several handles, in any processes, may be open on one
// device; bulk-in units go to the oldest waiting read of any handle. A wait of this layer for
// the host (an open's answer, a transfer's start, a cancel's) ends when a quit is posted to the
// waiting thread (WM_QUIT), as a message-pumping wait ends: the transfer then reports pending,
// and a cancelled one completes as cancelled at once.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/types.h"

// The USB identity of the scanner model this machine carries, shared by the driver, the
// emulated scanner and the machine set-up.
namespace platform {
inline constexpr DWORD kScannerUsbVendorId = 0x1A2B;
inline constexpr DWORD kScannerUsbProductId = 0x0507;
} // namespace platform

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_SESSION_AWARE = 0x00800000;

// OVERLAPPED::Internal while a transfer is in flight.
inline constexpr ULONG_PTR STATUS_PENDING = 0x103;

struct OVERLAPPED {
    ULONG_PTR Internal;     // STATUS_PENDING in flight; 0 done; else the failure (opaque)
    ULONG_PTR InternalHigh; // bytes moved
    DWORD Offset;           // unused for devices
    DWORD OffsetHigh;
    HANDLE hEvent; // manual-reset event: reset when a transfer starts, signalled when it completes
};
using LPOVERLAPPED = OVERLAPPED*;

// The still-image driver's I/O controls.
inline constexpr DWORD IOCTL_CANCEL_IO = 0x80002004;            // in: 4-byte pipe type; no output
inline constexpr DWORD IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008; // no input; out: the interrupt record
inline constexpr DWORD IOCTL_RESET_PIPE = 0x8000201C;           // in: 4-byte pipe type; no output
inline constexpr DWORD IOCTL_SEND_USB_REQUEST = 0x80002024;     // in: IO_BLOCK_EX; out: the data stage

// The still-image driver's pipe types: the interrupt (event) pipe and the two bulk data pipes.
inline constexpr DWORD STILL_IMAGE_EVENT_PIPE = 0;
inline constexpr DWORD STILL_IMAGE_READ_DATA_PIPE = 1;
inline constexpr DWORD STILL_IMAGE_WRITE_DATA_PIPE = 2;

// The 24-byte control-request block of IOCTL_SEND_USB_REQUEST.
struct IO_BLOCK_EX {
    ULONG uOffset;          // wValue
    ULONG uLength;          // wLength: bytes of the data stage
    BYTE* pbyData;          // the data stage (null: the output buffer carries it)
    ULONG uIndex;           // wIndex
    BYTE bRequest;
    BYTE bmRequestType;
    BYTE fTransferDirectionIn; // non-zero (or bmRequestType bit 7): device to host
    BYTE reserved;
};
static_assert(sizeof(void*) != 8 || sizeof(IO_BLOCK_EX) == 24, "IO_BLOCK_EX is 24 bytes on a 64-bit build");

// Opens a device interface path (as SetupDiGetDeviceInterfaceDetailW gives it; ASCII case does
// not matter), or with OPEN_EXISTING a host controller or hub of usb_host_controller.h (whose
// I/O controls DeviceIoControl answers at once, without OVERLAPPED). A device path must name
// a present device; it needs OPEN_EXISTING and FILE_FLAG_OVERLAPPED (else
// ERROR_NOT_SUPPORTED); FILE_FLAG_SESSION_AWARE, attributes, sharing and security are accepted
// and ignored. Fails with ERROR_FILE_NOT_FOUND when the path names no present device or nobody
// serves it, ERROR_OPERATION_ABORTED when a quit posted to the calling thread ended the wait for
// the host's answer. Blocks at most a few seconds for that answer. Close with CloseHandle, which
// cancels the handle's transfers.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// One transfer on the bulk-in (read) or bulk-out (write) pipe. A read takes at most `size`
// bytes of one unit the device sent; a write hands the bytes to the device as one unit.
// overlapped is required (else ERROR_INVALID_PARAMETER). See the file comment for results.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped);

// One of the I/O controls above, overlapped like a transfer. IOCTL_SEND_USB_REQUEST sends a
// control request: host to device, its data stage comes from pbyData (or the output buffer);
// device to host, it lands in the output buffer (at most outSize bytes). Unknown codes:
// ERROR_INVALID_FUNCTION; malformed input: ERROR_INVALID_PARAMETER.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped);

// The result of a transfer. Still in flight: with wait FALSE, ERROR_IO_INCOMPLETE; with wait
// TRUE, blocks until it completes (a cancelled or abandoned transfer always completes).
// Done: TRUE with the byte count, or FALSE with the transfer's error.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);

// Cancels every transfer in flight on the handle (from any thread of this process); each
// completes with ERROR_OPERATION_ABORTED unless it completed first. Does not wait.
BOOL CancelIo(HANDLE file);
