// The imprinter item of the settings turned into the imprinter parameters.
#include "current_node_paths.h"
#include "platform/text.h"
#include "settings/scanner_settings_eng.h"
#include "support/func_trace.h"

using settings_paths::IntOr;

namespace {

// Fills the imprinter parameters member from the imprinter item of a settings document. The item's
// IsSet attribute decides first whether the rest is read at all. After that each value is looked
// up by its own absolute path, and a missing value leaves its member as it was. The escape string
// has to be read first, because the date, time and counter flags it yields are used again for the
// counter digits and the date-time format.
constexpr const char16_t* kItem = u"//Imprinters/List/Item";

std::u16string ItemPath(const char16_t* below) { return std::u16string(kItem) + below; }

// The text at the path below the imprinter item, when there is one.
std::optional<std::u16string> ItemText(MSXML6StoreBSTR& store, const char16_t* below)
{
    CComBSTR text;
    if (!store.GetValue(ItemPath(below).c_str(), text)) return std::nullopt;
    return std::u16string(text.View());
}

} // namespace

bool CScannerSettings_Eng::ConvertXmlToImprinterParam(MSXML6StoreBSTR& store)
{
    bool result = true;
    CFuncTraceHolder trace(*this, u"ConvertXmlToImprinterParam");
    trace.ReturnBool(&result);
    ImprinterParameters& p = m_Imprinter;

    CComBSTR isSet;
    // A missing item or attribute means a disabled imprinter, not a failure: the result stays true
    // and the other members keep their values.
    if (!store.SelectNode(kItem) || !store.GetAttribute(u"IsSet", isSet)) {
        p.m_bImprinterEnabled = false;
        return result;
    }
    p.m_bImprinterEnabled = isSet == u"true";
    if (!p.m_bImprinterEnabled) return result;

    if (const auto text = ItemText(store, u"/PrinterEscString")) {
        const ImprinterEscapes escapes = ParseImprinterEscapes(*text);
        p.m_bDateOn = escapes.dateOn;
        p.m_bTimeOn = escapes.timeOn;
        p.m_bCounterOn = escapes.counterOn;
        p.m_strDateSeparator = escapes.dateSeparator;
        p.m_strTimeSeparator = escapes.timeSeparator;
        // The user name passes through the 8-bit code page and back, so it is limited to what that
        // page can hold; the machine name is used as it comes.
        const ImprinterNames names{FromNarrowString(p.m_strFriendlyName),
                                   FromNarrowString(ToNarrowString(GetConsoleUserName())), GetMachineName()};
        p.m_strText = ResolveImprinterNames(escapes.text, names);
    }

    if (const auto mode = ItemText(store, u"/PrinterMode/Enum/Value")) p.m_byPrinterMode = IntOr(*mode, 0);
    if (const auto offset = ItemText(store, u"/TopOffset/Range/Value")) {
        p.m_fTopOffset = static_cast<float>(platform::ParseDoubleW(*offset));
    }
    if (const auto start = ItemText(store, u"/CounterStart/Range/Value")) {
        p.m_llCounterStart = platform::ParseInt64W(*start);
    }
    if (const auto pages = ItemText(store, u"/Pages/Range/Value")) p.m_bPages = platform::ParseIntW(*pages) == 1;
    if (const auto cleaning = ItemText(store, u"/Cleaning/Enum/Value[@IsCurrent=\"true\"]")) {
        p.m_bCleaning = *cleaning == u"On";
    }
    if (const auto rotation = ItemText(store, u"/FontRotations/Enum/Value[@IsCurrent=\"true\"]")) {
        p.m_lFontRotation = IntOr(*rotation, 90);
    }
    if (const auto font = ItemText(store, u"/FontType/Enum/Value[@IsCurrent=\"true\"]")) {
        p.m_byFontType = static_cast<BYTE>(IntOr(*font, 0));
    }
    if (const auto style = ItemText(store, u"/FontStyle/Enum/Value[@IsCurrent=\"true\"]")) {
        p.m_bFixedFont = *style == u"Fixed";
    }
    const auto digits = ItemText(store, u"/CounterDigits/Range/Value");
    // The digits depend on the counter flag set above: a value of 6 is stored as 6 with the
    // counter on and as 0 with it off.
    if (digits) p.m_byCounterDigits = p.m_bCounterOn ? static_cast<BYTE>(IntOr(*digits, 1)) : 0;

    // Built from the members, not from the parsed escapes, so flags and separators already held
    // still count when the item has no escape string.
    p.m_byDateTimeFormat = ImprinterDateTimeFormat(
        ImprinterEscapes{p.m_bDateOn, p.m_bTimeOn, p.m_bCounterOn, p.m_strDateSeparator, p.m_strTimeSeparator, {}});
    // For an enabled imprinter only missing counter digits make the call fail, and by then the
    // members above are already written.
    result = digits.has_value();
    return result;
}
