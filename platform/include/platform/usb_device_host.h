// The device side of the USB still-image stand-in: serves one emulated device on its socket.
//
// A device back end (the emulated scanner) implements UsbDeviceBackend; UsbDeviceHost listens
// on the device's socket in the machine root (DeviceSocketPath, owner-only), takes the requests
// of every handle that any process opened on the device, calls the back end for them and
// completes them. Bulk-in data and interrupt records are queued here as discrete units: a read
// of N bytes takes at most N bytes of the head unit and never merges two units.
//
// The host also plays the cable and the bus for tests: plug state, re-enumeration, stalled
// pipes, a silent device, an endless bulk-in stream and slow completions.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Pipe numbers as the still-image driver names them (1 bulk-in, 2 bulk-out); 0 is the
// default control pipe and 3 the interrupt pipe.
enum class UsbPipe : std::uint32_t { Control = 0, BulkIn = 1, BulkOut = 2, Interrupt = 3 };

// The setup stage of a control request.
struct UsbSetupPacket {
    std::uint8_t requestType = 0; // bmRequestType: bit 7 device-to-host
    std::uint8_t request = 0;     // bRequest
    std::uint16_t value = 0;      // wValue
    std::uint16_t index = 0;      // wIndex
    std::uint16_t length = 0;     // wLength
};

// A device's answer to a request: accepted, or a protocol stall (the host sees error 31).
enum class UsbReply { Ack, Stall };

// The emulated device. The host calls it from its serving thread only, one call at a time,
// and never while holding its own lock, so the back end may post units from inside a call.
class UsbDeviceBackend {
public:
    virtual ~UsbDeviceBackend() = default;
    // A control request; dataOut carries the data stage of a host-to-device request, dataIn
    // receives that of a device-to-host one (at most setup.length bytes are delivered).
    virtual UsbReply ControlRequest(const UsbSetupPacket& setup, std::span<const std::uint8_t> dataOut,
                                    std::vector<std::uint8_t>& dataIn) = 0;
    // One unit written to the bulk-out pipe.
    virtual UsbReply BulkOut(std::span<const std::uint8_t> unit) = 0;
    // The host reset a pipe: drop whatever transaction that pipe was part of.
    virtual void PipeReset(UsbPipe pipe) = 0;
    // The device left the bus (unplug or re-enumeration): drop all transaction state.
    virtual void Disconnected() = 0;
    // A request of the test rig (opaque bytes the back end defines); the answer goes back.
    virtual std::vector<std::uint8_t> TestControl(std::span<const std::uint8_t> request) = 0;
};

// Counters of what the host asked of the device, for tests.
struct UsbTransportCounters {
    unsigned pipeResets[4] = {};
    unsigned pipeCancels[4] = {};
    unsigned opens = 0;
};

// Serves one device instance. Thread-safe; the back end must outlive the host.
class UsbDeviceHost {
public:
    // instance: the device's four-digit class-key instance ("0000"), which names its socket.
    UsbDeviceHost(std::u16string instance, UsbDeviceBackend& backend);
    ~UsbDeviceHost(); // stops serving; open handles then fail with "device not connected"
    UsbDeviceHost(const UsbDeviceHost&) = delete;
    UsbDeviceHost& operator=(const UsbDeviceHost&) = delete;

    // Starts listening and serving on a thread of its own; false when the socket cannot be
    // made or another live host already serves the instance.
    bool Start();
    // Stops serving: pending requests complete with "device not connected". Never call it
    // from inside a back-end call (it waits for the serving thread).
    void Stop();

    // The device posts one unit on bulk-in / one record on the interrupt pipe.
    void PostBulkIn(std::vector<std::uint8_t> unit);
    void PostInterrupt(std::vector<std::uint8_t> record);

    // Cable: unplugging completes every pending request with 1167, makes every open handle
    // fail with 1167 for good and marks the device absent in the device list; plugging marks it
    // present again, and new opens succeed. Re-enumeration is an unplug and plug at once.
    void SetPlugged(bool plugged);
    bool IsPlugged() const;
    void Reenumerate();
    // Control pipe: the next control request fails with 31. Bulk pipes: every transfer on
    // the pipe fails with 31 until the host resets it.
    void StallPipe(UsbPipe pipe);
    // A silent device completes no transfer at all (resets and cancels still work).
    void SetSilent(bool silent);
    // An endless device answers every bulk-in read at once with a full buffer of filler.
    void SetEndlessBulkIn(bool endless);
    // A slow device completes each successful transfer only after this delay (0: at once);
    // failures still come at once.
    void SetCompletionDelay(std::chrono::milliseconds delay);

    UsbTransportCounters Counters() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Why no host can ever serve `instance` in this machine root: its socket path is longer than a
// socket name can be. For the set-up and the emulator to name the cause; nullopt when it fits.
std::optional<std::string> DeviceSocketProblem(std::u16string_view instance);

// Sends a request of the test rig to the host serving `instance` (whatever the cable state)
// and returns the back end's answer; nullopt when nobody serves the instance or no answer
// came within timeoutMs.
std::optional<std::vector<std::uint8_t>> SendTestControl(std::u16string_view instance,
                                                         std::span<const std::uint8_t> request, int timeoutMs = 5000);

} // namespace platform
