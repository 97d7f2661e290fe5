// A fresh machine root per test.
#include "temp_machine_root.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "leftover_processes.h"
#include "platform/machine_root.h"
#include "platform/registry.h"

namespace testing_support {
namespace {

constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};
constexpr const char* kDetachedOutputVariable = "Q480_DETACHED_OUTPUT";
// Set where the children's sanitizers cannot write a report file (see tests/usbfs).
constexpr const char* kReportsToStderrVariable = "Q480_CHILD_REPORTS_TO_STDERR";
// The sanitizers write "<prefix>.<program>.<pid>" per reporting process.
constexpr const char* kSanitizerReportPrefix = "sanitizer-report";
// What every finding of the sanitizers is reported with: an error (a leak, a bad access), a race,
// undefined behaviour, and the summary line each ends with.
constexpr const char* kFindingMarkers[] = {"ERROR: ", "WARNING: ThreadSanitizer:", "runtime error:", "SUMMARY: "};
constexpr const char* kDetachedOutputFile = "detached-output.log";

std::optional<std::string> Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a report names a finding; one that does not holds only the checker's own notes (at a
// process's exit the leak checker could not stop a thread that was just ending, say).
bool NamesAFinding(const std::string& report)
{
    for (const char* marker : kFindingMarkers)
        if (report.find(marker) != std::string::npos)
            return true;
    return false;
}

void PrintIfNotEmpty(const std::filesystem::path& file)
{
    const std::string text = ReadWhole(file);
    if (!text.empty())
        std::fprintf(stderr, "---- %s\n%s\n---- end of %s\n", file.c_str(), text.c_str(), file.filename().c_str());
}

} // namespace

TempMachineRoot::TempMachineRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "q480-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    setenv("PLATFORM_ROOT", path_.c_str(), 1);
    platform::SetMachineRoot(path_);
    // This process read its sanitizer options when it started: only its children see these. The
    // statistics of suppressions that matched are no report.
    const std::string reportOptions =
        "log_path=" + (path_ / kSanitizerReportPrefix).string() + ":log_exe_name=1:print_suppressions=0";
    for (const char* name : kSanitizerVariables) {
        if (Variable(kReportsToStderrVariable))
            break;
        const std::optional<std::string> before = Variable(name);
        savedVariables_.emplace_back(name, before);
        const std::string options = before && !before->empty() ? *before + ":" : std::string();
        setenv(name, (options + reportOptions).c_str(), 1);
    }
    savedVariables_.emplace_back(kDetachedOutputVariable, Variable(kDetachedOutputVariable));
    setenv(kDetachedOutputVariable, (path_ / kDetachedOutputFile).c_str(), 1);
}

TempMachineRoot::~TempMachineRoot()
{
    // The root's processes that outlived the test (a copy whose stop failed, an emulator) go
    // with it, before their files do.
    // Children inherit PLATFORM_ROOT as set here; programs started by the platform get the
    // machine root's normal form.
    EndProcessesStartedWith("PLATFORM_ROOT=" + path_.string());
    if (const std::string normal = std::filesystem::absolute(path_).lexically_normal().string(); normal != path_.string())
        EndProcessesStartedWith("PLATFORM_ROOT=" + normal);
    ReportChildOutput();
    for (const auto& [name, value] : savedVariables_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempMachineRoot::ReportChildOutput() const
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kSanitizerReportPrefix))
            continue;
        const std::string report = ReadWhole(entry.path());
        if (NamesAFinding(report))
            ADD_FAILURE() << "a process started by the test left a sanitizer report (" << name << "):\n" << report;
        else
            std::fprintf(stderr, "note: a process started by the test left a sanitizer report without a finding (%s):\n%s\n",
                         name.c_str(), report.c_str());
    }
    if (!::testing::Test::HasFailure())
        return;
    PrintIfNotEmpty(path_ / kDetachedOutputFile);
    for (const auto& entry : std::filesystem::directory_iterator(path_ / "services", ec))
        if (entry.path().extension() == ".log")
            PrintIfNotEmpty(entry.path());
}

void TempMachineRoot::ShareWithOtherUsers() const
{
    namespace fs = std::filesystem;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // The owner's next registry call publishes the machine's keys for the other users.
    platform::RegistryReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM", u"");
}

std::filesystem::path SelfExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

} // namespace testing_support
