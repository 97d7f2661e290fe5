// The settings path: the HAL wrapper's results, queued slider changes, the writers' clamps and
// refusals, the binders' gating and the XPath helpers.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "support/xml/msxml6_store.h"

using namespace plugin_test;

namespace {

// Follows a setting from a widget or a queued change through the module to the HAL and back, using
// this small document as the scanner's settings. A write reads the document with code 6, edits it
// and sends it with code 8, so the tests count those calls and search the last input of code 8.
// The binder and XPath tests work on a store loaded from the same text. Its entries carry the edge
// cases: a range whose limits are equal, numbers followed by a unit, and items that share one
// Name.
const std::u16string kRanges =
    u"<Scanner><Digits><Range><Value Minimum=\"1\" Maximum=\"9\" Step=\"1\" Default=\"1\">5</Value></Range></Digits>"
    u"<Offset><Range><Value Minimum=\"0.0\" Maximum=\"25.9\" Step=\"0.1\">0.4</Value></Range></Offset>"
    u"<Inches><Range><Value Minimum=\"0.0in\" Maximum=\"25.9in\" Step=\"0.1in\">0.4in</Value></Range></Inches>"
    u"<Fixed><Range><Value Minimum=\"3\" Maximum=\"3\" Step=\"0\">3</Value></Range></Fixed>"
    u"<Mode><Enum><Value IsCurrent=\"true\">A</Value><Value>B</Value></Enum></Mode>"
    u"<List><Item Name=\"Sensor\" ID=\"A\"/><Item Name=\"Sensor\" ID=\"B\" Type=\"T\" DependsOnValue=\"x\"/>"
    u"<Item Name=\"Sensor\" ID=\"C\"/></List></Scanner>";

class PlumbingTest : public PluginTest {
protected:
    // Runs after the base constructor and replaces its answer to code 6; the answers to codes 4
    // and 7 stay.
    PlumbingTest() { hal->SetAnswer(6, kRanges); }
    // The module that every test drives; it is built without a HAL and given this one afterwards.
    std::unique_ptr<NQScannerQTModule> Module()
    {
        auto module = std::make_unique<NQScannerQTModule>();
        module->setModule_Instance(hal.Get());
        // Attaching may already call the HAL, so the record is emptied last and the tests count
        // from zero.
        hal->ClearCalls();
        return module;
    }
};

TEST_F(PlumbingTest, HalResultsPassThroughAndNullArgumentsAreFilled)
{
    auto module = Module();
    // 12 and 170 are positive, so the SUCCEEDED macro would accept them. The exact number has to
    // come through, or a refusal would look like S_OK.
    for (HRESULT result : {S_OK, HRESULT(12), HRESULT(170), E_FAIL}) {
        hal->SetResult(19, result);
        EXPECT_EQ(module->SendHALControl(19, nullptr, nullptr, nullptr, nullptr), result);
    }
}

TEST_F(PlumbingTest, SliderMovesWithinTheDelayBecomeOneReadAndOneWrite)
{
    auto module = Module();
    int changes = 0;
    QObject::connect(module.get(), &NQScannerQTModule::moduleSettingsHaveChanged, [&](QObject*) { ++changes; });
    // The first change waits 500 ms. The second arrives after about 200 ms for the same path, so 6
    // is replaced by 7 before anything is sent.
    module->QueueSettingChange({"/Scanner/Digits/Range/Value", QString(), "6"}, 500);
    QTest::qWait(200);
    module->QueueSettingChange({"/Scanner/Digits/Range/Value", QString(), "7"}, 500);
    EXPECT_EQ(hal->CountOf("Control", 8), 0);
    // qWaitFor keeps the event loop running, which the module's delay needs in order to expire.
    // The 10 seconds are an upper limit, not a fixed wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hal->CountOf("Control", 8) == 1; }, 10000));
    EXPECT_EQ(hal->CountOf("Control", 6), 1);
    EXPECT_NE(hal->LastInput(8).find(u">7</Value>"), std::u16string::npos);
    // Two queued moves are announced as one change, matching the single write.
    EXPECT_EQ(changes, 1);
}

TEST_F(PlumbingTest, QueuedChangeSetsEveryNodeItsPathSelects)
{
    auto module = Module();
    // The path selects three items and none has an IsSet attribute in the source document, so each
    // one found in the written text comes from this change.
    module->QueueSettingChange({"/Scanner/List/Item", "IsSet", "false"}, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hal->CountOf("Control", 8) == 1; }, 10000));
    std::u16string written = hal->LastInput(8);
    int marked = 0;
    // Each search starts one character past the last hit; starting at the hit itself would find it
    // again without end.
    for (std::size_t at = written.find(u"IsSet=\"false\""); at != std::u16string::npos; at = written.find(u"IsSet=\"false\"", at + 1))
        ++marked;
    EXPECT_EQ(marked, 3);
}

TEST_F(PlumbingTest, FailedReadKeepsTheQueueForTheNextRun)
{
    auto module = Module();
    hal->SetResult(6, E_FAIL);
    // Must be alive before the change is queued: the failure opens a modal box that would
    // otherwise hold up the wait.
    ModalRecorder boxes;
    module->QueueSettingChange({"/Scanner/Digits/Range/Value", QString(), "8"}, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 10000));
    EXPECT_EQ(boxes.texts, QStringList{"The setting was not changed.\nNo connection with device"});
    EXPECT_EQ(hal->CountOf("Control", 8), 0);
    hal->SetResult(6, S_OK);
    // A change to another path starts the next run. The one write it causes must carry both the 8
    // left from the failed run and the new 1.0.
    module->QueueSettingChange({"/Scanner/Offset/Range/Value", QString(), "1.0"}, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hal->CountOf("Control", 8) == 1; }, 10000));
    EXPECT_NE(hal->LastInput(8).find(u">8</Value>"), std::u16string::npos);
    EXPECT_NE(hal->LastInput(8).find(u">1.0</Value>"), std::u16string::npos);
}

TEST_F(PlumbingTest, RangeWritesAreClampedToTheRange)
{
    auto module = Module();
    QSpinBox spin;
    // The widgets accept more than the document's ranges. With the default range from 0 the double
    // spin box would turn -1.0 into 0 itself, and the module's clamp would not be tested.
    spin.setRange(-100, 100);
    QDoubleSpinBox doubleSpin;
    doubleSpin.setRange(-100, 100);
    struct Case {
        QObject* widget;
        double shown;
        const char* path;
        const char16_t* written;
    };
    // For limits 1 to 9, 12 is written as 9 and 0 as 1. For limits 0.0 to 25.9, -1.0 becomes 0.0
    // and 30.0 becomes 25.9, each with its decimal kept in the text.
    for (const Case& c : {Case{&spin, 12, "/Scanner/Digits", u">9</Value>"}, Case{&spin, 0, "/Scanner/Digits", u">1</Value>"},
                          Case{&doubleSpin, -1.0, "/Scanner/Offset", u">0.0</Value>"},
                          Case{&doubleSpin, 30.0, "/Scanner/Offset", u">25.9</Value>"}}) {
        if (c.widget == &spin)
            spin.setValue(static_cast<int>(c.shown));
        else
            doubleSpin.setValue(c.shown);
        EXPECT_EQ(module->WriteRangeSetting(c.path, c.widget, -1, true), S_OK);
        EXPECT_NE(hal->LastInput(8).find(c.written), std::u16string::npos) << c.path << " " << c.shown;
    }
    QCheckBox notARange;
    // A widget that is not a spin box has no number to write, so the call is expected to fail.
    EXPECT_EQ(module->WriteRangeSetting("/Scanner/Digits", &notARange, -1, true), E_FAIL);
}

TEST_F(PlumbingTest, EnumWriteOfAnUnlistedKeySendsNothing)
{
    auto module = Module();
    // Mode lists A and B but not Z. The write must stop before code 8, or the scanner would get a
    // document with no valid choice marked.
    EXPECT_EQ(module->WriteEnumSetting("/Scanner/Mode", {{"A", false}, {"Z", true}}, true), E_FAIL);
    EXPECT_EQ(hal->CountOf("Control", 8), 0);
    EXPECT_EQ(module->WriteEnumSetting("/Scanner/Mode", {{"A", false}, {"B", true}}, true), S_OK);
    EXPECT_NE(hal->LastInput(8).find(u"<Value IsCurrent=\"true\">B</Value>"), std::u16string::npos);
}

TEST_F(PlumbingTest, BindersGateTheirWidgets)
{
    auto module = Module();
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(kRanges.c_str()));
    QComboBox combo;
    combo.addItems({"A", "B"});
    QCheckBox dependent;
    // The document offers two values but the map knows just A, which leaves the user no choice:
    // the combo is disabled, and it and its dependent widget get the "single" tip.
    module->BindEnumWidget(store, "/Scanner/Mode", {{"A", 0}}, &combo, {&dependent}, true, "on", "off", "single", "missing");
    EXPECT_FALSE(combo.isEnabled());
    EXPECT_EQ(combo.toolTip(), "single");
    EXPECT_EQ(dependent.toolTip(), "single");
    module->BindEnumWidget(store, "/Scanner/Mode", {{"A", 0}, {"B", 1}}, &combo, {&dependent}, true, "on", "off", "single",
                           "missing");
    EXPECT_TRUE(combo.isEnabled());
    EXPECT_EQ(combo.toolTip(), "on");
    // A path that selects nothing gets the "missing" tip, which keeps an absent setting apart from
    // one with a single value.
    module->BindEnumWidget(store, "/Scanner/Gone", {{"A", 0}, {"B", 1}}, &combo, {}, true, "on", "off", "single", "missing");
    EXPECT_EQ(combo.toolTip(), "missing");

    QSpinBox spin;
    // Limits and value come from the document: 1 to 9 with 5 current, replacing the spin box's
    // defaults.
    module->BindRangeWidget(store, "/Scanner/Digits", &spin, {}, true, "on", "off", "fixed", "missing", true);
    EXPECT_EQ(spin.minimum(), 1);
    EXPECT_EQ(spin.maximum(), 9);
    EXPECT_EQ(spin.value(), 5);
    EXPECT_TRUE(spin.isEnabled());
    // Step 0 counts as 1; Minimum equal to Maximum is fixed.
    module->BindRangeWidget(store, "/Scanner/Fixed", &spin, {}, true, "on", "off", "fixed", "missing", true);
    EXPECT_EQ(spin.value(), 3);
    EXPECT_FALSE(spin.isEnabled());
    EXPECT_EQ(spin.toolTip(), "fixed");

    // Decimals are read as the settings model reads them: what follows the number is ignored.
    QDoubleSpinBox offset;
    // Minimum, Maximum, Step and the value all end in "in" here; "25.9in" has to be read as 25.9
    // and not rejected.
    module->BindRangeWidget(store, "/Scanner/Inches", &offset, {}, true, "on", "off", "fixed", "missing", false);
    EXPECT_DOUBLE_EQ(offset.maximum(), 25.9);
    EXPECT_DOUBLE_EQ(offset.singleStep(), 0.1);
    EXPECT_DOUBLE_EQ(offset.value(), 0.4);
}

TEST_F(PlumbingTest, NodePathsAndEnumCounts)
{
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(kRanges.c_str()));
    ASSERT_TRUE(store.SelectNode(u"/Scanner/List/Item[@ID='A']"));
    // Item A has no Type, so no condition is written for it, while the missing DependsOnValue
    // becomes an explicit not(). Without that, the path could also match an item that differs just
    // by having the attribute.
    EXPECT_EQ(CNQScannerQTModuleBase::BuildNodeXPath(store, true, true, true, true),
              u"/Scanner/List/Item[@ID=\"A\"][not(@DependsOnValue)]");
    ASSERT_TRUE(store.SelectNode(u"/Scanner/List/Item[@ID='B']"));
    // Item B has both attributes, so each becomes a condition of its own with its value.
    EXPECT_EQ(CNQScannerQTModuleBase::BuildNodeXPath(store, true, true, true, true),
              u"/Scanner/List/Item[@ID=\"B\"][@Type=\"T\"][@DependsOnValue=\"x\"]");
    std::u16string id;
    EXPECT_TRUE(store.GetAttribute(u"ID", id));
    EXPECT_EQ(id, u"B"); // the current node is kept
    EXPECT_EQ(CNQScannerQTModuleBase::CountEnumValues(store, u"/Scanner/Mode/Enum", u"Value"), 2);
    // A missing path counts as zero values and is not an error.
    EXPECT_EQ(CNQScannerQTModuleBase::CountEnumValues(store, u"/Scanner/Nothing/Enum", u"Value"), 0);
}

} // namespace
