// The client's side of a scan over the real stack: the in-process HAL binds a copy of the HAL
// service, which opens the emulated scanner through the driver; the raster buffer is announced
// to the service and the settings request is merged by the driver's settings model.
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "pipeline/pipeline_host.h"
#include "platform/com/bstr_holders.h"
#include "platform/process_identity.h"
#include "settings_request.h"
#include "stack_fixture.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_codes.h"

namespace {

using testing_support::kInProcClass;
using testing_support::kServiceClass0;

using StackTest = testing_support::StackTest;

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
