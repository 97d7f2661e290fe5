// The client's side of a scan over the real stack: the in-process HAL binds a copy of the HAL
// service, which opens the emulated scanner through the driver; the raster buffer is announced
// to the service and the settings request is merged by the driver's settings model.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "pipeline/pipeline_host.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/devices.h"
#include "platform/paths.h"
#include "platform/process_identity.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "registered_servers.h"
#include "settings_request.h"
#include "support/utilities.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_codes.h"

namespace {

constexpr char16_t kServiceClass0[] = u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}";
constexpr char16_t kAppId0[] = u"{47735D8B-D630-45B5-AFBB-AE71E4F213BE}";
constexpr char16_t kInProcClass[] = u"{D46D706A-8502-43BA-8479-CC179F74D440}";
constexpr char16_t kCopyName[] = u"scanhalsvc_0000_0";

// "Global\ZNR_" + the device id of the symbolic name + "_ON", as the service main creates it.
std::u16string DeviceOnlineEventName(const std::u16string& symbolicName)
{
    const std::u16string upper = platform::ToUpperAscii(symbolicName);
    const auto start = upper.find(u"VID_");
    std::u16string id = upper.substr(start, upper.find(u"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}") - start);
    ReplaceChar(id, u'&', u'_');
    return u"Global\\ZNR_" + id + u"_ON";
}

class StackTest : public testing_support::MachineRootTest {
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
        ASSERT_EQ(testing_support::RegisterServerBeside("scanhalinproc.so"), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
    }
    void TearDown() override
    {
        CoUninitialize();
        CloseHandle(online_);
        scanner_.reset();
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
        const auto program = *host / (platform::ToUtf8(kCopyName) + ".exe");
        std::filesystem::copy_file(SCANHALSVC_PROGRAM, program);
        std::filesystem::copy_file(std::filesystem::path(SCANLLD_FOLDER) / "scanlld.so", *host / "scanlld.so");
        const std::u16string classKey = u"CLSID\\" + std::u16string(kServiceClass0);
        const std::u16string command = u"\"" + platform::WindowsPath(program) + u"\"";
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, u"AppID\\" + std::u16string(kAppId0), u"", kCopyName),
                  ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, classKey, u"AppID", kAppId0), ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32", u"", command),
                  ERROR_SUCCESS);
        const std::u16string deviceKey = platform::DeviceClassKeyPath(u"0000");
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, deviceKey, u"HAL_CLSID", kServiceClass0),
                  ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, deviceKey, u"INPROC_CLSID", kInProcClass),
                  ERROR_SUCCESS);
    }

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

    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    HANDLE online_ = nullptr;
};

TEST_F(StackTest, TheClientBindsLocksAnnouncesItsBufferAndHasItsSettingsMerged)
{
    CComPtr<IZNRHAL> hal;
    CLSID inProc{};
    ASSERT_EQ(CLSIDFromString(kInProcClass, &inProc), S_OK);
    ASSERT_EQ(CoCreateInstance(inProc, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal)),
              S_OK);
    ASSERT_EQ(Control(hal, ZNRHAL_CC_OPEN_SCANNER, u"<HAL_CLSID>" + std::u16string(kServiceClass0) + u"</HAL_CLSID>"),
              S_OK);
    LONG status = 0;
    ASSERT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 5000), S_OK);
    std::u16string supported;
    ASSERT_EQ(Control(hal, ZNRHAL_CC_GET_SUPPORTED, u"", &supported), S_OK);
    scan::ScanOptions options;
    options.mode = scan::ColourMode::Gray;
    options.resolution = 200;
    const auto request = scan::BuildSettingsRequest(supported, options);
    ASSERT_TRUE(std::holds_alternative<scan::SettingsRequest>(request)) << std::get<scan::SettingsError>(request).message;
    {
        std::unique_ptr<pipeline::PipelineHost> host;
        ASSERT_EQ(pipeline::PipelineHost::Create(hal, 256 * 1024, 8, host), S_OK); // code 20 at the service
        EXPECT_EQ(host->Configure(std::get<scan::SettingsRequest>(request).xml), S_OK); // code 8 at the driver
    }
    std::u16string current;
    ASSERT_EQ(Control(hal, ZNRHAL_CC_GET_CURRENT, u"", &current), S_OK);
    // The current settings hold only what is chosen: the front side's gray stream.
    EXPECT_EQ(current.find(u"ID=\"Back1\""), std::u16string::npos);
    EXPECT_NE(current.find(u"ID=\"Gray1\""), std::u16string::npos);
    EXPECT_EQ(current.find(u"ID=\"Color1\""), std::u16string::npos);
    EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
    EXPECT_EQ(Control(hal, ZNRHAL_CC_CLOSE_SCANNER, u""), S_OK);
}

TEST_F(StackTest, TheScanClientListsTheScannerItsServiceCopyServes)
{
    const auto run = testing_support::RunProgram("q480-scan", {"-L"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "device 0000: " + platform::ToUtf8(emulator::IdentityFor(0).friendlyName) +
                           " (HAL service class {8AB65351-0AD9-4D29-974E-80B09D464EA5})\n");
}

} // namespace
