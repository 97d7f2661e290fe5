// The imprinter's parameters as the settings convert them, the escapes of its text, and the
// narrow-text and user-name helpers the imprinter and the driver core share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "settings/narrow_text.h"

// What the imprinter prints and how; filled from the imprinter item of the settings.
struct ImprinterParameters {
    bool m_bImprinterEnabled = false;
    BYTE m_byPrinterMode = 0;
    float m_fTopOffset = 0.0F;
    long long m_llCounterStart = 0;
    bool m_bPages = false;
    bool m_bCleaning = false;
    LONG m_lFontRotation = 0;
    BYTE m_byFontType = 0; // 0 normal, 1 bold, 2 underline, 3 double
    // 0 date, 1 time, 2 date and time, 3 date with separator, 4 time with separator,
    // 5 date and time with separators; meaningful only with the date or the time on.
    BYTE m_byDateTimeFormat = 0;
    bool m_bFixedFont = false;
    BYTE m_byCounterDigits = 0; // 0 while the counter is off
    bool m_bCounterOn = false;
    bool m_bDateOn = false;
    bool m_bTimeOn = false;
    std::u16string m_strText; // escapes resolved
    std::u16string m_strDateSeparator; // empty or one character
    std::u16string m_strTimeSeparator;
    std::string m_strFriendlyName; // the device's friendly name, 8-bit (set by the driver core)
};

// The escapes of an imprinter text: "{#d}" or "{#dX}" (date, X its separator) at the very start,
// "{#t}" or "{#tX}" (time) right after it, "{#0b}" (page counter) at the very end. Escapes
// elsewhere are plain text.
struct ImprinterEscapes {
    bool dateOn = false;
    bool timeOn = false;
    bool counterOn = false;
    std::u16string dateSeparator;
    std::u16string timeSeparator;
    std::u16string text; // what lies between the leading and the trailing escapes
};
ImprinterEscapes ParseImprinterEscapes(std::u16string_view text);

// The date/time format code of the parameters (see m_byDateTimeFormat).
BYTE ImprinterDateTimeFormat(const ImprinterEscapes& escapes);

// The names "{FN}", "{User}" and "{Mach}" stand for. Without a machine name "{Mach}" stays.
struct ImprinterNames {
    std::u16string friendlyName;
    std::u16string userName;
    std::optional<std::u16string> machineName;
};
// Replaces every occurrence of the three name escapes in text.
std::u16string ResolveImprinterNames(std::u16string text, const ImprinterNames& names);

// Where the user and machine names come from. Each source answers nothing when it cannot tell.
struct UserNameSources {
    std::optional<std::u16string> (*consoleSessionUser)() = nullptr;
    std::optional<std::u16string> (*threadUser)() = nullptr;
    std::optional<std::u16string> (*computerName)() = nullptr;
};
// The sources in use: the thread's user and the computer name of the system, no console-session
// user (the platform has none), unless replaced. Not thread-safe to replace.
const UserNameSources& CurrentUserNameSources();
void SetUserNameSources(const UserNameSources& sources);

// The user of the active console session, else the calling thread's user, else "USER".
std::u16string GetConsoleUserName();
// The machine's NetBIOS name, when it can be read.
std::optional<std::u16string> GetMachineName();
