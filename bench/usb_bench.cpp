// USB layer throughput: a TEST UNIT READY round trip and a 1 MiB data-in transfer through the
// emulated scanner's device socket, each against the same bytes moved over a bare socket pair
// (the counter "vs_bare_socket": the time through the stand-in divided by the bare time); and
// the same two through the libusb back end on the usbfs test bed, against the socket back end
// ("vs_socket_back_end"), when the program runs under umockdev-wrapper.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/machine_root.h"
#include "platform/devices.h"
#include "platform/sync.h"
#include "platform/usb.h"
#ifdef Q480_USBFS_TESTBED
#include "usbfs_testbed.h"
#endif

namespace {

constexpr std::size_t kDataInSize = 1 << 20;
constexpr std::uint8_t kTurBlock[12] = {0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1};

// One open handle on a scanner, and the transfers the benchmarks time.
class ScannerHandle {
public:
    explicit ScannerHandle(const std::u16string& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~ScannerHandle()
    {
        CloseHandle(event_);
        if (ok())
            CloseHandle(handle_);
    }
    ScannerHandle(const ScannerHandle&) = delete;
    ScannerHandle& operator=(const ScannerHandle&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

    // One overlapped transfer, waited for; the bytes moved (0 on failure).
    template <class Start>
    DWORD Transfer(Start start)
    {
        OVERLAPPED ov{};
        ov.hEvent = event_;
        DWORD moved = 0;
        if (start(&ov, &moved))
            return moved;
        if (GetLastError() != ERROR_IO_PENDING || WaitForSingleObject(event_, 5000) != WAIT_OBJECT_0 ||
            !GetOverlappedResult(handle_, &ov, &moved, FALSE))
            return 0;
        return moved;
    }

    DWORD Read(std::uint8_t* buffer, DWORD size)
    {
        return Transfer([&](OVERLAPPED* ov, DWORD* moved) { return ReadFile(handle_, buffer, size, moved, ov); });
    }

    bool TestUnitReady()
    {
        std::uint8_t cdb[12], sense[44], status[3];
        std::memcpy(cdb, kTurBlock, sizeof cdb);
        IO_BLOCK_EX request{0, 12, cdb, 0, 4, 0x40, 0, 0};
        const DWORD sent = Transfer([&](OVERLAPPED* ov, DWORD* moved) {
            return DeviceIoControl(handle_, IOCTL_SEND_USB_REQUEST, &request, sizeof request, cdb, 12, moved, ov);
        });
        return sent == 12 && Read(sense, sizeof sense) == 44 && Read(status, sizeof status) == 3;
    }

private:
    HANDLE handle_;
    HANDLE event_;
};

// The machine root both back ends' scanners are installed in, removed at the end.
class BenchMachine {
public:
    BenchMachine() : root_(std::filesystem::temp_directory_path() / ("q480-usb-bench-" + std::to_string(::getpid())))
    {
        platform::SetMachineRoot(root_);
    }
    ~BenchMachine()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

BenchMachine& TheMachine()
{
    static BenchMachine machine;
    return machine;
}

// The emulator back end: the scanner installed and served on its socket, one handle on it.
class Rig {
public:
    Rig()
    {
        TheMachine();
        const auto identity = emulator::IdentityFor(0);
        emulator::InstallScanner(identity);
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
        scanner_->Start();
        handle_ = std::make_unique<ScannerHandle>(identity.interfacePath);
    }
    ~Rig()
    {
        handle_.reset();
        scanner_.reset();
    }

    bool ok() const { return handle_->ok(); }
    ScannerHandle& handle() { return *handle_; }
    emulator::EmulatedScanner& scanner() { return *scanner_; }

private:
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    std::unique_ptr<ScannerHandle> handle_;
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

#ifdef Q480_USBFS_TESTBED
// The libusb back end: the scanner plugged into the usbfs test bed (the program runs under
// umockdev-wrapper), found on the bus by the device list, one handle on it.
class UsbfsRig {
public:
    UsbfsRig()
    {
        if (!usbfs::UsbfsTestbed::InMockEnvironment())
            return;
        TheMachine();
        device_ = &usbfs::UsbfsTestbed::Instance().Plug({usbfs::ScannerDescriptors(), "BENCH1"});
        platform::SyncRealDevices();
        for (const auto& entry : platform::ListDevices(true))
            if (!entry.usbLocation.empty())
                handle_ = std::make_unique<ScannerHandle>(entry.interfacePath);
    }

    bool ok() const { return handle_ && handle_->ok(); }
    ScannerHandle& handle() { return *handle_; }
    usbfs::UsbfsDevice& device() { return *device_; }

private:
    usbfs::UsbfsDevice* device_ = nullptr;
    std::unique_ptr<ScannerHandle> handle_;
};

UsbfsRig& TheUsbfsRig()
{
    static UsbfsRig rig;
    return rig;
}
#endif

// The baseline: a peer thread on a socket pair answers a 12-byte request with 44 and 3 bytes,
// or with 1 MiB, the bytes the stand-in moves for the same work.
class BareSocket {
public:
    BareSocket()
    {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_);
        peer_ = std::thread([this] { Answer(); });
    }
    ~BareSocket()
    {
        ::shutdown(ends_[0], SHUT_RDWR);
        peer_.join();
        ::close(ends_[0]);
        ::close(ends_[1]);
    }

    void RoundTrip(std::uint8_t kind, std::size_t expected)
    {
        std::uint8_t request[12] = {kind};
        WriteAll(ends_[0], request, sizeof request);
        ReadAll(ends_[0], buffer_.data(), expected);
    }

private:
    void Answer()
    {
        std::uint8_t request[12];
        std::vector<std::uint8_t> data(kDataInSize, 0xA5);
        while (ReadAll(ends_[1], request, sizeof request)) {
            if (request[0] == 'T') {
                WriteAll(ends_[1], data.data(), 44);
                WriteAll(ends_[1], data.data(), 3);
            } else {
                WriteAll(ends_[1], data.data(), kDataInSize);
            }
        }
    }
    static bool ReadAll(int fd, std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t got = ::read(fd, data, size);
            if (got <= 0)
                return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static void WriteAll(int fd, const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::write(fd, data, size);
            if (sent <= 0)
                return;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
    }

    int ends_[2] = {-1, -1};
    std::thread peer_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kDataInSize);
};

double SecondsFor(std::int64_t iterations, const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < iterations; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The benchmark's loop over one transfer each pass; the seconds it took.
double TimeTransfers(benchmark::State& state, const std::function<bool()>& transfer, const char* failure)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!transfer())
            state.SkipWithError(failure);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TestUnitReadyRoundTrip(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.ok()) {
        state.SkipWithError("the emulated scanner cannot be opened");
        return;
    }
    const double through = TimeTransfers(state, [&] { return rig.handle().TestUnitReady(); }, "TEST UNIT READY failed");
    BareSocket bare;
    const double direct = SecondsFor(state.iterations(), [&] { bare.RoundTrip('T', 47); });
    state.counters["vs_bare_socket"] = direct > 0 ? through / direct : 0;
}
BENCHMARK(BM_TestUnitReadyRoundTrip)->UseRealTime();

void BM_DataIn1MiB(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.ok()) {
        state.SkipWithError("the emulated scanner cannot be opened");
        return;
    }
    std::vector<std::uint8_t> buffer(kDataInSize);
    rig.scanner().host().SetEndlessBulkIn(true);
    const double through = TimeTransfers(
        state, [&] { return rig.handle().Read(buffer.data(), kDataInSize) == kDataInSize; }, "the data-in transfer fell short");
    rig.scanner().host().SetEndlessBulkIn(false);
    BareSocket bare;
    const double direct = SecondsFor(state.iterations(), [&] { bare.RoundTrip('D', kDataInSize); });
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDataInSize));
    state.counters["vs_bare_socket"] = direct > 0 ? through / direct : 0;
}
BENCHMARK(BM_DataIn1MiB)->UseRealTime();

#ifdef Q480_USBFS_TESTBED
// The same two through the libusb back end and the kernel interface (umockdev's), each against
// the emulator back end's time: the counter "vs_socket_back_end".

void BM_LibusbTestUnitReadyRoundTrip(benchmark::State& state)
{
    UsbfsRig& rig = TheUsbfsRig();
    if (!rig.ok()) {
        state.SkipWithError("no scanner on the usbfs test bed (run under umockdev-wrapper)");
        return;
    }
    const double through = TimeTransfers(state, [&] { return rig.handle().TestUnitReady(); }, "TEST UNIT READY failed");
    const double socket = SecondsFor(state.iterations(), [] { TheRig().handle().TestUnitReady(); });
    state.counters["vs_socket_back_end"] = socket > 0 ? through / socket : 0;
}
BENCHMARK(BM_LibusbTestUnitReadyRoundTrip)->UseRealTime();

// Each read's megabyte is posted on the test bed's bulk-in first (one copy), as the endless
// device of the socket back end hands out its filler.
void BM_LibusbDataIn1MiB(benchmark::State& state)
{
    UsbfsRig& rig = TheUsbfsRig();
    if (!rig.ok()) {
        state.SkipWithError("no scanner on the usbfs test bed (run under umockdev-wrapper)");
        return;
    }
    std::vector<std::uint8_t> buffer(kDataInSize);
    const std::vector<std::uint8_t> unit(kDataInSize, 0xA5);
    const double through = TimeTransfers(
        state,
        [&] {
            rig.device().PostBulkIn(unit);
            return rig.handle().Read(buffer.data(), kDataInSize) == kDataInSize;
        },
        "the data-in transfer fell short");
    Rig& socketRig = TheRig();
    socketRig.scanner().host().SetEndlessBulkIn(true);
    const double socket = SecondsFor(state.iterations(), [&] { socketRig.handle().Read(buffer.data(), kDataInSize); });
    socketRig.scanner().host().SetEndlessBulkIn(false);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDataInSize));
    state.counters["vs_socket_back_end"] = socket > 0 ? through / socket : 0;
}
BENCHMARK(BM_LibusbDataIn1MiB)->UseRealTime();
#endif

} // namespace
