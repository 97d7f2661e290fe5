// The imprinter's text rules.
#include "imprinter_template.h"

namespace imprinter {

namespace {

const QString kFriendlyName = "Norvy Q480 Scanner";
const QString kCounterField = "{#0b}";

} // namespace

QString DefaultTemplate() { return kFriendlyName; }

namespace {

// Calls token(name) for each closed token and plain(c) for every character outside one; the
// characters of a token that is never closed reach neither.
template <class Plain, class Token>
void WalkTemplate(const QString& text, Plain&& plain, Token&& token)
{
    int open = -1;
    for (int i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (open < 0 && c == '{')
            open = i;
        else if (open >= 0 && c == '}') {
            token(text.mid(open, i - open + 1));
            open = -1;
        } else if (open < 0)
            plain(c);
    }
}

// Length of a "{#<letter>}" or "{#<letter>X}" field starting at position, 0 when none starts
// there; separator receives X, or nothing for the short form.
int FieldLength(const QString& text, int position, QChar letter, QString& separator)
{
    if (text.mid(position, 3) != QString("{#") + letter)
        return 0;
    if (position + 3 < text.size() && text[position + 3] == '}') {
        separator.clear();
        return 4;
    }
    if (position + 4 < text.size() && text[position + 4] == '}') {
        separator = text.mid(position + 3, 1);
        return 5;
    }
    return 0;
}

} // namespace

bool IsTemplateCharacter(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() <= 0x7E && c != '`';
}

QString RemoveForbiddenCharacters(const QString& text, int& cursor)
{
    QString kept;
    int originalCursor = cursor;
    for (int i = 0; i < text.size(); ++i) {
        if (IsTemplateCharacter(text[i]))
            kept += text[i];
        else if (i < originalCursor)
            --cursor;
    }
    return kept;
}

int CountTokens(const QString& text)
{
    int tokens = 0;
    WalkTemplate(text, [](QChar) {}, [&](const QString&) { ++tokens; });
    return tokens;
}

bool FitsPrintedLength(const QString& text, int userNameLength, int computerNameLength)
{
    if (text.size() > kMaxPrintedLength)
        return false;
    int length = 0;
    WalkTemplate(text, [&](QChar) { ++length; }, [&](const QString& token) {
        length += token == "{FN}" ? kFriendlyNameLength
                  : token == "{Mach}" ? computerNameLength
                  : token == "{User}" ? userNameLength
                                      : token.size();
    });
    return length <= kMaxPrintedLength;
}

QString BuildEscapeString(const EscapeFields& fields)
{
    QString text;
    if (fields.date)
        text += "{#d" + fields.dateSeparator + "}";
    if (fields.time)
        text += "{#t" + fields.timeSeparator + "}";
    text += fields.templateText;
    if (fields.counter)
        text += kCounterField;
    return text;
}

EscapeFields ParseEscapeString(const QString& text)
{
    // The driver reads the fields only where BuildEscapeString puts them: the date at the very
    // start, the time right behind it, the counter at the very end. It prints a field anywhere
    // else as text, so the panel shows it as text too rather than as a field that is on.
    EscapeFields fields;
    const int dateLength = FieldLength(text, 0, 'd', fields.dateSeparator);
    const int timeLength = FieldLength(text, dateLength, 't', fields.timeSeparator);
    fields.date = dateLength != 0;
    fields.time = timeLength != 0;
    fields.counter = text.endsWith(kCounterField);
    const int lead = dateLength + timeLength;
    const int printed = text.size() - lead - (fields.counter ? kCounterField.size() : 0);
    if (printed > 0)
        fields.templateText = text.mid(lead, printed);
    return fields;
}

QString PreviewText(const EscapeFields& fields, const QString& userName, const QString& computerName,
                    int counterStart, int counterDigits)
{
    QString text;
    if (fields.date) {
        text += QString("2020/08/23").replace("/", fields.dateSeparator);
        if (fields.time)
            text += ' ';
    }
    if (fields.time) {
        if (fields.date)
            text += ' ';
        text += QString("14:37:56").replace(":", fields.timeSeparator) + ' ';
    }
    if (!text.isEmpty() && (!fields.templateText.isEmpty() || fields.counter))
        text += '-';
    WalkTemplate(fields.templateText, [&](QChar c) { text += c; }, [&](const QString& token) {
        text += token == "{FN}" ? kFriendlyName : token == "{Mach}" ? computerName : token == "{User}" ? userName : token;
    });
    if (fields.counter)
        text += QString::number(counterStart).rightJustified(counterDigits, '0');
    return text;
}

} // namespace imprinter
