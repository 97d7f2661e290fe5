// Fixture writers: compound files and image-list streams, byte by byte.
#include "compound_file_writer.h"

#include <algorithm>
#include <cstring>

namespace testing_support {
namespace {

// Builds binary fixtures in memory: compound files with named streams, and image-list streams with
// bitmaps inside. CompoundFileBytes splits the streams by size, counts the sectors each part
// needs, chains them in the allocation table, and only then writes header, tables, directory and
// data at the places so fixed. ImageListStreamBytes tiles its images into one sheet and wraps it
// with BmpFile. Numbers are stored low byte first: the Put helpers overwrite bytes that must
// already exist, while the Append helpers grow the buffer.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::size_t kMiniSector = 64;
// Streams below this size go to the mini stream; one of exactly 4096 bytes gets sectors of its
// own.
constexpr std::size_t kCutoff = 4096;
constexpr std::size_t kEntriesPerFatSector = kCompoundSectorSize / 4;

void Put16(Bytes& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Append16(Bytes& out, std::uint16_t value) { out.insert(out.end(), {std::uint8_t(value), std::uint8_t(value >> 8)}); }
void Append32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Rounds up: 65 bytes in units of 64 give 2, and 0 bytes give 0.
std::size_t Units(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit; }

// Chains `count` consecutive entries of the table from `first`.
void ChainRun(std::vector<std::uint32_t>& table, std::size_t first, std::size_t count)
{
    // With first 5 and count 3, entry 5 holds 6, entry 6 holds 7 and entry 7 ends the chain. A
    // count of 0 writes nothing.
    for (std::size_t i = 0; i < count; ++i)
        table[first + i] = i + 1 == count ? kEndOfChain : static_cast<std::uint32_t>(first + i + 1);
}

// Fills one 128-byte directory entry at offset at. Fields not written here keep the zeros of the
// caller's buffer.
void WriteEntry(Bytes& sector, std::size_t at, const std::u16string& name, std::uint8_t type, std::uint32_t right,
                std::uint32_t child, std::uint32_t start, std::uint32_t size)
{
    // The name field has 64 bytes: 31 characters and a terminator. Longer names are cut.
    for (std::size_t i = 0; i < name.size() && i < 31; ++i)
        Put16(sector, at + 2 * i, name[i]);
    // The length is in bytes and includes the terminator: "Root Entry" has 10 characters, so 2 *
    // (10 + 1) = 22.
    Put16(sector, at + 64, static_cast<std::uint16_t>(2 * (std::min<std::size_t>(name.size(), 31) + 1)));
    sector[at + 66] = type;
    sector[at + 67] = 1; // black
    // No left sibling: entries are linked through right alone.
    Put32(sector, at + 68, kFree);
    Put32(sector, at + 72, right);
    Put32(sector, at + 76, child);
    Put32(sector, at + 116, start);
    Put32(sector, at + 120, size);
}

Bytes BmpFile(std::int32_t width, std::int32_t height, std::uint16_t bits, const Bytes& palette, const Bytes& pixels)
{
    Bytes out{'B', 'M'};
    // Pixels follow the 14-byte file header, the 40-byte info header and the palette; a two-colour
    // palette of 8 bytes puts them at 62.
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
    Append32(out, offset + static_cast<std::uint32_t>(pixels.size()));
    Append32(out, 0);
    Append32(out, offset);
    Append32(out, 40);
    Append32(out, static_cast<std::uint32_t>(width));
    Append32(out, static_cast<std::uint32_t>(height));
    Append16(out, 1);
    Append16(out, bits);
    // The last six info header fields; only the second, the image size, is set.
    for (int i = 0; i < 6; ++i)
        Append32(out, i == 1 ? static_cast<std::uint32_t>(pixels.size()) : 0);
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

} // namespace

Bytes CompoundFileBytes(const std::vector<std::pair<std::u16string, Bytes>>& streams)
{
    Bytes miniStream;
    std::vector<std::uint32_t> starts;
    std::vector<std::size_t> bigSectors;
    std::size_t bigTotal = 0;
    for (const auto& [name, bytes] : streams) {
        if (bytes.size() < kCutoff) {
            // A small stream starts at a mini sector number, not a file sector. The division is
            // exact because the stream before was padded; an empty stream has no sector at all.
            starts.push_back(bytes.empty() ? kEndOfChain : static_cast<std::uint32_t>(miniStream.size() / kMiniSector));
            miniStream.insert(miniStream.end(), bytes.begin(), bytes.end());
            // A first stream of 100 bytes is padded to 128, so the next one starts at mini sector
            // 2.
            miniStream.resize(Units(miniStream.size(), kMiniSector) * kMiniSector);
            // Zero marks a small stream for the loops below.
            bigSectors.push_back(0);
        } else {
            starts.push_back(0); // fixed below, once the big streams' place is known
            bigSectors.push_back(Units(bytes.size(), kCompoundSectorSize));
            bigTotal += bigSectors.back();
        }
    }
    const std::size_t miniSectors = miniStream.size() / kMiniSector;
    // One entry more than there are streams, for the root.
    const std::size_t directorySectors = Units((streams.size() + 1) * 128, kCompoundSectorSize);
    const std::size_t miniFatSectors = Units(miniSectors * 4, kCompoundSectorSize);
    const std::size_t miniStreamSectors = Units(miniStream.size(), kCompoundSectorSize);
    const std::size_t dataSectors = directorySectors + miniFatSectors + miniStreamSectors + bigTotal;
    std::size_t fatSectors = 1;
    // The table also has to describe its own sectors, so adding one raises the need as well. With
    // 128 entries per sector, 127 data sectors fit one table sector, but 128 need two.
    while (fatSectors * kEntriesPerFatSector < fatSectors + dataSectors)
        ++fatSectors;
    const std::size_t total = fatSectors + dataSectors;

    std::vector<std::uint32_t> fat(fatSectors * kEntriesPerFatSector, kFree);
    std::fill(fat.begin(), fat.begin() + static_cast<std::ptrdiff_t>(fatSectors), kFatSector);
    // From here next hands out sectors in a fixed order: directory, mini FAT, mini stream, big
    // streams. Each start is noted before its run is chained, so the table and the data copied
    // later agree.
    std::size_t next = fatSectors;
    const std::size_t directoryStart = next;
    ChainRun(fat, next, directorySectors);
    next += directorySectors;
    const std::size_t miniFatStart = next;
    ChainRun(fat, next, miniFatSectors);
    next += miniFatSectors;
    const std::size_t miniStreamStart = next;
    ChainRun(fat, next, miniStreamSectors);
    next += miniStreamSectors;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (bigSectors[i] == 0)
            continue;
        starts[i] = static_cast<std::uint32_t>(next);
        ChainRun(fat, next, bigSectors[i]);
        next += bigSectors[i];
    }

    // One sector more than the total, for the header in front of sector 0.
    Bytes file((total + 1) * kCompoundSectorSize, 0);
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(file.data(), signature, sizeof signature);
    Put16(file, 24, 0x3E);
    Put16(file, 26, 3);
    Put16(file, 28, 0xFFFE);
    // Sizes are given as powers of two: 1 << 9 is 512 for sectors, and 1 << 6 is 64, which must
    // match kMiniSector.
    Put16(file, 30, 9);
    Put16(file, 32, 6);
    Put32(file, 44, static_cast<std::uint32_t>(fatSectors));
    Put32(file, 48, static_cast<std::uint32_t>(directoryStart));
    Put32(file, 56, kCutoff);
    Put32(file, 60, miniFatSectors ? static_cast<std::uint32_t>(miniFatStart) : kEndOfChain);
    Put32(file, 64, static_cast<std::uint32_t>(miniFatSectors));
    Put32(file, 68, kEndOfChain);
    // The header lists the table's sectors, which are simply 0, 1, 2 and so on because the table
    // comes first. No further list is written, so a fixture is limited to 109 of them.
    for (std::size_t i = 0; i < 109; ++i)
        Put32(file, 76 + 4 * i, i < fatSectors ? static_cast<std::uint32_t>(i) : kFree);

    for (std::size_t i = 0; i < fat.size(); ++i)
        Put32(file, CompoundSectorOffset(0) + 4 * i, fat[i]);

    Bytes directory(directorySectors * kCompoundSectorSize, 0);
    // The root's start and size describe the mini stream; its child is entry 1, the first stream.
    WriteEntry(directory, 0, u"Root Entry", 5, kFree, streams.empty() ? kFree : 1,
               miniStreamSectors ? static_cast<std::uint32_t>(miniStreamStart) : kEndOfChain,
               static_cast<std::uint32_t>(miniStream.size()));
    // Stream i becomes entry i + 1, and its right link names entry i + 2, so the entries form a
    // list in the order given. The last has no link.
    for (std::size_t i = 0; i < streams.size(); ++i)
        WriteEntry(directory, 128 * (i + 1), streams[i].first, 2,
                   i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree, kFree, starts[i],
                   static_cast<std::uint32_t>(streams[i].second.size()));
    std::copy(directory.begin(), directory.end(), file.begin() + CompoundSectorOffset(directoryStart));

    std::vector<std::uint32_t> miniFat(miniFatSectors * kEntriesPerFatSector, kFree);
    // Small streams are chained here by mini sector number; big ones already have their chains in
    // the main table.
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (bigSectors[i] == 0 && !streams[i].second.empty())
            ChainRun(miniFat, starts[i], Units(streams[i].second.size(), kMiniSector));
    for (std::size_t i = 0; i < miniFat.size(); ++i)
        Put32(file, CompoundSectorOffset(miniFatStart) + 4 * i, miniFat[i]);
    std::copy(miniStream.begin(), miniStream.end(), file.begin() + CompoundSectorOffset(miniStreamStart));
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (bigSectors[i])
            std::copy(streams[i].second.begin(), streams[i].second.end(),
                      file.begin() + CompoundSectorOffset(starts[i]));
    return file;
}

Bytes ImageListStreamBytes(int cx, int cy, const std::vector<std::vector<std::uint32_t>>& images, bool masked)
{
    constexpr int kPerRow = 4;
    const int count = static_cast<int>(images.size());
    const int width = kPerRow * cx;
    // Five images need (5 + 3) / 4 = 2 rows. With no images one blank row remains, so the bitmap
    // has a height.
    const int height = std::max(1, (count + kPerRow - 1) / kPerRow) * cy;
    // Finds the image under a sheet pixel: with cx and cy 16, the point (20, 3) lies in image 1 at
    // index 3 * 16 + 4 = 52. Cells after the last image read as 0, fully transparent.
    const auto pixelAt = [&](int x, int y) -> std::uint32_t {
        const int image = (y / cy) * kPerRow + x / cx;
        return image < count ? images[image][static_cast<std::size_t>((y % cy) * cx + x % cx)] : 0;
    };
    Bytes colour;
    // One bit per pixel, padded to 4 bytes as bitmap rows must be: a width of 40 takes 8 bytes.
    const std::size_t maskStride = static_cast<std::size_t>((width + 31) / 32 * 4);
    Bytes mask(maskStride * static_cast<std::size_t>(height), 0);
    // Rows go bottom first, as a bitmap with positive height stores them; the mask row is height -
    // 1 - y to match.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = pixelAt(x, y);
            Append32(colour, pixel); // B, G, R, A in memory
            // A pixel with zero alpha sets its mask bit, the leftmost pixel in the top bit: x = 10
            // sets 0x20 in byte 1.
            if ((pixel >> 24) == 0)
                mask[static_cast<std::size_t>(height - 1 - y) * maskStride + x / 8] |= 0x80 >> (x % 8);
        }
    }
    Bytes out{'I', 'L'};
    // Version, images in use, capacity, growth step and image size. The count appears twice, so
    // the list is exactly full.
    for (std::uint16_t word : {std::uint16_t{0x0101}, std::uint16_t(count), std::uint16_t(count), std::uint16_t{4},
                               std::uint16_t(cx), std::uint16_t(cy)})
        Append16(out, word);
    Append32(out, 0xFFFFFFFF); // no background colour
    Append16(out, static_cast<std::uint16_t>(0x20 | (masked ? 1 : 0)));
    // Four overlay slots, all unused.
    for (int i = 0; i < 4; ++i)
        Append16(out, 0xFFFF);
    const Bytes colourBmp = BmpFile(width, height, 32, {}, colour);
    out.insert(out.end(), colourBmp.begin(), colourBmp.end());
    if (masked) {
        // The palette is black, then white, so the set bits of transparent pixels show as white.
        const Bytes maskBmp = BmpFile(width, height, 1, {0, 0, 0, 0, 255, 255, 255, 0}, mask);
        out.insert(out.end(), maskBmp.begin(), maskBmp.end());
    }
    return out;
}

} // namespace testing_support
