// The whole stack installed in a fresh machine root: the emulated scanner online (served from
// this process), a copy of the HAL service with the driver beside it registered as a local
// server, and the in-process HAL and memory manager registered.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "registered_servers.h"
#include "support/utilities.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"

namespace testing_support {

inline constexpr char16_t kServiceClass0[] = u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}";
inline constexpr char16_t kServiceAppId0[] = u"{47735D8B-D630-45B5-AFBB-AE71E4F213BE}";
inline constexpr char16_t kInProcClass[] = u"{D46D706A-8502-43BA-8479-CC179F74D440}";
inline constexpr char16_t kServiceCopyName[] = u"scanhalsvc_0000_0";

class StackTest : public MachineRootTest {
protected:
    void SetUp() override
    {
        const auto identity = emulator::IdentityFor(0);
        ASSERT_TRUE(emulator::InstallScanner(identity));
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
        ASSERT_TRUE(scanner_->Start());
        // What the service main does when the device is present, which a copy started as a
        // plain server does not.
        online_ = CreateEventW(nullptr, TRUE, TRUE, DeviceOnlineEventName(identity.interfacePath).c_str());
        ASSERT_TRUE(online_);
        InstallServiceCopy();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(RegisterServerBeside("scanhalinproc.so"), S_OK);
        ASSERT_EQ(RegisterServerBeside("libznrmemmgr.so"), S_OK);
    }
    void TearDown() override
    {
        // A copy outlives its last client by a few seconds: it ends with its test.
        while (KillServiceCopy()) {
        }
        CoUninitialize();
        CloseHandle(online_);
        scanner_.reset();
    }

    emulator::ScannerModel& model() { return scanner_->model(); }

    // A control code through the HAL with fresh buffers; the answer text in *out when asked for.
    static HRESULT Control(IZNRHAL* hal, LONG code, const std::u16string& in, std::u16string* out = nullptr)
    {
        CComBSTR text(in);
        CComBSTR answer;
        VARIANT bufferIn;
        VARIANT bufferOut;
        VariantInit(&bufferIn);
        VariantInit(&bufferOut);
        const HRESULT hr = hal->raw_Control(code, in.empty() ? nullptr : text.m_str, &answer, &bufferIn, &bufferOut);
        VariantClear(&bufferOut);
        if (out)
            *out = answer.View();
        return hr;
    }
    platform::UsbDeviceHost& device() { return scanner_->host(); }

    // The process id of the running service copy; 0 when none runs.
    static DWORD ServiceCopyProcessId()
    {
        const std::u16string program = std::u16string(kServiceCopyName) + u".exe";
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return 0;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
            if (program == entry.szExeFile && InThisMachineRoot(entry.th32ProcessID))
                found = entry.th32ProcessID;
        CloseHandle(snapshot);
        return found;
    }

    // Ends the running service copy at once, as a crash would; false when none runs.
    static bool KillServiceCopy()
    {
        const DWORD processId = ServiceCopyProcessId();
        HANDLE process = processId ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId) : nullptr;
        const bool killed =
            process && TerminateProcess(process, 9) && WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
        CloseHandle(process);
        return killed;
    }

private:
    // Whether the process runs in this test's machine root (another suite's copies do not).
    static bool InThisMachineRoot(DWORD processId)
    {
        std::ifstream environment("/proc/" + std::to_string(processId) + "/environ", std::ios::binary);
        const std::string mine = "PLATFORM_ROOT=" + platform::MachineRoot().string();
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable == mine)
                return true;
        return false;
    }

    // "Global\ZNR_" + the device id of the symbolic name + "_ON", as the service main creates it.
    static std::u16string DeviceOnlineEventName(const std::u16string& symbolicName)
    {
        const std::u16string upper = platform::ToUpperAscii(symbolicName);
        const auto start = upper.find(u"VID_");
        std::u16string id = upper.substr(start, upper.find(u"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}") - start);
        ReplaceChar(id, u'&', u'_');
        return u"Global\\ZNR_" + id + u"_ON";
    }

    // The copy and the driver in the model folder, registered as a local server, and the
    // device key values its registration writes.
    static void InstallServiceCopy()
    {
        std::u16string folder;
        ASSERT_TRUE(GetModelFolder(u"Q480", folder));
        const auto host = platform::HostPath(folder);
        ASSERT_TRUE(host);
        std::filesystem::create_directories(*host);
        const auto program = *host / (platform::ToUtf8(kServiceCopyName) + ".exe");
        std::filesystem::copy_file(SCANHALSVC_PROGRAM, program);
        std::filesystem::copy_file(std::filesystem::path(SCANLLD_FOLDER) / "scanlld.so", *host / "scanlld.so");
        const std::u16string classKey = u"CLSID\\" + std::u16string(kServiceClass0);
        std::u16string command(1, u'"'); // appended: GCC 12 flags the concatenation with -Wrestrict
        command += platform::WindowsPath(program);
        command += u'"';
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, u"AppID\\" + std::u16string(kServiceAppId0), u"",
                                                kServiceCopyName),
                  ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, classKey, u"AppID", kServiceAppId0), ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32", u"", command),
                  ERROR_SUCCESS);
        const std::u16string deviceKey = platform::DeviceClassKeyPath(u"0000");
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, deviceKey, u"HAL_CLSID", kServiceClass0),
                  ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, deviceKey, u"INPROC_CLSID", kInProcClass),
                  ERROR_SUCCESS);
    }

    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    HANDLE online_ = nullptr;
};

} // namespace testing_support
