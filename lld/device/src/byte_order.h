// Explicit big-endian reads and writes, and in-place byte swaps, on byte spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace device_bytes {

// A byte of the span, or 0 past its end: device blocks may arrive short.
inline std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return offset < bytes.size() ? bytes[offset] : 0;
}

inline std::uint16_t GetBE16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(ByteAt(bytes, offset) << 8 | ByteAt(bytes, offset + 1));
}

inline std::uint32_t GetBE32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(GetBE16(bytes, offset)) << 16 | GetBE16(bytes, offset + 2);
}

inline void PutBE16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

inline void PutBE32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    PutBE16(bytes, offset, static_cast<std::uint16_t>(value >> 16));
    PutBE16(bytes, offset + 2, static_cast<std::uint16_t>(value));
}

// Reverses the bytes of each field of the given width whose bytes all lie below validLength.
inline void SwapFields(std::span<std::uint8_t> bytes, std::size_t validLength, std::size_t width,
                       std::initializer_list<std::size_t> offsets)
{
    const std::size_t limit = validLength < bytes.size() ? validLength : bytes.size();
    for (std::size_t offset : offsets) {
        if (offset + width > limit)
            continue;
        for (std::size_t low = offset, high = offset + width - 1; low < high; ++low, --high) {
            const std::uint8_t byte = bytes[low];
            bytes[low] = bytes[high];
            bytes[high] = byte;
        }
    }
}

// The bytes of a packed record.
template <typename Record>
std::span<std::uint8_t> BytesOf(Record& record)
{
    return {reinterpret_cast<std::uint8_t*>(&record), sizeof(Record)};
}

} // namespace device_bytes
