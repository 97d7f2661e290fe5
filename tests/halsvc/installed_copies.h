// Service copies installed by the machine set-up in the test's machine root, and what the
// service manager knows of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/devices.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace installed_copies {

// q480-machine-setup install|remove --instance N; its exit code (it must print no complaint).
inline int MachineSetUp(const char* action, const char* instance)
{
    const auto result = testing_support::RunProgram("q480-machine-setup", {action, "--instance", instance});
    EXPECT_EQ(result.err, "");
    return result.exitCode;
}

inline int Sc(const char* command, const std::u16string& service)
{
    return testing_support::RunProgram("q480-sc", {command, platform::ToUtf8(service)}).exitCode;
}

// The copy that the instance's device key names.
inline std::u16string HalPath(const char16_t* instance)
{
    return platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(instance), u"HAL_PATH")
        .value_or(u"");
}

inline std::filesystem::path HostFile(const std::u16string& windowsPath)
{
    return platform::HostPath(windowsPath).value_or(std::filesystem::path());
}

// The service entry's command line; nullopt when there is no such service.
inline std::optional<std::u16string> ServiceCommand(const std::u16string& name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    std::optional<std::u16string> command;
    DWORD needed = 0;
    if (service && !QueryServiceConfigW(service, nullptr, 0, &needed)) {
        std::vector<BYTE> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (QueryServiceConfigW(service, config, needed, &needed))
            command = config->lpBinaryPathName;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return command;
}

// The service's state once it has left the pending state `from` (or after 20 seconds);
// 0 when there is no such service.
inline DWORD StateAfter(const std::u16string& name, DWORD from)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service && QueryServiceStatus(service, &status) && status.dwCurrentState == from &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status.dwCurrentState;
}

// Stops the service and waits until its process has ended (so that the machine root can go).
inline void StopAndWait(const std::u16string& name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (service)
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (status.dwProcessId == 0)
        return;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
    Sc("stop", name);
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(process);
    }
}

} // namespace installed_copies
