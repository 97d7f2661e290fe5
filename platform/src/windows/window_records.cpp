// Window records: geometry, parent, control id and text kept beside the message windows.
#include "platform/windows.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/errors.h"

namespace {

// Keeps a record per window handle in one map, guarded by one mutex, and answers the window calls
// from it. CreateWindowRecord makes the message window first and then its record; the window's
// procedure wrapper erases the record on WM_DESTROY. The other calls take the lock, look the
// record up and read or change it, so a call on an unknown handle fails softly with the last error
// set. Positions are stored relative to the parent and turned into screen positions by adding up
// the chain of parents. The mutex is not recursive, so callbacks run only after it is released.
struct WindowRecord {
    HWND parent = nullptr;
    int controlId = 0;
    RECT rect{};   // in the parent's client coordinates
    std::u16string text;
    void* attachment = nullptr;
    std::function<void(const RECT&)> observer;
    int locks = 0;
    int redraws = 0;
};

std::mutex& RecordsLock()
{
    static std::mutex lock;
    return lock;
}

std::map<HWND, WindowRecord>& Records()
{
    static std::map<HWND, WindowRecord> records;
    return records;
}

// The record of a window, or null with ERROR_INVALID_WINDOW_HANDLE; the caller holds the lock.
WindowRecord* FindRecord(HWND window)
{
    // The returned pointer is good only while the lock is held, because ForgetRecord may erase the
    // entry as soon as it is free.
    auto found = Records().find(window);
    if (found == Records().end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return &found->second;
}

// Screen position of the record's client origin; the caller holds the lock.
POINT ClientOrigin(HWND window)
{
    POINT origin{0, 0};
    // Adds each ancestor's offset until a record has no parent or is not found. A child at (5, 7)
    // in a parent at (100, 50) that has no parent itself gives (105, 57).
    for (WindowRecord* record = FindRecord(window); record; record = record->parent ? FindRecord(record->parent) : nullptr) {
        origin.x += record->rect.left;
        origin.y += record->rect.top;
    }
    return origin;
}

// Takes the lock itself, so it must not be called with the lock held.
void ForgetRecord(HWND window)
{
    std::lock_guard guard(RecordsLock());
    Records().erase(window);
}

} // namespace

HWND GetParent(HWND window)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    return record ? record->parent : nullptr;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    if (!record || !rect)
        return FALSE;
    // The stored rect gives only the size here; its corner is already part of the summed origin.
    POINT origin = ClientOrigin(window);
    LONG width = record->rect.right - record->rect.left;
    LONG height = record->rect.bottom - record->rect.top;
    *rect = RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND /*insertAfter*/, int x, int y, int width, int height, UINT flags)
{
    // Copied out under the lock and called after it, so that the observer may itself call
    // GetWindowRect or SetWindowPos without deadlock.
    std::function<void(const RECT&)> observer;
    RECT changed{};
    {
        std::lock_guard guard(RecordsLock());
        WindowRecord* record = FindRecord(window);
        if (!record)
            return FALSE;
        RECT& rect = record->rect;
        // The size is taken before the move, since changing left and top alone would alter it.
        // With SWP_NOSIZE, {10, 20, 110, 70} moved to (30, 5) becomes {30, 5, 130, 55}.
        LONG oldWidth = rect.right - rect.left;
        LONG oldHeight = rect.bottom - rect.top;
        if (!(flags & SWP_NOMOVE)) {
            rect.left = x;
            rect.top = y;
        }
        // Negative sizes become 0, which keeps right from falling below left and bottom below top.
        LONG newWidth = (flags & SWP_NOSIZE) ? oldWidth : (width < 0 ? 0 : width);
        LONG newHeight = (flags & SWP_NOSIZE) ? oldHeight : (height < 0 ? 0 : height);
        rect.right = rect.left + newWidth;
        rect.bottom = rect.top + newHeight;
        observer = record->observer;
        changed = rect;
    }
    // Runs on every successful call, even when the rect stayed the same.
    if (observer)
        observer(changed);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int controlId)
{
    std::lock_guard guard(RecordsLock());
    // Only direct children match. If two share an id, the one that comes first in the map's handle
    // order is returned.
    for (auto& [window, record] : Records())
        if (record.parent == dialog && record.controlId == controlId)
            return window;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    std::lock_guard guard(RecordsLock());
    if (!FindRecord(window) || !point)
        return FALSE;
    POINT origin = ClientOrigin(window);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

BOOL LockWindowUpdate(HWND window)
{
    // Null succeeds without touching a count, so locks is a tally of lock calls and not the
    // current state.
    if (!window)
        return TRUE;
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    if (!record)
        return FALSE;
    ++record->locks;
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* /*updateRect*/, void* /*region*/, UINT /*flags*/)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    if (!record)
        return FALSE;
    ++record->redraws;
    return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    if (!record)
        return FALSE;
    record->text = text ? text : u"";
    return TRUE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    if (!record || !buffer || size <= 0)
        return 0;
    // One place is kept for the terminator: a text of 5 units with size 4 gives 3 units, the null
    // and a return value of 3.
    int count = static_cast<int>(std::min<std::size_t>(record->text.size(), static_cast<std::size_t>(size - 1)));
    record->text.copy(buffer, static_cast<std::size_t>(count));
    buffer[count] = u'\0';
    return count;
}

int GetSystemMetrics(int index)
{
    return (index == SM_CXDLGFRAME || index == SM_CYDLGFRAME) ? 3 : 0;
}

namespace platform {

HWND CreateWindowRecord(HWND parent, int controlId, const RECT& rect, WindowProcedure procedure)
{
    // The lock covers only this check and is free again before the window is created, as the
    // window's procedure may need it.
    if (parent) {
        std::lock_guard guard(RecordsLock());
        if (!FindRecord(parent))
            return nullptr;
    }
    // The record goes when its message window is destroyed, so no handle outlives it.
    HWND window = CreateMessageWindow([procedure](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        // The caller's procedure runs before the record is erased, so it can still read its
        // attachment, text and geometry while handling WM_DESTROY.
        LRESULT result = procedure ? procedure(hwnd, message, wParam, lParam) : 0;
        if (message == WM_DESTROY)
            ForgetRecord(hwnd);
        return result;
    });
    if (!window)
        return nullptr;
    std::lock_guard guard(RecordsLock());
    WindowRecord& record = Records()[window];
    record.parent = parent;
    record.controlId = controlId;
    record.rect = rect;
    return window;
}

// The pointer is only stored; erasing the record does not free what it points to.
void SetWindowAttachment(HWND window, void* attachment)
{
    std::lock_guard guard(RecordsLock());
    if (WindowRecord* record = FindRecord(window))
        record->attachment = attachment;
}

void* GetWindowAttachment(HWND window)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    return record ? record->attachment : nullptr;
}

// Replaces the earlier observer; an empty function turns notification off.
void SetWindowGeometryObserver(HWND window, std::function<void(const RECT&)> observer)
{
    std::lock_guard guard(RecordsLock());
    if (WindowRecord* record = FindRecord(window))
        record->observer = std::move(observer);
}

int WindowLockCount(HWND window)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    return record ? record->locks : 0;
}

int WindowRedrawCount(HWND window)
{
    std::lock_guard guard(RecordsLock());
    WindowRecord* record = FindRecord(window);
    return record ? record->redraws : 0;
}

} // namespace platform
