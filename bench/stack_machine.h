// A machine root of its own set up as `./run scan` sets it up, with the project's own tools: the
// emulated scanner installed, the stack registered, the emulator daemon serving and the HAL
// service copy started and settled. The rig of the whole-stack benchmarks, which need
// Q480_BIN_FOLDER.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "emulator/control.h"
#include "emulator/installation.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time.h"
#include "support/utilities.h"

namespace bench_rig {

inline constexpr char16_t kServiceCopy[] = u"scanhalsvc_0000_0";
inline constexpr DWORD kWaitMs = 30000;

inline std::filesystem::path Tool(const char* name) { return std::filesystem::path(Q480_BIN_FOLDER) / name; }

// Runs one of the project's programs to its end; true when it exits with 0 within the wait.
inline bool RunTool(const std::filesystem::path& program, const std::vector<std::u16string>& arguments,
                    DWORD waitMs = kWaitMs)
{
    HANDLE process = platform::SpawnProcess(program, arguments);
    if (!process) return false;
    DWORD code = 1;
    const bool ended = WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ended && code == 0;
}

// The id of the running service copy of this machine root; 0 when none runs.
inline DWORD ServiceProcessId()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD id = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && id == 0; more = Process32NextW(snapshot, &entry))
        if (std::u16string_view(entry.szExeFile) == kServiceCopy) id = entry.th32ProcessID;
    CloseHandle(snapshot);
    return id;
}

// A machine root of its own with the emulated scanner installed, the maker's components and the
// in-process HAL registered, the emulator daemon serving and the service copy started.
class Machine {
public:
    Machine() : root_(std::filesystem::temp_directory_path() / ("q480-stack-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
        setenv("PLATFORM_ROOT", root_.c_str(), 1); // for the programs started below
        platform::SetMachineRoot(root_);
        ready_ = Install() && StartEmulator() && RunTool(Tool("q480-sc"), {u"start", kServiceCopy}) &&
                 WaitForCopyToSettle();
        serviceId_ = ready_ ? ServiceProcessId() : 0;
    }
    ~Machine()
    {
        RunTool(Tool("q480-sc"), {u"stop", kServiceCopy});
        if (emulator_) {
            control_.Shutdown();
            if (WaitForSingleObject(emulator_, kWaitMs) != WAIT_OBJECT_0) TerminateProcess(emulator_, 1);
            CloseHandle(emulator_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    bool ready() const { return ready_ && serviceId_ != 0; }
    const std::filesystem::path& root() const { return root_; }
    DWORD serviceId() const { return serviceId_; }
    emulator::ControlClient& control() { return control_; }
    const std::u16string& devicePath() const { return devicePath_; }

private:
    bool Install()
    {
        if (!RunTool(Tool("q480-machine-setup"), {u"install"})) return false;
        for (const char* server : {"libcvndiagconfig.so", "libznrmemmgr.so", "scanhalinproc.so"})
            if (!RunTool(Tool("q480-regsvr"), {platform::FromUtf8(Tool(server).string())})) return false;
        std::u16string folder;
        const auto model = GetModelFolder(u"Q480", folder) ? platform::HostPath(folder) : std::nullopt;
        if (!model) return false;
        std::filesystem::create_directories(*model);
        const auto copy = *model / platform::ToUtf8(kServiceCopy);
        std::filesystem::copy_file(Tool("scanhalsvc"), copy);
        std::filesystem::copy_file(Tool("scanlld.so"), *model / "scanlld.so");
        return RunTool(copy, {u"-Service"});
    }

    // A copy that reports running still opens the scanner for its own object, on a thread of its
    // own: the open, the panel's screens, the counters. A link or client that opens the device
    // meanwhile finds it unreachable; once the panel has its screens and no command has come for
    // a second, the copy's own object only polls the buttons.
    bool WaitForCopyToSettle()
    {
        constexpr ULONGLONG kQuietMs = 1000;
        const ULONGLONG deadline = GetTickCount64() + kWaitMs;
        std::size_t commands = 0;
        for (ULONGLONG quietSince = GetTickCount64(); GetTickCount64() < deadline; Sleep(50)) {
            const auto log = control_.CommandLog();
            const auto panel = control_.PanelImages();
            if (!log || !panel) return false;
            if (log->size() != commands) {
                commands = log->size();
                quietSince = GetTickCount64();
            } else if (!panel->empty() && GetTickCount64() - quietSince >= kQuietMs) {
                return true;
            }
        }
        return false;
    }

    bool StartEmulator()
    {
        emulator_ = platform::SpawnProcess(Tool("q480-emulator"), {});
        for (int i = 0; emulator_ && i < 200; ++i) {
            if (control_.ClearCommandLog()) return true;
            Sleep(50);
        }
        return false;
    }

    std::filesystem::path root_;
    std::u16string devicePath_ = emulator::IdentityFor(0).interfacePath;
    emulator::ControlClient control_{emulator::IdentityFor(0).instance};
    HANDLE emulator_ = nullptr;
    DWORD serviceId_ = 0;
    bool ready_ = false;
};

} // namespace bench_rig
