// Shared fixtures of the plug-in's tests: the Qt application on the offscreen platform, a
// scripted HAL serving the driver's supported-settings document, the device key, HWProps.ini in
// the machine root, and a recorder that answers modal message boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <map>
#include <memory>
#include <string>

#include "fakehal/fake_hal.h"
#include "platform/com/remote.h"
#include "module.h"
#include "temp_machine_root.h"

namespace plugin_test {

// The process's QApplication (offscreen), made on first use.
QApplication& Application();

// The driver's supported-settings document (resource 110), current values marked.
const std::u16string& SupportedSettings();
// text with the first occurrence of from replaced by to (the test fails when it is missing).
std::u16string Edited(std::u16string text, const std::u16string& from, const std::u16string& to);

// One edit of a settings document: on the first node xpath selects, set or remove an attribute
// (attribute given), set the text (attribute empty), or remove the node (kRemoveNode).
struct Change {
    std::u16string xpath;
    std::u16string attribute;
    std::u16string value;
};
inline const char16_t kRemoveNode[] = u"(remove node)";
inline const char16_t kRemoveAttribute[] = u"(remove attribute)";
// The document with the changes made (the test fails when a node is missing).
std::u16string Changed(const std::u16string& document, std::initializer_list<Change> changes);

// The device class key subkey "0000" (or another) with the values given.
void InstallDeviceKey(const std::map<std::u16string, std::u16string>& values, const std::u16string& subkey = u"0000");
inline const char16_t kHalClsid[] = u"{2A4B6C8D-0000-4000-8000-000000000001}";
// The model folder of Q480 made in the machine root; the host path of its HWProps.ini.
std::string PrepareHWPropsFolder();
std::string ReadHostFile(const std::string& path);

// Answers every modal message box that opens while it lives with the next of its answers (then
// the box's default), and keeps each box's title and text.
class ModalRecorder : public QObject {
public:
    explicit ModalRecorder(QList<QMessageBox::StandardButton> answers = {});
    QStringList titles;
    QStringList texts;

private:
    void Poll();
    QTimer timer_;
    QList<QMessageBox::StandardButton> answers_;
};

// A test with its own machine root, the Qt application and a scripted HAL answering codes 4, 6 and
// 7 that logs every call to a file in the machine root.
class PluginTest : public testing_support::MachineRootTest {
protected:
    PluginTest();
    // The Qt host's module with the HAL attached.
    std::unique_ptr<NQScannerQTModule> QtHostModule();
    // The last document written with code 8, loaded for inspection.
    std::u16string LastWrite() const { return hal->LastInput(8); }
    // What the scripted HAL's log file holds: every call with its arguments, XML and result.
    std::string HalLog() const;

    CComPtr<FakeHal> hal = FakeHal::Create();

private:
    std::string HalLogPath() const;
};

template <class Widget>
Widget* Child(QObject* parent, const char* name)
{
    auto* widget = parent->findChild<Widget*>(name);
    if (!widget)
        ADD_FAILURE() << "no child " << name;
    return widget;
}

// How a change can fail to be stored, and what the user is told of it.
struct RefusedChange {
    const char* name;
    HRESULT read, write; // the answers to codes 6 and 8 once the page is shown
    QString told;
};
inline const RefusedChange kRefusedChanges[] = {
    {"refused", S_OK, 170, "The setting was not changed.\nThe scanner is in use by another application."},
    {"scanner unplugged", S_OK, 12, "The setting was not changed.\nNo connection with device"},
    {"service stopped", RPC_E_SERVER_UNAVAILABLE, RPC_E_SERVER_UNAVAILABLE,
     "The setting was not changed.\nThe connection with the scanner was lost. Close this window and open it again."},
};

// Sets the token model (elevated, admin, user) for the rest of the test.
void SetToken(const char* model);

} // namespace plugin_test
