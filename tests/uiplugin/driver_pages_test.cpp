// The property sheet's driver-settings and HW IP pages: filling from HWProps.ini and the preset
// folder, the WIA 1.0 question, and what Apply writes.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "plugin_fixture.h"

using namespace plugin_test;

namespace {

// Runs a driver-settings or HW IP page against a scripted HAL and checks it from both sides: what
// the controls show after filling, and what the profile file holds after Apply. Each test prepares
// the stored keys and preset files first and builds the page afterwards, because the page takes
// its state while it is being filled. The fixture's change callback counts notices, and filling
// raises that count as well as a user's edit. The short document here is the accepted preset from
// which the tests derive their refused variants.
const char kPreset[] =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List><Item Name=\"ImageSource\">"
    "<Streams><List><Item Name=\"Stream\"/></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";

class DriverPagesTest : public PluginTest {
protected:
    // The device key is installed before the HWProps folder is prepared. The resulting path is
    // kept in its Windows form, since that is what the profile functions take.
    DriverPagesTest()
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
        file = platform::WindowsPath(PrepareHWPropsFolder());
    }
    // A property-sheet page as the exports build it: set up, given the device and the HAL, filled.
    std::unique_ptr<NQScannerQTModule> Page(int page)
    {
        // The address of the counter goes in as the callback's user data, so each change the page
        // reports adds one to notices. The GUID and the HAL must be set before InitControls, which
        // fills the page.
        auto module = std::make_unique<NQScannerQTModule>(nullptr, &host, &notices, page, &OnChanged);
        QString guid = QString::fromStdU16String(kHalClsid);
        module->setGuid(guid);
        module->setModule_Instance(hal.Get());
        module->InitControls();
        return module;
    }
    // The machine root's folder of the model's presets (the user's local application data).
    static QString PresetFolder()
    {
        // A check that ends the function would need a void return type, so a failed lookup is
        // recorded and the function goes on. A path that cannot be mapped to the host gives an
        // empty string.
        char16_t localAppData[MAX_PATH] = {};
        EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData), S_OK);
        const auto folder = platform::HostPath(std::u16string(localAppData) + u"\\Corvane\\TWAIN\\Q480");
        return folder ? QString::fromStdString(folder->string()) : QString();
    }
    void Preset(const QString& name, const QByteArray& content)
    {
        // Missing parent folders are made as well, and a file of the same name is overwritten.
        // Presets stay in the folder until the end of the test, so later pages in the same test
        // see them too.
        QString folder = PresetFolder();
        QDir().mkpath(folder);
        QFile preset(folder + "/" + name);
        preset.open(QIODevice::WriteOnly);
        preset.write(content);
    }
    QStringList Entries(NQScannerQTModule& module)
    {
        QStringList entries;
        auto* combo = Child<QComboBox>(&module, "m_cbxDriversProfile");
        for (int i = 0; i < combo->count(); ++i)
            entries << combo->itemText(i);
        return entries;
    }
    std::u16string Stored(const char16_t* key)
    {
        // The default "(none)" tells a key that was never written from one written as empty or
        // "0". Values longer than 255 characters would be cut.
        char16_t buffer[256] = {};
        GetPrivateProfileStringW(u"TWAIN", key, u"(none)", buffer, 256, file.c_str());
        return buffer;
    }
    static void OnChanged(void* userData, int) { ++*static_cast<int*>(userData); }

    QTemporaryDir data;
    std::u16string file;
    // The page holds pointers to this widget and to the counter. Both are fixture members and so
    // outlive a page that is local to a test body.
    QWidget host;
    int notices = 0;
};

TEST_F(DriverPagesTest, PresetFolderIsMadeInTheMachineRootNotInTheHostsHome)
{
    auto page = Page(1);
    EXPECT_TRUE(QDir(PresetFolder()).exists()) << PresetFolder().toStdString();
    EXPECT_FALSE(QDir(data.path() + "/Corvane").exists()) << "the host's own data folder (XDG_DATA_HOME) is left alone";
}

TEST_F(DriverPagesTest, PresetsAreTheValidFilesOfTheFolder)
{
    // Two of these files add nothing to the list: notes.txt is no XML, and Broken.xml never closes
    // its root element. LastUsed_1.xml is valid but gets no entry under its own name. The first
    // two entries are there even when the folder is empty.
    Preset("Office.xml", kPreset);
    Preset("LastUsed_1.xml", kPreset);
    Preset("notes.txt", "not xml");
    Preset("Broken.xml", "<Scanner>");
    WritePrivateProfileStringW(u"TWAIN", u"DriversProfile", u"Office", file.c_str());
    auto module = Page(1);
    EXPECT_EQ(Entries(*module), (QStringList{"Default settings", "Last used settings", "Office"}));
    EXPECT_EQ(Child<QComboBox>(module.get(), "m_cbxDriversProfile")->currentText(), "Office");
}

TEST_F(DriverPagesTest, StoredProfileChangesOnlyByTheUsersChoice)
{
    struct Case {
        const char16_t* stored;
        const char* presetFile;
        int chosen; // the entry the user picks; -1: none
        const char16_t* written;
    };
    // A stored name without a file is written back untouched unless the user picks something.
    // Entry 0 is stored as "_" and entry 1 as "@Last@used@". In the last case a preset file bears
    // the label of entry 0, and picking entry 2 is expected to store "_" as well. That file stays
    // in the folder, so the case comes last.
    for (const Case& c : {Case{u"Gone", nullptr, -1, u"Gone"}, Case{u"Gone", nullptr, 0, u"_"},
                          Case{u"_", nullptr, 1, u"@Last@used@"},
                          Case{u"Gone", "Default settings.xml", 2, u"_"}}) {
        if (c.presetFile)
            Preset(c.presetFile, kPreset);
        // The Apply of the case before has rewritten this key, so each case stores its own
        // starting value before it builds a page.
        WritePrivateProfileStringW(u"TWAIN", u"DriversProfile", c.stored, file.c_str());
        auto module = Page(1);
        EXPECT_GT(notices, 0); // filling the page is reported as changes
        if (c.chosen >= 0)
            Child<QComboBox>(module.get(), "m_cbxDriversProfile")->setCurrentIndex(c.chosen);
        module->ApplyChanges();
        EXPECT_EQ(Stored(u"DriversProfile"), c.written) << QString::fromStdU16String(c.stored).toStdString();
    }
}

TEST_F(DriverPagesTest, PresetsInUtf16AreOfferedAndLargeOnesAreNot)
{
    QByteArray utf16("\xFF\xFE", 2);
    const QString text = QString("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + kPreset;
    // The length is counted in bytes, two for each UTF-16 unit. The units are in the host's byte
    // order, which on a little-endian machine matches the FF FE mark in front.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    Preset("Wide.xml", utf16);
    QByteArray large(kPreset);
    // The padding brings the document to 1,048,577 bytes, one more than 1 MiB. It is white space
    // inside the root element, so the file stays well formed and is left out for its size alone.
    large.insert(large.indexOf("</Scanner>"), QByteArray((1 << 20) + 1 - large.size(), ' '));
    Preset("Large.xml", large);
    // The same accepted content behind a document type declaration, which is enough to keep it off
    // the list.
    Preset("Typed.xml", QByteArray("<!DOCTYPE Scanner []>") + kPreset);
    WritePrivateProfileStringW(u"TWAIN", u"DriversProfile", u"Wide", file.c_str());
    auto module = Page(1);
    EXPECT_EQ(Entries(*module), (QStringList{"Default settings", "Last used settings", "Wide"}));
    EXPECT_EQ(Child<QComboBox>(module.get(), "m_cbxDriversProfile")->currentText(), "Wide");
    module->ApplyChanges();
    EXPECT_EQ(Stored(u"DriversProfile"), u"Wide");
}

TEST_F(DriverPagesTest, SwitchesRoundTripAndAutoTransferNeedsAMediaSensor)
{
    WritePrivateProfileStringW(u"TWAIN", u"TWAIN_Topmost", u"1", file.c_str());
    WritePrivateProfileStringW(u"TWAIN", u"TWAIN_AutoXfer", u"1", file.c_str());
    // The media sensor is taken out of the settings before the page is built, as filling decides
    // whether the automatic transfer box is shown.
    hal->SetAnswer(6, Changed(SupportedSettings(), {{u"/.//Item[@Name='Sensor'][@Type='Media']", u"", kRemoveNode}}));
    auto module = Page(1);
    EXPECT_TRUE(Child<QCheckBox>(module.get(), "m_chkDriversTWAINTopmost")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(module.get(), "m_chkDriversTWAINAutoXfer")->isHidden());
    Child<QCheckBox>(module.get(), "m_chkDriversLock")->setChecked(true);
    module->ApplyChanges();
    EXPECT_EQ(Stored(u"DriversSettingsLock"), u"1");
    EXPECT_EQ(Stored(u"TWAIN_Topmost"), u"1");
    EXPECT_EQ(Stored(u"TWAIN_AutoXfer"), u"1"); // hidden, written back as read
    // This key was never stored, so "0" instead of "(none)" shows that Apply writes switches that
    // are off, not just the one that was changed.
    EXPECT_EQ(Stored(u"TWAIN_ForceUILess"), u"0");
}

TEST_F(DriverPagesTest, WiaEmulationAsksFirstAndAsksForAPowerCycle)
{
    WritePrivateProfileStringW(u"TWAIN", u"EMULATE_WIA_1_0", u"5", file.c_str());
    {
        // A stored 5 counts as on: the box shows it without asking.
        ModalRecorder boxes;
        auto module = Page(1);
        EXPECT_TRUE(Child<QCheckBox>(module.get(), "m_chkDriversWIA1")->isChecked());
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
    WritePrivateProfileStringW(u"TWAIN", u"EMULATE_WIA_1_0", u"0", file.c_str());
    auto module = Page(1);
    auto* wia = Child<QCheckBox>(module.get(), "m_chkDriversWIA1");
    // Filling the page has already raised the counter. From zero, a refused question must leave no
    // notice and an accepted one exactly one.
    notices = 0;
    {
        // Answering No has to put the box back to unchecked without asking a second time, hence
        // the single recorded text.
        ModalRecorder boxes({QMessageBox::No});
        wia->setChecked(true);
        EXPECT_EQ(boxes.texts, QStringList{"This will change WIA driver behaviour. Do you want to continue?"});
        EXPECT_FALSE(wia->isChecked());
        EXPECT_EQ(notices, 0);
    }
    {
        ModalRecorder boxes({QMessageBox::Yes});
        wia->setChecked(true);
        EXPECT_TRUE(wia->isChecked());
        EXPECT_EQ(notices, 1);
    }
    ModalRecorder boxes;
    module->ApplyChanges();
    EXPECT_EQ(boxes.texts, QStringList{"Power cycle the scanner and click OK."});
    EXPECT_EQ(Stored(u"EMULATE_WIA_1_0"), u"1");
}

TEST_F(DriverPagesTest, HiddenBitDepthSwitchSurvivesApply)
{
    // The stored 0 differs from the 1 that HWIP_Moire, a key without a stored value, is written
    // with below. If Apply fell back to a default for this switch, the last checks would see it.
    WritePrivateProfileStringW(u"TWAIN", u"HWIP_BDR", u"0", file.c_str());
    auto module = Page(2);
    EXPECT_TRUE(Child<QCheckBox>(module.get(), "m_chkDriverHWIP_Rotate")->isChecked());
    module->ApplyChanges();
    EXPECT_EQ(Stored(u"HWIP_Rotate"), u"(none)"); // nothing changed, nothing written
    // One change makes Apply write the whole group: the edited switch as 0, the bit depth as it
    // was read, and the untouched Moire switch as 1.
    Child<QCheckBox>(module.get(), "m_chkDriverHWIP_Rotate")->setChecked(false);
    module->ApplyChanges();
    EXPECT_EQ(Stored(u"HWIP_Rotate"), u"0");
    EXPECT_EQ(Stored(u"HWIP_BDR"), u"0");
    EXPECT_EQ(Stored(u"HWIP_Moire"), u"1");
}

} // namespace
