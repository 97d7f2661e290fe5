// Tests of compound files read through StgOpenStorage, their streams, and memory streams.
#include <fstream>
#include <functional>
#include <numeric>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "compound_file_writer.h"
#include "platform/com/storage.h"
#include "platform/paths.h"
#include "temp_machine_root.h"

namespace {

using testing_support::Bytes;

// Values count up from start and wrap past 255: with start 7, byte 248 is 255 and byte 249 is 0
// again. A byte lost or doubled on the way shifts everything after it, so comparing whole vectors
// shows it.
Bytes Counting(std::size_t size, std::uint8_t start)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// There is no bounds check, so at + 3 must lie inside bytes. Only the top byte needs the cast: as
// a plain int, a value of 128 or more shifted left by 24 would not fit.
std::uint32_t Le32At(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Writes the low byte first, as Le32At reads it: 5000 (0x1388) becomes 88 13 00 00. The vector is
// never grown, so the four bytes must already exist.
void Put32At(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

class StorageTest : public testing_support::MachineRootTest {
protected:
    // Each call replaces the same links.dat, so a test has one compound file at a time.
    std::u16string Write(const Bytes& bytes)
    {
        const auto host = root_.path() / "links.dat";
        // The stream is a temporary that closes at the end of this statement, which puts all the
        // bytes in the file before its path is handed out.
        std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return platform::WindowsPath(host);
    }

    HRESULT Open(const Bytes& bytes, IStorage** storage)
    {
        return StgOpenStorage(Write(bytes).c_str(), nullptr, STGM_READ | STGM_TRANSACTED, nullptr, 0, storage);
    }

    // The whole stream, read in pieces of 1000 bytes; empty and a failure noted when it does not open.
    static Bytes ReadStream(IStorage* storage, const char16_t* name, HRESULT* result = nullptr)
    {
        IStream* stream = nullptr;
        const HRESULT hr = storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
        if (result)
            *result = hr;
        Bytes all;
        if (FAILED(hr))
            return all;
        std::uint8_t piece[1000];
        ULONG read = 0;
        // Any success code keeps the loop going, because a short last read may answer S_FALSE and
        // still deliver bytes. Only a count of 0 or a failure ends it: 1188 bytes arrive as 1000,
        // 188, then 0.
        while (SUCCEEDED(stream->Read(piece, sizeof piece, &read)) && read > 0)
            all.insert(all.end(), piece, piece + read);
        stream->Release();
        return all;
    }
};

TEST_F(StorageTest, StreamsInTheMiniStreamAndInSectorsReadBackWhole)
{
    // These 1188 bytes lie below the format's 4096-byte cutoff for the mini stream, and the 9000
    // below lie above it. Neither fills its last sector (18 * 64 + 36 and 17 * 512 + 296), so the
    // recorded size must cut the tail.
    const Bytes small = Counting(396 * 3, 1);
    const Bytes large = Counting(9000, 7);
    IStorage* storage = nullptr;
    ASSERT_EQ(Open(testing_support::CompoundFileBytes({{u"LINKS", small}, {u"ICONS", large}, {u"EMPTY", {}}}),
                   &storage),
              S_OK);
    EXPECT_EQ(ReadStream(storage, u"LINKS"), small);
    EXPECT_EQ(ReadStream(storage, u"icons"), large); // names compare without regard to case
    HRESULT hr = S_OK;
    // An empty result alone could also mean that the open failed; only hr tells the empty stream
    // from the missing one.
    EXPECT_TRUE(ReadStream(storage, u"EMPTY", &hr).empty());
    EXPECT_EQ(hr, S_OK);
    ReadStream(storage, u"MISSING", &hr);
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);

    IStream* stream = nullptr;
    EXPECT_EQ(storage->OpenStream(u"LINKS", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(storage->OpenStream(u"LINKS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
    std::uint8_t byte = 0;
    ULONG count = 0;
    EXPECT_EQ(stream->Write(&byte, 1, &count), STG_E_ACCESSDENIED);
    std::uint64_t position = 0;
    // One back from the end is offset 1187, so the next read takes the last byte and leaves the
    // position exactly at the end.
    EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(stream->Read(&byte, 1, &count), S_OK);
    EXPECT_EQ(byte, small.back());
    EXPECT_EQ(stream->Read(&byte, 1, &count), S_FALSE);
    // The read before left 1 here, so the 0 shows that a read at the end does write the count.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    stream->Release();
    storage->Release();
}

// Damaged files: each answers its error and reads nothing outside the file.
TEST_F(StorageTest, DamagedFilesAreRefused)
{
    const Bytes good =
        testing_support::CompoundFileBytes({{u"LINKS", Counting(200, 0)}, {u"ICONS", Counting(5000, 3)}});
    // The sector number comes from the undamaged header, so that the self-pointing case below can
    // find the directory's own FAT entry.
    const std::uint32_t directorySector = Le32At(good, 48);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        HRESULT open;
    };
    // Faults visible in the header alone answer STG_E_INVALIDHEADER; those found by following it
    // to sectors or chains answer STG_E_DOCFILECORRUPT. The self-pointing case relies on the FAT
    // being in sector 0, with 4 bytes for each sector's entry.
    const std::vector<Case> cases = {
        {"not a compound file", [](Bytes& b) { b[0] = 'X'; }, STG_E_INVALIDHEADER},
        {"shorter than a header", [](Bytes& b) { b.resize(300); }, STG_E_INVALIDHEADER},
        {"unknown sector size", [](Bytes& b) { b[30] = 10; }, STG_E_INVALIDHEADER},
        {"truncated after the FAT", [](Bytes& b) { b.resize(2 * 512); }, STG_E_DOCFILECORRUPT},
        {"FAT sector beyond the file", [](Bytes& b) { Put32At(b, 76, 5000); }, STG_E_DOCFILECORRUPT},
        {"more FAT sectors than the file holds", [](Bytes& b) { Put32At(b, 44, 100000); }, STG_E_DOCFILECORRUPT},
        {"directory chain pointing at itself",
         [&](Bytes& b) { Put32At(b, testing_support::CompoundSectorOffset(0) + 4 * directorySector, directorySector); },
         STG_E_DOCFILECORRUPT},
        {"first directory sector beyond the FAT", [](Bytes& b) { Put32At(b, 48, 0x00FFFFFF); }, STG_E_DOCFILECORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so no damage carries over into the next.
        Bytes bytes = good;
        c.damage(bytes);
        IStorage* storage = nullptr;
        EXPECT_EQ(Open(bytes, &storage), c.open);
        EXPECT_EQ(storage, nullptr);
    }
}

TEST_F(StorageTest, DamagedStreamsAndCyclicTreesAreRefusedWhenOpened)
{
    Bytes bytes = testing_support::CompoundFileBytes({{u"LINKS", Counting(200, 0)}, {u"ICONS", Counting(5000, 3)}});
    // Directory entries are 128 bytes each and entry 0 is the root, so LINKS is entry 1 and ICONS
    // entry 2, in the order given to the writer.
    const std::size_t directory = testing_support::CompoundSectorOffset(Le32At(bytes, 48));
    Put32At(bytes, directory + 128 + 120, 0x00FFFFFF); // LINKS: larger than the file
    Put32At(bytes, directory + 2 * 128 + 72, 1);       // ICONS' right sibling: back to LINKS
    IStorage* storage = nullptr;
    // The open succeeds despite both changes: a stream's size and the sibling links matter only
    // once a stream is looked up.
    ASSERT_EQ(Open(bytes, &storage), S_OK);
    HRESULT hr = S_OK;
    ReadStream(storage, u"LINKS", &hr);
    EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
    EXPECT_EQ(ReadStream(storage, u"ICONS", &hr).size(), 5000u);
    ReadStream(storage, u"OTHER", &hr); // the cyclic tree ends the search
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);
    storage->Release();
}

TEST_F(StorageTest, OnlyRegularFilesOfBoundedSizeOpenReadOnly)
{
    IStorage* storage = nullptr;
    const auto fifo = root_.path() / "fifo";
    // A plain blocking open of a FIFO with no writer would wait for one, so an open that does not
    // guard against this hangs the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(StgOpenStorage(platform::WindowsPath(fifo).c_str(), nullptr, STGM_READ, nullptr, 0, &storage),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(StgOpenStorage(platform::WindowsPath(root_.path()).c_str(), nullptr, STGM_READ, nullptr, 0, &storage),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(StgOpenStorage(u"C:\\missing.dat", nullptr, STGM_READ, nullptr, 0, &storage), STG_E_FILENOTFOUND);

    const auto huge = root_.path() / "huge.dat";
    std::ofstream(huge).put('x');
    // The file gets its size without its data being written. It also lacks a valid header, so the
    // error expected below shows that the size is judged first.
    std::filesystem::resize_file(huge, kMaxCompoundFileBytes + 1);
    EXPECT_EQ(StgOpenStorage(platform::WindowsPath(huge).c_str(), nullptr, STGM_READ, nullptr, 0, &storage),
              STG_E_DOCFILETOOLARGE);

    const std::u16string good = Write(testing_support::CompoundFileBytes({{u"LINKS", {1, 2, 3}}}));
    // The file itself is valid, so only the read-write mode can be the reason for the refusal.
    EXPECT_EQ(StgOpenStorage(good.c_str(), nullptr, STGM_READWRITE, nullptr, 0, &storage), STG_E_INVALIDFLAG);
    EXPECT_EQ(storage, nullptr);
}

TEST(MemoryStreamTest, WritesGrowTheStreamAndReadsComeBack)
{
    const std::uint8_t start[] = {1, 2, 3};
    IStream* stream = SHCreateMemStream(start, sizeof start);
    ASSERT_NE(stream, nullptr);
    const std::uint8_t more[] = {9, 8};
    ULONG count = 0;
    // Writing two bytes at offset 2 replaces the 3 and appends one byte, giving 1, 2, 9, 8 and a
    // size of 4.
    ASSERT_EQ(stream->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write(more, sizeof more, &count), S_OK);
    std::uint64_t size = 0;
    EXPECT_EQ(stream->GetSize(&size), S_OK);
    EXPECT_EQ(size, 4u);
    std::uint8_t back[8] = {};
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    // Eight bytes are asked for and four exist: the read delivers those four and answers S_FALSE,
    // not an error.
    EXPECT_EQ(stream->Read(back, sizeof back, &count), S_FALSE);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Bytes(back, back + 4), (Bytes{1, 2, 9, 8}));
    stream->Release();
}

} // namespace
