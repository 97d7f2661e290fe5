// Big-endian field access for the scanner's wire records.
#pragma once

#include <cstdint>
#include <span>

namespace emulator {

// Stores and reads unsigned big-endian fields of two, three or four bytes at a byte offset in a
// span, with the wider fields built from the 16-bit ones; indexing is unchecked, so the caller
// must make sure the whole field lies inside the span.
inline void PutBE16(std::span<std::uint8_t> at, std::size_t offset, std::uint32_t value)
{
    at[offset] = static_cast<std::uint8_t>(value >> 8);
    at[offset + 1] = static_cast<std::uint8_t>(value);
}

// Bits above the low 24 are dropped: 0x01020304 is stored as 02 03 04.
inline void PutBE24(std::span<std::uint8_t> at, std::size_t offset, std::uint32_t value)
{
    at[offset] = static_cast<std::uint8_t>(value >> 16);
    PutBE16(at, offset + 1, value);
}

inline void PutBE32(std::span<std::uint8_t> at, std::size_t offset, std::uint32_t value)
{
    PutBE16(at, offset, value >> 16);
    PutBE16(at, offset + 2, value);
}

inline std::uint32_t GetBE16(std::span<const std::uint8_t> at, std::size_t offset)
{
    return static_cast<std::uint32_t>(at[offset]) << 8 | at[offset + 1];
}

inline std::uint32_t GetBE24(std::span<const std::uint8_t> at, std::size_t offset)
{
    return static_cast<std::uint32_t>(at[offset]) << 16 | GetBE16(at, offset + 1);
}

inline std::uint32_t GetBE32(std::span<const std::uint8_t> at, std::size_t offset)
{
    return GetBE16(at, offset) << 16 | GetBE16(at, offset + 2);
}

} // namespace emulator
