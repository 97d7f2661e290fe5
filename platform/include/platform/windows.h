// Window records for hosting foreign pages: the geometry, parent, control id and text of a
// window, and the native-window calls a property-sheet page makes on them.
//
// A window record is a message window (messages.h) with a place: its position is kept in its
// parent's client coordinates (a top-level record's in screen coordinates), its client area is
// its whole rectangle (no frame). Records are made by the program that owns the windows (a host
// or a test); a record may carry an attachment (the owner's own object for it, e.g. a widget)
// and an observer that hears every change of its rectangle, so the owner can follow it.
// All calls are thread-safe; observers run on the calling thread, outside the layer's lock.
#pragma once

#include <functional>

#include "platform/gdi.h"
#include "platform/messages.h"
#include "platform/types.h"

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// The parent record; null for a top-level record or an unknown window.
HWND GetParent(HWND window);
// The record's rectangle in screen coordinates. FALSE with ERROR_INVALID_WINDOW_HANDLE.
BOOL GetWindowRect(HWND window, RECT* rect);
// Moves (x, y in the parent's client coordinates) and sizes a record, unless SWP_NOMOVE or
// SWP_NOSIZE; z-order and showing are not modelled. A negative size counts as 0.
// FALSE with ERROR_INVALID_WINDOW_HANDLE.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
// The child record of the dialog with that control id; null with ERROR_CONTROL_ID_NOT_FOUND.
HWND GetDlgItem(HWND dialog, int controlId);
// Screen coordinates to the record's client coordinates. FALSE for an unknown window.
BOOL ScreenToClient(HWND window, POINT* point);
// Painting is not modelled: both record the request and succeed for known windows (null
// unlocks). The counts are for tests.
BOOL LockWindowUpdate(HWND window);
BOOL RedrawWindow(HWND window, const RECT* updateRect, void* region, UINT flags);
// The record's text. GetWindowTextW copies at most size - 1 characters and a terminator and
// returns the characters copied (0 for an unknown window or a null buffer).
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
// SM_CXDLGFRAME and SM_CYDLGFRAME: 3 pixels; any other index 0.
int GetSystemMetrics(int index);

namespace platform {

// Makes a record of the calling thread (rect: position in the parent's client coordinates and
// size). procedure may be empty: such a record answers every message with 0. Destroy it with
// DestroyWindow. Null with ERROR_INVALID_WINDOW_HANDLE for an unknown parent.
HWND CreateWindowRecord(HWND parent, int controlId, const RECT& rect, WindowProcedure procedure = {});
// The owner's object for a record (null when none was set or the window is unknown).
void SetWindowAttachment(HWND window, void* attachment);
void* GetWindowAttachment(HWND window);
// Called with the new rectangle (parent's client coordinates) after every SetWindowPos.
void SetWindowGeometryObserver(HWND window, std::function<void(const RECT&)> observer);
// How often LockWindowUpdate(non-null) and RedrawWindow were called for the record.
int WindowLockCount(HWND window);
int WindowRedrawCount(HWND window);

} // namespace platform
