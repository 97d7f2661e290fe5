// The button codes of the engine driver object: the Buttons document, one button's state (the
// double-feed decision buttons included), the session-state changes, and the button thread's start.
#include <cstring>

#include "button_table.h"
#include "driver_objects.h"
#include "periphery_xml.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

constexpr BYTE kButtonsAbility = 0x04; // AbilityEx2: the scanner has buttons
constexpr BYTE kChoiceIgnore = 1;
constexpr BYTE kChoiceRetry = 2;
constexpr BYTE kChoiceStop = 3;

bool HasButtons(const EngineInq& inquiry) { return (inquiry.AbilityEx2 & kButtonsAbility) != 0; }

bool IsDecisionType(std::u16string_view type)
{
    return type == u"DFDIgnore" || type == u"DFDStop" || type == u"DFDRetry";
}

// The number after "Button" in an ID, as "Button%d" scans it; nullopt without one.
std::optional<int> ButtonIndex(std::u16string_view id)
{
    constexpr std::u16string_view kPrefix = u"Button";
    if (id.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    id.remove_prefix(kPrefix.size());
    return ScanInt(id);
}

// When the machine resumed as the resume's input says it; without it, any time.
ULONGLONG ResumeTick(const void* input, std::size_t size)
{
    LLD_RESUME_INPUT resume{};
    if (size < sizeof resume) return ~0ULL;
    std::memcpy(&resume, input, sizeof resume);
    return resume.resumedAtTick;
}

} // namespace

void CZNREngineLLD::StartButtonThread()
{
    if (!HasButtons(m_pDeviceData->inquiry.Get()) || !m_hButtonThreadToken) return;
    StartButtonThreadFor(m_strDevicePath, m_hButtonThreadToken.get(), m_ulButtonThreadTimeout);
}

DWORD CZNREngineLLD::PollButtons(BSTR* pstrOut)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"PollButtons");
    trace.ReturnDWORD(&result);
    if ((result = RequireLocked(u"PollButton")) != 0) return result;
    if (const EngineInq inquiry = m_pDeviceData->inquiry.Get(); !HasButtons(inquiry)) {
        Q480_LOG_ERROR(u"PollButton failed because AbilityEx2 is %d", inquiry.AbilityEx2);
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    // The supported-settings text is only tested (without it the settings model has no device
    // data), so it is not written out.
    if (!m_pSettings->HasSupported()) {
        Q480_LOG_ERROR(u"PollButton failed because GetSupported failed");
        return result = LLD_ERR_CRASHED;
    }
    std::u16string text = m_pSettings->m_bFlatbedSource ? u"<Buttons DocumentSource='Flatbed'>" : u"<Buttons>";
    BYTE function = 0;
    const auto presses = button_table::TakePresses(function);
    for (std::size_t i = 0; i < presses.size(); ++i) {
        if (presses[i] == button_table::kNoPress) continue;
        const int index = static_cast<int>(i);
        text += FormatStringC(u"\r\n<Button ID=\"%d\">", index);
        text += FormatStringC(u"\r\n<Event Function=\"%d\">", function);
        text += presses[i] == button_table::kLongPress ? u"Long</Event>" : u"Short</Event>";
        text += FormatStringC(u"\r\n<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button%d\"]]]></XPath>", index);
        text += u"\r\n</Button>";
    }
    text += u"\r\n</Buttons>";
    *pstrOut = platform::AllocBstr(text);
    return result;
}

DWORD CZNREngineLLD::PollButton(DWORD* pulState, const WCHAR* strButton)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"PollButton");
    trace.ReturnDWORD(&result, u"pulState = 0x%p, strButton = %s", static_cast<void*>(pulState), Printable(strButton));
    *pulState = 0;
    trace.TraceParams(u"*pulState = %d", pulState, TRACE_LONG);
    if (const EngineInq inquiry = m_pDeviceData->inquiry.Get(); !HasButtons(inquiry)) {
        Q480_LOG_ERROR(u"PollButton failed because AbilityEx2 is %d", inquiry.AbilityEx2);
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    MSXML6StoreBSTR store;
    if ((result = LoadSupported(store, u"PollButton")) != 0) return result;
    if (!store.SelectNode(strButton)) {
        Q480_LOG_ERROR(u"PollButton failed because SetContext failed - %s", Printable(strButton));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    const std::optional<std::u16string> type = Attribute(store, u"Type");
    if (!type) {
        Q480_LOG_ERROR(u"PollButton failed to GetAttribute Type");
        return result = LLD_ERR_CRASHED;
    }
    if (IsDecisionType(*type)) {
        if (Attribute(store, u"SubType") == u"DFD3Button") {
            result = PollDecisionButton(CComBSTR(*type), *pulState);
        } else if (*type != u"DFDRetry") {
            const BYTE press = *type == u"DFDIgnore" ? button_table::kShortPress : button_table::kLongPress;
            *pulState = button_table::TakeFirstPress(press) ? 1 : 0;
        }
        return result;
    }
    if ((result = RequireLocked(u"PollButton")) != 0) return result;
    const std::optional<std::u16string> id = Attribute(store, u"ID");
    if (!id) {
        Q480_LOG_ERROR(u"PollButton failed to GetAttribute ID");
        return result = LLD_ERR_CRASHED;
    }
    const std::optional<int> index = ButtonIndex(*id);
    if (!index) {
        Q480_LOG_ERROR(u"PollButton failed because of bad format of strN - %s", id->c_str());
        return result = LLD_ERR_CRASHED;
    }
    if (*index < 0 || *index >= static_cast<int>(button_table::kButtonCount)) {
        Q480_LOG_ERROR(u"PollButton failed because of bad button index - %d", *index);
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    *pulState = button_table::TakePress(static_cast<std::size_t>(*index));
    return result;
}

// The scanner's own decision buttons: its choice is read once and kept until the matching button
// is polled.
DWORD CZNREngineLLD::PollDecisionButton(const CComBSTR& type, DWORD& state)
{
    if (m_byDFDChoice == 0) {
        BYTE choice = 0;
        const bool asked = m_bUseNewCommandSet && m_EngineScanner.GetDFDButtonNew(choice);
        if (asked) m_byDFDChoice = choice;
        if (asked && choice == 0) return 0;
        if (!asked || !m_EngineScanner.SendResetDFDSelectionNew()) {
            Q480_LOG_ERROR(u"PollButton failed because GetDFDButton failed");
            return LastCommandError();
        }
    }
    const std::u16string_view polled = type.View();
    const bool matches = (polled == u"DFDIgnore" && m_byDFDChoice == kChoiceIgnore) ||
                         (polled == u"DFDStop" && m_byDFDChoice == kChoiceStop) ||
                         (polled == u"DFDRetry" && m_byDFDChoice == kChoiceRetry);
    if (matches) {
        state = 1;
        m_byDFDChoice = 0;
    }
    return 0;
}

// This code runs beside other calls on the object: the handle is closed between their
// transactions. An idle object's handle is closed at once, without waiting for other objects'
// transactions. While its own transaction lock is taken, the process's command lock is waited
// for instead, which no transaction can be inside while this thread holds it; the object's lock
// is not waited for, as a call nested in this thread's transfer wait would wait for a thread
// that waits for this one's command lock.
void CZNREngineLLD::CloseBetweenTransactions()
{
    std::unique_lock own(m_EngineScanner.TransactionLock(), std::try_to_lock);
    std::unique_lock<std::recursive_mutex> process;
    if (!own) process = std::unique_lock(ProcessCommandLock());
    m_ScannerDevice.Close();
}

DWORD CZNREngineLLD::SessionStateChanged(const void* pIn, std::size_t stSizeIn)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"SessionStateChanged");
    trace.ReturnDWORD(&result, u"pIn = 0x%p, stSizeIn = %d", pIn, static_cast<int>(stSizeIn));
    DWORD sessionState = 0;
    if (stSizeIn < sizeof sessionState) return result = LLD_ERR_INVALID_PARAMETER;
    std::memcpy(&sessionState, pIn, sizeof sessionState);
    switch (sessionState) {
    case LLD_SESSION_RESUME:
        button_table::ClearPresses(ResumeTick(pIn, stSizeIn));
        break;
    case LLD_SESSION_DEVICE_ARRIVAL:
    case LLD_SESSION_DEVICE_REMOVED:
        if (m_bAutoReopen) CloseBetweenTransactions();
        if (sessionState == LLD_SESSION_DEVICE_REMOVED) result = StopButtonThread(m_ulButtonThreadTimeout);
        break;
    default:
        break;
    }
    return result;
}
