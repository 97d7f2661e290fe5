// CNQScannerQTModuleBase: the half of the configuration module shared by both hosts - branding,
// the HAL object and the settings plumbing, the device key, HWProps.ini, the administrator
// checks, the firmware-updater switch and the driver-settings page.
//
// Threading: GUI thread only, like every widget.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cvnqt/module_interfaces.h"
#include "platform/com/com_ptr.h"
#include "support/log_client.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_codes.h"

class MSXML6StoreSTL;
class QComboBox;
class QSpinBox;
class QTPropSheetConnector; // the host's connector type; never given on this platform
namespace Ui {
class DriversConfig;
}

// The property-sheet host's change callback: (user data, 1) enables its Apply button.
using PropSheetChangedCallback = void (*)(void* userData, int changed);

// One queued settings edit: the node's XPath, the attribute to set (empty: the node's text), the value.
struct QueuedSettingChange {
    QString xpath;
    QString attribute;
    QString value;
};

class Q_DECL_EXPORT CNQScannerQTModuleBase : public QWidget,
                                             public ICvnModuleBase,
                                             public ICvnModuleScanner,
                                             public LogClient {
    Q_OBJECT
    Q_INTERFACES(ICvnModuleBase ICvnModuleScanner)
    Q480_LOG_CLIENT(u"Base Scanner Driver UI")

public:
    // The Qt host's form: a top-level widget whose settings timer is connected.
    explicit CNQScannerQTModuleBase(QWidget* parent = nullptr);
    // A property-sheet page inside parent (page 1 builds the driver-settings form).
    CNQScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* parent, void* userData, int page,
                           PropSheetChangedCallback changed);
    ~CNQScannerQTModuleBase() override;

    // ICvnModuleBase, the parts shared by both hosts.
    void setGuid(QString& guid) override;
    int getModuleType() override { return 1; }
    QStringList getModelList() override { return {m_qstrModelName}; }
    const QString& getModelName() override { return m_qstrModelName; }
    QPixmap* getImage(unsigned id) override;
    bool isModuleEnabled() override { return true; }
    void setParentWidget(QWidget* parent) override { m_pHostWidget = parent; }

    // ICvnModuleScanner.
    const QString& getProductName() override { return m_qstrProductName; }
    const QString& getAccentStyleSheet() override { return m_qstrAccentStyleSheet; }
    const QString& getFontFileName() override { return m_qstrFontFileName; }
    QString filterString(QString text) override { return text; }
    void setString(QString) override {}
    int getScannerValue() override { return 0; }
    QWidget* getAdvancedUI(AdvancedUIID) override { return nullptr; }

    virtual bool HasAppsSettings() { return false; }
    // The file version text of a file; "X, X, X, X" when it has none.
    virtual std::u16string GetFileVersion(std::u16string path);
    virtual bool IsElevatedAdmin();
    virtual bool IsAdminGroupMember();
    // IZNRHAL::Control on the held HAL; E_NOINTERFACE without one. Null arguments are replaced
    // by locals; failing HRESULTs are logged and returned, service codes (12, 170) returned as they are.
    virtual HRESULT SendHALControl(long code, BSTR xmlIn, BSTR* xmlOut, VARIANT* in, VARIANT* out);
    // The per-user firmware-update question: true unless NotAsking is 2.
    virtual bool getNotAsking();
    virtual void setNotAsking(int value);
    virtual void UpdateAppsSettings() {}
    virtual void AlignSpinBoxes(QSpinBox* reference, QSpinBox* target);

    // Settings plumbing: binders set a widget from the document, writers edit a fresh copy of the
    // supported settings and send it whole (code 8).
    static std::u16string BuildNodeXPath(MSXML6StoreSTL& store, bool valuePredicate, bool dependsOnPredicate,
                                         bool typePredicate, bool idPredicate);
    static int CountEnumValues(MSXML6StoreSTL& store, const char16_t* xpath, const char16_t* name);
    void BindEnumWidget(MSXML6StoreSTL& store, QString path, const QMap<QString, int>& indexOf, QWidget* widget,
                        const QList<QWidget*>& dependents, bool active, QString tipEnabled, QString tipInactive,
                        QString tipSingle, QString tipMissing);
    void BindRangeWidget(MSXML6StoreSTL& store, QString path, QWidget* widget, const QList<QWidget*>& dependents,
                         bool active, QString tipEnabled, QString tipInactive, QString tipFixed, QString tipMissing,
                         bool integer);
    HRESULT WriteEnumSetting(QString path, const QMap<QString, bool>& values, bool notify);
    HRESULT WriteRangeSetting(QString path, QObject* widget, int delayMs, bool notify);
    HRESULT WriteSettingText(QString xpath, QString text, bool notify);
    void StartSettingsTimer(int ms);
    // Appends a change for OnSettingsChangedTimer and restarts the timer.
    void QueueSettingChange(QueuedSettingChange change, int delayMs);
    // Code 6 into store with its root selected; false (result: the code-6 answer) when any step fails.
    bool ReadSupportedSettings(MSXML6StoreSTL& store, HRESULT* result = nullptr);
    // The whole document back with code 8; moduleSettingsHaveChanged on S_OK when notify is set.
    HRESULT WriteSettingsDocument(MSXML6StoreSTL& store, bool notify);
    // Told when a settings change was not stored: result is what the HAL answered the read or
    // the write (S_OK when the document lacked what the change edits). The module shows the
    // stored settings again; nothing here.
    virtual void SettingsChangeNotStored(HRESULT /*result*/) {}

    // Device key and administrator checks.
    std::u16string FindDeviceKey();
    std::u16string GetDeviceValue(const std::u16string& valueName);
    bool HasCombineWith();

    // HWProps.ini in m_strHWPropsFolder.
    int ReadHWPropsInt(const std::u16string& key, int defaultValue, const std::u16string& section = u"TWAIN");
    std::u16string ReadHWPropsString(const std::u16string& key, const std::u16string& defaultValue,
                                     const std::u16string& section = u"TWAIN");
    bool WriteHWPropsString(const std::u16string& key, const std::u16string& value,
                            const std::u16string& section = u"TWAIN");
    bool WriteHWPropsInt(const std::u16string& key, int value);
    // Several keys in one locked update of the file: all are stored or none.
    using HWPropsKeys = std::vector<std::pair<std::u16string, std::u16string>>;
    bool WriteHWPropsKeys(const HWPropsKeys& keys, const std::u16string& section = u"TWAIN");
    // Tells the user, naming the file, that switches could not be written to HWProps.ini.
    void TellHWPropsNotSaved();
    std::u16string HWPropsPath() const { return m_strHWPropsFolder + u"HWProps.ini"; }

    // Driver-settings page (property-sheet page 1).
    void InitDriversConfig();
    int ApplyDriversConfig();
    // The page's switches and preset as HWProps.ini holds them (ShowStoredDriversConfig: without
    // change notices, after a failed Apply).
    void ShowStoredDriverSwitches();
    void ShowStoredDriversProfile();
    void ShowStoredDriversConfig();
    static bool IsPresetFile(const QString& path);
    // The folder of the TWAIN presets of this model.
    QString PresetFolder() const;

    // Every control whose change enables the host's Apply button runs this.
    void NotifyPageChanged();

    bool HasHal() const { return static_cast<bool>(m_pHAL); }
    const QString& WindowTitle() const { return m_qstrWindowTitle; }
    QWidget* HostWidget() const { return m_pHostWidget; }
    int PageType() const { return m_nPageType; }
    bool IsChanged() const { return m_bChanged != 0; }

protected slots:
    void on_m_chkDriversDefaultWIAUI_stateChanged(int state);
    void on_m_chkDriversWIA1_stateChanged(int state);
    void on_m_chkDriversTWAINAutoXfer_stateChanged(int state);
    void on_m_chkDriversTWAINAutoClose_stateChanged(int state);
    void on_m_chkDriversTWAINForceUILess_stateChanged(int state);
    void on_m_chkDriversTWAINProfileOverrides_stateChanged(int state);
    void on_m_chkDriversTWAINEndUserCompression_stateChanged(int state);
    void on_m_chkDriversTWAINRememberCompression_stateChanged(int state);
    void on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int state);
    void on_m_chkDriversTWAINTopmost_stateChanged(int state);
    void on_m_chkDriversTWAINUnsupportedErr_stateChanged(int state);
    void on_m_chkDriversLock_stateChanged(int state);
    void on_m_chkDriversTWAINSuppressEnableDSFailure_stateChanged(int state);
    void on_m_cbxDriversProfile_currentIndexChanged(int nIndex);
    void OnSettingsChangedTimer();

protected:
    // The part of InitVars that sets the branding strings and registers the brand font.
    void InitModuleBranding();
    // The friendly name without its instance numbering (" #2"), for the per-user keys.
    std::u16string FriendlyNameWithoutNumber() const;

    QString m_qstrModelName;
    QString m_qstrProductName;
    QString m_qstrTabText;
    QString m_qstrAccentStyleSheet;
    QString m_qstrFontFileName;
    QString m_qstrWindowTitle;
    std::u16string m_strGuid;
    CComPtr<IZNRHAL> m_pHAL;
    QTPropSheetConnector* m_pConnector = nullptr;
    QWidget* m_pHostWidget = nullptr;
    void* m_pUserData = nullptr;
    PropSheetChangedCallback m_pfnChanged = nullptr;
    std::u16string m_strFriendlyName;
    std::u16string m_strHalModel;
    std::u16string m_strDeviceKey;
    std::u16string m_strImageProcessing;
    std::u16string m_strHWPropsFolder;
    int m_nPageType = -1;
    int m_bChanged = 0;
    int m_bVistaOrLater = 0;
    int m_bInitialEmulateWIA = 0;
    bool m_bFillingDriversConfig = false; // the driver-settings page is being filled
    bool m_bProfileChosen = false;        // the user picked a preset since the page was filled
    std::unique_ptr<Ui::DriversConfig> m_uiDriversConfig; // page 1 only
    QTimer m_tmrSettings;
    QList<QueuedSettingChange> m_lstQueuedChanges;
    // Code-8 writes the HAL answered S_OK: a caller of a writer tells by it whether its change was stored.
    unsigned m_nStoredSettingsWrites = 0;

private:
    friend class CHWPropPageHost;
    void GateDriversConfig();
    void ConnectDriversConfig();
};
