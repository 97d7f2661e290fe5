// The frame assembler and the socket: frames cut from a stream that arrives in pieces, the
// payload limit, the memory a claimed length may commit before its bytes arrive, the time a
// begun frame may take (placed too), and how long a writer waits for a peer that takes nothing.
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "usb/frame_socket.h"

namespace {

using platform::usbwire::Frame;
using platform::usbwire::FrameAssembler;
using platform::usbwire::FrameSocket;
using platform::usbwire::ReceiveResult;
using platform::usbwire::UniqueFd;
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

// This process's resident memory in bytes.
std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Waits (a generous budget for a loaded machine) until the peer has read every byte written
// to `fd`.
bool PeerReadAll(int fd)
{
    for (int i = 0; i < 30000; ++i) {
        int unread = 0;
        if (::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct SocketPair {
    SocketPair()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            reader = std::make_unique<FrameSocket>(UniqueFd(ends[0]));
            writer = UniqueFd(ends[1]);
        }
    }
    bool Write(const Bytes& bytes) { return ::write(writer.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }
    std::unique_ptr<FrameSocket> reader;
    UniqueFd writer;
};

TEST(FrameSocket, AnAnnouncedLengthCommitsMemoryOnlyAsItsBytesArrive)
{
    // Idle peers, each announcing the largest frame and sending one byte of it.
    constexpr int kPeers = 4;
    std::vector<SocketPair> peers(kPeers);
    std::vector<ReceiveResult> results(kPeers, ReceiveResult::Frame);
    std::vector<std::thread> readers;
    const std::size_t before = ResidentBytes();
    for (int i = 0; i < kPeers; ++i) {
        Bytes start = Header(1, platform::usbwire::kMaxPayload);
        start.push_back(7);
        ASSERT_TRUE(peers[i].Write(start));
        readers.emplace_back([&, i] {
            Frame frame;
            results[i] = peers[i].reader->Receive(frame, -1);
        });
    }
    for (auto& peer : peers)
        ASSERT_TRUE(PeerReadAll(peer.writer.get()));
    const std::size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
    // Each announced 64 MiB; what arrived asks for a read chunk each. 32 MiB is room for noise.
    EXPECT_LT(grown, 32u << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
    for (auto& peer : peers)
        peer.writer.Reset();
    for (auto& reader : readers)
        reader.join();
    for (ReceiveResult result : results)
        EXPECT_EQ(result, ReceiveResult::Closed);
}

TEST(FrameSocket, ABegunFrameMustArriveWithinItsLimitWhileWholeOnesComeAsEver)
{
    SocketPair stalled;
    stalled.reader->SetBegunFrameLimit(50);
    Bytes whole = Header(3, 100000);
    whole.resize(whole.size() + 100000, 5);
    ASSERT_TRUE(stalled.Write(whole));
    Frame frame;
    ASSERT_EQ(stalled.reader->Receive(frame, -1), ReceiveResult::Frame);
    EXPECT_EQ(frame.type, 3u);
    EXPECT_EQ(frame.payload, Bytes(100000, 5));

    const Bytes header = Header(4, 10);
    ASSERT_TRUE(stalled.Write(Bytes(header.begin(), header.begin() + 12)));
    EXPECT_EQ(stalled.reader->Receive(frame, -1), ReceiveResult::Closed) << "a peer stopping midway ends its frame";
}

// Sends a frame larger than the socket holds, in each of the socket's two ways of writing.
bool SendLargeFrame(FrameSocket& socket, bool queued)
{
    Frame frame{6, 1, 0, 0, Bytes(8u << 20, 9)};
    if (!queued)
        return socket.Send(frame);
    return socket.SendWithoutBlocking(std::move(frame), SIZE_MAX) && socket.SendQueuedWaiting();
}

// A placed frame waits for its start as long as it takes; once begun, its bytes must keep coming
// within the stall limit, or the stream ends. Without a limit, Shutdown ends the wait.
TEST(FrameSocket, APlacedFrameOnceBegunMustKeepComingWithinTheStallLimit)
{
    Bytes buffer(100);
    const auto place = [&](const Frame&, std::uint32_t) { return std::span<std::uint8_t>(buffer); };
    const Bytes payload(100, 7);
    Bytes frame(platform::usbwire::kFrameHeaderSize + payload.size(), 7);
    const Bytes header = Header(5, 100);
    std::copy(header.begin(), header.end(), frame.begin());
    const Bytes begun(frame.begin(), frame.begin() + 30); // the header and 10 bytes

    SocketPair slow;
    slow.reader->SetStallLimit(5000);
    std::thread peer([&] {
        for (std::size_t at = 0; at < frame.size(); at += 16) {
            std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 ? 200 : 5));
            slow.Write(Bytes(frame.begin() + at, frame.begin() + std::min(at + 16, frame.size())));
        }
    });
    Frame received;
    std::size_t placed = 0;
    EXPECT_EQ(slow.reader->ReceivePlaced(received, place, placed), ReceiveResult::Frame) << "pauses within the limit";
    EXPECT_EQ(placed, 100u);
    EXPECT_EQ(buffer, payload);
    peer.join();

    // A peer that stops inside the header or inside the payload loses the stream.
    for (const std::size_t sent : {std::size_t{10}, begun.size()}) {
        SCOPED_TRACE(sent);
        SocketPair stopped;
        stopped.reader->SetStallLimit(100);
        ASSERT_TRUE(stopped.Write(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(sent))));
        EXPECT_EQ(stopped.reader->ReceivePlaced(received, place, placed), ReceiveResult::Closed);
        std::uint8_t byte = 0;
        EXPECT_EQ(::read(stopped.writer.get(), &byte, 1), 0) << "the peer that stopped sees the stream end";
    }

    // Without a limit, Shutdown on another thread ends a receive and a send that wait.
    SocketPair unlimited;
    ASSERT_TRUE(unlimited.Write(begun));
    std::thread shutdown([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unlimited.reader->Shutdown();
    });
    EXPECT_EQ(unlimited.reader->ReceivePlaced(received, place, placed), ReceiveResult::Closed);
    shutdown.join();

    SocketPair unread;
    std::thread shutdownWriter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unread.reader->Shutdown();
    });
    EXPECT_FALSE(SendLargeFrame(*unread.reader, false)) << "a peer that reads nothing";
    shutdownWriter.join();
}

TEST(FrameSocket, AWriterGivesUpAPeerThatTakesNothingWithinTheStallLimitAndEndsTheStream)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "sent");
        SocketPair stalled;
        stalled.reader->SetStallLimit(100);
        EXPECT_FALSE(SendLargeFrame(*stalled.reader, queued)) << "the writer waits for a peer that reads nothing";
        std::size_t got = 0;
        std::uint8_t bytes[64 * 1024];
        for (ssize_t n; (n = ::read(stalled.writer.get(), bytes, sizeof bytes)) > 0;)
            got += static_cast<std::size_t>(n);
        EXPECT_LT(got, 8u << 20) << "the peer gets what was written, then the end of the stream";

        // A peer that takes the frame in pieces, with pauses far below the limit, gets it whole.
        SocketPair slow;
        slow.reader->SetStallLimit(5000);
        std::thread peer([&] {
            std::uint8_t piece[64 * 1024];
            std::size_t taken = 0;
            while (taken < platform::usbwire::kFrameHeaderSize + (8u << 20)) {
                const ssize_t n = ::read(slow.writer.get(), piece, sizeof piece);
                if (n <= 0)
                    break;
                taken += static_cast<std::size_t>(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_TRUE(SendLargeFrame(*slow.reader, queued));
        peer.join();
    }
}

} // namespace
