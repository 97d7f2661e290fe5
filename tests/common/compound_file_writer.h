// Fixture writers: compound files with streams in their root storage, and image-list streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// A version-3 compound file (512-byte sectors) whose root storage holds the streams in order:
// streams below 4096 bytes go into the mini stream, larger ones into sectors of their own.
Bytes CompoundFileBytes(const std::vector<std::pair<std::u16string, Bytes>>& streams);

// Sector offsets of a file CompoundFileBytes made, for tests that damage one on purpose.
inline constexpr std::size_t kCompoundSectorSize = 512;
inline std::size_t CompoundSectorOffset(std::uint32_t sector) { return (sector + 1) * kCompoundSectorSize; }

// An image-list stream of images cx x cy: each image a vector of cx * cy 0xAARRGGBB pixels, rows
// from the top; a 32-bit colour BMP with four images per row, and with `masked` a 1-bit mask in
// which pixels of alpha 0 are transparent.
Bytes ImageListStreamBytes(int cx, int cy, const std::vector<std::vector<std::uint32_t>>& images, bool masked);

} // namespace testing_support
