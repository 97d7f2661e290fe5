// The USB transport: overlapped transfers with time-outs, recovery, pipe controls and the open drain.
#include "lld/device/usb_device.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/errors.h"
#include "platform/sync.h"
#include "support/utilities.h"

namespace {

// Runs blocking reads, writes and control requests on a USB device handle opened for overlapped
// I/O. Read, Write and DeviceIoControl each wrap their system call in a lambda for Transfer, which
// repeats Attempt as long as IoErrorOccurred reports a recovery. Attempt starts the call and waits
// in WaitOverlappedResult. The outcome of the latest attempt stays in m_ulLastWin32Error, so it
// must be read before the next transfer. CUSBDevice adds pipe resets, a drain of leftover input
// when opening, and one more recovery case.
constexpr DWORD kOpenFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_SESSION_AWARE | FILE_ATTRIBUTE_SYSTEM; // 0x40800004

// A handle as the log shows it.
unsigned HandleText(HANDLE handle) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle)); }

const char16_t* DirectionText(int direction)
{
    switch (direction) {
    case kTransferRead: return u"Read";
    case kTransferWrite: return u"Write";
    default: return u"None";
    }
}

// The hexadecimal number right after the first occurrence of prefix; nullopt without the prefix.
std::optional<DWORD> HexAfter(const std::u16string& text, std::u16string_view prefix)
{
    const std::size_t at = text.find(prefix);
    if (at == std::u16string::npos)
        return std::nullopt;
    // "pid_1a2b&mi_00" goes through 0x1, 0x1A and 0x1A2 to 0x1A2B and stops at '&'. At most eight
    // digits are taken, which just fill a DWORD. A prefix with no digit after it gives 0, not
    // nullopt.
    DWORD value = 0;
    for (std::size_t i = at + prefix.size(), digits = 0; i < text.size() && digits < 8; ++i, ++digits) {
        const char16_t c = text[i];
        const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                   : -1;
        if (digit < 0)
            break;
        value = value << 4 | static_cast<DWORD>(digit);
    }
    return value;
}

} // namespace

// ---- CDevice -------------------------------------------------------------------------------

CDevice::~CDevice()
{
    // A handle its owner left open is closed here, so no handle outlives the object.
    if (IsOpen())
        CloseHandle(m_hDevice);
}

void CDevice::SetUniqueName(const std::u16string& path)
{
    // An unchanged path returns early, so setting the same name again does not close and reopen a
    // working device.
    if (path == m_strUniqueName)
        return;
    Q480_LOG_DATA_INFO(u"SetUniqueName called with %s", path.c_str());
    // The name must be stored before UniqueNameChanged runs, because Open takes the path from this
    // member.
    m_strUniqueName = path;
    UniqueNameChanged();
}

void CDevice::UniqueNameChanged()
{
    // A closed device stays closed; the new name takes effect at the next Open.
    if (!IsOpen())
        return;
    Q480_LOG_INFO(u"UniqueNameChanged Entered, closing and re-opening device");
    Close();
    Open();
    Q480_LOG_INFO(u"UniqueNameChanged Exit");
}

BOOL CDevice::Open()
{
    // An open handle is kept as it is, whatever the current name. To move to another path or
    // replace a dead handle, callers have to Close first.
    if (!IsOpen()) {
        m_hDevice = CreateFileW(m_strUniqueName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, kOpenFlags, nullptr);
        if (!IsOpen()) {
            m_ulLastWin32Error = GetLastError();
            Q480_LOG_ERROR(u"Device Open failed.\nDevice %s.\nGetLastError = 0x%08X", m_strUniqueName.c_str(),
                           m_ulLastWin32Error);
        }
    }
    Q480_LOG_INFO(u"Device Open Exit Handle 0x%X", HandleText(m_hDevice));
    return IsOpen() ? TRUE : FALSE;
}

void CDevice::Close()
{
    Q480_LOG_INFO(u"Close Device called");
    // Taken in one step: two session-state codes of other threads may close at once.
    const HANDLE handle = m_hDevice.exchange(INVALID_HANDLE_VALUE);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    Q480_LOG_INFO(u"Closing Device Handle 0x%X", HandleText(handle));
    CloseHandle(handle);
}

void CDevice::SetTimeout(DWORD milliseconds)
{
    // Attempt reads this value when it starts waiting, so it limits each attempt separately; a
    // retried transfer can take up to twice as long, plus the recovery.
    m_ulTimeout = milliseconds;
    Q480_LOG_DATA_INFO(u"Timeout set to %d ms", milliseconds);
}

void CDevice::Shutdown()
{
    Q480_LOG_INFO(u"Shutdown called");
    // The mark goes up before the cancel. In the reverse order, a transfer started between the two
    // steps would miss the cancel and not yet see the mark.
    m_bShutDown = true;
    // A transfer that starts after this cancel sees the mark once under way and cancels itself.
    CancelIo(m_hDevice);
}

DWORD CDevice::Read(void* buffer, DWORD size, BOOL retry)
{
    DWORD bytes = 0;
    // The lambda reads m_hDevice each time it is called, so a retry after a reopen uses the new
    // handle.
    Transfer([&](DWORD* moved, OVERLAPPED* overlapped) { return ReadFile(m_hDevice, buffer, size, moved, overlapped); },
             kTransferRead, retry, u"Device Read failed, GetLastError = 0x%08X", bytes);
    Q480_LOG_INFO(u"Device Read Exit. Bytes Read %d", bytes);
    // 0 stands for a failure as well as an empty transfer; m_ulLastWin32Error tells them apart.
    return bytes;
}

DWORD CDevice::Write(const void* buffer, DWORD size, BOOL retry)
{
    DWORD bytes = 0;
    Transfer([&](DWORD* moved,
                 OVERLAPPED* overlapped) { return WriteFile(m_hDevice, buffer, size, moved, overlapped); },
             kTransferWrite, retry, u"Device Write failed, GetLastError = 0x%08X", bytes);
    Q480_LOG_INFO(u"Device Write Exit. Bytes Written %d", bytes);
    return bytes;
}

BOOL CDevice::DeviceIoControl(DWORD controlCode, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                              DWORD* bytesReturned, BOOL retry)
{
    DWORD bytes = 0;
    // The direction tells recovery which pipe to reset: a request with an output buffer counts as
    // a read, one without as a write.
    const int direction = outBuffer != nullptr ? kTransferRead : kTransferWrite;
    const bool done = Transfer(
        [&](DWORD* moved, OVERLAPPED* overlapped) {
            return ::DeviceIoControl(m_hDevice, controlCode, inBuffer, inSize, outBuffer, outSize, moved, overlapped);
        },
        direction, retry, u"DeviceIoControl failed, GetLastError = 0x%08X", bytes);
    // The count is stored on failure too, as 0, since Attempt clears it at its start.
    if (bytesReturned != nullptr)
        *bytesReturned = bytes;
    Q480_LOG_INFO(u"DeviceIoControl Exit. Bytes Returned %d", bytesReturned != nullptr ? bytes : 0);
    return done ? TRUE : FALSE;
}

bool CDevice::Transfer(const StartOperation& start, int direction, BOOL retry, const char16_t* failureFormat,
                       DWORD& bytes)
{
    for (int attempt = 0;;) {
        if (Attempt(start, failureFormat, bytes))
            return true;
        if (!retry)
            return false;
        // Both versions of IoErrorOccurred refuse once attempt is above 0. A first failure
        // (attempt 0) can thus lead to one retry, and a second failure (attempt 1) ends the
        // transfer.
        const BOOL again = IoErrorOccurred(m_ulLastWin32Error, attempt, direction);
        ++attempt;
        if (!again)
            return false;
    }
}

bool CDevice::Attempt(const StartOperation& start, const char16_t* failureFormat, DWORD& bytes)
{
    bytes = 0;
    if (m_bShutDown) {
        m_ulLastWin32Error = ERROR_OPERATION_ABORTED;
        Q480_LOG_ERROR(failureFormat, m_ulLastWin32Error);
        return false;
    }
    m_ulLastWin32Error = ERROR_SUCCESS;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        // The fallback code keeps a failed event creation from being reported as ERROR_SUCCESS.
        m_ulLastWin32Error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        Q480_LOG_ERROR(failureFormat, m_ulLastWin32Error);
        return false;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD moved = 0;
    bool done = start(&moved, &overlapped) != FALSE;
    if (!done) {
        // Read straight after the start call, before another call can overwrite it.
        // ERROR_IO_PENDING means the transfer is under way, not that it failed.
        m_ulLastWin32Error = GetLastError();
        // Started while a shutdown cancelled what was in flight: it ends like those.
        if (m_ulLastWin32Error == ERROR_IO_PENDING && m_bShutDown)
            CancelIo(m_hDevice);
        if (m_ulLastWin32Error == ERROR_IO_PENDING && WaitOverlappedResult(overlapped, m_ulTimeout, &moved)) {
            m_ulLastWin32Error = ERROR_SUCCESS;
            done = true;
        } else {
            Q480_LOG_ERROR(failureFormat, m_ulLastWin32Error);
        }
    }
    // By now the transfer has completed, failed to start or been finished by CancelAndFinish, so
    // nothing can still signal the event.
    CloseHandle(event);
    if (done)
        bytes = moved;
    return done;
}

BOOL CDevice::WaitOverlappedResult(OVERLAPPED& overlapped, DWORD timeout, DWORD* bytesTransferred)
{
    const DWORD waited = WaitWithMessagePumpUntilQuit(overlapped.hEvent, timeout);
    Q480_LOG_INFO(u"WaitObject result 0x%08X", waited);
    if (waited != WAIT_OBJECT_0) {
        if (waited == WAIT_TIMEOUT)
            m_ulLastWin32Error = WAIT_TIMEOUT;
        else if (waited == kWaitEndedByQuit)
            m_ulLastWin32Error = ERROR_OPERATION_ABORTED;
        CancelAndFinish(overlapped);
        return FALSE;
    }
    // The event is already signalled, so this fetches the result without waiting.
    if (!GetOverlappedResult(m_hDevice, &overlapped, bytesTransferred, FALSE)) {
        m_ulLastWin32Error = GetLastError();
        CancelAndFinish(overlapped);
        return FALSE;
    }
    ResetEvent(overlapped.hEvent);
    return TRUE;
}

// Cancels the handle's transfers and waits until this one has finished: only then may its
// OVERLAPPED, event and buffer go. A cancelled transfer always completes.
void CDevice::CancelAndFinish(OVERLAPPED& overlapped)
{
    CancelIo(m_hDevice);
    DWORD ignored = 0;
    // TRUE blocks until the cancelled transfer is really over; returning sooner would leave the
    // system writing to an OVERLAPPED on a stack frame that is gone.
    GetOverlappedResult(m_hDevice, &overlapped, &ignored, TRUE);
}

BOOL CDevice::IoErrorOccurred(DWORD error, int attempt, int direction)
{
    Q480_LOG_INFO(u"IoErrorOccurred Entered");
    Q480_LOG_DATA_INFO(u"Params: Error = 0x%08X, Retry = %d, Direction = %s", error, attempt, DirectionText(direction));
    // Reopening is tried only for an open handle, on the first failure, and for the two errors
    // taken as a sign of disconnection.
    if (!IsOpen() || attempt > 0 || (error != ERROR_ACCESS_DENIED && error != ERROR_DEVICE_NOT_CONNECTED))
        return FALSE;
    Q480_LOG_WARN(u"Attempting recovery from possible device disconnection");
    Close();
    if (Open()) {
        Q480_LOG_WARN(u"Recovered from device disconnection");
        return TRUE;
    }
    Q480_LOG_ERROR(u"Failed to recover from device disconnection");
    return FALSE;
}

// ---- CUSBDevice ----------------------------------------------------------------------------

BOOL CUSBDevice::Open(BOOL flush)
{
    const BOOL opened = CDevice::Open();
    if (!opened || !flush)
        return opened;
    ResetPipe(STILL_IMAGE_WRITE_DATA_PIPE);
    ResetPipe(STILL_IMAGE_READ_DATA_PIPE);
    SetTimeout(kDrainTimeout);
    std::array<BYTE, kDrainBlockSize> scratch;
    bool drained = false;
    // Read returns 0 when it times out, which is how an empty pipe ends the loop. The read limit
    // stops a device that keeps sending from holding up Open forever.
    for (DWORD reads = 0; reads < m_ulMaximumDrainReads && !drained; ++reads)
        drained = Read(scratch.data(), kDrainBlockSize, FALSE) == 0;
    ResetPipe(STILL_IMAGE_WRITE_DATA_PIPE);
    ResetPipe(STILL_IMAGE_READ_DATA_PIPE);
    SetTimeout(kDefaultTimeout);
    // Data was still arriving at the limit, so the handle is closed and the open fails rather than
    // leaving old bytes ahead of the first real reply.
    if (!drained) {
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CUSBDevice::ResetPipe(DWORD pipe)
{
    Q480_LOG_INFO(u"Executing Reset on Pipe %d", pipe);
    DWORD returned = 0;
    // Retry is off because IoErrorOccurred itself calls ResetPipe; a failed reset must not start
    // another recovery. Passing the address of the local pipe is fine, as the call returns only
    // once the transfer is over.
    return DeviceIoControl(IOCTL_RESET_PIPE, &pipe, sizeof pipe, nullptr, 0, &returned, FALSE);
}

void CUSBDevice::CancelPipeIo(DWORD pipe)
{
    Q480_LOG_INFO(u"Executing Cancel IO on Pipe %d", pipe);
    DWORD returned = 0;
    // The result is dropped; a failure shows only in the log and m_ulLastWin32Error.
    DeviceIoControl(IOCTL_CANCEL_IO, &pipe, sizeof pipe, nullptr, 0, &returned, FALSE);
}

void CUSBDevice::UniqueNameChanged()
{
    CDevice::UniqueNameChanged();
    // A path without "pid_" leaves the previous product ID in place.
    if (const auto product = HexAfter(m_strUniqueName, u"pid_"))
        m_ulProductId = *product;
    // Whatever vendor the path names, this driver talks to the scanner's.
    m_ulVendorId = platform::kScannerUsbVendorId;
    Q480_LOG_INFO(u"Detected VID = 0x%04X, PID = 0x%04X", m_ulVendorId, m_ulProductId);
}

BOOL CUSBDevice::IoErrorOccurred(DWORD error, int attempt, int direction)
{
    // The base goes first with its reopen; a pipe reset is considered only when that brought no
    // recovery.
    if (CDevice::IoErrorOccurred(error, attempt, direction))
        return TRUE;
    if (attempt > 0 || error != ERROR_GEN_FAILURE)
        return FALSE;
    Q480_LOG_INFO(u"Try something here");
    // The transfer is repeated only if the reset succeeds. The reset is a transfer too and
    // overwrites m_ulLastWin32Error, while error still holds the original code.
    return ResetPipe(direction == kTransferWrite ? STILL_IMAGE_WRITE_DATA_PIPE : STILL_IMAGE_READ_DATA_PIPE);
}
