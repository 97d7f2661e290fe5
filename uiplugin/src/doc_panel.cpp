// The document panel (double-feed detection, sensors, staples, document handling) and the units
// lengths are shown in.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSlider>
#include <QToolTip>

#include "module.h"
#include "support/xml/msxml6_store.h"
#include "ui_NQScannerQTModuleDocPanel.h"
#include "ui_NQScannerQTModuleImprPanel.h"
#include "widgets.h"

namespace {

// Stops at the Enum element, so the path serves for counting its Value children and, with a
// predicate appended, for reading the current one.
const char16_t kDfdEnum[] = u"/.//Item[@Name='Sensor'][@Type='DFD']/IsEnabled/Enum";
// The node's text is the current sensitivity and its Minimum, Maximum and Step attributes bound
// it. The slider is filled from this path and its changes are queued under it.
const char16_t kDfdSensitivity[] = u"/.//Item[@Name='Sensor'][@Type='DFD']/Sensitivities/Range/Value";
// The %1 is filled with a sensor ID such as DFDSensorLeft, both for showing a sensor's state and
// for writing it.
const QString kSensorItem = "/.//Item[@Name='Sensor'][@Type='DFD']/DFDsensors/List/Item[@ID='%1']";

// Text of a check box or button without its mnemonic marks and colons.
QString PlainText(const QString& text)
{
    // Works on a copy because remove() edits the string in place; "&Detect:" becomes "Detect".
    QString plain = text;
    return plain.remove('&').remove(':');
}

// A successful search also leaves the node selected in the store, and callers depend on that: the
// attribute calls that follow act on the node found here.
bool Found(MSXML6StoreSTL& store, const QString& path) { return store.SelectNode(path.toStdU16String().c_str()); }

} // namespace

// Refills the panel from a fresh read of the settings. When the read fails, the controls keep what
// they showed.
void NQScannerQTModule::UpdateDocSettings()
{
    if (!m_uiDocPanel)
        return;
    MSXML6StoreSTL store;
    if (ReadSupportedSettings(store))
        FillDocPages(store);
}

// Sets the controls of the document panel from a settings document that is already loaded. It
// dereferences m_uiDocPanel unchecked, so callers must first make sure the panel exists.
void NQScannerQTModule::FillDocPages(MSXML6StoreSTL& store)
{
    // Keeps the document being shown, so that SettingsChangeNotStored can restore the panel from
    // it when the settings cannot be read again.
    store.GetXML(m_strShownSettings);
    Ui::NQScannerQTModuleDocPanel& ui = *m_uiDocPanel;
    const QString unavailable = tr("This option is not available with the current settings");
    const QString fixed = tr("This option cannot be changed");
    const QString notAdjustable = tr("This option cannot be adjusted");

    // Setting these controls would otherwise run their change slots, which write the settings back
    // and can start another refresh.
    QList<QWidget*> blocked = {ui.m_chkScnrDocDfd, ui.m_chkScnrDocDfdSensorLeft, ui.m_chkScnrDocDfdSensorCentre,
                               ui.m_chkScnrDocDfdSensorRight, ui.m_cbxScnrDocSpeed, ui.m_chkScnrDocDetectStapledDocs,
                               ui.m_sldrScnrDocDfdSens};
    if (m_uiImprPanel)
        blocked += m_uiImprPanel->layoutWidget->findChildren<QWidget*>();
    // The blockers last until the function returns, so they also cover the imprinter refresh at
    // the end. Each one then restores its widget's earlier blocking state.
    std::vector<QSignalBlocker> blockers(blocked.begin(), blocked.end());

    // Double-feed detection.
    bool longOff = store.SelectNode(u"/.//LongLengthEnabled/.//Value[@IsCurrent='true'][.='Off']");
    std::u16string dfdValue;
    // Stays false when no current value is found, which also disables the sensitivity and sensor
    // controls further down.
    bool dfdOn = false;
    if (store.GetValue((std::u16string(kDfdEnum) + u"/Value[@IsCurrent='true']").c_str(), dfdValue)) {
        dfdOn = dfdValue == u"On";
        ui.m_chkScnrDocDfd->setChecked(dfdOn);
        // A single offered value leaves nothing to choose. With On and Off offered and long
        // documents off, the box is enabled; with On alone it is checked but disabled.
        bool adjustable = longOff && CountEnumValues(store, kDfdEnum, u"Value") != 1;
        ui.m_chkScnrDocDfd->setEnabled(adjustable);
        // The long-document reason comes before the fixed-value reasons, as it is the one the user
        // can act on.
        ui.m_chkScnrDocDfd->setToolTip(adjustable ? tr("Detect when more than one item is being fed through at a single time")
                                       : !longOff ? tr("Deselect \"Long document\" to enable this option")
                                       : dfdOn    ? tr("This option is always turned on")
                                                  : tr("This option is always turned off"));
    } else {
        ui.m_chkScnrDocDfd->setEnabled(false);
        ui.m_chkScnrDocDfd->setToolTip(unavailable);
    }
    // Built from the box's own text, so the hint names the option as it appears on screen, in
    // whatever language is loaded.
    const QString selectFirst = tr("Select \"%1\" to enable this option").arg(PlainText(ui.m_chkScnrDocDfd->text()));

    // Sensitivity: bound, then always hidden.
    const QList<QWidget*> sensitivityLabels = {ui.m_lblScnrDocDfdSensHdr, ui.m_lblScnrDocDfdSensMin,
                                               ui.m_lblScnrDocDfdSensMid, ui.m_lblScnrDocDfdSensMax};
    std::u16string minimum, maximum, step, value;
    if (store.SelectNode(kDfdSensitivity)) {
        if (store.GetAttribute(u"Minimum", minimum) && store.GetAttribute(u"Maximum", maximum) &&
            store.GetAttribute(u"Step", step) && store.GetText(value)) {
            int min = QString::fromStdU16String(minimum).toInt();
            int max = QString::fromStdU16String(maximum).toInt();
            int stepValue = QString::fromStdU16String(step).toInt();
            // A missing number or a literal 0 converts to 0, which would make the divisions below
            // fail.
            if (stepValue == 0)
                stepValue = 1;
            bool adjustable = min != max;
            // The slider counts in steps, not in sensitivity units. With minimum 10, maximum 50,
            // step 5 and value 30, it runs from 2 to 10 and stands at 6; the release handler
            // multiplies by the step again.
            ui.m_sldrScnrDocDfdSens->setRange(min / stepValue, max / stepValue);
            ui.m_sldrScnrDocDfdSens->setSingleStep(1);
            ui.m_sldrScnrDocDfdSens->setPageStep(1);
            ui.m_sldrScnrDocDfdSens->setValue(QString::fromStdU16String(value).toInt() / stepValue);
            ui.m_sldrScnrDocDfdSens->setEnabled(dfdOn && adjustable);
            // A range with equal ends is reported first, since turning on double-feed detection
            // would not make it adjustable.
            ui.m_sldrScnrDocDfdSens->setToolTip(!adjustable ? notAdjustable
                                                : dfdOn     ? tr("Fine-tune the sensitivity level for the double-feed sensor(s)")
                                                            : selectFirst);
            for (QWidget* label : sensitivityLabels) {
                label->setEnabled(dfdOn && adjustable);
                label->setToolTip(!adjustable ? notAdjustable : dfdOn ? QString() : selectFirst);
            }
        }
    } else {
        for (QWidget* widget : sensitivityLabels + QList<QWidget*>{ui.m_sldrScnrDocDfdSens}) {
            widget->setEnabled(false);
            widget->setToolTip(unavailable);
        }
    }
    ui.m_sldrScnrDocDfdSens->hide();
    for (QWidget* label : sensitivityLabels)
        label->hide();

    // Sensors.
    ui.m_lblScnrDocSensors->setEnabled(dfdOn);
    // The IDs must match the document's spelling, so the Centre box goes with DFDSensorCenter.
    const std::pair<QCheckBox*, const char*> sensors[] = {{ui.m_chkScnrDocDfdSensorLeft, "DFDSensorLeft"},
                                                          {ui.m_chkScnrDocDfdSensorCentre, "DFDSensorCenter"},
                                                          {ui.m_chkScnrDocDfdSensorRight, "DFDSensorRight"}};
    for (const auto& [box, id] : sensors) {
        if (Found(store, kSensorItem.arg(id))) {
            std::u16string isSet;
            box->setEnabled(dfdOn);
            // Reads from the node that Found has just selected. A missing IsSet attribute counts
            // as not set.
            box->setChecked(store.GetAttribute(u"IsSet", isSet) && isSet == u"true");
            box->setToolTip(dfdOn ? tr("At least one sensor must be enabled") : selectFirst);
        } else {
            box->setEnabled(false);
            box->setToolTip(unavailable);
        }
    }

    // Staples.
    if (store.SelectNode(u"/.//StaplesDetect/Enum/Value[.=\"On\"]")) {
        std::u16string current;
        ui.m_chkScnrDocDetectStapledDocs->setEnabled(true);
        // The node selected is the On value itself, so its IsCurrent mark gives the box's state. A
        // missing mark means off, which fits WriteDocEnumChoice removing the mark from the value
        // not chosen.
        ui.m_chkScnrDocDetectStapledDocs->setChecked(store.GetAttribute(u"IsCurrent", current) && current == u"true");
        ui.m_chkScnrDocDetectStapledDocs->setToolTip(tr("Stop the scan if a stapled page is being scanned"));
    } else {
        ui.m_chkScnrDocDetectStapledDocs->setEnabled(false);
        ui.m_chkScnrDocDetectStapledDocs->setToolTip(unavailable);
    }

    // Document handling.
    std::u16string handling;
    int index = 0;
    bool handlingAdjustable = false;
    if (store.GetValue(u"/.//PaperHandling/Enum/Value[@IsCurrent=\"true\"]", handling)) {
        // Index 1 stands for Fragile and any other value shows as index 0, the same mapping the
        // combo box's slot uses when it writes.
        index = handling == u"Fragile" ? 1 : 0;
        // Whether the box can be changed depends on how many ScanSpeed values are offered, not on
        // the PaperHandling values.
        handlingAdjustable = CountEnumValues(store, u"/.//ScanSpeed/IsEnabled/Enum", u"Value") != 1;
    }
    ui.m_cbxScnrDocSpeed->setEnabled(handlingAdjustable);
    ui.m_lblScnrDocSpeed->setEnabled(handlingAdjustable);
    ui.m_cbxScnrDocSpeed->setToolTip(handlingAdjustable ? tr("Select the document type.<br/>\"Delicate\" will reduce the "
                                                             "document feeder speed to protect fragile documents.")
                                                        : fixed);
    ui.m_lblScnrDocSpeed->setToolTip(handlingAdjustable ? QString() : fixed);
    ui.m_cbxScnrDocSpeed->setCurrentIndex(index);

    if (m_bPostImprinter)
        RefreshImprinterPanel(store);
}

// Runs a write and judges it by whether the counter of stored writes moved, not by the returned
// code. Even S_OK counts as not stored when the counter is unchanged; the panel is then put back
// and false is returned.
bool NQScannerQTModule::StoreDocChange(const std::function<HRESULT()>& write)
{
    const unsigned storedBefore = m_nStoredSettingsWrites;
    const HRESULT result = write();
    if (m_nStoredSettingsWrites != storedBefore)
        return true;
    SettingsChangeNotStored(result);
    return false;
}

// Reads the current settings, lets edit change them in memory and writes the whole document back.
// Reading afresh for every edit keeps it from writing back values from an older copy.
bool NQScannerQTModule::StoreDocEdit(const std::function<bool(MSXML6StoreSTL&)>& edit)
{
    return StoreDocChange([&] {
        MSXML6StoreSTL store;
        HRESULT result = S_OK;
        // When the read fails or edit answers false, nothing is written, so the counter stays put
        // and StoreDocChange restores the controls.
        if (!ReadSupportedSettings(store, &result) || !edit(store))
            return result;
        return WriteSettingsDocument(store, true);
    });
}

// Puts the controls back to the stored settings after a change did not take, then reports the
// error if there is one.
void NQScannerQTModule::SettingsChangeNotStored(HRESULT result)
{
    // Once at a time: a change that fails meanwhile (the refresh's own correction of the start
    // position, a queued change while the notice is open) is left to this one.
    if (!m_uiDocPanel || m_bUndoingChange)
        return;
    // The flag stays set until the function returns, through both the refresh and the message, and
    // then gets its previous value back.
    const QScopedValueRollback<bool> undoing(m_bUndoingChange, true);
    // The control the user changed shows what the scanner kept, not what it refused: a refresh
    // leaves the control that has the focus as it is, so it loses the focus first (quietly, as
    // a line edit or spin box that loses it would otherwise write once more).
    QWidget* focused = QApplication::focusWidget();
    // Focus is taken away only inside the pages refilled here; a focused widget elsewhere keeps
    // it. The imprinter panel may not exist, hence the null test.
    const bool onThesePages = focused && (m_uiDocPanel->layoutWidget->isAncestorOf(focused) ||
                                          (m_pImprPanel && m_pImprPanel->isAncestorOf(focused)));
    if (onThesePages) {
        QSignalBlocker blocker(focused);
        focused->clearFocus();
    }
    MSXML6StoreSTL store;
    // The scanner's present settings come first; failing that, the document last shown is loaded
    // again. If neither is available, the controls stay as they are.
    if (ReadSupportedSettings(store) ||
        (!m_strShownSettings.empty() && store.LoadXML(m_strShownSettings.c_str()) && store.SelectRoot()))
        FillDocPages(store);
    // S_OK here means that no call reported an error though nothing was stored, so the controls
    // are put back without a message.
    if (result != S_OK)
        ShowDeviceError(tr("The setting was not changed.") + "\n" + DeviceErrorText(result));
}

// Switches a setting held as two Value nodes, given the path of each. The refresh is for settings
// on which other controls depend.
void NQScannerQTModule::WriteDocEnumChoice(const QString& onPath, const QString& offPath, bool on, bool refresh)
{
    // The chosen value is marked current; the other loses the mark.
    const bool stored = StoreDocEdit([&](MSXML6StoreSTL& store) {
        // With on false, the Off value gets the mark and the On value loses it. A value that is
        // absent is skipped, and the document is still written.
        if (Found(store, on ? onPath : offPath))
            store.SetAttribute(u"IsCurrent", u"true");
        if (Found(store, on ? offPath : onPath))
            store.RemoveAttribute(u"IsCurrent");
        return true;
    });
    // A change that was not stored needs no refresh here, because StoreDocChange has already had
    // the panel restored.
    if (stored && refresh && !m_pConnector)
        UpdateDocSettings();
}

// Asks for a refresh because the sensor boxes and the sensitivity controls are enabled according
// to this setting.
void NQScannerQTModule::on_m_chkScnrDocDfd_toggled(bool)
{
    WriteDocEnumChoice("//Item[@ID=\"Ultrasonic\"]/IsEnabled/Enum/Value[.=\"On\"]",
                       "//Item[@ID=\"Ultrasonic\"]/IsEnabled/Enum/Value[.=\"Off\"]", m_uiDocPanel->m_chkScnrDocDfd->isChecked(), true);
}

// No refresh is needed, as no other control filled by FillDocPages depends on the staple setting.
void NQScannerQTModule::on_m_chkScnrDocDetectStapledDocs_toggled(bool)
{
    WriteDocEnumChoice("/.//StaplesDetect/Enum/Value[.=\"On\"]", "/.//StaplesDetect/Enum/Value[.=\"Off\"]",
                       m_uiDocPanel->m_chkScnrDocDetectStapledDocs->isChecked(), false);
}

// Marks both values explicitly: index 0 gives Normal "true" and Fragile "false". The chain stops
// at the first step that fails, and then nothing is written, so a half-made change is not stored.
void NQScannerQTModule::on_m_cbxScnrDocSpeed_currentIndexChanged(int _nIndex)
{
    StoreDocEdit([&](MSXML6StoreSTL& store) {
        return store.SelectNode(u"/.//PaperHandling/Enum/Value[.=\"Normal\"]") &&
               store.SetAttribute(u"IsCurrent", _nIndex == 0 ? u"true" : u"false") &&
               store.SelectNode(u"/.//PaperHandling/Enum/Value[.=\"Fragile\"]") &&
               store.SetAttribute(u"IsCurrent", _nIndex == 1 ? u"true" : u"false");
    });
}

// Stores one sensor's state while keeping at least one sensor on. It runs after the box has
// changed, so the other two boxes tell whether this was the last one.
void NQScannerQTModule::WriteSensor(QCheckBox* box, QCheckBox* other1, QCheckBox* other2, const QString& id, bool checked)
{
    if (!other1->isChecked() && !other2->isChecked()) {
        // The last sensor in use stays on.
        QSignalBlocker blocker(box);
        // If Left alone was on and the user clears it, Centre and Right are both off, so Left is
        // checked again. Without the blocker this would emit toggled and enter the slot a second
        // time.
        box->setChecked(true);
        QToolTip::showText(box->mapToGlobal(QPoint(0, 0)),
                           tr("You must have at least one sensor checked when double-feed detection is turned on"), box);
        // The write below still takes place, now with "true", so the stored state agrees with the
        // box.
        checked = true;
    }
    StoreDocEdit([&](MSXML6StoreSTL& store) {
        return Found(store, kSensorItem.arg(id)) && store.SetAttribute(u"IsSet", checked ? u"true" : u"false");
    });
}

// The changed box goes first, since that is the one WriteSensor may check again; the other two are
// just read.
void NQScannerQTModule::on_m_chkScnrDocDfdSensorLeft_toggled(bool _bChecked)
{
    WriteSensor(m_uiDocPanel->m_chkScnrDocDfdSensorLeft, m_uiDocPanel->m_chkScnrDocDfdSensorCentre,
                m_uiDocPanel->m_chkScnrDocDfdSensorRight, "DFDSensorLeft", _bChecked);
}

void NQScannerQTModule::on_m_chkScnrDocDfdSensorCentre_toggled(bool _bChecked)
{
    WriteSensor(m_uiDocPanel->m_chkScnrDocDfdSensorCentre, m_uiDocPanel->m_chkScnrDocDfdSensorLeft,
                m_uiDocPanel->m_chkScnrDocDfdSensorRight, "DFDSensorCenter", _bChecked);
}

void NQScannerQTModule::on_m_chkScnrDocDfdSensorRight_toggled(bool _bChecked)
{
    WriteSensor(m_uiDocPanel->m_chkScnrDocDfdSensorRight, m_uiDocPanel->m_chkScnrDocDfdSensorLeft,
                m_uiDocPanel->m_chkScnrDocDfdSensorCentre, "DFDSensorRight", _bChecked);
}

// While the handle is dragged, intermediate values are passed over and the release stores the
// final one. Changes made without dragging, such as by keyboard, are handled at once.
void NQScannerQTModule::on_m_sldrScnrDocDfdSens_valueChanged(int)
{
    if (!m_uiDocPanel->m_sldrScnrDocDfdSens->isSliderDown())
        on_m_sldrScnrDocDfdSens_sliderReleased();
}

// Turns the slider's step count back into a sensitivity and queues it. The range is read again
// from the settings; if any part of it is missing, nothing is queued.
void NQScannerQTModule::on_m_sldrScnrDocDfdSens_sliderReleased()
{
    MSXML6StoreSTL store;
    std::u16string minimum, maximum, step;
    if (!ReadSupportedSettings(store) || !store.SelectNode(kDfdSensitivity) || !store.GetAttribute(u"Minimum", minimum) ||
        !store.GetAttribute(u"Maximum", maximum) || !store.GetAttribute(u"Step", step))
        return;
    long long stepValue = QString::fromStdU16String(step).toLongLong();
    if (stepValue == 0)
        stepValue = 1;
    // Undoes the division made when the slider was filled: position 6 with step 5 gives 30.
    long long value = m_uiDocPanel->m_sldrScnrDocDfdSens->value() * stepValue;
    long long min = QString::fromStdU16String(minimum).toLongLong();
    long long max = QString::fromStdU16String(maximum).toLongLong();
    // The division rounds towards zero, so a step count can fall below the range: minimum 1 with
    // step 2 gives position 0, hence value 0, which is raised to 1 here.
    if (value < min)
        value = min;
    else if (value > max)
        value = max;
    QueueSettingChange({QString::fromStdU16String(kDfdSensitivity), QString(), QString::number(value)}, 500);
}

void NQScannerQTModule::on_m_chkScnrDocPaperweight_toggled(bool value)
{
    // The two flags are opposites, so checking the box makes On current and Off not current.
    HRESULT result = WriteEnumSetting("/.//Paperweight", {{"On", value}, {"Off", !value}}, true);
    if (result >= 0 && !m_pConnector)
        UpdateDocSettings();
}

void NQScannerQTModule::UpdateUnits()
{
    MSXML6StoreSTL store;
    if (ReadSupportedSettings(store))
        TakeUnitsFrom(store);
}

// Takes the display unit from a document already read. If there is no current unit, or its name is
// not one of the four below, m_eUnits keeps its value.
void NQScannerQTModule::TakeUnitsFrom(MSXML6StoreSTL& store)
{
    std::u16string unit;
    if (!store.GetValue(u"/.//UiUnits/Enum/Value[@IsCurrent='true']", unit))
        return;
    if (unit == u"TWUN_INCHES")
        m_eUnits = kUnitInches;
    else if (unit == u"TWUN_MILLIMETERS")
        m_eUnits = kUnitMillimeters;
    else if (unit == u"TWUN_CENTIMETERS")
        m_eUnits = kUnitCentimeters;
    else if (unit == u"TWUN_PIXELS")
        m_eUnits = kUnitPixels;
}

// Converts inches to the given unit: 2 inches become 5.08 cm or 50.8 mm. Inches and pixels pass
// through unchanged, without any resolution applied.
double NQScannerQTModule::toUnits(double value, RulerUnits units) const
{
    return units == kUnitCentimeters ? value * 2.54 : units == kUnitMillimeters ? value * 25.4 : value;
}

// The inverse of toUnits: 50.8 mm becomes 2 inches. Pixels are again left as they are, so a round
// trip through both functions keeps them.
double NQScannerQTModule::toInches(double value, RulerUnits units) const
{
    return units == kUnitCentimeters ? value / 2.54 : units == kUnitMillimeters ? value / 25.4 : value;
}

QString NQScannerQTModule::toString(RulerUnits units) const
{
    switch (units) {
    case kUnitInches: return tr("in");
    case kUnitCentimeters: return tr("cm");
    case kUnitMillimeters: return tr("mm");
    case kUnitPixels: return tr("px");
    }
    // Reached when the value is none of the four units; the caller then gets a null string.
    return QString();
}
