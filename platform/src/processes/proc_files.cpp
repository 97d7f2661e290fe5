// Reading process facts from /proc.
#include "proc_files.h"

#include "../default_machine_root.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

namespace platform::processes {
namespace {

// Reads facts about a process from its files under /proc: stat fields, owner, arguments and
// environment, and from these its program name and machine root. Each call reads afresh and
// nothing is cached, so two calls may see different moments of a process, or even a later process
// with the same id. A file that cannot be read gives nullopt or an empty list, which callers treat
// as an ordinary outcome.
std::string ProcPath(DWORD processId, const char* leaf)
{
    return "/proc/" + std::to_string(processId) + "/" + leaf;
}

// The stream is read to its end because files in /proc commonly report a size of zero. An empty
// file gives an empty string, not nullopt.
std::optional<std::string> ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string FileNameOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<ProcStat> ReadProcStat(DWORD processId)
{
    std::optional<std::string> text = ReadWholeFile(ProcPath(processId, "stat"));
    if (!text)
        return std::nullopt;
    // "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so it ends at the last ')'.
    std::size_t open = text->find('(');
    // For "12 (a) b) S 1" the command is "a) b" and the remaining fields start at S.
    std::size_t close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcStat stat;
    stat.command = text->substr(open + 1, close - open - 1);
    std::istringstream fields(text->substr(close + 1));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;)
        rest.push_back(field);
    // rest[0] is field 3 (state); field n is rest[n - 3].
    constexpr std::size_t kUserTime = 14 - 3, kKernelTime = 15 - 3, kThreads = 20 - 3, kStartTime = 22 - 3,
                          kResident = 24 - 3;
    // kResident is the highest index used, so this one check covers the other lookups below.
    if (rest.size() <= kResident || rest[0].empty())
        return std::nullopt;
    stat.state = rest[0][0];
    auto number = [](const std::string& field, auto& out) {
        // The type of the target sets the accepted range: a number too large for it counts as a
        // failure, and one bad field rejects the whole record.
        return std::from_chars(field.data(), field.data() + field.size(), out).ec == std::errc();
    };
    std::uint64_t userTicks = 0, kernelTicks = 0;
    if (!number(rest[1], stat.parentId) || !number(rest[kThreads], stat.threadCount) ||
        !number(rest[kStartTime], stat.startTime) || !number(rest[kUserTime], userTicks) ||
        !number(rest[kKernelTime], kernelTicks) || !number(rest[kResident], stat.residentPages))
        return std::nullopt;
    stat.cpuTicks = userTicks + kernelTicks;
    return stat;
}

std::optional<std::uint32_t> ProcessOwner(DWORD processId)
{
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(processId)).c_str(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

std::vector<DWORD> ListProcessIds()
{
    std::vector<DWORD> ids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return ids;
    // Processes may start or end during the walk, so an id in the list can already be gone when it
    // is used.
    while (dirent* entry = ::readdir(proc)) {
        DWORD id = 0;
        const char* name = entry->d_name;
        const char* end = name + std::char_traits<char>::length(name);
        auto [last, error] = std::from_chars(name, end, id);
        // The whole name must be a number: "12" is kept, while "self", "12x" and numbers too large
        // for a DWORD are passed over.
        if (error == std::errc() && last == end && id != 0)
            ids.push_back(id);
    }
    ::closedir(proc);
    return ids;
}

std::string ExecutableName(DWORD processId, const ProcStat& stat)
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink(ProcPath(processId, "exe"), error);
    if (!error && !exe.empty()) {
        std::string name = exe.filename().string();
        constexpr std::string_view kDeleted = " (deleted)";
        // The kernel adds this suffix to the link once the program file has been removed or
        // replaced, so it is cut off to keep the name stable while the process runs.
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
            name.resize(name.size() - kDeleted.size());
        return name;
    }
    std::vector<std::string> arguments = ProcessArguments(processId);
    if (!arguments.empty() && !arguments[0].empty())
        return FileNameOf(arguments[0]);
    return stat.command;
}

std::vector<std::string> ProcessArguments(DWORD processId)
{
    std::vector<std::string> arguments;
    std::optional<std::string> text = ReadWholeFile(ProcPath(processId, "cmdline"));
    if (!text)
        return arguments;
    std::size_t start = 0;
    // Arguments end in NULs, and empty ones are kept: a, NUL, NUL, b, NUL gives "a", "" and "b".
    // The last NUL adds nothing, since start then equals the size.
    while (start < text->size()) {
        std::size_t end = text->find('\0', start);
        // A process can overwrite its argument area, so the last NUL may be missing; the tail then
        // counts as an argument.
        if (end == std::string::npos)
            end = text->size();
        arguments.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

namespace {

// The value of `name` in an environment block as /proc gives it (entries ended by NULs).
std::optional<std::string> VariableIn(std::string_view environment, const char* name)
{
    // The equals sign is part of the prefix, so a search for PATH does not stop at PATHEXT. The
    // first match wins.
    const std::string prefix = std::string(name) + "=";
    while (!environment.empty()) {
        const std::string_view entry = environment.substr(0, environment.find('\0'));
        // The minimum covers a last entry without a NUL, where entry.size() + 1 would run past the
        // end. The entry stays readable, as only the view moves.
        environment.remove_prefix(std::min(environment.size(), entry.size() + 1));
        if (entry.starts_with(prefix))
            return std::string(entry.substr(prefix.size()));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ProcessVariable(DWORD processId, const char* name)
{
    const std::optional<std::string> environment = ReadWholeFile(ProcPath(processId, "environ"));
    return environment ? VariableIn(*environment, name) : std::nullopt;
}

std::optional<std::string> ProcessMachineRoot(DWORD processId)
{
    std::optional<std::string> environment = ReadWholeFile(ProcPath(processId, "environ"));
    std::optional<std::uint32_t> owner = ProcessOwner(processId);
    if (!environment || !owner)
        return std::nullopt;
    // The lookup searches the other process's environment, not the caller's, so the default root
    // is the one for that process. It refers to the local text and is valid only during this call.
    const EnvironmentLookup variable = [&environment](const char* name) { return VariableIn(*environment, name); };
    if (std::optional<std::string> set = variable("PLATFORM_ROOT"); set && !set->empty()) {
        std::filesystem::path root(*set);
        if (root.is_relative()) {
            std::error_code error;
            // With a working folder of /srv/app, a root of ../data becomes /srv/data after the
            // normalization below.
            root = std::filesystem::read_symlink(ProcPath(processId, "cwd"), error) / root;
        }
        return root.lexically_normal().string();
    }
    const std::optional<std::filesystem::path> root = DefaultMachineRoot(*owner, variable);
    return root ? std::optional(root->string()) : std::nullopt;
}

} // namespace platform::processes
