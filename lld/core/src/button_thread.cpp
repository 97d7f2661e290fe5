// The button table of the process and its button thread, which waits on the scanner's interrupt
// pipe through a device handle of its own and records each press.
#include <atomic>
#include <memory>
#include <mutex>

#include "button_table.h"
#include "driver_objects.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "platform/usb.h"
#include "support/log_client.h"
#include "support/utilities.h"

namespace {

constexpr DWORD kEventRecordSize = 16;
// Between a lost handle and the next open, so a device that keeps failing is not hammered.
constexpr DWORD kReopenPauseMs = 100;

struct Table {
    std::mutex lock;
    std::array<BYTE, button_table::kButtonCount> entries{};
    BYTE function = 0;
    ULONGLONG recordedAt = 0; // the tick count of the last event
};

Table& Presses()
{
    static Table* table = new Table; // a detached button thread may still record at process exit
    return *table;
}

class ButtonThreadLog : public LogClient {
    Q480_LOG_CLIENT(u"ZNR Q480 LLD")
};

// What the thread uses; shared with the thread, so it outlives a stop that timed out.
struct ButtonThreadContext {
    std::u16string devicePath;
    OwnedHandle token;      // a duplicate the thread signals once, when it ends
    OwnedHandle endEvent;   // auto-reset: asks the thread to end
    OwnedHandle startEvent; // auto-reset: set when the thread waits for its first event, and when it ends
    std::atomic<DWORD> status{0}; // 0 running; 1 the request failed, 0x8000 no device, 0x8009 no event
    ButtonThreadLog log;
};

struct ThreadControl {
    std::mutex lock;
    std::shared_ptr<ButtonThreadContext> context;
    platform::Thread thread;
    unsigned openObjects = 0; // driver objects of the process
};

ThreadControl& Control()
{
    static ThreadControl* control = new ThreadControl;
    return *control;
}

HANDLE OpenDevice(const std::u16string& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_SYSTEM, nullptr);
}

// Waits on the interrupt pipe until the end event comes or the device cannot be reached.
class ButtonsThread {
public:
    explicit ButtonsThread(ButtonThreadContext& context) : c_(context) {}

    DWORD Run()
    {
        c_.status = 0;
        OwnedHandle request;
        request.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!request) {
            Fail(0x8009, u"ButtonsThread failed because CreateEvent() failed");
        } else if (device_ = OpenDevice(c_.devicePath); device_ == INVALID_HANDLE_VALUE) {
            Fail(LLD_ERR_CANNOT_CONNECT, u"ButtonsThread failed because CreateFile() failed");
        } else {
            Loop(request.get());
        }
        if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
        SetEvent(c_.token.get());
        SetEvent(c_.startEvent.get());
        return 0;
    }

private:
    void Fail(DWORD status, const char16_t* message)
    {
        c_.status = status;
        if ((c_.log._getFeatureFlag() & LEC_ERROR) && c_.log.GetLogObject()) c_.log._LogFmtError(message);
    }

    void Loop(HANDLE request)
    {
        BYTE record[kEventRecordSize] = {};
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = request;
            DWORD bytes = 0;
            if (DeviceIoControl(device_, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, record, sizeof record, &bytes,
                                &overlapped)) {
                Record(record, bytes);
                ResetEvent(request);
                continue;
            }
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                c_.status = 1;
                if ((error != ERROR_ACCESS_DENIED && error != ERROR_DEVICE_NOT_CONNECTED) || !Reopen()) return;
                continue;
            }
            c_.status = 0;
            SetEvent(c_.startEvent.get());
            const HANDLE waits[] = {request, c_.endEvent.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // The record buffer stays in use until the cancelled request has finished; the
                // thread's quit ends that wait at once when the scanner answers nothing.
                PostQuitMessage(0);
                CancelIo(device_);
                GetOverlappedResult(device_, &overlapped, &bytes, TRUE);
                return;
            }
            if (GetOverlappedResult(device_, &overlapped, &bytes, FALSE)) Record(record, bytes);
            ResetEvent(request);
        }
    }

    // The handle was lost: a new one, unless the end event comes first.
    bool Reopen()
    {
        CloseHandle(device_);
        device_ = INVALID_HANDLE_VALUE;
        if (WaitForSingleObject(c_.endEvent.get(), kReopenPauseMs) == WAIT_OBJECT_0) return false;
        device_ = OpenDevice(c_.devicePath);
        if (device_ != INVALID_HANDLE_VALUE) return true;
        Fail(LLD_ERR_CANNOT_CONNECT, u"ButtonsThread failed because CreateFile() failed");
        return false;
    }

    static void Record(const BYTE* record, DWORD bytes)
    {
        if (bytes > 0) button_table::RecordEvent(std::span<const BYTE>(record, kEventRecordSize));
    }

    ButtonThreadContext& c_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
};

// Forgets a thread that has ended by itself (the device went away), so a later open can start one.
void ForgetEndedThread(ThreadControl& control)
{
    if (control.thread.Started() && control.thread.Join(0)) {
        control.thread = platform::Thread();
        control.context.reset();
    }
}

DWORD StopLocked(ThreadControl& control, DWORD timeoutMs)
{
    if (!control.thread.Started()) return 0;
    SetEvent(control.context->endEvent.get());
    DWORD result = 0;
    if (!control.thread.Join(timeoutMs)) {
        ButtonThreadLog log;
        if ((log._getFeatureFlag() & LEC_ERROR) && log.GetLogObject())
            log._LogFmtError(u"The button thread did not end within %dmS and is left to end by itself",
                             static_cast<int>(timeoutMs));
        result = LLD_ERR_CRASHED;
    }
    control.thread = platform::Thread(); // a thread still running goes on detached, holding its context
    control.context.reset();
    return result;
}

// Starts the thread under the control lock; null when none was started.
std::shared_ptr<ButtonThreadContext> StartLocked(ThreadControl& control, const std::u16string& devicePath, HANDLE token)
{
    ForgetEndedThread(control);
    if (control.thread.Started() || WaitForSingleObject(token, 0) != WAIT_OBJECT_0) return nullptr;

    auto context = std::make_shared<ButtonThreadContext>();
    context->devicePath = devicePath;
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), token, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    context->token.Reset(copy);
    context->endEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    context->startEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ButtonThreadLog& log = context->log;
    const bool logs = (log._getFeatureFlag() & LEC_ERROR) && log.GetLogObject();
    if (!context->token || !context->endEvent || !context->startEvent) {
        if (logs) log._LogFmtError(u"OpenScanner failed to create the button thread's events");
        SetEvent(token); // the token goes back to whoever opens next
        return nullptr;
    }
    platform::Thread thread;
    if (!thread.Start([context] { return ButtonsThread(*context).Run(); })) {
        if (logs) log._LogFmtError(u"OpenScanner failed because CreateThread failed with %d", ::GetLastError());
        SetEvent(token);
        return nullptr;
    }
    control.context = context;
    control.thread = std::move(thread);
    return context;
}

} // namespace

namespace button_table {

void ClearPresses(ULONGLONG recordedBefore)
{
    Table& table = Presses();
    std::lock_guard guard(table.lock);
    if (table.recordedAt < recordedBefore)
        table.entries.fill(kNoPress);
}

std::array<BYTE, kButtonCount> TakePresses(BYTE& function)
{
    Table& table = Presses();
    std::lock_guard guard(table.lock);
    function = table.function;
    std::array<BYTE, kButtonCount> entries = table.entries;
    table.entries.fill(kNoPress);
    return entries;
}

BYTE TakePress(std::size_t index)
{
    Table& table = Presses();
    std::lock_guard guard(table.lock);
    const BYTE press = table.entries.at(index);
    table.entries[index] = kNoPress;
    return press;
}

bool TakeFirstPress(BYTE press)
{
    Table& table = Presses();
    std::lock_guard guard(table.lock);
    for (BYTE& entry : table.entries) {
        if (entry != press) continue;
        entry = kNoPress;
        return true;
    }
    return false;
}

void RecordEvent(std::span<const BYTE> record)
{
    constexpr std::size_t kFunctionByte = 6;
    if (record.size() <= kFunctionByte) return;
    Table& table = Presses();
    std::lock_guard guard(table.lock);
    table.entries.fill(kNoPress);
    table.recordedAt = GetTickCount64();
    table.function = record[kFunctionByte];
    if (!(record[0] & 0x80)) return;
    const BYTE press = (record[0] & 0x40) ? kLongPress : kShortPress;
    const std::size_t count = std::min<std::size_t>(record[0] & 0x0F, record.size() - 1);
    for (std::size_t i = 1; i <= count; ++i)
        if (record[i] < kButtonCount) table.entries[record[i]] = press;
}

} // namespace button_table

void StartButtonThreadFor(const std::u16string& devicePath, HANDLE token, DWORD timeoutMs)
{
    ThreadControl& control = Control();
    std::shared_ptr<ButtonThreadContext> context;
    {
        std::lock_guard guard(control.lock);
        context = StartLocked(control, devicePath, token);
    }
    // Waited for outside the lock: the wait dispatches messages, and a call they run may stop the
    // thread (a device removal) or open and close objects.
    if (!context) return;
    if (WaitWithMessagePump(context->startEvent.get(), timeoutMs) == WAIT_OBJECT_0 && context->status == 0) return;
    ButtonThreadLog& log = context->log;
    if ((log._getFeatureFlag() & LEC_ERROR) && log.GetLogObject())
        log._LogFmtError(u"OpenScanner failed because button thread is not responding for %dmS", timeoutMs);
    // The thread gives the token back itself when it ends.
    std::lock_guard guard(control.lock);
    if (control.context == context) StopLocked(control, timeoutMs);
}

DWORD StopButtonThread(DWORD timeoutMs)
{
    ThreadControl& control = Control();
    std::lock_guard guard(control.lock);
    return StopLocked(control, timeoutMs);
}

void NoteDriverObjectOpened()
{
    ThreadControl& control = Control();
    std::lock_guard guard(control.lock);
    ++control.openObjects;
}

bool NoteDriverObjectClosed(DWORD timeoutMs)
{
    ThreadControl& control = Control();
    std::lock_guard guard(control.lock);
    if (control.openObjects == 0 || --control.openObjects > 0) return false;
    StopLocked(control, timeoutMs);
    button_table::ClearPresses();
    return true;
}
