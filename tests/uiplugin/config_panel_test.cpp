// The configuration panel: what the scanner information shows, the time-out ranges and partner
// rule, tray positions, counter resets under the scanner lock, administrator gating, the
// maintenance reminders and the firmware-update launch.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "plugin_fixture.h"

using namespace plugin_test;

namespace {

class ConfigPanelTest : public PluginTest {
protected:
    QString Text(NQScannerQTModule& module, const char* name) { return Child<QLabel>(&module, name)->text(); }
    std::u16string Info(std::initializer_list<Change> changes) { return Changed(FakeHal::SampleScannerInfo(), changes); }
};

TEST_F(ConfigPanelTest, InformationFillsTheLabels)
{
    // Code 4 is the read of the scanner information. Its answer must be in place before the module
    // is built, which fills the labels.
    hal->SetAnswer(4, Info({{u"/ZNRScanner/ADFJamCount", u"", u"-1"}, {u"/ZNRScanner/TrayHeight", u"", u"200"}}));
    auto module = QtHostModule();
    EXPECT_EQ(Text(*module, "m_lblScnrCfgSerNumVal"), "Q480A1B2C3D4");
    EXPECT_EQ(Text(*module, "m_lblScnrCfgFwVersionVal"), "1.02");
    EXPECT_EQ(Text(*module, "m_lblScnrCfgRollerCtVal"), "12840");
    // The counter is shown as an unsigned 32-bit number, so a reported -1 reads 4294967295.
    EXPECT_EQ(Text(*module, "m_lblScnrCfgJamCtVal"), "4294967295");
    // The box shows the text of its entry, not the reported number: 200 stands for the entry
    // "500".
    EXPECT_EQ(Child<QComboBox>(module.get(), "m_cmbbxScnrTrayHeight")->currentText(), "500");
    EXPECT_EQ(Child<QSpinBox>(module.get(), "m_spnScnrCfgPwrOff")->value(), 240);
}

// A file version the driver could not read (no data source where the device key says, say)
// comes as its placeholder or not at all: the page shows an empty value then.
TEST_F(ConfigPanelTest, VersionsThatCannotBeReadShowNothing)
{
    struct Case {
        const char16_t* reported;
        QString shown;
    };
    // The rows are a readable version, the placeholder, and a document from which the node is
    // removed.
    for (const Case& c : {Case{u"1, 0, 0, 3", "1, 0, 0, 3"}, Case{u"X, X, X, X", ""}, Case{kRemoveNode, ""}}) {
        hal->SetAnswer(4, Info({{u"/ZNRScanner/DriverVersion", u"", c.reported}, {u"/ZNRScanner/TWAINDSVersion", u"", c.reported}}));
        auto module = QtHostModule();
        EXPECT_EQ(Text(*module, "m_lblScnrCfgDrvVersionVal"), c.shown) << c.shown.toStdString();
        EXPECT_EQ(Text(*module, "m_lblScnrCfgTwainVersionVal"), c.shown) << c.shown.toStdString();
    }
}

TEST_F(ConfigPanelTest, PowerOffRangeFollowsTheSettings)
{
    struct Case {
        const char16_t* minimum;
        const char16_t* scannerValue;
        int spinMinimum;
        QString shown;
    };
    // A minimum of 0 allows "never". The spin box then starts at 14, one below the least real time
    // of 15, and shows that lowest step as "Never". A minimum of 5 is raised to 15, and 30 is
    // taken as it is.
    for (const Case& c : {Case{u"0", u"0", 14, "Never"}, Case{u"5", u"240", 15, "240 minute(s)"}, Case{u"30", u"240", 30, "240 minute(s)"}}) {
        // Code 6 answers with the supported settings, from which the range comes; code 4 gives the
        // value the scanner has now.
        hal->SetAnswer(6, Changed(SupportedSettings(), {{u"/.//HardwareSettings/OffTimeout/Range/Value", u"Minimum", c.minimum}}));
        hal->SetAnswer(4, Info({{u"/ZNRScanner/PowerOffTimeout", u"", c.scannerValue}}));
        auto module = QtHostModule();
        auto* spin = Child<QSpinBox>(module.get(), "m_spnScnrCfgPwrOff");
        EXPECT_EQ(spin->minimum(), c.spinMinimum) << QString::fromStdU16String(c.minimum).toStdString();
        EXPECT_EQ(spin->text(), c.shown) << QString::fromStdU16String(c.minimum).toStdString();
    }
}

TEST_F(ConfigPanelTest, MissingOrDisabledTimeoutsAndTray)
{
    // Without its node the time-out disappears from the page, whereas the tray controls stay
    // visible but disabled.
    hal->SetAnswer(4, Info({{u"/ZNRScanner/PowerOffTimeout", u"", kRemoveNode}, {u"/ZNRScanner/TrayHeight", u"", kRemoveNode}}));
    auto module = QtHostModule();
    EXPECT_TRUE(Child<QSpinBox>(module.get(), "m_spnScnrCfgPwrOff")->isHidden());
    EXPECT_FALSE(Child<QComboBox>(module.get(), "m_cmbbxScnrTrayHeight")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(module.get(), "m_btnScnrTrayHeight")->isEnabled());

    // Switches the power-off time off for the machine. It is written to the 64-bit view of the
    // registry.
    platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, u"software\\corvane", u"DisablePowerOff", 1, KEY_WOW64_64KEY);
    hal->SetAnswer(4, FakeHal::SampleScannerInfo());
    // Makes the existing module read again; the HAL's new answer and the registry value show only
    // after this.
    module->notifyChanged();
    auto* off = Child<QSpinBox>(module.get(), "m_spnScnrCfgPwrOff");
    // The registry value outweighs the time the scanner reports: the box shows 0 and cannot be
    // edited.
    EXPECT_EQ(off->value(), 0);
    EXPECT_FALSE(off->isEnabled());
}

TEST_F(ConfigPanelTest, TimeoutWritesKeepSleepBeforePowerOff)
{
    struct Case {
        bool sleepWrite;
        int written, otherBefore;
        const char16_t* sleepAfter;
        const char16_t* offAfter;
    };
    // Each row writes one of the two times while the scanner holds otherBefore for the other one.
    // In the third row power-off becomes 10 while sleep is 15, so sleep has to come down to 10 as
    // well.
    const Case cases[] = {{true, 30, 20, u">30<", u">30<"},   // power-off raised to the new sleep time
                          {true, 30, 0, u">30<", u">0<"},     // "never" stays never
                          {false, 10, 15, u">10<", u">10<"},  // sleep lowered to the new power-off time
                          {false, 0, 15, u">15<", u">0<"}};   // power-off "never" leaves sleep alone
    for (const Case& c : cases) {
        hal->SetAnswer(6, Changed(SupportedSettings(), {{u"/.//HardwareSettings/OffTimeout/Range/Value", u"Minimum", u"0"}}));
        // Puts otherBefore into the time that this row does not write.
        std::u16string current = Changed(SupportedSettings(), {{c.sleepWrite ? u"//OffTimeout/Range/Value" : u"//SleepTimeout/Range/Value",
                                                                u"", QString::number(c.otherBefore).toStdU16String()}});
        auto module = QtHostModule();
        // Code 7 answers with the current settings. It is changed after the page was built, so the
        // expected results come out only if the write reads the other time afresh and does not use
        // the one on the page.
        hal->SetAnswer(7, current);
        auto* spin = Child<QSpinBox>(module.get(), c.sleepWrite ? "m_spnScnrCfgPwrSave" : "m_spnScnrCfgPwrOff");
        // The page's own minimum would raise a written 0, so it is lowered for the test.
        spin->setMinimum(0);
        spin->setValue(c.written);
        ModalRecorder boxes;
        Child<QPushButton>(module.get(), c.sleepWrite ? "m_btnScnrCfgTimeoutSet" : "m_btnScnrCfgOffTimeoutSet")->click();
        std::u16string written = LastWrite();
        std::size_t sleepAt = written.find(u"<SleepTimeout>");
        std::size_t offAt = written.find(u"<OffTimeout>");
        // Must stop the test here: substr with npos as its start would throw.
        ASSERT_NE(sleepAt, std::u16string::npos);
        // Looks for the value within 200 characters after the opening tag, to find that of this
        // setting and not one elsewhere in the document.
        EXPECT_NE(written.substr(sleepAt, 200).find(c.sleepAfter), std::u16string::npos) << c.written << " " << c.otherBefore;
        EXPECT_NE(written.substr(offAt, 200).find(c.offAfter), std::u16string::npos) << c.written << " " << c.otherBefore;
        // The other time is adjusted without asking or telling the user.
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
}

TEST_F(ConfigPanelTest, DeviceFailuresShowTheirBox)
{
    auto module = QtHostModule();
    struct Case {
        const char* button;
        LONG code;
        HRESULT lock, result;
        QString text;
    };
    // Several different RPC errors mean the same to the user, so they share one text.
    const QString lost = "The connection with the scanner was lost. Close this window and open it again.";
    // A row fails either the lock or the control code it names. For the counter, a refused lock
    // gives the plain reason, while a failure after the lock was taken is introduced by "The
    // counter was not reset."
    const Case cases[] = {{"m_btnScnrCfgCleanedCtReset", 19, 170, S_OK, "The scanner is in use by another application."},
                          {"m_btnScnrCfgCleanedCtReset", 19, E_FAIL, S_OK, "No connection with device"},
                          {"m_btnScnrCfgCleanedCtReset", 19, RPC_E_CALL_FAILED, S_OK, lost},
                          {"m_btnScnrCfgCleanedCtReset", 19, S_OK, 12, "The counter was not reset.\nNo connection with device"},
                          {"m_btnScnrCfgCleanedCtReset", 19, S_OK, E_ACCESSDENIED,
                           "The counter was not reset.\nYou need administrative privileges to reset this counter"},
                          {"m_btnScnrCfgCleanedCtReset", 19, S_OK, RPC_E_SERVERCALL_RETRYLATER,
                           "The counter was not reset.\nThe scanner service is busy. Try again later."},
                          {"m_btnScnrCfgTimeoutSet", 8, S_OK, 170, "The scanner is in use by another application."},
                          {"m_btnScnrCfgTimeoutSet", 7, S_OK, RPC_E_SERVER_UNAVAILABLE, lost},
                          {"m_btnScnrCfgTimeoutReset", 7, S_OK, RPC_E_DISCONNECTED, lost},
                          {"m_btnScnrTrayHeight", 40, S_OK, 12, "No connection with device"},
                          {"m_btnScnrTrayHeight", 40, 170, S_OK, "The scanner is in use by another application."},
                          {"m_btnScnrTrayHeight", 8, S_OK, RPC_E_SERVER_UNAVAILABLE, lost}};
    for (const Case& c : cases) {
        hal->SetLockResult(c.lock);
        hal->SetResult(c.code, c.result);
        // Drops the calls of the earlier rows, so the unlock count below belongs to this click
        // alone.
        hal->ClearCalls();
        ModalRecorder boxes;
        Child<QPushButton>(module.get(), c.button)->click();
        // Comparing whole lists also proves that exactly one box appeared.
        EXPECT_EQ(boxes.titles, QStringList{"Error Occurred"}) << c.button << " " << c.code;
        EXPECT_EQ(boxes.texts, QStringList{c.text}) << c.button << " " << c.code;
        // A refused lock is not undone; the time-out writes take no lock, the tray's only for its code 40.
        EXPECT_EQ(hal->CountOf("UnlockScanner"), (c.code == 19 || c.code == 40) && c.lock == S_OK ? 1 : 0) << c.button;
        // A failure must not leave the button disabled, or the user could not try again.
        EXPECT_TRUE(Child<QPushButton>(module.get(), c.button)->isEnabled()) << c.button;
        // The module and the HAL serve all rows, so both failures are taken back before the next
        // one.
        hal->SetLockResult(S_OK);
        hal->SetResult(c.code, S_OK);
    }
}

// A time-out or tray write the scanner does not take (unplugged: its information cannot be read
// either; refused) is told, and the control shows the stored value again, not the one typed.
TEST_F(ConfigPanelTest, AWriteNotTakenShowsTheStoredValueAgain)
{
    auto module = QtHostModule();
    auto* sleep = Child<QSpinBox>(module.get(), "m_spnScnrCfgPwrSave");
    auto* off = Child<QSpinBox>(module.get(), "m_spnScnrCfgPwrOff");
    auto* tray = Child<QComboBox>(module.get(), "m_cmbbxScnrTrayHeight");
    // Read before anything is typed; these are the values the page has to return to.
    const int storedSleep = sleep->value(), storedOff = off->value(), storedTray = tray->currentIndex();
    struct Case {
        const char* button;
        LONG failing;
        HRESULT info; // the information's read after the failure
    };
    // Code 8 is the write of the settings and 40 the tray's own. With an info of 12 the read after
    // the failure fails too, so the page cannot get the stored value from the scanner and must
    // still show it.
    for (const Case& c : {Case{"m_btnScnrCfgTimeoutSet", 8, 12}, Case{"m_btnScnrCfgTimeoutSet", 8, S_OK},
                          Case{"m_btnScnrCfgOffTimeoutSet", 8, 12}, Case{"m_btnScnrCfgTimeoutReset", 8, 12},
                          Case{"m_btnScnrTrayHeight", 40, 12}, Case{"m_btnScnrTrayHeight", 40, S_OK}}) {
        // Typed again in every row, so a value put back by the row before cannot hide a control
        // that is left as typed.
        sleep->setValue(25);
        off->setValue(480);
        tray->setCurrentIndex(1);
        hal->SetResult(c.failing, 12);
        hal->SetResult(4, c.info);
        ModalRecorder boxes;
        Child<QPushButton>(module.get(), c.button)->click();
        EXPECT_EQ(boxes.texts, QStringList{"No connection with device"}) << c.button;
        // Both results are cleared so that the next row starts with a HAL that answers.
        hal->SetResult(c.failing, S_OK);
        hal->SetResult(4, S_OK);
        // The search also matches the power-off button, as "OffTimeoutSet" contains "TimeoutSet".
        // The tray button is the one that matches neither text.
        const bool sleepWritten = std::string(c.button).find("TimeoutSet") != std::string::npos ||
                                  std::string(c.button).find("TimeoutReset") != std::string::npos;
        if (sleepWritten) { // the sleep row's write carries the power-off time too
            EXPECT_EQ(sleep->value(), storedSleep) << c.button << " " << c.info;
            EXPECT_EQ(off->value(), storedOff) << c.button << " " << c.info;
        } else {
            EXPECT_EQ(tray->currentIndex(), storedTray) << c.button << " " << c.info;
        }
    }
}

// The Qt host that could bind no HAL (the scanner unplugged, or in use, as the host tells the
// module by the method's name) attaches none: its device and document pages say so in place of
// their controls, until a HAL comes.
TEST_F(ConfigPanelTest, QtHostPagesWithoutAHalSaySo)
{
    {
        NQScannerQTModule inUse;
        // 0xAA is 170, the code that other tests use for a scanner in use. It is passed before the
        // null HAL is attached, so the pages can give this reason. The call goes by name and fails
        // when no such invokable method with an int exists.
        ASSERT_TRUE(QMetaObject::invokeMethod(&inUse, "setBindingResult", Qt::DirectConnection, Q_ARG(int, 0xAA)));
        inUse.setModule_Instance(nullptr);
        for (QWidget* page : {inUse.getCfgPanelUI(0), inUse.getDocPanelUI(0)}) {
            const QList<QLabel*> notices = page->findChildren<QLabel*>(QRegularExpression("Unreachable$"));
            ASSERT_EQ(notices.size(), 1) << page->objectName().toStdString();
            EXPECT_EQ(notices.front()->text(), "The scanner is in use by another application.");
        }
    }
    // A second module without a binding result: its pages fall back to the general text.
    NQScannerQTModule module;
    module.setModule_Instance(nullptr);
    for (QWidget* page : {module.getCfgPanelUI(0), module.getDocPanelUI(0)}) {
        ASSERT_NE(page, nullptr);
        const QList<QLabel*> notices = page->findChildren<QLabel*>(QRegularExpression("Unreachable$"));
        ASSERT_EQ(notices.size(), 1) << page->objectName().toStdString();
        EXPECT_EQ(notices.front()->text(), "No connection with device");
        // isHidden tells whether the label itself was hidden, which can be tested without showing
        // the page.
        EXPECT_FALSE(notices.front()->isHidden());
    }
    EXPECT_TRUE(Child<QSpinBox>(&module, "m_spnScnrCfgPwrSave")->isHidden());
    EXPECT_EQ(module.getDocPanelUI(1), nullptr) << "no settings tell of an imprinter";

    // The same module gets a HAL now. The notices must go and the controls return with the
    // scanner's values, without the pages being built anew by the host.
    module.setModule_Instance(hal.Get());
    EXPECT_TRUE(module.findChildren<QLabel*>(QRegularExpression("Unreachable$")).isEmpty());
    EXPECT_FALSE(Child<QSpinBox>(&module, "m_spnScnrCfgPwrSave")->isHidden());
    EXPECT_EQ(Child<QSpinBox>(&module, "m_spnScnrCfgPwrSave")->value(), 15);
}

TEST_F(ConfigPanelTest, CounterResetRunsUnderTheLockAndRefreshes)
{
    auto module = QtHostModule();
    // Building the page has already called the HAL; without this the indexes below would not start
    // at the reset.
    hal->ClearCalls();
    Child<QPushButton>(module.get(), "m_btnScnrCfgCleanedCtReset")->click();
    // Guards the three indexes that follow.
    ASSERT_GE(hal->Calls().size(), 3u);
    EXPECT_EQ(hal->Calls()[0].method, "LockScanner");
    EXPECT_EQ(hal->Calls()[0].code, 5000);
    // The order is the point: the reset has to lie between the lock and its release.
    EXPECT_EQ(hal->Calls()[1].xmlIn, u"/ZNRScanner/CleanCounter");
    EXPECT_EQ(hal->Calls()[1].inType, VT_UI4);
    EXPECT_EQ(hal->Calls()[2].method, "UnlockScanner");
    // After the reset the information is read again exactly once, which is how the new count
    // reaches the label.
    EXPECT_EQ(hal->CountOf("Control", 4), 1);
}

TEST_F(ConfigPanelTest, TrayWriteSendsTheTableValue)
{
    auto module = QtHostModule();
    // The position in the box is not what is sent: entry 2 stands for the value 125.
    Child<QComboBox>(module.get(), "m_cmbbxScnrTrayHeight")->setCurrentIndex(2);
    Child<QPushButton>(module.get(), "m_btnScnrTrayHeight")->click();
    const FakeHal::Call* tray = nullptr;
    // Keeps the last call with code 40; the pointer stays null when the page sent none.
    for (const FakeHal::Call& call : hal->Calls())
        if (call.code == 40)
            tray = &call;
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->inValue, 125u);
    // The height goes out twice: as the number of code 40 and inside the settings document written
    // with code 8.
    EXPECT_NE(hal->LastInput(8).find(u">125</Value>"), std::u16string::npos);
}

// The scripted HAL keeps what was set, as the service does: after each change the refreshed
// panel shows the new value.
TEST_F(ConfigPanelTest, ChangesStayShownAfterTheRefresh)
{
    // The roller counter below can be reset only by an elevated administrator.
    SetToken("elevated");
    auto module = QtHostModule();
    auto* tray = Child<QComboBox>(module.get(), "m_cmbbxScnrTrayHeight");
    tray->setCurrentIndex(2);
    Child<QPushButton>(module.get(), "m_btnScnrTrayHeight")->click();
    EXPECT_EQ(tray->currentIndex(), 2);
    Child<QPushButton>(module.get(), "m_btnScnrCfgRollerCtReset")->click();
    EXPECT_EQ(Text(*module, "m_lblScnrCfgRollerCtVal"), "0");
    auto* powerSave = Child<QSpinBox>(module.get(), "m_spnScnrCfgPwrSave");
    powerSave->setValue(30);
    Child<QPushButton>(module.get(), "m_btnScnrCfgTimeoutSet")->click();
    EXPECT_EQ(powerSave->value(), 30);
}

TEST_F(ConfigPanelTest, ResetsAndSwitchesNeedAnElevatedAdministrator)
{
    struct Case {
        const char* token;
        bool enabled;
    };
    // Being an administrator is not enough: "admin" without elevation is treated like a plain
    // user.
    for (const Case& c : {Case{"elevated", true}, Case{"admin", false}, Case{"user", false}}) {
        // Set before the module is built, and each token gets a new module, so no state is carried
        // over.
        SetToken(c.token);
        auto module = QtHostModule();
        for (const char* name : {"m_btnScnrCfgRollerCtReset", "m_btnScnrCfgPadCtReset", "m_btnScnrCfgPickupCtReset",
                                 "m_chkScnrCfgWarning", "m_chkFW"})
            EXPECT_EQ(Child<QWidget>(module.get(), name)->isEnabled(), c.enabled) << c.token << " " << name;
        // Resetting the count since the last cleaning stays open to every user, since cleaning is
        // everyday work.
        EXPECT_TRUE(Child<QWidget>(module.get(), "m_btnScnrCfgCleanedCtReset")->isEnabled()) << c.token;
    }
}

class ReminderTest : public ConfigPanelTest {
protected:
    // The boxes one due check shows, for counters (feed, separation, pick-up, clean) against
    // the thresholds 100 each.
    QStringList Reminders(int feed, int separation, int pickup, int clean, int warning = 1,
                          const QString& feedLabel = {})
    {
        InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
        // The folder comes back as a host path, while the profile calls take a Windows path, so it
        // is converted back.
        std::u16string file = platform::WindowsPath(PrepareHWPropsFolder());
        for (const char16_t* key : {u"MaxRollerCount", u"MaxSeparationRollerCount", u"MaxPickupRollerCount", u"MaxCleanCount"})
            WritePrivateProfileStringW(u"Counters", key, u"100", file.c_str());
        // The default of 1 leaves the reminders on; another test in this class uses 2 for off.
        WritePrivateProfileStringW(u"TWAIN", u"MaintenanceWarning", QString::number(warning).toStdU16String().c_str(), file.c_str());
        auto number = [](int n) { return QString::number(n).toStdU16String(); };
        hal->SetAnswer(4, Info({{u"/ZNRScanner/RollerScanCount", u"", number(feed)}, {u"/ZNRScanner/ReverseRollerCount", u"", number(separation)},
                                {u"/ZNRScanner/PickupRollerCount", u"", number(pickup)}, {u"/ZNRScanner/CleanCounter", u"", number(clean)}}));
        auto module = std::make_unique<NQScannerQTModule>();
        QString guid = QString::fromStdU16String(kHalClsid);
        // The guid leads to the device key and through it to the model's settings file, so it is
        // set before the HAL is attached.
        module->setGuid(guid);
        module->setModule_Instance(hal.Get());
        // Replaced before the check runs, because the box quotes the counter by the label on the
        // page.
        if (!feedLabel.isEmpty())
            Child<QLabel>(module.get(), "m_lblScnrCfgRollerCtHdr")->setText(feedLabel);
        ModalRecorder boxes;
        // Calls the timer's slot by name instead of waiting for the timer. Object and test share a
        // thread, so the boxes are recorded when the call returns.
        QMetaObject::invokeMethod(module.get(), "onMaintenanceTimer1");
        QStringList shown;
        // Shortens each box to the last word of its title and the text between its first pair of
        // quotes, for example "replaced:Feed roller count". The remaining wording can change
        // without touching these tests.
        for (int i = 0; i < boxes.texts.size(); ++i)
            shown << boxes.titles[i].section(' ', -1) + ":" + boxes.texts[i].section('"', 1, 1);
        return shown;
    }
};

TEST_F(ReminderTest, DueCountersDecideTheTexts)
{
    const QString feed = "replaced:Feed roller count", separation = "replaced:Separation roller count",
                  pickup = "replaced:Pick-up roller count", clean = "cleaned:Count since last cleaned";
    // Feed and cleaning counts are both over the limit of 100, yet only the cleaning is asked for:
    // it goes before the replacement.
    EXPECT_EQ(Reminders(150, 0, 0, 150), QStringList{clean});
    EXPECT_EQ(Reminders(150, 150, 0, 0), (QStringList{feed, separation}));
    EXPECT_EQ(Reminders(0, 150, 150, 0), (QStringList{separation, pickup}));
    // With feed and pick-up due but not separation, only the feed roller is named. Pick-up is
    // named when it is due alone or together with separation, as the rows around this one show.
    EXPECT_EQ(Reminders(150, 0, 150, 0), QStringList{feed});
    EXPECT_EQ(Reminders(150, 150, 150, 0), (QStringList{feed, separation, pickup}));
    EXPECT_EQ(Reminders(0, 0, 150, 0), QStringList{pickup});
}

// A label written as French writes it, with a blank (plain or no-break) before its colon, is
// quoted without that blank.
TEST_F(ReminderTest, TheCounterIsQuotedWithoutTheBlankBeforeItsColon)
{
    // The second label has the no-break space U+00A0, which a search for a plain blank would miss.
    for (const QString& label : {QString("Rouleau d'entra\u00EEnement :"), QString("Rouleau d'entra\u00EEnement\u00A0:")})
        EXPECT_EQ(Reminders(150, 0, 0, 0, 1, label), QStringList{QString("replaced:Rouleau d'entra\u00EEnement")});
}

TEST_F(ReminderTest, SwitchedOffOrNothingDueSchedulesNothing)
{
    InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
    std::u16string file = platform::WindowsPath(PrepareHWPropsFolder());
    // Here 2 is the stored form of "off", as the unchecked box below confirms.
    WritePrivateProfileStringW(u"TWAIN", u"MaintenanceWarning", u"2", file.c_str());
    WritePrivateProfileStringW(u"Counters", u"MaxCleanCount", u"0", file.c_str());
    auto module = std::make_unique<NQScannerQTModule>();
    QString guid = QString::fromStdU16String(kHalClsid);
    module->setGuid(guid);
    module->setModule_Instance(hal.Get());
    EXPECT_FALSE(Child<QCheckBox>(module.get(), "m_chkScnrCfgWarning")->isChecked());
    ModalRecorder boxes;
    // Keeps the event loop running for 2.2 seconds, so that a reminder scheduled at the start
    // would have the time to appear.
    QTest::qWait(2200);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(ReminderTest, QtHostStoresTheSwitchAsItChanges)
{
    InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
    PrepareHWPropsFolder();
    // Each call builds a new module, which can know the switch only from what was stored.
    auto open = [&] {
        auto module = std::make_unique<NQScannerQTModule>();
        QString guid = QString::fromStdU16String(kHalClsid);
        module->setGuid(guid);
        module->setModule_Instance(hal.Get());
        return module;
    };
    // Off first and then on, so both directions are stored whatever the starting state is.
    for (bool wanted : {false, true}) {
        {
            auto module = open();
            auto* box = Child<QCheckBox>(module.get(), "m_chkScnrCfgWarning");
            // A click toggles, so it is made only when the box does not show the wanted state yet.
            // The inner block destroys this module before the next one opens.
            if (box->isChecked() != wanted)
                box->click();
        }
        auto reopened = open();
        EXPECT_EQ(Child<QCheckBox>(reopened.get(), "m_chkScnrCfgWarning")->isChecked(), wanted);
    }
}

TEST_F(ReminderTest, QtHostTellsASwitchItCannotStoreAndShowsTheStoredOne)
{
    InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}}); // the model's folder is missing
    auto module = std::make_unique<NQScannerQTModule>();
    QString guid = QString::fromStdU16String(kHalClsid);
    module->setGuid(guid);
    module->setModule_Instance(hal.Get());
    auto* box = Child<QCheckBox>(module.get(), "m_chkScnrCfgWarning");
    // Without a settings file the reminders count as switched on.
    ASSERT_TRUE(box->isChecked());
    ModalRecorder boxes;
    box->click();
    // The click turned the box off; as that could not be stored, the page turns it back on and
    // names the file in the message.
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(boxes.texts,
              QStringList{"The settings could not be saved to C:\\Program Files (x86)\\Corvane\\Q480\\HWProps.ini."});
}

class FirmwareTest : public ConfigPanelTest {
protected:
    // The stand-in updater installed where the device key says, and a record file for it.
    void InstallUpdater()
    {
        // The symbolic name contains '&', ';' and blanks on purpose: characters that would break
        // it into pieces if it passed through a shell.
        InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}, {u"FIRMWARE_UPDATER", u"ZNRFWUpdQT57.exe"},
                          {u"SymbolicName", u"\\\\?\\usb#vid_1a2b&pid_0507#0000 ; x"}, {u"FriendlyName", u"Norvy Q480 Scanner"}});
        auto folder = platform::HostPath(u"C:\\Program Files (x86)\\Common Files\\Corvane");
        std::filesystem::create_directories(*folder);
        // The device key names a file with .exe, but the program on the host is stored without the
        // extension.
        std::filesystem::copy_file(Q480_FWUPDATER_STANDIN, *folder / "ZNRFWUpdQT57", std::filesystem::copy_options::overwrite_existing);
        record = (root_.path() / "updater.txt").string();
        // The updater runs as a child process and inherits this variable, which tells it where to
        // write its record.
        setenv("Q480_FWUPDATER_RECORD", record.c_str(), 1);
    }
    // Builds a module for a given pair of versions, that of the scanner and the one that comes
    // with the driver. The tests call InstallUpdater first, since the guid set here is looked up
    // in the device key.
    std::unique_ptr<NQScannerQTModule> Module(const char16_t* scannerFirmware, const char16_t* defaultFirmware)
    {
        hal->SetAnswer(4, Info({{u"/ZNRScanner/FirmwareVersion", u"", scannerFirmware},
                                {u"/ZNRScanner/DefaultFirmwareVersion", u"", defaultFirmware}}));
        auto module = std::make_unique<NQScannerQTModule>();
        QString guid = QString::fromStdU16String(kHalClsid);
        module->setGuid(guid);
        module->setModule_Instance(hal.Get());
        return module;
    }
    std::string record;
};

TEST_F(FirmwareTest, ButtonOnlyForANewerDriverFirmwareAndAnElevatedAdministrator)
{
    InstallUpdater();
    struct Case {
        const char* token;
        const char16_t* scanner;
        const char16_t* driver;
        bool enabled;
    };
    // Equal versions and a missing driver version do not offer the update. Versions that differ
    // only in letter case count as different, although 'A' has a lower code than 'a', so a plain
    // comparison of the characters would not do.
    for (const Case& c : {Case{"elevated", u"1.02", u"1.03", true}, Case{"elevated", u"1.02", u"1.02", false},
                          Case{"elevated", u"1.0a", u"1.0A", true}, Case{"elevated", u"1.02", u"", false},
                          Case{"user", u"1.02", u"1.03", false}}) {
        SetToken(c.token);
        auto module = Module(c.scanner, c.driver);
        EXPECT_EQ(Child<QPushButton>(module.get(), "m_btnUpdateFirmware")->isEnabled(), c.enabled)
            << c.token << " " << QString::fromStdU16String(c.driver).toStdString();
    }
}

TEST_F(FirmwareTest, UpdaterStartsByAbsolutePathWithTheSymbolicNameAsOneArgument)
{
    InstallUpdater();
    struct Case {
        const char* exitCode;
        bool enabledAfter;
    };
    // After exit code 0 the button stays disabled; after 3 the update did not succeed, and the
    // user may start it again.
    for (const Case& c : {Case{"0", false}, Case{"3", true}}) {
        // Set before the click, because the child takes over the environment as it is at its
        // start.
        setenv("Q480_FWUPDATER_EXIT", c.exitCode, 1);
        auto module = Module(u"1.02", u"1.03");
        auto* button = Child<QPushButton>(module.get(), "m_btnUpdateFirmware");
        button->click();
        EXPECT_EQ(button->isEnabled(), c.enabledAfter) << c.exitCode;
        std::string text = ReadHostFile(record);
        // The whole name stands on a single argument line, so it was neither split at its blanks
        // nor cut at '&' or ';'.
        EXPECT_NE(text.find("arg: \\\\?\\usb#vid_1a2b&pid_0507#0000 ; x\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Common Files/Corvane\n"), std::string::npos) << text;
    }
    // The variable belongs to the whole test process and would reach updaters started by later
    // tests.
    unsetenv("Q480_FWUPDATER_EXIT");
}

TEST_F(FirmwareTest, NotAskingIsStoredPerScannerName)
{
    InstallUpdater();
    auto module = Module(u"1.02", u"1.03");
    // Without a stored value the answer is true; storing 2 turns it to false.
    EXPECT_TRUE(module->getNotAsking());
    module->setNotAsking(2);
    EXPECT_FALSE(module->getNotAsking());
    // Stored for the current user under the scanner's friendly name, so another scanner has a
    // setting of its own.
    EXPECT_EQ(platform::RegistryReadDword(HKEY_CURRENT_USER, u"Software\\Corvane\\FWUpdater\\Norvy Q480 Scanner", u"NotAsking"), 2u);
    InstallDeviceKey({{u"FriendlyName", u"Norvy Q480 Scanner #3"}});
    QString guid = QString::fromStdU16String(kHalClsid);
    // Setting the guid again makes the module take up the changed name. "Norvy Q480 Scanner #3"
    // must lead to the same key as before.
    module->setGuid(guid);
    EXPECT_FALSE(module->getNotAsking()); // the numbering is not part of the key
}

TEST(UpdaterLaunchTest, MissingProgramAnswersTheStartError)
{
    // A new, empty machine root, in which the program cannot exist.
    testing_support::TempMachineRoot root;
    // Static, so it needs neither a module nor a HAL. A failed start comes back as the system's
    // error code through the same result that otherwise carries the outcome of the run.
    EXPECT_EQ(NQScannerQTModule::RunProcessAndWait(u"C:\\Program Files (x86)\\Common Files\\Corvane\\missing.exe",
                                                   u"C:\\Program Files (x86)\\Common Files\\Corvane", u"x", 0, 1),
              ERROR_FILE_NOT_FOUND);
}

} // namespace
