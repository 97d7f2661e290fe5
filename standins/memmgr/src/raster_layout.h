// The layout of a raster buffer in shared memory: a header, one record per block, then the
// blocks. Every object on the buffer, in any process, reads and writes it there.
//
//   offset 0                      RasterHeader
//   sizeof(RasterHeader)          BlockRecord[blockCount]
//   firstBlock (page-aligned)     blockCount blocks of blockSize bytes
//
// The peer may be another user's process that got the name, so nothing here is trusted: the
// geometry is validated once when an object takes the buffer and kept privately, and every
// value read back later is checked before it is used.
#pragma once

#include <cstdint>
#include <optional>

#include "descriptor.h"

namespace memmgr {

inline constexpr std::uint32_t kRasterMagic = 0x4B42525A; // "ZRBK"
inline constexpr std::uint32_t kRasterVersion = 1;

struct RasterHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t blockSize;
    std::uint64_t firstBlock;
    std::uint32_t blockCount;
    std::int32_t state;   // the scan boundary last reached
    std::int32_t reserve; // IZNRRasterBlocksEx
    std::int32_t padding;
};

struct BlockRecord {
    std::uint64_t bytesUsed;
    DescriptorValues values; // what the block holds
    std::int32_t padding;
};

// The geometry an object keeps once the header is validated.
struct RasterGeometry {
    std::uint64_t blockSize;
    std::uint32_t blockCount;
    std::uint64_t firstBlock;
};

// The buffer size for blockCount blocks of blockSize bytes, header and records included;
// nullopt when it would exceed the mapping limit.
std::optional<std::uint64_t> RasterBufferSize(std::uint64_t blockSize, std::uint32_t blockCount,
                                              std::uint64_t& firstBlock);

// The geometry of the buffer of `size` bytes at `base`, or nullopt when its header is not
// one this library wrote or describes more than the buffer holds.
std::optional<RasterGeometry> ReadRasterGeometry(const BYTE* base, std::uint64_t size);

} // namespace memmgr
