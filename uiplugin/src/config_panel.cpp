// The configuration panel: scanner information, counters with their resets, time-outs and tray
// position, the maintenance reminders, the firmware-update launch and the module's Apply.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "driver_utilities.h"
#include "module.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/remote.h"
#include "platform/processes.h"
#include "platform/process_identity.h"
#include "platform/sync.h"
#include "support/utilities.h"
#include "support/xml/msxml6_store.h"
#include "ui_NQScannerQTModuleConfigPanel.h"
#include "ui_NQScannerQTModuleConfigPanelHWIP.h"

namespace {

// Both flags are file-wide, so they are shared by all module objects in the process, not kept per
// window. They matter because the code that sets them runs a nested event loop (a modal box, the
// updater wait), during which timers and clicks of another window can still arrive.
bool s_bReminderShowing = false;
bool s_bFirmwareUpdateRunning = false;

// Indexed by the position in the tray combo box: TrayIndexOf turns a height into an index and the
// tray button's slot turns the index back. The order and the count of six must therefore agree
// with the combo box's entries and with the literal 5 and 6 used in those two places.
const int kTrayValues[] = {10, 50, 125, 250, 375, 500};
// RunProcessAndWait uses it twice a round: as the longest block on the process handle and as the
// cap on handling events. A larger value makes the page slower to react while the updater runs.
constexpr DWORD kPumpSliceMs = 20; // how long the updater wait blocks between event rounds

// Exact match, no rounding: 250 gives index 3, while a height outside the table, such as 200,
// gives 5, the last entry.
int TrayIndexOf(int value)
{
    for (int i = 0; i < 6; ++i)
        if (kTrayValues[i] == value)
            return i;
    return 5;
}

std::u16string U16(const QString& text) { return text.toStdU16String(); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The counter as the driver wrote it ("%d"), shown as the unsigned 32-bit number it stands for.
QString CounterText(const std::u16string& text)
{
    // The signed parse and the cast undo the driver's "%d": "-1" becomes 4294967295 and "120"
    // stays 120. Text that is not a number parses as 0.
    return QString::number(static_cast<quint32>(Q(text).toInt()));
}

// A file version as the page shows it: the driver's text for a file it could not read a version
// of (a data source missing where the device key says) shows nothing.
QString VersionText(const std::u16string& reported)
{
    // Compared as a whole string, so a version that merely contains an X is still shown. It must
    // stay identical to the driver's text.
    constexpr char16_t kNoVersion[] = u"X, X, X, X";
    return reported != kNoVersion ? Q(reported) : QString();
}

// One control call on the HAL with empty variants unless a value is given; the output text is freed.
HRESULT CallHal(IZNRHAL* hal, LONG code, const std::u16string& input, std::u16string* output = nullptr,
                const ULONG* value = nullptr)
{
    CComBSTR in(input);
    CComBSTR out;
    VARIANT inVariant;
    VARIANT outVariant;
    VariantInit(&inVariant);
    VariantInit(&outVariant);
    // Without a value the input variant stays VT_EMPTY. A pointer is taken rather than a number so
    // that 0, which the counter resets send, can be told from no value at all.
    if (value) {
        inVariant.vt = VT_UI4;
        inVariant.ulVal = *value;
    }
    // An empty input goes as a null pointer, not as an empty BSTR. The CComBSTR holders free both
    // strings when the function returns.
    HRESULT result = hal->raw_Control(code, input.empty() ? nullptr : static_cast<BSTR>(in), &out, &inVariant, &outVariant);
    VariantClear(&inVariant);
    VariantClear(&outVariant);
    if (output)
        *output = std::u16string(out.View());
    return result;
}

// True when the text is not empty, parses and has a root to select. After that the store stands on
// the root, from where the callers' SelectNode calls go on; on false its content must not be used.
bool LoadDocument(MSXML6StoreSTL& store, const std::u16string& text)
{
    return !text.empty() && store.LoadXML(text.c_str()) && store.SelectRoot();
}

} // namespace

// Modal: the call returns when the user has closed the box, and events are handled meanwhile.
// Callers that disabled a button before it keep that button disabled for as long as the message is
// open.
void NQScannerQTModule::ShowDeviceError(const QString& text)
{
    QMessageBox::critical(this, tr("Error Occurred"), text, QMessageBox::Ok);
}

// Turns a HAL or transport result into a sentence for the user. Codes without a sentence of their
// own, among them E_FAIL and E_NOINTERFACE, which this file sets itself, end at the general "No
// connection with device".
QString NQScannerQTModule::DeviceErrorText(HRESULT result) const
{
    if (result == ZNRHAL_S_IN_USE)
        return tr("The scanner is in use by another application.");
    // The HAL object of this window belongs to a copy of the service that has ended; a window
    // opened anew binds the running one.
    if (result == RPC_E_SERVER_UNAVAILABLE || result == RPC_E_CALL_FAILED || result == RPC_E_DISCONNECTED)
        return tr("The connection with the scanner was lost. Close this window and open it again.");
    // The service refused this user more of its resources for now.
    if (result == RPC_E_SERVERCALL_RETRYLATER)
        return tr("The scanner service is busy. Try again later.");
    return tr("No connection with device");
}

// Puts one label in the place of the whole form, so that no control without a device behind it can
// be used. Does nothing on the other page types or before the panel exists. The label has this
// widget as its parent, which deletes it.
void NQScannerQTModule::ShowScannerUnreachable(HRESULT result)
{
    if (m_nPageType != 0 || !m_uiConfigPanel)
        return;
    QWidget* form = m_uiConfigPanel->layoutWidget;
    auto* notice = new QLabel(DeviceErrorText(result), this);
    notice->setObjectName("m_lblScnrUnreachable");
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setGeometry(form->geometry());
    form->hide();
    notice->show();
}

// Fills the page from two documents: the scanner information gives the current values, the
// supported settings give ranges and steps. Returns whether the information was read; on false the
// value widgets keep what they showed, but the firmware and administrator rules are still applied.
// Also serves as the refresh after a write or reset, so it must bear being called repeatedly.
bool NQScannerQTModule::GetScannerInfo()
{
    if (!m_pHAL || !m_uiConfigPanel)
        return false;
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    ui.m_chkFW->setChecked(getNotAsking());

    MSXML6StoreSTL supported;
    ReadSupportedSettings(supported);
    std::u16string infoText;
    MSXML6StoreSTL info;
    // The three conditions run in this order and stop at the first failure, so the document is
    // parsed only after the call gave S_OK. The single flag then decides whether the widgets are
    // touched at all.
    bool read = CallHal(m_pHAL, ZNRHAL_CC_INFO, {}, &infoText) == S_OK && LoadDocument(info, infoText);
    std::u16string defaultFirmware;
    // Cleared before the read so that a failed one does not leave the version of an earlier read
    // behind.
    m_strScannerFirmware.clear();
    if (read) {
        std::u16string value;
        // Looks the element up at any depth and leaves its text in the shared `value`, which the
        // next call overwrites: use it before asking for another name. A missing or empty element
        // gives false.
        auto text = [&](const char16_t* name) { return info.GetValue((u"/.//" + std::u16string(name)).c_str(), value) && !value.empty(); };
        if (text(u"SerialNumber"))
            ui.m_lblScnrCfgSerNumVal->setText(Q(value).toUpper());
        if (text(u"FirmwareVersion")) {
            ui.m_lblScnrCfgFwVersionVal->setText(Q(value));
            m_strScannerFirmware = value;
        }
        // Unlike the serial number, whose label keeps its text when the element is missing, a
        // version that is missing or unreadable blanks its label.
        auto version = [&](const char16_t* name) { return text(name) ? VersionText(value) : QString(); };
        ui.m_lblScnrCfgDrvVersionVal->setText(version(u"DriverVersion"));
        ui.m_lblScnrCfgTwainVersionVal->setText(version(u"TWAINDSVersion"));
        if (text(u"DateOfFirstScan"))
            ui.m_lblScnrCfgAboutDofsVal->setText(Q(value));

        // Sleep time-out.
        QList<QWidget*> sleepRow = {ui.m_lblScnrCfgPwrSave, ui.m_spnScnrCfgPwrSave, ui.m_btnScnrCfgTimeoutSet,
                                    ui.m_btnScnrCfgTimeoutReset};
        // Whether the scanner reports the element at all decides if the row can be used. Without
        // it the row stays visible but disabled, with tool tips that say so.
        if (info.SelectNode(u"/.//PowerSaveTimeout")) {
            // Read now, set after the range below: a spin box clamps a value to its range, so
            // setting it first could change the scanner's value to fit the old limits.
            int sleep = info.GetTextInt(15);
            if (supported.SelectNode(u"/.//HardwareSettings/SleepTimeout/Range/Value")) {
                int minimum = supported.GetAttributeInt(u"Minimum", 1);
                ui.m_spnScnrCfgPwrSave->setRange(minimum, supported.GetAttributeInt(u"Maximum", 60));
                // Qt shows the special text in place of the number when the value equals the
                // minimum, so with a minimum of 0 a time-out of 0 reads "Never".
                if (minimum == 0)
                    ui.m_spnScnrCfgPwrSave->setSpecialValueText(tr("Never"));
                ui.m_spnScnrCfgPwrSave->setSingleStep(supported.GetAttributeInt(u"Step", 1));
            }
            ui.m_spnScnrCfgPwrSave->setValue(sleep);
            for (QWidget* widget : sleepRow)
                widget->setEnabled(true);
            ui.m_spnScnrCfgPwrSave->setToolTip(tr("Input the number of minutes you want the scanner to wait before it goes into sleep mode"));
            ui.m_btnScnrCfgTimeoutSet->setToolTip(tr("Save any changes in the sleep mode field"));
            ui.m_btnScnrCfgTimeoutReset->setToolTip(tr("Reset to the default sleep mode timeout"));
        } else {
            for (QWidget* widget : sleepRow)
                widget->setEnabled(false);
            ui.m_spnScnrCfgPwrSave->setToolTip(tr("This value cannot be adjusted"));
            ui.m_btnScnrCfgTimeoutSet->setToolTip(tr("This value cannot be set"));
            ui.m_btnScnrCfgTimeoutReset->setToolTip(tr("This value cannot be reset"));
        }

        // Power-off time-out.
        QList<QWidget*> offRow = {ui.m_spnScnrCfgPwrOff, ui.m_lblScnrCfgPwrOff, ui.m_btnScnrCfgOffTimeoutSet,
                                  ui.m_btnScnrCfgOffTimeoutReset};
        // Three cases: a scanner that reports no power-off time-out loses the row entirely, one
        // where IsPowerOffDisabled holds shows it disabled at 0, and otherwise the row can be
        // edited.
        if (!info.SelectNode(u"/.//PowerOffTimeout")) {
            for (QWidget* widget : offRow)
                widget->hide();
        } else if (IsPowerOffDisabled()) {
            // The minimum has to come down first, or the spin box would clamp the 0 set next to
            // its old minimum.
            ui.m_spnScnrCfgPwrOff->setMinimum(0);
            ui.m_spnScnrCfgPwrOff->setValue(0);
            for (QWidget* widget : offRow)
                widget->setEnabled(false);
            ui.m_spnScnrCfgPwrOff->setToolTip(tr("This value cannot be adjusted"));
            ui.m_btnScnrCfgOffTimeoutSet->setToolTip(tr("This value cannot be set"));
            ui.m_btnScnrCfgOffTimeoutReset->setToolTip(tr("This value cannot be reset"));
        } else {
            int off = info.GetTextInt(0);
            if (supported.SelectNode(u"/.//HardwareSettings/OffTimeout/Range/Value")) {
                int minimum = supported.GetAttributeInt(u"Minimum", 0);
                // With a supported minimum of 0 the box starts at 14, so a stored 0 is clamped to
                // 14 and displayed as "Never", while 30 stays 30. With a minimum of 5 the lower
                // limit becomes 15, and with 20 it stays 20.
                if (minimum == 0) {
                    // The lowest step shows "Never" and stands for 0.
                    ui.m_spnScnrCfgPwrOff->setMinimum(14);
                    ui.m_spnScnrCfgPwrOff->setSpecialValueText(tr("Never"));
                } else {
                    ui.m_spnScnrCfgPwrOff->setMinimum(std::max(minimum, 15));
                }
                ui.m_spnScnrCfgPwrOff->setMaximum(supported.GetAttributeInt(u"Maximum", 4320));
                ui.m_spnScnrCfgPwrOff->setSingleStep(supported.GetAttributeInt(u"Step", 1));
                // A typed number outside the range goes to the nearest limit instead of back to
                // the previous value, which is Qt's default.
                ui.m_spnScnrCfgPwrOff->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
            }
            // Set after the limits above, since the clamping of 0 to the "Never" step depends on
            // them.
            ui.m_spnScnrCfgPwrOff->setValue(off);
            for (QWidget* widget : offRow)
                widget->setEnabled(true);
            ui.m_spnScnrCfgPwrOff->setToolTip(tr("Input the number of minutes you want the scanner to wait before it turns itself off"));
            ui.m_btnScnrCfgOffTimeoutSet->setToolTip(tr("Save any changes in the power off field"));
            ui.m_btnScnrCfgOffTimeoutReset->setToolTip(tr("Reset to the default power off timeout"));
        }

        // Tray position.
        if (info.SelectNode(u"/.//TrayHeight")) {
            // A scanner reporting 125 selects index 2. Both fallbacks lead to the last entry: text
            // that gives no number counts as 500, and a height not in the table gives index 5.
            ui.m_cmbbxScnrTrayHeight->setCurrentIndex(TrayIndexOf(info.GetTextInt(500)));
            ui.m_cmbbxScnrTrayHeight->setEnabled(true);
            ui.m_btnScnrTrayHeight->setEnabled(true);
            ui.m_cmbbxScnrTrayHeight->setToolTip(
                tr("The scanner will automatically raise the tray during scanning,<BR>but if you regularly scan small "
                   "batches of paper,<BR>you may want to keep the input tray higher to save time adjusting the height "
                   "automatically while scanning."));
            ui.m_btnScnrTrayHeight->setToolTip(tr("Save any changes in the tray position field"));
        } else {
            ui.m_cmbbxScnrTrayHeight->setEnabled(false);
            ui.m_btnScnrTrayHeight->setEnabled(false);
            ui.m_cmbbxScnrTrayHeight->setToolTip(tr("This value cannot be adjusted"));
            ui.m_btnScnrTrayHeight->setToolTip(tr("This value cannot be set"));
        }

        // Counters.
        const std::pair<const char16_t*, QLabel*> counters[] = {
            {u"RollerScanCount", ui.m_lblScnrCfgRollerCtVal}, {u"ReverseRollerCount", ui.m_lblScnrCfgPadCtVal},
            {u"PickupRollerCount", ui.m_lblScnrCfgPickupCtVal}, {u"CleanCounter", ui.m_lblScnrCfgCleanedCtVal},
            {u"ADFSimplexCount", ui.m_lblScnrCfgScanHistorySimplexVal}, {u"ADFDuplexCount", ui.m_lblScnrCfgScanHistoryDuplexVal},
            {u"ADFMultifeedCount", ui.m_lblScnrCfgMultifeedCtVal}, {u"ADFJamCount", ui.m_lblScnrCfgJamCtVal}};
        // A counter the scanner does not report leaves its label as it was. The labels are more
        // than display: the maintenance check reads its numbers back from them.
        for (const auto& [name, label] : counters)
            if (text(name))
                label->setText(CounterText(value));
        m_strHWPropsFolder.clear();
        GetModelFolder(u"Q480", m_strHWPropsFolder);
        // These limits must be in place before ScheduleMaintenanceCheck runs at the end of this
        // method, because it compares the counter labels with them. The number in each call is the
        // fallback, the last argument the section.
        m_nMaxPickupRollerCount = GetProfileIntW(u"MaxPickupRollerCount", 1000000, u"Counters");
        m_nMaxSeparationRollerCount = GetProfileIntW(u"MaxSeparationRollerCount", 1000000, u"Counters");
        m_nMaxRollerCount = GetProfileIntW(u"MaxRollerCount", 550000, u"Counters");
        m_nMaxCleanCount = GetProfileIntW(u"MaxCleanCount", 20000, u"Counters");
        if (info.GetValue(u"/.//DefaultFirmwareVersion", value))
            defaultFirmware = value;
    }
    // Outside the `read` block on purpose of the rule: after a failed read both versions are
    // empty, and an empty default version does not enable the button.
    ApplyFirmwareButtonRule(m_strScannerFirmware, defaultFirmware);
    ui.m_btnScnrCfgCleanedCtReset->setToolTip(tr("Reset the scan count back to 0 after the rollers have been cleaned"));
    // Has to follow the firmware rule. For a user without administrator rights that rule empties
    // the update button's tool tip, and this one then puts the explanation there; in the other
    // order the explanation would be lost.
    ApplyAdministratorRule();
    if (read) {
        // Remembers what the widgets hold after clamping, not the raw numbers of the scanner: a
        // power-off time of 0 on the "Never" step is kept as 14 and shows "Never" again when it is
        // restored. ShowStoredDeviceValues falls back on this.
        m_shownDeviceValues = DeviceValues{ui.m_spnScnrCfgPwrSave->value(), ui.m_spnScnrCfgPwrOff->value(),
                                           ui.m_cmbbxScnrTrayHeight->currentIndex()};
        ScheduleMaintenanceCheck();
    }
    return read;
}

// Called after a write that failed, to take the user's unsaved input off the page. A fresh read is
// tried first and, when it succeeds, has already set the widgets; otherwise the values of the last
// successful read return, or the input stays if there was none.
void NQScannerQTModule::ShowStoredDeviceValues()
{
    if (GetScannerInfo() || !m_shownDeviceValues)
        return;
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    ui.m_spnScnrCfgPwrSave->setValue(m_shownDeviceValues->sleep);
    ui.m_spnScnrCfgPwrOff->setValue(m_shownDeviceValues->off);
    ui.m_cmbbxScnrTrayHeight->setCurrentIndex(m_shownDeviceValues->trayIndex);
}

// Works in one direction: without elevation it disables controls, with it it sets tool tips and
// leaves the enabled states alone. The reset of the cleaning counter is in neither list, so an
// ordinary user may use it.
void NQScannerQTModule::ApplyAdministratorRule()
{
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    const QList<QWidget*> rollerResets = {ui.m_btnScnrCfgRollerCtReset, ui.m_btnScnrCfgPadCtReset, ui.m_btnScnrCfgPickupCtReset};
    const QList<QWidget*> historyResets = {ui.m_btnScnrCfgScanHistorySimplexReset, ui.m_btnScnrCfgScanHistoryDuplexReset,
                                           ui.m_btnScnrCfgMultifeedCtReset, ui.m_btnScnrCfgJamCtReset};
    // The same IsElevatedAdmin test also guards the firmware button, so the two rules agree on who
    // counts as an administrator.
    if (IsElevatedAdmin()) {
        for (QWidget* button : rollerResets)
            button->setToolTip(tr("Reset the scan count back to 0 after the rollers have been replaced"));
        for (QWidget* button : historyResets)
            button->setToolTip(tr("Reset the scan count to zero"));
        ui.m_chkScnrCfgWarning->setToolTip(tr("Display a notification when it is time to clean or replace the rollers"));
        return;
    }
    for (QWidget* button : rollerResets + historyResets) {
        button->setEnabled(false);
        button->setToolTip(tr("You need administrative privileges to reset this counter"));
    }
    ui.m_chkFW->setEnabled(false);
    ui.m_chkScnrCfgWarning->setEnabled(false);
    // The reminder box carries the firmware text too.
    for (QWidget* control : QList<QWidget*>{ui.m_btnUpdateFirmware, ui.m_chkFW, ui.m_chkScnrCfgWarning})
        control->setToolTip(tr("You need administrative privileges to update scanner firmware"));
}

// The versions are compared for difference, not for order: any default version unlike the
// scanner's enables the button. Otherwise just the tool tip is cleared and the enabled state stays
// as it was.
void NQScannerQTModule::ApplyFirmwareButtonRule(const std::u16string& firmware, const std::u16string& defaultFirmware)
{
    QPushButton* button = m_uiConfigPanel->m_btnUpdateFirmware;
    if (!defaultFirmware.empty() && defaultFirmware != firmware && IsElevatedAdmin()) {
        button->setEnabled(true);
        button->setToolTip(tr("If the scanner's firmware version is out of date, click this button to update the scanner"));
    } else {
        button->setToolTip(QString());
    }
}

// Runs the action between locking and unlocking the scanner for this process. On false the user
// has already been told why, so callers show no second message. False does not mean the action was
// skipped: it is also returned when the action ran and the unlock failed. The action's own result
// is not seen here, so it has to be captured or shown by the action.
bool NQScannerQTModule::LockedDeviceAction(const std::function<void()>& action)
{
    if (!m_pHAL) {
        ShowDeviceError(tr("No connection with device"));
        return false;
    }
    LONG status = 0;
    HRESULT locked = m_pHAL->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 5000);
    // Compared with S_OK rather than tested with FAILED: any other code, including
    // ZNRHAL_S_IN_USE, means the lock was not obtained, and the action must not run without it.
    if (locked != S_OK) {
        ShowDeviceError(DeviceErrorText(locked));
        return false;
    }
    action();
    HRESULT unlocked = m_pHAL->raw_UnlockScanner(&status);
    if (unlocked != S_OK) {
        ShowDeviceError(DeviceErrorText(unlocked));
        return false;
    }
    return true;
}

// Sends the value 0 for one counter, addressed by its element path, for example
// "/ZNRScanner/CleanCounter". The page is not changed by hand: after a success GetScannerInfo
// reads the counters again, so the label shows what the scanner reports.
void NQScannerQTModule::ResetButton(std::u16string counter)
{
    const ULONG zero = 0;
    // Holds the outcome of the control call, apart from that of the lock. It starts as a failure
    // and is set inside the action.
    HRESULT reset = E_FAIL;
    const std::u16string path = u"/ZNRScanner/" + counter;
    if (!LockedDeviceAction([&] { reset = CallHal(m_pHAL, ZNRHAL_CC_RESET_SCANNER_COUNTER, path, nullptr, &zero); }))
        return;
    if (reset != S_OK) {
        const QString why = reset == E_ACCESSDENIED ? tr("You need administrative privileges to reset this counter")
                                                    : DeviceErrorText(reset);
        ShowDeviceError(tr("The counter was not reset.") + "\n" + why);
        return;
    }
    GetScannerInfo();
}

// A failed lamp call is shown from inside the action, so the scanner stays locked until that
// message is closed. The return value of LockedDeviceAction is not needed, because lock and unlock
// errors have been shown by then.
void NQScannerQTModule::Lamp(bool on)
{
    const ULONG value = on ? 1 : 0;
    LockedDeviceAction([&] {
        HRESULT result = CallHal(m_pHAL, ZNRHAL_CC_EXEC_CONTROL, u"//Item[@ID='Lamp1']", nullptr, &value);
        if (FAILED(result))
            ShowDeviceError(DeviceErrorText(result));
    });
}

// The counter names in these slots are the element names GetScannerInfo reads back into the
// labels, so a name has to be changed in both places. The signal is emitted whether or not the
// reset succeeded.
void NQScannerQTModule::on_m_btnScnrCfgRollerCtReset_clicked(bool) { ResetButton(u"RollerScanCount"); emit moduleSettingsHaveChanged(this); }
void NQScannerQTModule::on_m_btnScnrCfgPadCtReset_clicked(bool) { ResetButton(u"ReverseRollerCount"); emit moduleSettingsHaveChanged(this); }
void NQScannerQTModule::on_m_btnScnrCfgPickupCtReset_clicked(bool) { ResetButton(u"PickupRollerCount"); emit moduleSettingsHaveChanged(this); }
void NQScannerQTModule::on_m_btnScnrCfgCleanedCtReset_clicked(bool) { ResetButton(u"CleanCounter"); emit moduleSettingsHaveChanged(this); }
void NQScannerQTModule::on_m_btnScnrCfgScanHistorySimplexReset_clicked(bool) { ResetButton(u"ADFSimplexCount"); emit moduleSettingsHaveChanged(this); }
void NQScannerQTModule::on_m_btnScnrCfgScanHistoryDuplexReset_clicked(bool) { ResetButton(u"ADFDuplexCount"); emit moduleSettingsHaveChanged(this); }
void NQScannerQTModule::on_m_btnScnrCfgMultifeedCtReset_clicked(bool) { ResetButton(u"ADFMultifeedCount"); emit moduleSettingsHaveChanged(this); }
void NQScannerQTModule::on_m_btnScnrCfgJamCtReset_clicked(bool) { ResetButton(u"ADFJamCount"); emit moduleSettingsHaveChanged(this); }

// Read, change, write back: the current settings are fetched whole, the one value is replaced, the
// other time-out is adjusted if needed, and the document is sent. The value comes from the spin
// box, so a caller such as ResetTimeout must set that first.
void NQScannerQTModule::WriteTimeout(bool sleep)
{
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    if (!m_pHAL) {
        ShowDeviceError(tr("No connection with device"));
        return;
    }
    QPushButton* button = sleep ? ui.m_btnScnrCfgTimeoutSet : ui.m_btnScnrCfgOffTimeoutSet;
    button->setEnabled(false);
    QSpinBox* spin = sleep ? ui.m_spnScnrCfgPwrSave : ui.m_spnScnrCfgPwrOff;
    // "Never" has no number in its text: the clean text then reads as 0.
    const unsigned value = spin->cleanText().toUInt();
    std::u16string current;
    MSXML6StoreSTL store;
    const HRESULT read = CallHal(m_pHAL, ZNRHAL_CC_GET_CURRENT, {}, &current);
    // A failed read keeps its own code, which gives the more exact message. After a good read the
    // result stays E_FAIL until the write replaces it, so a document that cannot be parsed or
    // lacks the node counts as a failure.
    HRESULT result = read == S_OK ? E_FAIL : read; // E_FAIL: read, but not written
    if (read == S_OK && LoadDocument(store, current) &&
        store.SelectNode(sleep ? u"//SleepTimeout/Range/Value" : u"/.//HardwareSettings/OffTimeout/Range/Value") &&
        store.SetText(U16(QString::number(value)).c_str())) {
        // The scanner turns itself off only after it has gone to sleep.
        if (sleep) {
            // Raises a power-off time that would come before sleep: with sleep set to 60 and off
            // at 30, off becomes 60 too. An off time of 0 means the scanner does not turn itself
            // off and is left alone.
            if (store.SelectNode(u"//OffTimeout/Range/Value")) {
                unsigned off = static_cast<unsigned>(store.GetTextInt(0));
                if (off > 0 && off < value)
                    store.SetText(U16(QString::number(value)).c_str());
            }
        } else if (value != 0 && store.SelectNode(u"//SleepTimeout/Range/Value")) {
            std::u16string sleepText;
            // A sleep time without readable text counts as the largest number, so the comparison
            // below replaces it with the new power-off time. With a readable one, off set to 15
            // and sleep at 30 makes sleep 15; a sleep time of 10 stays.
            unsigned sleepValue = store.GetText(sleepText) && !sleepText.empty() ? static_cast<unsigned>(store.GetTextInt(0))
                                                                                  : UINT32_MAX;
            if (sleepValue > value)
                store.SetText(U16(QString::number(value)).c_str());
        }
        std::u16string document;
        if (store.GetXML(document))
            result = CallHal(m_pHAL, ZNRHAL_CC_SET_CURRENT, document);
    }
    // On success the page is read again, which also shows the other time-out if it was moved
    // along. On failure the message comes first, then the page goes back to the stored values.
    if (result == S_OK) {
        GetScannerInfo();
    } else {
        ShowDeviceError(DeviceErrorText(result));
        ShowStoredDeviceValues();
    }
    emit moduleSettingsHaveChanged(this);
    button->setEnabled(true);
}

// Takes the default from the current settings document, puts it in the spin box and lets
// WriteTimeout save it as if the user had typed it. WriteTimeout then does the adjusting of the
// other time-out and shows its own errors.
void NQScannerQTModule::ResetTimeout(bool sleep)
{
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    QPushButton* button = sleep ? ui.m_btnScnrCfgTimeoutReset : ui.m_btnScnrCfgOffTimeoutReset;
    button->setEnabled(false);
    std::u16string current;
    MSXML6StoreSTL store;
    // Minus one marks "no default found". 0 cannot serve for that, because it is a valid default:
    // on a power-off box that starts at 14 it is clamped to the "Never" step, which WriteTimeout
    // reads back as 0.
    int defaultValue = -1;
    const HRESULT read = m_pHAL ? CallHal(m_pHAL, ZNRHAL_CC_GET_CURRENT, {}, &current) : E_NOINTERFACE;
    if (read == S_OK && LoadDocument(store, current) &&
        store.SelectNode(sleep ? u"//SleepTimeout/Range/Value" : u"//./HardwareSettings/OffTimeout/Range/Value"))
        defaultValue = store.GetAttributeInt(u"Default", -1);
    if (defaultValue >= 0) {
        (sleep ? ui.m_spnScnrCfgPwrSave : ui.m_spnScnrCfgPwrOff)->setValue(defaultValue);
        WriteTimeout(sleep);
    } else {
        ShowDeviceError(DeviceErrorText(read));
    }
    emit moduleSettingsHaveChanged(this);
    button->setEnabled(true);
}

void NQScannerQTModule::on_m_btnScnrCfgTimeoutSet_clicked(bool) { WriteTimeout(true); }
void NQScannerQTModule::on_m_btnScnrCfgOffTimeoutSet_clicked(bool) { WriteTimeout(false); }
void NQScannerQTModule::on_m_btnScnrCfgTimeoutReset_clicked(bool) { ResetTimeout(true); }
void NQScannerQTModule::on_m_btnScnrCfgOffTimeoutReset_clicked(bool) { ResetTimeout(false); }

// Saves the tray height in two steps: first into the driver's current settings, then, under the
// scanner's lock, into the scanner itself. The second step runs only if the first succeeded.
void NQScannerQTModule::on_m_btnScnrTrayHeight_clicked(bool)
{
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    if (!m_pHAL) {
        ShowDeviceError(tr("No connection with device"));
        return;
    }
    ui.m_btnScnrTrayHeight->setEnabled(false);
    ui.m_cmbbxScnrTrayHeight->setEnabled(false);
    int index = ui.m_cmbbxScnrTrayHeight->currentIndex();
    // An index of -1 (nothing selected) or above 4 takes the last height, 500, which keeps the
    // array access in bounds.
    const ULONG value = static_cast<ULONG>(kTrayValues[index >= 0 && index < 5 ? index : 5]);
    std::u16string current, document;
    MSXML6StoreSTL store;
    HRESULT result = CallHal(m_pHAL, ZNRHAL_CC_GET_CURRENT, {}, &current);
    bool told = false; // a lock or unlock that failed has said so
    if (result == S_OK) {
        result = E_FAIL; // read, but not written
        if (LoadDocument(store, current) && store.SelectNode(u"/.//HardwareSettings/TrayHeight/Range/Value") &&
            store.SetText(U16(QString::number(value)).c_str()) && store.GetXML(document))
            result = CallHal(m_pHAL, ZNRHAL_CC_SET_CURRENT, document);
        // The height is kept in the scanner: only the holder of its lock may send it.
        if (SUCCEEDED(result))
            told = !LockedDeviceAction(
                [&] { result = CallHal(m_pHAL, ZNRHAL_CC_SET_TRAY_HEIGHT, document, nullptr, &value); });
    }
    // Both conditions are needed. When the lock is refused the action does not run, so `result`
    // still holds the success of the settings write and `told` alone carries the failure.
    if (result == S_OK && !told) {
        GetScannerInfo();
    } else {
        if (!told)
            ShowDeviceError(DeviceErrorText(result));
        ShowStoredDeviceValues();
    }
    emit moduleSettingsHaveChanged(this);
    ui.m_cmbbxScnrTrayHeight->setEnabled(true);
    ui.m_btnScnrTrayHeight->setEnabled(true);
}

// Saves the page this object stands for: type 0 is the configuration panel, type 2 the HWIP page,
// the rest goes to ApplyDriversConfig. It returns 1 on all paths; a value that could not be stored
// is reported to the user, after the controls have been set back to what is stored.
int NQScannerQTModule::ApplyChanges()
{
    if (!m_bChanged)
        return 1;
    if (m_nPageType == 0 && m_uiConfigPanel) {
        setNotAsking(m_uiConfigPanel->m_chkFW->isChecked() ? 0 : 2);
        if (!WriteHWPropsInt(u"MaintenanceWarning", m_uiConfigPanel->m_chkScnrCfgWarning->isChecked() ? 1 : 0)) {
            UpdateConfigSettings();
            TellHWPropsNotSaved();
        }
    } else if (m_nPageType == 2) {
        if (!ApplyHWIPChanges()) {
            UpdateHWIPSettings();
            TellHWPropsNotSaved();
        }
    } else {
        ApplyDriversConfig();
    }
    return 1;
}

// ---- maintenance reminders ----

void NQScannerQTModule::UpdateConfigSettings()
{
    if (!m_uiConfigPanel)
        return;
    // Keeps the box from emitting its change signals while the stored value is loaded, so that
    // loading is not taken for an edit by the user.
    QSignalBlocker blocker(m_uiConfigPanel->m_chkScnrCfgWarning);
    m_uiConfigPanel->m_chkScnrCfgWarning->setChecked(GetProfileIntW(u"MaintenanceWarning", 1, u"TWAIN") == 1);
}

// Starts one timer when at least one counter has reached its limit, with the limit itself
// included: 550000 scans against a limit of 550000 is due. It needs the labels and limits
// GetScannerInfo has just set, and does nothing once the reminder has been shown or while the
// warning box is unchecked.
void NQScannerQTModule::ScheduleMaintenanceCheck()
{
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    if (!m_bMaintenanceCheckPending || !ui.m_chkScnrCfgWarning->isChecked())
        return;
    const std::pair<QLabel*, int> counters[] = {{ui.m_lblScnrCfgRollerCtVal, m_nMaxRollerCount},
                                                {ui.m_lblScnrCfgPadCtVal, m_nMaxSeparationRollerCount},
                                                {ui.m_lblScnrCfgPickupCtVal, m_nMaxPickupRollerCount},
                                                {ui.m_lblScnrCfgCleanedCtVal, m_nMaxCleanCount}};
    for (const auto& [label, threshold] : counters) {
        if (label->text().toInt() >= threshold) {
            QTimer::singleShot(2000, this, &NQScannerQTModule::onMaintenanceTimer1);
            return;
        }
    }
}

// Evaluates the counters anew, since they may have been reset between the scheduling and now.
// Cleaning has precedence: when it is due, one message about it is shown and those about replacing
// are left out.
void NQScannerQTModule::onMaintenanceTimer1()
{
    // Leaves without clearing the pending flag, so a later GetScannerInfo can schedule the
    // reminder again, for instance once the host window is visible.
    if ((m_pHostWidget && !m_pHostWidget->isVisible()) || s_bReminderShowing || !m_uiConfigPanel)
        return;
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    auto due = [](QLabel* label, int threshold) { return label->text().toInt() >= threshold; };
    const bool feed = due(ui.m_lblScnrCfgRollerCtVal, m_nMaxRollerCount);
    const bool separation = due(ui.m_lblScnrCfgPadCtVal, m_nMaxSeparationRollerCount);
    const bool pickup = due(ui.m_lblScnrCfgPickupCtVal, m_nMaxPickupRollerCount);
    const bool clean = due(ui.m_lblScnrCfgCleanedCtVal, m_nMaxCleanCount);
    // The counter's label without its colon, nor the blank French puts before one.
    auto header = [](QLabel* label) { return label->text().chopped(1).trimmed(); };
    auto replaceText = [&](QLabel* label) {
        return tr("After you have replaced the rollers, click the reset button next to the \"%1\" counter to reset the "
                  "roller scan count back to 0. This message will no longer be displayed after you click the reset button.")
            .arg(header(label));
    };

    // On a property page the box has no parent and is kept on top by its window flags; in the
    // other case it belongs to the host window, which gets a wait cursor while it is open.
    const bool propertySheet = m_nPageType >= 0;
    QMessageBox box(propertySheet ? nullptr : m_pHostWidget);
    if (clean) {
        box.setWindowTitle(tr("The rollers need to be cleaned"));
        box.setText(tr("After you have cleaned the rollers, click the reset button next to the \"%1\" counter to reset the "
                       "roller scan count back to 0. This message will no longer be displayed after you click the reset "
                       "button.")
                        .arg(header(ui.m_lblScnrCfgCleanedCtHdr)));
    } else {
        box.setWindowTitle(tr("The rollers need to be replaced"));
        box.setText(replaceText(feed ? ui.m_lblScnrCfgRollerCtHdr
                                : separation ? ui.m_lblScnrCfgRollerHistory_2
                                             : ui.m_lblScnrCfgRollerHistory_3));
    }
    box.setIcon(QMessageBox::Information);
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
    // Taken before the wait cursor is set below, and put back as soon as the first box closes.
    QCursor savedCursor = m_pHostWidget ? m_pHostWidget->cursor() : QCursor();
    if (propertySheet) {
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
    } else {
        if (m_pHostWidget)
            m_pHostWidget->setCursor(Qt::WaitCursor);
        box.show();
    }
    // Must be set before exec, whose nested event loop can deliver the reminder timer of another
    // window, and cleared after the last box.
    s_bReminderShowing = true;
    FixQTCrash();
    box.exec();
    if (m_pHostWidget)
        m_pHostWidget->setCursor(savedCursor);
    if (!clean) {
        // The first box names one counter, so the others due get theirs in turn, in the same box
        // with new text. With feed, separation and pickup all due the user sees three messages in
        // that order.
        if (feed && separation) {
            box.setText(replaceText(ui.m_lblScnrCfgRollerHistory_2));
            box.exec();
        }
        if (separation && pickup) {
            box.setText(replaceText(ui.m_lblScnrCfgRollerHistory_3));
            box.exec();
        }
    }
    m_bMaintenanceCheckPending = false;
    s_bReminderShowing = false;
}

// ---- firmware update ----

void NQScannerQTModule::on_m_btnUpdateFirmware_clicked(bool)
{
    // The flag is needed besides the disabled button: the wait below handles events, and the
    // button of another window of this module is not disabled by this one.
    if (s_bFirmwareUpdateRunning || !m_pHAL)
        return;
    s_bFirmwareUpdateRunning = true;
    std::u16string folder;
    GetCommonFilesX86Folder(folder);
    const std::u16string program = folder + GetDeviceValue(u"FIRMWARE_UPDATER");
    const std::u16string arguments = GetDeviceValue(u"SymbolicName");
    std::size_t lastBackslash = program.rfind(u'\\');
    if (lastBackslash != 0) {
        const std::u16string workingFolder = lastBackslash == std::u16string::npos ? program : program.substr(0, lastBackslash);
        QPushButton* button = m_uiConfigPanel->m_btnUpdateFirmware;
        button->setEnabled(false);
        // Waits up to 300 seconds. A result of 0 leaves the button disabled, as the update has
        // been done; anything else, a failed start or a wait that ran out included, lets the user
        // try again.
        unsigned result = RunProcessAndWait(program, workingFolder, arguments, 0, 300);
        if (result != 0)
            button->setEnabled(true);
    }
    s_bFirmwareUpdateRunning = false;
}

// Returns the program's exit code, or the system error when it cannot be started, in the same
// number: callers can tell 0 from the rest but not the two kinds apart. A negative time-out waits
// until the program ends.
unsigned NQScannerQTModule::RunProcessAndWait(const std::u16string& program, const std::u16string& workingFolder,
                                              const std::u16string& arguments, DWORD creationFlags, int timeoutSeconds)
{
    // The program is started by its absolute path and the scanner's name travels as one quoted
    // argument, so no search path and no shell can put another program in its place.
    std::size_t lastBackslash = program.rfind(u'\\');
    std::u16string name = lastBackslash == std::u16string::npos ? program : program.substr(lastBackslash + 1);
    // The command line begins with the bare file name, as the program's own first argument; which
    // file is started is decided by the full path given to CreateProcessW.
    std::u16string commandLine = platform::JoinCommandLine({name});
    if (!arguments.empty()) {
        commandLine += u' ';
        commandLine += platform::QuoteCommandLineArgument(arguments);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The command line is passed as the string's own buffer because CreateProcessW may write to
    // it, so it cannot be a constant.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                        workingFolder.c_str(), &startup, &process))
        return GetLastError();
    // The host's event loop keeps running meanwhile (the page stays responsive); the disabled
    // button and the running flag keep a second start out.
    QElapsedTimer elapsed;
    elapsed.start();
    DWORD wait = WAIT_TIMEOUT;
    // The handle is tested before the clock, so a program that ends in the last slice still counts
    // as ended. 300 seconds make 300000 ms, and the LL suffix does the multiplication in 64 bits.
    while ((wait = WaitForSingleObject(process.hProcess, kPumpSliceMs)) == WAIT_TIMEOUT &&
           (timeoutSeconds < 0 || elapsed.elapsed() < timeoutSeconds * 1000LL))
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpSliceMs);
    DWORD exitCode = 0;
    // When the time has run out the program is left running, and its exit code reads as
    // STILL_ACTIVE (259). That is not 0, so the caller treats it like a failure.
    unsigned result = GetExitCodeProcess(process.hProcess, &exitCode) ? exitCode : wait;
    CloseHandle(process.hProcess);
    // Process and thread may carry the same handle value here; the test keeps it from being closed
    // twice.
    if (process.hThread != process.hProcess)
        CloseHandle(process.hThread);
    return result;
}
