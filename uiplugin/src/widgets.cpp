// The plug-in's small widgets and their helpers.
#include "widgets.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QSpinBox>

NQPanel::NQPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void NQPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit shown();
    emit viewChanged(true);
}

void NQPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit hidden();
    emit viewChanged(false);
}

void NQPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

NQFrame::NQFrame(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}

void NQFrame::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    raise();
}

void CCmbBox::showPopup()
{
    QComboBox::showPopup();
    if (!m_bMovePopup)
        return;
    // The drop-down container is the box's first frame descendant; inside a foreign host Qt
    // cannot know the host window's place, so the list is put below the box explicitly.
    if (QFrame* popup = findChild<QFrame*>())
        popup->move(mapToGlobal(QPoint(0, height())));
}

namespace {

// The open list's width: what its items take, its frame and, when it scrolls, the scroll bar.
void FitListToItems(QComboBox* box)
{
    QAbstractItemView* list = box->view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (box->count() > box->maxVisibleItems())
        width += list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(width);
    // The list's pop-up is placed with an explicit geometry, which only its own minimum holds.
    list->window()->setMinimumWidth(width);
}

} // namespace

void FitComboBoxToItems(QComboBox* box)
{
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The style's menu-like list narrows the current item's text by a check column its size
    // does not count; a plain item list draws each item at the size it reports.
    if (!qobject_cast<QStyledItemDelegate*>(box->itemDelegate()))
        box->setItemDelegate(new QStyledItemDelegate(box));
    FitListToItems(box);
    QAbstractItemModel* items = box->model();
    for (auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(items, change, box, [box] { FitListToItems(box); });
    QObject::connect(items, &QAbstractItemModel::dataChanged, box, [box] { FitListToItems(box); });
    QObject::connect(items, &QAbstractItemModel::modelReset, box, [box] { FitListToItems(box); });
}

void FitComboBoxesToItems(QWidget* widget)
{
    for (QComboBox* box : widget->findChildren<QComboBox*>())
        FitComboBoxToItems(box);
}

void AdjustChildSizes(QWidget* widget)
{
    FitComboBoxesToItems(widget);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->adjustSize();
    widget->adjustSize();
}

FormNotice::FormNotice(QWidget* form, const QString& text, const QString& objectName)
    : form_(form), minimumBefore_(form->minimumSize())
{
    form->setMinimumSize(form->minimumSize().expandedTo(form->sizeHint()));
    for (QWidget* control : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (control->isHidden())
            continue;
        control->hide();
        hidden_.append(control);
    }
    notice_ = new QLabel(text, form);
    notice_->setObjectName(objectName);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(form->layout()))
        grid->addWidget(notice_, 0, 0, grid->rowCount(), grid->columnCount());
    else if (auto* box = qobject_cast<QBoxLayout*>(form->layout()))
        box->insertWidget(0, notice_, 1);
    else if (form->layout())
        form->layout()->addWidget(notice_);
    notice_->show();
}

FormNotice::~FormNotice()
{
    delete notice_;
    for (const QPointer<QWidget>& control : hidden_)
        if (control)
            control->show();
    if (form_)
        form_->setMinimumSize(minimumBefore_);
}

void FitLineEditToText(QLineEdit* edit, const QString& text)
{
    // The size hint makes room for 17 'x' besides the frame and margins; those stay. The text
    // scrolls unless the room holds it with the cursor and the font's overhanging glyphs.
    const QFontMetrics metrics = edit->fontMetrics();
    const int chrome = edit->sizeHint().width() - metrics.horizontalAdvance(QString(17, QLatin1Char('x')));
    const int overhang = std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    edit->setMinimumWidth(metrics.horizontalAdvance(text) + 1 + overhang + chrome);
}

void SetComboToolTips(QComboBox* box)
{
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i, Qt::ToolTipRole).toString().isEmpty())
            box->setItemData(i, box->itemText(i), Qt::ToolTipRole);
}

void AlignSpinBoxDigits(QSpinBox* reference, QSpinBox* target)
{
    if (!reference || !target)
        return;
    int blanks = 2 * (QString::number(reference->maximum()).size() - QString::number(target->maximum()).size());
    if (blanks > 0 && blanks <= 18)
        target->setPrefix(QString(blanks, QLatin1Char(' ')));
}
