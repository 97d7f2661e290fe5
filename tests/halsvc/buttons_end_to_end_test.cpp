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
#include <optional>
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

// A client of the set-up copy; null when the activation failed.
CComPtr<IZNRHAL> NewClient()
{
    znr::RegisterHalMarshalling();
    CComPtr<IZNRHAL> hal;
    if (FAILED(CoCreateInstance(kSetUpCopyClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL,
                                reinterpret_cast<void**>(&hal))))
        return nullptr;
    return hal;
}

// Code `code` declaring this process's id (33, 35).
HRESULT DeclareProcess(IZNRHAL* hal, LONG code)
{
    CComBSTR out;
    VARIANT processId;
    VARIANT unused;
    VariantInit(&processId);
    VariantInit(&unused);
    processId.vt = VT_UI4;
    processId.ulVal = GetCurrentProcessId();
    return hal->raw_Control(code, nullptr, &out, &processId, &unused);
}

// Another user's client of root's copy: asks with code 33 (its own process id) that the service
// stop polling the buttons for it, and holds its object until the presses are done. The exit
// code: 0 when the copy refused it, 1 when it was served, 20 and more on a failed step.
Q480_TEST_CHILD(register_for_buttons_as_another_user)
{
    if (!testing_support::BecomeNobody() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 20;
    CComPtr<IZNRHAL> hal = NewClient();
    if (!hal)
        return 21;
    const HRESULT registered = DeclareProcess(hal, 33);
    HANDLE told = OpenEventW(EVENT_MODIFY_STATE, FALSE, kRegistered);
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, kPressesDone);
    if (!told || !done || !SetEvent(told) || WaitForSingleObject(done, 180000) != WAIT_OBJECT_0)
        return 22;
    hal.Release();
    CoUninitialize();
    return registered == E_ACCESSDENIED ? 0 : registered == S_OK ? 1 : 23;
}

// A client of the set-up copy: code 35 with this process's id, then the open of code 14.
CComPtr<IZNRHAL> OpenedClient()
{
    CComPtr<IZNRHAL> hal = NewClient();
    CComBSTR out;
    VARIANT unused;
    VariantInit(&unused);
    if (!hal || DeclareProcess(hal, 35) != S_OK || hal->raw_Control(14, nullptr, &out, &unused, &unused) != S_OK)
        return nullptr;
    return hal;
}

bool Lock(IZNRHAL* hal)
{
    LONG status = 0;
    return hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 20000) == S_OK;
}

bool Unlock(IZNRHAL* hal)
{
    LONG status = 0;
    return hal->raw_UnlockScanner(&status) == S_OK;
}

constexpr char16_t kPanelButton[] = u"//Item[@ID=\"Button2\"]";
constexpr char16_t kRetryButton[] = u"//Item[@ID=\"Button9\"]";

// Code 31 on one button: its state when the service served it, else nullopt.
std::optional<DWORD> PollButton(IZNRHAL* hal, const char16_t* button)
{
    CComBSTR path(button);
    CComBSTR out;
    VARIANT in;
    VARIANT state;
    VariantInit(&in);
    VariantInit(&state);
    state.vt = VT_UI4;
    if (hal->raw_Control(31, path, &out, &in, &state) != S_OK)
        return std::nullopt;
    return state.ulVal;
}

// Code 32: whether the service served it with a press in its Buttons document.
bool PollButtonsTookAPress(IZNRHAL* hal)
{
    CComBSTR out;
    VARIANT in;
    VARIANT unused;
    VariantInit(&in);
    VariantInit(&unused);
    return hal->raw_Control(32, nullptr, &out, &in, &unused) == S_OK && out.View().find(u"<Button ID") != std::u16string_view::npos;
}

constexpr char16_t kChildStep[] = u"Global\\buttons-test-child-step";
constexpr char16_t kRootStep[] = u"Global\\buttons-test-root-step";

// Another user's client of root's copy that tries to take what the console user's application and
// the operator's answer are for: the double-feed decision while root holds the scanner, then, each
// time holding the lock itself, a press by code 32 and a press by code 31 on a panel button (each
// polled every 0.1 s for 3 s, as a thief would). Each step is told on kChildStep and waits for
// root's on kRootStep. The exit code: a bit for each that was served with something taken (1 the
// code-32 press, 2 the code-31 press, 4 the decision), 20 and more on a failed step.
Q480_TEST_CHILD(take_presses_as_another_user)
{
    if (!testing_support::BecomeNobody() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 20;
    HANDLE told = OpenEventW(EVENT_MODIFY_STATE, FALSE, kChildStep);
    HANDLE root = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kRootStep);
    CComPtr<IZNRHAL> hal = OpenedClient();
    const auto step = [&] { return SetEvent(told) && WaitForSingleObject(root, kServiceWaitMs) == WAIT_OBJECT_0; };
    if (!told || !root || !hal || !step())
        return 21;
    int taken = PollButton(hal, kRetryButton).value_or(0) != 0 ? 4 : 0;
    const auto pollWhileHolding = [&](int bit, const auto& poll) {
        if (!Lock(hal) || !step())
            return false;
        for (int round = 0; round < 30 && !(taken & bit); ++round, Sleep(100))
            if (poll())
                taken |= bit;
        return Unlock(hal) && step();
    };
    if (!step() || !pollWhileHolding(1, [&] { return PollButtonsTookAPress(hal); }) ||
        !pollWhileHolding(2, [&] { return PollButton(hal, kPanelButton).value_or(0) != 0; }))
        return 22;
    hal.Release();
    CoUninitialize();
    return taken;
}

// Opens an object of the application's, waiting while the application has yet to make it: the
// handle, or null with the open's error.
template <class Open>
HANDLE OpenOnceMade(const Open& open)
{
    for (int tries = 0; tries < 6000; ++tries, Sleep(10)) {
        HANDLE object = open();
        if (object || GetLastError() != ERROR_FILE_NOT_FOUND)
            return object;
    }
    return nullptr;
}

// Another user's process that tries to fake a press of function 5 to root's button application
// (args[0]: the device's friendly name): the channel semaphore released, the configure and the
// simplex events set. The exit code: a bit for each of them it could open to signal (1, 2, 4) and
// for the profiles-update event (8), 20 and more on a failed step.
Q480_TEST_CHILD(fake_a_press_as_another_user)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const std::u16string device = platform::FromUtf8(args.at(0));
    const std::u16string prefix = u"Global\\{" + std::u16string(halsvc::kBridgeClassText) + u"}!" + device + u"!";
    int opened = 0;
    const auto signal = [&](HANDLE object, int bit, const auto& set) {
        if (!object)
            return GetLastError() == ERROR_ACCESS_DENIED;
        set(object);
        CloseHandle(object);
        opened |= bit;
        return true;
    };
    const std::u16string channels = prefix + u"CHANNELMUX";
    if (!signal(OpenOnceMade([&] { return OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, channels.c_str()); }), 1,
                [](HANDLE object) { ReleaseSemaphore(object, 5, nullptr); }))
        return 21;
    const std::pair<std::u16string, int> events[] = {{prefix + u"Configure", 2},
                                                     {prefix + u"SIMPLEX:CHANNELID!0", 4},
                                                     {u"Global\\LCDProfilesUpdate " + device, 8}};
    for (const auto& [name, bit] : events)
        if (!signal(OpenOnceMade([&] { return OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()); }), bit, SetEvent))
            return 22;
    return opened;
}

// The screens this process draws for the same user and device, by screen name.
class RecordingHost : public halsvc::PanelHost {
public:
    explicit RecordingHost(std::u16string friendlyName) : friendlyName_(std::move(friendlyName)) {}
    std::optional<std::u16string> CurrentUserSid() override { return platform::CurrentUserSid(); }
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

    // Starts the stand-in application and waits until its channel semaphore, which it makes last,
    // exists.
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

    // The user's profiles written, the root shared with other users when asked, the service started
    // and its poll thread running (once the open has drawn the profiles).
    void StartServiceWithProfiles(bool sharedWithOtherUsers)
    {
        const auto written = testing_support::RunProgram("q480-buttonapp", {"profiles", "--device", Device()});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        if (sharedWithOtherUsers)
            root_.ShareWithOtherUsers();
        ASSERT_TRUE(service_.Start());
        ASSERT_TRUE(Eventually([this] { return scanner_->model().PanelImage(kFirstScreenSlot + 2).has_value(); }));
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

// Profile updates back to back, each one asking the session class for the user while its server
// from the pass before may be ending: every update draws the user's changed screens, and the
// default screens (F4 to F20 among them) never come.
TEST_F(ButtonsEndToEndTest, TenProfileUpdatesInARowAllShowTheUsersScreens)
{
    const auto written = testing_support::RunProgram("q480-buttonapp", {"profiles", "--device", Device()});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    HANDLE update = CreateEventW(nullptr, FALSE, FALSE, (u"Global\\LCDProfilesUpdate " + identity_.friendlyName).c_str());
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(Eventually([this] { return scanner_->model().PanelImage(kFirstScreenSlot + 2).has_value(); }));
    const std::u16string firstProfile = platform::CurrentUserSid() + u"\\Software\\Corvane\\Pushlet 4.0\\" +
                                        identity_.friendlyName + u"\\EventProfiles\\F1";
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE("update " + std::to_string(round));
        ASSERT_EQ(platform::RegistryWriteString(HKEY_USERS, firstProfile, u"Name",
                                                platform::FromUtf8(Numbered("Update ", round))),
                  ERROR_SUCCESS);
        RecordingHost expected(identity_.friendlyName);
        halsvc::RefreshLCD(expected);
        ASSERT_EQ(expected.screens.size(), 3u);
        const std::vector<BYTE>& drawn = expected.screens[u"F1N34"];
        ASSERT_TRUE(SetEvent(update));
        ASSERT_TRUE(Eventually([&] {
            const auto shown = scanner_->model().PanelImage(kFirstScreenSlot);
            return shown && shown->size() >= kBmpFileSize && std::equal(drawn.begin(), drawn.begin() + kBmpFileSize,
                                                                         shown->begin());
        })) << "the changed profile was not drawn";
        ASSERT_FALSE(scanner_->model().PanelImage(kFirstScreenSlot + 3).has_value()) << "the default screens came";
    }
    CloseHandle(update);
}

// Another user's object of root's copy asks the service to stop polling the buttons: it is
// refused, and each of root's presses reaches root's application.
TEST_F(ButtonsEndToEndTest, AnotherUsersButtonRegistrationIsRefusedAndEveryPressReachesTheApplication)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_NO_FATAL_FAILURE(StartServiceWithProfiles(true));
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

// Another user's client polls the panel's buttons while holding the scanner itself and asks for the
// operator's double-feed decision while root holds it: each is refused, root's application gets
// every press, and root's client gets the operator's choice.
TEST_F(ButtonsEndToEndTest, AnotherUsersButtonPollsAndDecisionCallAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_NO_FATAL_FAILURE(StartServiceWithProfiles(true));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CComPtr<IZNRHAL> roots = OpenedClient();
    ASSERT_TRUE(roots);
    platform::EveryoneMaySignal everyone;
    HANDLE childStep = CreateEventW(everyone.get(), FALSE, FALSE, kChildStep);
    HANDLE rootStep = CreateEventW(everyone.get(), FALSE, FALSE, kRootStep);
    testing_support::ChildProcess otherUser("take_presses_as_another_user");
    const auto childDone = [&] {
        return WaitForSingleObject(childStep, kServiceWaitMs) == WAIT_OBJECT_0;
    };
    auto application = StartApplication({"run", "--device", Device(), "--presses", "1", "--timeout-ms", "60000"});

    ASSERT_TRUE(childDone()) << "the child ended with " << otherUser.Wait(0);
    ASSERT_TRUE(Lock(roots));
    scanner_->model().SetDoubleFeedButton(2); // the operator chose Retry
    SetEvent(rootStep);
    ASSERT_TRUE(childDone()) << "the child ended with " << otherUser.Wait(0);
    EXPECT_EQ(PollButton(roots, kRetryButton), std::optional<DWORD>(1)) << "root's decision was taken";
    ASSERT_TRUE(Unlock(roots));

    for (std::uint8_t function = 1; function <= 2; ++function) {
        SCOPED_TRACE(function);
        SetEvent(rootStep);
        ASSERT_TRUE(childDone()) << "the child ended with " << otherUser.Wait(0); // it holds the scanner
        scanner_->PressButtons(std::vector<std::uint8_t>{2}, false, function);
        SetEvent(rootStep);
        ASSERT_TRUE(childDone()) << "the child ended with " << otherUser.Wait(0); // it let go
        const testing_support::ProgramResult pressed = application.get();
        EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
        EXPECT_EQ(pressed.out, Numbered("ready\npress SIMPLEX function ", function, " short\n"));
        if (function == 1)
            application = StartApplication({"run", "--device", Device(), "--presses", "1", "--timeout-ms", "60000"});
    }
    SetEvent(rootStep);
    EXPECT_EQ(otherUser.Wait(), 0) << "served to the other user (1: code 32, 2: code 31, 4: the decision)";
    roots.Release();
    CoUninitialize();
    CloseHandle(childStep);
    CloseHandle(rootStep);
}

// A press made after a resume while another program holds the scanner: the service's own object
// opens the scanner only once the holder lets go and then tells the driver of the resume, which
// drops only what was pressed before the resume; the press reaches the application.
TEST_F(ButtonsEndToEndTest, APressAfterAResumeWhileAnotherProgramHoldsTheScannerReachesTheApplication)
{
    ASSERT_NO_FATAL_FAILURE(StartServiceWithProfiles(false));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CComPtr<IZNRHAL> holder = OpenedClient();
    ASSERT_TRUE(holder && Lock(holder));
    auto application = StartApplication({"run", "--device", Device(), "--presses", "1", "--timeout-ms", "60000"});
    ASSERT_EQ(ServiceCopy::ScFailure({"power", service_.Name(), "suspend"}), "");
    ASSERT_EQ(ServiceCopy::ScFailure({"power", service_.Name(), "resume"}), "");
    scanner_->PressButtons(std::vector<std::uint8_t>{3}, false, 2); // the duplex button, function 2
    ASSERT_TRUE(Unlock(holder));
    const testing_support::ProgramResult pressed = application.get();
    EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
    EXPECT_EQ(pressed.out, "ready\npress DUPLEX function 2 short\n");
    holder.Release();
    CoUninitialize();
}

// Another user cannot signal root's button application's objects, which only the service's user
// may: its fake press never reaches the application, the service's does.
TEST_F(ButtonsEndToEndTest, AnotherUserCannotFakeAPressToTheApplication)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_NO_FATAL_FAILURE(StartServiceWithProfiles(true));
    auto application = StartApplication({"run", "--device", Device(), "--presses", "1", "--timeout-ms", "60000"});
    testing_support::ChildProcess otherUser("fake_a_press_as_another_user", {Device()});
    EXPECT_EQ(otherUser.Wait(), 0) << "objects the other user could signal (1 channels, 2 configure, 4 simplex, 8 update)";
    scanner_->PressButtons(std::vector<std::uint8_t>{3}, false, 2); // the duplex button, function 2
    const testing_support::ProgramResult pressed = application.get();
    EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
    EXPECT_EQ(pressed.out, "ready\npress DUPLEX function 2 short\n");
}

} // namespace
