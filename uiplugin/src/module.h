// NQScannerQTModule: the configuration module of the Q480, the one class both hosts drive - the
// Qt scanning host through its four module interfaces (configuration, document and imprinter
// tabs) and the property sheet through one module per page (device settings, driver settings,
// HW IP).
//
// Meta-methods are declared in the order the hosts rely on: two signals, then the slots.
// Threading: GUI thread only.
#pragma once

#include <QFont>
#include <QPoint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "module_base.h"

class FormNotice;
class NQFrame;
class NQPanel;
class QMenu;
class QPropertyAnimation;
class QSlider;
class QCheckBox;
class QComboBox;
class QLabel;
class ZNRImprinterPreview;
namespace Ui {
class NQScannerQTModuleDocPanel;
class NQScannerQTModuleConfigPanel;
class NQScannerQTModuleImprPanel;
class NQScannerQTModuleConfigPanelHWIP;
} // namespace Ui

// The units lengths are shown in.
enum RulerUnits { kUnitInches = 0, kUnitCentimeters = 1, kUnitMillimeters = 2, kUnitPixels = 3 };

class Q_DECL_EXPORT NQScannerQTModule : public CNQScannerQTModuleBase,
                                        public ICvnModuleDocPanel,
                                        public ICvnModuleCfgPanel {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "Norvy Q480_Qt5Interface")
    Q_INTERFACES(ICvnModuleDocPanel ICvnModuleCfgPanel)
    Q480_LOG_CLIENT(u"Scanner Driver UI")

public:
    // The Qt host's module: all three panels.
    NQScannerQTModule();
    // A property-sheet page: page 0 the configuration form, 1 the driver settings, 2 HW IP.
    NQScannerQTModule(QTPropSheetConnector* connector, QWidget* parent, void* userData, int page,
                      PropSheetChangedCallback changed);
    ~NQScannerQTModule() override;

    void setGuid(QString& guid) override;
    void setModule_Instance(IDispatch* hal) override;
    void notifyChanged() override;
    // The module's own change notice, beside the host's: it does nothing.
    virtual void notifyChanged() const {}
    QWidget* getAdvancedUI(AdvancedUIID id) override;
    QWidget* getDocPanelUI(unsigned index) override;
    const QString& getDocPanelTabName(unsigned index) override;
    QWidget* getCfgPanelUI(unsigned index) override;
    const QString& getCfgPanelTabName(unsigned index) override;

    void InitControls();
    // The device settings page of a property sheet without its scanner: the form gives way to
    // a notice of why (result: what the binding answered).
    void ShowScannerUnreachable(HRESULT result);
    // The Qt host that could not bind its scanner tells what the binding answered, before it
    // attaches no HAL: the pages' notices say why (by name, for the host: Q_INVOKABLE).
    Q_INVOKABLE void setBindingResult(int result) { m_hrBinding = result; }
    void ReplaceMainWidget();
    // Stores the page's switches (page 0: firmware question and reminders; 1: driver settings;
    // 2: HW IP) when the page changed; always 1.
    int ApplyChanges();
    bool GetScannerInfo();
    void UpdateConfigSettings();
    void UpdateHWIPSettings();
    void UpdateDocSettings();
    void UpdateUnits();
    double toInches(double value, RulerUnits units) const;
    double toUnits(double value, RulerUnits units) const;
    QString toString(RulerUnits units) const;
    void UpdatePreviewString();
    void DrawImprinterPreview();
    void AddActionToTokenMenu(QString text, QString token, QString tooltip);
    void updateStartPos(QSlider* slider, int delayMs);
    bool validateNumChars(QString& text) const;
    int GetProfileIntW(std::u16string key, int defaultValue, std::u16string section);

    // Starts a program by absolute path with one argument text, in workingFolder, and waits for it
    // with the message pump: its exit code, 259 while it still runs at the time-out (seconds, -1:
    // none), or the error that kept it from starting.
    static unsigned RunProcessAndWait(const std::u16string& program, const std::u16string& workingFolder,
                                      const std::u16string& arguments, DWORD creationFlags, int timeoutSeconds);

signals:
    void moduleSettingsHaveChanged(QObject* module);
    void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic);

protected slots:
    void on_m_btnScnrCfgPadCtReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgPickupCtReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgRollerCtReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgScanHistorySimplexReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgScanHistoryDuplexReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgMultifeedCtReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgJamCtReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgCleanedCtReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgTimeoutSet_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgTimeoutReset_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgOffTimeoutSet_clicked(bool _bChecked = false);
    void on_m_btnScnrCfgOffTimeoutReset_clicked(bool _bChecked = false);
    void on_m_chkScnrDocPaperweight_toggled(bool value);
    void slotOnLinkActivated(QString link);
    void on_m_chkScnrImprUse_toggled(bool _bChecked = false);
    void on_m_cbxScnrImprType_currentIndexChanged(int _nIndex);
    void on_m_cbxScnrImprPrintOrientation_currentIndexChanged(int _nIndex);
    void on_m_cbxScnrImprFontType_currentIndexChanged(int _nIndex);
    void on_m_cbxScnrImprDateSep_currentIndexChanged(int _nIndex);
    void on_m_cbxScnrImprTimeSep_currentIndexChanged(int _nIndex);
    void on_m_edtScnrImprTemplate_textChanged(QString _qstrText);
    void on_m_edtScnrImprTemplate_editingFinished();
    void on_m_chkScnrImprFixedWidth_toggled(bool _bChecked = false);
    void on_m_chkScnrImprClean_toggled(bool _bChecked = false);
    void on_m_btnScnrImprInsert_pressed();
    void on_m_spnScnrImprCtWidth_valueChanged(int _nValue);
    void on_m_spnScnrImprCtWidth_editingFinished();
    void on_m_spnScnrImprCtSeed_valueChanged(int _nValue);
    void on_m_spnScnrImprCtSeed_editingFinished();
    void on_m_spnScnrImprCtIncrement_valueChanged(int _nValue);
    void on_m_sldrScnrImprStartPos_valueChanged(int _nValue, int _nTimeout = 500);
    void on_m_sldrScnrImprStartPos_sliderReleased();
    void on_m_cbxScnrImprPages_currentIndexChanged(int _nIndex);
    void on_m_cbxAutoLunchFunc_currentIndexChanged(int nIndex);
    void on_m_btnUpdateFirmware_clicked(bool _bChecked = false);
    void on_m_chkFW_stateChanged(int state);
    void on_m_btnScnrTrayHeight_clicked(bool _bChecked = false);
    void on_m_cbxScnrDocSpeed_currentIndexChanged(int _nIndex);
    void on_m_chkDriverHWIP_CropDeskew_stateChanged(int state);
    void on_m_chkDriverHWIP_Moire_stateChanged(int state);
    void onAddToken();
    void onTokenMenuShown();
    void onTokenMenuDone();
    void on_m_btnScnrImprPreview_toggled(bool _bChecked = false);
    void on_m_btnScnrImprDate_toggled(bool _bChecked = false);
    void on_m_btnScnrImprTime_toggled(bool _bChecked = false);
    void on_m_btnScnrImprCounter_toggled(bool _bChecked = false);
    void onPanelShown();
    void onHideImprPreview();
    void onMoveImprPreview();
    void onPreviewTimer();
    void onMaintenanceTimer1();
    void on_m_chkDriverHWIP_Rotate_stateChanged(int state);
    void on_m_chkDriverHWIP_BPD_stateChanged(int state);
    void on_m_chkDriverHWIP_BDR_stateChanged(int state);
    void on_m_chkDriverHWIP_Filter_stateChanged(int state);

private slots:
    void on_m_chkScnrDocDfd_toggled(bool value);
    void on_m_sldrScnrDocDfdSens_sliderReleased();
    void on_m_sldrScnrDocDfdSens_valueChanged(int value);
    void on_m_chkScnrDocDfdSensorLeft_toggled(bool _bChecked = false);
    void on_m_chkScnrDocDfdSensorCentre_toggled(bool _bChecked = false);
    void on_m_chkScnrDocDfdSensorRight_toggled(bool _bChecked = false);
    void on_m_chkScnrDocDetectStapledDocs_toggled(bool _bChecked = false);

private:
    void InitVars();
    void FixQTCrash();
    void Lamp(bool on);
    void ResetButton(std::u16string counter);
    void BuildImprinterstring();

    void BuildQtHostPanels();
    void ConnectConfigPanel();
    void ConnectDocPanel();
    void ConnectImprPanel();
    void ConnectHWIPPanel();
    void BuildPreviewPopup();
    void BuildTokenMenu();
    // The document page, then the imprinter page, from the settings in store; kept as the
    // settings the pages show.
    void FillDocPages(MSXML6StoreSTL& store);
    // A change on the document or imprinter page: write (a writer of the plumbing) is run; a
    // change it did not store is undone on the pages (SettingsChangeNotStored). True when stored.
    bool StoreDocChange(const std::function<HRESULT()>& write);
    // The same for a change that reads the supported settings, edits them (false: nothing to
    // write) and writes them back, telling the host.
    bool StoreDocEdit(const std::function<bool(MSXML6StoreSTL&)>& edit);
    // The document and imprinter pages show the stored settings again (those they last showed
    // when the HAL cannot be read), and a refusal of the HAL is told.
    void SettingsChangeNotStored(HRESULT result) override;
    void RefreshImprinterPanel(MSXML6StoreSTL& store);
    void FillImprinterTypes(MSXML6StoreSTL& store);
    // The type combo's tool tip, which names the post-imprinter's side when the scanner has one.
    QString ImprinterTypeTip() const;
    void TakeUnitsFrom(MSXML6StoreSTL& store);
    void ComputePreviewGeometry(MSXML6StoreSTL& store);
    void WriteDocEnumChoice(const QString& onPath, const QString& offPath, bool on, bool refresh);
    void WriteSensor(QCheckBox* box, QCheckBox* other1, QCheckBox* other2, const QString& id, bool checked);
    void WriteImprinterEnum(const QString& node, const QMap<QString, bool>& values);
    void WriteTimeout(bool sleep);
    void ResetTimeout(bool sleep);
    // After a time-out or tray write the scanner did not take: the device page shows what the
    // scanner stores again (what it last showed when the information cannot be read).
    void ShowStoredDeviceValues();
    void ShowDeviceError(const QString& text);
    // What the user is told of a failing device call: in use (170), the connection lost (the
    // window must be opened again to reach the service), or no connection.
    QString DeviceErrorText(HRESULT result) const;
    bool LockedDeviceAction(const std::function<void()>& action);
    void ApplyFirmwareButtonRule(const std::u16string& firmware, const std::u16string& defaultFirmware);
    void ApplyAdministratorRule();
    void ScheduleMaintenanceCheck();
    void OpenPreview();
    QPoint PreviewAnchor() const;
    QString SeparatorText(QComboBox* combo) const;
    // The unit of the imprinter's start position: the display unit, inches for pixels (the
    // position is one on the page, which has no pixels before a scan's resolution is chosen).
    RulerUnits StartPositionUnits() const { return m_eUnits == kUnitPixels ? kUnitInches : m_eUnits; }
    QString NotUsedTip() const;
    QString ImprinterNode(const QString& node) const;
    // Writes the page's switches; false when one could not be written.
    bool ApplyHWIPChanges();

    std::unique_ptr<Ui::NQScannerQTModuleDocPanel> m_uiDocPanel;
    std::unique_ptr<Ui::NQScannerQTModuleConfigPanel> m_uiConfigPanel;
    std::unique_ptr<Ui::NQScannerQTModuleImprPanel> m_uiImprPanel;
    std::unique_ptr<Ui::NQScannerQTModuleConfigPanelHWIP> m_uiConfigPanelHWIP;
    NQPanel* m_pImprPanel = nullptr; // the imprinter page that replaced the form's container
    QString m_qstrImprinterTabName;
    QString m_qstrUserName;
    QString m_qstrComputerName;
    QString m_qstrPreviewText;
    QString m_qstrImprinterItem; // the absolute path of the imprinter item the panel shows
    // The template text (and its cursor) the checks last accepted; a refused edit returns to it.
    QString m_qstrAcceptedTemplate;
    int m_nAcceptedTemplateCursor = 0;
    ZNRImprinterPreview* m_pImprPreview = nullptr;
    bool m_bPostImprinter = false;
    RulerUnits m_eUnits = kUnitInches;
    bool m_bMaintenanceCheckPending = true;
    int m_nMaxCleanCount = 0;
    int m_nMaxRollerCount = 0;
    int m_nMaxSeparationRollerCount = 0;
    int m_nMaxPickupRollerCount = 0;
    QString m_qstrCfgTabName;
    double m_dStartPosStep = 1.0;
    QMenu* m_pTokenMenu = nullptr;
    NQFrame* m_pPreviewFrame = nullptr;
    int m_nPreviewStartWidth = 10;
    int m_nPreviewStartHeight = 10;
    double m_dPreviewScale = 1.0;
    double m_dMaxStartPos = 11.0;
    QFont m_fontPreview;
    QPropertyAnimation* m_pPreviewAnimation = nullptr;
    std::u16string m_strScannerFirmware; // of the last GetScannerInfo call
    // The time-outs and the tray position the device page showed when it last read the scanner.
    struct DeviceValues {
        int sleep = 0, off = 0, trayIndex = 0;
    };
    std::optional<DeviceValues> m_shownDeviceValues;
    // The Qt host's pages while it has attached no HAL: each says why in place of its controls.
    std::vector<std::unique_ptr<FormNotice>> m_noScannerNotices;
    HRESULT m_hrBinding = E_FAIL; // what the Qt host's binding answered, when it attached no HAL
    std::u16string m_strShownSettings;   // the settings the document and imprinter pages last showed
    bool m_bUndoingChange = false;       // a change not stored is being undone on the pages
};
