// Shared-memory blocks another process writes, of any length and content: the metadata block
// the in-process HAL reads and the raster-buffer header the memory manager validates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "meta_block.h"
#include "raster_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so every read past it is caught.
    const std::vector<BYTE> mapping(data, data + size);
    const BYTE* base = mapping.empty() ? nullptr : mapping.data();

    if (const auto block = ReadMetaBlock(base, mapping.size())) {
        const BYTE* end = base + mapping.size();
        if (block->data < base || block->data > end || block->dataLength > std::uint64_t(end - block->data) ||
            block->text.size() * 2 + 2 > mapping.size())
            std::abort();
    }
    if (const auto geometry = memmgr::ReadRasterGeometry(base, mapping.size())) {
        if (geometry->blockSize == 0 || geometry->blockCount == 0 || geometry->firstBlock > mapping.size() ||
            geometry->blockSize * geometry->blockCount > mapping.size() - geometry->firstBlock)
            std::abort();
    }
    return 0;
}
