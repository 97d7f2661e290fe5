// Device handles on a real scanner: the claimed interface and overlapped transfers on libusb's
// asynchronous API, with the emulator back end's results.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>

#include "../common/told_once.h"
#include "libusb_support.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb_device_host.h"
#include "real_usb.h"

namespace platform::realusb {
namespace {

using usbwire::TransferKind;

class ClaimedDevice;

// One transfer in flight, kept in its device's list until libusb hands it back.
struct Transfer {
    ClaimedDevice* device;
    const void* owner; // the handle that started it
    TransferKind kind;
    OVERLAPPED* overlapped;
    void* buffer;           // where a read's data goes; null for writes
    std::uint32_t capacity; // its size
    std::vector<std::uint8_t> storage; // what libusb moves, when not the caller's buffer
    libusb_transfer* transfer = nullptr;
};

// Completes an overlapped call at once: TRUE with the count, or FALSE with the error.
BOOL CompleteAtOnce(OVERLAPPED& overlapped, DWORD error, DWORD moved, DWORD* bytes)
{
    if (HANDLE event = FinishOverlapped(overlapped, error, moved))
        SetEvent(event);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    if (bytes)
        *bytes = moved;
    return TRUE;
}

// The scanner interface this process claimed; shared by the process's handles on the device.
class ClaimedDevice {
public:
    ClaimedDevice(libusb_device_handle* handle, const ScannerInterface& layout) : handle_(handle), layout_(layout) {}
    ~ClaimedDevice()
    {
        libusb_release_interface(handle_, layout_.number);
        libusb_close(handle_);
    }
    ClaimedDevice(const ClaimedDevice&) = delete;
    ClaimedDevice& operator=(const ClaimedDevice&) = delete;

    bool IsGone()
    {
        std::lock_guard lock(mutex_);
        return gone_;
    }

    // Starts a bulk, interrupt or control transfer for `owner`; FALSE with ERROR_IO_PENDING,
    // or FALSE with the error when it could not start.
    // wanted: the bytes a read asks for; buffer and capacity: where they go.
    BOOL Start(const void* owner, TransferKind kind, std::uint32_t wanted, std::vector<std::uint8_t> payload,
               void* buffer, std::uint32_t capacity, DWORD* bytes, OVERLAPPED& overlapped);
    // Pipe reset (cancel, then clear halt) or pipe cancel; completes at once.
    BOOL ResetOrCancelPipe(TransferKind kind, UsbPipe pipe, DWORD* bytes, OVERLAPPED& overlapped);
    void CancelOwnedBy(const void* owner);
    void WaitUntilNoneOwnedBy(const void* owner);
    void WaitForCompletion(OVERLAPPED& overlapped);

private:
    static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer);
    void Finish(Transfer& done);
    bool Prepare(Transfer& transfer, std::vector<std::uint8_t> payload, std::uint32_t wanted);
    std::uint8_t EndpointOf(UsbPipe pipe) const;
    void CancelLocked(const std::function<bool(const Transfer&)>& which);

    libusb_device_handle* const handle_;
    const ScannerInterface layout_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Transfer> inFlight_;
    bool gone_ = false; // the device left the bus: every later transfer fails with 1167
};

std::uint8_t ClaimedDevice::EndpointOf(UsbPipe pipe) const
{
    switch (pipe) {
    case UsbPipe::BulkIn: return layout_.bulkIn;
    case UsbPipe::BulkOut: return layout_.bulkOut;
    case UsbPipe::Interrupt: return layout_.interruptIn;
    default: return 0;
    }
}

// Fills the libusb transfer for its kind; false when the payload is malformed.
bool ClaimedDevice::Prepare(Transfer& transfer, std::vector<std::uint8_t> payload, std::uint32_t wanted)
{
    libusb_transfer* usb = transfer.transfer;
    auto* self = &transfer;
    switch (transfer.kind) {
    case TransferKind::BulkIn: // straight into the caller's buffer: the kernel moves at most its size
        transfer.capacity = std::min(wanted, transfer.capacity);
        libusb_fill_bulk_transfer(usb, handle_, layout_.bulkIn, static_cast<unsigned char*>(transfer.buffer),
                                  static_cast<int>(transfer.capacity), OnTransferDone, self, 0);
        return true;
    case TransferKind::BulkOut:
        transfer.storage = std::move(payload);
        libusb_fill_bulk_transfer(usb, handle_, layout_.bulkOut, transfer.storage.data(),
                                  static_cast<int>(transfer.storage.size()), OnTransferDone, self, 0);
        return true;
    case TransferKind::Interrupt: // a whole packet, of which the caller gets what fits
        transfer.storage.resize(std::max<std::uint32_t>(transfer.capacity, layout_.interruptPacketSize));
        libusb_fill_interrupt_transfer(usb, handle_, layout_.interruptIn, transfer.storage.data(),
                                       static_cast<int>(transfer.storage.size()), OnTransferDone, self, 0);
        return true;
    case TransferKind::ControlOut:
    case TransferKind::ControlIn: {
        // The payload starts with the setup packet in libusb's own layout.
        if (payload.size() < LIBUSB_CONTROL_SETUP_SIZE)
            return false;
        const std::size_t length = payload[6] | (payload[7] << 8);
        if (transfer.kind == TransferKind::ControlIn) {
            if (length != wanted)
                return false;
            payload.resize(LIBUSB_CONTROL_SETUP_SIZE + length);
        } else if (payload.size() != LIBUSB_CONTROL_SETUP_SIZE + length) {
            return false;
        }
        transfer.storage = std::move(payload);
        libusb_fill_control_transfer(usb, handle_, transfer.storage.data(), OnTransferDone, self, 0);
        return true;
    }
    default: return false;
    }
}

BOOL ClaimedDevice::Start(const void* owner, TransferKind kind, std::uint32_t wanted, std::vector<std::uint8_t> payload,
                          void* buffer, std::uint32_t capacity, DWORD* bytes, OVERLAPPED& overlapped)
{
    std::unique_lock lock(mutex_);
    if (gone_) {
        lock.unlock();
        return CompleteAtOnce(overlapped, ERROR_DEVICE_NOT_CONNECTED, 0, bytes);
    }
    Transfer& transfer = inFlight_.emplace_back(Transfer{this, owner, kind, &overlapped,
                                                         kind == TransferKind::BulkOut || kind == TransferKind::ControlOut
                                                             ? nullptr
                                                             : buffer,
                                                         capacity, {}});
    DWORD error = 0;
    transfer.transfer = libusb_alloc_transfer(0);
    if (!transfer.transfer)
        error = ERROR_NOT_ENOUGH_MEMORY;
    else if (!Prepare(transfer, std::move(payload), wanted))
        error = ERROR_INVALID_PARAMETER;
    else if (const int result = libusb_submit_transfer(transfer.transfer); result != 0) {
        error = CallError(result);
        gone_ = gone_ || result == LIBUSB_ERROR_NO_DEVICE;
    }
    if (error == 0) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    libusb_free_transfer(transfer.transfer);
    inFlight_.pop_back();
    lock.unlock();
    return CompleteAtOnce(overlapped, error, 0, bytes);
}

void LIBUSB_CALL ClaimedDevice::OnTransferDone(libusb_transfer* transfer)
{
    auto* done = static_cast<Transfer*>(transfer->user_data);
    done->device->Finish(*done);
}

// Runs on libusb's event thread. The data reaches the caller's buffer before the status and
// the event say "done"; the count is what the caller's buffer got (reads) or at most what it
// gave (writes).
void ClaimedDevice::Finish(Transfer& done)
{
    HANDLE event;
    {
        std::lock_guard lock(mutex_);
        const libusb_transfer& usb = *done.transfer;
        const DWORD error = TransferError(usb.status);
        gone_ = gone_ || usb.status == LIBUSB_TRANSFER_NO_DEVICE;
        const auto actual = static_cast<std::uint32_t>(std::max(usb.actual_length, 0));
        std::uint32_t moved = 0;
        if (error == 0) {
            switch (done.kind) {
            case TransferKind::BulkIn: moved = std::min(actual, done.capacity); break;
            case TransferKind::Interrupt:
            case TransferKind::ControlIn: {
                const std::size_t offset = done.kind == TransferKind::ControlIn ? LIBUSB_CONTROL_SETUP_SIZE : 0;
                moved = static_cast<std::uint32_t>(
                    std::min<std::size_t>({actual, done.capacity, done.storage.size() - offset}));
                if (moved > 0)
                    std::memcpy(done.buffer, done.storage.data() + offset, moved);
                break;
            }
            case TransferKind::ControlOut:
                moved = std::min<std::uint32_t>(actual, static_cast<std::uint32_t>(done.storage.size()) -
                                                            LIBUSB_CONTROL_SETUP_SIZE);
                break;
            default: moved = std::min<std::uint32_t>(actual, static_cast<std::uint32_t>(done.storage.size())); break;
            }
        }
        event = FinishOverlapped(*done.overlapped, error, moved);
        libusb_free_transfer(done.transfer);
        inFlight_.remove_if([&](const Transfer& t) { return &t == &done; });
        changed_.notify_all();
    }
    if (event)
        SetEvent(event);
}

// libusb completes a cancelled transfer later on its event thread, with "cancelled" unless it
// finished first.
void ClaimedDevice::CancelLocked(const std::function<bool(const Transfer&)>& which)
{
    for (Transfer& transfer : inFlight_)
        if (which(transfer))
            libusb_cancel_transfer(transfer.transfer);
}

void ClaimedDevice::CancelOwnedBy(const void* owner)
{
    std::lock_guard lock(mutex_);
    CancelLocked([&](const Transfer& t) { return t.owner == owner; });
}

void ClaimedDevice::WaitUntilNoneOwnedBy(const void* owner)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return std::none_of(inFlight_.begin(), inFlight_.end(), [&](const Transfer& t) { return t.owner == owner; });
    });
}

void ClaimedDevice::WaitForCompletion(OVERLAPPED& overlapped)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return StatusOf(overlapped).load(std::memory_order_acquire) != STATUS_PENDING; });
}

BOOL ClaimedDevice::ResetOrCancelPipe(TransferKind kind, UsbPipe pipe, DWORD* bytes, OVERLAPPED& overlapped)
{
    const std::uint8_t endpoint = EndpointOf(pipe);
    {
        std::lock_guard lock(mutex_);
        CancelLocked([&](const Transfer& t) { return t.transfer->endpoint == endpoint; });
    }
    DWORD error = 0;
    if (kind == TransferKind::ResetPipe) {
        const int result = libusb_clear_halt(handle_, endpoint);
        error = CallError(result);
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            std::lock_guard lock(mutex_);
            gone_ = true;
        }
    }
    return CompleteAtOnce(overlapped, error, 0, bytes);
}

std::optional<UsbPipe> PipeOfPayload(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() != 4)
        return std::nullopt;
    std::uint32_t number;
    std::memcpy(&number, payload.data(), 4);
    if (number != static_cast<std::uint32_t>(UsbPipe::BulkIn) && number != static_cast<std::uint32_t>(UsbPipe::BulkOut) &&
        number != static_cast<std::uint32_t>(UsbPipe::Interrupt))
        return std::nullopt;
    return static_cast<UsbPipe>(number);
}

// One handle on a claimed device: its own transfers, cancelled and awaited when it closes.
class LibusbDeviceHandle : public UsbTransport {
public:
    explicit LibusbDeviceHandle(std::shared_ptr<ClaimedDevice> device) : device_(std::move(device)) {}
    ~LibusbDeviceHandle() override
    {
        device_->CancelOwnedBy(this);
        device_->WaitUntilNoneOwnedBy(this);
    }

    BOOL Submit(TransferKind kind, std::uint32_t wanted, std::vector<std::uint8_t> payload, void* buffer,
                std::uint32_t capacity, DWORD* bytes, OVERLAPPED& overlapped) override
    {
        overlapped.InternalHigh = 0;
        StatusOf(overlapped).store(STATUS_PENDING, std::memory_order_release);
        if (overlapped.hEvent)
            ResetEvent(overlapped.hEvent);
        if (kind == TransferKind::ResetPipe || kind == TransferKind::CancelPipe) {
            const auto pipe = PipeOfPayload(payload);
            if (!pipe)
                return CompleteAtOnce(overlapped, ERROR_INVALID_PARAMETER, 0, bytes);
            return device_->ResetOrCancelPipe(kind, *pipe, bytes, overlapped);
        }
        return device_->Start(this, kind, wanted, std::move(payload), buffer, capacity, bytes, overlapped);
    }

    void CancelAll() override { device_->CancelOwnedBy(this); }
    void WaitForCompletion(OVERLAPPED& overlapped) override { device_->WaitForCompletion(overlapped); }

private:
    std::shared_ptr<ClaimedDevice> device_;
};

// Says once per device node why this user cannot open it, and what fixes that.
void ReportNoAccess(const std::string& node)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    if (!reported.insert(node).second)
        return;
    LogLine(
                 "The scanner's device node %s cannot be opened for writing by this user. Install the scanner's udev "
                 "rule (as root: q480-machine-setup install-udev-rule), then unplug and replug the scanner.\n",
                 node.c_str());
}

// The device at `location` with the scanner's ids, referenced; null when none is on the bus.
libusb_device* FindAt(libusb_context* context, const std::string& location)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor descriptor;
        std::uint8_t ports[8];
        const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
        if (depth < 0 || libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            descriptor.idVendor != kScannerUsbVendorId || descriptor.idProduct != kScannerUsbProductId ||
            LocationName(libusb_get_bus_number(list[i]), std::span(ports, static_cast<std::size_t>(depth))) != location)
            continue;
        found = libusb_ref_device(list[i]);
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

std::optional<ScannerInterface> InterfaceOf(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return std::nullopt;
    std::string problem;
    auto found = FindScannerInterface(*config, problem);
    libusb_free_config_descriptor(config);
    return found;
}

// Opens the device and claims its scanner interface; null with the error.
std::shared_ptr<ClaimedDevice> Claim(libusb_device* device, DWORD& error)
{
    const auto layout = InterfaceOf(device);
    if (!layout) {
        error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    if (const int result = libusb_open(device, &handle); result != 0) {
        if (result == LIBUSB_ERROR_ACCESS)
            ReportNoAccess(DeviceNodeName(libusb_get_bus_number(device), libusb_get_device_address(device)));
        error = result == LIBUSB_ERROR_NO_DEVICE ? ERROR_FILE_NOT_FOUND : CallError(result);
        return nullptr;
    }
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (const int result = libusb_claim_interface(handle, layout->number); result != 0) {
        libusb_close(handle);
        error = result == LIBUSB_ERROR_BUSY        ? ERROR_SHARING_VIOLATION
                : result == LIBUSB_ERROR_NO_DEVICE ? ERROR_FILE_NOT_FOUND
                                                   : CallError(result);
        return nullptr;
    }
    return std::make_shared<ClaimedDevice>(handle, *layout);
}

} // namespace

std::shared_ptr<UsbTransport> Open(const DeviceEntry& entry, DWORD& error)
{
    libusb_context* context = Context();
    if (!context) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<ClaimedDevice>> claimed; // by location
    const std::string location = ToUtf8(entry.usbLocation);
    std::lock_guard lock(mutex);
    auto device = claimed[location].lock();
    if (!device || device->IsGone()) {
        libusb_device* found = FindAt(context, location);
        if (!found) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        device = Claim(found, error);
        libusb_unref_device(found);
        if (!device)
            return nullptr;
        claimed[location] = device;
    }
    return std::make_shared<LibusbDeviceHandle>(std::move(device));
}

} // namespace platform::realusb
