// Names no other process can guess, for files made where other users may make names too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <sys/random.h>

namespace platform {

// 64 bits from the kernel's random source, never 0.
inline std::uint64_t UnguessableNumber()
{
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
    }
    return value | 1;
}

// `prefix` and 16 hex digits of UnguessableNumber.
inline std::string UnguessableName(std::string_view prefix)
{
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(UnguessableNumber()));
    return std::string(prefix) + digits;
}

} // namespace platform
