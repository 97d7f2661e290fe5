// The emulated Q480 behind the USB stand-in: the scanner model served on its device's socket,
// with the test rig's control requests. Runs in a test process or as the q480-emulator daemon.
//
// In a test: InstallScanner(IdentityFor(0)) in a fresh machine root, then
//   EmulatedScanner scanner({identity.instance, identity.serialNumber});  scanner.Start();
// and open identity.interfacePath with CreateFileW; the rig is scanner.model() / scanner.host()
// in process, or ControlClient from any process.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "emulator/scanner_model.h"
#include "platform/usb_device_host.h"

namespace emulator {

struct ScannerOptions {
    std::u16string instance = u"0000"; // the class-key instance the scanner is installed as
    std::string serialNumber = "0000000000000";
    // Keep the NVRAM record in <root>/emulator/nvram-<instance>.bin across runs.
    bool persistNvram = true;
};

// What reached the scanner on the wire, as a traffic observer is told of it: a command block of
// the New set (a vendor control request), a bulk-out unit (a SCSI command block or a command's
// data), or a reset that ended the transaction in progress.
enum class Traffic { CommandBlock, BulkOut, Reset };
// Called on the host's thread with the unit (empty for a reset) and the scanner's reaction.
using TrafficObserver = std::function<void(Traffic, std::span<const std::uint8_t> unit, const Reaction& reaction)>;

// Thread-safe. Destruction stops serving.
class EmulatedScanner : private platform::UsbDeviceBackend {
public:
    explicit EmulatedScanner(const ScannerOptions& options);
    ~EmulatedScanner() override;
    EmulatedScanner(const EmulatedScanner&) = delete;
    EmulatedScanner& operator=(const EmulatedScanner&) = delete;

    // Set before Start: told of everything the scanner takes on its command pipes.
    void SetTrafficObserver(TrafficObserver observer) { observer_ = std::move(observer); }
    // Starts serving the instance's socket and lists the device present (an installed one; its
    // cable plugged); false when that cannot be done (someone else serves it).
    bool Start();
    void Stop();
    // Blocks until the rig (or RequestShutdown) asks for a shutdown (the daemon's main thread waits here).
    void WaitForShutdownRequest();
    void RequestShutdown();

    // Posts a press of the buttons on the interrupt pipe (see ScannerModel::ButtonPress).
    void PressButtons(std::span<const std::uint8_t> indexes, bool longPress, std::uint8_t function);

    ScannerModel& model() { return model_; }
    platform::UsbDeviceHost& host() { return host_; }

    // Answers one request of the test rig, as the host hands it over from the socket.
    std::vector<std::uint8_t> TestControl(std::span<const std::uint8_t> request) override;

    // Where an instance's NVRAM record persists.
    static std::filesystem::path NvramFile(std::u16string_view instance);

private:
    platform::UsbReply ControlRequest(const platform::UsbSetupPacket& setup, std::span<const std::uint8_t> dataOut,
                                      std::vector<std::uint8_t>& dataIn) override;
    platform::UsbReply BulkOut(std::span<const std::uint8_t> unit) override;
    void PipeReset(platform::UsbPipe pipe) override;
    void Disconnected() override;

    platform::UsbReply Post(Reaction reaction);
    void Observe(Traffic traffic, std::span<const std::uint8_t> unit, const Reaction& reaction);

    ScannerModel model_;
    const std::u16string instance_;
    platform::UsbDeviceHost host_;
    std::string usbSerial_; // served from the host's thread only
    TrafficObserver observer_;
    std::mutex shutdownMutex_;
    std::condition_variable shutdownRequested_;
    bool shutdown_ = false;
};

} // namespace emulator
