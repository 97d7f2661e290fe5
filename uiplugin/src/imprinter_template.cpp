// The imprinter's text rules.
#include "imprinter_template.h"

namespace imprinter {

namespace {

const QString kFriendlyName = "Norvy Q480 Scanner";
const QString kCounterField = "{#0b}";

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

// Finds "{#d" or "{#t" fields from the front, takes the separator of each and cuts it out. The
// search goes on 3 places (4 with a separator) past the start of the field just cut, so a field
// right behind it stays in the text.
bool CutField(QString& text, const QString& marker, QString& separator)
{
    bool found = false;
    int from = 0;
    for (int start = text.indexOf(marker, from); start >= 0; start = text.indexOf(marker, from)) {
        if (start + 3 < text.size() && text[start + 3] == '}') {
            separator.clear();
            text.remove(start, 4);
            found = true;
            from = start + 3;
        } else if (start + 4 < text.size() && text[start + 4] == '}') {
            separator = text.mid(start + 3, 1);
            text.remove(start, 5);
            found = true;
            from = start + 4;
        } else {
            from = start + 3;
        }
    }
    return found;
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

EscapeFields ParseEscapeString(QString text)
{
    EscapeFields fields;
    // The driver counts only a counter field at the very end; one elsewhere it prints as text,
    // so the panel shows it as text too.
    if (text.endsWith(kCounterField)) {
        text.chop(kCounterField.size());
        fields.counter = true;
    }
    fields.date = CutField(text, "{#d", fields.dateSeparator);
    fields.time = CutField(text, "{#t", fields.timeSeparator);
    fields.templateText = text;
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
