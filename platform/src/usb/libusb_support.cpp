// The real-device back end's libusb context and event thread, descriptor checks and result mapping.
#include "libusb_support.h"

#include <cstdio>
#include <thread>

#include "platform/errors.h"

namespace platform::realusb {
namespace {

// The context and its event thread, made once and kept for the process's life.
class EventLoop {
public:
    // If libusb_init fails, the context stays null and no thread starts. This matters because
    // libusb takes a null context to mean its default one, so the loop must not run with it.
    EventLoop()
    {
        if (libusb_init(&context_) != 0) {
            context_ = nullptr;
            return;
        }
        // The loop has no exit and the thread is never joined, so this object must outlive it:
        // destroying a joinable std::thread ends the process. Transfer callbacks run on this
        // thread, so one that blocks holds up the completion of other transfers.
        thread_ = std::thread([this] {
            for (;;)
                libusb_handle_events(context_);
        });
    }

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    libusb_context* context() const { return context_; }

private:
    libusb_context* context_ = nullptr;
    std::thread thread_;
};

// The low 11 bits hold the packet size and the bits above them are other fields, so 0x1400 counts
// as 1024 bytes.
bool IsUsable(const libusb_endpoint_descriptor& endpoint) { return (endpoint.wMaxPacketSize & 0x7FF) != 0; }

} // namespace

libusb_context* Context()
{
    // Never destroyed: its thread and libusb's own go on waiting until the process has gone, so
    // none of them is ending while the process exits, where a leak check at the exit could not
    // stop it (the kernel lets go of the devices with the process).
    static EventLoop* const loop = new EventLoop;
    // The static is initialised once even when threads race here. A failed start is kept too:
    // later calls return null again without a retry.
    return loop->context();
}

std::optional<ScannerInterface> FindScannerInterface(const libusb_config_descriptor& config, std::string& problem)
{
    if (!config.interface || config.bNumInterfaces == 0) {
        problem = "the configuration has no interface";
        return std::nullopt;
    }
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        if (!interface.altsetting || interface.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        // Starts empty for each interface, so endpoints of two interfaces are never combined.
        ScannerInterface found;
        // Claiming takes the descriptor's number, which need not equal the index i.
        found.number = setting.bInterfaceNumber;
        for (int e = 0; setting.endpoint && e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if (!IsUsable(endpoint))
                continue;
            // The top address bit gives the direction: 0x81 is in, 0x02 is out.
            const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            switch (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) {
            case LIBUSB_TRANSFER_TYPE_BULK: {
                std::uint8_t& slot = in ? found.bulkIn : found.bulkOut;
                // Zero can mean "not found yet" because endpoint 0 is the control pipe and has no
                // endpoint descriptor. The first match wins.
                if (!slot)
                    slot = endpoint.bEndpointAddress;
                break;
            }
            case LIBUSB_TRANSFER_TYPE_INTERRUPT:
                if (in && !found.interruptIn) {
                    found.interruptIn = endpoint.bEndpointAddress;
                    // ClaimedDevice::Prepare makes its interrupt buffer at least this large, so a
                    // whole packet fits even when the caller asks for less.
                    found.interruptPacketSize = endpoint.wMaxPacketSize & 0x7FF;
                }
                break;
            default: break;
            }
        }
        if (found.bulkIn && found.bulkOut && found.interruptIn)
            return found;
    }
    problem = "no interface has a bulk-in, a bulk-out and an interrupt-in endpoint";
    return std::nullopt;
}

std::string LocationName(std::uint8_t bus, std::span<const std::uint8_t> ports)
{
    std::string name = std::to_string(bus);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Bus 1 with ports {4, 2} gives "1-4.2"; with no ports the name is just "1".
        name += i == 0 ? '-' : '.';
        name += std::to_string(ports[i]);
    }
    return name;
}

std::string DeviceNodeName(std::uint8_t bus, std::uint8_t address)
{
    char name[32];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03u/%03u", bus, address);
    return name;
}

DWORD TransferError(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_CANCELLED: return ERROR_OPERATION_ABORTED;
    case LIBUSB_TRANSFER_TIMED_OUT: return WAIT_TIMEOUT;
    case LIBUSB_TRANSFER_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
    case LIBUSB_TRANSFER_ERROR:
    default: return ERROR_GEN_FAILURE;
    }
}

// Codes without a case, such as LIBUSB_ERROR_BUSY, become ERROR_GEN_FAILURE, so Claim checks for
// busy itself before calling this.
DWORD CallError(int result)
{
    switch (result) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_TIMEOUT: return WAIT_TIMEOUT;
    case LIBUSB_ERROR_INTERRUPTED: return ERROR_OPERATION_ABORTED;
    case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace platform::realusb
