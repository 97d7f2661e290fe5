// IZNRHAL::Control round trips: across processes into a running service copy, against the same
// driver call made in-process and against a bare socket round trip of about the same size.
// All three use the status code, answered by the driver double, so only the path differs.
#include <array>
#include <filesystem>
#include <thread>

#include <stdlib.h>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/machine_root.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/process_identity.h"
#include "platform/registry.h"
#include "support/utilities.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_marshal.h"

namespace {

constexpr CLSID kClass0{0x8AB65351, 0x0AD9, 0x4D29, {0x97, 0x4E, 0x80, 0xB0, 0x9D, 0x46, 0x4E, 0xA5}};
// Passed straight to the driver's Control by the in-process benchmark; the cross-process one asks
// the service for the status with code 3 instead.
constexpr DWORD kLldStatus = 0x88000008;
// An iteration of the socket benchmark moves this many bytes each way, 128 in total.
constexpr std::size_t kMessageSize = 64; // about a status call's request and reply

using ControlFunction = BOOL (*)(void*, DWORD, BSTR, BSTR*, void*, std::size_t, void*, std::size_t*, BSTR*);

// A machine root with a service copy registered as a plain local server beside the driver double.
class ServiceRig {
public:
    ServiceRig() : root_(std::filesystem::temp_directory_path() / ("q480-hal-bench-" + std::to_string(::getpid())))
    {
        // The folder must not hold an earlier copy: copy_file without options fails when its
        // target exists. The destructor removes the root, so the benchmark function can build a
        // new rig each time the library runs it.
        std::filesystem::create_directories(root_);
        ::setenv("PLATFORM_ROOT", root_.c_str(), 1); // the started service copy works in it too
        // The environment variable reaches only processes started later; this call sets the root
        // for the current one. Both precede the folder lookup and the registry writes below.
        platform::SetMachineRoot(root_);
        std::u16string folder;
        GetModelFolder(u"Q480", folder);
        const auto host = *platform::HostPath(folder);
        std::filesystem::create_directories(host);
        const auto program = host / "scanhalsvc_0001_0";
        std::filesystem::copy_file(SCANHALSVC_PROGRAM, program);
        std::filesystem::copy_file(std::filesystem::path(FAKE_LLD_FOLDER) / "scanlld.so", host / "scanlld.so");
        const std::u16string appId = u"{47735D8B-D630-45B5-AFBB-AE71E4F213BE}";
        const std::u16string clsidKey = u"CLSID\\" + platform::GuidToString(kClass0);
        // Three entries lead COM to the program: the class names the AppID, the AppID's default
        // value names the service, and LocalServer32 holds the command to start. They must be in
        // place before CoCreateInstance.
        platform::RegistryWriteString(HKEY_CLASSES_ROOT, u"AppID\\" + appId, u"", u"scanhalsvc_0001_0");
        platform::RegistryWriteString(HKEY_CLASSES_ROOT, clsidKey, u"AppID", appId);
        std::u16string command(1, u'"'); // the path has blanks
        command.append(platform::WindowsPath(program)).push_back(u'"');
        platform::RegistryWriteString(HKEY_CLASSES_ROOT, clsidKey + u"\\LocalServer32", u"", command);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // hal is a proxy to an object in another process, so its marshalling is registered after
        // COM is initialised and before the object is created.
        znr::RegisterHalMarshalling();
        // The result is kept so that a benchmark finding hal null can report why; the constructor
        // then returns early and the rig is still destroyed normally.
        activation = CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
        if (!hal)
            return;
        VARIANT pid;
        VariantInit(&pid);
        pid.vt = VT_UI4;
        pid.ulVal = GetCurrentProcessId();
        VARIANT out;
        VariantInit(&out);
        CComBSTR text;
        // The order of the two calls matters: what code 35 leaves in out is the input of code 14,
        // which then overwrites the same variant with its own answer.
        hal->raw_Control(35, nullptr, &text, &pid, &out);
        // Frees the first answer before the holder's address is handed out again, as the second
        // call would overwrite the pointer without releasing it.
        text.Empty();
        hal->raw_Control(14, nullptr, &text, &out, &out);
    }
    ~ServiceRig()
    {
        // Released by hand because members are destroyed after this body: left to its own
        // destructor, the proxy would be released after CoUninitialize.
        hal.Release();
        CoUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    CComPtr<IZNRHAL> hal;
    HRESULT activation = E_FAIL;

private:
    std::filesystem::path root_;
};

void CrossProcessControl(benchmark::State& state)
{
    // Starting the service copy and setting up the session happen before the loop, so they are not
    // part of the measured time.
    ServiceRig rig;
    if (!rig.hal) {
        state.SkipWithError(("the service copy did not start: " + std::to_string(rig.activation)).c_str());
        return;
    }
    VARIANT in;
    VariantInit(&in);
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_UI4;
    for (auto _ : state) {
        // A new holder for each call frees that call's text at the end of the pass, so the freeing
        // is timed too, like the SysFreeString of the in-process benchmark.
        CComBSTR text;
        if (rig.hal->raw_Control(3, nullptr, &text, &in, &out) != S_OK)
            state.SkipWithError("status failed");
    }
}
BENCHMARK(CrossProcessControl)->Unit(benchmark::kMicrosecond);

void InProcessDriverCall(benchmark::State& state)
{
    const std::u16string path = platform::WindowsPath(std::filesystem::path(FAKE_LLD_FOLDER) / "scanlld.so");
    HMODULE driver = LoadLibraryW(path.c_str());
    auto control = reinterpret_cast<ControlFunction>(GetProcAddress(driver, "Control"));
    for (auto _ : state) {
        DWORD status = 0;
        // Set afresh in each pass, since the driver receives its address and may change it.
        std::size_t size = sizeof status;
        BSTR result = nullptr;
        // No open call comes first: the driver double is given the fixed handle value 0x100.
        benchmark::DoNotOptimize(control(reinterpret_cast<void*>(0x100), kLldStatus, nullptr, nullptr, nullptr, 0,
                                         &status, &size, &result));
        SysFreeString(result);
    }
    // control points into the library, so this must follow the last call.
    FreeLibrary(driver);
}
BENCHMARK(InProcessDriverCall)->Unit(benchmark::kMicrosecond);

void BareSocketRoundTrip(benchmark::State& state)
{
    int sockets[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
    // The echo thread waits for a full 64-byte message before it answers. A shorter result, such
    // as the 0 that follows the shutdown or -1 on an error, ends its loop.
    std::thread echo([peer = sockets[1]] {
        std::array<char, kMessageSize> buffer{};
        while (::recv(peer, buffer.data(), buffer.size(), MSG_WAITALL) == static_cast<ssize_t>(buffer.size()))
            ::send(peer, buffer.data(), buffer.size(), 0);
    });
    std::array<char, kMessageSize> message{};
    for (auto _ : state) {
        ::send(sockets[0], message.data(), message.size(), 0);
        ::recv(sockets[0], message.data(), message.size(), MSG_WAITALL);
    }
    ::shutdown(sockets[0], SHUT_RDWR);
    // The shutdown above makes the thread's recv return; without it this join would wait forever.
    // The descriptors are closed only afterwards, when the thread no longer uses its end.
    echo.join();
    ::close(sockets[0]);
    ::close(sockets[1]);
}
BENCHMARK(BareSocketRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
