// Escapes of the imprinter text and the names they stand for.
#include "settings/imprinter_parameters.h"

#include "platform/processes.h"
#include "platform/sessions.h"

namespace {

constexpr std::u16string_view kCounterEscape = u"{#0b}";

// Length of a leading "{#<letter>}" or "{#<letter>X}" escape at position, 0 when there is none;
// separator receives X.
std::size_t LeadingEscapeLength(std::u16string_view text, std::size_t position, char16_t letter,
                                std::u16string& separator)
{
    const char16_t opening[] = {u'{', u'#', letter};
    const std::u16string_view rest = text.substr(std::min(position, text.size()));
    if (rest.substr(0, 3) != std::u16string_view(opening, 3)) return 0;
    if (rest.size() > 3 && rest[3] == u'}') return 4;
    if (rest.size() > 4 && rest[4] == u'}') {
        separator.assign(1, rest[3]);
        return 5;
    }
    return 0;
}

void ReplaceAll(std::u16string& text, std::u16string_view pattern, std::u16string_view replacement)
{
    for (std::size_t at = text.find(pattern); at != std::u16string::npos;
         at = text.find(pattern, at + replacement.size())) {
        text.replace(at, pattern.size(), replacement);
    }
}

} // namespace

ImprinterEscapes ParseImprinterEscapes(std::u16string_view text)
{
    ImprinterEscapes escapes;
    // The date escape counts only at the very start and the time escape only right behind it,
    // where writers put them; the same text anywhere else is printed as it stands.
    const std::size_t dateLength = LeadingEscapeLength(text, 0, u'd', escapes.dateSeparator);
    escapes.dateOn = dateLength != 0;
    const std::size_t timeLength = LeadingEscapeLength(text, dateLength, u't', escapes.timeSeparator);
    escapes.timeOn = timeLength != 0;
    const std::size_t lead = dateLength + timeLength;

    // The counter escape only counts at the very end, so no printed text is ever cut away.
    escapes.counterOn = text.size() >= kCounterEscape.size() && text.ends_with(kCounterEscape);
    const std::size_t trail = escapes.counterOn ? kCounterEscape.size() : 0;
    if (lead + trail < text.size()) escapes.text = text.substr(lead, text.size() - lead - trail);
    return escapes;
}

BYTE ImprinterDateTimeFormat(const ImprinterEscapes& escapes)
{
    const bool dateSeparated = !escapes.dateSeparator.empty();
    const bool timeSeparated = !escapes.timeSeparator.empty();
    if (escapes.dateOn && escapes.timeOn) return (dateSeparated || timeSeparated) ? 5 : 2;
    if (escapes.dateOn) return dateSeparated ? 3 : 0;
    if (escapes.timeOn) return timeSeparated ? 4 : 1;
    return 0;
}

std::u16string ResolveImprinterNames(std::u16string text, const ImprinterNames& names)
{
    ReplaceAll(text, u"{FN}", names.friendlyName);
    ReplaceAll(text, u"{User}", names.userName);
    if (names.machineName) ReplaceAll(text, u"{Mach}", *names.machineName);
    return text;
}

namespace {

// The user logged on at the active console session; nullopt when none is.
std::optional<std::u16string> ConsoleSessionUserName()
{
    const DWORD session = WTSGetActiveConsoleSessionId();
    if (session == platform::kNoConsoleSession)
        return std::nullopt;
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &buffer, &bytes))
        return std::nullopt;
    std::optional<std::u16string> name;
    if (buffer && buffer[0] != u'\0')
        name = std::u16string(buffer);
    WTSFreeMemory(buffer);
    return name;
}

std::optional<std::u16string> ThreadUserName()
{
    char16_t buffer[260] = {};
    DWORD size = 260;
    if (!GetUserNameW(buffer, &size)) return std::nullopt;
    return std::u16string(buffer);
}

std::optional<std::u16string> NetBiosName()
{
    char16_t buffer[16] = {};
    DWORD size = 16;
    if (!GetComputerNameW(buffer, &size)) return std::nullopt;
    return std::u16string(buffer);
}

UserNameSources& Sources()
{
    static UserNameSources sources{ConsoleSessionUserName, ThreadUserName, NetBiosName};
    return sources;
}

std::optional<std::u16string> NonEmpty(std::optional<std::u16string> (*source)())
{
    if (!source) return std::nullopt;
    std::optional<std::u16string> name = source();
    if (name && name->empty()) return std::nullopt;
    return name;
}

} // namespace

const UserNameSources& CurrentUserNameSources() { return Sources(); }

void SetUserNameSources(const UserNameSources& sources) { Sources() = sources; }

std::u16string GetConsoleUserName()
{
    if (auto name = NonEmpty(Sources().consoleSessionUser)) return *name;
    if (auto name = NonEmpty(Sources().threadUser)) return *name;
    return u"USER";
}

std::optional<std::u16string> GetMachineName() { return NonEmpty(Sources().computerName); }
