// q480-config: loads the configuration plug-in as the platform's Qt scanning host does, hands it
// the scanner's HAL (the in-process HAL bound to the running service, or a scripted one) and shows
// its panels in a window. An installed scanner that cannot be bound (unplugged, in use) is named
// on the standard error and the window opens without a HAL: its panels say there is no connection.
//
//   q480-config [--fake-hal SETTINGS.xml [--hal-log FILE]] [--screenshots FOLDER]
//
// --fake-hal serves the given supported-settings document (UTF-16LE) and a sample scanner
// information instead of a scanner, --hal-log writes every call the plug-in makes of it to FILE;
// --screenshots saves each tab (and, when the imprinter is in use, its orientation list opened and
// its preview in two orientations) as a PNG and exits.
#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDir>
#include <QPluginLoader>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "cvnqt/module_interfaces.h"
#include "fakehal/fake_hal.h"
#include "fakehal/host_options.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/registry.h"

namespace {

const char16_t kImageClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
const char kFakeHalClsid[] = "{00000000-0000-0000-0000-000000000000}";

// The first installed scanner's HAL_CLSID and INPROC_CLSID; false when none is installed.
bool FindInstalledScanner(std::u16string& halClsid, std::u16string& inprocClsid)
{
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImageClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
        return false;
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(classKey, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::u16string subkey = std::u16string(kImageClassKey) + u"\\" + name;
        auto hal = platform::RegistryReadString(HKEY_LOCAL_MACHINE, subkey, u"HAL_CLSID");
        auto inproc = platform::RegistryReadString(HKEY_LOCAL_MACHINE, subkey, u"INPROC_CLSID");
        if (hal && inproc) {
            halClsid = *hal;
            inprocClsid = *inproc;
            found = true;
        }
    }
    RegCloseKey(classKey);
    return found;
}

// The in-process HAL bound to the service with code 14; null (and a message) when it fails,
// result then the failing step's answer.
CComPtr<IZNRHAL> BindInstalledHal(const std::u16string& halClsid, const std::u16string& inprocClsid, HRESULT& result)
{
    CLSID clsid{};
    CComPtr<IZNRHAL> hal;
    result = CLSIDFromString(inprocClsid.c_str(), &clsid);
    if (SUCCEEDED(result))
        result = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
    if (FAILED(result) || !hal) {
        std::fprintf(stderr, "q480-config: the in-process HAL cannot be created (0x%08X)\n", static_cast<unsigned>(result));
        return nullptr;
    }
    CComBSTR request(u"<HAL_CLSID>\r\n\t" + halClsid + u"\r\n</HAL_CLSID>");
    CComBSTR answer;
    VARIANT in;
    VARIANT out;
    VariantInit(&in);
    VariantInit(&out);
    result = hal->raw_Control(14, request, &answer, &in, &out);
    if (result != S_OK) {
        std::fprintf(stderr, "q480-config: the HAL service refused the binding (0x%08X)\n", static_cast<unsigned>(result));
        return nullptr;
    }
    return hal;
}

CComPtr<IZNRHAL> ScriptedHal(const HostOptions& options)
{
    CComPtr<FakeHal> fake = FakeHal::ServingSettingsFile(options.fakeHalSettings);
    if (!fake) {
        std::fprintf(stderr, "q480-config: no settings document in %s\n", options.fakeHalSettings.c_str());
        return nullptr;
    }
    if (!options.halLog.empty() && !fake->SetLogFile(options.halLog)) {
        std::fprintf(stderr, "q480-config: cannot write %s\n", options.halLog.c_str());
        return nullptr;
    }
    return CComPtr<IZNRHAL>(fake.Get());
}

// Answers the plug-in's change signal as the scanning host does: it tells the module that settings
// changed, after the signal's own work is done.
class ChangeRelay : public QObject {
    Q_OBJECT
public:
    explicit ChangeRelay(ICvnModuleBase* module) : module_(module) {}
public slots:
    void onModuleSettingsChanged(QObject*) { module_->notifyChanged(); }
    void onHelpTopic(QString& topic, QString& subtopic)
    {
        std::printf("help: %s %s\n", qPrintable(topic), qPrintable(subtopic));
    }

private:
    ICvnModuleBase* module_;
};

void Save(QWidget& widget, const QString& path)
{
    widget.grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

// The imprinter preview pop-up for the downward and the upward orientation (the controls are
// found by the names of the plug-in's form, in the panel the window now holds); the orientation
// chosen before is chosen again, so the screenshots change no setting.
void SavePreviews(QWidget& panels, QObject* module, const QString& folder)
{
    auto* button = panels.findChild<QAbstractButton*>("m_btnScnrImprPreview");
    auto* orientation = panels.findChild<QComboBox*>("m_cbxScnrImprPrintOrientation");
    auto* frame = module->findChild<QWidget*>("m_pPreviewFrame");
    if (!button || !orientation || !frame || !button->isEnabled())
        return;
    const int chosen = orientation->currentIndex();
    for (int index : {0, 2}) {
        orientation->setCurrentIndex(index);
        button->setChecked(true);
        QElapsedTimer opening;
        opening.start();
        while (opening.elapsed() < 400)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        Save(*frame, folder + "/q480-config-preview-" + (index == 0 ? "downward" : "upward") + ".png");
        button->setChecked(false);
        // The pop-up closes with an animation and opens again only once it is hidden.
        QElapsedTimer closing;
        closing.start();
        while (frame->isVisible() && closing.elapsed() < 2000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    orientation->setCurrentIndex(chosen);
}

// The orientation list of the imprinter panel, opened, when the panel is shown.
void SaveOrientationList(QWidget& panels, const QString& path)
{
    auto* orientation = panels.findChild<QComboBox*>("m_cbxScnrImprPrintOrientation");
    if (!orientation || !orientation->isVisible())
        return;
    orientation->showPopup();
    QApplication::processEvents();
    Save(*orientation->view()->window(), path);
    orientation->hidePopup();
    QApplication::processEvents();
}

void SaveScreenshots(QTabWidget& tabs, QObject* module, const QString& folder)
{
    QDir().mkpath(folder);
    for (int i = 0; i < tabs.count(); ++i) {
        tabs.setCurrentIndex(i);
        QApplication::processEvents();
        QString name = tabs.tabText(i).remove('&').toLower();
        Save(tabs, folder + "/q480-config-" + QString::number(i) + "-" + name + ".png");
        SaveOrientationList(tabs, folder + "/q480-config-" + QString::number(i) + "-orientation-list.png");
    }
    tabs.setCurrentIndex(tabs.count() - 1);
    SavePreviews(tabs, module, folder);
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 0;
    const std::optional<HostOptions> options = ParseHostOptions("q480-config", argc, argv, exitCode);
    if (!options)
        return exitCode;
    QApplication application(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    QPluginLoader loader(QCoreApplication::applicationDirPath() + "/scanuiplugin.so");
    if (loader.metaData().value("IID").toString() != kCvnScannerPluginIid) {
        std::fprintf(stderr, "q480-config: scanuiplugin.so is no Q480 configuration plug-in: %s\n",
                     qPrintable(loader.errorString()));
        return 1;
    }
    // The module goes while the application still runs: a module left to the plug-in loader's
    // exit-time clean-up would stop its timers without an application and crash.
    std::unique_ptr<QObject> module(loader.instance());
    QObject* instance = module.get();
    auto* base = qobject_cast<ICvnModuleBase*>(instance);
    auto* scanner = qobject_cast<ICvnModuleScanner*>(instance);
    auto* docPanel = qobject_cast<ICvnModuleDocPanel*>(instance);
    auto* cfgPanel = qobject_cast<ICvnModuleCfgPanel*>(instance);
    if (!base || !scanner || !docPanel || !cfgPanel) {
        std::fprintf(stderr, "q480-config: the plug-in lacks one of the module interfaces\n");
        return 1;
    }

    std::u16string halClsid, inprocClsid;
    CComPtr<IZNRHAL> hal;
    if (!options->fakeHalSettings.empty()) {
        halClsid = QString(kFakeHalClsid).toStdU16String();
        hal = ScriptedHal(*options);
        if (!hal)
            return 1;
    } else if (FindInstalledScanner(halClsid, inprocClsid)) {
        HRESULT bound = S_OK;
        hal = BindInstalledHal(halClsid, inprocClsid, bound);
        if (!hal) // the pages say why, as the property sheet's do
            QMetaObject::invokeMethod(instance, "setBindingResult", Qt::DirectConnection, Q_ARG(int, bound));
    } else {
        std::fprintf(stderr, "q480-config: no scanner is installed in this machine root\n");
        return 1;
    }

    QString guid = QString::fromStdU16String(halClsid);
    base->setGuid(guid);
    ChangeRelay relay(base);
    QObject::connect(instance, SIGNAL(moduleSettingsHaveChanged(QObject*)), &relay, SLOT(onModuleSettingsChanged(QObject*)),
                     Qt::QueuedConnection);
    QObject::connect(instance, SIGNAL(invokeGlobalHelpTopic(QString&, QString&)), &relay, SLOT(onHelpTopic(QString&, QString&)));
    base->setModule_Instance(hal.Get());

    QTabWidget window;
    window.setWindowTitle(scanner->getProductName());
    if (QWidget* panel = cfgPanel->getCfgPanelUI(0))
        window.addTab(panel, cfgPanel->getCfgPanelTabName(0));
    for (unsigned i = 0; i < 2; ++i)
        if (QWidget* panel = docPanel->getDocPanelUI(i))
            window.addTab(panel, docPanel->getDocPanelTabName(i));
    base->setParentWidget(&window);
    // The panels come at their forms' sizes; the window grows to what their layouts need.
    window.resize(window.sizeHint().expandedTo(window.minimumSizeHint()));
    window.show();

    if (!options->screenshots.empty()) {
        QTimer::singleShot(300, [&] {
            SaveScreenshots(window, instance, QString::fromStdString(options->screenshots));
            application.quit();
        });
    }
    int result = application.exec();
    module.reset();
    CoUninitialize();
    return result;
}

#include "main.moc"
