// Process handles: opening by id, exit codes, termination, and "is this process alive".
#include <cerrno>
#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/processes.h"
#include "proc_files.h"
#include "process_object.h"

namespace {

using platform::processes::ProcessObject;

// Serves the Windows process-handle calls on top of Linux pidfds. OpenProcess wraps a pidfd in a
// ProcessObject, gives it to the watcher and registers a handle; the other handle calls turn that
// handle back into the object and read the state the watcher sets. The functions at the end take a
// process id and read /proc instead, with the start time to tell a process from a later one with
// the same id. The rights below are those granted whoever owns the process.
constexpr ACCESS_MASK kAnyoneMayAsk =
    SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | READ_CONTROL;

bool MayOpen(DWORD processId, ACCESS_MASK desiredAccess)
{
    // A single bit outside the common rights, such as PROCESS_TERMINATE, makes the owner matter:
    // the caller must then be root or have the same effective user.
    if ((desiredAccess & ~kAnyoneMayAsk) == 0 || ::geteuid() == 0)
        return true;
    std::optional<std::uint32_t> owner = platform::processes::ProcessOwner(processId);
    return owner && *owner == ::geteuid();
}

std::shared_ptr<ProcessObject> ProcessOf(HANDLE handle, ACCESS_MASK needed)
{
    return platform::ReferenceHandleAs<ProcessObject>(handle, needed);
}

} // namespace

HANDLE OpenProcess(ACCESS_MASK desiredAccess, BOOL, DWORD processId)
{
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)));
    if (!pidfd.valid()) {
        SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER : platform::Win32ErrorFromErrno(errno));
        return nullptr;
    }
    if (!MayOpen(processId, desiredAccess)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Not a child in the watcher's sense even when this process started it by other means:
    // its reaping belongs to whoever started it.
    auto process = std::make_shared<ProcessObject>(std::move(pidfd), processId, false);
    // A process that has already ended is still noticed, because its pidfd stays readable after
    // the end.
    platform::processes::WatchProcess(process);
    return platform::RegisterHandle(process, desiredAccess);
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode)
{
    auto process = ProcessOf(handle, 0);
    if (!process)
        return FALSE;
    // Either of the two query rights is enough, so each is tried on its own; asking for both at
    // once would refuse a handle with only the limited one.
    if (!platform::ReferenceHandle(handle, PROCESS_QUERY_INFORMATION) &&
        !platform::ReferenceHandle(handle, PROCESS_QUERY_LIMITED_INFORMATION))
        return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The end is checked before the code is read. The object stores its code before it sets the
    // ended flag, so a code missing after this point stays unknown, as it does for a process that
    // is not a child.
    if (!process->HasEnded()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    std::optional<DWORD> code = process->ExitCode();
    if (!code) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *exitCode = *code;
    return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode)
{
    auto process = ProcessOf(handle, PROCESS_TERMINATE);
    if (!process)
        return FALSE;
    if (process->HasEnded()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // This has to come before the signal: the watcher may reap a child right after the kill and
    // would then report 128 + 9 = 137 instead of the caller's code.
    process->NoteTermination(exitCode);
    if (::syscall(SYS_pidfd_send_signal, process->pidfd(), SIGKILL, nullptr, 0) != 0) {
        // ESRCH means the process ended after the check above, so it gives the same error as that
        // check.
        SetLastError(errno == EPERM || errno == ESRCH ? ERROR_ACCESS_DENIED : platform::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetProcessId(HANDLE handle)
{
    auto process = ProcessOf(handle, 0);
    return process ? process->processId() : 0;
}

namespace platform {

std::optional<std::uint64_t> ProcessStartTime(DWORD processId)
{
    std::optional<processes::ProcStat> stat = processes::ReadProcStat(processId);
    if (!stat)
        return std::nullopt;
    return stat->startTime;
}

std::optional<ProcessUsage> ProcessResourceUsage(DWORD processId)
{
    std::optional<processes::ProcStat> stat = processes::ReadProcStat(processId);
    if (!stat)
        return std::nullopt;
    // Both values are fixed while the system runs, so they are asked for once. At 100 ticks per
    // second, 250 ticks come out as 2.5 seconds.
    static const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    static const auto pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return ProcessUsage{static_cast<double>(stat->cpuTicks) / ticksPerSecond, stat->residentPages * pageBytes};
}

bool IsProcessAlive(DWORD processId, std::uint64_t startTime)
{
    std::optional<processes::ProcStat> stat = processes::ReadProcStat(processId);
    // A zombie keeps its /proc entry until it is reaped, so finding the entry is not enough. The
    // start time rules out a later process that was given the same id.
    return stat && stat->startTime == startTime && stat->state != 'Z' && stat->state != 'X';
}

} // namespace platform
