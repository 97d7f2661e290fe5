// The frame assembler: frames cut from a stream that arrives in pieces, the payload limit, and
// the memory a claimed length may commit before its bytes arrive.
#include <cstring>

#include <gtest/gtest.h>

#include "usb/frame_socket.h"

namespace {

using platform::usbwire::Frame;
using platform::usbwire::FrameAssembler;
using Bytes = std::vector<std::uint8_t>;

Bytes Header(std::uint32_t type, std::uint32_t payloadLength)
{
    Bytes header(platform::usbwire::kFrameHeaderSize, 0);
    std::memcpy(&header[0], &type, 4);
    std::memcpy(&header[16], &payloadLength, 4);
    return header;
}

// Feeds bytes through Space and Received in pieces of at most `piece` bytes.
void Feed(FrameAssembler& assembler, const Bytes& bytes, std::size_t piece)
{
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t room = 0;
        std::uint8_t* space = assembler.Space(room);
        const std::size_t count = std::min({room, piece, bytes.size() - at});
        std::memcpy(space, bytes.data() + at, count);
        assembler.Received(count);
        at += count;
    }
}

TEST(FrameAssembler, FramesComeWholeWhateverPiecesTheStreamArrivesIn)
{
    Bytes stream = Header(1, 300000);
    for (std::size_t i = 0; i < 300000; ++i)
        stream.push_back(static_cast<std::uint8_t>(i * 7));
    const Bytes second = Header(2, 0);
    stream.insert(stream.end(), second.begin(), second.end());
    for (const std::size_t piece : {1u, 19u, 4096u, 1u << 20}) {
        FrameAssembler assembler;
        Feed(assembler, stream, piece);
        Frame frame;
        ASSERT_EQ(assembler.Take(frame), FrameAssembler::Step::Frame) << piece;
        EXPECT_EQ(frame.type, 1u);
        EXPECT_EQ(frame.payload, Bytes(stream.begin() + 20, stream.begin() + 20 + 300000)) << piece;
        ASSERT_EQ(assembler.Take(frame), FrameAssembler::Step::Frame) << piece;
        EXPECT_EQ(frame.type, 2u);
        EXPECT_EQ(assembler.Take(frame), FrameAssembler::Step::NeedMore) << piece;
    }
}

TEST(FrameAssembler, AClaimedLengthCommitsNoMemoryBeforeItsBytesArrive)
{
    FrameAssembler assembler;
    Feed(assembler, Header(1, platform::usbwire::kMaxPayload), 20);
    std::size_t room = 0;
    assembler.Space(room);
    EXPECT_LE(room, 4u << 20) << "a 20-byte header must not make the peer's buffer 64 MiB";

    FrameAssembler tooLong;
    Feed(tooLong, Header(1, platform::usbwire::kMaxPayload + 1), 20);
    Frame frame;
    EXPECT_EQ(tooLong.Take(frame), FrameAssembler::Step::Malformed);
}

} // namespace
