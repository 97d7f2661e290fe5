// The module's slots connected to the controls of the forms it holds. The forms are compiled
// without automatic connection by name, which looks for every slot's control in every form and
// warns about each one another page holds.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include "module.h"
#include "ui_NQScannerQTModuleConfigPanel.h"
#include "ui_NQScannerQTModuleConfigPanelHWIP.h"
#include "ui_NQScannerQTModuleDocPanel.h"
#include "ui_NQScannerQTModuleImprPanel.h"

namespace {
// Ties the controls of four forms to the module's slots, with one method per form. Each method
// dereferences its form pointer, so the form must exist and its controls must be created before
// the call. Controls sharing a signal go through a table of control and slot pairs, and the others
// are connected singly. Every call adds connections, so a second call for the same controls would
// make each slot run twice per signal.
constexpr auto kIndexChanged = qOverload<int>(&QComboBox::currentIndexChanged);
// A signal overloaded by argument type is ambiguous as a bare member pointer; naming int picks the
// form that passes the number.
constexpr auto kSpinChanged = qOverload<int>(&QSpinBox::valueChanged);
} // namespace

void NQScannerQTModule::ConnectConfigPanel()
{
    using M = NQScannerQTModule;
    Ui::NQScannerQTModuleConfigPanel& ui = *m_uiConfigPanel;
    // The first row is spelled as std::pair because it fixes the element type for the whole table;
    // the braced rows convert to it. A new row therefore needs a compatible button class and a
    // slot with the same signature.
    for (auto [button, slot] : {std::pair{ui.m_btnScnrCfgPadCtReset, &M::on_m_btnScnrCfgPadCtReset_clicked},
                                {ui.m_btnScnrCfgPickupCtReset, &M::on_m_btnScnrCfgPickupCtReset_clicked},
                                {ui.m_btnScnrCfgRollerCtReset, &M::on_m_btnScnrCfgRollerCtReset_clicked},
                                {ui.m_btnScnrCfgScanHistorySimplexReset, &M::on_m_btnScnrCfgScanHistorySimplexReset_clicked},
                                {ui.m_btnScnrCfgScanHistoryDuplexReset, &M::on_m_btnScnrCfgScanHistoryDuplexReset_clicked},
                                {ui.m_btnScnrCfgMultifeedCtReset, &M::on_m_btnScnrCfgMultifeedCtReset_clicked},
                                {ui.m_btnScnrCfgJamCtReset, &M::on_m_btnScnrCfgJamCtReset_clicked},
                                {ui.m_btnScnrCfgCleanedCtReset, &M::on_m_btnScnrCfgCleanedCtReset_clicked},
                                {ui.m_btnScnrCfgTimeoutSet, &M::on_m_btnScnrCfgTimeoutSet_clicked},
                                {ui.m_btnScnrCfgTimeoutReset, &M::on_m_btnScnrCfgTimeoutReset_clicked},
                                {ui.m_btnScnrCfgOffTimeoutSet, &M::on_m_btnScnrCfgOffTimeoutSet_clicked},
                                {ui.m_btnScnrCfgOffTimeoutReset, &M::on_m_btnScnrCfgOffTimeoutReset_clicked},
                                {ui.m_btnUpdateFirmware, &M::on_m_btnUpdateFirmware_clicked},
                                {ui.m_btnScnrTrayHeight, &M::on_m_btnScnrTrayHeight_clicked}})
        connect(button, &QAbstractButton::clicked, this, slot);
    // stateChanged passes a Qt::CheckState as int, so a ticked box sends 2, not 1, and an unticked
    // one 0.
    connect(ui.m_chkFW, &QCheckBox::stateChanged, this, &M::on_m_chkFW_stateChanged);
}

void NQScannerQTModule::ConnectDocPanel()
{
    using M = NQScannerQTModule;
    Ui::NQScannerQTModuleDocPanel& ui = *m_uiDocPanel;
    // toggled reports each change of the checked state, including one made by setChecked in code,
    // whereas clicked needs a click.
    for (auto [box, slot] : {std::pair{ui.m_chkScnrDocDfd, &M::on_m_chkScnrDocDfd_toggled},
                             {ui.m_chkScnrDocDfdSensorLeft, &M::on_m_chkScnrDocDfdSensorLeft_toggled},
                             {ui.m_chkScnrDocDfdSensorCentre, &M::on_m_chkScnrDocDfdSensorCentre_toggled},
                             {ui.m_chkScnrDocDfdSensorRight, &M::on_m_chkScnrDocDfdSensorRight_toggled},
                             {ui.m_chkScnrDocDetectStapledDocs, &M::on_m_chkScnrDocDetectStapledDocs_toggled}})
        connect(box, &QAbstractButton::toggled, this, slot);
    // Sent once, when the user lets go of the handle; keyboard and wheel changes do not raise it.
    connect(ui.m_sldrScnrDocDfdSens, &QSlider::sliderReleased, this, &M::on_m_sldrScnrDocDfdSens_sliderReleased);
    // Sent for each new value, by default throughout a drag, and for setValue calls in code as
    // well.
    connect(ui.m_sldrScnrDocDfdSens, &QSlider::valueChanged, this, &M::on_m_sldrScnrDocDfdSens_valueChanged);
    // The slot can receive -1, which Qt sends when the combo box loses its current item.
    connect(ui.m_cbxScnrDocSpeed, kIndexChanged, this, &M::on_m_cbxScnrDocSpeed_currentIndexChanged);
}

void NQScannerQTModule::ConnectImprPanel()
{
    using M = NQScannerQTModule;
    Ui::NQScannerQTModuleImprPanel& ui = *m_uiImprPanel;
    // The cast makes QAbstractButton* the control type of the whole table, so check boxes and
    // other button classes can share it. Without it the first row would fix the type to its own
    // class and unrelated buttons would not convert.
    for (auto [button, slot] : {std::pair{static_cast<QAbstractButton*>(ui.m_chkScnrImprUse), &M::on_m_chkScnrImprUse_toggled},
                                {ui.m_chkScnrImprFixedWidth, &M::on_m_chkScnrImprFixedWidth_toggled},
                                {ui.m_chkScnrImprClean, &M::on_m_chkScnrImprClean_toggled},
                                {ui.m_btnScnrImprPreview, &M::on_m_btnScnrImprPreview_toggled},
                                {ui.m_btnScnrImprDate, &M::on_m_btnScnrImprDate_toggled},
                                {ui.m_btnScnrImprTime, &M::on_m_btnScnrImprTime_toggled},
                                {ui.m_btnScnrImprCounter, &M::on_m_btnScnrImprCounter_toggled}})
        connect(button, &QAbstractButton::toggled, this, slot);
    // Filling or clearing a combo box in code can also change its index and so run these slots,
    // not just a choice by the user.
    for (auto [combo, slot] : {std::pair{ui.m_cbxScnrImprType, &M::on_m_cbxScnrImprType_currentIndexChanged},
                               {ui.m_cbxScnrImprPrintOrientation, &M::on_m_cbxScnrImprPrintOrientation_currentIndexChanged},
                               {ui.m_cbxScnrImprFontType, &M::on_m_cbxScnrImprFontType_currentIndexChanged},
                               {ui.m_cbxScnrImprDateSep, &M::on_m_cbxScnrImprDateSep_currentIndexChanged},
                               {ui.m_cbxScnrImprTimeSep, &M::on_m_cbxScnrImprTimeSep_currentIndexChanged},
                               {ui.m_cbxScnrImprPages, &M::on_m_cbxScnrImprPages_currentIndexChanged}})
        connect(combo, kIndexChanged, this, slot);
    // textChanged follows every edit and also setText in code, while editingFinished below waits
    // for Return or the loss of focus.
    connect(ui.m_edtScnrImprTemplate, &QLineEdit::textChanged, this, &M::on_m_edtScnrImprTemplate_textChanged);
    connect(ui.m_edtScnrImprTemplate, &QLineEdit::editingFinished, this, &M::on_m_edtScnrImprTemplate_editingFinished);
    // pressed fires as the mouse button goes down, before the release that would complete a click.
    connect(ui.m_btnScnrImprInsert, &QAbstractButton::pressed, this, &M::on_m_btnScnrImprInsert_pressed);
    // With keyboard tracking on, Qt's default, typing 12 can report 1 and then 12; editingFinished
    // comes once the entry is complete.
    connect(ui.m_spnScnrImprCtWidth, kSpinChanged, this, &M::on_m_spnScnrImprCtWidth_valueChanged);
    connect(ui.m_spnScnrImprCtWidth, &QSpinBox::editingFinished, this, &M::on_m_spnScnrImprCtWidth_editingFinished);
    connect(ui.m_spnScnrImprCtSeed, kSpinChanged, this, &M::on_m_spnScnrImprCtSeed_valueChanged);
    connect(ui.m_spnScnrImprCtSeed, &QSpinBox::editingFinished, this, &M::on_m_spnScnrImprCtSeed_editingFinished);
    // Passing this as the context object ends the connection when the module is destroyed, so the
    // lambda cannot run with a dead pointer.
    connect(ui.m_sldrScnrImprStartPos, &QSlider::valueChanged, this,
            [this](int value) { on_m_sldrScnrImprStartPos_valueChanged(value); });
    connect(ui.m_sldrScnrImprStartPos, &QSlider::sliderReleased, this, &M::on_m_sldrScnrImprStartPos_sliderReleased);
}

void NQScannerQTModule::ConnectHWIPPanel()
{
    using M = NQScannerQTModule;
    Ui::NQScannerQTModuleConfigPanelHWIP& ui = *m_uiConfigPanelHWIP;
    // Setting a box in code to the state it already has emits nothing; a real change runs the slot
    // just as a click does.
    for (auto [box, slot] : {std::pair{ui.m_chkDriverHWIP_CropDeskew, &M::on_m_chkDriverHWIP_CropDeskew_stateChanged},
                             {ui.m_chkDriverHWIP_Moire, &M::on_m_chkDriverHWIP_Moire_stateChanged},
                             {ui.m_chkDriverHWIP_Rotate, &M::on_m_chkDriverHWIP_Rotate_stateChanged},
                             {ui.m_chkDriverHWIP_BPD, &M::on_m_chkDriverHWIP_BPD_stateChanged},
                             {ui.m_chkDriverHWIP_BDR, &M::on_m_chkDriverHWIP_BDR_stateChanged},
                             {ui.m_chkDriverHWIP_Filter, &M::on_m_chkDriverHWIP_Filter_stateChanged}})
        connect(box, &QCheckBox::stateChanged, this, slot);
}
