// CNQScannerQTModuleBase: construction in both hosts, identity, images and the firmware switch.
#include "module_base.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include "driver_utilities.h"
#include "page_host.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "support/func_trace.h"
#include "support/utilities.h"
#include "ui_DriversConfig.h"
#include "widgets.h"

namespace {

// Carries the configuration module's shared state from construction to the host's change notice.
// One constructor serves the Qt host; the other serves a property-sheet page and, for page 1,
// builds, connects and gates the driver-settings form. Identity comes later through setGuid, which
// fills the names, window title and HWProps.ini folder that other methods read, so it must run
// before them. The control slots meet in NotifyPageChanged, which sets the changed flag and calls
// the host back. The firmware switch is kept per user under a key built from the friendly name.
bool IsVistaOrLater()
{
    OSVERSIONINFOW version{};
    // GetVersionExW needs the structure size filled in first, or the call fails.
    version.dwOSVersionInfoSize = sizeof(version);
    // Major version 5 (XP is 5.1) gives false and 6 (Vista is 6.0) gives true; a failed call
    // counts as older.
    return GetVersionExW(&version) && version.dwMajorVersion > 5;
}

} // namespace

// The host callback stays null and the page type -1 here, so NotifyPageChanged does nothing in
// this host.
CNQScannerQTModuleBase::CNQScannerQTModuleBase(QWidget* parent) : QWidget(parent), m_bVistaOrLater(IsVistaOrLater())
{
    // Single shot: a restart before the timeout postpones it, so a burst of edits ends in one
    // OnSettingsChangedTimer call.
    m_tmrSettings.setSingleShot(true);
    connect(&m_tmrSettings, &QTimer::timeout, this, &CNQScannerQTModuleBase::OnSettingsChangedTimer);
}

CNQScannerQTModuleBase::CNQScannerQTModuleBase(QTPropSheetConnector* connector, QWidget* parent, void* userData,
                                               int page, PropSheetChangedCallback changed)
    : QWidget(parent), m_pConnector(connector), m_pHostWidget(parent), m_pUserData(userData), m_pfnChanged(changed),
      m_nPageType(page), m_bVistaOrLater(IsVistaOrLater())
{
    // This setting is static and applies to the whole application, not just this page.
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    if (page == 1) {
        m_uiDriversConfig = std::make_unique<Ui::DriversConfig>();
        // setupUi creates the controls, so it must precede everything below that goes through the
        // form's pointers.
        m_uiDriversConfig->setupUi(this);
        ConnectDriversConfig();
        m_uiDriversConfig->m_cbxDriversProfile->SetMovePopup(true);
        AdjustChildSizes(this);
        GateDriversConfig();
    }
}

// Defined here because the header only forward-declares Ui::DriversConfig, and unique_ptr needs
// the complete type to delete it.
CNQScannerQTModuleBase::~CNQScannerQTModuleBase() = default;

// The form is compiled without automatic connection by name (see slot_connections.cpp).
void CNQScannerQTModuleBase::ConnectDriversConfig()
{
    using B = CNQScannerQTModuleBase;
    Ui::DriversConfig& ui = *m_uiDriversConfig;
    // The first entry spells out std::pair to fix the element type; the plain braces after it
    // convert to that type.
    for (auto [box, slot] : {std::pair{ui.m_chkDriversDefaultWIAUI, &B::on_m_chkDriversDefaultWIAUI_stateChanged},
                             {ui.m_chkDriversWIA1, &B::on_m_chkDriversWIA1_stateChanged},
                             {ui.m_chkDriversTWAINAutoXfer, &B::on_m_chkDriversTWAINAutoXfer_stateChanged},
                             {ui.m_chkDriversTWAINAutoClose, &B::on_m_chkDriversTWAINAutoClose_stateChanged},
                             {ui.m_chkDriversTWAINForceUILess, &B::on_m_chkDriversTWAINForceUILess_stateChanged},
                             {ui.m_chkDriversTWAINProfileOverrides, &B::on_m_chkDriversTWAINProfileOverrides_stateChanged},
                             {ui.m_chkDriversTWAINEndUserCompression, &B::on_m_chkDriversTWAINEndUserCompression_stateChanged},
                             {ui.m_chkDriversTWAINRememberCompression, &B::on_m_chkDriversTWAINRememberCompression_stateChanged},
                             {ui.m_chkDriversTWAINFailOpenNotPresent, &B::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged},
                             {ui.m_chkDriversTWAINTopmost, &B::on_m_chkDriversTWAINTopmost_stateChanged},
                             {ui.m_chkDriversTWAINUnsupportedErr, &B::on_m_chkDriversTWAINUnsupportedErr_stateChanged},
                             {ui.m_chkDriversLock, &B::on_m_chkDriversLock_stateChanged},
                             {ui.m_chkDriversTWAINSuppressEnableDSFailure,
                              &B::on_m_chkDriversTWAINSuppressEnableDSFailure_stateChanged}})
        connect(box, &QCheckBox::stateChanged, this, slot);
    // qOverload picks the int signal, as Qt 5 also has a QString overload of the same name.
    connect(ui.m_cbxDriversProfile, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &B::on_m_cbxDriversProfile_currentIndexChanged);
}

void CNQScannerQTModuleBase::GateDriversConfig()
{
    Ui::DriversConfig& ui = *m_uiDriversConfig;
    // Called from the constructor, these virtual checks run this class's versions; a derived
    // override is not reached. An administrator without elevation is pointed to the Control Panel,
    // anyone else is told that privileges are missing.
    if (!IsElevatedAdmin()) {
        const QString tip = IsAdminGroupMember()
                                ? QCoreApplication::translate("NQScannerQTModuleConfigPanel",
                                                              "This option can only be changed when the scanner properties "
                                                              "windows are opened from the Windows Control Panel.")
                                : QCoreApplication::translate("NQScannerQTModuleConfigPanel",
                                                              "You need administrative privileges to change this setting.");
        // These are the same controls ConnectDriversConfig connects; a new one has to be added in
        // both places to be reported and gated.
        const QList<QWidget*> gated = {ui.m_chkDriversDefaultWIAUI, ui.m_chkDriversWIA1, ui.m_chkDriversTWAINAutoXfer,
                                       ui.m_chkDriversTWAINAutoClose, ui.m_chkDriversTWAINForceUILess,
                                       ui.m_chkDriversTWAINProfileOverrides, ui.m_chkDriversTWAINEndUserCompression,
                                       ui.m_chkDriversTWAINRememberCompression, ui.m_chkDriversTWAINFailOpenNotPresent,
                                       ui.m_chkDriversTWAINUnsupportedErr, ui.m_chkDriversTWAINTopmost,
                                       ui.m_chkDriversTWAINSuppressEnableDSFailure, ui.m_chkDriversLock,
                                       ui.m_cbxDriversProfile};
        for (QWidget* control : gated) {
            control->setEnabled(false);
            control->setToolTip(tip);
        }
    }
    // Hidden whatever the user's rights, though it stays connected.
    ui.m_chkDriversTWAINFailOpenNotPresent->hide();
}

void CNQScannerQTModuleBase::setGuid(QString& guid)
{
    // The lookups below take neither the identifier nor the key as an argument, so keep this
    // order: identifier, device key, then values.
    m_strGuid = guid.toStdU16String();
    m_strDeviceKey = FindDeviceKey();
    m_strFriendlyName = GetDeviceValue(u"FriendlyName");
    m_strHalModel = GetDeviceValue(u"HAL_MODEL");
    m_strImageProcessing = GetDeviceValue(u"IMAGE_PROCESSING");
    m_qstrWindowTitle = QString::fromStdU16String(m_strFriendlyName) + " " +
                        QCoreApplication::translate("NQScannerQTModuleConfigPanel", "Properties");
    // Emptied first so that a second call does not keep the previous device's folder. HWPropsPath
    // appends the file name directly, so the folder has to end with a separator.
    m_strHWPropsFolder.clear();
    GetModelFolder(m_strHalModel.c_str(), m_strHWPropsFolder);
}

// Returns a new pixmap that is not kept here, so the caller must delete it. Id 5 loads
// ":/images/CalibrateScanner.png"; an unlisted id gets the general scanner image. A missing
// resource gives a null pixmap, not a null pointer.
QPixmap* CNQScannerQTModuleBase::getImage(unsigned id)
{
    QString name;
    switch (id) {
    case 0: name = m_qstrModelName; break;
    case 1:
    case 2: name = "AppIcon2"; break;
    case 3: name = "ZDConnector"; break;
    case 4: name = "ZDLogo"; break;
    case 5: name = "CalibrateScanner"; break;
    case 6: name = "CleanScanner"; break;
    default: name = "Scanner"; break;
    }
    return new QPixmap(":/images/" + name + ".png");
}

std::u16string CNQScannerQTModuleBase::GetFileVersion(std::u16string path)
{
    return GetFileVersionString(path);
}

void CNQScannerQTModuleBase::AlignSpinBoxes(QSpinBox* reference, QSpinBox* target)
{
    AlignSpinBoxDigits(reference, target);
}

std::u16string CNQScannerQTModuleBase::FriendlyNameWithoutNumber() const
{
    std::size_t hash = m_strFriendlyName.find(u'#');
    // Cuts at the first '#' and drops the character before it: "Scanner #2" has '#' at 8, so 7
    // characters, "Scanner", remain. A '#' at 0 or 1 would leave nothing or underflow, so the name
    // is returned whole.
    if (hash != std::u16string::npos && hash > 1)
        return m_strFriendlyName.substr(0, hash - 1);
    return m_strFriendlyName;
}

namespace {
// Ends with a backslash because the name is appended directly. Instances that differ only in
// number share one key.
const std::u16string kFirmwareUpdaterKey = u"Software\\Corvane\\FWUpdater\\";
} // namespace

bool CNQScannerQTModuleBase::getNotAsking()
{
    auto value = platform::RegistryReadDword(HKEY_CURRENT_USER, kFirmwareUpdaterKey + FriendlyNameWithoutNumber(),
                                             u"NotAsking");
    // A missing value reads as 0 and gives true, as does 1; only a stored 2 gives false.
    return value.value_or(0) != 2;
}

void CNQScannerQTModuleBase::setNotAsking(int value)
{
    CFuncTraceHolder trace(*this, u"znrfwupdater::setNotAsking");
    if (trace)
        trace->TraceMessage(u"Value: %d", value);
    platform::RegistryWriteDword(HKEY_CURRENT_USER, kFirmwareUpdaterKey + FriendlyNameWithoutNumber(), u"NotAsking",
                                 static_cast<DWORD>(value));
}

void CNQScannerQTModuleBase::NotifyPageChanged()
{
    if (!m_pfnChanged)
        return;
    // Set before the callback, so a host that asks IsChanged during the call already sees true.
    m_bChanged = 1;
    m_pfnChanged(m_pUserData, 1);
}

// The driver-settings boxes (but WIA 1.0, which asks first) only tell the host of the change.
void CNQScannerQTModuleBase::on_m_chkDriversDefaultWIAUI_stateChanged(int) { NotifyPageChanged(); }
// stateChanged also fires when code changes a box, so filling the page reaches the host too unless
// signals are held back.
void CNQScannerQTModuleBase::on_m_chkDriversTWAINAutoXfer_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINAutoClose_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINForceUILess_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINProfileOverrides_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINEndUserCompression_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINRememberCompression_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINTopmost_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINUnsupportedErr_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversLock_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_chkDriversTWAINSuppressEnableDSFailure_stateChanged(int) { NotifyPageChanged(); }
void CNQScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged(int)
{
    // Filling the list moves the current index as well; the flag keeps that from counting as the
    // user's choice, while the notice below is sent either way.
    if (!m_bFillingDriversConfig)
        m_bProfileChosen = true;
    NotifyPageChanged();
}
