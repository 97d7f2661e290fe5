// A copy of the service program in the model folder, registered and run as a service through
// the platform's service manager, for the tests that drive a running service.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/com/guid.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace halsvc_test {

// A step of a sanitized copy on a cold two-core machine beside another load takes well under this.
inline constexpr DWORD kServiceWaitMs = 60000;

// The class of the copy scanhalsvc_0000_0 that the machine set-up installs.
inline constexpr CLSID kSetUpCopyClass{0x8AB65351, 0x0AD9, 0x4D29, {0x97, 0x4E, 0x80, 0xB0, 0x9D, 0x46, 0x4E, 0xA5}};

// Waits for a condition the service brings about on its own threads.
template <class Condition>
bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ServiceCopy {
public:
    explicit ServiceCopy(std::u16string name) : name_(std::move(name)) {}

    // The program under the copy's name and the driver library of driverFolder, side by side.
    void Install(const std::filesystem::path& driverFolder)
    {
        const auto folder = platform::HostPath(u"C:\\Program Files\\Corvane\\Q480");
        ASSERT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        program_ = *folder / platform::ToUtf8(name_);
        std::filesystem::copy_file(SCANHALSVC_PROGRAM, program_);
        std::filesystem::copy_file(driverFolder / "scanlld.so", *folder / "scanlld.so");
    }

    // Stops the service (when it runs) and waits for its process to end.
    void Stop() const
    {
        Sc({"stop", Name()});
        WaitForStopped();
    }

    std::string Name() const { return platform::ToUtf8(name_); }

    std::u16string QuotedProgram() const
    {
        std::u16string quoted(1, u'"');
        quoted += platform::WindowsPath(program_);
        quoted += u'"';
        return quoted;
    }

    // Runs the copy with one switch; its exit code.
    int Run(const std::u16string& option) const
    {
        std::u16string commandLine = QuotedProgram() + u" " + option;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
            return -1;
        DWORD exitCode = STILL_ACTIVE;
        if (WaitForSingleObject(started.hProcess, kServiceWaitMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(started.hProcess, &exitCode);
        CloseHandle(started.hProcess);
        if (started.hThread != started.hProcess)
            CloseHandle(started.hThread);
        return static_cast<int>(exitCode);
    }

    // Registers the copy as a service and starts it; true once it reports running.
    bool RegisterAndStart() const { return Run(u"-Service") == 0 && Start(); }

    // Starts the registered service; true once it reports running.
    bool Start() const
    {
        return Sc({"start", Name()}) == 0 && Eventually([this] { return Status().dwCurrentState == SERVICE_RUNNING; });
    }

    SERVICE_STATUS_PROCESS Status() const
    {
        SERVICE_STATUS_PROCESS status{};
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, name_.c_str(), SERVICE_QUERY_STATUS);
        DWORD needed = 0;
        if (service)
            QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return status;
    }

    bool WaitForStopped() const
    {
        const DWORD processId = Status().dwProcessId;
        if (processId == 0)
            return true;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
        const bool ended = !process || WaitForSingleObject(process, kServiceWaitMs) == WAIT_OBJECT_0;
        if (process)
            CloseHandle(process);
        return ended;
    }

    // The service control tool's exit code.
    static int Sc(const std::vector<std::string>& args) { return testing_support::RunProgram("q480-sc", args).exitCode; }

    // Nothing when the control tool answers 0 for args; otherwise its command line, exit code and
    // output, for a failure message.
    static std::string ScFailure(const std::vector<std::string>& args)
    {
        const auto result = testing_support::RunProgram("q480-sc", args);
        if (result.exitCode == 0)
            return {};
        std::string told = "q480-sc";
        for (const auto& arg : args)
            told += " " + arg;
        return told + ": exit code " + std::to_string(result.exitCode) + "\n" + result.out + result.err + "\n";
    }

private:
    std::u16string name_;
    std::filesystem::path program_;
};

} // namespace halsvc_test
