// The emulated Windows environment block: case-insensitive names, inherited through Q480_WINENV.
#include "platform/environment.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "files_internal.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// Keeps one process-wide table of Windows variables, filled on first use and guarded by one mutex.
// The Win32 calls read and change it through Lookup and TheBlock. A host variable can carry it in
// as text: ParseSerialized undoes what SerializedEnvironment writes, so both must agree on
// separators and escapes; without that text DefaultBlock fills the table. The mutex is not
// recursive, so code holding it must not call Lookup or Expand.
struct NoCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const { return platform::CompareNoCase(a, b) < 0; }
};
using Block = std::map<std::u16string, std::u16string, NoCaseLess>;

std::u16string ComputerName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        return u"Q480-PC";
    std::u16string name = platform::ToUpperAscii(platform::FromUtf8(host));
    // "build-server-0042.lan" arrives in upper case, is cut at the dot and then to 15 characters,
    // giving "BUILD-SERVER-00". Without a dot, find returns npos and the whole name goes on to the
    // length cut.
    return name.substr(0, name.find(u'.')).substr(0, 15);
}

Block DefaultBlock()
{
    constexpr bool is32BitProcess = sizeof(void*) == 4;
    const std::u16string user = platform::files::CurrentUserName();
    const std::u16string profile = u"C:\\Users\\" + user;
    const std::u16string programFiles = is32BitProcess ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
    return Block{
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {u"CommonProgramFiles", programFiles + u"\\Common Files"},
        {u"CommonProgramFiles(x86)", u"C:\\Program Files (x86)\\Common Files"},
        {u"COMPUTERNAME", ComputerName()},
        {u"Path", u"C:\\Windows\\system32;C:\\Windows"},
        {u"ProgramData", u"C:\\ProgramData"},
        {u"ProgramFiles", programFiles},
        {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
        {u"SystemDrive", u"C:"},
        {u"SystemRoot", u"C:\\Windows"},
        {u"TEMP", profile + u"\\AppData\\Local\\Temp"},
        {u"TMP", profile + u"\\AppData\\Local\\Temp"},
        {u"USERNAME", user},
        {u"USERPROFILE", profile},
        {u"windir", u"C:\\Windows"},
    };
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Unescape(std::string_view text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present, so a stray '%' stays as it is: "%0A" becomes 0 * 16 + 10 =
        // 10, a line feed, while "100%" and "%zz" pass unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

void AppendEscaped(std::string& out, std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // The bytes are taken as unsigned because UTF-8 bytes from 0x80 up could be negative as plain
    // char, pass the < 0x20 test and index outside `digits`.
    for (unsigned char c : text) {
        if (c < 0x20 || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// The '=' that ends a name; a name may itself begin with '=' (as Windows' "=C:" entries do).
std::size_t NameEnd(std::u16string_view entry) { return entry.empty() ? std::u16string_view::npos : entry.find(u'=', 1); }

Block ParseSerialized(std::string_view text)
{
    Block block;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        // The text is split at line feeds before it is unescaped; the other way round, a "%0A"
        // inside a value would end its entry early.
        const std::u16string entry = platform::FromUtf8(Unescape(text.substr(begin, end - begin)));
        begin = end + 1;
        const std::size_t equals = NameEnd(entry);
        // "=C:=C:\dir" gives the name "=C:" and the value "C:\dir". An entry without a closing '='
        // is dropped, and emplace keeps the first of two names that differ in case alone.
        if (equals != std::u16string::npos)
            block.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return block;
}

std::mutex g_mutex;
std::optional<Block> g_block; // guarded by g_mutex

Block& TheBlock() // caller holds g_mutex
{
    if (!g_block) {
        // The host variable is read when the block is first needed, and later changes to it go
        // unnoticed. A variable that is set but empty gives an empty block, not the defaults.
        const char* inherited = std::getenv(platform::kWindowsEnvironmentVariable);
        g_block = inherited ? ParseSerialized(inherited) : DefaultBlock();
    }
    return *g_block;
}

std::optional<std::u16string> Lookup(const std::u16string& name)
{
    std::lock_guard lock(g_mutex);
    Block& block = TheBlock();
    auto it = block.find(name);
    if (it == block.end())
        return std::nullopt;
    return it->second;
}

std::u16string Expand(std::u16string_view source)
{
    std::u16string result;
    std::size_t i = 0;
    while (i < source.size()) {
        const std::size_t open = source.find(u'%', i);
        if (open == std::u16string_view::npos) {
            result += source.substr(i);
            break;
        }
        result += source.substr(i, open - i);
        const std::size_t close = source.find(u'%', open + 1);
        if (close == std::u16string_view::npos) {
            result += source.substr(open);
            break;
        }
        const std::u16string name(source.substr(open + 1, close - open - 1));
        std::optional<std::u16string> value = name.empty() ? std::nullopt : Lookup(name);
        if (value) {
            result += *value;
            i = close + 1;
        } else {
            // With foo undefined, "%foo%TEMP%" emits '%', resumes at index 1, copies "foo" and
            // then takes the '%' at index 4 as the start of %TEMP%. An empty name, as in "%%",
            // takes this branch too.
            result += u'%';
            i = open + 1; // the closing '%' may open a reference of its own
        }
    }
    return result;
}

} // namespace

DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::u16string> value = Lookup(std::u16string(name, platform::WideLength(name)));
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // An empty value returns length 0, the same as a failure, so the last error has to be cleared
    // for the caller to tell them apart.
    SetLastError(ERROR_SUCCESS);
    return platform::files::CopyToCallerBuffer(*value, buffer, size);
}

BOOL SetEnvironmentVariableW(const char16_t* name, const char16_t* value)
{
    const std::u16string key = name ? std::u16string(name, platform::WideLength(name)) : std::u16string();
    // "=C:" is accepted and "A=B" refused: a later '=' in a name would be read back as its end by
    // ParseSerialized.
    if (key.empty() || NameEnd(key) != std::u16string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(g_mutex);
    Block& block = TheBlock();
    // A null value removes the variable, and removing one that does not exist still succeeds.
    // Assigning through another spelling, such as "PATH" for "Path", changes the value and keeps
    // the stored name.
    if (!value)
        block.erase(key);
    else
        block[key] = std::u16string(value, platform::WideLength(value));
    return TRUE;
}

DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string expanded = Expand(std::u16string_view(source, platform::WideLength(source)));
    // A result that does not fit leaves the destination untouched. The count returned includes the
    // terminator either way, so a result of "C:" returns 3.
    if (destination && expanded.size() + 1 <= size) {
        expanded.copy(destination, expanded.size());
        destination[expanded.size()] = u'\0';
    }
    return static_cast<DWORD>(expanded.size() + 1);
}

namespace platform {

std::string SerializedEnvironment()
{
    std::lock_guard lock(g_mutex);
    std::string text;
    for (const auto& [name, value] : TheBlock()) {
        if (!text.empty())
            text += '\n';
        AppendEscaped(text, ToUtf8(name));
        text += '=';
        AppendEscaped(text, ToUtf8(value));
    }
    return text;
}

} // namespace platform
