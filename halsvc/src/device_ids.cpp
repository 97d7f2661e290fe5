// USB ids and the device-online event's name from a device interface path.
#include "device_ids.h"

#include <algorithm>

#include "platform/text.h"

namespace halsvc {
namespace {

// 4 for "vid_", 4 digits, 5 for "&pid_" and 4 digits make 17.
constexpr std::size_t kIdsWindow = 17; // "vid_1a2b&pid_0507"

// Knows lower-case letters only, so the text must be lowered first; -1 ends the number.
int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Reads hex digits (at most eight) from the front of text, as %X would.
DWORD ReadHex(std::u16string_view& text, bool& any)
{
    DWORD value = 0;
    // Tells "no digits" from a number that is really 0. Eight digits fill a DWORD exactly, so the
    // value cannot overflow.
    any = false;
    for (int digits = 0; !text.empty() && digits < 8 && HexDigit(text.front()) >= 0; ++digits) {
        value = value * 16 + static_cast<DWORD>(HexDigit(text.front()));
        text.remove_prefix(1);
        any = true;
    }
    return value;
}

} // namespace

UsbIds ReadUsbIds(std::u16string_view path)
{
    const std::u16string lower = platform::ToLowerAscii(std::u16string(path));
    const auto at = lower.find(u"vid_");
    if (at == std::u16string::npos)
        return {};
    // The view points into lower, which must outlive it. The window counts characters, not digits:
    // "vid_12345&pid_0507" leaves "12345&pid_050", so the product reads as 0x050. A shorter path
    // just gives a shorter window.
    std::u16string_view window = std::u16string_view(lower).substr(at + 4, kIdsWindow - 4);
    UsbIds ids;
    bool any = false;
    ids.vendor = ReadHex(window, any);
    // A vendor already read is kept when no product follows.
    if (!any || !window.starts_with(u"&pid_"))
        return ids;
    window.remove_prefix(5);
    ids.product = ReadHex(window, any);
    return ids;
}

std::u16string DeviceOnlineEventName(std::u16string_view symbolicName)
{
    const std::u16string upper = platform::ToUpperAscii(std::u16string(symbolicName));
    const auto start = upper.find(u"VID_");
    const auto end = upper.find(u"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
    // Both searches start at the front, so the GUID may come before the id; end - start would then
    // wrap around.
    if (start == std::u16string::npos || end == std::u16string::npos || end < start)
        return {};
    std::u16string id = upper.substr(start, end - start);
    // '#' stays as it is: "vid_1a2b&pid_0507#5&1" followed by the GUID gives
    // "Global\ZNR_VID_1A2B_PID_0507#5_1_ON".
    std::replace(id.begin(), id.end(), u'&', u'_');
    return u"Global\\ZNR_" + id + u"_ON";
}

} // namespace halsvc
