// What a USB device handle is behind its HANDLE, whichever back end reaches the device: the
// emulator's socket or libusb for a real device (not a public header).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/handles.h"
#include "platform/usb.h"
#include "usb_protocol.h"

namespace platform {

// OVERLAPPED::Internal of a failed transfer: this mark with the Win32 error in the low bits.
inline constexpr ULONG_PTR kFailureMark = 0xE0000000u;

inline std::atomic_ref<ULONG_PTR> StatusOf(OVERLAPPED& overlapped)
{
    return std::atomic_ref<ULONG_PTR>(overlapped.Internal);
}

// Records a transfer's end in its OVERLAPPED (count, then status) and returns the event to
// signal once the caller's locks are released. The event is read before the status is
// published: a caller that sees the status may end the OVERLAPPED's life at once.
inline HANDLE FinishOverlapped(OVERLAPPED& overlapped, DWORD error, DWORD moved)
{
    const HANDLE event = overlapped.hEvent;
    overlapped.InternalHigh = error == 0 ? moved : 0;
    StatusOf(overlapped).store(error == 0 ? 0 : (kFailureMark | error), std::memory_order_release);
    return event;
}

// One open device handle. Thread-safe: any thread may submit, wait or cancel.
class UsbTransport : public KernelObject {
public:
    // Starts one transfer; Windows' result for an overlapped call. The payload is laid out as
    // usb_protocol.h describes for each kind; reads land in buffer (at most capacity bytes).
    virtual BOOL Submit(usbwire::TransferKind kind, std::uint32_t wanted, std::vector<std::uint8_t> payload,
                        void* buffer, std::uint32_t capacity, DWORD* bytes, OVERLAPPED& overlapped) = 0;
    // Cancels every transfer of this handle still in flight; does not wait.
    virtual void CancelAll() = 0;
    // Blocks until the transfer behind overlapped is no longer in flight.
    virtual void WaitForCompletion(OVERLAPPED& overlapped) = 0;
};

} // namespace platform
