// Command lines: Windows' splitting and quoting rules, and this process's own command line.
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "proc_files.h"
#include "spawn_environment.h"

namespace platform {
namespace {

// Turns a command line into its arguments and back, and rebuilds the line of this process. The
// first argument is read and quoted by a simpler rule than the rest, so SplitCommandLine and
// JoinCommandLine both treat position 0 apart. The process's own line is built once, on the first
// request: the arguments come from /proc, and the text of an environment variable replaces the
// rebuilt line only when it splits into the same arguments.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program argument: up to the closing quote when it starts with one, else up to a blank;
// backslashes are plain characters in it.
std::size_t ReadProgramArgument(std::u16string_view line, std::size_t at, std::u16string& out)
{
    // With no closing quote the rest of the line is the program. The returned position is just
    // past the closing quote, so text glued to it becomes the next argument: "a b"c gives a b and
    // then c.
    if (at < line.size() && line[at] == u'"') {
        std::size_t close = line.find(u'"', at + 1);
        std::size_t end = close == std::u16string_view::npos ? line.size() : close;
        out.assign(line.substr(at + 1, end - at - 1));
        return close == std::u16string_view::npos ? end : end + 1;
    }
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    out.assign(line.substr(at, end - at));
    return end;
}

// Quotes switch grouping on and off and are not copied, so a" "b is the single argument a b, and a
// lone pair of quotes gives an empty argument. Returns the position of the blank that ended the
// argument, or the line's size.
std::size_t ReadArgument(std::u16string_view line, std::size_t at, std::u16string& out)
{
    bool quoted = false;
    while (at < line.size()) {
        char16_t c = line[at];
        if (IsBlank(c) && !quoted)
            break;
        if (c == u'\\') {
            std::size_t run = 0;
            while (at < line.size() && line[at] == u'\\') {
                ++run;
                ++at;
            }
            // Backslashes are special only in front of a quote. Two and a quote give one backslash
            // and leave the quote to the next pass as a delimiter; three and a quote give one
            // backslash and a literal quote.
            bool beforeQuote = at < line.size() && line[at] == u'"';
            out.append(beforeQuote ? run / 2 : run, u'\\');
            if (beforeQuote && run % 2 == 1) {
                out += u'"';
                ++at;
            }
            continue;
        }
        if (c == u'"') {
            // A doubled quote inside quotes is one literal quote and the quoting goes on: "a""b"
            // gives a"b.
            if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
                out += u'"';
                at += 2;
                continue;
            }
            quoted = !quoted;
            ++at;
            continue;
        }
        out += c;
        ++at;
    }
    return at;
}

std::u16string QuoteProgram(std::u16string_view program)
{
    // No escaping is done here because ReadProgramArgument takes backslashes literally. An empty
    // program still gets quotes, or the next argument would move into its place.
    bool plain = !program.empty() && program.find_first_of(u" \t") == std::u16string_view::npos;
    if (plain)
        return std::u16string(program);
    std::u16string quoted = u"\"";
    quoted += program;
    quoted += u'"';
    return quoted;
}

std::u16string BuildOwnCommandLine()
{
    std::vector<std::string> arguments = processes::ProcessArguments(GetCurrentProcessId());
    std::vector<std::u16string> wide;
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // The executable link comes before argv[0], which whoever starts a program can set freely. One
    // element is pushed in either case, and the comparison from wide.begin() + 1 below relies on
    // that.
    wide.push_back(WindowsPath(error ? std::filesystem::path(arguments.empty() ? "" : arguments[0]) : program));
    for (std::size_t i = 1; i < arguments.size(); ++i)
        wide.push_back(FromUtf8(arguments[i]));
    std::u16string given;
    if (const char* text = std::getenv(processes::kCommandLineVariable); text && *text) {
        given = FromUtf8(text);
        // Believed only when it still describes this process (not a stale value a grandparent left).
        std::vector<std::u16string> split = SplitCommandLine(given);
        // The program is left out of the comparison, as it may be spelled differently. The text is
        // returned unchanged, which keeps its quoting and spacing.
        if (!split.empty() && std::equal(split.begin() + 1, split.end(), wide.begin() + 1, wide.end()))
            return given;
    }
    return JoinCommandLine(wide);
}

} // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine)
{
    std::vector<std::u16string> arguments;
    std::size_t at = 0;
    bool first = true;
    for (;;) {
        while (at < commandLine.size() && IsBlank(commandLine[at]))
            ++at;
        if (at >= commandLine.size())
            break;
        std::u16string argument;
        at = first ? ReadProgramArgument(commandLine, at, argument) : ReadArgument(commandLine, at, argument);
        arguments.push_back(std::move(argument));
        first = false;
    }
    return arguments;
}

std::u16string QuoteCommandLineArgument(std::u16string_view argument)
{
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
        return std::u16string(argument);
    std::u16string out = u"\"";
    // Backslashes are held back until the next character shows whether they need doubling. One
    // backslash before a quote becomes 1 * 2 + 1 = 3, which ReadArgument turns back into one
    // backslash and a literal quote.
    std::size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled only where a quote follows them.
        out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled; a single trailing backslash would
    // otherwise escape that quote.
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments)
{
    std::u16string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0)
            line += u' ';
        line += i == 0 ? QuoteProgram(arguments[i]) : QuoteCommandLineArgument(arguments[i]);
    }
    return line;
}

} // namespace platform

LPWSTR GetCommandLineW()
{
    static std::u16string line;
    static std::once_flag built;
    // Later calls return the same buffer, so changes to the environment variable after the first
    // call have no effect.
    std::call_once(built, [] { line = platform::BuildOwnCommandLine(); });
    return line.data();
}
