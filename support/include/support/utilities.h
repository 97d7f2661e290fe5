// Small system utilities: the module's own path, "C"-locale formatting, string helpers, the
// message-pumping wait, the search-path extension and the maker's folders.
//
// None of them throws; failure is reported by the result. Folder results end with a backslash.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/modules.h"
#include "platform/types.h"

// Module and system.

// Stores the deliverable's own module handle for GetModulePath.
void SetModuleInstance(HMODULE module);
// The full path of the stored module (at most 1024 characters); empty when it cannot be read.
std::u16string GetModulePath();
// True when the system offers a 32-bit system folder (the call exists and is implemented).
bool Is64BitWindows();

// Formatting in the "C" locale, whatever the user's settings (a decimal point is a point).

// The formatted text, sized exactly; empty when the format is malformed.
std::u16string FormatStringC(const char16_t* format, ...);
std::u16string FormatStringCV(const char16_t* format, va_list args);
// Formats into buffer (size in characters, terminator included): the number of characters written;
// when the text does not fit, the buffer holds an empty string and the result is negative.
int FormatBufferC(char16_t* buffer, std::size_t size, const char16_t* format, ...);

// Strings.

// Whether some entry equals the text exactly.
bool ContainsString(const std::vector<std::u16string>& list, const std::u16string& text);
// Replaces every oldChar in place; the number of replacements.
std::size_t ReplaceChar(std::u16string& text, char16_t oldChar, char16_t newChar);
// A copy with ASCII letters a-z in upper case; every other character unchanged.
std::u16string ToUpperString(const std::u16string& text);
std::u16string CopyWString(const std::u16string& text);

// Waiting.

// Waits for the handle while dispatching the calling thread's messages: input never ends the wait.
// Once the time is used up, each further round waits 50 ms, and the wait ends at the first round
// that passes without input. milliseconds may be 0 or INFINITE. Returns WAIT_OBJECT_0,
// WAIT_TIMEOUT or WAIT_FAILED (last error set).
DWORD WaitWithMessagePump(HANDLE handle, DWORD milliseconds);
// What WaitWithMessagePumpUntilQuit answers when a WM_QUIT ended the wait.
inline constexpr DWORD kWaitEndedByQuit = 0x00000400;
// As WaitWithMessagePump, except that a WM_QUIT among the messages ends the wait, as it ends
// every modal loop: kWaitEndedByQuit, and the quit is posted again (PostQuitMessage with its
// code) for the loops outside. For waits another thread must be able to end, by posting WM_QUIT.
DWORD WaitWithMessagePumpUntilQuit(HANDLE handle, DWORD milliseconds);

// Search path.

// Puts the shared folder in front of the emulated environment's "Path" once per process tree:
// true at once when the environment variable named marker exists; otherwise false when "Path" is
// empty or unreadable; sets "Path" and the marker (value "true") and answers whether that worked.
bool AddFolderToPath(const char16_t* marker);
// Stores the common program files folder followed by "Corvane\" as the shared folder, then
// AddFolderToPath(marker). False when the folder cannot be read or the path cannot be set.
bool AddCommonFilesToPath(const char16_t* marker);

// Maker folders: true with the folder in output, false when the system folder cannot be read
// (output left as far as it was built).

// The common application-data folder, company and subfolder (one leading and one trailing
// backslash of the subfolder are dropped). With create, the result is CreateFolderTree(output,
// grant). The system folder's error code is left as the thread's last error.
bool GetCommonAppDataFolder(const char16_t* company, const char16_t* subfolder, std::u16string& output, bool create,
                            bool grant);
bool GetCommonFilesFolder(std::u16string& output);
// The x86 common program files folder, or the common one when that cannot be read.
bool GetCommonFilesX86Folder(std::u16string& output);
bool GetProgramFilesFolder(const char16_t* name, std::u16string& output);
// The model's data folder: below Program Files (x86) on 64-bit Windows, else GetProgramFilesFolder.
bool GetModelFolder(const char16_t* name, std::u16string& output);

// Folder creation.

// Makes sure the folder part of path exists (a path naming a folder ends with a backslash),
// creating the missing folders from the top down; each new one gets GrantUsersFullControl when
// grant is set. True when the folder exists at the end.
bool CreateFolderTree(const std::u16string& path, bool grant);
// Grants users of the machine what they may have on a folder the system writes: read and enter,
// with write for its owner only. No all-users write is ever granted, since privileged code writes
// these folders and others must not plant files there. True when the folder now has that access.
bool GrantUsersFullControl(const std::u16string& folder);

namespace support::detail {

// The steps WaitWithMessagePump takes, so its rounds can be driven without a real clock or queue.
struct MessagePumpOps {
    DWORD (*waitForHandleOrInput)(void* context, HANDLE handle, DWORD milliseconds);
    void (*dispatchQueuedMessages)(void* context);
    DWORD (*tickCount)(void* context);
    void* context;
};
DWORD WaitWithMessagePump(const MessagePumpOps& ops, HANDLE handle, DWORD milliseconds);

} // namespace support::detail
