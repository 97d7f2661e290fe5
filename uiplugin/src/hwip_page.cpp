// The hardware image-processing page: six HWProps.ini switches, changeable by elevated administrators.
#include <QCheckBox>

#include "module.h"
#include "ui_NQScannerQTModuleConfigPanelHWIP.h"

namespace {

// Shows six HWIP_ switches from the [TWAIN] section of HWProps.ini as check boxes and writes them
// back. UpdateHWIPSettings fills the boxes with their signals blocked and greys them out unless
// the process runs as an elevated administrator; ApplyHWIPChanges gathers all six states and hands
// them over in one write. Both do nothing until the page's widgets exist.
struct HwipSwitch {
    QCheckBox* Ui::NQScannerQTModuleConfigPanelHWIP::*box;
    const char16_t* key;
};
// In the order the page reads them.
constexpr HwipSwitch kReadOrder[] = {
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Rotate, u"HWIP_Rotate"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BPD, u"HWIP_BPD"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BDR, u"HWIP_BDR"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Filter, u"HWIP_Filter"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_CropDeskew, u"HWIP_CropDeskew"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Moire, u"HWIP_Moire"}};
// In the order Apply writes them.
constexpr HwipSwitch kWriteOrder[] = {
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_CropDeskew, u"HWIP_CropDeskew"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Moire, u"HWIP_Moire"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Rotate, u"HWIP_Rotate"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BPD, u"HWIP_BPD"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_BDR, u"HWIP_BDR"},
    {&Ui::NQScannerQTModuleConfigPanelHWIP::m_chkDriverHWIP_Filter, u"HWIP_Filter"}};

} // namespace

void NQScannerQTModule::UpdateHWIPSettings()
{
    if (!m_uiConfigPanelHWIP)
        return;
    Ui::NQScannerQTModuleConfigPanelHWIP& ui = *m_uiConfigPanelHWIP;
    // The blockers live until the method returns, so filling the boxes does not look like a change
    // made by the user.
    std::vector<QSignalBlocker> blockers;
    for (const HwipSwitch& entry : kReadOrder)
        blockers.emplace_back(ui.*entry.box);
    // Hidden, but still read here and written by Apply, so its stored value survives a save.
    ui.m_chkDriverHWIP_BDR->hide();
    // A key absent from the file counts as 1, so its box shows as checked and the next Apply
    // writes it out as "1".
    for (const HwipSwitch& entry : kReadOrder)
        (ui.*entry.box)->setChecked(GetProfileIntW(entry.key, 1, u"TWAIN") != 0);
    if (!IsElevatedAdmin()) {
        // The administrator notice is the firmware text, as on the configuration page.
        const QString tip = IsAdminGroupMember()
                                ? tr("This option can only be changed when the scanner properties windows are opened "
                                     "from the Windows Control Panel")
                                : tr("You need administrative privileges to update scanner firmware");
        for (const HwipSwitch& entry : kReadOrder) {
            (ui.*entry.box)->setEnabled(false);
            (ui.*entry.box)->setToolTip(tip);
        }
    }
}

bool NQScannerQTModule::ApplyHWIPChanges()
{
    if (!m_uiConfigPanelHWIP)
        return true;
    HWPropsKeys keys;
    for (const HwipSwitch& entry : kWriteOrder) {
        // A partially checked box counts as on.
        const bool on = (m_uiConfigPanelHWIP.get()->*entry.box)->checkState() != Qt::Unchecked;
        keys.emplace_back(entry.key, on ? u"1" : u"0");
    }
    // A failed write is only returned; telling the user is left to the caller.
    return WriteHWPropsKeys(keys);
}
