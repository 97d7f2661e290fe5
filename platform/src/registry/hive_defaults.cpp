// The values an account's hive holds from its start: the locale of the user's language.
#include "hive_defaults.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"

namespace platform::registry {
namespace {

// Gives a user's hive its Locale value on first use. The environment's locale name is reduced to
// language and territory, looked up in a fixed table, and written as hexadecimal text through the
// key store. The lookup does not fail: an unknown territory falls back to the language's first row
// and an unknown language to this identifier.
constexpr DWORD kEnglishUnitedStates = 0x0409;

struct LocaleRow {
    std::string_view language;
    std::string_view territory; // the language's main locale comes first among its rows
    DWORD id;
};

// The languages and territories a user's environment names most, with Windows' identifiers.
constexpr LocaleRow kLocales[] = {
    {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009}, {"en", "IE", 0x1809},
    {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C},
    {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C}, {"it", "IT", 0x0410}, {"it", "CH", 0x0810}, {"es", "ES", 0x0C0A},
    {"es", "MX", 0x080A}, {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816}, {"ru", "RU", 0x0419}, {"tr", "TR", 0x041F},
    {"zh", "CN", 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004}, {"ja", "JP", 0x0411},
    {"ko", "KR", 0x0412}, {"nl", "NL", 0x0413}, {"nl", "BE", 0x0813}, {"pl", "PL", 0x0415}, {"sv", "SE", 0x041D},
    {"da", "DK", 0x0406}, {"fi", "FI", 0x040B}, {"nb", "NO", 0x0414}, {"cs", "CZ", 0x0405}, {"sk", "SK", 0x041B},
    {"hu", "HU", 0x040E}, {"el", "GR", 0x0408}, {"uk", "UA", 0x0422}, {"ro", "RO", 0x0418}, {"bg", "BG", 0x0402},
    {"hr", "HR", 0x041A}, {"he", "IL", 0x040D}, {"ar", "SA", 0x0401}, {"th", "TH", 0x041E},
};

// The locale this process's environment names for its messages, as POSIX orders the variables.
std::string_view EnvironmentLocaleName()
{
    // A variable that is set but empty counts as unset, so an empty LC_ALL still lets LANG decide.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value)
            return value;
    return {};
}

} // namespace

// Compares case-sensitively in one pass over the table. "de_AT.UTF-8" is cut to "de_AT" and
// matches its row, 0x0C07; "de_LU" has no row and gets the first German one, 0x0407; "C" matches
// no language and gets 0x0409.
DWORD LocaleIdOfLocaleName(std::string_view name)
{
    name = name.substr(0, name.find_first_of(".@")); // "de_DE.UTF-8", "sr_RS@latin"
    const std::size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    const std::string_view territory = underscore == std::string_view::npos ? "" : name.substr(underscore + 1);
    const LocaleRow* main = nullptr;
    for (const LocaleRow& row : kLocales) {
        if (row.language != language)
            continue;
        if (row.territory == territory)
            return row.id;
        // Only the first row of the language is kept, so reordering the table's rows changes the
        // fallback.
        if (!main)
            main = &row;
    }
    return main ? main->id : kEnglishUnitedStates;
}

void GiveOwnHiveItsDefaults(KeyStore& store)
{
    bool created = false;
    // Create returns the key whether or not it was there, so created says nothing about the value,
    // which is looked up separately.
    const KeyId international = store.Create(kUsersRoot, {CurrentUserSid(), u"Control Panel", u"International"}, created);
    if (store.ReadValue(international, u"Locale"))
        return;
    // Eight digits and the terminator.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(LocaleIdOfLocaleName(EnvironmentLocaleName())));
    const std::u16string text = FromUtf8(digits);
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    // The terminator is part of the stored REG_SZ data: nine characters, 18 bytes.
    store.WriteValue(international, u"Locale", REG_SZ, {bytes, (text.size() + 1) * sizeof(char16_t)});
}

} // namespace platform::registry
