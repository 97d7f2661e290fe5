// Processes: starting programs with an argument vector, process handles (waitable, exit
// codes, termination), opening any process by id, the process list, the command line, and
// the system's version, user and computer names.
//
// Programs are started directly with an argument vector, never through a shell. A child gets
// this process's host environment plus PLATFORM_ROOT (the machine root) and Q480_WINENV (the
// emulated environment block), inherits no descriptor beyond standard input, output and error,
// and stays in this process's session. Process handles are signalled when the process has
// ended. Exit codes of programs are 8 bits wide on this system; a program ended by a signal
// reports 128 + the signal number, or the code TerminateProcess gave when this process ended it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handles.h"
#include "platform/process_identity.h" // GetCurrentProcessId
#include "platform/threads.h"          // STILL_ACTIVE
#include "platform/types.h"

// ---- access rights ----
inline constexpr ACCESS_MASK PROCESS_TERMINATE = 0x0001;
inline constexpr ACCESS_MASK PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr ACCESS_MASK PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr ACCESS_MASK PROCESS_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

// ---- CreateProcessW ----
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Starts the program named by applicationName, or, when that is null, by the first argument of
// commandLine, which is split into arguments by Windows' rules (blanks and tabs separate;
// "..." groups; 2n backslashes before a quote give n backslashes and the quote acts, 2n+1 give
// n and a literal quote; "" inside a group is a literal quote). The program's Windows path is
// mapped by platform::HostPath; a name ending in ".exe" that does not exist is also tried
// without it. currentDirectory (null: this process's) is a Windows path too.
// The child's GetCommandLineW answers commandLine as given. On success the handles (process:
// PROCESS_ALL_ACCESS; thread: the same process object, as there is no thread object to give)
// belong to the caller, who closes both. Accepted and ignored: the security attributes,
// inheritHandles (nothing is inherited), window and console flags, STARTF_USESHOWWINDOW.
// DETACHED_PROCESS starts the program detached (SpawnOptions::detached) with no output kept.
// Failures (FALSE, last error): ERROR_INVALID_PARAMETER (no program, null info or startup
// info), ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND (no such program or folder),
// ERROR_ACCESS_DENIED (not executable), ERROR_NOT_SUPPORTED (an environment block,
// CREATE_SUSPENDED or STARTF_USESTDHANDLES). Returns once the program has been started.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// Opens a process by id. A handle is signalled once that very process has ended (a later
// process given the same id is another process). Anyone may ask for SYNCHRONIZE and the query
// rights; PROCESS_TERMINATE and other rights on another user's process need root. Null with
// ERROR_INVALID_PARAMETER when no process has that id (id 0 included), ERROR_ACCESS_DENIED.
// A process that has ended but is not yet reaped (a zombie) opens as an ended process.
HANDLE OpenProcess(ACCESS_MASK desiredAccess, BOOL inheritHandle, DWORD processId);

// The exit code, or STILL_ACTIVE while the process runs. Needs PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION. The code of an ended process that this process did not
// start is not known: FALSE with ERROR_NOT_SUPPORTED.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Ends the process at once (SIGKILL); its exit code becomes exitCode as seen from this process.
// Needs PROCESS_TERMINATE. Returns without waiting for the end (wait on the handle for that).
// FALSE with ERROR_ACCESS_DENIED when the process has already ended or may not be signalled.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// The id of the process a handle names; 0 with ERROR_INVALID_HANDLE.
DWORD GetProcessId(HANDLE process);

// This process's command line: the text its parent gave CreateProcessW, or, when it was
// started otherwise, its arguments quoted by Windows' rules with the program as a Windows
// path. The pointer stays valid for the process's lifetime. Never fails.
LPWSTR GetCommandLineW();

// ---- process list ----
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};

// A snapshot of the running processes of this machine: those that work in this machine root
// (another user's process, whose root cannot be read, is listed too). flags must include
// TH32CS_SNAPPROCESS; processId is ignored. The handle is closed with CloseHandle. INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER (no process flag) or ERROR_NOT_ENOUGH_MEMORY.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first / next entry of a snapshot: id, parent id, thread count and the executable's file
// name (no folder; as much of it as fits). entry->dwSize must be at least
// sizeof(PROCESSENTRY32W) (else ERROR_INVALID_PARAMETER). FALSE with ERROR_NO_MORE_FILES (files.h) after
// the last entry, ERROR_INVALID_HANDLE for a handle that is no snapshot.
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// ---- version, user and computer names ----
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

// Fills either structure, chosen by dwOSVersionInfoSize (276 or 284 bytes): Windows NT 6.2,
// build 9200, a workstation. FALSE with ERROR_INSUFFICIENT_BUFFER for another size,
// ERROR_INVALID_PARAMETER for null.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// The name of the user this process runs as. *size: the buffer's characters on entry; on
// success the characters written including the terminator. FALSE with
// ERROR_INSUFFICIENT_BUFFER and *size = the characters needed when it does not fit;
// ERROR_INVALID_PARAMETER for a null size.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);

// The computer's name (the emulated environment's COMPUTERNAME, else the host name), upper
// case, at most 15 characters. *size: the buffer's characters on entry; on success the
// characters written without the terminator. FALSE with ERROR_BUFFER_OVERFLOW and *size = the
// characters needed including the terminator when it does not fit.
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size);

namespace platform {

// Host-side options of SpawnProcess.
struct SpawnOptions {
    // The child's working folder (host path); empty: this process's (a detached child's: "/").
    std::filesystem::path workingFolder;
    // Extra host environment variables for the child (they win over inherited ones).
    std::vector<std::pair<std::string, std::string>> environment;
    // The Windows command line the child's GetCommandLineW reports; empty: one is built.
    std::u16string commandLine;
    // Started apart from this process's terminal, as a service or a server is: a session of its
    // own (no controlling terminal, no signals sent to this process's group), standard input from
    // /dev/null, standard output and error appended to outputLog (when it is empty: to the file
    // the environment variable Q480_DETACHED_OUTPUT names, as tests set it to see what their
    // servers print; else, or when it cannot be opened, to /dev/null). An outputLog over 1 MiB
    // from earlier runs is first kept as "<outputLog>.old", replacing the one before, and the
    // platform writes its lines there only while the log is under 1 MiB, so a program's log
    // never grows much past a megabyte, whatever its run causes. It starts in "/"
    // unless workingFolder names another. Otherwise the child shares the three standard streams,
    // the group and (with no workingFolder) the current folder.
    bool detached = false;
    std::filesystem::path outputLog;
};

// Starts a program (host path) with the arguments after argv[0] (argv[0] is the program).
// Returns a process handle (PROCESS_ALL_ACCESS, the caller closes it) and the id, or null with
// the last error as CreateProcessW sets it. Returns once the program has been started.
HANDLE SpawnProcess(const std::filesystem::path& program, const std::vector<std::u16string>& arguments,
                    const SpawnOptions& options = {}, DWORD* processId = nullptr);

// Splits a command line into arguments by Windows' rules (see CreateProcessW). The first
// argument, the program, follows the program rule: it ends at its closing quote when it starts
// with one, else at a blank, and its backslashes are plain characters.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// One argument quoted so that SplitCommandLine gives it back unchanged (not for the program);
// JoinCommandLine quotes the first argument by the program rule and the others so.
std::u16string QuoteCommandLineArgument(std::u16string_view argument);
std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments);

// The start time of a running (or not yet reaped) process in the kernel's clock ticks since
// boot; together with the id it names one process for good. nullopt when there is none.
std::optional<std::uint64_t> ProcessStartTime(DWORD processId);

// What a process has used so far: its processor time (user and kernel) and its resident
// memory now. nullopt when there is no such process.
struct ProcessUsage {
    double cpuSeconds = 0;
    std::uint64_t residentBytes = 0;
};
std::optional<ProcessUsage> ProcessResourceUsage(DWORD processId);

// Whether the process with that id and start time still runs. A zombie counts as ended; a
// process of another user counts as running.
bool IsProcessAlive(DWORD processId, std::uint64_t startTime);

// The processors the calling thread may run on (its affinity, which a process takes from the
// one that started it, as under taskset), at least one: the machine's count when it cannot be read.
unsigned ProcessorsToRunOn();

} // namespace platform
