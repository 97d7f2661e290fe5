// Maintenance counters copied from the scanner's information text into the registry, one key
// per serial number, when the model's settings file switches it on.
#include <array>

#include "platform/com/bstr_holders.h"
#include "platform/registry.h"
#include "scanner.h"

namespace halsvc {
namespace {

constexpr std::array<const char16_t*, 10> kCounterNames = {
    u"PadScanCount",    u"SeparationRollerScanCount", u"RollerScanCount",   u"ADFCount",   u"ClearRollerScanCount",
    u"ADFSimplexCount", u"ADFDuplexCount",            u"ADFMultifeedCount", u"ADFJamCount", u"FlatbedScanCount"};

// The number after the name's first occurrence and one more character (its tag's '>'), read as
// _wtoi reads: blanks skipped, digits up to the first other character; 0 when absent.
DWORD CounterAfter(const std::u16string& text, std::u16string_view name)
{
    const auto at = text.find(name);
    if (at == std::u16string::npos)
        return 0;
    std::size_t position = at + name.size() + 1;
    while (position < text.size() && (text[position] == u' ' || text[position] == u'\t'))
        ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == u'-' || text[position] == u'+'))
        negative = text[position++] == u'-';
    std::uint64_t value = 0;
    while (position < text.size() && text[position] >= u'0' && text[position] <= u'9' && value <= 0xFFFFFFFFu)
        value = value * 10 + static_cast<unsigned>(text[position++] - u'0');
    const auto low = static_cast<DWORD>(value);
    return negative ? 0u - low : low;
}

// The serial number as a key name: control characters and '\' would make another key path.
std::u16string SerialNumberOf(const std::u16string& text)
{
    constexpr std::u16string_view open = u"<SerialNumber><![CDATA[";
    constexpr std::u16string_view close = u"]]></SerialNumber>";
    const auto start = text.find(open);
    if (start == std::u16string::npos)
        return {};
    const auto end = text.find(close, start + open.size());
    if (end == std::u16string::npos)
        return {};
    std::u16string serial = text.substr(start + open.size(), end - start - open.size());
    for (char16_t& c : serial)
        if (c < 0x20 || c == u'\\')
            c = u'_';
    return serial;
}

} // namespace

int CZNRHALScannerBase::UpdateCounters(void* deviceHandle)
{
    if (!countersEnabled_)
        return 1;
    CComBSTR empty(u"");
    BSTR information = nullptr;
    const BOOL succeeded = CallDriver(deviceHandle, LLD_CC_INFO, empty, &information, nullptr, 0, nullptr, nullptr);
    const std::u16string text(platform::BstrView(information));
    SysFreeString(information);
    if (!succeeded || text.empty())
        return 1;
    HKEY key = nullptr;
    const std::u16string serial = SerialNumberOf(text);
    const std::u16string path = u"Software\\Corvane\\Q480\\Info" + (serial.empty() ? u"" : u"\\" + serial);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    for (const char16_t* name : kCounterNames) {
        const DWORD counter = CounterAfter(text, name);
        DWORD stored = 0xFFFFFFFF;
        DWORD size = sizeof stored;
        RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &size);
        if (stored != counter)
            RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter), sizeof counter);
    }
    RegCloseKey(key);
    return 1;
}

} // namespace halsvc
