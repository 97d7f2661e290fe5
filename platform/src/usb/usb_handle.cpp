// Device handles of the USB still-image stand-in: CreateFileW, overlapped transfers, I/O
// controls, completion and cancel; the emulator back end over the device host's socket.
#include "platform/usb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <mutex>
#include <thread>

#include "../devices/device_folder.h"
#include "../sync/message_queue.h"
#include "frame_socket.h"
#include "real_usb.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb_device_host.h"
#include "usb_host_view.h"
#include "usb_protocol.h"
#include "usb_transport.h"

namespace platform {
namespace {

using usbwire::Frame;
using usbwire::FrameSocket;
using usbwire::TransferKind;

// How long a submit waits for the host to say "completed" or "pending" before reporting
// pending itself (the caller's own time-out and cancel then take over).
constexpr int kAcknowledgeWaitMs = 2000;
constexpr int kOpenWaitMs = 5000;
// How long a cancelled transfer may wait for the host's answer before it completes as cancelled
// on its own: a host that stopped answering must not hold its caller for ever.
constexpr auto kCancelGrace = std::chrono::milliseconds(1000);
// How long the host may stop in the middle of a frame it sends, or take nothing of a frame it is
// sent: past it the connection ends and every transfer in flight fails as not connected, so a
// transfer ends within its own time-out and this grace, whatever the host does.
constexpr int kStalledHostLimitMs = 3000;
// How often a wait for the host looks for a quit posted to the waiting thread: the quit ends the
// wait, as it ends the caller's own message-pumping wait for the transfer, so that a host that
// answers nothing holds a thread being stopped no longer than a host that answers.
constexpr auto kQuitLookEvery = std::chrono::milliseconds(20);

// The end of the next stretch of a wait that lasts until deadline.
std::chrono::steady_clock::time_point NextQuitLook(std::chrono::steady_clock::time_point deadline)
{
    return std::min(deadline, std::chrono::steady_clock::now() + kQuitLookEvery);
}

void PutWord(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t ReadWord(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4); // the caller's structure is in host order
    return value;
}

// One handle: a connection to the device's host, read by whichever thread waits for an answer.
// Thread-safe: any thread may submit, wait or cancel.
class UsbDeviceHandle : public UsbTransport {
public:
    explicit UsbDeviceHandle(usbwire::UniqueFd fd) : socket_(std::move(fd)) { socket_.SetStallLimit(kStalledHostLimitMs); }
    ~UsbDeviceHandle() override;

    // Asks the host to open the device; 0 or the Win32 error (995 when the calling thread's quit
    // ended the wait for the host's answer).
    DWORD Open(const std::u16string& path);
    // Starts one transfer; Windows' result for an overlapped call.
    BOOL Submit(TransferKind kind, std::uint32_t wanted, std::vector<std::uint8_t> payload, void* buffer,
                std::uint32_t capacity, DWORD* bytes, OVERLAPPED& overlapped) override;
    void CancelAll() override;
    void WaitForCompletion(OVERLAPPED& overlapped) override;

private:
    struct Request {
        OVERLAPPED* overlapped;
        void* buffer;
        std::uint32_t capacity;
        std::uint32_t bytesOut; // the data a write carries: the most it can report moved
        bool submitterWaiting = true;
        bool acknowledged = false;
        bool completed = false;
        bool receiving = false; // the reading thread is putting its data into buffer
        // Cancelled: completes as cancelled by then if the host has not answered.
        std::optional<std::chrono::steady_clock::time_point> abandonAt = std::nullopt;
    };

    // Reading: one thread at a time takes frames off the socket. A submitter reads while it
    // waits for its answer, so the answer wakes it with no thread in between; the background
    // reader reads while transfers are in flight that nobody waits for in Submit.
    void ReadInBackground();
    bool BackgroundReaderWantedLocked() const;
    // Waits until done(), the deadline or the calling thread's quit, reading frames itself while
    // no other thread reads; with lock held on entry and exit.
    void WaitReading(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& done);
    // One frame read and handled; false once the connection is gone.
    bool ReadOneFrame();
    // The connection is gone: every transfer in flight fails.
    void EndConnection(std::unique_lock<std::mutex>& lock);
    // The caller's buffer for the data of a completion, marked as being filled; empty when
    // the data has nowhere to go there.
    std::span<std::uint8_t> BufferFor(const Frame& header);
    // byReader: called on the reading turn, which alone completes a request being filled;
    // placed: the data is already in the buffer (that many bytes), else it is in data.
    void Complete(std::uint32_t id, std::uint32_t error, std::uint32_t moved, const std::vector<std::uint8_t>& data,
                  bool byReader, std::optional<std::size_t> placed = std::nullopt);
    void FailAllInFlight(std::uint32_t error);

    FrameSocket socket_;
    std::thread reader_; // the background reader
    std::mutex mutex_;
    std::condition_variable changed_;
    // The background reader's own: signalled only when it may have work, so that the frames of
    // transfers whose submitters read them never wake it.
    std::condition_variable backgroundWork_;
    std::map<std::uint32_t, Request> inFlight_;
    std::uint32_t nextId_ = 1;
    bool dead_ = false;    // the connection is gone: every transfer fails with 1167
    bool closing_ = false; // the handle is being closed: what is in flight completes with 995
    bool reading_ = false; // a thread has its turn reading
    std::optional<std::uint32_t> openResult_;
};

UsbDeviceHandle::~UsbDeviceHandle()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    backgroundWork_.notify_all();
    socket_.Shutdown();
    if (reader_.joinable())
        reader_.join();
    FailAllInFlight(ERROR_OPERATION_ABORTED);
}

DWORD UsbDeviceHandle::Open(const std::u16string& path)
{
    reader_ = std::thread([this] { ReadInBackground(); });
    const std::string text = ToUtf8(path);
    if (!socket_.Send(Frame{usbwire::kOpen, 0, 0, 0, std::vector<std::uint8_t>(text.begin(), text.end())}))
        return ERROR_FILE_NOT_FOUND;
    std::unique_lock lock(mutex_);
    WaitReading(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenWaitMs),
                [this] { return openResult_.has_value(); });
    if (openResult_)
        return *openResult_;
    if (dead_)
        return ERROR_FILE_NOT_FOUND;
    // A host that took the connection and did not answer in time is there but silent (stopped);
    // one that closed it is gone.
    return sync::QuitWaiting() ? ERROR_OPERATION_ABORTED : WAIT_TIMEOUT;
}

bool UsbDeviceHandle::BackgroundReaderWantedLocked() const
{
    return std::any_of(inFlight_.begin(), inFlight_.end(),
                       [](const auto& entry) { return !entry.second.submitterWaiting && !entry.second.completed; });
}

void UsbDeviceHandle::ReadInBackground()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        backgroundWork_.wait(lock,
                             [this] { return closing_ || dead_ || (!reading_ && BackgroundReaderWantedLocked()); });
        if (closing_ || dead_)
            return;
        reading_ = true;
        lock.unlock();
        const bool open = ReadOneFrame();
        lock.lock();
        reading_ = false;
        changed_.notify_all();
        if (!open) {
            EndConnection(lock);
            return;
        }
    }
}

void UsbDeviceHandle::WaitReading(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool()>& done)
{
    while (!done() && !dead_ && !sync::QuitWaiting()) {
        const auto look = NextQuitLook(deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(look - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (reading_) {
            changed_.wait_until(lock, look, [&] { return done() || dead_ || !reading_; });
            continue;
        }
        reading_ = true;
        lock.unlock();
        // A frame that has begun is read whole, or the connection ends at its stall limit.
        const bool open = usbwire::WaitReadable({socket_.fd()}, static_cast<int>(left.count())).empty() || ReadOneFrame();
        lock.lock();
        reading_ = false;
        changed_.notify_all();
        if (BackgroundReaderWantedLocked())
            backgroundWork_.notify_all();
        if (!open)
            EndConnection(lock);
    }
}

void UsbDeviceHandle::EndConnection(std::unique_lock<std::mutex>& lock)
{
    dead_ = true;
    const bool closing = closing_;
    changed_.notify_all();
    backgroundWork_.notify_all();
    lock.unlock();
    FailAllInFlight(closing ? ERROR_OPERATION_ABORTED : ERROR_DEVICE_NOT_CONNECTED);
    lock.lock();
}

BOOL UsbDeviceHandle::Submit(TransferKind kind, std::uint32_t wanted, std::vector<std::uint8_t> payload,
                             void* buffer, std::uint32_t capacity, DWORD* bytes, OVERLAPPED& overlapped)
{
    overlapped.InternalHigh = 0;
    StatusOf(overlapped).store(STATUS_PENDING, std::memory_order_release);
    if (overlapped.hEvent)
        ResetEvent(overlapped.hEvent);

    std::uint32_t bytesOut = 0;
    if (kind == TransferKind::BulkOut)
        bytesOut = static_cast<std::uint32_t>(payload.size());
    else if (kind == TransferKind::ControlOut)
        bytesOut = static_cast<std::uint32_t>(payload.size() - usbwire::kSetupPacketSize);
    std::uint32_t id;
    bool dead;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        inFlight_.emplace(id, Request{&overlapped, buffer, capacity, bytesOut});
        dead = dead_;
    }
    if (dead || !socket_.Send(Frame{usbwire::kSubmit, id, static_cast<std::uint32_t>(kind), wanted, std::move(payload)}))
        Complete(id, ERROR_DEVICE_NOT_CONNECTED, 0, {}, false);

    std::unique_lock lock(mutex_);
    auto& request = inFlight_.at(id);
    WaitReading(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcknowledgeWaitMs),
                [&] { return request.completed || request.acknowledged; });
    if (!request.completed) {
        request.submitterWaiting = false; // whoever reads its completion removes it
        backgroundWork_.notify_all();     // the background reader takes over
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    inFlight_.erase(id);
    const ULONG_PTR status = StatusOf(overlapped).load(std::memory_order_acquire);
    if (status != 0) {
        SetLastError(static_cast<DWORD>(status & ~kFailureMark));
        return FALSE;
    }
    if (bytes)
        *bytes = static_cast<DWORD>(overlapped.InternalHigh);
    return TRUE;
}

void UsbDeviceHandle::CancelAll()
{
    {
        std::lock_guard lock(mutex_);
        const auto abandonAt = std::chrono::steady_clock::now() + kCancelGrace;
        for (auto& [id, request] : inFlight_)
            if (!request.completed && !request.abandonAt)
                request.abandonAt = abandonAt;
    }
    changed_.notify_all(); // waiters learn their deadline
    socket_.Send(Frame{usbwire::kCancelAll, 0, 0, 0, {}});
}

// A cancelled transfer the host leaves unanswered past its grace, or once the calling thread's
// quit waits, completes here as cancelled; one whose data is being received is left to the
// reader, which has the whole frame coming.
// The host's late answer then finds no transfer and is dropped.
void UsbDeviceHandle::WaitForCompletion(OVERLAPPED& overlapped)
{
    const auto completed = [&] { return StatusOf(overlapped).load(std::memory_order_acquire) != STATUS_PENDING; };
    std::unique_lock lock(mutex_);
    while (!completed()) {
        const auto request = std::find_if(inFlight_.begin(), inFlight_.end(),
                                          [&](const auto& entry) { return entry.second.overlapped == &overlapped; });
        if (request == inFlight_.end() || !request->second.abandonAt) {
            changed_.wait(lock);
            continue;
        }
        const auto abandonAt = *request->second.abandonAt;
        if (std::chrono::steady_clock::now() < abandonAt && !sync::QuitWaiting()) {
            changed_.wait_until(lock, NextQuitLook(abandonAt), completed);
            continue;
        }
        const std::uint32_t id = request->first;
        lock.unlock();
        Complete(id, ERROR_OPERATION_ABORTED, 0, {}, false);
        lock.lock();
        if (!completed())
            changed_.wait(lock, completed); // the reader is placing its data; it completes it
    }
}

bool UsbDeviceHandle::ReadOneFrame()
{
    Frame frame;
    std::size_t placed = 0;
    const auto place = [this](const Frame& header, std::uint32_t) { return BufferFor(header); };
    if (socket_.ReceivePlaced(frame, place, placed) != usbwire::ReceiveResult::Frame)
        return false;
    switch (frame.type) {
    case usbwire::kComplete:
        Complete(frame.id, frame.arg0, frame.arg1, frame.payload, true,
                 frame.payload.empty() ? std::optional(placed) : std::nullopt);
        break;
    case usbwire::kPending: {
        std::lock_guard lock(mutex_);
        if (auto it = inFlight_.find(frame.id); it != inFlight_.end())
            it->second.acknowledged = true;
        changed_.notify_all();
        break;
    }
    case usbwire::kOpenResult: {
        std::lock_guard lock(mutex_);
        openResult_ = frame.arg0;
        changed_.notify_all();
        break;
    }
    default: break; // nothing else is addressed to a handle
    }
    return true;
}

std::span<std::uint8_t> UsbDeviceHandle::BufferFor(const Frame& header)
{
    if (header.type != usbwire::kComplete || header.arg0 != 0)
        return {};
    std::lock_guard lock(mutex_);
    auto it = inFlight_.find(header.id);
    if (it == inFlight_.end() || it->second.completed || !it->second.buffer)
        return {};
    it->second.receiving = true;
    return {static_cast<std::uint8_t*>(it->second.buffer), it->second.capacity};
}

// The data is in the caller's buffer before the status and the event say "done", so the
// caller may free the buffer as soon as it sees the completion. The count reported is what
// was stored (reads) or at most what was sent (writes), whatever the host claims.
void UsbDeviceHandle::Complete(std::uint32_t id, std::uint32_t error, std::uint32_t moved,
                               const std::vector<std::uint8_t>& data, bool byReader, std::optional<std::size_t> placed)
{
    HANDLE event = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = inFlight_.find(id);
        if (it == inFlight_.end() || it->second.completed || (it->second.receiving && !byReader))
            return;
        Request& request = it->second;
        OVERLAPPED& overlapped = *request.overlapped;
        std::uint32_t copied = 0;
        if (error == 0 && request.buffer && placed) {
            copied = static_cast<std::uint32_t>(*placed);
        } else if (error == 0 && request.buffer) {
            copied = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), request.capacity));
            if (copied > 0)
                std::memcpy(request.buffer, data.data(), copied);
        }
        const std::uint32_t reported = request.buffer ? copied : std::min(moved, request.bytesOut);
        event = FinishOverlapped(overlapped, error, reported);
        request.completed = true;
        request.receiving = false;
        if (!request.submitterWaiting)
            inFlight_.erase(it);
        changed_.notify_all();
    }
    if (event)
        SetEvent(event);
}

void UsbDeviceHandle::FailAllInFlight(std::uint32_t error)
{
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, request] : inFlight_)
            if (!request.completed)
                ids.push_back(id);
    }
    for (std::uint32_t id : ids)
        Complete(id, error, 0, {}, true); // no read is under way: the connection has ended
}

std::shared_ptr<UsbTransport> HandleObject(HANDLE handle)
{
    return ReferenceHandleAs<UsbTransport>(handle, 0);
}

// The emulator's socket for an emulated device, libusb for a real one.
std::shared_ptr<UsbTransport> OpenDevice(const DeviceEntry& entry, DWORD& error)
{
    if (!entry.usbLocation.empty())
        return realusb::Open(entry, error);
    auto fd = usbwire::ConnectTo(devicestore::SocketPath(entry.instance));
    if (!fd) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto device = std::make_shared<UsbDeviceHandle>(std::move(*fd));
    if (error = device->Open(entry.interfacePath); error != 0)
        return nullptr;
    return device;
}

std::optional<std::uint32_t> PipeTypeArgument(const void* in, DWORD inSize)
{
    if (!in || inSize < 4)
        return std::nullopt;
    switch (ReadWord(static_cast<const std::uint8_t*>(in))) {
    case STILL_IMAGE_EVENT_PIPE: return static_cast<std::uint32_t>(UsbPipe::Interrupt);
    case STILL_IMAGE_READ_DATA_PIPE: return static_cast<std::uint32_t>(UsbPipe::BulkIn);
    case STILL_IMAGE_WRITE_DATA_PIPE: return static_cast<std::uint32_t>(UsbPipe::BulkOut);
    default: return std::nullopt;
    }
}

BOOL SendControlRequest(UsbTransport& device, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* bytesReturned, OVERLAPPED& overlapped)
{
    if (!in || inSize < sizeof(IO_BLOCK_EX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    IO_BLOCK_EX block;
    std::memcpy(&block, in, sizeof block);
    if (block.uLength > 0xFFFF || block.uOffset > 0xFFFF || block.uIndex > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool deviceToHost = block.fTransferDirectionIn != 0 || (block.bmRequestType & 0x80) != 0;
    std::vector<std::uint8_t> payload = {block.bmRequestType,
                                         block.bRequest,
                                         static_cast<std::uint8_t>(block.uOffset),
                                         static_cast<std::uint8_t>(block.uOffset >> 8),
                                         static_cast<std::uint8_t>(block.uIndex),
                                         static_cast<std::uint8_t>(block.uIndex >> 8),
                                         static_cast<std::uint8_t>(block.uLength),
                                         static_cast<std::uint8_t>(block.uLength >> 8)};
    if (deviceToHost) {
        if (block.uLength > 0 && (!out || outSize < block.uLength)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return device.Submit(TransferKind::ControlIn, block.uLength, std::move(payload), out, outSize, bytesReturned,
                             overlapped);
    }
    const BYTE* data = block.pbyData ? block.pbyData : static_cast<const BYTE*>(out);
    if (block.uLength > 0 && (!data || (!block.pbyData && outSize < block.uLength))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    payload.insert(payload.end(), data, data + block.uLength);
    return device.Submit(TransferKind::ControlOut, 0, std::move(payload), nullptr, 0, bytesReturned, overlapped);
}

} // namespace
} // namespace platform

using platform::HandleObject;
using platform::usbwire::TransferKind;

HANDLE CreateFileW(LPCWSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition == OPEN_EXISTING && platform::hostview::IsNodeName(fileName))
        return platform::hostview::OpenNode(fileName);
    if (creationDisposition != OPEN_EXISTING || (flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const auto entry = platform::FindDeviceByPath(fileName);
    if (!entry || !entry->present) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    auto device = platform::OpenDevice(*entry, error);
    if (!device) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = platform::RegisterHandle(std::move(device), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE);
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped)
{
    auto device = HandleObject(file);
    if (!device)
        return FALSE;
    if (!overlapped || (!buffer && size > 0) || size > platform::usbwire::kMaxPayload) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return device->Submit(TransferKind::BulkIn, size, {}, buffer, size, bytesRead, *overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped)
{
    auto device = HandleObject(file);
    if (!device)
        return FALSE;
    if (!overlapped || (!buffer && size > 0) || size > platform::usbwire::kMaxPayload) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return device->Submit(TransferKind::BulkOut, 0, std::vector<std::uint8_t>(bytes, bytes + size), nullptr, 0,
                          bytesWritten, *overlapped);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped)
{
    if (auto answered = platform::hostview::NodeIoControl(device, ioControlCode, inBuffer, inSize, outBuffer, outSize,
                                                         bytesReturned))
        return *answered;
    auto handle = HandleObject(device);
    if (!handle)
        return FALSE;
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (ioControlCode) {
    case IOCTL_CANCEL_IO:
    case IOCTL_RESET_PIPE: {
        const auto pipe = platform::PipeTypeArgument(inBuffer, inSize);
        if (!pipe) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::vector<std::uint8_t> payload;
        platform::PutWord(payload, *pipe);
        const auto kind = ioControlCode == IOCTL_CANCEL_IO ? TransferKind::CancelPipe : TransferKind::ResetPipe;
        return handle->Submit(kind, 0, std::move(payload), nullptr, 0, bytesReturned, *overlapped);
    }
    case IOCTL_SEND_USB_REQUEST:
        return platform::SendControlRequest(*handle, inBuffer, inSize, outBuffer, outSize, bytesReturned, *overlapped);
    case IOCTL_WAIT_ON_DEVICE_EVENT:
        if (!outBuffer || outSize == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return handle->Submit(TransferKind::Interrupt, outSize, {}, outBuffer, outSize, bytesReturned, *overlapped);
    default:
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait)
{
    auto device = HandleObject(file);
    if (!device)
        return FALSE;
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto status = platform::StatusOf(*overlapped);
    if (status.load(std::memory_order_acquire) == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        device->WaitForCompletion(*overlapped);
    }
    const ULONG_PTR result = status.load(std::memory_order_acquire);
    if (bytesTransferred)
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (result != 0) {
        SetLastError(static_cast<DWORD>(result & ~platform::kFailureMark));
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file)
{
    auto device = HandleObject(file);
    if (!device)
        return FALSE;
    device->CancelAll();
    return TRUE;
}
