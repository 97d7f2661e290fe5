// The plug-in's small widgets and their helpers.
#include "widgets.h"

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

void AdjustChildSizes(QWidget* widget)
{
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->adjustSize();
    widget->adjustSize();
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
