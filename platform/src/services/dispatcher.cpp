// Inside a service program: the control dispatcher, the handler registration, status reports and
// device notifications delivered as controls.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "../usb/frame_socket.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/text.h"
#include "service_store.h"

namespace {

using namespace platform::services;
namespace wire = platform::usbwire;

constexpr int kControlReceiveMs = 5000;
constexpr std::size_t kMaxPendingSenders = 32;
constexpr int kHelloReplyMs = 10000;

// Whether a control's data has the shape its code promises the handler: a device event a
// header whose size lies within the data and, for an interface, a name terminated inside it;
// a session change its record; every other control none.
bool ControlDataIsWellFormed(DWORD control, const std::vector<std::uint8_t>& data)
{
    if (control == SERVICE_CONTROL_SESSIONCHANGE)
        return data.size() == sizeof(WTSSESSION_NOTIFICATION);
    if (control != SERVICE_CONTROL_DEVICEEVENT)
        return data.empty();
    DEV_BROADCAST_HDR header{};
    if (data.size() < sizeof header)
        return false;
    std::memcpy(&header, data.data(), sizeof header);
    if (header.dbch_size < sizeof header || header.dbch_size > data.size())
        return false;
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return true;
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header.dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        return false;
    for (std::size_t at = nameOffset; at + 1 < header.dbch_size; at += sizeof(char16_t))
        if (data[at] == 0 && data[at + 1] == 0)
            return true;
    return false;
}

// A control waiting for the dispatcher thread (device events come from a subscription thread).
struct QueuedControl {
    DWORD control;
    DWORD eventType;
    std::vector<std::uint8_t> data;
    std::uintptr_t registration; // 0: not tied to a device-notification registration
};

// The one service this process dispatches. Thread-safe: the dispatcher thread, the service main
// thread and the device subscriptions meet here under `mutex`. Lock order: registrationsMutex
// before mutex.
class Dispatcher {
public:
    explicit Dispatcher(std::u16string name) : name_(std::move(name)) {}

    const std::u16string& name() const { return name_; }

    void SetHandler(LPHANDLER_FUNCTION_EX handler, void* context)
    {
        std::lock_guard lock(mutex_);
        handler_ = handler;
        context_ = context;
    }

    DWORD Publish(const SERVICE_STATUS& status)
    {
        PublishedStatus published;
        published.status = status;
        published.processId = GetCurrentProcessId();
        published.processStartTime = platform::ProcessStartTime(published.processId).value_or(0);
        std::lock_guard lock(mutex_);
        if (stopped_)
            return ERROR_SUCCESS; // nothing after the final report
        const bool stopping = status.dwCurrentState == SERVICE_STOPPED;
        // An entry marked for deletion goes before anyone can read the stop (its status file with it).
        if (!(stopping && RemoveIfMarkedForDeletion(name_)) && !PublishStatus(name_, published))
            return ERROR_CANTWRITE;
        if (stopping) {
            stopped_ = true;
            wakeup_.Signal();
        }
        return ERROR_SUCCESS;
    }

    void Enqueue(QueuedControl control)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(control));
        wakeup_.Signal();
    }

    std::uintptr_t AddRegistration(const GUID& interfaceClass, bool allClasses);
    bool RemoveRegistration(std::uintptr_t id);

    // The dispatcher thread's loop: controls from the socket and the queue, until stopped.
    void Serve(int listenFd);

private:
    DWORD CallHandler(DWORD control, DWORD eventType, std::vector<std::uint8_t>& data)
    {
        LPHANDLER_FUNCTION_EX handler;
        void* context;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
            context = context_;
        }
        if (!handler)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        return handler(control, eventType, data.empty() ? nullptr : data.data(), context);
    }

    struct PendingSender {
        std::unique_ptr<wire::FrameSocket> socket;
        std::chrono::steady_clock::time_point deadline;
    };

    void AcceptSender(int listenFd);
    bool ServeSender(wire::FrameSocket& socket);
    void RunQueued();

    std::u16string name_;
    std::mutex mutex_;
    LPHANDLER_FUNCTION_EX handler_ = nullptr;
    void* context_ = nullptr;
    bool stopped_ = false;
    std::deque<QueuedControl> queue_;
    wire::Wakeup wakeup_;
    std::vector<PendingSender> senders_; // the dispatcher thread's own

    std::mutex registrationsMutex_;
    std::map<std::uintptr_t, std::unique_ptr<platform::DeviceEventSubscription>> registrations_;
    std::uintptr_t nextRegistration_ = 1;
};

std::mutex currentMutex;
std::shared_ptr<Dispatcher> current; // the running dispatcher of this process, if any

std::shared_ptr<Dispatcher> CurrentDispatcher()
{
    std::lock_guard lock(currentMutex);
    return current;
}

std::vector<std::uint8_t> InterfaceBroadcast(const GUID& interfaceClass, const std::u16string& path)
{
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const std::size_t size =
        std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), nameOffset + (path.size() + 1) * sizeof(char16_t));
    std::vector<std::uint8_t> data(size, 0);
    DEV_BROADCAST_DEVICEINTERFACE_W header{};
    header.dbcc_size = static_cast<DWORD>(size);
    header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header.dbcc_classguid = interfaceClass;
    std::memcpy(data.data(), &header, nameOffset);
    std::memcpy(data.data() + nameOffset, path.c_str(), path.size() * sizeof(char16_t));
    return data;
}

std::uintptr_t Dispatcher::AddRegistration(const GUID& interfaceClass, bool allClasses)
{
    std::lock_guard lock(registrationsMutex_);
    const std::uintptr_t id = nextRegistration_++;
    // Only imaging-device interfaces exist on this machine; another class never sees an event.
    const bool delivers = allClasses || interfaceClass == GUID_DEVINTERFACE_IMAGE;
    std::unique_ptr<platform::DeviceEventSubscription> subscription;
    if (delivers) {
        subscription = platform::SubscribeDeviceEvents([this, id](DWORD eventType, const std::u16string& path) {
            Enqueue({SERVICE_CONTROL_DEVICEEVENT, eventType, InterfaceBroadcast(GUID_DEVINTERFACE_IMAGE, path), id});
        });
        if (!subscription)
            return 0;
    }
    registrations_.emplace(id, std::move(subscription));
    return id;
}

bool Dispatcher::RemoveRegistration(std::uintptr_t id)
{
    std::unique_ptr<platform::DeviceEventSubscription> ended;
    {
        std::lock_guard lock(registrationsMutex_);
        auto found = registrations_.find(id);
        if (found == registrations_.end())
            return false;
        ended = std::move(found->second);
        registrations_.erase(found);
    }
    return true; // `ended` stops its deliveries here, outside the lock
}

// Accepts one sender; it waits among the pending ones until its control has arrived whole.
void Dispatcher::AcceptSender(int listenFd)
{
    std::optional<wire::UniqueFd> connection = wire::AcceptFrom(listenFd);
    if (!connection)
        return;
    if (senders_.size() >= kMaxPendingSenders)
        senders_.erase(senders_.begin()); // the oldest has waited longest
    senders_.push_back({std::make_unique<wire::FrameSocket>(std::move(*connection)),
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlReceiveMs)});
}

// Takes what a sender has sent; true when it is done with (answered, gone or malformed).
bool Dispatcher::ServeSender(wire::FrameSocket& socket)
{
    wire::Frame request;
    const wire::ReceiveResult received = socket.ReceiveAvailable(request);
    if (received == wire::ReceiveResult::Timeout)
        return false; // the rest is on its way
    if (received != wire::ReceiveResult::Frame || request.type != kFrameControl)
        return true; // a liveness probe, a sender that gave up, or a stranger
    wire::Frame reply;
    reply.type = kFrameControlReply;
    reply.arg0 = ControlDataIsWellFormed(request.arg0, request.payload)
                     ? CallHandler(request.arg0, request.arg1, request.payload)
                     : ERROR_INVALID_DATA;
    socket.Send(reply);
    return true;
}

void Dispatcher::RunQueued()
{
    for (;;) {
        QueuedControl next;
        {
            std::lock_guard lock(mutex_);
            wakeup_.Drain();
            if (queue_.empty() || stopped_)
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        bool stillRegistered = true;
        if (next.registration != 0) {
            std::lock_guard lock(registrationsMutex_);
            stillRegistered = registrations_.count(next.registration) != 0;
        }
        if (stillRegistered)
            CallHandler(next.control, next.eventType, next.data);
    }
}

// Senders are read as far as their bytes have come, so one that stalls midway holds up
// neither other senders nor a stop; each has kControlReceiveMs to send its control whole.
void Dispatcher::Serve(int listenFd)
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_)
                return;
        }
        std::vector<int> fds = {listenFd, wakeup_.fd()};
        auto now = std::chrono::steady_clock::now();
        int timeoutMs = -1; // until the first sender's time is up
        for (const PendingSender& sender : senders_) {
            fds.push_back(sender.socket->fd());
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sender.deadline - now).count();
            const int bounded = static_cast<int>(std::clamp<long long>(left, 0, kControlReceiveMs));
            timeoutMs = timeoutMs < 0 ? bounded : std::min(timeoutMs, bounded);
        }
        const std::vector<std::size_t> ready = wire::WaitReadable(fds, timeoutMs);
        std::vector<bool> done(senders_.size(), false);
        for (std::size_t index : ready) {
            if (index == 1)
                RunQueued();
            else if (index >= 2)
                done[index - 2] = ServeSender(*senders_[index - 2].socket);
        }
        // A sender whose time ran out while a handler ran may have sent the rest meanwhile: what
        // has come whole is answered, only a control still incomplete is dropped.
        now = std::chrono::steady_clock::now();
        for (std::size_t i = senders_.size(); i-- > 0;) {
            if (!done[i] && senders_[i].deadline <= now)
                ServeSender(*senders_[i].socket);
            if (done[i] || senders_[i].deadline <= now)
                senders_.erase(senders_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (std::find(ready.begin(), ready.end(), 0) != ready.end())
            AcceptSender(listenFd);
    }
}

std::vector<std::u16string> ArgumentsFrom(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::u16string> arguments;
    std::u16string current;
    for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
        const auto unit = static_cast<char16_t>(payload[i] | (payload[i + 1] << 8));
        if (unit == u'\0')
            arguments.push_back(std::exchange(current, {}));
        else
            current.push_back(unit);
    }
    return arguments;
}

// Connects to the starting manager; the service main function's arguments, or nullopt.
std::optional<std::vector<std::u16string>> ConnectToManager(const std::u16string& name)
{
    std::optional<wire::UniqueFd> connection = wire::ConnectTo(StartSocketPath(name));
    if (!connection)
        return std::nullopt;
    wire::FrameSocket socket(std::move(*connection));
    wire::Frame hello;
    hello.type = kFrameHello;
    const std::string utf8 = platform::ToUtf8(name);
    hello.payload.assign(utf8.begin(), utf8.end());
    wire::Frame start;
    if (!socket.Send(hello) || socket.Receive(start, kHelloReplyMs) != wire::ReceiveResult::Frame ||
        start.type != kFrameStart)
        return std::nullopt;
    std::vector<std::u16string> arguments{name};
    for (std::u16string& argument : ArgumentsFrom(start.payload))
        arguments.push_back(std::move(argument));
    return arguments;
}

DWORD RunDispatcher(const SERVICE_TABLE_ENTRYW& entry)
{
    const char* marker = std::getenv(kStartMarkerVariable);
    if (!marker || !*marker)
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    const std::u16string name = platform::FromUtf8(marker);
    if (!IsValidServiceName(name))
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;

    auto dispatcher = std::make_shared<Dispatcher>(name);
    {
        std::lock_guard lock(currentMutex);
        if (current)
            return ERROR_SERVICE_ALREADY_RUNNING;
        current = dispatcher;
    }
    struct ClearCurrent {
        ~ClearCurrent()
        {
            std::lock_guard lock(currentMutex);
            current.reset();
        }
    } clearCurrent;

    // Listen before connecting, so controls reach us as soon as StartServiceW has returned.
    std::optional<wire::UniqueFd> listener = wire::ListenAt(ControlSocketPath(name));
    if (!listener)
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    const SocketFileRemover removeSocketFile(ControlSocketPath(name));
    std::optional<std::vector<std::u16string>> arguments = ConnectToManager(name);
    if (!arguments)
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;

    std::vector<LPWSTR> argv;
    for (std::u16string& argument : *arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::thread serviceMain(entry.lpServiceProc, static_cast<DWORD>(arguments->size()), argv.data());
    dispatcher->Serve(listener->get());
    listener.reset(); // refuse further controls before waiting for the main function
    serviceMain.join();
    return ERROR_SUCCESS;
}

} // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table)
{
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        const DWORD error = RunDispatcher(table[0]);
        if (error != ERROR_SUCCESS) {
            ::SetLastError(error);
            return FALSE;
        }
        return TRUE;
    } catch (const std::exception&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler, void* context)
{
    std::shared_ptr<Dispatcher> dispatcher = CurrentDispatcher();
    if (!dispatcher || !serviceName || !platform::EqualsNoCase(serviceName, dispatcher->name())) {
        ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!handler) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    dispatcher->SetHandler(handler, context);
    return dispatcher.get();
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, const SERVICE_STATUS* status)
{
    std::shared_ptr<Dispatcher> dispatcher = CurrentDispatcher();
    if (!dispatcher || statusHandle != dispatcher.get()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
        ::SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const DWORD error = dispatcher->Publish(*status);
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void* notificationFilter, DWORD flags)
{
    if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) == 0) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::shared_ptr<Dispatcher> dispatcher = CurrentDispatcher();
    if (!dispatcher || recipient != dispatcher.get()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    if (notificationFilter)
        std::memcpy(&filter, notificationFilter, sizeof(DEV_BROADCAST_HDR));
    if (!notificationFilter || filter.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        filter.dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::memcpy(&filter, notificationFilter, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    try {
        const std::uintptr_t id =
            dispatcher->AddRegistration(filter.dbcc_classguid, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0);
        if (id == 0) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return reinterpret_cast<HDEVNOTIFY>(id);
    } catch (const std::exception&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    std::shared_ptr<Dispatcher> dispatcher = CurrentDispatcher();
    if (!dispatcher || !dispatcher->RemoveRegistration(reinterpret_cast<std::uintptr_t>(handle))) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
