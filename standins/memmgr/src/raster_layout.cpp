// The raster buffer's layout: sizes and the validation of a header found in shared memory.
#include "raster_layout.h"

#include <cstring>

#include "platform/shared_memory.h"

namespace memmgr {
namespace {

constexpr std::uint64_t kPage = 4096;

// 4096 stays 4096, while 4097 becomes 8192.
std::uint64_t RoundUpToPage(std::uint64_t value) { return (value + kPage - 1) / kPage * kPage; }

// Widened before the multiplication, so a large block count cannot wrap in 32 bits.
std::uint64_t RecordsEnd(std::uint32_t blockCount)
{
    return sizeof(RasterHeader) + static_cast<std::uint64_t>(blockCount) * sizeof(BlockRecord);
}

} // namespace

std::optional<std::uint64_t> RasterBufferSize(std::uint64_t blockSize, std::uint32_t blockCount,
                                              std::uint64_t& firstBlock)
{
    const std::uint64_t limit = platform::kMaxMappingSize;
    // Zero is ruled out first, which makes the division valid. Dividing the limit keeps the
    // product below from overflowing.
    if (blockSize == 0 || blockCount == 0 || blockSize > limit || blockCount > limit / blockSize)
        return std::nullopt;
    // The header takes 40 bytes and a record 112: 36 blocks end at 4072 and start the data at
    // 4096, while 37 end at 4184 and start it at 8192.
    firstBlock = RoundUpToPage(RecordsEnd(blockCount));
    const std::uint64_t blocks = blockSize * blockCount;
    if (firstBlock > limit || blocks > limit - firstBlock)
        return std::nullopt;
    return firstBlock + blocks;
}

std::optional<RasterGeometry> ReadRasterGeometry(const BYTE* base, std::uint64_t size)
{
    if (!base || size < sizeof(RasterHeader))
        return std::nullopt;
    RasterHeader header;
    std::memcpy(&header, base, sizeof header); // one snapshot: the peer may change it meanwhile
    if (header.magic != kRasterMagic || header.version != kRasterVersion)
        return std::nullopt;
    std::uint64_t firstBlock = 0;
    const auto needed = RasterBufferSize(header.blockSize, header.blockCount, firstBlock);
    // The header may place the blocks later than computed, but not earlier, where they would
    // overlap the records. The blocks must then fit between that start and the end of the buffer.
    if (!needed || header.firstBlock < firstBlock || header.firstBlock > size ||
        *needed - firstBlock > size - header.firstBlock)
        return std::nullopt;
    return RasterGeometry{header.blockSize, header.blockCount, header.firstBlock};
}

} // namespace memmgr
