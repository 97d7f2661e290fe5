// Starting programs: SpawnProcess (host paths, argument vector) and CreateProcessW on top of it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "process_object.h"
#include "spawn_environment.h"

extern char** environ;

namespace platform {
namespace {

// The child's host environment: ours, with the extra variables and the Windows context.
std::vector<std::string> ChildEnvironment(const SpawnOptions& options, const std::u16string& commandLine)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::size_t equals = text.find('=');
        if (equals != std::string::npos && equals != 0)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["PLATFORM_ROOT"] = MachineRoot().string();
    variables[kWindowsEnvironmentVariable] = SerializedEnvironment();
    variables[processes::kCommandLineVariable] = ToUtf8(commandLine);
    for (const auto& [name, value] : options.environment)
        variables[name] = value;
    std::vector<std::string> flat;
    for (const auto& [name, value] : variables)
        flat.push_back(name + "=" + value);
    return flat;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

DWORD CheckProgram(const std::filesystem::path& program)
{
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// Owns the spawn attribute objects.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// A program's own log holds at most this much from its earlier runs: a longer one is kept as
// "<log>.old" (replacing the one before) and the run starts a new log.
constexpr off_t kMaxOutputLogBytes = 1 << 20;

void SetAsideIfLong(const std::filesystem::path& log)
{
    struct stat st {};
    if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxOutputLogBytes)
        ::rename(log.c_str(), (log.string() + ".old").c_str());
}

// The detached child's standard output and error: its log, else the one the environment
// names for every detached program, else /dev/null.
UniqueFd OpenOutputLog(std::filesystem::path log)
{
    if (!log.empty())
        SetAsideIfLong(log);
    if (const char* shared = std::getenv("Q480_DETACHED_OUTPUT"); log.empty() && shared)
        log = shared;
    if (!log.empty()) {
        UniqueFd file(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.valid())
            return file;
    }
    return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

// A session of its own and nothing of this process's terminal. `output` stays open until the
// child is started.
void Detach(SpawnActions& spawn, const UniqueFd& output)
{
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSID);
    if (output.valid()) {
        posix_spawn_file_actions_adddup2(&spawn.actions, output.get(), 1);
        posix_spawn_file_actions_adddup2(&spawn.actions, output.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
}

// The folder the child starts in (empty: ours). A detached child, a service or a server that
// outlives its starter, starts in "/" as daemons do, so it keeps no starter's folder in use.
std::filesystem::path StartingFolder(const SpawnOptions& options)
{
    if (!options.workingFolder.empty())
        return options.workingFolder;
    return options.detached ? std::filesystem::path("/") : std::filesystem::path();
}

HANDLE RegisterChild(pid_t pid)
{
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) { // not expected for an unreaped child
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    auto process = std::make_shared<processes::ProcessObject>(std::move(pidfd), static_cast<DWORD>(pid), true);
    processes::WatchProcess(process);
    return RegisterHandle(process, PROCESS_ALL_ACCESS);
}

} // namespace

HANDLE SpawnProcess(const std::filesystem::path& program, const std::vector<std::u16string>& arguments,
                    const SpawnOptions& options, DWORD* processId)
{
    if (DWORD error = CheckProgram(program); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    if (!options.workingFolder.empty() && !std::filesystem::is_directory(options.workingFolder)) {
        SetLastError(ERROR_DIRECTORY);
        return nullptr;
    }
    std::vector<std::string> argv{program.string()};
    for (const std::u16string& argument : arguments)
        argv.push_back(ToUtf8(argument));
    std::u16string commandLine = options.commandLine;
    if (commandLine.empty()) {
        std::vector<std::u16string> all{WindowsPath(program)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        commandLine = JoinCommandLine(all);
    }
    std::vector<std::string> environment = ChildEnvironment(options, commandLine);
    std::vector<char*> argvPointers = PointersTo(argv);
    std::vector<char*> environmentPointers = PointersTo(environment);

    SpawnActions spawn;
    UniqueFd output;
    if (options.detached) {
        output = OpenOutputLog(options.outputLog);
        Detach(spawn, output);
    }
    // Windows handles are not inherited: only standard input, output and error pass.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    const std::filesystem::path folder = StartingFolder(options);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
    // The folder changes before the program is found: a relative path is taken from ours.
    const std::filesystem::path absoluteProgram = std::filesystem::absolute(program);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, absoluteProgram.c_str(), &spawn.actions, &spawn.attributes, argvPointers.data(),
                              environmentPointers.data());
    if (error != 0) {
        SetLastError(error == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(error));
        return nullptr;
    }
    HANDLE handle = RegisterChild(pid);
    if (handle && processId)
        *processId = static_cast<DWORD>(pid);
    return handle;
}

} // namespace platform

namespace {

// The host path of a program's Windows path; "name.exe" falls back to "name".
std::optional<std::filesystem::path> ProgramHostPath(std::u16string_view windowsPath)
{
    std::optional<std::filesystem::path> path = platform::HostPath(windowsPath);
    if (!path || std::filesystem::exists(*path))
        return path;
    constexpr std::u16string_view kExe = u".exe";
    if (windowsPath.size() > kExe.size() && platform::EqualsNoCase(windowsPath.substr(windowsPath.size() - 4), kExe)) {
        std::optional<std::filesystem::path> bare = platform::HostPath(windowsPath.substr(0, windowsPath.size() - 4));
        if (bare && std::filesystem::exists(*bare))
            return bare;
    }
    return path;
}

constexpr DWORD kCreateSuspended = 0x00000004;

} // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL,
                    DWORD creationFlags, void* environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation)
{
    if (!startupInfo || !processInformation || (!applicationName && !commandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (environment || (creationFlags & kCreateSuspended) || (startupInfo->dwFlags & STARTF_USESTDHANDLES)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::u16string line = commandLine ? std::u16string(commandLine) : std::u16string();
    std::vector<std::u16string> arguments = platform::SplitCommandLine(line);
    std::u16string programName = applicationName ? std::u16string(applicationName)
                                                 : (arguments.empty() ? std::u16string() : arguments.front());
    if (programName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<std::filesystem::path> program = ProgramHostPath(programName);
    if (!program)
        return FALSE; // HostPath set the error
    platform::SpawnOptions options;
    if (currentDirectory) {
        std::optional<std::filesystem::path> folder = platform::HostPath(currentDirectory);
        if (!folder)
            return FALSE;
        options.workingFolder = *folder;
    }
    options.commandLine = line.empty() ? platform::QuoteCommandLineArgument(programName) : line;
    options.detached = (creationFlags & DETACHED_PROCESS) != 0;
    if (!arguments.empty())
        arguments.erase(arguments.begin()); // the program itself
    DWORD processId = 0;
    HANDLE process = platform::SpawnProcess(*program, arguments, options, &processId);
    if (!process)
        return FALSE;
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    processInformation->hProcess = process;
    processInformation->hThread = thread;
    processInformation->dwProcessId = processId;
    processInformation->dwThreadId = processId; // the main thread's id equals the process id
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
