// Qt widgets inside a foreign host's native windows: QWinWidget wraps a host window as the Qt
// parent of a page, QMfcApp starts and ends the Qt application inside a process that has none.
//
// A host window is a window record of the platform (platform/windows.h). When the host attached
// a QWidget to it (SetWindowAttachment), the QWinWidget becomes that widget's child and is seen
// on the host's screen; otherwise it is a hidden top-level widget. Either way it has a record of
// its own, a child of the host window, that follows its geometry and moves it when the host
// calls SetWindowPos on it. GUI thread only.
#pragma once

#include <QWidget>

#include "platform/messages.h"
#include "platform/modules.h"

class QWinWidget : public QWidget {
    Q_OBJECT
public:
    explicit QWinWidget(HWND parentWindow, QObject* parent = nullptr, Qt::WindowFlags flags = {});
    ~QWinWidget() override;

    // The host window given at construction, and this widget's own window record.
    HWND parentWindow() const { return parentWindow_; }
    HWND nativeHandle() const { return window_; }

    // Showing a widget that was never sized first fits it around its children.
    void setVisible(bool visible) override;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FollowRecord(int x, int y, int width, int height);
    void UpdateRecord();

    HWND parentWindow_;
    HWND window_ = nullptr;
    bool following_ = false; // a geometry change that came from the record
};

namespace QMfcApp {
// Creates a QApplication when the process has none and answers true; false when one exists
// (the host's own). The module handle is the host's; it stays loaded while the application lives.
bool pluginInstance(HINSTANCE module = nullptr);
// Deletes the application that pluginInstance created; nothing otherwise.
void unplugInstance();
} // namespace QMfcApp
