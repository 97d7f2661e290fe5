// Shared fixtures of the plug-in's tests.
#include "plugin_fixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "platform/paths.h"
#include "platform/registry.h"
#include "support/xml/msxml6_store.h"

namespace plugin_test {

// Builds the surroundings in which a plug-in test runs and the documents it feeds to the module.
// The PluginTest constructor creates the application, sets the token model and scripts the HAL;
// QtHostModule then attaches that HAL to a new module. Tests vary the scanner by passing
// SupportedSettings through Edited or Changed and setting the result as an answer. A ModalRecorder
// has to exist before a box opens, since it answers from a timer while the box blocks its caller.
QApplication& Application()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static.
    static int argc = 1;
    static char name[] = "uiplugin_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        // The platform is chosen while the application is constructed, so the variable must be set
        // before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

const std::u16string& SupportedSettings()
{
    static const std::u16string text = FakeHal::ReadUtf16File(Q480_SUPPORTED_SETTINGS);
    return text;
}

std::u16string Edited(std::u16string text, const std::u16string& from, const std::u16string& to)
{
    std::size_t at = text.find(from);
    if (at == std::u16string::npos) {
        ADD_FAILURE() << "fixture text not found: " << QString::fromStdU16String(from).toStdString();
        return text;
    }
    return text.replace(at, from.size(), to);
}

std::u16string Changed(const std::u16string& document, std::initializer_list<Change> changes)
{
    MSXML6StoreSTL store;
    if (!store.LoadXML(document.c_str())) {
        ADD_FAILURE() << "fixture document does not parse";
        return document;
    }
    for (const Change& change : changes) {
        // The selected node becomes the store's current node, on which the calls below act. Later
        // changes see the document as earlier ones left it.
        if (!store.SelectNode(change.xpath.c_str())) {
            ADD_FAILURE() << "fixture node missing: " << QString::fromStdU16String(change.xpath).toStdString();
            continue;
        }
        // The markers are tested before anything is written, so that they are not stored as text
        // or attribute values.
        if (change.value == kRemoveNode)
            store.RemoveNode();
        else if (change.value == kRemoveAttribute)
            store.RemoveAttribute(change.attribute.c_str());
        else if (change.attribute.empty())
            store.SetText(change.value.c_str());
        else
            store.SetAttribute(change.attribute.c_str(), change.value.c_str());
    }
    std::u16string text;
    store.GetXML(text);
    return text;
}

void InstallDeviceKey(const std::map<std::u16string, std::u16string>& values, const std::u16string& subkey)
{
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + subkey;
    // A failed ASSERT leaves this function but not the calling test, which goes on without the
    // remaining values.
    for (const auto& [name, value] : values)
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, name, value), ERROR_SUCCESS);
}

std::string PrepareHWPropsFolder()
{
    auto folder = platform::HostPath(u"C:\\Program Files (x86)\\Corvane\\Q480");
    // Existing folders are no error. Only the folder is made; HWProps.ini itself is not.
    std::filesystem::create_directories(*folder);
    return (*folder / "HWProps.ini").string();
}

std::string ReadHostFile(const std::string& path)
{
    // Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty
    // string.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

ModalRecorder::ModalRecorder(QList<QMessageBox::StandardButton> answers) : answers_(std::move(answers))
{
    connect(&timer_, &QTimer::timeout, this, &ModalRecorder::Poll);
    // The timer also fires inside the event loop a modal box runs, which is how a box gets
    // answered while its caller waits.
    timer_.start(5);
}

void ModalRecorder::Poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // Title and text are kept before the click, which closes the box.
    titles << box->windowTitle();
    texts << box->text();
    QAbstractButton* button = answers_.isEmpty() ? static_cast<QAbstractButton*>(box->defaultButton())
                                                  : box->button(answers_.takeFirst());
    // Reached when the box lacks the requested button or has no default; its first button is taken
    // then.
    if (!button)
        button = box->buttons().value(0);
    button->click();
}

PluginTest::PluginTest()
{
    Application();
    SetToken("elevated");
    hal->SetAnswer(6, SupportedSettings());
    hal->SetAnswer(7, SupportedSettings());
    hal->SetAnswer(4, FakeHal::SampleScannerInfo());
    EXPECT_TRUE(hal->SetLogFile(HalLogPath()));
}

std::string PluginTest::HalLogPath() const
{
    return (root_.path() / "hal-calls.log").string();
}

std::string PluginTest::HalLog() const
{
    return ReadHostFile(HalLogPath());
}

std::unique_ptr<NQScannerQTModule> PluginTest::QtHostModule()
{
    auto module = std::make_unique<NQScannerQTModule>();
    module->setModule_Instance(hal.Get());
    return module;
}

void SetToken(const char* model)
{
    // The environment belongs to the process, so the value outlasts the test; the PluginTest
    // constructor sets it back to "elevated" for the next one.
    setenv("Q480_TOKEN", model, 1);
}

} // namespace plugin_test
