// Placing, registering and removing the HAL service copy of an installed scanner.
#include "service_copy.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/devices.h"
#include "platform/error_messages.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "support/service_helpers.h"

namespace machine_setup {
namespace {

namespace fs = std::filesystem;

// Places, registers and removes a scanner's service program, and registers the servers that its
// clients load. The link between an instance and its program is the HAL_PATH registry value, a
// Windows path: it is translated to a host path for file work but passed on untranslated when the
// copy is run. Files must be in place before registration, because the copy registers itself when
// run with a switch. Removal goes the other way round and first looks for another scanner's copy
// that depends on the same class. Functions that return text report success as an empty string.
constexpr char kServiceProgram[] = "scanhalsvc";
constexpr char kDriver[] = "scanlld.so";
// A registration run that has not ended by then counts as failed.
constexpr DWORD kRegistrationWaitMs = 60000;

std::optional<std::u16string> HalPathOf(std::u16string_view instance)
{
    return platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(instance), u"HAL_PATH");
}

// Without a backslash, rfind gives npos and npos + 1 wraps to 0, so the whole text is returned as
// the name.
std::u16string FileNameOf(const std::u16string& windowsPath) { return windowsPath.substr(windowsPath.rfind(u'\\') + 1); }

// The folder of this tool, where the build puts the service program and the driver too.
std::optional<fs::path> ToolFolder()
{
    const auto tool = ToolPath();
    return tool ? std::optional(tool->parent_path()) : std::nullopt;
}

// The in-process servers of a client, in the order their installations register them.
constexpr const char* kClientServers[] = {"libcvndiagconfig.so", "libznrmemmgr.so", "scanhalinproc.so"};

// The session class the service creates in the console session to learn who is logged on there;
// its server registers itself.
constexpr char kSessionHost[] = "q480-sessionhost";

// Runs a program of the build and waits for it; whether it ended with exit code 0.
bool RunToItsEnd(const fs::path& program, const std::vector<std::u16string>& args)
{
    HANDLE run = platform::SpawnProcess(program, args);
    DWORD exitCode = STILL_ACTIVE;
    // A null handle skips both calls, and a timeout skips reading the exit code. The program is
    // not terminated on a timeout; only the handle is closed.
    const bool ended = run && WaitForSingleObject(run, kRegistrationWaitMs) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(run, &exitCode);
    if (run)
        CloseHandle(run);
    return ended && exitCode == 0;
}

// Runs the copy with one switch in its own folder and waits for it; its exit code, or nullopt.
std::optional<DWORD> RunCopy(const std::u16string& program, const char16_t* option)
{
    // CreateProcessW may write into its command line, so this has to be a modifiable string. The
    // quotes keep a path with spaces together as the first argument.
    std::u16string commandLine = u"\"" + program + u"\" " + option;
    const std::u16string folder = program.substr(0, program.rfind(u'\\'));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &startup, &started))
        return std::nullopt;
    DWORD exitCode = STILL_ACTIVE;
    const bool ended = WaitForSingleObject(started.hProcess, kRegistrationWaitMs) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(started.hProcess, &exitCode);
    // The thread handle may have the same value as the process handle; the comparison keeps that
    // one handle from being closed twice.
    if (started.hThread && started.hThread != started.hProcess)
        CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return ended ? std::optional(exitCode) : std::nullopt;
}

std::string RunFailure(const std::u16string& program, const char16_t* option, std::optional<DWORD> exitCode)
{
    char code[16];
    // The 0 for a missing exit code is never shown, since the next branch returns before using the
    // text.
    std::snprintf(code, sizeof code, "0x%08X", exitCode.value_or(0));
    if (!exitCode)
        return platform::ToUtf8(FileNameOf(program) + u" " + option) + " did not run to its end";
    // The exit code is read as an HRESULT, and a system message is added only when its top bit is
    // set: 0x80070005 gets one, while 1 gives just "failed with 0x00000001".
    const auto hr = static_cast<HRESULT>(*exitCode);
    return platform::ToUtf8(FileNameOf(program) + u" " + option) + " failed with " + code +
           (FAILED(hr) ? ": " + platform::HResultMessage(hr) : std::string());
}

// The copy of another installed scanner with the same class digit (the last character of the
// name before ".exe"), and so the same class and AppID; nullopt when there is none.
std::optional<std::u16string> CopySharingTheDigit(std::u16string_view instance, const std::u16string& path)
{
    for (const platform::DeviceEntry& device : platform::ListDevices(false)) {
        if (device.instance == instance)
            continue;
        const auto other = HalPathOf(device.instance);
        // Five characters are the digit plus ".exe": paths ending in "scanhalsvc3.exe" both
        // compare as "3.exe". A device with the very same path is skipped, because it names the
        // same file and not another copy.
        if (!other || other->size() < 5 || path.size() < 5 || platform::EqualsNoCase(*other, path) ||
            !platform::EqualsNoCase(other->substr(other->size() - 5), path.substr(path.size() - 5)))
            continue;
        // A registry value alone is not enough: the caller runs the path returned here, so its
        // file must exist.
        if (const auto host = platform::HostPath(*other); host && fs::exists(*host))
            return other;
    }
    return std::nullopt;
}

// The service entry and the AppID name of a copy whose class another copy keeps.
void DeleteServiceAndAppIdName(const std::u16string& serviceName)
{
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        if (SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), SERVICE_ALL_ACCESS)) {
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"AppID\\" + serviceName + u".EXE").c_str());
}

bool AnyCopyLeftIn(const fs::path& folder)
{
    std::error_code error;
    // A folder that cannot be opened yields an empty iteration, and so counts as holding no copy.
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with(kServiceProgram))
            return true;
    return false;
}

} // namespace

bool PlaceFile(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::remove(to, error);
    // copy_file does not overwrite without an option, so if the old file could not be removed, the
    // copy fails and the result is false. That is why the error of the removal needs no check of
    // its own.
    return fs::copy_file(from, to, error);
}

std::optional<fs::path> ToolPath()
{
    char16_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path that does not fit is cut off and reported with the full buffer size, so a length of
    // MAX_PATH means truncation.
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return platform::HostPath(std::u16string_view(path, length));
}

std::string PlaceServiceCopy(const std::u16string& program)
{
    const auto target = platform::HostPath(program);
    if (!target)
        return "the copy's path " + platform::ToUtf8(program) + " is not in the machine root";
    const auto source = ToolFolder();
    // Both sources are checked before the target folder is touched, so an incomplete build leaves
    // an existing copy as it was.
    if (!source || !fs::exists(*source / kServiceProgram) || !fs::exists(*source / kDriver))
        return std::string("no ") + kServiceProgram + " and " + kDriver + " beside q480-machine-setup";
    std::error_code error;
    fs::create_directories(target->parent_path(), error);
    // The error is tested instead of create_directories' result, which is also false when the
    // folder already exists.
    if (error || !PlaceFile(*source / kServiceProgram, *target) ||
        !PlaceFile(*source / kDriver, target->parent_path() / kDriver))
        return "cannot place the service copy at " + target->string();
    return {};
}

std::string RegisterServiceCopy(const std::u16string& program)
{
    const auto exitCode = RunCopy(program, u"-Service");
    // An empty optional does not equal 0, so a run that never started or timed out is a failure
    // too.
    return exitCode == 0u ? std::string() : RunFailure(program, u"-Service", exitCode);
}

std::string RemoveServiceCopy(std::u16string_view instance)
{
    const auto program = HalPathOf(instance);
    const auto host = program ? platform::HostPath(*program) : std::nullopt;
    // No HAL_PATH, no host path or no file means there is nothing to undo, which counts as
    // success.
    if (!host || !fs::exists(*host))
        return {};
    const std::u16string fileName = FileNameOf(*program);
    // The service is named after the file up to its first dot: "scanhalsvc3.exe" gives
    // "scanhalsvc3".
    const std::u16string serviceName = fileName.substr(0, fileName.find(u'.'));
    const auto sibling = CopySharingTheDigit(instance, *program);
    StopService(serviceName.c_str());
    if (sibling) {
        // The copy's own -UnregServer is not run here, as the sibling still needs the shared
        // class.
        DeleteServiceAndAppIdName(serviceName);
    } else if (const auto exitCode = RunCopy(*program, u"-UnregServer"); exitCode != 0u) {
        // Returning before the deletion keeps the program on disk, so a later call can try to
        // unregister it again.
        return RunFailure(*program, u"-UnregServer", exitCode);
    }
    std::error_code error;
    fs::remove(*host, error);
    // This must follow the deletion above, or the copy being removed would itself count as one
    // that is left and the driver would stay.
    if (!AnyCopyLeftIn(host->parent_path()))
        fs::remove(host->parent_path() / kDriver, error);
    if (sibling) {
        const auto exitCode = RunCopy(*sibling, u"-Service");
        if (exitCode != 0u)
            return RunFailure(*sibling, u"-Service", exitCode);
    }
    return {};
}

std::string InstallServiceCopyOf(std::u16string_view instance)
{
    const auto program = HalPathOf(instance);
    if (!program)
        return "instance " + platform::ToUtf8(instance) + " is not installed";
    if (std::string problem = PlaceServiceCopy(*program); !problem.empty())
        return problem;
    // If registration fails, the placed files stay where they are.
    return RegisterServiceCopy(*program);
}

bool HasServiceCopy(std::u16string_view instance)
{
    const auto program = HalPathOf(instance);
    const auto host = program ? platform::HostPath(*program) : std::nullopt;
    // Only the presence of HAL_CLSID is tested, not its content.
    return host && fs::exists(*host) &&
           platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(instance), u"HAL_CLSID");
}

std::string RegisterClientServers()
{
    const auto folder = ToolFolder();
    if (!folder || !fs::exists(*folder / "q480-regsvr"))
        return "no q480-regsvr beside q480-machine-setup";
    for (const char* server : kClientServers) {
        // The first failure ends the run; servers registered before it stay registered.
        if (!RunToItsEnd(*folder / "q480-regsvr", {platform::FromUtf8((*folder / server).string())}))
            return std::string("q480-regsvr ") + (*folder / server).string() + " failed";
    }
    if (!RunToItsEnd(*folder / kSessionHost, {u"-RegServer"}))
        return std::string(kSessionHost) + " -RegServer failed";
    return {};
}

} // namespace machine_setup
