// The imprinter panel: its refresh from the settings, the template checks, the escape string,
// the start position and the preview pop-up.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <cmath>

#include "imprinter_preview.h"
#include "imprinter_template.h"
#include "module.h"
#include "settings/store_helpers.h"
#include "support/xml/msxml6_store.h"
#include "ui_NQScannerQTModuleImprPanel.h"
#include "widgets.h"

namespace {

// Binds the imprinter panel to the scanner's settings document and draws a pop-up preview of the
// printed text. RefreshImprinterPanel fills the controls from the document and remembers the
// imprinter item they show; the change handlers then write below that item through ImprinterNode.
// Date, time, counter, separators and template share one escape string, so a change to one of them
// rebuilds it whole. The refresh also caches the page geometry and the slider step, which the
// start position handlers and the preview rely on later.
const char16_t kImprinterItems[] = u"/.//Imprinters/List/Item";
const QString kFrameWidth = "/.//ImageSources/List/Item[@IsSet='true']/Streams/List/Item[@IsSet='true']/Frame/Width";
const QString kFrameLength = "/.//ImageSources/List/Item[@IsSet='true']/Streams/List/Item[@IsSet='true']/Frame/Length";
// Orientation combo index -> FontRotations value.
const char* const kRotations[] = {"270", "0", "90", "180"};

// The result is a temporary: its c_str() may be used only within the same expression, as the calls
// below do.
std::u16string U16(const QString& text) { return text.toStdU16String(); }

QString PlainText(const QString& text)
{
    // A copy, because remove edits in place. A caption "&Date:" becomes "Date", fit for quoting in
    // a tool tip.
    QString plain = text;
    return plain.remove('&').remove(':');
}

// Turns the edit's text into target by replacing only the part that differs, as typing would:
// the change joins the edit's undo history, which setText would clear.
void ReplaceByEditing(QLineEdit* edit, const QString& target)
{
    // Example: "abXcd" to "abcd" gives prefix 2 and suffix 2, so the one character at position 2
    // is selected and replaced by nothing.
    const QString current = edit->text();
    int prefix = 0;
    while (prefix < current.size() && prefix < target.size() && current[prefix] == target[prefix])
        ++prefix;
    // Both bounds leave out the prefix, so the two parts cannot overlap: for "aa" to "aaa" the
    // prefix is 2, the suffix stays 0 and a single "a" is inserted.
    int suffix = 0;
    while (suffix < current.size() - prefix && suffix < target.size() - prefix &&
           current[current.size() - 1 - suffix] == target[target.size() - 1 - suffix])
        ++suffix;
    // When nothing is to be removed the length is 0 and this only places the cursor for the
    // insertion.
    edit->setSelection(prefix, static_cast<int>(current.size()) - prefix - suffix);
    edit->insert(target.mid(prefix, target.size() - prefix - suffix));
}

// Rounds halves away from zero, as the slider positions are computed.
int RoundAway(double value) { return static_cast<int>(std::lround(value)); }

} // namespace

QString NQScannerQTModule::SeparatorText(QComboBox* combo) const
{
    // The first entry, or no selection, means no separator, and the last entry stands for a space.
    // With five entries, index 4 gives " " and indexes 1 to 3 give their own text. showSeparator
    // in the refresh is the reverse and must keep the same positions.
    int index = combo->currentIndex();
    if (index <= 0)
        return QString();
    return index == combo->count() - 1 ? QString(" ") : combo->currentText();
}

// A node below the imprinter item the panel shows; before the first refresh, below the item in use.
QString NQScannerQTModule::ImprinterNode(const QString& node) const
{
    const QString item = m_qstrImprinterItem.isEmpty() ? "/.//Item[@Name='Imprinter'][@IsSet='true']" : m_qstrImprinterItem;
    return item + "/" + node;
}

QString NQScannerQTModule::NotUsedTip() const
{
    // Quotes the caption of the use box without its shortcut mark and colon, so the tip follows
    // the translated caption.
    return tr("Select \"%1\" to enable this option").arg(PlainText(m_uiImprPanel->m_chkScnrImprUse->text()));
}

void NQScannerQTModule::AddActionToTokenMenu(QString text, QString token, QString tooltip)
{
    // The menu is the parent and so owns the action; it must exist before tokens are added.
    auto* action = new QAction(text, m_pTokenMenu);
    // onAddToken takes the token from here, not from the visible text, which may be translated.
    action->setData(token);
    action->setToolTip(tooltip);
    connect(action, &QAction::triggered, this, &NQScannerQTModule::onAddToken);
    m_pTokenMenu->addAction(action);
}

// Works from top to bottom with steps that depend on each other: the item is chosen first, the
// escape string sets the buttons whose state later decides on the separator and counter fields,
// the geometry comes before the start position it caps, and the general tool tips come last
// because they replace earlier ones.
void NQScannerQTModule::RefreshImprinterPanel(MSXML6StoreSTL& store)
{
    Ui::NQScannerQTModuleImprPanel& ui = *m_uiImprPanel;
    const QString notUsed = NotUsedTip();
    const QString unavailable = tr("This option is not available with the current settings");
    const QString notAdjustable = tr("This option cannot be adjusted"); // a setting with one choice

    // R1, R2: the item the controls show.
    bool used = store.SelectNode(u"/.//Imprinters/List/Item[@IsSet='true']");
    // An item in use wins. Without one the panel still shows an item, greyed out: the TopBefore
    // one if present, otherwise the first in the list.
    if (used) {
        std::u16string type;
        store.GetAttribute(u"Type", type);
        // The entries carry the Type attribute as their data; a type without an entry gives -1 and
        // leaves the box without a selection.
        ui.m_cbxScnrImprType->setCurrentIndex(ui.m_cbxScnrImprType->findData(QString::fromStdU16String(type)));
        ui.m_chkScnrImprUse->setEnabled(true);
    } else if (!store.SelectNode(u"/.//Imprinters/List/Item[@Type='TopBefore']") &&
               !store.SelectNode(u"/.//Imprinters/List/Item")) {
        // No imprinter in the document: the controls and the remembered item stay as they were.
        return;
    }
    // Taken while the item is still the selected node, since the lookups below move the selection.
    const QString item = QString::fromStdU16String(BuildNodeXPath(store, false, false, true, true));
    m_qstrImprinterItem = item; // every control reads and writes this item
    ui.m_chkScnrImprUse->setChecked(used);
    ui.m_chkScnrImprUse->setToolTip(tr("Print the text format template in this panel onto the pages being scanned"));

    // R3, R4.
    for (QWidget* control : QList<QWidget*>{ui.m_lblScnrImprTemplate, ui.m_edtScnrImprTemplate, ui.m_btnScnrImprInsert,
                                            ui.m_cbxScnrImprType, ui.m_lblScnrImprCounters, ui.m_seprScnrImprPreview,
                                            ui.m_lblScnrImprStartPosHdr, ui.m_sldrScnrImprStartPos,
                                            ui.m_lblScnrImprStartPosVal, ui.m_lblScnrImprStartPosMin,
                                            ui.m_lblScnrImprStartPosMax, ui.m_btnScnrImprPreview, ui.m_btnScnrImprDate,
                                            ui.m_btnScnrImprTime, ui.m_btnScnrImprCounter, ui.m_lblScnrImprTD,
                                            ui.m_lblScnrImprDateSep, ui.m_cbxScnrImprDateSep, ui.m_lblScnrImprTimeSep,
                                            ui.m_cbxScnrImprTimeSep, ui.m_chkScnrImprClean, ui.m_lblScnrImprPrintPages,
                                            ui.m_cbxScnrImprPages, ui.m_cbxScnrImprFontType})
        control->setEnabled(used);
    ui.m_btnScnrImprDate->setToolTip(used ? tr("Print current date") : notUsed);
    ui.m_btnScnrImprTime->setToolTip(used ? tr("Print current time") : notUsed);
    ui.m_btnScnrImprCounter->setToolTip(used ? tr("Print counter value") : notUsed);
    ui.m_cbxScnrImprPages->setToolTip(used ? tr("Select on which page you want to print") : notUsed);

    // R5, R6.
    int pages = store.SelectNode(U16(item + "/Pages/Range/Value").c_str()) ? store.GetTextInt(0) : 0;
    // A missing node counts as 0. Any other number shows the second entry, and the change handler
    // writes the entry's index back.
    ui.m_cbxScnrImprPages->setCurrentIndex(pages == 0 ? 0 : 1);
    // These indexes must agree with kRotations, which the change handler uses for writing, and
    // with the cases in DrawImprinterPreview: "270" is entry 0, "0" is entry 1.
    BindEnumWidget(store, item + "/FontRotations", {{"0", 1}, {"90", 2}, {"180", 3}, {"270", 0}},
                   ui.m_cbxScnrImprPrintOrientation, {ui.m_lblScnrImprPrintOrientation}, used,
                   tr("Select the direction you want the text printed on the page"), notUsed, notAdjustable, unavailable);

    // R7, R8: the escape string back into the buttons, separators and template.
    ui.m_cbxScnrImprDateSep->setCurrentIndex(0);
    // Everything is reset before the string is parsed, so a part that the string lacks, or a
    // missing string, leaves its button off and its separator at none.
    ui.m_cbxScnrImprTimeSep->setCurrentIndex(0);
    ui.m_btnScnrImprDate->setChecked(false);
    ui.m_btnScnrImprTime->setChecked(false);
    ui.m_btnScnrImprCounter->setChecked(false);
    std::u16string escape;
    if (store.GetValue(U16(item + "/PrinterEscString").c_str(), escape)) {
        imprinter::EscapeFields fields = imprinter::ParseEscapeString(QString::fromStdU16String(escape));
        // The counter fields need both a counter in the string and an imprinter in use.
        ui.m_spnScnrImprCtWidth->setEnabled(fields.counter && used);
        ui.m_spnScnrImprCtSeed->setEnabled(fields.counter && used);
        ui.m_btnScnrImprCounter->setChecked(fields.counter);
        auto showSeparator = [](QComboBox* combo, const QString& separator) {
            // An empty separator is entry 0 and a space is the last entry. Others are looked up by
            // text, and one that is not listed gives -1, which falls back to entry 0.
            int index = separator.isEmpty() ? 0 : separator == " " ? combo->count() - 1 : combo->findText(separator);
            combo->setCurrentIndex(index < 0 ? 0 : index);
        };
        ui.m_btnScnrImprDate->setChecked(fields.date);
        ui.m_cbxScnrImprDateSep->setEnabled(fields.date && used);
        ui.m_lblScnrImprDateSep->setEnabled(fields.date && used);
        if (fields.date)
            showSeparator(ui.m_cbxScnrImprDateSep, fields.dateSeparator);
        ui.m_btnScnrImprTime->setChecked(fields.time);
        ui.m_cbxScnrImprTimeSep->setEnabled(fields.time && used);
        ui.m_lblScnrImprTimeSep->setEnabled(fields.time && used);
        if (fields.time)
            showSeparator(ui.m_cbxScnrImprTimeSep, fields.timeSeparator);
        // While the user is typing, neither the text nor the last accepted state is touched;
        // otherwise a refresh would overwrite an edit that has not been stored yet.
        if (!ui.m_edtScnrImprTemplate->hasFocus()) {
            if (ui.m_edtScnrImprTemplate->text() != fields.templateText) // setText clears the undo history
                ui.m_edtScnrImprTemplate->setText(fields.templateText);
            m_qstrAcceptedTemplate = fields.templateText;
            m_nAcceptedTemplateCursor = static_cast<int>(fields.templateText.size());
        }
    } else {
        ui.m_edtScnrImprTemplate->setEnabled(false);
        ui.m_edtScnrImprTemplate->setToolTip(unavailable);
    }

    // R9.
    auto separatorTip = [&](QComboBox* combo, QPushButton* button, const QString& enabledTip) {
        // Reads the enabled state set from the escape string above, so it has to run after that
        // step.
        combo->setToolTip(!used ? notUsed
                          : combo->isEnabled() ? enabledTip
                                               : tr("Select \"%1\" to enable this option").arg(PlainText(button->text())));
    };
    separatorTip(ui.m_cbxScnrImprDateSep, ui.m_btnScnrImprDate, tr("Select date separator"));
    separatorTip(ui.m_cbxScnrImprTimeSep, ui.m_btnScnrImprTime, tr("Select time separator"));

    // R10, R11.
    BindEnumWidget(store, item + "/FontStyle", {{"Normal", 0}, {"Fixed", 1}}, ui.m_chkScnrImprFixedWidth, {}, used,
                   tr("Print the characters in fixed font"), notUsed, notAdjustable, unavailable);
    BindEnumWidget(store, item + "/Cleaning", {{"Off", 0}, {"On", 1}}, ui.m_chkScnrImprClean, {}, used,
                   tr("Clean imprinter head"), notUsed, notAdjustable, unavailable);
    BindEnumWidget(store, item + "/FontType", {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}}, ui.m_cbxScnrImprFontType,
                   {ui.m_lblScnrImprPrintFont}, used, tr("Print the characters in different font style"), notUsed,
                   notAdjustable, unavailable);
    // Taken from the button rather than the parsed fields, which exist only when the document has
    // an escape string.
    const bool counter = used && ui.m_btnScnrImprCounter->isChecked();
    const QString counterOff = used ? tr("Select \"%1\" to enable this option").arg(PlainText(ui.m_btnScnrImprCounter->text()))
                                    : notUsed;
    BindRangeWidget(store, item + "/CounterDigits", ui.m_spnScnrImprCtWidth, {ui.m_lblScnrImprCtWidth}, counter,
                    tr("Input the number of digits or spaces to be used in the counting number string"), counterOff,
                    notAdjustable, unavailable, true);
    BindRangeWidget(store, item + "/CounterStart", ui.m_spnScnrImprCtSeed, {ui.m_lblScnrImprCtSeed}, counter,
                    tr("Input the number at which you want the count to start"), counterOff,
                    notAdjustable, unavailable, true);
    if (!ui.m_spnScnrImprCtSeed->hasFocus()) {
        // The largest number that fits the digits: a width of 4 gives 10000 - 1 = 9999. The
        // smaller of this and the present maximum is kept, so the limit never widens the range. It
        // is skipped while the field has focus, because lowering a maximum also lowers the value
        // being typed.
        long long limit = static_cast<long long>(std::pow(10.0, ui.m_spnScnrImprCtWidth->value())) - 1;
        ui.m_spnScnrImprCtSeed->setMaximum(static_cast<int>(std::min<long long>(ui.m_spnScnrImprCtSeed->maximum(), limit)));
    }

    // R12, R13.
    ComputePreviewGeometry(store);
    std::u16string ink;
    if (store.GetValue(u"/ZNRScanner/ImprInkRemaining", ink))
        ui.m_lblScnrImprInkRemaining->setText(QString::fromStdU16String(ink) + "%");

    // R14: the start position in the display unit, capped at the page length.
    const QList<QWidget*> startWidgets = {ui.m_sldrScnrImprStartPos, ui.m_lblScnrImprStartPosHdr, ui.m_lblScnrImprStartPosVal,
                                          ui.m_lblScnrImprStartPosMin, ui.m_lblScnrImprStartPosMax};
    std::u16string minimum, maximum, step, value;
    if (store.SelectNode(U16(item + "/TopOffset/Range/Value").c_str())) {
        // The slider is left alone while it has focus. The attributes and the text are read from
        // the range node selected just above, so no other lookup may come between.
        if (!ui.m_sldrScnrImprStartPos->hasFocus() && store.GetAttribute(u"Minimum", minimum) &&
            store.GetAttribute(u"Maximum", maximum) && store.GetAttribute(u"Step", step) && store.GetText(value)) {
            const RulerUnits units = StartPositionUnits();
            const double minU = toUnits(ParseDoubleC(minimum.c_str()), units);
            // The page length cached by ComputePreviewGeometry is in inches like the stored
            // maximum, so the two are compared before the conversion to display units.
            const double maxU = toUnits(std::min(ParseDoubleC(maximum.c_str()), m_dMaxStartPos), units);
            double stepU = toUnits(ParseDoubleC(step.c_str()), units);
            // The step is a divisor below, so zero is replaced by one display unit.
            if (stepU == 0)
                stepU = 1;
            // Kept for the value handler, which turns slider ticks back into a position with it.
            m_dStartPosStep = stepU;
            const double valU = toUnits(ParseDoubleC(value.c_str()), units);
            QSlider* slider = ui.m_sldrScnrImprStartPos;
            // The slider counts whole steps, not units: a range of 0 to 14 with step 0.1 becomes 0
            // to 140, and a value of 2.5 becomes tick 25. Rounding rather than truncating keeps a
            // quotient such as 139.9999 from losing a tick.
            slider->setRange(RoundAway(minU / stepU), RoundAway(maxU / stepU));
            slider->setSingleStep(1);
            slider->setPageStep(1);
            int position = RoundAway(valU / stepU);
            slider->setTickInterval((slider->maximum() - slider->minimum()) / 12);
            if (position > slider->maximum()) {
                slider->setValue(slider->maximum());
                // The stored position lies beyond the page: tick 130 in a range ending at 110
                // becomes 110. The handler is called directly with a short delay so that the
                // capped position is queued for storing as well, whether or not setValue emitted a
                // signal.
                on_m_sldrScnrImprStartPos_valueChanged(slider->maximum(), 1);
            } else {
                slider->setValue(position);
            }
            const QString tip = used ? tr("Set the vertical position where you want printing to start.<br/>The horizontal "
                                          "position can only be set on the imprinter unit manually.")
                                     : notUsed;
            for (QWidget* widget : startWidgets)
                widget->setToolTip(tip);
            const QString unit = toString(units);
            // Shows the stored value capped at the maximum, not the tick, so a value between two
            // steps is not shown rounded to a step.
            ui.m_lblScnrImprStartPosVal->setText(QString("%1 %2").arg(std::min(valU, maxU), 0, 'f', 1).arg(unit));
            ui.m_lblScnrImprStartPosMin->setText(QString("%1 %2").arg(minU, 0, 'f', 1).arg(unit));
            ui.m_lblScnrImprStartPosMax->setText(QString("%1 %2").arg(maxU, 0, 'f', 1).arg(unit));
        }
    } else {
        for (QWidget* widget : startWidgets) {
            // The document offers no start position for this item, so the slider and its labels
            // are greyed out together.
            widget->setEnabled(false);
            widget->setToolTip(unavailable);
        }
    }

    // R15.
    if (used) {
        ui.m_lblScnrImprTemplate->setToolTip(QString());
        ui.m_edtScnrImprTemplate->setToolTip(tr("Input the text you want printed on the page.<br/>Please launch the "
                                                "software help file for a list of supported characters."));
        ui.m_btnScnrImprInsert->setToolTip(tr("Select a token to be added to the text template box at the current "
                                              "cursor position.<br/>You can add up to 3 tokens."));
        ui.m_btnScnrImprPreview->setToolTip(tr("View a preview of approximately how the printed text will appear on the page"));
        for (QWidget* label : QList<QWidget*>{ui.m_lblScnrImprPrintOrientation, ui.m_lblScnrImprPrintFont,
                                              ui.m_lblScnrImprCtWidth, ui.m_lblScnrImprCtSeed})
            label->setToolTip(QString());
        // The slider is first in the list and is left out here: it keeps the tip it was given
        // above, while its four labels lose theirs.
        for (QWidget* widget : startWidgets.mid(1))
            widget->setToolTip(QString());
        ui.m_cbxScnrImprType->setToolTip(ImprinterTypeTip());
    } else {
        // With no imprinter in use, the hint on how to enable the panel replaces whatever tips the
        // steps above set on these controls.
        for (QWidget* widget : QList<QWidget*>{ui.m_lblScnrImprTemplate, ui.m_edtScnrImprTemplate, ui.m_chkScnrImprFixedWidth,
                                               ui.m_btnScnrImprInsert, ui.m_cbxScnrImprType, ui.m_lblScnrImprPrintOrientation,
                                               ui.m_lblScnrImprPrintFont, ui.m_cbxScnrImprPrintOrientation,
                                               ui.m_lblScnrImprCtWidth, ui.m_lblScnrImprCtSeed, ui.m_spnScnrImprCtWidth,
                                               ui.m_spnScnrImprCtSeed, ui.m_seprScnrImprPreview, ui.m_btnScnrImprPreview} +
                                  startWidgets)
            widget->setToolTip(notUsed);
    }

    // R16.
    if (ui.m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
    // The ink figure is filled in above, yet both labels end hidden after each refresh that gets
    // this far.
    ui.m_lblScnrImprInkRemainTitle->hide();
    ui.m_lblScnrImprInkRemaining->hide();
}

void NQScannerQTModule::ComputePreviewGeometry(MSXML6StoreSTL& store)
{
    std::u16string width, length;
    // Both sizes are needed; if one is missing, the geometry of the previous refresh stays in
    // force.
    if (!store.GetValue(U16(kFrameWidth).c_str(), width) || !store.GetValue(U16(kFrameLength).c_str(), length))
        return;
    imprinter::PreviewGeometry geometry = imprinter::ComputePreviewGeometry(QString::fromStdU16String(width).toInt(),
                                                                           QString::fromStdU16String(length).toInt());
    m_dPreviewScale = geometry.scale;
    m_nPreviewStartWidth = geometry.width;
    m_nPreviewStartHeight = geometry.height;
    // Caps the start position in the refresh and scales the offset in DrawImprinterPreview.
    m_dMaxStartPos = geometry.pageLengthInches;
    m_pPreviewFrame->setMaximumWidth(geometry.width);
}

void NQScannerQTModule::BuildImprinterstring()
{
    // Collects the parts from the controls, the reverse of the parsing in the refresh. The
    // counter's digits and start are not among them, as they have nodes of their own.
    Ui::NQScannerQTModuleImprPanel& ui = *m_uiImprPanel;
    imprinter::EscapeFields fields;
    fields.date = ui.m_btnScnrImprDate->isChecked();
    fields.dateSeparator = SeparatorText(ui.m_cbxScnrImprDateSep);
    fields.time = ui.m_btnScnrImprTime->isChecked();
    fields.timeSeparator = SeparatorText(ui.m_cbxScnrImprTimeSep);
    fields.templateText = ui.m_edtScnrImprTemplate->text();
    fields.counter = ui.m_btnScnrImprCounter->isChecked();
    const QString escape = imprinter::BuildEscapeString(fields);
    StoreDocChange([&] { return WriteSettingText(ImprinterNode("PrinterEscString"), escape, true); });
}

bool NQScannerQTModule::validateNumChars(QString& text) const
{
    // The lengths of the user and computer names go into the check too, so the answer does not
    // rest on the template alone.
    return imprinter::FitsPrintedLength(text, m_qstrUserName.size(), m_qstrComputerName.size());
}

void NQScannerQTModule::on_m_chkScnrImprUse_toggled(bool _bChecked)
{
    // Closes the pop-up first, since it belongs to an imprinter that is being switched off.
    if (!_bChecked && m_pPreviewFrame->isVisible())
        onHideImprPreview();
    const bool stored = StoreDocEdit([&](MSXML6StoreSTL& store) {
        if (!store.SelectNode(kImprinterItems))
            return false;
        if (_bChecked) {
            // The item the panel shows is the one taken into use (the first before any refresh).
            if (!m_qstrImprinterItem.isEmpty() && !store.SelectNode(U16(m_qstrImprinterItem).c_str()))
                return false;
            // Applies to the shown item or, before the first refresh, to the first item, which the
            // lookup above left selected.
            store.SetAttribute(u"IsSet", u"true");
        } else {
            // Switching off clears the flag on each item of the list, not just on the one shown.
            do
                store.SetAttribute(u"IsSet", u"false");
            while (store.MoveToNextSelected());
        }
        return true;
    });
    if (stored && !m_pConnector)
        UpdateDocSettings();
}

void NQScannerQTModule::on_m_cbxScnrImprType_currentIndexChanged(int _nIndex)
{
    // The entry's data holds the type name that the refresh looks up; an entry with any other data
    // selects BottomAfter.
    const bool topBefore = m_uiImprPanel->m_cbxScnrImprType->itemData(_nIndex).toString() == "TopBefore";
    // The chosen item becomes the one in use and the current one; the other is neither.
    auto mark = [](MSXML6StoreSTL& document, bool chosen) {
        const char16_t* flag = chosen ? u"true" : u"false";
        return document.SetAttribute(u"IsSet", flag) && document.SetAttribute(u"IsCurrent", flag);
    };
    // mark acts on the selected node, so each lookup must come directly before its mark. The chain
    // stops at the first failure, and a document lacking either item makes the whole edit report
    // false.
    const bool stored = StoreDocEdit([&](MSXML6StoreSTL& store) {
        return store.SelectNode(u"/.//Item[@Name='Imprinter'][@Type='TopBefore']") && mark(store, topBefore) &&
               store.SelectNode(u"/.//Item[@Name='Imprinter'][@Type='BottomAfter']") && mark(store, !topBefore);
    });
    if (stored && !m_pConnector)
        UpdateDocSettings();
}

void NQScannerQTModule::WriteImprinterEnum(const QString& node, const QMap<QString, bool>& values)
{
    // Callers pass each value of the setting with its flag, so the former choice is switched off
    // in the same change as the new one is switched on.
    StoreDocChange([&] { return WriteEnumSetting(ImprinterNode(node), values, true); });
}

void NQScannerQTModule::on_m_cbxScnrImprPrintOrientation_currentIndexChanged(int _nIndex)
{
    QMap<QString, bool> values;
    // Entry 2, for instance, sets "90" to true and "270", "0" and "180" to false.
    for (int i = 0; i < 4; ++i)
        values[kRotations[i]] = i == _nIndex;
    WriteImprinterEnum("FontRotations", values);
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
}

void NQScannerQTModule::on_m_cbxScnrImprFontType_currentIndexChanged(int _nIndex)
{
    WriteImprinterEnum("FontType", {{"0", _nIndex == 0}, {"1", _nIndex == 1}, {"2", _nIndex == 2}, {"3", _nIndex == 3}});
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
}

void NQScannerQTModule::on_m_chkScnrImprFixedWidth_toggled(bool _bChecked)
{
    WriteImprinterEnum("FontStyle", {{"Fixed", _bChecked}, {"Normal", !_bChecked}});
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
}

void NQScannerQTModule::on_m_chkScnrImprClean_toggled(bool _bChecked)
{
    // No redraw here, as DrawImprinterPreview does not look at the cleaning box.
    WriteImprinterEnum("Cleaning", {{"On", _bChecked}, {"Off", !_bChecked}});
}

void NQScannerQTModule::on_m_cbxScnrImprPages_currentIndexChanged(int _nIndex)
{
    // Stores the entry's index itself, 0 or 1, which is how the refresh reads it back.
    StoreDocEdit([&](MSXML6StoreSTL& store) {
        return store.SelectNode(U16(ImprinterNode("Pages/Range/Value")).c_str()) &&
               store.SetText(U16(QString::number(_nIndex)).c_str());
    });
}

// Date, time, counter and the two separators: the preview, then the escape string.
void NQScannerQTModule::on_m_btnScnrImprDate_toggled(bool)
{
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
    // The string holds all these parts together, so a change to one of them writes it whole.
    BuildImprinterstring();
}

// The argument does not matter in this handler and the next three: the date handler ignores it and
// reads the controls itself.
void NQScannerQTModule::on_m_btnScnrImprTime_toggled(bool _bChecked) { on_m_btnScnrImprDate_toggled(_bChecked); }
void NQScannerQTModule::on_m_btnScnrImprCounter_toggled(bool _bChecked) { on_m_btnScnrImprDate_toggled(_bChecked); }
void NQScannerQTModule::on_m_cbxScnrImprDateSep_currentIndexChanged(int) { on_m_btnScnrImprDate_toggled(false); }
void NQScannerQTModule::on_m_cbxScnrImprTimeSep_currentIndexChanged(int) { on_m_btnScnrImprDate_toggled(false); }

void NQScannerQTModule::on_m_edtScnrImprTemplate_textChanged(QString _qstrText)
{
    QLineEdit* edit = m_uiImprPanel->m_edtScnrImprTemplate;
    // Cursor and text are worked on as copies; the edit itself is changed only at the end, and
    // only if the checks altered the text.
    int cursor = edit->cursorPosition();
    QString text = _qstrText;
    const QPoint tipPlace = edit->mapToGlobal(QPoint(0, 0));
    // A refused edit goes back to the last text accepted here.
    auto refuse = [&](const QString& message) {
        text = m_qstrAcceptedTemplate;
        // Limited to the length of the restored text, so the cursor cannot end up past its end.
        cursor = std::min(m_nAcceptedTemplateCursor, static_cast<int>(text.size()));
        QToolTip::showText(tipPlace, message, edit);
    };
    // Forbidden characters are just dropped and the rest of the edit is kept, whereas too many
    // tokens or too long a text takes back the whole edit. Those two checks see the text after the
    // dropping.
    const QString allowed = imprinter::RemoveForbiddenCharacters(text, cursor);
    if (allowed != text) {
        text = allowed;
        QToolTip::showText(tipPlace, tr("The imprinter text may not contain the backtick (`) or non-printable ASCII characters"),
                           edit);
    }
    if (imprinter::CountTokens(text) > imprinter::kMaxTokens)
        refuse(tr("Maximum allowed tokens are %1").arg(imprinter::kMaxTokens));
    else if (!validateNumChars(text))
        refuse(tr("The string cannot be longer than %1 characters").arg(imprinter::kMaxPrintedLength));
    if (text != _qstrText) {
        // The user's edit is undone and what the checks keep of it made again, so an undo
        // afterwards goes back to the text before the edit, never to a refused one.
        QSignalBlocker blocker(edit);
        // Example: "ab" becomes "ab`c" by pasting. The undo returns to "ab" and the replacement
        // inserts "c", so the next undo leads to "ab". The blocker above keeps these two steps
        // from entering this handler again.
        edit->undo();
        ReplaceByEditing(edit, text);
        edit->setCursorPosition(cursor);
    }
    // Recorded on each pass, changed or not, as the state a later refusal returns to.
    m_qstrAcceptedTemplate = text;
    m_nAcceptedTemplateCursor = cursor;
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
}

void NQScannerQTModule::on_m_edtScnrImprTemplate_editingFinished()
{
    // The document is written once the edit is finished; single keystrokes update only the
    // accepted text and the preview.
    BuildImprinterstring();
}

void NQScannerQTModule::on_m_btnScnrImprInsert_pressed()
{
    QToolButton* button = m_uiImprPanel->m_btnScnrImprInsert;
    // Opens at the button's lower left corner, and exec returns only when the menu has closed.
    m_pTokenMenu->exec(button->mapToGlobal(QPoint(0, button->height())));
}

void NQScannerQTModule::onAddToken()
{
    // Works only when an action's signal makes the call; from anywhere else there is no action to
    // read and nothing is inserted.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    m_uiImprPanel->m_btnScnrImprInsert->setDown(false);
    // Replaces any selected text and emits textChanged, so the token passes the template checks
    // before the escape string is built from the result.
    m_uiImprPanel->m_edtScnrImprTemplate->insert(action->data().toString());
    BuildImprinterstring();
}

void NQScannerQTModule::onTokenMenuShown()
{
    QSignalBlocker blocker(m_uiImprPanel->m_btnScnrImprInsert);
    // Changes only the button's look; its signals are blocked meanwhile, so no handler reacts.
    m_uiImprPanel->m_btnScnrImprInsert->setDown(true);
}

void NQScannerQTModule::onTokenMenuDone()
{
    QSignalBlocker blocker(m_uiImprPanel->m_btnScnrImprInsert);
    m_uiImprPanel->m_btnScnrImprInsert->setDown(false);
}

void NQScannerQTModule::on_m_spnScnrImprCtSeed_valueChanged(int)
{
    // Stepping through values only redraws; the start number is stored when editing finishes.
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
}

void NQScannerQTModule::on_m_spnScnrImprCtSeed_editingFinished()
{
    QSpinBox* counterStart = m_uiImprPanel->m_spnScnrImprCtSeed;
    StoreDocChange([&] { return WriteRangeSetting(ImprinterNode("CounterStart"), counterStart, -1, true); });
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
}

void NQScannerQTModule::on_m_spnScnrImprCtWidth_editingFinished()
{
    QSpinBox* digits = m_uiImprPanel->m_spnScnrImprCtWidth;
    StoreDocChange([&] { return WriteRangeSetting(ImprinterNode("CounterDigits"), digits, -1, true); });
    if (m_uiImprPanel->m_btnScnrImprPreview->isChecked())
        DrawImprinterPreview();
}

void NQScannerQTModule::on_m_spnScnrImprCtWidth_valueChanged(int _nValue)
{
    const bool preview = m_uiImprPanel->m_btnScnrImprPreview->isChecked();
    if (preview)
        DrawImprinterPreview();
    // Refused digits are shown as stored again: the counter start then keeps its own.
    QSpinBox* digits = m_uiImprPanel->m_spnScnrImprCtWidth;
    // Unlike the counter start, the digits are stored on each change, because the limit below must
    // rest on a stored width.
    if (!StoreDocChange([&] { return WriteRangeSetting(ImprinterNode("CounterDigits"), digits, -1, true); }))
        return;
    if (preview)
        DrawImprinterPreview();
    QSpinBox* seed = m_uiImprPanel->m_spnScnrImprCtSeed;
    // A width of 3 gives 999. The clamp to 9 digits keeps the result, at most 999999999, within an
    // int.
    const int limit = static_cast<int>(std::pow(10.0, std::clamp(_nValue, 0, 9))) - 1;
    // The value is lowered and stored before the maximum is set. The other way round, setMaximum
    // would cut the value by itself, this test would never hold and the new start would not be
    // written.
    if (seed->value() > limit) {
        seed->setValue(limit);
        on_m_spnScnrImprCtSeed_editingFinished();
    }
    seed->setMaximum(limit);
}

void NQScannerQTModule::updateStartPos(QSlider* slider, int delayMs)
{
    MSXML6StoreSTL store;
    HRESULT read = S_OK;
    // The range is read afresh, not taken from the last refresh. A null slider skips the reading
    // and storing and only redraws the preview.
    if (slider && !ReadSupportedSettings(store, &read)) {
        SettingsChangeNotStored(read); // the slider goes back to the stored position
        return;
    }
    std::u16string minimum, maximum, step;
    const QString path = ImprinterNode("TopOffset/Range/Value");
    if (slider && store.SelectNode(U16(path).c_str()) &&
        store.GetAttribute(u"Minimum", minimum) && store.GetAttribute(u"Maximum", maximum) &&
        store.GetAttribute(u"Step", step)) {
        const RulerUnits units = StartPositionUnits();
        const double minU = toUnits(ParseDoubleC(minimum.c_str()), units);
        const double maxU = toUnits(ParseDoubleC(maximum.c_str()), units);
        double stepU = toUnits(ParseDoubleC(step.c_str()), units);
        if (stepU == 0)
            stepU = 1;
        m_dStartPosStep = stepU;
        // Tick 25 with a step of 0.1 is position 2.5.
        double position = slider->value() * stepU;
        // The slider's ends are rounded to whole steps and can pass the real range: a maximum of
        // 13.8 with step 0.5 gives 28 ticks, or 14.0, which is brought back to 13.8 here.
        if (position < minU)
            position = minU;
        else if (position > maxU)
            position = maxU;
        // The document keeps inches with one decimal whatever unit is shown: 2.54 inches is queued
        // as "2.5". The label below shows the position in the display unit.
        QueueSettingChange({path, QString(), QString::number(toInches(position, units), 'f', 1)}, delayMs);
        m_uiImprPanel->m_lblScnrImprStartPosVal->setText(QString("%1 %2").arg(position, 0, 'f', 1).arg(toString(units)));
    }
    DrawImprinterPreview();
}

void NQScannerQTModule::on_m_sldrScnrImprStartPos_valueChanged(int _nValue, int _nTimeout)
{
    QSlider* slider = m_uiImprPanel->m_sldrScnrImprStartPos;
    // Uses the step cached by the last refresh or store, so the label follows the slider without
    // reading the document.
    m_uiImprPanel->m_lblScnrImprStartPosVal->setText(
        QString("%1 %2").arg(_nValue * m_dStartPosStep, 0, 'f', 1).arg(toString(StartPositionUnits())));
    DrawImprinterPreview();
    // While the slider is dragged only the label and the preview follow; the position is queued
    // when it is released.
    if (!slider->isSliderDown())
        updateStartPos(slider, _nTimeout);
}

void NQScannerQTModule::on_m_sldrScnrImprStartPos_sliderReleased()
{
    // The final position of a drag, queued with a delay of 500 ms.
    updateStartPos(m_uiImprPanel->m_sldrScnrImprStartPos, 500);
}

// ---- the preview pop-up ----

void NQScannerQTModule::UpdatePreviewString()
{
    Ui::NQScannerQTModuleImprPanel& ui = *m_uiImprPanel;
    imprinter::EscapeFields fields;
    fields.date = ui.m_btnScnrImprDate->isChecked();
    fields.dateSeparator = SeparatorText(ui.m_cbxScnrImprDateSep);
    fields.time = ui.m_btnScnrImprTime->isChecked();
    fields.timeSeparator = SeparatorText(ui.m_cbxScnrImprTimeSep);
    fields.templateText = ui.m_edtScnrImprTemplate->text();
    fields.counter = ui.m_btnScnrImprCounter->isChecked();
    // Takes the same fields as BuildImprinterstring, plus the names and the counter's start and
    // digits, so the preview shows the controls' present state even before it is stored.
    m_qstrPreviewText = imprinter::PreviewText(fields, m_qstrUserName, m_qstrComputerName, ui.m_spnScnrImprCtSeed->value(),
                                               ui.m_spnScnrImprCtWidth->value());
}

void NQScannerQTModule::DrawImprinterPreview()
{
    // Handlers may call this before the panel or its preview widget exists.
    if (!m_uiImprPanel || !m_pImprPreview)
        return;
    Ui::NQScannerQTModuleImprPanel& ui = *m_uiImprPanel;
    QSlider* slider = ui.m_sldrScnrImprStartPos;
    // The offset depends on the height and page length cached by the refresh, so it is only as
    // current as the last one.
    m_pImprPreview->setOffset(imprinter::PreviewOffset(m_nPreviewStartHeight, slider->value(),
                                                       slider->maximum() - slider->minimum(), m_dMaxStartPos));
    QFont font = m_pImprPreview->font();
    // The widget still has the font of the previous drawing, so weight and underline are cleared
    // before the chosen style is applied.
    font.setWeight(QFont::Normal);
    font.setUnderline(false);
    // Starts from the base font each time, so the doubling below does not build up over redraws. A
    // 12 point font at scale 0.5 would be 6 points and is raised to 8; the double size is then 16.
    double size = std::max(8.0, m_fontPreview.pointSizeF() * m_dPreviewScale);
    switch (ui.m_cbxScnrImprFontType->currentIndex()) {
    case 1: font.setWeight(QFont::Bold); break;
    case 2: font.setUnderline(true); break;
    case 3: size *= 2; break;
    default: break;
    }
    font.setPointSizeF(size);
    m_pImprPreview->setFont(font);
    // The entries follow kRotations, and the preview turns the opposite way: 270 is drawn at 90,
    // 90 at 270, while 180 and 0 stay as they are. The default case covers entry 1, which is "0",
    // and an empty selection.
    switch (ui.m_cbxScnrImprPrintOrientation->currentIndex()) {
    case 0:
        m_pImprPreview->setIsStacked(false);
        m_pImprPreview->setRotation(90);
        m_pImprPreview->setEndsAtOrigin(false);
        break;
    case 2:
        m_pImprPreview->setIsStacked(false);
        m_pImprPreview->setRotation(270);
        m_pImprPreview->setEndsAtOrigin(true);
        break;
    case 3:
        m_pImprPreview->setIsStacked(true);
        m_pImprPreview->setRotation(180);
        m_pImprPreview->setEndsAtOrigin(true);
        break;
    default:
        m_pImprPreview->setIsStacked(true);
        m_pImprPreview->setRotation(0);
        m_pImprPreview->setEndsAtOrigin(false);
        break;
    }
    // Fills m_qstrPreviewText, which the next line shows, so the order matters.
    UpdatePreviewString();
    m_pImprPreview->setText(m_qstrPreviewText);
    m_pImprPreview->repaint();
}

QPoint NQScannerQTModule::PreviewAnchor() const
{
    QToolButton* button = m_uiImprPanel->m_btnScnrImprPreview;
    // Two pixels beyond the button's lower right corner, in screen coordinates. Opening, closing
    // and following all use this point, so the pop-up stays attached to the button.
    return button->mapToGlobal(QPoint(button->width(), button->height())) + QPoint(2, 2);
}

void NQScannerQTModule::OpenPreview()
{
    DrawImprinterPreview();
    // An earlier closing left the end of the animation tied to hiding the frame; left in place, it
    // would hide the pop-up as soon as it had opened.
    disconnect(m_pPreviewAnimation, &QPropertyAnimation::finished, m_pPreviewFrame, &QWidget::hide);
    const QPoint anchor = PreviewAnchor();
    m_pPreviewAnimation->setDuration(250);
    m_pPreviewAnimation->setStartValue(QRect(anchor, QSize(0, 0)));
    m_pPreviewAnimation->setEndValue(QRect(anchor, QSize(m_nPreviewStartWidth, m_nPreviewStartHeight)));
    m_pPreviewAnimation->start();
    FixQTCrash();
    m_pPreviewFrame->show();
    // Following the button starts after one second, well past the 250 ms animation, so the two do
    // not both move the frame.
    QTimer::singleShot(1000, this, &NQScannerQTModule::onPreviewTimer);
    m_uiImprPanel->m_btnScnrImprPreview->setIcon(QIcon(":/images/magnifier--minus.png"));
}

void NQScannerQTModule::on_m_btnScnrImprPreview_toggled(bool _bChecked)
{
    // Acts only when the button and the frame disagree, so a repeated signal does not restart an
    // animation.
    if (_bChecked && !m_pPreviewFrame->isVisible())
        OpenPreview();
    else if (!_bChecked && m_pPreviewFrame->isVisible())
        onHideImprPreview();
}

void NQScannerQTModule::onHideImprPreview()
{
    if (!m_pPreviewFrame || !m_pPreviewFrame->isVisible())
        return;
    // The frame is hidden only after it has shrunk. The unique connection keeps repeated closings
    // from adding further ones.
    connect(m_pPreviewAnimation, &QPropertyAnimation::finished, m_pPreviewFrame, &QWidget::hide, Qt::UniqueConnection);
    const QPoint anchor = PreviewAnchor();
    m_pPreviewAnimation->setDuration(100);
    m_pPreviewAnimation->setStartValue(QRect(anchor, QSize(m_nPreviewStartWidth, m_nPreviewStartHeight)));
    m_pPreviewAnimation->setEndValue(QRect(anchor, QSize(0, 0)));
    m_pPreviewAnimation->start();
    QToolButton* button = m_uiImprPanel->m_btnScnrImprPreview;
    button->setIcon(QIcon(":/images/magnifier--plus.png"));
    // The frame is still visible while it shrinks, so an unblocked setChecked would come back here
    // through the toggled handler and start the closing again.
    QSignalBlocker blocker(button);
    button->setChecked(false);
}

void NQScannerQTModule::onMoveImprPreview()
{
    // Moves only the position and leaves the size as it is.
    if (m_pPreviewFrame)
        m_pPreviewFrame->move(PreviewAnchor());
}

void NQScannerQTModule::onPreviewTimer()
{
    // A hidden frame ends the chain, as no new timer is set; the next OpenPreview starts another.
    if (!m_pPreviewFrame->isVisible())
        return;
    // Follows the button when its window has been moved, and leaves a frame already in place
    // alone.
    if (m_pPreviewFrame->geometry().topLeft() != PreviewAnchor())
        m_pPreviewFrame->move(PreviewAnchor());
    m_pPreviewFrame->raise();
    // Single shots in a row: each run sets up the next one 100 ms later, as long as the frame is
    // visible.
    QTimer::singleShot(100, this, &NQScannerQTModule::onPreviewTimer);
}

void NQScannerQTModule::onPanelShown()
{
    // The flag belongs to the top-level window, which depends on where the panel is embedded.
    // Without the same flag, the pop-up could open behind a window that stays on top.
    QWidget* window = m_pImprPanel ? m_pImprPanel->window() : nullptr;
    if (window && (window->windowFlags() & Qt::WindowStaysOnTopHint))
        m_pPreviewFrame->setWindowFlags(m_pPreviewFrame->windowFlags() | Qt::WindowStaysOnTopHint);
}
