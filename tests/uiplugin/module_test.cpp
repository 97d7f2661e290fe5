// The module as the Qt host sees it: plug-in instance and metadata, interfaces, panels, images,
// help links, one slot run per click; the language choice and the small widgets.
#include <QCheckBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPluginLoader>
#include <QPointer>
#include <QSpinBox>
#include <gtest/gtest.h>
#include <vector>

#include "language.h"
#include "platform/paths.h"
#include "plugin_fixture.h"
#include "widgets.h"

// Drives the plug-in module through the surface a Qt host uses: the instance function, the
// metadata, panels, images, signals and slots. Most tests script the answers on hal first and then
// call QtHostModule, which attaches that HAL to a new module. They then find child widgets by
// object name, click them or raise their signals, and compare widget state, emitted topics or the
// HAL's count of calls. The language and widget tests at the end need no module or HAL.
extern "C" QObject* qt_plugin_instance();

using namespace plugin_test;

namespace {

class ModuleTest : public PluginTest {};

TEST_F(ModuleTest, PluginInstanceIsOneModuleUntilTheHostDeletesIt)
{
    // A QPointer does not own its object but turns null when the object is destroyed, which lets
    // the test observe the deletion.
    QPointer<QObject> first = qt_plugin_instance();
    ASSERT_TRUE(first);
    EXPECT_EQ(qt_plugin_instance(), first.data());
    delete first.data();
    EXPECT_TRUE(first.isNull());
    // Qt's generated instance function holds its object weakly, so after the delete it builds a
    // new one instead of returning a dangling pointer.
    QPointer<QObject> second = qt_plugin_instance();
    ASSERT_TRUE(second);
    EXPECT_NE(qobject_cast<ICvnModuleBase*>(second.data()), nullptr);
    // This instance has no other owner here, so the test frees it as a host would.
    delete second.data();
}

TEST_F(ModuleTest, MetadataAndInterfacesAreWhatTheHostChecks)
{
    // The loader reads the metadata from the library file without loading the library. The plug-in
    // is therefore judged here by what was embedded at build time, not by running code.
    QPluginLoader loader(Q480_UIPLUGIN_PATH);
    EXPECT_EQ(loader.metaData().value("IID").toString(), "Norvy Q480_Qt5Interface");
    EXPECT_EQ(loader.metaData().value("className").toString(), "NQScannerQTModule");
    auto module = std::make_unique<NQScannerQTModule>();
    QObject* object = module.get();
    // A qobject_cast to an interface resolves to qt_metacast with the interface's identifier
    // string. The version suffix is part of that string, so a changed digit gives null and the
    // host no longer finds the interface.
    EXPECT_NE(object->qt_metacast("corvaneqt.Tessivo.ICvnModule/1.2"), nullptr);
    EXPECT_NE(object->qt_metacast("corvaneqt.Tessivo.ICvnModuleScanner/1.3"), nullptr);
    EXPECT_NE(object->qt_metacast("corvaneqt.Tessivo.ICvnModuleDocPanel/1.1"), nullptr);
    EXPECT_NE(object->qt_metacast("corvaneqt.Tessivo.ICvnModuleCfgPanel/1.1"), nullptr);
    EXPECT_EQ(module->getModuleType(), 1);
    EXPECT_EQ(module->getModelList(), QStringList{"Q480"});
    EXPECT_EQ(module->getProductName(), QString::fromUtf8("Norvy\u00AE Q480 Scanner"));
    EXPECT_EQ(module->filterString("abc"), "abc");
    EXPECT_EQ(module->getFontFileName(), "NorvySans-Bold.ttf");
}

TEST_F(ModuleTest, ImprinterPanelOnlyWithAPostImprinter)
{
    struct Case {
        const char16_t* value;
        bool panel;
    };
    // The value has to be exactly "1": a trailing blank or an empty element means no imprinter
    // panel.
    for (const Case& c : {Case{u"0", false}, Case{u"1", true}, Case{u"1 ", false}, Case{u"", false}}) {
        // The answer is replaced before the module is built and attached, so the module starts
        // with this case's document. Edited works on a copy, which leaves the shared text intact
        // for the next round.
        hal->SetAnswer(6, Edited(SupportedSettings(), u"<FrontPostImprinter>0</FrontPostImprinter>",
                                 u"<FrontPostImprinter>" + std::u16string(c.value) + u"</FrontPostImprinter>"));
        auto module = QtHostModule();
        EXPECT_EQ(module->getDocPanelUI(1) != nullptr, c.panel) << QString::fromStdU16String(c.value).toStdString();
        EXPECT_NE(module->getDocPanelUI(0), nullptr);
        EXPECT_EQ(module->getDocPanelUI(2), nullptr);
        EXPECT_NE(module->getCfgPanelUI(0), nullptr);
        EXPECT_EQ(module->getCfgPanelUI(1), nullptr);
        EXPECT_EQ(module->getCfgPanelTabName(0), "&Q480");
        // The configuration tab's name does not depend on the index: 7 gets the same name as 0,
        // although index 1 already has no panel.
        EXPECT_EQ(module->getCfgPanelTabName(7), "&Q480");
        // The name is expected in every case, including those where the panel itself is null.
        EXPECT_EQ(module->getDocPanelTabName(1), "&Imprinter");
        EXPECT_EQ(module->getDocPanelTabName(0), "&Q480");
        // Closed while shown (the sanitizer build sees a slot run on a module half destroyed).
        module->show();
        module.reset();
    }
}

TEST_F(ModuleTest, AdvancedUiImagesAndHiddenControls)
{
    auto module = QtHostModule();
    // Pointers are compared: the host gets the module's own check box, not a second one that would
    // have to be kept in step.
    EXPECT_EQ(module->getAdvancedUI(AdvancedUIDoubleFeed), Child<QCheckBox>(module.get(), "m_chkScnrDocDfd"));
    EXPECT_EQ(module->getAdvancedUI(static_cast<AdvancedUIID>(1)), nullptr);
    struct Case {
        unsigned id;
        QSize size;
    };
    // Ids 3 and 9 have no picture. They are expected to give a pixmap object of size 0 by 0, which
    // is the size of a null QPixmap, and not a null pointer.
    for (const Case& c : {Case{0, {256, 256}}, Case{1, {48, 48}}, Case{2, {48, 48}}, Case{4, {120, 32}}, Case{3, {0, 0}}, Case{9, {0, 0}}}) {
        // The test takes ownership of the returned pixmap, so each call must hand out an object of
        // its own.
        std::unique_ptr<QPixmap> image(module->getImage(c.id));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), c.size) << c.id;
    }
    // isHidden is used because the module is never shown here: isVisible would be false for every
    // child, while isHidden is true for a child only once it was hidden explicitly.
    for (const char* hidden : {"m_btnScnrCfgScanHistorySimplexReset", "m_btnScnrCfgJamCtReset", "m_btnUpdateFirmware", "m_chkFW"})
        EXPECT_TRUE(Child<QWidget>(module.get(), hidden)->isHidden()) << hidden;
}

TEST_F(ModuleTest, OneClickRunsItsSlotOnceAndHelpLinksAskForTheirTopic)
{
    auto module = QtHostModule();
    // Calls made while the module was attached are dropped, so the count below belongs to the
    // click alone.
    hal->ClearCalls();
    Child<QCheckBox>(module.get(), "m_chkScnrDocDfd")->click();
    // A slot connected twice, for instance by name and again by an explicit connect, would make
    // two writes of this one click.
    EXPECT_EQ(hal->CountOf("Control", 8), 1);

    QStringList topics;
    QObject::connect(module.get(), &NQScannerQTModule::invokeGlobalHelpTopic,
                     [&](QString& topic, QString& subtopic) { topics << topic + "|" + subtopic; });
    // Signals are public functions in Qt 5, so the test can raise the link's signal without having
    // to hit the text with a mouse event.
    emit Child<QLabel>(module.get(), "m_lnkScnrDocHelp")->linkActivated("panel_doc_scnr_help");
    emit Child<QLabel>(module.get(), "m_lnkScnrImprHelp")->linkActivated("panel_impr_scnr_help");
    // An unknown link is expected to add no topic, so the list below has two entries for three
    // links.
    emit Child<QLabel>(module.get(), "m_lnkScnrImprHelp")->linkActivated("elsewhere");
    EXPECT_EQ(topics, (QStringList{"Scanner_Help_CSH.htm|docset_scanner_panel", "Scanner_Help_CSH.htm|imprinter"}));
}

// Per control, the signals (by name, all their overloads) that connection by name would bind to
// the module's "on_<control>_<signal>" slots.
std::vector<std::pair<QObject*, std::vector<QMetaMethod>>> SignalsNamedBySlots(QObject& module)
{
    std::vector<std::pair<QObject*, std::vector<QMetaMethod>>> named;
    const QMetaObject* meta = module.metaObject();
    for (QObject* child : module.findChildren<QObject*>()) {
        if (child->objectName().isEmpty())
            continue;
        // The closing underscore keeps a control from claiming the slots of another whose name
        // merely begins with its own, as "m_chkA" would with "m_chkAll".
        const QString prefix = "on_" + child->objectName() + "_";
        const QMetaObject* childMeta = child->metaObject();
        for (int m = 0; m < meta->methodCount(); ++m) {
            const QMetaMethod slot = meta->method(m);
            // A slot with default arguments appears in the meta-object once more for each argument
            // left out. Those clones are skipped so that it is listed once.
            if (slot.methodType() != QMetaMethod::Slot || !QString(slot.name()).startsWith(prefix) ||
                (slot.attributes() & QMetaMethod::Cloned))
                continue;
            std::vector<QMetaMethod> overloads;
            for (int s = 0; s < childMeta->methodCount(); ++s) {
                const QMetaMethod signal = childMeta->method(s);
                // The whole slot name must match: for a signal "clicked" it is the prefix followed
                // by "clicked". Inherited signals count too, since methodCount includes the base
                // classes.
                if (signal.methodType() == QMetaMethod::Signal && prefix + signal.name() == slot.name())
                    overloads.push_back(signal);
            }
            // A slot whose ending names no signal of the control is left out, so a misspelt ending
            // is not reported by the test that uses this list.
            if (!overloads.empty())
                named.emplace_back(child, overloads);
        }
    }
    return named;
}

TEST_F(ModuleTest, EverySlotOfAControlOnItsPageIsConnected)
{
    // Declared before the modules so that it is destroyed after them, as three of them hold its
    // address.
    QWidget host;
    std::vector<std::unique_ptr<NQScannerQTModule>> modules;
    modules.push_back(QtHostModule());
    for (int page : {0, 1, 2})
        modules.push_back(std::make_unique<NQScannerQTModule>(nullptr, &host, nullptr, page, nullptr));
    for (auto& module : modules) {
        const auto named = SignalsNamedBySlots(*module);
        EXPECT_FALSE(named.empty());
        for (const auto& [control, overloads] : named) {
            bool connected = false; // a disconnection finds a connection to take away
            // The empty QMetaMethod stands for any slot of the module. The disconnect comes first
            // in the expression so that it runs for each overload even after one has succeeded;
            // one connected overload is enough.
            for (const QMetaMethod& signal : overloads)
                connected = QObject::disconnect(control, signal, module.get(), QMetaMethod()) || connected;
            EXPECT_TRUE(connected) << control->objectName().toStdString() << " " << overloads[0].name().toStdString();
        }
    }
}

TEST_F(ModuleTest, FileVersionIsTheFilesOwn)
{
    auto module = QtHostModule();
    EXPECT_EQ(module->GetFileVersion(platform::WindowsPath(Q480_SCANLLD_PATH)), u"1, 0, 0, 1");
    // A file that exists but carries no version gives the same placeholder as the missing file
    // below.
    EXPECT_EQ(module->GetFileVersion(platform::WindowsPath(Q480_SUPPORTED_SETTINGS)), u"X, X, X, X");
    EXPECT_EQ(module->GetFileVersion(u"C:\\no\\such.dll"), u"X, X, X, X");
    const NQScannerQTModule& constModule = *module;
    constModule.notifyChanged(); // the module's own notice: nothing happens
    // The calls were not cleared in this test, so the zero also covers the attaching of the
    // module.
    EXPECT_EQ(hal->CountOf("Control", 8), 0);
}

TEST_F(ModuleTest, WithoutHalNothingIsRead)
{
    // Built directly because QtHostModule would attach the scripted HAL.
    auto module = std::make_unique<NQScannerQTModule>();
    module->setModule_Instance(nullptr);
    EXPECT_FALSE(module->HasHal());
    EXPECT_EQ(module->SendHALControl(6, nullptr, nullptr, nullptr, nullptr), E_NOINTERFACE);
    EXPECT_FALSE(module->GetScannerInfo());
    EXPECT_EQ(Child<QLabel>(module.get(), "m_lblScnrCfgFwVersionVal")->text(), "X.X");
}

TEST(LanguageTest, LocaleAndAllowedLettersChooseTheCatalogue)
{
    struct Case {
        const char* locale;
        const char16_t* letters;
        const char* language;
    };
    // Language and letters decide together: ko_KR and ja_JP fall back to "en" unless the letters
    // include the added K and W. For Chinese the territory decides, TW and HK giving "tw" and SG
    // giving "cn" with the same letters.
    for (const Case& c : {Case{"ko_KR", u"BREFIGSCT", "en"}, Case{"zh_TW", u"BREFIGSCT", "tw"}, Case{"zh_HK", u"BREFIGSCT", "tw"},
                          Case{"zh_SG", u"BREFIGSCT", "cn"}, Case{"de_DE", u"BREFIGSCT", "de"}, Case{"ja_JP", u"BREFIGSKCWT", "ja"},
                          Case{"ja_JP", u"BREFIGSCT", "en"}, Case{"ko_KR", u"BREFIGSKCWT", "ko"}})
        EXPECT_EQ(LanguageForLocale(c.locale, c.letters), c.language) << c.locale;
}

TEST(WidgetsTest, PanelSignalsAndSpinBoxAlignment)
{
    // This test has no fixture, and a widget cannot be created before the application exists.
    Application();
    NQPanel panel;
    QStringList events;
    QObject::connect(&panel, &NQPanel::shown, [&] { events << "shown"; });
    QObject::connect(&panel, &NQPanel::hidden, [&] { events << "hidden"; });
    QObject::connect(&panel, &NQPanel::viewChanged, [&](bool on) { events << (on ? "view on" : "view off"); });
    QObject::connect(&panel, &NQPanel::resized, [&] { events << "resized"; });
    panel.show();
    panel.hide();
    // Events before "shown" are cut off, because the first show may deliver a resize of its own.
    EXPECT_EQ(events.mid(events.indexOf("shown")), (QStringList{"shown", "view on", "hidden", "view off"}));
    events.clear();
    // Qt holds back the resize event of a hidden widget until it is shown, so the signal is
    // expected once, after show.
    panel.resize(123, 45);
    panel.show();
    EXPECT_EQ(events.count("resized"), 1);

    struct Case {
        int reference;
        int target;
        int blanks;
    };
    // Two blanks stand for each missing digit of the maximum: 99999 against 99 lacks three digits
    // and gives 6, 2000000000 against 9 lacks nine and gives 18. A target that is as long or
    // longer gets none.
    for (const Case& c : {Case{99999, 99, 6}, Case{99, 99999, 0}, Case{99999, 99999, 0}, Case{2000000000, 9, 18}}) {
        QSpinBox reference, target;
        reference.setMaximum(c.reference);
        target.setMaximum(c.target);
        AlignSpinBoxDigits(&reference, &target);
        EXPECT_EQ(target.prefix(), QString(c.blanks, ' ')) << c.reference << " " << c.target;
    }
}

} // namespace
