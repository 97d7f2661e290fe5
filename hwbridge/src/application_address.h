// The record's Value read as an address in the application's process (a text or a buffer).
#pragma once

#include <cstdint>

namespace hwbridge {

// Value carries a number for some commands and an address for others, and an application may
// leave a number there (the bridge's own end-of-job mark 1, a friendly number) when it sends a
// command that reads an address. No process has memory in its first 64 KiB, so a Value below
// 0x10000 is a number: no text and no buffer (null).
inline void* ApplicationAddress(std::int32_t value)
{
    constexpr std::uint32_t kLowestAddress = 0x10000;
    const auto address = static_cast<std::uint32_t>(value);
    return address < kLowestAddress ? nullptr : reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

} // namespace hwbridge
