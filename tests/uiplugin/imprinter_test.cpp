// The imprinter: template rules, the escape string both ways, the preview text, geometry and
// offset, and the panel against the settings (refresh, counter digits, pages, start position).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QHelpEvent>
#include <QToolTip>
#include <QToolButton>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include "imprinter_preview.h"
#include "imprinter_template.h"
#include "plugin_fixture.h"
#include "settings/imprinter_parameters.h"
#include "support/xml/msxml6_store.h"

using namespace plugin_test;
using namespace imprinter;

namespace {

// Checks the imprinter in two layers: plain functions for template rules, escape strings and
// preview figures, then the panel that uses them. For the panel, a fixture edits the supported
// settings and makes them the HAL's answer to control code 6. A test builds the panel, works its
// controls and looks at the document last written with control code 8. The answer has to be set
// before the panel is built, since the controls are filled from it. The last fixture adds a second
// imprinter item to show that reads and writes stay with the item chosen.
TEST(TemplateRulesTest, CharactersTokensAndPrintedLength)
{
    // The cursor is passed by reference and moves back by one for each character removed in front
    // of it. With the backtick gone, position 3 at the end of the text becomes 2.
    int cursor = 3;
    EXPECT_EQ(RemoveForbiddenCharacters("a`b", cursor), "ab");
    EXPECT_EQ(cursor, 2);
    cursor = 4;
    // The tab and the accented letter both go, so the cursor drops from 4 to 2. The rule is about
    // more than the backtick.
    EXPECT_EQ(RemoveForbiddenCharacters(QString("x\t") + QChar(0xE9) + "y", cursor), "xy");
    EXPECT_EQ(cursor, 2);

    struct TokenCase {
        const char* text;
        int tokens;
    };
    // A token needs both braces: a lone opening or closing brace counts as nothing, and in "{{a}"
    // the doubled brace still gives one. Counting does not stop at the panel's limit of three, so
    // four tokens come back as 4.
    for (const TokenCase& c : {TokenCase{"{FN}{User}{Mach}", 3}, TokenCase{"{{a}", 1}, TokenCase{"}}}}", 0},
                               TokenCase{"{a}{b}{c}{d}", 4}, TokenCase{"{open", 0}})
        EXPECT_EQ(CountTokens(c.text), c.tokens) << c.text;

    struct LengthCase {
        QString text;
        int computerName;
        bool fits;
    };
    // The limit is 72 printed characters, and tokens count with the text they print. {FN} stands
    // for 18 characters, so 54 letters fit with it and 55 do not. {Mach} counts with the computer
    // name's length, here 10, so 62 letters fit and 63 do not. An unclosed "{x" counts as its two
    // characters, 70 + 2 = 72.
    for (const LengthCase& c : {LengthCase{QString(72, 'a'), 5, true}, LengthCase{QString(73, 'a'), 5, false},
                                LengthCase{QString(55, 'a') + "{FN}", 5, false}, LengthCase{QString(54, 'a') + "{FN}", 5, true},
                                LengthCase{QString(62, 'a') + "{Mach}", 10, true}, LengthCase{QString(63, 'a') + "{Mach}", 10, false},
                                LengthCase{QString(70, 'a') + "{x", 5, true}})
        EXPECT_EQ(FitsPrintedLength(c.text, 4, c.computerName), c.fits) << c.text.size() << " " << c.text.right(6).toStdString();
}

TEST(TemplateRulesTest, EscapeStringRoundTrip)
{
    EscapeFields fields;
    fields.date = true;
    fields.dateSeparator = " ";
    fields.time = true;
    fields.templateText = "X";
    fields.counter = true;
    // The parts have a fixed order: date, time, template, counter. A separator stands inside the
    // braces behind the field's letter, and an empty one leaves nothing there, as in {#t}.
    EXPECT_EQ(BuildEscapeString(fields), "{#d }{#t}X{#0b}");
    EscapeFields back = ParseEscapeString("{#d }{#t}X{#0b}");
    EXPECT_TRUE(back.date && back.time && back.counter);
    EXPECT_EQ(back.dateSeparator, " ");
    EXPECT_EQ(back.timeSeparator, "");
    EXPECT_EQ(back.templateText, "X");

    struct Case {
        const char* stored;
        bool date, time, counter;
        const char* dateSeparator;
        const char* timeSeparator;
        const char* templateText;
    };
    // A field takes at most one separator character, so {#dxy} is no date and stays text. What is
    // not recognised is kept whole in the template: "{#d}{#t" turns the date on and leaves "{#t".
    // Of two counters just the last one, at the end, is taken, which turns "{#0b}N{#0b}" into a
    // counter and the text "{#0b}N".
    for (const Case& c : {Case{"{#d-}", true, false, false, "-", "", ""},
                          Case{"{#d/}{#t:}Batch{#0b}", true, true, true, "/", ":", "Batch"},
                          Case{"{#t.}x", false, true, false, "", ".", "x"},
                          Case{"{#d", false, false, false, "", "", "{#d"},
                          Case{"{#dxy}", false, false, false, "", "", "{#dxy}"},
                          Case{"{#d}{#t", true, false, false, "", "", "{#t"},
                          Case{"", false, false, false, "", "", ""},
                          // A field away from its place prints as text, so it stays in the template:
                          // the date only at the start, the time right behind it, the counter at the end.
                          Case{"Batch {#t:} go", false, false, false, "", "", "Batch {#t:} go"},
                          Case{"No. {#d/} here", false, false, false, "", "", "No. {#d/} here"},
                          Case{"{#t}{#d}X", false, true, false, "", "", "{#d}X"},
                          Case{"{#d}x{#t}", true, false, false, "", "", "x{#t}"},
                          Case{"{#d-}{#d/}X", true, false, false, "-", "", "{#d/}X"},
                          Case{"{#t}{#t:}", false, true, false, "", "", "{#t:}"},
                          Case{"{#0b}N{#0b}", false, false, true, "", "", "{#0b}N"},
                          Case{"x{#0b}y", false, false, false, "", "", "x{#0b}y"},
                          Case{"{#d}{#0b}", true, false, true, "", "", ""}}) {
        const EscapeFields parsed = ParseEscapeString(c.stored);
        EXPECT_EQ(parsed.date, c.date) << c.stored;
        EXPECT_EQ(parsed.time, c.time) << c.stored;
        EXPECT_EQ(parsed.counter, c.counter) << c.stored;
        EXPECT_EQ(parsed.dateSeparator, c.dateSeparator) << c.stored;
        EXPECT_EQ(parsed.timeSeparator, c.timeSeparator) << c.stored;
        EXPECT_EQ(parsed.templateText, c.templateText) << c.stored;

        // The panel shows what the driver prints.
        const ImprinterEscapes driver = ParseImprinterEscapes(QString(c.stored).toStdU16String());
        // Both parsers are held to the same result in each case. A rule changed in one must be
        // changed in the other, or the panel would show fields that print differently.
        EXPECT_EQ(parsed.date, driver.dateOn) << c.stored;
        EXPECT_EQ(parsed.time, driver.timeOn) << c.stored;
        EXPECT_EQ(parsed.counter, driver.counterOn) << c.stored;
        EXPECT_EQ(parsed.dateSeparator.toStdU16String(), driver.dateSeparator) << c.stored;
        EXPECT_EQ(parsed.timeSeparator.toStdU16String(), driver.timeSeparator) << c.stored;
        EXPECT_EQ(parsed.templateText.toStdU16String(), driver.text) << c.stored;
    }
}

TEST(PreviewTest, SampleTextGeometryAndOffset)
{
    EscapeFields fields;
    fields.date = true;
    fields.dateSeparator = "-";
    fields.time = true;
    fields.timeSeparator = ":";
    fields.templateText = "No. {User}";
    fields.counter = true;
    // Date and time are a fixed sample, so the result does not depend on the clock. {User} becomes
    // "ann", and the counter 7 is padded to three digits, "007". With both fields on, two spaces
    // part date and time, and " -" comes before the text.
    EXPECT_EQ(PreviewText(fields, "ann", "PC", 7, 3), "2020-08-23  14:37:56 -No. ann007");
    EscapeFields dateOnly;
    dateOnly.date = true;
    // Without a separator the date's digits run together. The counter is off, so its start value 0
    // does not show.
    EXPECT_EQ(PreviewText(dateOnly, "u", "m", 0, 1), "20200823");
    EscapeFields tokens;
    tokens.templateText = "{FN} {Mach}-{other}";
    // A closed token of an unknown name is printed as typed, braces included.
    EXPECT_EQ(PreviewText(tokens, "u", "RECEPTION", 0, 1), "Norvy Q480 Scanner RECEPTION-{other}");
    tokens.templateText = "x{abc";
    // An opening brace that is never closed drops everything from the brace on. A closing brace
    // alone, as in the next case, is ordinary text.
    EXPECT_EQ(PreviewText(tokens, "u", "m", 0, 1), "x");
    tokens.templateText = "a}b";
    EXPECT_EQ(PreviewText(tokens, "u", "m", 0, 1), "a}b");
    EXPECT_EQ(PreviewText(EscapeFields{}, "u", "m", 0, 1), "");

    struct GeometryCase {
        int width, length;
        int pixelsWide, pixelsLong;
    };
    // Both sides are scaled by the same factor. In the first case 11000 becomes 242 pixels, a
    // factor of 0.022, and 8500 becomes 187. In the second 12130 becomes 350 pixels, and 2560
    // comes to 73.9, rounded to 74.
    for (const GeometryCase& c : {GeometryCase{8500, 11000, 187, 242}, GeometryCase{12130, 2560, 350, 74}}) {
        PreviewGeometry geometry = ComputePreviewGeometry(c.width, c.length);
        EXPECT_EQ(geometry.width, c.pixelsWide) << c.width;
        EXPECT_EQ(geometry.height, c.pixelsLong) << c.width;
    }
    PreviewGeometry empty = ComputePreviewGeometry(0, 0);
    // A sheet without a size must not lead to a division by zero, which would make the scale
    // infinite or not a number.
    EXPECT_TRUE(std::isfinite(empty.scale));

    // The end positions are held one step inside the sheet. With 110 steps over 242 pixels a step
    // is 2.2 pixels, so position 0 gives 2.2 and position 110 gives 239.8. The middle, 55, is not
    // moved and gives 121.
    EXPECT_DOUBLE_EQ(PreviewOffset(242, 0, 110, 11.0), 242.0 / 110);
    EXPECT_DOUBLE_EQ(PreviewOffset(242, 110, 110, 11.0), 242.0 * (1 - 1.0 / 110));
    EXPECT_DOUBLE_EQ(PreviewOffset(242, 55, 110, 11.0), 121.0);
    // A slider without a range and a sheet without a length are both possible divisors of zero.
    // The offset has to stay a finite number for them.
    EXPECT_TRUE(std::isfinite(PreviewOffset(242, 0, 0, 11.0)));
    EXPECT_TRUE(std::isfinite(PreviewOffset(242, 5, 10, 0.0)));
}

// The panel with a post-imprinter, set in use, in millimetres.
class ImprinterPanelTest : public PluginTest {
protected:
    ImprinterPanelTest()
    {
        // The scanner's report of a post-imprinter and the item's own state are separate places in
        // the document, and both are set here. The inch unit loses its current mark before
        // millimetres get it, so that one unit is current.
        settings = Changed(Edited(SupportedSettings(), u"<FrontPostImprinter>0</FrontPostImprinter>",
                                  u"<FrontPostImprinter>1</FrontPostImprinter>"),
                           {{u"/.//Imprinters/List/Item", u"IsSet", u"true"},
                            {u"/.//Imprinters/List/Item/PrinterEscString", u"", u"{#d/}Batch{#0b}"},
                            {u"/.//UiUnits/Enum/Value[.='TWUN_INCHES']", u"IsCurrent", kRemoveAttribute},
                            {u"/.//UiUnits/Enum/Value[.='TWUN_MILLIMETERS']", u"IsCurrent", u"true"}});
        hal->SetAnswer(6, settings);
    }
    // Reads the HAL's present answer, so a test that needs other settings calls SetAnswer first.
    std::unique_ptr<NQScannerQTModule> Panel()
    {
        auto module = QtHostModule();
        module->notifyChanged(); // the host's answer reads the unit
        return module;
    }
    // The base document from which tests derive their variants. Changed gives back a new text, so
    // this one can still be compared with what was written.
    std::u16string settings;
};

TEST_F(ImprinterPanelTest, RefreshShowsTheStoredImprinter)
{
    auto module = Panel();
    EXPECT_TRUE(Child<QCheckBox>(module.get(), "m_chkScnrImprUse")->isChecked());
    EXPECT_TRUE(Child<QPushButton>(module.get(), "m_btnScnrImprDate")->isChecked());
    EXPECT_FALSE(Child<QPushButton>(module.get(), "m_btnScnrImprTime")->isChecked());
    EXPECT_TRUE(Child<QPushButton>(module.get(), "m_btnScnrImprCounter")->isChecked());
    EXPECT_EQ(Child<QComboBox>(module.get(), "m_cbxScnrImprDateSep")->currentText(), "/");
    EXPECT_EQ(Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate")->text(), "Batch");
    EXPECT_EQ(Child<QComboBox>(module.get(), "m_cbxScnrImprPrintOrientation")->currentIndex(), 0); // "270"
    auto* slider = Child<QSlider>(module.get(), "m_sldrScnrImprStartPos");
    EXPECT_EQ(slider->minimum(), 0);
    // The slider moves in tenths of an inch although the labels are in millimetres: 110 steps are
    // 11.0 inches, and 11 × 25.4 gives the 279.4 mm below.
    EXPECT_EQ(slider->maximum(), 110);
    EXPECT_EQ(Child<QLabel>(module.get(), "m_lblScnrImprStartPosMin")->text(), "0.0 mm");
    EXPECT_EQ(Child<QLabel>(module.get(), "m_lblScnrImprStartPosMax")->text(), "279.4 mm");
}

TEST_F(ImprinterPanelTest, StartPositionOpensInTheScannersUnit)
{
    const std::u16string millimetres = u"/.//UiUnits/Enum/Value[.='TWUN_MILLIMETERS']";
    // Pixels have no length before a scan's resolution is chosen: the position is in inches then.
    for (auto [unit, maximum] : {std::pair{u"TWUN_MILLIMETERS", "279.4 mm"}, {u"TWUN_CENTIMETERS", "27.9 cm"},
                                 {u"TWUN_PIXELS", "11.0 in"}}) {
        // The millimetre mark is removed first and the wanted unit marked afterwards. In the
        // millimetre case both edits meet on the same value, and this order leaves it current.
        hal->SetAnswer(6, Changed(settings, {{millimetres, u"IsCurrent", kRemoveAttribute},
                                             {u"/.//UiUnits/Enum/Value[.='" + std::u16string(unit) + u"']", u"IsCurrent", u"true"}}));
        auto module = QtHostModule(); // no change reported yet
        // The same 11 inches in each unit: 27.94 cm is shown with one decimal as 27.9.
        EXPECT_EQ(Child<QLabel>(module.get(), "m_lblScnrImprStartPosMax")->text(), maximum);
    }
}

TEST_F(ImprinterPanelTest, NotInUseDisablesTheControls)
{
    hal->SetAnswer(6, Changed(settings, {{u"/.//Imprinters/List/Item", u"IsSet", u"false"}}));
    auto module = Panel();
    EXPECT_FALSE(Child<QCheckBox>(module.get(), "m_chkScnrImprUse")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate")->isEnabled());
    // The tool tip of a control that is off because of the check box names the way to turn it on.
    // A setting with a single choice has a different text.
    EXPECT_EQ(Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate")->toolTip(), "Select \"Use imprinter\" to enable this option");
}

TEST_F(ImprinterPanelTest, PagesBeyondOneShowAllPages)
{
    // A count of 7 lies beyond the one page that the list can ask for, where entry 1 writes the
    // value 1. The panel shows such a count as all pages.
    hal->SetAnswer(6, Changed(settings, {{u"/.//Imprinters/List/Item/Pages/Range/Value", u"", u"7"}}));
    auto module = Panel();
    EXPECT_EQ(Child<QComboBox>(module.get(), "m_cbxScnrImprPages")->currentText(), "All pages");
}

TEST_F(ImprinterPanelTest, FewerDigitsLowerTheCounterStart)
{
    // Four digits make 5000 a valid start. With three digits the highest number is 999, so
    // narrowing the counter has to lower both the value and its maximum.
    hal->SetAnswer(6, Changed(settings, {{u"/.//Imprinters/List/Item/CounterStart/Range/Value", u"", u"5000"},
                                         {u"/.//Imprinters/List/Item/CounterDigits/Range/Value", u"", u"4"}}));
    auto module = Panel();
    auto* seed = Child<QSpinBox>(module.get(), "m_spnScnrImprCtSeed");
    ASSERT_EQ(seed->value(), 5000);
    Child<QSpinBox>(module.get(), "m_spnScnrImprCtWidth")->setValue(3);
    EXPECT_EQ(seed->value(), 999);
    EXPECT_EQ(seed->maximum(), 999);
    std::u16string written = LastWrite();
    std::size_t start = written.find(u"<CounterStart>");
    ASSERT_NE(start, std::u16string::npos);
    // The search is kept to the 200 characters behind the opening tag, so that a 999 somewhere
    // else in the document does not pass for the counter's start.
    EXPECT_NE(written.substr(start, 200).find(u">999<"), std::u16string::npos);
}

TEST_F(ImprinterPanelTest, TemplateEditsAreCheckedAndWrittenWhenDone)
{
    auto module = Panel();
    auto* edit = Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate");
    // Building the panel talks to the HAL as well. Clearing the log here makes the counts below
    // cover the edits alone.
    hal->ClearCalls();
    edit->setText("a`b");
    EXPECT_EQ(edit->text(), "ab");
    edit->setText("{FN}{User}{Mach}");
    // This would be a fourth token. The limit is three, and the insertion is dropped as a whole,
    // not cut to the part that fits.
    edit->insert("{x}");
    EXPECT_EQ(edit->text(), "{FN}{User}{Mach}");
    EXPECT_EQ(hal->CountOf("Control", 8), 0); // typing writes nothing
    // The signal is raised by hand in place of the Enter key or the loss of focus that ends an
    // edit.
    emit edit->editingFinished();
    EXPECT_EQ(hal->CountOf("Control", 8), 1);
    // The template is written between the parts the panel already had, the date with its slash and
    // the counter, so a text edit must not lose them.
    EXPECT_NE(LastWrite().find(u"{#d/}{FN}{User}{Mach}{#0b}"), std::u16string::npos);
}

TEST_F(ImprinterPanelTest, PastesCleanedOfAForbiddenCharacterStillKeepTheLimits)
{
    auto module = Panel();
    auto* edit = Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate");
    edit->setText("ok");
    // Cleaning comes first and the limits are checked on what is left. Without its backtick this
    // paste still has four tokens, so none of it is taken.
    edit->insert("`{a}{b}{c}{d}");
    EXPECT_EQ(edit->text(), "ok");
    // Ninety letters remain once the tab is gone, more than the 72 that can be printed. The
    // refusal also has to put the cursor back to 2, behind "ok", where the next paste goes in.
    edit->insert("\t" + QString(90, 'z'));
    EXPECT_EQ(edit->text(), "ok");
    EXPECT_EQ(edit->cursorPosition(), 2);
    // The counterpart of the two refusals: a paste that fits once cleaned goes in without its tab.
    edit->insert("\t{a}");
    EXPECT_EQ(edit->text(), "ok{a}");
    emit edit->editingFinished();
    EXPECT_NE(HalLog().find("<PrinterEscString>{#d/}ok{a}{#0b}</PrinterEscString>"), std::string::npos) << HalLog();
    EXPECT_EQ(HalLog().find("{d}"), std::string::npos) << "a refused text is never written";
}

TEST_F(ImprinterPanelTest, TypingKeepsTheUndoHistoryAndUndoNeverBringsBackARefusedText)
{
    // QLineEdit::setText clears the undo history, so a correction made through it would leave
    // nothing to undo. These steps fail if the panel puts a cleaned or refused text right in that
    // way.
    auto module = Panel();
    auto* edit = Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate");
    auto undo = [&] {
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        return edit->text();
    };
    auto pause = [&] { // moving the cursor ends one undo step
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_End);
    };
    edit->clear();
    QTest::keyClicks(edit, "ab");
    pause();
    QTest::keyClicks(edit, "cd");
    EXPECT_EQ(undo(), "ab");
    pause();
    // Paste and cleaning have to form one undo step. A single undo leads back to "ab" and never
    // shows the text with the backtick.
    edit->insert("x`y"); // a paste cleaned of its backtick
    EXPECT_EQ(edit->text(), "abxy");
    EXPECT_EQ(undo(), "ab");
    pause();
    QTest::keyClicks(edit, "{a}{b}{c}");
    pause();
    // The opening brace and the letter are accepted, because an unclosed token does not count yet.
    // The closing brace would make it the fourth, so "{d" is what remains.
    QTest::keyClicks(edit, "{d}"); // the closing brace of a fourth token is refused
    EXPECT_EQ(edit->text(), "ab{a}{b}{c}{d");
    // One undo removes the leftover "{d" and the next one the three tokens, so the refused brace
    // leaves no step of its own.
    EXPECT_EQ(undo(), "ab{a}{b}{c}");
    EXPECT_EQ(undo(), "ab");
}

TEST_F(ImprinterPanelTest, TokenMenuShowsTheToolTipOfTheTokenPointedAt)
{
    auto module = Panel();
    QMenu* menu = Child<QToolButton>(module.get(), "m_btnScnrImprInsert")->menu();
    ASSERT_NE(menu, nullptr);
    // The menu must be open for its entries to have a place on the screen. The event is then sent
    // straight to it at the centre of the second entry, with no mouse to move or delay to wait
    // for.
    menu->popup(QPoint(0, 0));
    QAction* user = menu->actions().at(1);
    const QPoint at = menu->actionGeometry(user).center();
    QHelpEvent hover(QEvent::ToolTip, at, menu->mapToGlobal(at));
    QApplication::sendEvent(menu, &hover);
    EXPECT_EQ(QToolTip::text(), "User name (e.g. Guest)");
    menu->hide();
}

TEST_F(ImprinterPanelTest, SingleChoiceSettingsInUseSayTheyCannotBeAdjusted)
{
    // Without its "Fixed" value the font style has one choice left. The box is disabled for that
    // reason although the imprinter is in use, while the font type keeps its choices and stays
    // enabled.
    hal->SetAnswer(6, Changed(settings, {{u"/.//Imprinters/List/Item/FontStyle/Enum/Value[.='Fixed']", u"", kRemoveNode}}));
    auto module = Panel();
    auto* fixed = Child<QCheckBox>(module.get(), "m_chkScnrImprFixedWidth");
    EXPECT_FALSE(fixed->isEnabled());
    EXPECT_EQ(fixed->toolTip(), "This option cannot be adjusted");
    EXPECT_TRUE(Child<QComboBox>(module.get(), "m_cbxScnrImprFontType")->isEnabled());
}

TEST_F(ImprinterPanelTest, UseOffClearsEveryItem)
{
    auto module = Panel();
    Child<QCheckBox>(module.get(), "m_chkScnrImprUse")->click();
    EXPECT_NE(LastWrite().find(u"IsSet=\"false\""), std::u16string::npos);
    // The first search proves that some item was written as not in use. This one looks for the
    // imprinter item itself, which may remain current but must no longer be set.
    EXPECT_EQ(LastWrite().find(u"Name=\"Imprinter\" Type=\"TopBefore\" ID=\"TopBefore\" IsCurrent=\"true\" IsSet=\"true\""),
              std::u16string::npos);
}

TEST_F(ImprinterPanelTest, PreviewOpensAndClosesInBothOrientations)
{
    auto module = Panel();
    auto* button = Child<QAbstractButton>(module.get(), "m_btnScnrImprPreview");
    auto* frame = module->findChild<QWidget*>("m_pPreviewFrame");
    ASSERT_NE(frame, nullptr);
    // Entry 0 stands for the stored rotation 270 and entry 2 for 90. The label's own rotation runs
    // the other way, 90 for entry 0 and 270 for entry 2, so the two figures must not be mixed up.
    for (int orientation : {0, 2}) {
        Child<QComboBox>(module.get(), "m_cbxScnrImprPrintOrientation")->setCurrentIndex(orientation);
        button->setChecked(true);
        EXPECT_TRUE(frame->isVisible());
        // The label is the plug-in's class: read through its properties.
        auto* label = frame->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("rotation").toDouble(), orientation == 0 ? 90.0 : 270.0);
        EXPECT_EQ(label->property("endsAtOrigin").toBool(), orientation == 2);
        EXPECT_TRUE(label->text().startsWith("2020/08/23"));
        button->setChecked(false);
        // The frame may still be visible right after the button is released, so its hiding is
        // waited for. A failure ends the test, as the next orientation has to start from a closed
        // preview.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }, 10000));
    }
}

TEST_F(ImprinterPanelTest, ChangeNotStoredShowsTheStoredStateAndSaysWhy)
{
    for (const RefusedChange& c : kRefusedChanges) {
        // The results of the round before are still set in the HAL. They go back to success first,
        // so that the panel can be filled, and the refusal is set once the stored position is
        // known.
        hal->SetResult(6, S_OK);
        hal->SetResult(8, S_OK);
        auto module = Panel();
        auto* slider = Child<QSlider>(module.get(), "m_sldrScnrImprStartPos");
        const int storedPosition = slider->value();
        hal->SetResult(6, c.read);
        hal->SetResult(8, c.write);
        ModalRecorder boxes;
        auto* use = Child<QCheckBox>(module.get(), "m_chkScnrImprUse");
        use->click();
        // The click tried to turn the imprinter off. As the change was not stored, the box and the
        // template field have to return to the state in use.
        EXPECT_TRUE(use->isChecked()) << c.name;
        EXPECT_TRUE(Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate")->isEnabled()) << c.name;
        auto* digits = Child<QSpinBox>(module.get(), "m_spnScnrImprCtWidth");
        digits->setValue(5);
        EXPECT_EQ(digits->value(), 1) << c.name;
        // A start position is written after its delay.
        slider->setValue(storedPosition + 10);
        // Three refused changes must give three messages: use, digits and start position. The
        // third arrives late, so the test waits for it before it compares the slider.
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 3; }, 10000)) << c.name;
        EXPECT_EQ(slider->value(), storedPosition) << c.name;
        EXPECT_EQ(boxes.texts, QStringList({c.told, c.told, c.told})) << c.name;
        // The label has to go back along with the slider. 10.2 mm is four tenths of an inch, 10.16
        // mm, rounded to one decimal.
        EXPECT_EQ(Child<QLabel>(module.get(), "m_lblScnrImprStartPosVal")->text(), "10.2 mm") << c.name;
    }
}

// The text (or, after "/@", the attribute) at xpath in a written document; "(none)" when missing.
std::string Written(const std::u16string& document, const std::u16string& xpath)
{
    MSXML6StoreSTL store;
    std::u16string text;
    // The last "/@" splits the path: ".../Item/@IsSet" gives the node ".../Item" and the attribute
    // "IsSet". Conditions such as [@Type='TopBefore'] hold "[@" and are not taken for it.
    const std::size_t attribute = xpath.rfind(u"/@");
    // Each step needs the one before, and the chain stops at the first that fails. A document that
    // does not load gives "(none)" just as a missing node does.
    const bool found = store.LoadXML(document.c_str()) && store.SelectRoot() &&
                       (attribute == std::u16string::npos
                            ? store.GetValue(xpath.c_str(), text)
                            : store.SelectNode(xpath.substr(0, attribute).c_str()) &&
                                  store.GetAttribute(xpath.substr(attribute + 2).c_str(), text));
    return found ? QString::fromStdU16String(text).toStdString() : "(none)";
}

TEST_F(ImprinterPanelTest, DriverSettingsOfferTheirOneImprinterType)
{
    hal->SetAnswer(6, Changed(settings, {{u"/.//Imprinters/List/Item", u"IsSet", u"false"}}));
    auto module = Panel();
    auto* type = Child<QComboBox>(module.get(), "m_cbxScnrImprType");
    ASSERT_EQ(type->count(), 1);
    EXPECT_EQ(type->itemData(0).toString(), "TopBefore");
    // The item starts out not in use, so this click has to find the one type offered and set it.
    Child<QCheckBox>(module.get(), "m_chkScnrImprUse")->click();
    EXPECT_EQ(Written(LastWrite(), u"/.//Imprinters/List/Item/@IsSet"), "true");
    // The one item drives the post-imprinter the scanner reports, and is named so.
    EXPECT_EQ(type->currentText(), "Post-imprinter");
    EXPECT_EQ(type->toolTip(), "Select the type of imprinter you want to use.<br/>The post-imprinter prints on the "
                               "front side of the page, after the scan.");
}

// A pre- and a post-imprinter item, the post-imprinter in use while the other is still current.
class TwoImprintersTest : public ImprinterPanelTest {
protected:
    TwoImprintersTest()
    {
        const std::size_t start = settings.find(u"<Item Name=\"Imprinter\"");
        // The item's end is searched from its escape string on, which passes over any closing tag
        // before that. The 7 is the length of "</Item>", so the copy includes the tag.
        const std::size_t end = settings.find(u"</Item>", settings.find(u"<PrinterEscString>", start)) + 7;
        std::u16string post = settings.substr(start, end - start);
        // Type and ID must both change, or the copy would be a second TopBefore and the two paths
        // below could not tell the items apart.
        post = Edited(Edited(post, u"Type=\"TopBefore\"", u"Type=\"BottomAfter\""), u"ID=\"TopBefore\"", u"ID=\"BottomAfter\"");
        settings.insert(end, post);
        // The first item keeps its current mark but is not set, while the copy is set but not
        // current. A panel that went by the current mark would show the wrong item.
        settings = Changed(settings, {{kTop, u"IsSet", u"false"}, {kPost, u"IsCurrent", u"false"}, {kPost, u"IsSet", u"true"}});
        // The base fixture has already given the HAL the document with one item, so the answer is
        // replaced.
        hal->SetAnswer(6, settings);
    }
    static constexpr const char16_t* kTop = u"/.//Imprinters/List/Item[@Type='TopBefore']";
    static constexpr const char16_t* kPost = u"/.//Imprinters/List/Item[@Type='BottomAfter']";
};

TEST_F(TwoImprintersTest, EveryControlWritesTheItemItShows)
{
    auto module = Panel();
    auto* type = Child<QComboBox>(module.get(), "m_cbxScnrImprType");
    ASSERT_EQ(type->count(), 2);
    // The item in use decides what is shown, even though the other one is marked as current.
    EXPECT_EQ(type->currentData().toString(), "BottomAfter");
    EXPECT_EQ(type->itemText(type->findData("TopBefore")), "Pre-imprinter");
    EXPECT_EQ(type->currentText(), "Post-imprinter");

    auto* orientation = Child<QComboBox>(module.get(), "m_cbxScnrImprPrintOrientation");
    auto* font = Child<QComboBox>(module.get(), "m_cbxScnrImprFontType");
    auto* fixed = Child<QCheckBox>(module.get(), "m_chkScnrImprFixedWidth");
    auto* clean = Child<QCheckBox>(module.get(), "m_chkScnrImprClean");
    auto* pages = Child<QComboBox>(module.get(), "m_cbxScnrImprPages");
    struct Case {
        std::function<void()> edit;
        std::u16string node;
        std::string value;
        std::function<bool()> shown;
    };
    const std::u16string current = u"/Enum/Value[@IsCurrent='true']";
    // Each case makes one edit and names the node it should reach, relative to the item, with the
    // expected value. Orientation entry 2 is stored as 90, font entry 1 as "1", and the check
    // boxes as named values.
    for (const Case& c : {Case{[&] { orientation->setCurrentIndex(2); }, u"/FontRotations" + current, "90",
                               [&] { return orientation->currentIndex() == 2; }},
                          Case{[&] { font->setCurrentIndex(1); }, u"/FontType" + current, "1",
                               [&] { return font->currentIndex() == 1; }},
                          Case{[&] { fixed->click(); }, u"/FontStyle" + current, "Fixed", [&] { return fixed->isChecked(); }},
                          Case{[&] { clean->click(); }, u"/Cleaning" + current, "On", [&] { return clean->isChecked(); }},
                          Case{[&] { pages->setCurrentIndex(1); }, u"/Pages/Range/Value", "1",
                               [&] { return pages->currentIndex() == 1; }}}) {
        c.edit();
        const std::string node = QString::fromStdU16String(c.node).toStdString();
        EXPECT_EQ(Written(LastWrite(), kPost + c.node), c.value) << node;
        // The other item is compared with the starting document, so a control that wrote to both
        // items, or to the first one found, is caught.
        EXPECT_EQ(Written(LastWrite(), kTop + c.node), Written(settings, kTop + c.node)) << node;
        module->notifyChanged(); // the host's refresh keeps what was chosen
        EXPECT_TRUE(c.shown()) << node;
    }

    Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate")->setText("Post");
    // Setting the text alone writes nothing. The date and counter parts around "Post" come from
    // the copied item's own escape string.
    emit Child<QLineEdit>(module.get(), "m_edtScnrImprTemplate")->editingFinished();
    EXPECT_EQ(Written(LastWrite(), kPost + std::u16string(u"/PrinterEscString")), "{#d/}Post{#0b}");
}

TEST_F(TwoImprintersTest, ChoosingATypeMovesUseAndCurrentTogether)
{
    auto module = Panel();
    auto* type = Child<QComboBox>(module.get(), "m_cbxScnrImprType");
    // The entry is found by its data, so the test does not depend on the order of the list.
    type->setCurrentIndex(type->findData("TopBefore"));
    const std::u16string written = LastWrite();
    // All four marks are read from one document. The use and the current mark have to move in the
    // same write, which leaves no state in which both imprinters or neither would be in use.
    EXPECT_EQ(Written(written, kTop + std::u16string(u"/@IsSet")), "true");
    EXPECT_EQ(Written(written, kTop + std::u16string(u"/@IsCurrent")), "true");
    EXPECT_EQ(Written(written, kPost + std::u16string(u"/@IsSet")), "false");
    EXPECT_EQ(Written(written, kPost + std::u16string(u"/@IsCurrent")), "false");
    EXPECT_EQ(type->currentData().toString(), "TopBefore");
    // Later edits have to follow the new choice. Entry 3 is the rotation 180, and it must arrive
    // in the item just chosen.
    Child<QComboBox>(module.get(), "m_cbxScnrImprPrintOrientation")->setCurrentIndex(3);
    EXPECT_EQ(Written(LastWrite(), kTop + std::u16string(u"/FontRotations/Enum/Value[@IsCurrent='true']")), "180");
}

} // namespace
