// Test access to a device handle: one overlapped transfer at a time, waited for with a time-out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/usb.h"

namespace usb_testing {

// What a transfer came to: Windows' error (0 done, 258 timed out and cancelled) and the bytes.
struct Outcome {
    DWORD error = 0;
    std::vector<std::uint8_t> data;
    DWORD moved = 0;
    bool completedAtOnce = false;
};

class UsbPort {
public:
    explicit UsbPort(const std::u16string& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_SESSION_AWARE | FILE_ATTRIBUTE_SYSTEM,
                              nullptr)),
          openError_(handle_ == INVALID_HANDLE_VALUE ? GetLastError() : 0)
    {
    }
    ~UsbPort()
    {
        if (ok())
            CloseHandle(handle_);
    }
    UsbPort(const UsbPort&) = delete;
    UsbPort& operator=(const UsbPort&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD openError() const { return openError_; }
    HANDLE handle() const { return handle_; }

    Outcome Read(DWORD size, DWORD timeoutMs = 2000)
    {
        std::vector<std::uint8_t> buffer(size);
        return Run([&](DWORD* moved, OVERLAPPED* ov) { return ReadFile(handle_, buffer.data(), size, moved, ov); },
                   buffer, timeoutMs);
    }

    Outcome Write(const std::vector<std::uint8_t>& bytes, DWORD timeoutMs = 2000)
    {
        std::vector<std::uint8_t> none;
        return Run([&](DWORD* moved, OVERLAPPED* ov) {
            return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), moved, ov);
        }, none, timeoutMs);
    }

    // The New set's command block as the driver sends it: a vendor request, host to device.
    Outcome SendCommandBlock(const std::vector<std::uint8_t>& cdb, DWORD timeoutMs = 2000)
    {
        std::vector<std::uint8_t> block = cdb;
        IO_BLOCK_EX request{0, static_cast<ULONG>(block.size()), block.data(), 0, 4, 0x40, 0, 0};
        std::vector<std::uint8_t> none;
        return Run([&](DWORD* moved, OVERLAPPED* ov) {
            return DeviceIoControl(handle_, IOCTL_SEND_USB_REQUEST, &request, sizeof request, block.data(),
                                   static_cast<DWORD>(block.size()), moved, ov);
        }, none, timeoutMs);
    }

    Outcome PipeControl(DWORD code, DWORD pipeType, DWORD timeoutMs = 2000)
    {
        std::vector<std::uint8_t> none;
        return Run([&](DWORD* moved, OVERLAPPED* ov) {
            return DeviceIoControl(handle_, code, &pipeType, sizeof pipeType, nullptr, 0, moved, ov);
        }, none, timeoutMs);
    }

    Outcome WaitForEvent(DWORD timeoutMs)
    {
        std::vector<std::uint8_t> buffer(16);
        return Run([&](DWORD* moved, OVERLAPPED* ov) {
            return DeviceIoControl(handle_, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer.data(), 16, moved, ov);
        }, buffer, timeoutMs);
    }

    // Starts a transfer and waits for it the way the driver does: on time-out it cancels and
    // then waits for the cancelled transfer to finish before the buffer goes.
    template <class Start>
    Outcome Run(Start start, std::vector<std::uint8_t>& buffer, DWORD timeoutMs)
    {
        Outcome outcome;
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD moved = 0;
        if (start(&moved, &ov)) {
            outcome.completedAtOnce = true;
        } else if (GetLastError() != ERROR_IO_PENDING) {
            outcome.error = GetLastError();
        } else if (WaitForSingleObject(ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
            CancelIo(handle_);
            GetOverlappedResult(handle_, &ov, &moved, TRUE);
            outcome.error = WAIT_TIMEOUT;
        } else if (!GetOverlappedResult(handle_, &ov, &moved, FALSE)) {
            outcome.error = GetLastError();
        }
        CloseHandle(ov.hEvent);
        outcome.moved = moved;
        if (outcome.error == 0)
            outcome.data.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(moved, buffer.size()));
        return outcome;
    }

private:
    HANDLE handle_;
    DWORD openError_;
};

} // namespace usb_testing
