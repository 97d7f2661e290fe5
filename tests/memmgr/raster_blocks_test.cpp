// Raster blocks: allocation, the block walk, bounds, state shared through the buffer with
// another process, a peer's corrupt records, descriptors, front and back data, table slots.
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "memmgr_fixture.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

class RasterBlocksTest : public MemoryManagerTest {
protected:
    CComPtr<IZNRRasterBlocks> Allocated(ULONGLONG blockSize, LONG blockCount)
    {
        auto blocks = Create<IZNRRasterBlocks>(CLSID_ZNRRasterBlocks);
        EXPECT_EQ(blocks->Allocate(blockSize, blockCount), S_OK);
        return blocks;
    }
    // The property hands out a plain IUnknown, so the buffer interface has to be asked for
    // separately.
    static CComPtr<IZNRVBuffer> BufferOf(IZNRRasterBlocks* blocks)
    {
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(blocks->get_RasterBuffer(&unknown), S_OK);
        CComPtr<IZNRVBuffer> buffer;
        EXPECT_EQ(unknown.QueryInterface(&buffer), S_OK);
        return buffer;
    }
    // Asks the same object for another of its interfaces. A descriptor obtained this way from a
    // blocks object therefore follows the block that First and Next select.
    template <class Interface>
    static CComPtr<Interface> As(IUnknown* object)
    {
        CComPtr<Interface> result;
        EXPECT_EQ(object->QueryInterface(IidOf<Interface>(), reinterpret_cast<void**>(&result)), S_OK);
        return result;
    }
    // Moves to block index (from the first).
    static void GoTo(IZNRRasterBlocks* blocks, int index)
    {
        // First rewinds the walk from wherever it stands, so index counts from block 0. It must be
        // below the block count, because Next gives S_FALSE at the last block and fails the check.
        ASSERT_EQ(blocks->First(), S_OK);
        for (int i = 0; i < index; ++i)
            ASSERT_EQ(blocks->Next(), S_OK);
    }
};

TEST_F(RasterBlocksTest, EmptyOrOversizedAllocationsAreRefused)
{
    // Besides zero and negative values, two blocks of 2^30 bytes make 2^31, one more than a LONG
    // can hold, and a block of ~0 bytes leaves no room in 64 bits for the header.
    const std::tuple<ULONGLONG, LONG> cases[] = {{0, 1}, {1000, 0}, {1000, -1}, {1ull << 30, 2}, {~0ull, 1}};
    for (const auto& [blockSize, blockCount] : cases) {
        auto blocks = Create<IZNRRasterBlocks>(CLSID_ZNRRasterBlocks);
        EXPECT_EQ(blocks->Allocate(blockSize, blockCount), E_INVALIDARG) << blockSize << " x " << blockCount;
        // A refused allocation leaves the object without blocks, so there is nothing to walk.
        EXPECT_EQ(blocks->First(), E_UNEXPECTED);
    }
}

TEST_F(RasterBlocksTest, BlocksAreWalkedInOrderAndMappedWithinThemselves)
{
    auto blocks = Allocated(1000, 3);
    ULONGLONG blockSize = 0;
    ASSERT_EQ(blocks->get_BlockSize(&blockSize), S_OK);
    EXPECT_EQ(blockSize, 1000u);
    std::vector<BYTE*> starts;
    ASSERT_EQ(blocks->First(), S_OK);
    // Next answers S_OK while it moves and S_FALSE once it is on the last block, so the body runs
    // once for each of the three blocks.
    for (HRESULT step = S_OK; step == S_OK; step = blocks->Next()) {
        BYTE* start = nullptr;
        ASSERT_EQ(blocks->MapBlock(0, 1000, &start), S_OK);
        starts.push_back(start);
        BYTE* tail = nullptr;
        // 900 + 101 is 1001, one byte past the block. It is refused even on the first two blocks,
        // where the buffer itself goes on.
        EXPECT_EQ(blocks->MapBlock(900, 101, &tail), E_INVALIDARG);
        EXPECT_EQ(blocks->UnmapBlock(start), S_OK);
    }
    ASSERT_EQ(starts.size(), 3u);
    // The blocks' data lie end to end, with no padding or records between them. The addresses are
    // only compared here, not read, as the blocks are unmapped by now.
    EXPECT_EQ(starts[1] - starts[0], 1000);
    EXPECT_EQ(starts[2] - starts[1], 1000);
    EXPECT_EQ(blocks->Next(), S_FALSE); // stays on the last block
    // Bytes used may equal the block size but not exceed it.
    EXPECT_EQ(blocks->put_BytesUsed(1001), E_INVALIDARG);
    EXPECT_EQ(blocks->put_BytesUsed(1000), S_OK);
}

// The service's side of a read, in another process: it attaches to the client's raster
// buffer by name and fills block 1.
Q480_TEST_CHILD(fill_second_block)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    // Later failures are counted rather than returned at once, and the inner scope releases the
    // interface pointers before COM is closed.
    int failures = 0;
    {
        CComPtr<IZNRVBuffer> buffer;
        CComPtr<IZNRRasterBlocks> blocks;
        CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_ALL, IID_IZNRVBuffer, reinterpret_cast<void**>(&buffer));
        CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IID_IZNRRasterBlocks,
                         reinterpret_cast<void**>(&blocks));
        // The buffer must be attached before the blocks object can take its geometry from it.
        // Comparing with S_OK also catches the S_FALSE that Next would give if there were no
        // second block.
        if (!buffer || !blocks || FAILED(buffer->Attach(CComBSTR(platform::FromUtf8(args.at(0))))) ||
            FAILED(blocks->put_RasterBuffer(buffer)) || blocks->First() != S_OK || blocks->Next() != S_OK)
            return 2;
        BYTE* data = nullptr;
        failures += FAILED(blocks->MapBlock(100, 4, &data));
        // A failed mapping is only counted above, so the pointer may still be null here.
        if (data)
            std::memcpy(data, "scan", 4);
        failures += FAILED(blocks->UnmapBlock(data));
        // Four bytes written at offset 100 end at 104.
        failures += FAILED(blocks->put_BytesUsed(104));
        failures += FAILED(blocks->put_State(3));
        CComPtr<IZNRRasterBlockDescriptor> descriptor;
        failures += FAILED(blocks.QueryInterface(&descriptor));
        failures += FAILED(descriptor->put_Side(ZNR_SIDE_BACK)) + FAILED(descriptor->put_NumberOfLines(2));
        CComPtr<IZNRRasterBlocksEx> extension;
        failures += FAILED(blocks.QueryInterface(&extension));
        failures += FAILED(extension->put_Reserve(128));
    }
    CoUninitialize();
    return failures == 0 ? 0 : 3;
}

TEST_F(RasterBlocksTest, WhatAnotherProcessWritesIsSeenThroughTheBuffer)
{
    auto blocks = Allocated(1000, 3);
    // The child gets only the buffer's name. Waiting for its exit orders its writes before the
    // reads below, and a nonzero code reports a step that failed there.
    testing_support::ChildProcess child("fill_second_block", {platform::ToUtf8(NameOf(BufferOf(blocks)).View())});
    ASSERT_EQ(child.Wait(), 0);

    LONG state = 0;
    // The child set the state while on block 1, yet it is read here before any move: state, like
    // the reserve below, belongs to the whole buffer and not to a block.
    ASSERT_EQ(blocks->get_State(&state), S_OK);
    EXPECT_EQ(state, 3);
    LONG reserve = 0;
    ASSERT_EQ(As<IZNRRasterBlocksEx>(blocks)->get_Reserve(&reserve), S_OK);
    EXPECT_EQ(reserve, 128);
    auto descriptor = As<IZNRRasterBlockDescriptor>(blocks);
    ULONGLONG used = 0;
    LONG side = -1;
    ASSERT_EQ(blocks->First(), S_OK);
    ASSERT_EQ(blocks->get_BytesUsed(&used), S_OK);
    EXPECT_EQ(used, 0u);
    ASSERT_EQ(descriptor->get_Side(&side), S_OK);
    EXPECT_EQ(side, ZNR_SIDE_FRONT); // block 0 was not described
    ASSERT_EQ(blocks->Next(), S_OK);
    ASSERT_EQ(blocks->get_BytesUsed(&used), S_OK);
    EXPECT_EQ(used, 104u);
    ASSERT_EQ(descriptor->get_Side(&side), S_OK);
    EXPECT_EQ(side, ZNR_SIDE_BACK);
    BYTE* data = nullptr;
    // Mapping just the 104 used bytes is enough, as the text occupies bytes 100 to 103.
    ASSERT_EQ(blocks->MapBlock(0, used, &data), S_OK);
    EXPECT_EQ(std::memcmp(data + 100, "scan", 4), 0);
}

TEST_F(RasterBlocksTest, APeersCorruptRecordsAreNotBelieved)
{
    auto blocks = Allocated(1000, 3);
    auto peer = AttachedBuffer(NameOf(BufferOf(blocks)));
    ULONGLONG size = 0;
    ASSERT_EQ(peer->get_Size(&size), S_OK);
    BYTE* raw = nullptr;
    // Mapping through the buffer object exposes the header and the records, which MapBlock keeps
    // out of reach.
    ASSERT_EQ(peer->Map(0, size, &raw), S_OK);

    // Bytes used beyond the block: the first record starts after the 40-byte header.
    const std::uint64_t tooMany = 1001;
    std::memcpy(raw + 40, &tooMany, sizeof tooMany);
    ULONGLONG used = 0;
    ASSERT_EQ(blocks->First(), S_OK);
    // The bad count is reported as invalid data and the caller gets 0, so it cannot be used as a
    // length.
    EXPECT_EQ(blocks->get_BytesUsed(&used), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(used, 0u);

    // A header claiming more blocks than the buffer holds, or not written by this library.
    const std::uint32_t hugeCount = 1u << 20;
    // The block count is a 32-bit value at offset 24. 2^20 blocks of 1000 bytes would need about a
    // gigabyte, while the buffer was made for three.
    std::memcpy(raw + 24, &hugeCount, sizeof hugeCount);
    // A new object is needed because the header is checked when a buffer is put, and blocks
    // already holds its geometry.
    auto reader = Create<IZNRRasterBlocks>(CLSID_ZNRRasterBlocks);
    EXPECT_EQ(reader->put_RasterBuffer(peer), E_INVALIDARG);
    std::memset(raw, 0, 4);
    EXPECT_EQ(reader->put_RasterBuffer(peer), E_INVALIDARG);
    EXPECT_EQ(reader->put_RasterBuffer(NewBuffer(4096, u"NotRaster")), E_INVALIDARG);
    // The object that validated the buffer keeps the geometry it read.
    EXPECT_EQ(blocks->Next(), S_OK);
    // The walk stood on block 0, so two moves reach block 2 and the third stops, although the
    // header now claims 2^20 blocks.
    EXPECT_EQ(blocks->Next(), S_OK);
    EXPECT_EQ(blocks->Next(), S_FALSE);
}

TEST_F(RasterBlocksTest, EachBlockKeepsTheDescriptionCopiedIntoIt)
{
    auto blocks = Allocated(1000, 2);
    auto payload = As<IZNRRasterBlockDescriptor>(blocks);
    // A descriptor created on its own has no blocks behind it; it only carries values to be copied
    // into the selected block.
    auto chunk = Create<IZNRRasterBlockDescriptor>(CLSID_ZNRRasterBlockDescriptor);
    ASSERT_EQ(chunk->put_BytesPerLine(300), S_OK);
    ASSERT_EQ(chunk->put_NumberOfLines(3), S_OK);
    ASSERT_EQ(chunk->put_Side(ZNR_SIDE_BACK), S_OK);
    ASSERT_EQ(chunk->put_Boundary(3), S_OK);
    // Set before the walk moves and read back on block 1 after the copy, which must leave it
    // alone.
    ASSERT_EQ(payload->put_Metadata(CComBSTR(u"<Operation/>")), S_OK);

    GoTo(blocks, 1);
    ASSERT_EQ(payload->CopyFrom(chunk), S_OK);
    LONG value = 0;
    // The comma runs the getter first and then yields the value it stored.
    EXPECT_EQ((payload->get_BytesPerLine(&value), value), 300);
    EXPECT_EQ((payload->get_NumberOfLines(&value), value), 3);
    EXPECT_EQ((payload->get_Boundary(&value), value), 3);
    CComBSTR document;
    ASSERT_EQ(payload->get_Metadata(&document), S_OK);
    EXPECT_EQ(document, u"<Operation/>"); // not one of the copied values
    GoTo(blocks, 0);
    // Still 0, so the copy reached block 1 only.
    EXPECT_EQ((payload->get_BytesPerLine(&value), value), 0);
    EXPECT_EQ(payload->CopyFrom(nullptr), E_POINTER);
}

TEST_F(RasterBlocksTest, FrontAndBackDataAreCopiesHeldByTheObject)
{
    auto blocks = Create<IZNRRasterBlocks>(CLSID_ZNRRasterBlocks);
    BYTE front[] = {1, 2, 3};
    ASSERT_EQ(blocks->SetFrontData(front, 3), S_OK);
    // Changing the caller's array after the call shows whether the object kept a copy or just the
    // pointer.
    front[0] = 9;
    BYTE* data = nullptr;
    ULONG size = 0;
    ASSERT_EQ(blocks->GetFrontData(&data, &size), S_OK);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(data[0], 1);
    // data and size still hold the front's values, so the null and 0 checked next must have been
    // written by this call.
    ASSERT_EQ(blocks->GetBackData(&data, &size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(blocks->SetBackData(nullptr, 1), E_POINTER);
}

// The platform fixes the table entries its callers use; call them by number.
template <class Signature>
Signature Slot(void* object, int index)
{
    // The object's first word points to its function table. The entry is called as a plain
    // function with the object as first argument, so Signature must match the method exactly.
    return reinterpret_cast<Signature>((*reinterpret_cast<void***>(object))[index]);
}

TEST_F(RasterBlocksTest, DescriptorValuesSitAtTheirTableEntries)
{
    auto descriptor = Create<IZNRRasterBlockDescriptor>(CLSID_ZNRRasterBlockDescriptor);
    using Put = HRESULT (*)(void*, LONG);
    using Get = HRESULT (*)(void*, LONG*);
    // Entries the service sets, and the getter entries it reads back (the setter's less one).
    const int setters[] = {8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46,
                           48, 50, 54, 58, 60};
    // Each entry gets its own value: setter 8 stores 1008, and getter 7 must return it.
    for (int entry : setters) {
        ASSERT_EQ(Slot<Put>(descriptor.Get(), entry)(descriptor.Get(), 1000 + entry), S_OK);
        LONG value = 0;
        ASSERT_EQ(Slot<Get>(descriptor.Get(), entry - 1)(descriptor.Get(), &value), S_OK);
        EXPECT_EQ(value, 1000 + entry) << "entry " << entry;
    }
    // Entry 30 stored 1030, so it is the side's setter, and the entries set after it, up to 60,
    // did not disturb the value.
    LONG side = 0;
    ASSERT_EQ(descriptor->get_Side(&side), S_OK);
    EXPECT_EQ(side, 1030);
    using PutText = HRESULT (*)(void*, BSTR);
    // Entry 56 takes text, which is why the list of LONG setters leaves it out. The temporary
    // string is gone after this statement, so the descriptor must have kept its own copy.
    ASSERT_EQ(Slot<PutText>(descriptor.Get(), 56)(descriptor.Get(), CComBSTR(u"<Operation/>")), S_OK);
    CComBSTR document;
    ASSERT_EQ(descriptor->get_Metadata(&document), S_OK);
    EXPECT_EQ(document, u"<Operation/>");
}

} // namespace
