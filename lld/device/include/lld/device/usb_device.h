// The USB transport: one handle on the scanner's device interface, overlapped bulk transfers and
// I/O controls waited for with a time-out, recovery from a lost device or a stalled pipe, and
// the drain of stale bulk-in data at open.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/handles.h"
#include "platform/types.h"
#include "platform/usb.h"
#include "support/log_client.h"

// Direction of a transfer, as IoErrorOccurred is told it.
inline constexpr int kTransferNone = 0;
inline constexpr int kTransferRead = 1;
inline constexpr int kTransferWrite = 2;

// The transport on any device handle. Not thread-safe: the command layer's locks serialise the
// transactions, the session-state code's close and the driver core's reopen; only Shutdown
// may be called from any thread at any time. Every
// wait dispatches the calling thread's window messages, so a message handler may run inside
// any transfer. No transfer throws; a failure answers 0 bytes or FALSE and leaves the Win32
// error in m_ulLastWin32Error (WAIT_TIMEOUT after a time-out).
class CDevice : public LogClient {
    Q480_LOG_CLIENT(u"Device Driver")

public:
    static constexpr DWORD kDefaultTimeout = 10000;

    CDevice() = default;
    // Closes a handle its owner left open.
    ~CDevice() override;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // Stores a new device interface path and calls UniqueNameChanged; the same path again does nothing.
    void SetUniqueName(const std::u16string& path);
    std::u16string GetUniqueName() const { return m_strUniqueName; }
    // Reopens an open handle on the new path.
    virtual void UniqueNameChanged();

    // Opens the path unless a handle is open already; TRUE when one is open afterwards.
    virtual BOOL Open();
    virtual void Close();
    bool IsOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }

    // One bulk transfer: the bytes moved, 0 on failure. With retry, a failed transfer may be
    // repeated once after IoErrorOccurred recovered.
    virtual DWORD Read(void* buffer, DWORD size, BOOL retry);
    virtual DWORD Write(const void* buffer, DWORD size, BOOL retry);
    // One I/O control; TRUE when it completed. bytesReturned may be null.
    virtual BOOL DeviceIoControl(DWORD controlCode, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                                 DWORD* bytesReturned, BOOL retry);

    // Called after a failed attempt; TRUE when the transfer may be repeated. Here: on the first
    // failure with ERROR_ACCESS_DENIED or ERROR_DEVICE_NOT_CONNECTED, close and reopen.
    virtual BOOL IoErrorOccurred(DWORD error, int attempt, int direction);

    // Waits for a pending transfer up to timeout ms, dispatching the thread's messages. On
    // time-out, a failed wait or a WM_QUIT the transfer is cancelled and this returns only once
    // it has finished, so its OVERLAPPED, event and buffer may be released afterwards. A quit
    // (the thread's owner ends it) leaves ERROR_OPERATION_ABORTED and is posted again for the
    // thread's own loop, so every later transfer of the call ends at once too.
    BOOL WaitOverlappedResult(OVERLAPPED& overlapped, DWORD timeout, DWORD* bytesTransferred);

    // Sets the time-out of each later transfer.
    void SetTimeout(DWORD milliseconds);

    // Ends the transport's use for good, from any thread: the transfer in flight is cancelled
    // and every later one fails at once with ERROR_OPERATION_ABORTED. For an unload that must
    // end the calls waiting on the device.
    void Shutdown();

    DWORD m_ulTimeout = kDefaultTimeout;
    DWORD m_ulLastWin32Error = 0;

protected:
    std::u16string m_strUniqueName;
    // Atomic: the driver core tests IsOpen() outside the command layer's locks, and the
    // session-state codes of other threads close the handle beside it.
    std::atomic<HANDLE> m_hDevice{INVALID_HANDLE_VALUE};
    std::atomic<bool> m_bShutDown{false};

private:
    // Starts one overlapped operation on the handle: TRUE when it completed at once.
    using StartOperation = std::function<BOOL(DWORD* bytes, OVERLAPPED* overlapped)>;

    bool Transfer(const StartOperation& start, int direction, BOOL retry, const char16_t* failureFormat, DWORD& bytes);
    bool Attempt(const StartOperation& start, const char16_t* failureFormat, DWORD& bytes);
    void CancelAndFinish(OVERLAPPED& overlapped);
};

// The transport on a still-image USB device, with its pipe controls.
class CUSBDevice : public CDevice {
    Q480_LOG_CLIENT(u"USB Device")

public:
    static constexpr DWORD kDrainTimeout = 100;
    static constexpr DWORD kDrainBlockSize = 1024;
    static constexpr DWORD kMaximumDrainReads = 0x100000;

    // maximumDrainReads: how many reads the open drain tries before it gives up (tests use fewer).
    explicit CUSBDevice(DWORD maximumDrainReads = kMaximumDrainReads) : m_ulMaximumDrainReads(maximumDrainReads) {}

    using CDevice::Open;
    // Opens; with flush, also resets both bulk pipes and reads stale bulk-in data until a read
    // comes back empty (100 ms each). A device that never stops sending is closed again: FALSE.
    virtual BOOL Open(BOOL flush);

    // The still-image driver's pipe controls; pipe 1 is bulk-in, 2 bulk-out.
    BOOL ResetPipe(DWORD pipe);
    void CancelPipeIo(DWORD pipe);

    // Reopens like the base, then takes the product id from the path; the vendor id is always
    // the scanner's.
    void UniqueNameChanged() override;
    // The base's recovery, else on the first failure with ERROR_GEN_FAILURE (a stalled pipe) a
    // reset of the transfer's pipe.
    BOOL IoErrorOccurred(DWORD error, int attempt, int direction) override;

    DWORD m_ulVendorId = platform::kScannerUsbVendorId;
    DWORD m_ulProductId = 0;

private:
    const DWORD m_ulMaximumDrainReads;
};
