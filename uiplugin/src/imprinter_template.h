// The imprinter's text rules: what a template may hold, how long it prints, the escape string
// the settings model reads (date field, time field, template, counter field, in this order) and
// the preview text. Pure functions of their arguments.
#pragma once

#include <QString>

namespace imprinter {

inline constexpr int kMaxTokens = 3;
inline constexpr int kMaxPrintedLength = 72;
// "{FN}" prints the scanner's friendly name, of this length.
inline constexpr int kFriendlyNameLength = 18;

// The template the driver ships with: the scanner's friendly name.
QString DefaultTemplate();
// Whether a character may stand in a template: printable ASCII without the backtick.
bool IsTemplateCharacter(QChar c);
// The text without the characters a template may not hold; cursor moves left by each one
// dropped before it.
QString RemoveForbiddenCharacters(const QString& text, int& cursor);
// Closed tokens: "{" opens one unless one is open, "}" closes the open one.
int CountTokens(const QString& text);
// Whether the text prints at most 72 characters (and is itself at most 72 long): closed tokens
// count as what they print, other braced text as typed, an unclosed token as nothing.
bool FitsPrintedLength(const QString& text, int userNameLength, int computerNameLength);

// The fields of an escape string; a separator is one character, or empty for none.
struct EscapeFields {
    bool date = false;
    QString dateSeparator;
    bool time = false;
    QString timeSeparator;
    QString templateText;
    bool counter = false;
};
QString BuildEscapeString(const EscapeFields& fields);
// Reads an escape string back as the driver does: a date field counts only at the start, a time
// field only right behind it (or at the start), a counter field only at the very end; any other
// field, and one without its closing brace, stays in the template.
EscapeFields ParseEscapeString(const QString& text);

// The sample line of the preview: fixed date and time, the template with its tokens filled in,
// and the counter start padded to the digits.
QString PreviewText(const EscapeFields& fields, const QString& userName, const QString& computerName,
                    int counterStart, int counterDigits);

} // namespace imprinter
