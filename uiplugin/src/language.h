// The catalogue language for the system locale.
#pragma once

#include <QString>
#include <string>

// Every language letter a build may allow: B pt, R ru, E en, F fr, I it, G de, S es, K ko, C zh (China), W zh (Taiwan), T tr.
inline constexpr char16_t kAllLanguageLetters[] = u"BREFIGSKCWT";

// The first two letters of the locale name ("de_DE" -> "de"), kept only when the allowed letters
// hold that language's letter (all are kept with the full set "BREFIGSKCWT"), else "en"; Chinese
// becomes "tw" for Taiwan, Macao and Hong Kong and "cn" otherwise.
QString LanguageForLocale(const QString& localeName, const std::u16string& allowedLetters);
