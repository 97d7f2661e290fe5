// The document panel read from the settings (state in, widget states out), what its controls
// write, the last-sensor rule, and the display units.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <gtest/gtest.h>

#include "plugin_fixture.h"

using namespace plugin_test;

namespace {

// Gives the fixture's hal a settings document as its answer to code 6, lets QtHostModule() build
// the panel from it, and checks the widgets that result. Other tests act on those widgets as a
// user would and search the document sent back through code 8, which LastWrite() returns. Answers
// are set before the module is built, because the panel is expected to be filled by the time
// QtHostModule() returns. The last test makes both codes return prepared results and checks that
// the widgets fall back.
class DocPanelTest : public PluginTest {
protected:
    // Read() and the table rows fill this by position, so the order of the five flags matters: two
    // swapped flags would still compile.
    struct State {
        bool dfdEnabled, dfdChecked, sensorsEnabled, staplesEnabled, handlingEnabled;
        int handling;
        QString dfdTip;
    };
    State Read(NQScannerQTModule& module)
    {
        // The left sensor stands for the whole group in sensorsEnabled, and both handling fields
        // come from the one combo box.
        return {Child<QCheckBox>(&module, "m_chkScnrDocDfd")->isEnabled(),
                Child<QCheckBox>(&module, "m_chkScnrDocDfd")->isChecked(),
                Child<QCheckBox>(&module, "m_chkScnrDocDfdSensorLeft")->isEnabled(),
                Child<QCheckBox>(&module, "m_chkScnrDocDetectStapledDocs")->isEnabled(),
                Child<QComboBox>(&module, "m_cbxScnrDocSpeed")->isEnabled(),
                Child<QComboBox>(&module, "m_cbxScnrDocSpeed")->currentIndex(),
                Child<QCheckBox>(&module, "m_chkScnrDocDfd")->toolTip()};
    }
};

TEST_F(DocPanelTest, SettingsDecideTheControls)
{
    const std::u16string base = SupportedSettings();
    const std::u16string dfdOff = u"/.//Item[@ID='Ultrasonic']/IsEnabled/Enum/Value[.='Off']";
    const std::u16string dfdOn = u"/.//Item[@ID='Ultrasonic']/IsEnabled/Enum/Value[.='On']";
    // The resource offers no ScanSpeed; the case that needs one gets it before PaperHandling.
    const std::u16string oneSpeed = Edited(base, u"<PaperHandling>",
                                           u"<ScanSpeed><IsEnabled><Enum><Value IsCurrent=\"true\">On</Value></Enum></IsEnabled></ScanSpeed><PaperHandling>");
    struct Case {
        const char* name;
        std::u16string document;
        State expected;
    };
    const QString detectTip = "Detect when more than one item is being fed through at a single time";
    // Each row changes one thing in the base document. Moving a choice takes two edits, one to
    // clear IsCurrent on the old value and one to set it on the new. Removing the Off node leaves
    // On as the only choice, so the box is checked but locked and the sensors stay usable;
    // removing On locks it unchecked. Without IsEnabled there is no choice at all, which looks the
    // same except for the tooltip.
    const Case cases[] = {
        {"as offered", base, {true, false, false, true, true, 0, detectTip}},
        {"long documents on",
         Changed(base, {{u"/.//LongLengthEnabled/Enum/Value[.='Off']", u"IsCurrent", kRemoveAttribute},
                        {u"/.//LongLengthEnabled/Enum/Value[.='On']", u"IsCurrent", u"true"}}),
         {false, false, false, true, true, 0, "Deselect \"Long document\" to enable this option"}},
        {"detection always on", Changed(base, {{dfdOff, u"", kRemoveNode}, {dfdOn, u"IsCurrent", u"true"}}),
         {false, true, true, true, true, 0, "This option is always turned on"}},
        {"detection always off", Changed(base, {{dfdOn, u"", kRemoveNode}}),
         {false, false, false, true, true, 0, "This option is always turned off"}},
        {"no detection", Changed(base, {{u"/.//Item[@ID='Ultrasonic']/IsEnabled", u"", kRemoveNode}}),
         {false, false, false, true, true, 0, "This option is not available with the current settings"}},
        {"one speed", oneSpeed, {true, false, false, true, false, 0, detectTip}},
        {"fragile",
         Changed(base, {{u"/.//PaperHandling/Enum/Value[.='Normal']", u"IsCurrent", kRemoveAttribute},
                        {u"/.//PaperHandling/Enum/Value[.='Fragile']", u"IsCurrent", u"true"}}),
         {true, false, false, true, true, 1, detectTip}},
        {"no staples", Changed(base, {{u"/.//StaplesDetect", u"", kRemoveNode}}), {true, false, false, false, true, 0, detectTip}},
    };
    for (const Case& c : cases) {
        // The answer must be in place before the module is built, and a new module for each row
        // keeps widget states from carrying over.
        hal->SetAnswer(6, c.document);
        auto module = QtHostModule();
        State got = Read(*module);
        EXPECT_EQ(got.dfdEnabled, c.expected.dfdEnabled) << c.name;
        EXPECT_EQ(got.dfdChecked, c.expected.dfdChecked) << c.name;
        EXPECT_EQ(got.sensorsEnabled, c.expected.sensorsEnabled) << c.name;
        EXPECT_EQ(got.staplesEnabled, c.expected.staplesEnabled) << c.name;
        EXPECT_EQ(got.handlingEnabled, c.expected.handlingEnabled) << c.name;
        EXPECT_EQ(got.handling, c.expected.handling) << c.name;
        EXPECT_EQ(got.dfdTip, c.expected.dfdTip) << c.name;
        EXPECT_TRUE(Child<QSlider>(module.get(), "m_sldrScnrDocDfdSens")->isHidden()) << c.name;
    }
}

TEST_F(DocPanelTest, DetectionOffShowsSensorsCheckedButDisabled)
{
    auto module = QtHostModule();
    auto* left = Child<QCheckBox>(module.get(), "m_chkScnrDocDfdSensorLeft");
    // Checked and enabled are separate here: with detection off the sensor is greyed out but still
    // shown as selected.
    EXPECT_TRUE(left->isChecked());
    EXPECT_FALSE(left->isEnabled());
    EXPECT_EQ(left->toolTip(), "Select \"Detect double feeds\" to enable this option");
    EXPECT_FALSE(Child<QLabel>(module.get(), "m_lblScnrDocSensors")->isEnabled());
}

TEST_F(DocPanelTest, CheckingDetectionWritesOnAndEnablesTheSensors)
{
    auto module = QtHostModule();
    // Calls made while the module was being built are dropped, so the count below covers the click
    // alone.
    hal->ClearCalls();
    Child<QCheckBox>(module.get(), "m_chkScnrDocDfd")->click();
    ASSERT_EQ(hal->CountOf("Control", 8), 1);
    const std::u16string written = LastWrite();
    EXPECT_NE(written.find(u"<Value IsCurrent=\"true\">On</Value>"), std::u16string::npos);
    // Off keeps its IsDefault mark and loses IsCurrent altogether, so the current choice moves
    // while the default stays.
    EXPECT_NE(written.find(u"<Value IsDefault=\"true\">Off</Value>"), std::u16string::npos);
    auto* left = Child<QCheckBox>(module.get(), "m_chkScnrDocDfdSensorLeft");
    EXPECT_TRUE(left->isEnabled());
    EXPECT_EQ(left->toolTip(), "At least one sensor must be enabled");
}

TEST_F(DocPanelTest, LastSensorStaysOnAndIsWrittenSo)
{
    // Detection has to be on from the start, because click() does nothing on a disabled check box
    // and the sensors are disabled while detection is off.
    hal->SetAnswer(6, Changed(SupportedSettings(), {{u"/.//Item[@ID='Ultrasonic']/IsEnabled/Enum/Value[.='Off']", u"IsCurrent", kRemoveAttribute},
                                                    {u"/.//Item[@ID='Ultrasonic']/IsEnabled/Enum/Value[.='On']", u"IsCurrent", u"true"}}));
    auto module = QtHostModule();
    auto* left = Child<QCheckBox>(module.get(), "m_chkScnrDocDfdSensorLeft");
    auto* centre = Child<QCheckBox>(module.get(), "m_chkScnrDocDfdSensorCentre");
    auto* right = Child<QCheckBox>(module.get(), "m_chkScnrDocDfdSensorRight");
    centre->click();
    right->click();
    EXPECT_NE(LastWrite().find(u"ID=\"DFDSensorRight\" IsSet=\"false\""), std::u16string::npos);
    // With centre and right already off, this click would clear the last sensor, so the box must
    // come back checked.
    left->click();
    EXPECT_TRUE(left->isChecked());
    EXPECT_NE(LastWrite().find(u"ID=\"DFDSensorLeft\" IsSet=\"true\""), std::u16string::npos);
}

TEST_F(DocPanelTest, HandlingWritesBothChoices)
{
    auto module = QtHostModule();
    Child<QComboBox>(module.get(), "m_cbxScnrDocSpeed")->setCurrentIndex(1);
    const std::u16string written = LastWrite();
    // Unlike the detection item, the old choice here is written with an explicit IsCurrent of
    // false instead of losing the attribute.
    EXPECT_NE(written.find(u"IsCurrent=\"false\" IsDefault=\"true\">Normal<"), std::u16string::npos);
    EXPECT_NE(written.find(u"<Value IsCurrent=\"true\">Fragile</Value>"), std::u16string::npos);
}

TEST_F(DocPanelTest, ChangeNotStoredShowsTheStoredStateAndSaysWhy)
{
    for (const RefusedChange& c : kRefusedChanges) {
        // The previous round left its own results behind, so both codes are set back to S_OK to
        // let the next module build normally. The row's results go in only after that.
        hal->SetResult(6, S_OK);
        hal->SetResult(8, S_OK);
        auto module = QtHostModule();
        int changes = 0;
        QObject::connect(module.get(), &NQScannerQTModule::moduleSettingsHaveChanged, [&](QObject*) { ++changes; });
        hal->SetResult(6, c.read);
        hal->SetResult(8, c.write);
        // Created inside the loop and before the first click, so the lists start empty for each
        // row and catch both boxes.
        ModalRecorder boxes;
        auto* staples = Child<QCheckBox>(module.get(), "m_chkScnrDocDetectStapledDocs");
        staples->click();
        EXPECT_FALSE(staples->isChecked()) << c.name;
        auto* handling = Child<QComboBox>(module.get(), "m_cbxScnrDocSpeed");
        handling->setCurrentIndex(1);
        EXPECT_EQ(handling->currentIndex(), 0) << c.name;
        // Two user actions give exactly two boxes, so putting the old index back in the combo box
        // must not count as another change and raise a third.
        EXPECT_EQ(boxes.titles, QStringList({"Error Occurred", "Error Occurred"})) << c.name;
        EXPECT_EQ(boxes.texts, QStringList({c.told, c.told})) << c.name;
        // The signal reports changes that were stored, so a refused one must not raise it.
        EXPECT_EQ(changes, 0) << c.name;
    }
}

} // namespace
