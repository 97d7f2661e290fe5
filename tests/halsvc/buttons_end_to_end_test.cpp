// Buttons and panel through a running service: the copy that q480-machine-setup installs, run as
// a service over the driver and the emulated scanner, with the stand-in button application and
// its event profiles. The service learns the console's user from the session class the set-up
// registered. A press on the emulated scanner reaches the application's objects, and the panel
// images the scanner was sent (read back with q480-emulator) are the user's profiles' screens. The
// images are also saved as PNG files (PANEL_SCREENS_FOLDER/service) to be looked at. Another
// user may only wait on the service's settings-changed event and signal it.
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>

#include <unistd.h>

#include <QImage>
#include <gtest/gtest.h>

#include "button_poll.h"
#include "child_process.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "other_user.h"
#include "panel_display.h"
#include "panel_screen.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service_copy.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_marshal.h"

namespace {

using namespace halsvc_test;

constexpr std::size_t kBmpFileSize = 36918;
constexpr int kFirstScreenSlot = 4001; // the driver's image slot of F1
constexpr char16_t kSettingsChangedEvent[] = u"Global\\Norvy Q480 ScannerZNRUserSettingsChanged";

// Another user's process: may wait on the service's settings-changed event and signal it, no more.
Q480_TEST_CHILD(settings_event_as_another_user)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    if (OpenEventW(EVENT_ALL_ACCESS, FALSE, kSettingsChangedEvent) || GetLastError() != ERROR_ACCESS_DENIED)
        return 21;
    HANDLE event = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kSettingsChangedEvent);
    const bool usable = event && SetEvent(event) && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return usable ? 0 : 22;
}

// Another user's plants on the way to a folder of panel images: in the folder args[0], a link
// to the folder args[1] and a folder of its own open to all.
Q480_TEST_CHILD(plant_on_the_panel_images_way)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    const std::filesystem::path folder = args.at(0);
    if (::symlink(args.at(1).c_str(), (folder / "link").c_str()) != 0 || ::mkdir((folder / "theirs").c_str(), 0777) != 0 ||
        ::chmod((folder / "theirs").c_str(), 0777) != 0)
        return 21;
    return 0;
}

constexpr char16_t kRegistered[] = u"Global\\buttons-test-registered";
constexpr char16_t kPressesDone[] = u"Global\\buttons-test-presses-done";

// Another user's client of root's copy: asks with code 33 (its own process id) that the service
// stop polling the buttons for it, and holds its object until the presses are done. The exit
// code: 0 when the copy refused it, 1 when it was served, 20 and more on a failed step.
Q480_TEST_CHILD(register_for_buttons_as_another_user)
{
    if (!testing_support::BecomeNobody() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 20;
    znr::RegisterHalMarshalling();
    CComPtr<IZNRHAL> hal;
    if (FAILED(CoCreateInstance(kSetUpCopyClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL,
                                reinterpret_cast<void**>(&hal))))
        return 21;
    CComBSTR out;
    VARIANT processId;
    VARIANT unused;
    VariantInit(&processId);
    VariantInit(&unused);
    processId.vt = VT_UI4;
    processId.ulVal = GetCurrentProcessId();
    const HRESULT registered = hal->raw_Control(33, nullptr, &out, &processId, &unused);
    HANDLE told = OpenEventW(EVENT_MODIFY_STATE, FALSE, kRegistered);
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, kPressesDone);
    if (!told || !done || !SetEvent(told) || WaitForSingleObject(done, 180000) != WAIT_OBJECT_0)
        return 22;
    hal.Release();
    CoUninitialize();
    return registered == E_ACCESSDENIED ? 0 : registered == S_OK ? 1 : 23;
}

// The screens this process draws for the same user and device, by screen name.
class RecordingHost : public halsvc::PanelHost {
public:
    explicit RecordingHost(std::u16string friendlyName) : friendlyName_(std::move(friendlyName)) {}
    std::u16string CurrentUserSid() override { return platform::CurrentUserSid(); }
    std::u16string PanelFriendlyName() override { return friendlyName_; }
    void WriteScreen(const std::u16string& name, std::vector<BYTE>& image) override { screens[name] = image; }

    std::map<std::u16string, std::vector<BYTE>> screens;

private:
    std::u16string friendlyName_;
};

// "F3", "panel-4003.bmp": numbered names, appended (GCC 12 misreads a literal + std::string at -O2).
std::string Numbered(std::string_view prefix, int number, std::string_view suffix = {})
{
    std::string text(prefix);
    text += std::to_string(number);
    text += suffix;
    return text;
}

std::vector<BYTE> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(file), {});
}

class ButtonsEndToEndTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        const auto installed = testing_support::RunProgram("q480-machine-setup", {"install"});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        identity_ = emulator::IdentityFor(0);
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity_.instance, identity_.serialNumber, false});
        ASSERT_TRUE(scanner_->Start());
        // The console session's user (nothing configured): this process's user.
        ASSERT_EQ(platform::RegistryWriteString(HKEY_USERS, platform::CurrentUserSid() + u"\\Control Panel\\International",
                                                u"Locale", u"00000409"),
                  ERROR_SUCCESS); // English words on the panel
    }
    void TearDown() override { service_.Stop(); }

    std::string Device() const { return platform::ToUtf8(identity_.friendlyName); }

    // Starts the stand-in application and waits until its channel semaphore exists.
    std::future<testing_support::ProgramResult> StartApplication(const std::vector<std::string>& args)
    {
        auto result = std::async(std::launch::async, [args] { return testing_support::RunProgram("q480-buttonapp", args); });
        const std::u16string semaphore = u"Global\\{" + std::u16string(halsvc::kBridgeClassText) + u"}!" +
                                         identity_.friendlyName + u"!CHANNELMUX";
        EXPECT_TRUE(Eventually([&] {
            HANDLE channels = OpenSemaphoreW(SYNCHRONIZE, FALSE, semaphore.c_str());
            CloseHandle(channels);
            return channels != nullptr;
        }));
        return result;
    }

    emulator::ScannerIdentity identity_;
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    ServiceCopy service_{u"scanhalsvc_0000_0"};
};

TEST_F(ButtonsEndToEndTest, APressReachesTheApplicationAndThePanelShowsItsProfiles)
{
    const auto written = testing_support::RunProgram("q480-buttonapp", {"profiles", "--device", Device()});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    auto application = StartApplication({"run", "--device", Device(), "--presses", "1", "--timeout-ms", "20000",
                                         "--initial-count", "3"});
    ASSERT_TRUE(service_.Start());

    // The open drew the three profiles: screens F1N34 to F3N34 in the slots of functions 1 to 3.
    ASSERT_TRUE(Eventually([this] { return scanner_->model().PanelImage(kFirstScreenSlot + 2).has_value(); }));
    scanner_->PressButtons(std::vector<std::uint8_t>{3}, true, 2); // the duplex button, long, function 2
    const testing_support::ProgramResult pressed = application.get();
    EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
    EXPECT_EQ(pressed.out, "ready\npress DUPLEX function 2 long\n");
    if (geteuid() == 0) { // root can run a child as another user; the poll thread made the event
        root_.ShareWithOtherUsers();
        testing_support::ChildProcess otherUser("settings_event_as_another_user");
        EXPECT_EQ(otherUser.Wait(), 0) << "the settings-changed event's rights for other users";
    }

    const std::filesystem::path folder = std::filesystem::path(PANEL_SCREENS_FOLDER) / "service";
    std::filesystem::remove_all(folder);
    const auto saved = testing_support::RunProgram("q480-emulator", {"--panel-images", folder.string()});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    RecordingHost expected(identity_.friendlyName);
    halsvc::RefreshLCD(expected);
    ASSERT_EQ(expected.screens.size(), 3u);
    std::istringstream paths(saved.out);
    std::string path;
    int function = 0;
    while (std::getline(paths, path)) {
        ++function;
        SCOPED_TRACE(path);
        EXPECT_EQ(std::filesystem::path(path).filename(), Numbered("panel-", kFirstScreenSlot - 1 + function, ".bmp"));
        const std::vector<BYTE> bmp = ReadFile(path);
        ASSERT_EQ(bmp.size(), kBmpFileSize);
        const std::vector<BYTE>& drawn = expected.screens[platform::FromUtf8(Numbered("F", function, "N34"))];
        EXPECT_TRUE(std::equal(bmp.begin(), bmp.end(), drawn.begin())) << "not the screen drawn for the profile";
        const QImage picture = QImage::fromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.width(), halsvc::kScreenWidth);
        EXPECT_EQ(picture.height(), halsvc::kScreenHeight);
        EXPECT_TRUE(picture.save(QString::fromStdString((folder / Numbered("F", function, ".png")).string())));
    }
    EXPECT_EQ(function, 3);

    if (geteuid() == 0) { // the images go nowhere another user steers them
        const std::filesystem::path drop = root_.path() / "drop";
        const std::filesystem::path rootsOwn = root_.path() / "roots-own";
        ASSERT_TRUE(std::filesystem::create_directory(drop));
        ASSERT_TRUE(std::filesystem::create_directory(rootsOwn));
        std::filesystem::permissions(drop, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        testing_support::ChildProcess planter("plant_on_the_panel_images_way", {drop.string(), rootsOwn.string()});
        ASSERT_EQ(planter.Wait(), 0);
        for (const char* planted : {"link/images", "theirs", "theirs/images"}) {
            const auto refused = testing_support::RunProgram("q480-emulator", {"--panel-images", (drop / planted).string()});
            EXPECT_EQ(refused.exitCode, 1) << planted << ": " << refused.err;
        }
        EXPECT_TRUE(std::filesystem::is_empty(rootsOwn)) << "written through the other user's link";
        EXPECT_TRUE(std::filesystem::is_empty(drop / "theirs")) << "written into the other user's folder";
        const auto saved = testing_support::RunProgram("q480-emulator", {"--panel-images", (drop / "mine").string()});
        EXPECT_EQ(saved.exitCode, 0) << "a new folder of root's in the sticky folder: " << saved.err;
    }
}

// Another user's object of root's copy asks the service to stop polling the buttons: it is
// refused, and each of root's presses reaches root's application.
TEST_F(ButtonsEndToEndTest, AnotherUsersButtonRegistrationIsRefusedAndEveryPressReachesTheApplication)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    const auto written = testing_support::RunProgram("q480-buttonapp", {"profiles", "--device", Device()});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    root_.ShareWithOtherUsers();
    ASSERT_TRUE(service_.Start());
    // The poll thread runs once the open has drawn the profiles.
    ASSERT_TRUE(Eventually([this] { return scanner_->model().PanelImage(kFirstScreenSlot + 2).has_value(); }));
    platform::EveryoneMaySignal everyone;
    HANDLE registered = CreateEventW(everyone.get(), TRUE, FALSE, kRegistered);
    HANDLE done = CreateEventW(everyone.get(), TRUE, FALSE, kPressesDone);
    testing_support::ChildProcess otherUser("register_for_buttons_as_another_user");
    ASSERT_EQ(WaitForSingleObject(registered, kServiceWaitMs), WAIT_OBJECT_0) << "the child ended with " << otherUser.Wait(0);
    for (std::uint8_t function = 1; function <= 3; ++function) {
        SCOPED_TRACE(function);
        auto application = StartApplication({"run", "--device", Device(), "--presses", "1", "--timeout-ms", "15000"});
        scanner_->PressButtons(std::vector<std::uint8_t>{2}, false, function); // the simplex button, short
        const testing_support::ProgramResult pressed = application.get();
        EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
        EXPECT_EQ(pressed.out, Numbered("ready\npress SIMPLEX function ", function, " short\n"));
    }
    SetEvent(done);
    EXPECT_EQ(otherUser.Wait(), 0) << "the other user's code 33 was served";
    CloseHandle(registered);
    CloseHandle(done);
}

} // namespace
