// The catalogue language for the system locale.
#include "language.h"

namespace {

// Language letter of each catalogue suffix the plug-in may show.
struct LanguageLetter {
    const char* language;
    char16_t letter;
};
// "zh" has two entries, so Chinese passes the check when the allowed letters hold either W or C.
constexpr LanguageLetter kLanguageLetters[] = {{"pt", u'B'}, {"ru", u'R'}, {"en", u'E'}, {"fr", u'F'},
                                               {"it", u'I'}, {"de", u'G'}, {"es", u'S'}, {"zh", u'W'},
                                               {"zh", u'C'}, {"ko", u'K'}, {"tr", u'T'}};

} // namespace

QString LanguageForLocale(const QString& localeName, const std::u16string& allowedLetters)
{
    QString language = localeName.left(2);
    // Only the exact full string skips the table. With it "ja_JP" stays "ja"; with any other set
    // "ja" has no entry and becomes "en".
    if (allowedLetters != kAllLanguageLetters) {
        bool allowed = false;
        for (const LanguageLetter& entry : kLanguageLetters)
            if (language == QLatin1String(entry.language) && allowedLetters.find(entry.letter) != std::u16string::npos)
                allowed = true;
        if (!allowed)
            language = "en";
    }
    // Runs after the filter, so Chinese already turned into "en" stays "en". "zh_HK" gives "tw",
    // "zh_CN" gives "cn".
    if (language == "zh") {
        bool traditional = localeName.startsWith("zh_TW") || localeName.startsWith("zh_MO") || localeName.startsWith("zh_HK");
        language = traditional ? "tw" : "cn";
    }
    return language;
}
