// The driver-settings page: the [TWAIN] switches of the platform's TWAIN and WIA drivers and
// their default preset.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>
#include <QSignalBlocker>
#include <string>
#include <vector>

#include "module_base.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/xml/dom.h"
#include "support/xml/msxml6_store.h"
#include "ui_DriversConfig.h"
#include "widgets.h"

namespace {

const char16_t kDefaultProfile[] = u"_";
constexpr qint64 kMaxPresetBytes = 1 << 20; // larger files are not offered as presets
const char16_t kLastUsedProfile[] = u"@Last@used@";

struct DriverSwitch {
    QCheckBox* Ui::DriversConfig::*box;
    const char16_t* key;
};
// The twelve switches besides WIA 1.0 emulation, in the order they are read and written.
constexpr DriverSwitch kSwitches[] = {
    {&Ui::DriversConfig::m_chkDriversDefaultWIAUI, u"DEFAULT_WIA_UI"},
    {&Ui::DriversConfig::m_chkDriversTWAINAutoXfer, u"TWAIN_AutoXfer"},
    {&Ui::DriversConfig::m_chkDriversTWAINAutoClose, u"TWAIN_AutoClose"},
    {&Ui::DriversConfig::m_chkDriversTWAINForceUILess, u"TWAIN_ForceUILess"},
    {&Ui::DriversConfig::m_chkDriversTWAINProfileOverrides, u"TWAIN_ProfileOverrides"},
    {&Ui::DriversConfig::m_chkDriversTWAINEndUserCompression, u"TWAIN_EndUserCompression"},
    {&Ui::DriversConfig::m_chkDriversTWAINRememberCompression, u"TWAIN_RememberCompression"},
    {&Ui::DriversConfig::m_chkDriversTWAINFailOpenNotPresent, u"TWAIN_FailOpenNotPresent"},
    {&Ui::DriversConfig::m_chkDriversTWAINTopmost, u"TWAIN_Topmost"},
    {&Ui::DriversConfig::m_chkDriversTWAINUnsupportedErr, u"TWAIN_Seq_Unsupport"},
    {&Ui::DriversConfig::m_chkDriversLock, u"DriversSettingsLock"},
    {&Ui::DriversConfig::m_chkDriversTWAINSuppressEnableDSFailure, u"TWAIN_SuppressEnableDSFailure"}};

QString DefaultSettingsText() { return QCoreApplication::translate("DriversConfig", "Default settings"); }
QString LastUsedSettingsText() { return QCoreApplication::translate("DriversConfig", "Last used settings"); }

} // namespace

// The user's local application data folder (the generic data location on Windows) of the
// machine the plug-in runs on, in host form; empty when it has none.
QString CNQScannerQTModuleBase::PresetFolder() const
{
    char16_t localAppData[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData) != S_OK)
        return QString();
    const auto folder = platform::HostPath(std::u16string(localAppData) + u"\\Corvane\\TWAIN\\" + m_strHalModel);
    return folder ? QString::fromStdString(folder->string()) : QString();
}

bool CNQScannerQTModuleBase::IsPresetFile(const QString& path)
{
    // The document model reads the file in the encoding its byte-order mark or declaration
    // names, and refuses one with a document type declaration.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxPresetBytes)
        return false;
    platform::xml::Document document;
    if (platform::xml::Document::Create(document) != S_OK ||
        document.Load(platform::WindowsPath(info.absoluteFilePath().toStdString())) != S_OK)
        return false;
    platform::xml::Node stream;
    return document.AsNode().SelectSingleNode(u"/Scanner/DocumentSources/List/Item[@Name=\"DocumentSource\"]      "
                                              u"/ImageSources/List/Item[@Name=\"ImageSource\"]/Streams/List/"
                                              u"Item[@Name=\"Stream\"]",
                                              stream) == S_OK;
}

void CNQScannerQTModuleBase::InitDriversConfig()
{
    if (!m_uiDriversConfig)
        return;
    Ui::DriversConfig& ui = *m_uiDriversConfig;

    // I1: auto transfer only where the scanner senses media or is combined with another device.
    MSXML6StoreSTL store;
    if (ReadSupportedSettings(store)) {
        if (!store.SelectNode(u"/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]") && !HasCombineWith()) {
            ui.m_chkDriversTWAINAutoXfer->hide();
            ui.m_chkDriversTWAINAutoXfer->setEnabled(false);
        }
    } else {
        ui.m_chkDriversTWAINAutoXfer->setEnabled(false);
    }
    // I2.
    if (!m_bVistaOrLater)
        ui.m_chkDriversWIA1->hide();
    ShowStoredDriverSwitches();

    // I4: the presets. The selection made while filling is no choice of the user's.
    m_bFillingDriversConfig = true;
    const QString folder = PresetFolder();
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    CCmbBox* combo = ui.m_cbxDriversProfile;
    combo->addItem(DefaultSettingsText());
    combo->addItem(LastUsedSettingsText());
    const QFileInfoList files = folder.isEmpty() ? QFileInfoList()
                                                 : QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        if (!file.fileName().startsWith("LastUsed") && IsPresetFile(file.filePath()))
            combo->addItem(file.completeBaseName());
    }
    ShowStoredDriversProfile();
    m_bFillingDriversConfig = false;
    // The presets' names widen the page where its form was narrower (the layout is brought up to
    // date first: the combo box's new width has not reached it yet).
    if (layout())
        layout()->activate();
    resize(size().expandedTo(sizeHint()));
}

void CNQScannerQTModuleBase::ShowStoredDriverSwitches()
{
    Ui::DriversConfig& ui = *m_uiDriversConfig;
    // I3: the stored value is reduced to 0 or 1 before the box shows it, so the box's own
    // question never asks about a value that only looked different.
    m_bInitialEmulateWIA = ReadHWPropsInt(u"EMULATE_WIA_1_0", 0) != 0 ? 1 : 0;
    ui.m_chkDriversWIA1->setChecked(m_bInitialEmulateWIA != 0);
    for (const DriverSwitch& entry : kSwitches)
        (ui.*entry.box)->setChecked(ReadHWPropsInt(entry.key, 0) != 0);
}

void CNQScannerQTModuleBase::ShowStoredDriversProfile()
{
    CCmbBox* combo = m_uiDriversConfig->m_cbxDriversProfile;
    const QString stored = QString::fromStdU16String(ReadHWPropsString(u"DriversProfile", kLastUsedProfile));
    int index = stored == QString::fromStdU16String(kDefaultProfile) ? 0 : 1;
    for (int preset = 2; preset < combo->count(); ++preset)
        if (combo->itemText(preset) == stored)
            index = preset;
    combo->setCurrentIndex(index);
    m_bProfileChosen = false;
}

void CNQScannerQTModuleBase::ShowStoredDriversConfig()
{
    Ui::DriversConfig& ui = *m_uiDriversConfig;
    std::vector<QSignalBlocker> blockers;
    blockers.emplace_back(ui.m_chkDriversWIA1);
    blockers.emplace_back(ui.m_cbxDriversProfile);
    for (const DriverSwitch& entry : kSwitches)
        blockers.emplace_back(ui.*entry.box);
    ShowStoredDriverSwitches();
    ShowStoredDriversProfile();
}

int CNQScannerQTModuleBase::ApplyDriversConfig()
{
    if (m_nPageType != 1 || !m_uiDriversConfig)
        return 1;
    Ui::DriversConfig& ui = *m_uiDriversConfig;
    const int emulateWia = ui.m_chkDriversWIA1->isChecked() && m_bVistaOrLater ? 1 : 0;
    HWPropsKeys keys{{u"EMULATE_WIA_1_0", emulateWia ? u"1" : u"0"}};
    for (const DriverSwitch& entry : kSwitches)
        keys.emplace_back(entry.key, (ui.*entry.box)->isChecked() ? u"1" : u"0");
    // The stored preset stays unless the user chose one: a preset not offered here (its file
    // gone or unreadable) is still the TWAIN driver's to find.
    if (m_bProfileChosen) {
        const QString current = ui.m_cbxDriversProfile->currentText();
        const std::u16string profile = current == DefaultSettingsText()    ? std::u16string(kDefaultProfile)
                                       : current == LastUsedSettingsText() ? std::u16string(kLastUsedProfile)
                                                                           : current.toStdU16String();
        keys.emplace_back(u"DriversProfile", profile);
    }
    if (!WriteHWPropsKeys(keys)) {
        ShowStoredDriversConfig();
        TellHWPropsNotSaved(); // nothing changed, so no power cycle is asked for
        return 1;
    }
    if (m_bVistaOrLater && emulateWia != m_bInitialEmulateWIA) {
        QMessageBox notice(QMessageBox::Information, QCoreApplication::translate("DriversConfig", "Attention!"),
                           QCoreApplication::translate("DriversConfig", "Power cycle the scanner and click OK."),
                           QMessageBox::Ok, this);
        notice.setDefaultButton(QMessageBox::Ok);
        notice.exec();
    }
    return 1;
}

void CNQScannerQTModuleBase::on_m_chkDriversWIA1_stateChanged(int state)
{
    if ((state == Qt::Checked ? 1 : 0) == m_bInitialEmulateWIA)
        return;
    QMessageBox question(QMessageBox::Information, QCoreApplication::translate("DriversConfig", "Attention!"),
                         QCoreApplication::translate("DriversConfig",
                                                     "This will change WIA driver behaviour. Do you want to continue?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() == QMessageBox::No) {
        m_uiDriversConfig->m_chkDriversWIA1->setCheckState(state == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return;
    }
    NotifyPageChanged();
}
