// QWinWidget: a Qt widget hosted in a foreign native window record.
#include "qtwinmigrate/qwinwidget.h"

#include <QMoveEvent>
#include <QResizeEvent>

#include "platform/windows.h"

QWinWidget::QWinWidget(HWND parentWindow, QObject* parent, Qt::WindowFlags flags)
    : QWidget(static_cast<QWidget*>(platform::GetWindowAttachment(parentWindow)), flags), parentWindow_(parentWindow)
{
    if (parent)
        QObject::setParent(parent);
    window_ = platform::CreateWindowRecord(parentWindow, 0, RECT{0, 0, width(), height()});
    if (!window_)
        return;
    platform::SetWindowAttachment(window_, static_cast<QWidget*>(this));
    platform::SetWindowGeometryObserver(window_, [this](const RECT& rect) {
        FollowRecord(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    });
}

QWinWidget::~QWinWidget()
{
    if (window_)
        DestroyWindow(window_);
}

void QWinWidget::setVisible(bool visible)
{
    if (visible && !testAttribute(Qt::WA_Resized))
        adjustSize();
    QWidget::setVisible(visible);
    // Inside a hidden host widget Qt delivers no resize event yet; the record needs the size now.
    UpdateRecord();
}

void QWinWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    UpdateRecord();
}

void QWinWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateRecord();
}

void QWinWidget::FollowRecord(int x, int y, int width, int height)
{
    following_ = true;
    setGeometry(x, y, width, height);
    following_ = false;
}

void QWinWidget::UpdateRecord()
{
    // The record's observer then sets the geometry the widget already has, which changes nothing.
    if (!following_ && window_)
        SetWindowPos(window_, nullptr, x(), y(), width(), height(), SWP_NOZORDER);
}
