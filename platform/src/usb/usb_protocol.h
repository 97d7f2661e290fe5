// Messages between a USB device handle and the host that serves the device (not a public header).
//
// One stream connection per handle. The handle sends Open once, then Submit frames, each with
// an id of its own; the host answers every Submit with Complete, preceded by Pending when the
// request cannot complete at once. A Complete can overtake its Pending; the handle then
// treats the request as completed at once.
#pragma once

#include <cstdint>

namespace platform::usbwire {

enum MessageType : std::uint32_t {
    kOpen = 1,             // payload: the interface path (UTF-8); answered by kOpenResult
    kOpenResult = 2,       // arg0: Win32 error (0 = open)
    kSubmit = 3,           // id; arg0: TransferKind; arg1: bytes wanted (reads); payload below
    kPending = 4,          // id: that request waits
    kComplete = 5,         // id; arg0: Win32 error; arg1: bytes moved; payload: data read
    kCancelAll = 6,        // complete every request of this connection with 995
    kTestControl = 7,      // payload: a request of the test rig; answered by kTestControlReply
    kTestControlReply = 8, // payload: the device's answer
};

// What a Submit asks for, and its payload:
enum class TransferKind : std::uint32_t {
    ControlOut = 1, // 8-byte setup packet, then the data stage
    ControlIn = 2,  // 8-byte setup packet; arg1 = wLength
    BulkIn = 3,     // nothing; arg1 = buffer size
    BulkOut = 4,    // the unit
    Interrupt = 5,  // nothing; arg1 = buffer size
    ResetPipe = 6,  // 4-byte pipe number, little-endian
    CancelPipe = 7, // 4-byte pipe number, little-endian
};

inline constexpr std::uint32_t kSetupPacketSize = 8;

} // namespace platform::usbwire
