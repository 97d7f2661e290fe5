// q480-propsheet: the scanner's device property sheet, standing in for the platform's. It loads
// scanuiplugin.so, asks it for its pages through the five exports and shows them in a sheet whose
// window records (sheet, tab control, page windows, OK, Cancel, Apply, Help) the pages measure
// and move.
//
//   q480-propsheet [--fake-hal SETTINGS.xml [--hal-log FILE]] [--screenshots FOLDER]
//
// --fake-hal registers a scripted HAL as the in-process HAL's class (and, in a machine root
// without a scanner, a device key for it and the model's folder), --hal-log writes every call the pages make of it to
// FILE; --screenshots saves each page as a PNG and exits.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fakehal/fake_hal.h"
#include "fakehal/host_options.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/known_folders.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/windows.h"

namespace {

// FindInstalledScanner enumerates the subkeys of this key, and main writes the fake scanner's
// subkey below it, so both must go on using the same path.
const char16_t kImageClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// Main registers the fake HAL's factory under this id and hands the same id to the pages, which is
// what leads them to the fake instead of an installed HAL.
const char16_t kFakeInprocClsid[] = u"{2A4B6C8D-0000-4000-8000-0000000000AA}";
const char16_t kFakeHalClsid[] = u"{2A4B6C8D-0000-4000-8000-000000000001}";
// The index ties this table to kButtonTexts and to Sheet::button: entry 2 is Apply in each, with
// window id 0x3021. Main relies on 0 for OK, 1 for Cancel and 2 for Apply, so reorder both tables
// and those calls together.
constexpr int kButtonIds[] = {1, 2, 0x3021, 9};
const char* const kButtonTexts[] = {"OK", "Cancel", "Apply", "Help"};

using GetCountFn = int (*)();
using GetNameFn = int (*)(int, BSTR*);
using CreatePageFn = int (*)(int, HINSTANCE, HWND, void*, LPCWSTR, LPCWSTR, void (*)(void*, int));
using DestroyPageFn = void (*)(int);
using ApplyFn = int (*)(int);

struct Exports {
    GetCountFn count = nullptr;
    GetNameFn name = nullptr;
    CreatePageFn create = nullptr;
    DestroyPageFn destroy = nullptr;
    ApplyFn apply = nullptr;
};

// The casts give untyped addresses the signatures declared above, which the compiler cannot check
// against the plug-in. On false some members may still be null, so none of them may be called.
bool BindExports(HMODULE plugin, Exports& exports)
{
    exports.count = reinterpret_cast<GetCountFn>(GetProcAddress(plugin, "GetHWPPCount"));
    exports.name = reinterpret_cast<GetNameFn>(GetProcAddress(plugin, "GetHWPPName"));
    exports.create = reinterpret_cast<CreatePageFn>(GetProcAddress(plugin, "CreateHWPropPage"));
    exports.destroy = reinterpret_cast<DestroyPageFn>(GetProcAddress(plugin, "DestroyHWPropPage"));
    exports.apply = reinterpret_cast<ApplyFn>(GetProcAddress(plugin, "ApplyChanges"));
    return exports.count && exports.name && exports.create && exports.destroy && exports.apply;
}

// The model's folder, where the pages keep HWProps.ini, as the scanner's installation makes it.
void MakeModelFolder()
{
    char16_t programFiles[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, programFiles) != S_OK)
        return;
    if (const auto folder = platform::HostPath(std::u16string(programFiles) + u"\\Corvane\\Q480")) {
        // With the error_code overload a failure does not throw. The result is ignored, so the
        // sheet opens even when the folder could not be made.
        std::error_code error;
        std::filesystem::create_directories(*folder, error);
    }
}

// The HAL_CLSID and INPROC_CLSID of the first scanner of the class key.
bool FindInstalledScanner(std::u16string& halClsid, std::u16string& inprocClsid)
{
    // The loop ends only through a return: a scanner was found, the class key does not open, or
    // the enumeration fails, as it does past the last subkey.
    for (DWORD index = 0;; ++index) {
        HKEY classKey = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImageClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
            return false;
        char16_t name[256];
        // RegEnumKeyExW takes the buffer's size here and overwrites it with the name's length, so
        // it must be set to 256 again for each subkey.
        DWORD length = 256;
        LSTATUS status = RegEnumKeyExW(classKey, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(classKey);
        if (status != ERROR_SUCCESS)
            return false;
        std::u16string subkey = std::u16string(kImageClassKey) + u"\\" + name;
        auto hal = platform::RegistryReadString(HKEY_LOCAL_MACHINE, subkey, u"HAL_CLSID");
        auto inproc = platform::RegistryReadString(HKEY_LOCAL_MACHINE, subkey, u"INPROC_CLSID");
        // A subkey with only one of the two values is passed over. The outputs are written only on
        // success, so after false the caller's strings are as they were.
        if (hal && inproc) {
            halClsid = *hal;
            inprocClsid = *inproc;
            return true;
        }
    }
}

// The sheet: a dialog with a tab control and four buttons, each mirrored by a window record.
class Sheet : public QDialog {
public:
    Sheet()
    {
        resize(420, 320);
        // This record must come first, because Mirror and AddPage use it as the parent of theirs.
        // The lambda reads tabWindow_ when a message arrives, so it may be set after the lambda is
        // made.
        window_ = platform::CreateWindowRecord(nullptr, 0, RECT{0, 0, width(), height()},
                                               [this](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
                                                   return message == 0x474 ? reinterpret_cast<LRESULT>(tabWindow_) : 0;
                                               });
        // Only the size is taken over, not the position. The dialog has no layout, so the tabs and
        // buttons stay put until their own records are moved.
        platform::SetWindowGeometryObserver(window_, [this](const RECT& rect) { resize(rect.right - rect.left, rect.bottom - rect.top); });
        tabs_ = new QTabWidget(this);
        tabs_->setGeometry(7, 7, width() - 14, height() - 50);
        tabWindow_ = Mirror(tabs_, 0x3020);
        for (int i = 0; i < 4; ++i) {
            auto* button = new QPushButton(kButtonTexts[i], this);
            // At a width of 420 the buttons start at 420 - 328 = 92, then 174, 256 and 338. The
            // last ends at 413, which leaves the same margin of 7 as the tab control has.
            button->setGeometry(width() - 4 * 82 + i * 82, height() - 36, 75, 26);
            buttons_.push_back(button);
            Mirror(button, kButtonIds[i]);
        }
        buttons_[2]->setEnabled(false);
    }
    HWND window() const { return window_; }
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* button(int i) const { return buttons_[static_cast<std::size_t>(i)]; }

    // A tab page whose window record the plug-in builds its page in.
    HWND AddPage(const QString& name)
    {
        // The page is made without a parent; addTab gives it to the tab widget, which then owns
        // it.
        auto* page = new QWidget;
        tabs_->addTab(page, name);
        // The page's area is computed in the sheet's coordinates from the tab control's present
        // geometry, so a page added after the control was moved gets the new place. With tabs at
        // (7, 7) sized 406 x 270 and a tab bar 30 high, the record spans (9, 39) to (411, 275).
        QPoint at = tabs_->geometry().topLeft() + QPoint(2, tabs_->tabBar()->sizeHint().height() + 2);
        HWND record = platform::CreateWindowRecord(window_, 0, RECT{at.x(), at.y(), at.x() + tabs_->width() - 4,
                                                                    at.y() + tabs_->height() - tabs_->tabBar()->sizeHint().height() - 4});
        platform::SetWindowAttachment(record, static_cast<QWidget*>(page));
        pageWindows_.push_back(record);
        return record;
    }

private:
    // A record for a child widget that follows every SetWindowPos on it.
    HWND Mirror(QWidget* widget, int id)
    {
        QRect g = widget->geometry();
        // RECT's right and bottom lie one past the last pixel, while QRect::right() is left +
        // width - 1, hence the sums. The observer keeps the bare widget pointer, so the widget
        // must live as long as its record can be moved.
        HWND record = platform::CreateWindowRecord(window_, id, RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
        platform::SetWindowGeometryObserver(record, [widget](const RECT& rect) {
            widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        });
        return record;
    }

    HWND window_ = nullptr;
    HWND tabWindow_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    std::vector<QPushButton*> buttons_;
    std::vector<HWND> pageWindows_;
};

void OnPageChanged(void* userData, int changed)
{
    // The cast holds only because main passes Apply, a QPushButton pointer, as the user data of
    // each page.
    static_cast<QPushButton*>(userData)->setEnabled(changed != 0);
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    const std::optional<HostOptions> options = ParseHostOptions("q480-propsheet", argc, argv, exitCode);
    if (!options)
        return exitCode;
    QApplication application(argc, argv);
    const QString screenshots = QString::fromStdString(options->screenshots);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    std::u16string halClsid, inprocClsid;
    CComPtr<FakeHal> fake;
    std::unique_ptr<platform::ComObjectGlobal<FakeHalFactory>> factory;
    DWORD cookie = 0;
    if (!options->fakeHalSettings.empty()) {
        fake = FakeHal::ServingSettingsFile(options->fakeHalSettings);
        if (!fake) {
            std::fprintf(stderr, "q480-propsheet: no settings document in %s\n", options->fakeHalSettings.c_str());
            return 1;
        }
        if (!options->halLog.empty() && !fake->SetLogFile(options->halLog)) {
            std::fprintf(stderr, "q480-propsheet: cannot write %s\n", options->halLog.c_str());
            return 1;
        }
        factory = std::make_unique<platform::ComObjectGlobal<FakeHalFactory>>(fake.Get());
        CLSID clsid{};
        CLSIDFromString(kFakeInprocClsid, &clsid);
        // The class has to be registered before the pages are created, since they are handed its
        // id. The factory must stay alive until the registration is revoked at the end of main.
        CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        if (!FindInstalledScanner(halClsid, inprocClsid)) {
            // No INPROC_CLSID is written, so this key alone does not count as an installed scanner
            // for FindInstalledScanner in a later run.
            const std::u16string key = std::u16string(kImageClassKey) + u"\\0000";
            platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"FriendlyName", u"Norvy Q480 Scanner");
            platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"HAL_MODEL", u"Q480");
            platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"HAL_CLSID", kFakeHalClsid);
            halClsid = kFakeHalClsid;
            MakeModelFolder();
        }
        // This replaces the in-process id of an installed scanner too, whose HAL_CLSID is kept.
        inprocClsid = kFakeInprocClsid;
    } else if (!FindInstalledScanner(halClsid, inprocClsid)) {
        std::fprintf(stderr, "q480-propsheet: no scanner is installed in this machine root\n");
        return 1;
    }

    HMODULE plugin = LoadLibraryW(u"scanuiplugin.dll");
    Exports exports;
    if (!plugin || !BindExports(plugin, exports)) {
        std::fprintf(stderr, "q480-propsheet: scanuiplugin.so or one of its exports is missing\n");
        return 1;
    }

    Sheet sheet;
    const int pages = exports.count();
    for (int page = 0; page < pages; ++page) {
        CComBSTR name;
        exports.name(page, &name);
        HWND window = sheet.AddPage(QString::fromStdU16String(std::u16string(name.View())));
        // Apply goes in as the user data that comes back to OnPageChanged. A page that fails is
        // only reported: its tab stays and the next one is built.
        if (!exports.create(page, GetModuleHandleW(nullptr), window, sheet.button(2), inprocClsid.c_str(), halClsid.c_str(),
                            OnPageChanged))
            std::fprintf(stderr, "q480-propsheet: page %d could not be built\n", page);
    }
    char16_t title[256] = {};
    // The title is read after the pages were created, so one that a page gave the sheet's record
    // reaches the dialog.
    GetWindowTextW(sheet.window(), title, 256);
    sheet.setWindowTitle(QString::fromStdU16String(title));
    auto applyAll = [&] {
        for (int page = 0; page < pages; ++page)
            exports.apply(page);
        // Disabling comes last, so a change reported while the pages apply does not leave the
        // button enabled.
        sheet.button(2)->setEnabled(false);
    };
    QObject::connect(sheet.button(0), &QPushButton::clicked, [&] { applyAll(); sheet.accept(); });
    QObject::connect(sheet.button(1), &QPushButton::clicked, [&] { sheet.reject(); });
    QObject::connect(sheet.button(2), &QPushButton::clicked, applyAll);
    sheet.show();

    if (!screenshots.isEmpty()) {
        // The timer fires inside exec, once the sheet is shown. The lambda holds main's locals by
        // reference, which outlive that loop.
        QTimer::singleShot(300, [&] {
            QDir().mkpath(screenshots);
            for (int page = 0; page < pages; ++page) {
                sheet.tabs()->setCurrentIndex(page);
                // Lets the switch to the new tab be laid out and painted before the picture is
                // taken.
                QApplication::processEvents();
                QString path = screenshots + "/q480-propsheet-" + QString::number(page) + ".png";
                sheet.grab().save(path);
                std::printf("%s\n", qPrintable(path));
            }
            // Ends exec without applying anything.
            sheet.reject();
        });
    }
    sheet.exec();
    // The pages are destroyed while the sheet still exists, because their windows and the Apply
    // button belong to it.
    for (int page = 0; page < pages; ++page)
        exports.destroy(page);
    if (cookie)
        CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}
