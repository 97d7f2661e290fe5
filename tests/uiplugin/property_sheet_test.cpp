// The property-sheet exports in a host that runs no Qt application: page names, the life cycle
// of three pages around one bound HAL, the sheet's geometry, change notices, Apply and the
// administrator gating of the pages.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "child_process.h"

#include "plugin_fixture.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/windows.h"

extern "C" {
// Drives the property-sheet exports the way a host without its own Qt application would. The
// fixture sets up a device key, a fake HAL behind a registered class object and a set of emulated
// windows, and its destructor destroys the pages before it takes those away. Tests create pages,
// work their controls and call Apply, then compare the HAL's call log, the settings file, the
// window rectangles and the message boxes. The pages of a test share one HAL and one change log,
// so counts add up across them. The lock test adds a child process holding the settings file and
// an inotify watch counting write attempts.
int GetHWPPCount();
int GetHWPPName(int page, BSTR* name);
// Gives 1 for pages 0 to 2, even when the HAL refuses the binding, and 0 for page 3. The callback
// gets userData back with each notice.
int CreateHWPropPage(int page, HINSTANCE module, HWND pageWindow, void* userData, LPCWSTR inprocClsid, LPCWSTR halClsid,
                     void (*changed)(void*, int));
void DestroyHWPropPage(int page);
// Gives 1 also when the page does not exist or its settings cannot be written; a failed write
// shows only as a message box.
int ApplyChanges(int page);
}

using namespace plugin_test;

// Holds the exclusive lock of the file named until it is killed, as another writer would.
Q480_TEST_CHILD(hwprops_locker)
{
    // flock needs no write access, so a read-only descriptor can hold the exclusive lock.
    const int fd = ::open(args.at(0).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        return 1;
    // The lock lasts as long as the open descriptor, so the process must stay alive; pause returns
    // after a handled signal, hence the loop.
    for (;;)
        ::pause();
}

namespace {

// Whether another process holds the file's lock.
bool LockedElsewhere(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes this a probe: when the lock is free it is taken for a moment and dropped by
    // the close below. A file that could not be opened fails with EBADF and so counts as not
    // locked. errno is read before close can change it.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Counts the times the file is closed after being opened for writing: each is one write's try.
// The opens are watched too, as the events between them keep the closes from being merged.
class WriteTries {
public:
    // Without IN_NONBLOCK, Take would hang in read once the queue is empty. Only events after
    // construction are seen, so earlier writes do not count.
    explicit WriteTries(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE);
    }
    ~WriteTries() { ::close(fd_); }
    // The tries since the last call.
    int Take()
    {
        int tries = 0;
        // The events are read in place through an inotify_event pointer, so the buffer needs that
        // type's alignment.
        alignas(inotify_event) char events[4096];
        // One read can return many events; the loop goes on until read gives -1 because nothing is
        // left.
        for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                tries += (event->mask & IN_CLOSE_WRITE) != 0;
                // Records vary in length: the name's length, padding included, follows the fixed
                // part. Two events without names, 16 bytes each, are found at offsets 0 and 16,
                // and the walk ends at 32.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return tries;
    }

private:
    int fd_;
};

const char16_t kInprocClsid[] = u"{2A4B6C8D-0000-4000-8000-0000000000AA}";
// The same class as the text above. The pages get the text and the factory is registered under
// this value, so the two must be changed together.
constexpr CLSID kInprocClass{0x2A4B6C8D, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA}};

struct ChangeLog {
    int notices = 0;
};
void OnChanged(void* userData, int changed)
{
    // Calls with any value but 1 are not counted.
    if (changed == 1)
        ++static_cast<ChangeLog*>(userData)->notices;
}

class PropertySheetTest : public testing_support::MachineRootTest {
protected:
    PropertySheetTest()
    {
        // Qt reads the platform plug-in's name when the application object is made, so this must
        // come before the first page.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        SetToken("elevated");
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        hal->SetAnswer(6, SupportedSettings());
        hal->SetAnswer(4, FakeHal::SampleScannerInfo());
        CoRegisterClassObject(kInprocClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"FriendlyName", u"Norvy Q480 Scanner #2"}, {u"HAL_MODEL", u"Q480"}});
        hwprops = PrepareHWPropsFolder();
        // The handler reads the tab member when the message arrives, not here, so the sheet can be
        // created before the tab that needs it as parent.
        sheet = platform::CreateWindowRecord(nullptr, 0, RECT{100, 100, 400, 300}, [this](HWND, UINT message, WPARAM, LPARAM) {
            return message == 0x474 ? reinterpret_cast<LRESULT>(tab) : 0;
        });
        tab = platform::CreateWindowRecord(sheet, 0x3020, RECT{10, 10, 210, 160});
        for (int page = 0; page < 3; ++page)
            pages[page] = platform::CreateWindowRecord(sheet, 0, RECT{12, 30, 192, 150});
        const int ids[] = {1, 2, 0x3021, 9};
        // Four buttons 70 wide with gaps of 10: the first spans 50 to 120, the last 290 to 360.
        for (int i = 0; i < 4; ++i)
            buttons[i] = platform::CreateWindowRecord(sheet, ids[i], RECT{50 + 80 * i, 170, 120 + 80 * i, 190});
    }
    ~PropertySheetTest() override
    {
        // Runs for all three pages whether or not the test created them, so destroying an absent
        // page must do nothing. The pages go while their windows and the class object still exist.
        for (int page = 0; page < 3; ++page)
            DestroyHWPropPage(page);
        CoRevokeClassObject(cookie);
        for (HWND window : {buttons[0], buttons[1], buttons[2], buttons[3], pages[0], pages[1], pages[2], tab, sheet})
            DestroyWindow(window);
        CoUninitialize();
    }
    int Create(int page) { return CreateHWPropPage(page, nullptr, pages[page], &changes, kInprocClsid, kHalClsid, OnChanged); }
    NQScannerQTModule* ModuleOf(int page)
    {
        // The page's Qt host widget is attached to the child window with id 0. The result is null
        // when there is no such widget or it holds no module.
        auto* host = static_cast<QWidget*>(platform::GetWindowAttachment(GetDlgItem(pages[page], 0)));
        return host ? host->findChild<NQScannerQTModule*>() : nullptr;
    }

    // Declared before the factory, which is initialised from it.
    CComPtr<FakeHal> hal = FakeHal::Create();
    platform::ComObjectGlobal<FakeHalFactory> factory{hal.Get()};
    DWORD cookie = 0;
    std::string hwprops;
    HWND sheet = nullptr;
    HWND tab = nullptr;
    HWND pages[3] = {};
    HWND buttons[4] = {};
    ChangeLog changes;
};

TEST_F(PropertySheetTest, PageNamesWithoutLeavingAnApplication)
{
    EXPECT_EQ(GetHWPPCount(), 3);
    // A marker that is never dereferenced: page 3 is one past the last, and the call must leave
    // the output as it was.
    BSTR untouched = reinterpret_cast<BSTR>(0x1);
    BSTR name = untouched;
    EXPECT_EQ(GetHWPPName(3, &name), 0);
    EXPECT_EQ(name, untouched);
    const char16_t* expected[] = {u"Device settings", u"Driver settings", u"HW IP"};
    for (int page = 0; page < 3; ++page) {
        CComBSTR text;
        EXPECT_EQ(GetHWPPName(page, &text), 1);
        EXPECT_EQ(text.View(), expected[page]);
        // Checked after each name, so an application started for one lookup must be gone before
        // that call returns.
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
}

TEST_F(PropertySheetTest, ThreePagesShareOneBoundHalReleasedAfterTheLast)
{
    for (int page = 0; page < 3; ++page)
        ASSERT_EQ(Create(page), 1);
    EXPECT_EQ(factory.Created(), 1);
    EXPECT_EQ(hal->CountOf("Control", 14), 1);
    EXPECT_EQ(hal->LastInput(14), u"<HAL_CLSID>\r\n\t" + std::u16string(kHalClsid) + u"\r\n</HAL_CLSID>");
    ASSERT_NE(QCoreApplication::instance(), nullptr);

    // The middle page goes first while pages 0 and 2 remain, so neither the HAL nor the
    // application may be let go yet.
    DestroyHWPropPage(1);
    EXPECT_EQ(hal->CountOf("UnlockScanner"), 0);
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    DestroyHWPropPage(0);
    DestroyHWPropPage(2);
    // Destroying the same page twice must not release the HAL a second time; the counts below
    // would show it.
    DestroyHWPropPage(2);
    EXPECT_EQ(hal->CountOf("UnlockScanner"), 1);
    EXPECT_EQ(hal->CountOf("Control", 15), 1);
    EXPECT_EQ(hal->References(), 2u); // the test's and the class object's
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(PropertySheetTest, WithoutItsScannerTheSheetShowsWhatNeedsOnlyTheSettingsFile)
{
    struct Case {
        HRESULT bind;
        QString told;
    };
    // 170 has no failure bit, so SUCCEEDED would accept it; the page must still treat it as a
    // failed binding, with its own text.
    for (const Case& c : {Case{E_FAIL, "No connection with device"}, Case{170, "The scanner is in use by another application."}}) {
        hal->SetResult(14, c.bind);
        for (int page = 0; page < 3; ++page)
            ASSERT_EQ(Create(page), 1);
        EXPECT_EQ(Child<QLabel>(ModuleOf(0), "m_lblScnrUnreachable")->text(), c.told);
        EXPECT_TRUE(Child<QWidget>(ModuleOf(0), "layoutWidget")->isHidden());
        EXPECT_TRUE(Child<QCheckBox>(ModuleOf(1), "m_chkDriversLock")->isEnabled());
        auto* moire = Child<QCheckBox>(ModuleOf(2), "m_chkDriverHWIP_Moire");
        EXPECT_TRUE(moire->isChecked());
        moire->setChecked(false);
        EXPECT_EQ(ApplyChanges(2), 1);
        // 7 is the fallback for a missing key, which tells "not written" from a stored 0 or 1.
        EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"HWIP_Moire", 7, platform::WindowsPath(hwprops).c_str()), 0u);
        // Puts the switch back, as the next case expects to find it checked.
        WritePrivateProfileStringW(u"TWAIN", u"HWIP_Moire", u"1", platform::WindowsPath(hwprops).c_str());
        for (int page = 0; page < 3; ++page)
            DestroyHWPropPage(page);
    }
    // Two cases of three pages make 6, where a successful binding is made once for all pages.
    EXPECT_EQ(hal->CountOf("Control", 14), 6); // each page tries the binding again
    EXPECT_EQ(CreateHWPropPage(3, nullptr, pages[0], &changes, kInprocClsid, kHalClsid, OnChanged), 0);
    hal->SetResult(14, S_OK);
    EXPECT_EQ(Create(0), 1);
    EXPECT_EQ(ModuleOf(0)->findChild<QLabel*>("m_lblScnrUnreachable"), nullptr);
    EXPECT_FALSE(Child<QWidget>(ModuleOf(0), "layoutWidget")->isHidden());
}

TEST_F(PropertySheetTest, SheetGrowsAroundThePageAndTakesItsTitle)
{
    RECT before{}, tabBefore{}, okBefore{};
    GetWindowRect(sheet, &before);
    GetWindowRect(tab, &tabBefore);
    GetWindowRect(buttons[0], &okBefore);
    ASSERT_EQ(Create(0), 1);
    RECT after{}, tabAfter{}, okAfter{};
    GetWindowRect(sheet, &after);
    GetWindowRect(tab, &tabAfter);
    GetWindowRect(buttons[0], &okAfter);
    // The page's size is not known here, so the tab's growth is the measure for the rest. If the
    // tab went from 200 to 500 wide, dx would be 300: the sheet must go from 300 to 600, and the
    // first button must move 300 to the right.
    LONG dx = (tabAfter.right - tabAfter.left) - (tabBefore.right - tabBefore.left);
    LONG dy = (tabAfter.bottom - tabAfter.top) - (tabBefore.bottom - tabBefore.top);
    EXPECT_GT(dx, 0);
    EXPECT_GT(dy, 0);
    EXPECT_EQ(after.right - after.left, before.right - before.left + dx);
    EXPECT_EQ(okAfter.left, okBefore.left + dx);
    EXPECT_EQ(okAfter.top, okBefore.top + dy);
    // Resizing the sheet and moving its children may cost only one redraw.
    EXPECT_EQ(platform::WindowRedrawCount(sheet), 1);
    char16_t title[64] = {};
    GetWindowTextW(sheet, title, 64);
    EXPECT_EQ(std::u16string(title), u"Norvy Q480 Scanner #2 Properties");
}

TEST_F(PropertySheetTest, ChangesReachTheHostAndApplyWritesTheSwitches)
{
    ASSERT_EQ(Create(2), 1);
    NQScannerQTModule* module = ModuleOf(2);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(changes.notices, 0); // loading the page is no change
    Child<QCheckBox>(module, "m_chkDriverHWIP_Moire")->setChecked(false);
    EXPECT_EQ(changes.notices, 1);
    // Page 2 has a pending change, but applying another page must not save it: the read below
    // still gets the fallback 7.
    EXPECT_EQ(ApplyChanges(1), 1); // no driver-settings page: nothing
    EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"HWIP_Moire", 7, platform::WindowsPath(hwprops).c_str()), 7u);
    EXPECT_EQ(ApplyChanges(2), 1);
    EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"HWIP_Moire", 7, platform::WindowsPath(hwprops).c_str()), 0u);
    // This switch was not touched, yet after the same Apply it must read 1 and not the fallback.
    EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"HWIP_BDR", 7, platform::WindowsPath(hwprops).c_str()), 1u);
}

TEST_F(PropertySheetTest, ApplyThatCannotWriteTheSettingsFileSaysSo)
{
    // Without the folder the file cannot be created, whatever the rights of the user running the
    // test.
    std::filesystem::remove_all(std::filesystem::path(hwprops).parent_path());
    for (int page = 0; page < 3; ++page)
        ASSERT_EQ(Create(page), 1);
    Child<QCheckBox>(ModuleOf(0), "m_chkScnrCfgWarning")->click();
    Child<QCheckBox>(ModuleOf(1), "m_chkDriversLock")->click();
    Child<QCheckBox>(ModuleOf(2), "m_chkDriverHWIP_Moire")->click();
    // Made after the clicks, so it records only the boxes that Apply opens.
    ModalRecorder boxes;
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(ApplyChanges(page), 1);
    const QString told = "The settings could not be saved to C:\\Program Files (x86)\\Corvane\\Q480\\HWProps.ini.";
    EXPECT_EQ(boxes.texts, QStringList({told, told, told}));
    EXPECT_EQ(boxes.titles, QStringList({"Error Occurred", "Error Occurred", "Error Occurred"}));
    // Each page shows what is stored again: here the defaults, as no file is there.
    EXPECT_TRUE(Child<QCheckBox>(ModuleOf(0), "m_chkScnrCfgWarning")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(ModuleOf(1), "m_chkDriversLock")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(ModuleOf(2), "m_chkDriverHWIP_Moire")->isChecked());
}

// A settings file another writer holds costs each page one wait for its lock, whatever the
// number of its switches, and then the message.
TEST_F(PropertySheetTest, ApplyWithTheSettingsFileLockedWaitsOncePerPage)
{
    const std::string stored = "[TWAIN]\r\nHWIP_Moire=1\r\nDriversSettingsLock=0\r\n";
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the pages load it.
    std::ofstream(hwprops, std::ios::binary) << stored;
    for (int page = 1; page < 3; ++page)
        ASSERT_EQ(Create(page), 1);
    Child<QCheckBox>(ModuleOf(1), "m_chkDriversLock")->click();
    Child<QCheckBox>(ModuleOf(2), "m_chkDriverHWIP_Moire")->click();
    testing_support::ChildProcess locker("hwprops_locker", {hwprops});
    // The child takes time to start, and an Apply before it holds the lock would succeed. The
    // probe opens the file read-only, so it could not be mistaken for a write.
    while (!LockedElsewhere(hwprops))
        usleep(1000);
    WriteTries tries(hwprops);
    ModalRecorder boxes;
    const QString told = "The settings could not be saved to C:\\Program Files (x86)\\Corvane\\Q480\\HWProps.ini.";
    for (int page = 1; page < 3; ++page) {
        EXPECT_EQ(ApplyChanges(page), 1);
        // Take empties the queue, so each page is counted by itself: after one failed try the page
        // must give up on its remaining switches.
        EXPECT_EQ(tries.Take(), 1) << "page " << page;
    }
    EXPECT_EQ(boxes.texts, QStringList({told, told}));
    EXPECT_EQ(ReadHostFile(hwprops), stored);
    EXPECT_FALSE(Child<QCheckBox>(ModuleOf(1), "m_chkDriversLock")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(ModuleOf(2), "m_chkDriverHWIP_Moire")->isChecked());
}

TEST_F(PropertySheetTest, AdministratorGatingOfThePages)
{
    struct Case {
        const char* token;
        bool enabled;
        const char* tip;
    };
    const Case cases[] = {
        {"elevated", true, "Scanning and transfer starts when the scanner detects media."},
        {"admin", false, "This option can only be changed when the scanner properties windows are opened from the Windows Control Panel."},
        {"user", false, "You need administrative privileges to change this setting."}};
    // The pages are destroyed at the end of each round, so the next token meets newly created
    // ones.
    for (const Case& c : cases) {
        SetToken(c.token);
        ASSERT_EQ(Create(1), 1);
        ASSERT_EQ(Create(2), 1);
        NQScannerQTModule* drivers = ModuleOf(1);
        for (const char* name : {"m_chkDriversTWAINAutoXfer", "m_chkDriversLock", "m_cbxDriversProfile", "m_chkDriversWIA1"}) {
            auto* control = Child<QWidget>(drivers, name);
            EXPECT_EQ(control->isEnabled(), c.enabled) << c.token << " " << name;
            if (std::string(name) == "m_chkDriversTWAINAutoXfer") {
                EXPECT_EQ(control->toolTip(), c.tip) << c.token;
            }
        }
        // Hidden under every token, unlike the controls above, whose enabled state follows the
        // token.
        EXPECT_TRUE(Child<QWidget>(drivers, "m_chkDriversTWAINFailOpenNotPresent")->isHidden());
        auto* moire = Child<QCheckBox>(ModuleOf(2), "m_chkDriverHWIP_Moire");
        EXPECT_EQ(moire->isEnabled(), c.enabled) << c.token;
        EXPECT_TRUE(Child<QCheckBox>(ModuleOf(2), "m_chkDriverHWIP_BDR")->isHidden());
        DestroyHWPropPage(1);
        DestroyHWPropPage(2);
    }
}

} // namespace
