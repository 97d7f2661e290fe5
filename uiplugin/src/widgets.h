// The plug-in's small widgets: NQPanel (a page whose show, hide and resize drive the imprinter
// preview), NQFrame (the preview pop-up, raised when clicked) and CCmbBox (a combo box that opens
// its list right below itself inside a foreign host), and the helpers that size and annotate them.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSpinBox;

class NQPanel : public QWidget {
    Q_OBJECT
public:
    explicit NQPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

signals:
    void shown();
    void hidden();
    void resized();
    void viewChanged(bool _bIsDisplayed);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class NQFrame : public QFrame {
    Q_OBJECT
public:
    explicit NQFrame(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// No meta-object of its own, as the form expects of a promoted combo box.
class CCmbBox : public QComboBox {
public:
    explicit CCmbBox(QWidget* parent = nullptr) : QComboBox(parent) {}
    void SetMovePopup(bool move) { m_bMovePopup = move; }
    void showPopup() override;

private:
    bool m_bMovePopup = false;
};

// A notice in the place of a form's controls while it lives: the controls shown are hidden, the
// notice fills the form's layout and the form keeps the size it had; its end shows them again.
class FormNotice {
public:
    FormNotice(QWidget* form, const QString& text, const QString& objectName);
    ~FormNotice();
    FormNotice(const FormNotice&) = delete;
    FormNotice& operator=(const FormNotice&) = delete;

private:
    QPointer<QWidget> form_;
    QPointer<QLabel> notice_;
    QList<QPointer<QWidget>> hidden_;
    QSize minimumBefore_;
};

// The combo box, and its open list, sized to show every item's whole text, also as its items
// change.
void FitComboBoxToItems(QComboBox* box);
// FitComboBoxToItems on every combo box among the widget's descendants.
void FitComboBoxesToItems(QWidget* widget);
// FitComboBoxesToItems, adjustSize on every descendant widget, then on the widget itself.
void AdjustChildSizes(QWidget* widget);
// The line edit at least as wide as the text needs to show whole; a longer text scrolls in it.
void FitLineEditToText(QLineEdit* edit, const QString& text);
// Items without a tool tip get their text as tool tip.
void SetComboToolTips(QComboBox* box);
// Pads the target's prefix with 2 blanks per digit the reference's maximum has more (1..18 blanks).
void AlignSpinBoxDigits(QSpinBox* reference, QSpinBox* target);
