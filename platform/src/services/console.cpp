// Console control handlers fed by process signals, and the message box that only reports its text.
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "../usb/frame_socket.h"
#include "platform/errors.h"
#include "platform/process_identity.h"
#include "platform/text.h"

namespace {

using platform::usbwire::UniqueFd;

struct SignalEvent {
    int signalNumber;
    DWORD ctrlType;
};

constexpr std::array<SignalEvent, 4> kSignalEvents{{
    {SIGINT, CTRL_C_EVENT},
    {SIGQUIT, CTRL_BREAK_EVENT},
    {SIGTERM, CTRL_CLOSE_EVENT},
    {SIGHUP, CTRL_LOGOFF_EVENT},
}};

// Write end of the pipe from the signal handler to the handler thread (async-signal-safe use only).
std::atomic<int> signalPipeWriteEnd{-1};

void OnSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipeWriteEnd.load(), &byte, 1);
    errno = savedErrno;
}

// The handler list and the thread that runs the handlers. Never destroyed: the detached thread
// blocks in read on its pipe until the process ends, so nothing may close it at exit.
class ConsoleControl {
public:
    static ConsoleControl& Instance()
    {
        static ConsoleControl* const instance = new ConsoleControl;
        return *instance;
    }

    DWORD Change(PHANDLER_ROUTINE handler, bool add)
    {
        std::lock_guard lock(mutex_);
        if (!handler) {
            ignoreCtrlC_ = add;
        } else if (add) {
            handlers_.push_back(handler);
        } else {
            auto found = std::find(handlers_.rbegin(), handlers_.rend(), handler);
            if (found == handlers_.rend())
                return ERROR_INVALID_PARAMETER;
            handlers_.erase(std::next(found).base());
        }
        return add ? ClaimSignals() : ERROR_SUCCESS;
    }

private:
    // Installs the signal handlers and starts the handler thread, once.
    DWORD ClaimSignals()
    {
        if (claimed_)
            return ERROR_SUCCESS;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return platform::Win32ErrorFromErrno(errno);
        readEnd_.Reset(ends[0]);
        writeEnd_.Reset(ends[1]);
        signalPipeWriteEnd.store(writeEnd_.get());
        std::thread([this] { RunHandlers(); }).detach();
        for (const SignalEvent& event : kSignalEvents) {
            // A signal ignored when the process started (nohup, a script's background job) stays
            // ignored, as Unix programs leave it.
            struct sigaction current {};
            if (::sigaction(event.signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = OnSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(event.signalNumber, &action, nullptr);
        }
        claimed_ = true;
        return ERROR_SUCCESS;
    }

    void RunHandlers()
    {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t n = ::read(readEnd_.get(), &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            Deliver(byte);
        }
    }

    void Deliver(int signalNumber)
    {
        const auto event = std::find_if(kSignalEvents.begin(), kSignalEvents.end(),
                                        [&](const SignalEvent& e) { return e.signalNumber == signalNumber; });
        if (event == kSignalEvents.end())
            return;
        std::vector<PHANDLER_ROUTINE> handlers;
        {
            std::lock_guard lock(mutex_);
            if (event->ctrlType == CTRL_C_EVENT && ignoreCtrlC_)
                return;
            handlers = handlers_;
        }
        for (auto handler = handlers.rbegin(); handler != handlers.rend(); ++handler) {
            if ((*handler)(event->ctrlType))
                return;
        }
        // Nobody handled it: the signal's own default action, as if no handler had been installed.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    }

    std::mutex mutex_;
    std::vector<PHANDLER_ROUTINE> handlers_;
    bool ignoreCtrlC_ = false;
    bool claimed_ = false;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
};

// The buttons of a message-box type in their order on the box; empty for an unknown set.
std::vector<int> ButtonsOf(UINT type)
{
    switch (type & 0xF) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {};
    }
}

} // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    try {
        const DWORD error = ConsoleControl::Instance().Change(handler, add != FALSE);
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

int MessageBoxW(void* /*window*/, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const std::vector<int> buttons = ButtonsOf(type);
    if (buttons.empty()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string line = u"Message box [";
    line += caption ? caption : u"Error";
    line += u"]: ";
    line += text ? text : u"";
    line += u"\n";
    OutputDebugStringW(line.c_str());
    const std::size_t defaultIndex = (type >> 8) & 0xF;
    return buttons[std::min(defaultIndex, buttons.size() - 1)];
}
