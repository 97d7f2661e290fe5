// The machine's processor architecture and the system locale's geographical location.
#include "platform/machine_info.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Answers two Windows queries about the machine: its processors and page size, from the build
// target and sysconf, and the geographical id of the system locale, from the registry. The id is
// read again on each valid request, and this constant stands in when the value is absent, empty or
// not positive.
constexpr DWORD kUnitedStates = 244;

DWORD SystemGeoId()
{
    std::optional<std::u16string> nation =
        platform::RegistryReadString(HKEY_USERS, u".DEFAULT\\Control Panel\\International\\Geo", u"Nation");
    if (!nation || nation->empty()) return kUnitedStates;
    const int value = platform::ParseIntW(*nation);
    return value > 0 ? static_cast<DWORD>(value) : kUnitedStates;
}

} // namespace

void GetNativeSystemInfo(SYSTEM_INFO* info)
{
    if (!info) return;
#if defined(__x86_64__) || defined(__i386__)
    // A 32-bit build runs on the same 64-bit machines as the rest of the stack.
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    info->wReserved = 0;
    info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
    // sysconf gives -1 on failure; the lower bound of 1 keeps that from becoming a huge unsigned
    // count.
    info->dwNumberOfProcessors = static_cast<DWORD>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    if (locale != LOCALE_SYSTEM_DEFAULT && locale != LOCALE_USER_DEFAULT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The number flag is masked off first, so the id is accepted in both its forms, number and
    // text.
    if ((type & ~LOCALE_RETURN_NUMBER) != LOCALE_IGEOID) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const DWORD geoId = SystemGeoId();
    if (type & LOCALE_RETURN_NUMBER) {
        // Sizes count UTF-16 units, so a 4-byte DWORD takes two. Its raw bytes are copied with no
        // terminator, and a size of 0 only asks for the count.
        const int units = static_cast<int>(sizeof(DWORD) / sizeof(char16_t));
        if (size == 0) return units;
        if (!data || size < units) {
            SetLastError(data ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::copy_n(reinterpret_cast<const char16_t*>(&geoId), units, data);
        return units;
    }
    const std::u16string text = platform::FromUtf8(std::to_string(geoId));
    // The terminator is counted: the text 244 needs 4 units. A buffer that is too short is left
    // untouched.
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (!data || size < needed) {
        SetLastError(data ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::copy(text.begin(), text.end(), data);
    data[text.size()] = u'\0';
    return needed;
}
