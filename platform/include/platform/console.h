// Console control events from process signals, and the message box stand-in.
#pragma once

#include "platform/types.h"

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// Adds (add TRUE) or removes a console control handler. The signals become control events:
// SIGINT -> CTRL_C_EVENT, SIGQUIT -> CTRL_BREAK_EVENT, SIGTERM -> CTRL_CLOSE_EVENT,
// SIGHUP -> CTRL_LOGOFF_EVENT. Handlers run on a dedicated thread of the layer, the most
// recently added first, until one returns TRUE; when none does, the signal's default action
// ends the process. A null handler with add TRUE makes this process ignore CTRL_C_EVENT (FALSE
// undoes that). Removing a handler that was not added gives ERROR_INVALID_PARAMETER. The
// signals are claimed when the first handler (or the null handler) is added; one that is ignored
// then (nohup, a background job of a script) stays ignored. Thread-safe.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// Nobody sits at this machine's screen: the box is not shown. Its caption and text go to
// standard error as one line, and the default button of the type (the first, or the one
// MB_DEFBUTTON2..4 names) is returned at once. 0 with ERROR_INVALID_PARAMETER for an unknown
// button set. The window argument is ignored.
int MessageBoxW(void* window, LPCWSTR text, LPCWSTR caption, UINT type);
