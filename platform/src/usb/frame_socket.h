// Framed messages over a local stream socket: the wire under the USB stand-in (not a public header).
#pragma once

#include "../common/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

namespace platform::usbwire {

using platform::UniqueFd;

// One message: four 32-bit header words and a payload. On the wire: five little-endian
// words (type, id, arg0, arg1, payload length) followed by the payload bytes.
struct Frame {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::vector<std::uint8_t> payload;
};

inline constexpr std::size_t kFrameHeaderSize = 20;

// Largest payload accepted from a peer; anything larger ends the connection.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

// How long a frame, once begun, may take to arrive whole when the reader waits without a
// time-out: a peer that sends part of one and stops cannot hold the reader for ever. A whole
// frame of the largest size takes well under a second on a local socket.
inline constexpr int kBegunFrameLimitMs = 30000;

enum class ReceiveResult { Frame, Timeout, Closed };

// Cuts a byte stream into frames as the bytes arrive, never waiting for more: for serving
// loops that read many peers from one thread, where a peer that sends half a frame must hold
// up nobody. Not thread-safe.
class FrameAssembler {
public:
    enum class Step { Frame, NeedMore, Malformed };

    // Where the next bytes from the peer go (at most `room` of them), then Received(count).
    std::uint8_t* Space(std::size_t& room);
    void Received(std::size_t count);
    // The next whole frame, if the bytes so far make one; Malformed for a length past
    // kMaxPayload (the stream cannot be resynchronised: end the connection).
    Step Take(Frame& frame);
    // Appends bytes from elsewhere (tests, fuzzing).
    void Append(const std::uint8_t* bytes, std::size_t count);

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0; // first byte not yet taken
    std::size_t end_ = 0;   // one past the last byte received
};

// A connected stream socket carrying frames. Sending is thread-safe (one writer at a time;
// one that waits for the peer holds up no SendWithoutBlocking); Receive is for one reader thread.
class FrameSocket {
public:
    explicit FrameSocket(UniqueFd fd) : fd_(std::move(fd)) {}

    int fd() const { return fd_.get(); }
    // Writes the whole frame, after any bytes kept by SendWithoutBlocking; false when the
    // peer is gone. Frames that SendWithoutBlocking keeps meanwhile wait for SendQueued.
    bool Send(const Frame& frame);
    // For a server that must not wait on a slow peer: writes what the peer takes now and keeps
    // the rest, in order, for SendQueued (the payload is moved, never copied). False when the
    // peer is gone or the kept bytes would pass maxQueued (the server should then drop the
    // peer); one frame of any size is always kept.
    bool SendWithoutBlocking(Frame&& frame, std::size_t maxQueued);
    // Writes kept bytes as far as the peer takes them now; false when the peer is gone.
    bool SendQueued();
    // Writes every kept byte, waiting for the peer to take them; false when the peer is gone.
    bool SendQueuedWaiting();
    bool HasQueued();
    // Waits up to timeoutMs (-1: no limit) for the next whole frame; the limit covers the
    // whole frame, so a peer that stops midway cannot hold the reader longer. Without a limit,
    // a frame once begun must be whole within the begun-frame limit, else Closed. The payload
    // grows as its bytes arrive, whatever length the peer announced.
    ReceiveResult Receive(Frame& frame, int timeoutMs);
    // The begun-frame limit of Receive without a time-out (kBegunFrameLimitMs unless set).
    void SetBegunFrameLimit(int milliseconds) { begunFrameLimitMs_ = milliseconds; }
    // How long a writer waits for a peer that takes no byte, and ReceivePlaced for the next
    // bytes of a frame begun (-1, unless set: no limit). A write or a frame that meets it ends
    // the stream (Shutdown; a frame may be cut short) and answers false or Closed.
    void SetStallLimit(int milliseconds) { stallLimitMs_ = milliseconds; }
    // Where a frame's payload goes, chosen once its header has arrived: a buffer for its first
    // bytes (the rest are read and dropped), or an empty span for frame.payload.
    using PayloadPlace = std::function<std::span<std::uint8_t>(const Frame& header, std::uint32_t length)>;
    // Waits with no time limit for the next frame, the payload read straight to where place
    // says (no copy on the way); placed is the count stored there. Once the frame has begun its
    // bytes must keep coming within the stall limit.
    ReceiveResult ReceivePlaced(Frame& frame, const PayloadPlace& place, std::size_t& placed);
    // Lets up to `bytes` wait in the socket for the peer, so a large frame goes in fewer
    // writes (the system's limit caps it); false when the system refuses.
    bool SetSendBuffer(int bytes);
    // Takes what the peer has sent so far without waiting: Frame when that completes one
    // (call again, more may be buffered), Timeout when a frame is still incomplete, Closed
    // when the peer left or broke the framing. Not to be mixed with Receive on one socket.
    ReceiveResult ReceiveAvailable(Frame& frame);
    // Wakes a blocked Receive on any thread with Closed (shutdown of both directions).
    void Shutdown();

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // How long a read may wait: all its bytes by a deadline, or each next part within a stall
    // limit (-1: no limit).
    struct ReadLimit {
        std::optional<Deadline> deadline;
        int stallMs = -1;
    };
    ssize_t ReceiveSome(std::uint8_t* data, std::size_t size, ReadLimit limit);
    bool ReadExact(std::uint8_t* data, std::size_t size, ReadLimit limit);
    bool ReadPayload(std::vector<std::uint8_t>& payload, std::uint32_t length, ReadLimit limit);
    class WriterTurn;
    // With sendMutex_ held: writes kept bytes as far as the peer takes them now.
    bool WriteQueuedLocked();
    // With sendMutex_ held (released while the peer takes nothing): writes every kept byte.
    bool WriteQueuedWaiting(std::unique_lock<std::mutex>& lock);
    // False when the peer took nothing within the stall limit (the stream is then shut down).
    bool WaitWritable(std::unique_lock<std::mutex>& lock);
    UniqueFd fd_;
    int begunFrameLimitMs_ = kBegunFrameLimitMs;
    int stallLimitMs_ = -1;
    FrameAssembler assembler_;
    // A frame not yet written in full: its encoded header, its payload and the bytes sent of both.
    struct Unsent {
        std::uint8_t header[kFrameHeaderSize];
        std::vector<std::uint8_t> payload;
        std::size_t sent = 0;
    };
    // A writer that waits for the peer does so with sendMutex_ released, holding the turn.
    std::mutex sendMutex_;
    std::condition_variable turnEnded_;
    bool writing_ = false;         // a writer holds the turn; guarded by sendMutex_
    std::deque<Unsent> queued_;    // guarded by sendMutex_
    std::size_t queuedBytes_ = 0; // guarded by sendMutex_
};

// How long a connect waits for room in a server's full queue of connections: the longest any
// caller gives a live server to answer (a service's control handler, a class server's start), so
// that a server busy for less is never refused; one that takes no connection for that long (a
// stopped process) is one that does not answer.
inline constexpr std::chrono::milliseconds kConnectQueueLimit{30000};

// Connects to the listening socket at path; empty when nobody listens there, or when its queue
// stays full for queueLimit.
std::optional<UniqueFd> ConnectTo(const std::filesystem::path& path,
                                  std::chrono::milliseconds queueLimit = kConnectQueueLimit);

// The longest path, in bytes, that can name a local socket.
std::size_t MaxSocketPathBytes();
// Whether path is short enough to name a local socket.
bool SocketPathFits(const std::filesystem::path& path);

// Binds and listens at path, owner-only (mode 0600); a stale socket file is replaced, a live
// one (someone accepts on it) is left alone and the call fails. Exclusive across processes:
// of starters racing for one path exactly one succeeds. Leaves ".listen.lock" in the folder.
std::optional<UniqueFd> ListenAt(const std::filesystem::path& path);

// Accepts one connection from a listening socket; empty on failure.
std::optional<UniqueFd> AcceptFrom(int listenFd);

// Waits up to timeoutMs (-1: no limit) until some of fds are readable or hung up; the
// indexes of those, empty on time-out.
std::vector<std::size_t> WaitReadable(const std::vector<int>& fds, int timeoutMs);

// A self-pipe to wake a poll loop from another thread.
class Wakeup {
public:
    Wakeup();
    int fd() const { return readEnd_.get(); }
    void Signal();
    void Drain();

private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
};

} // namespace platform::usbwire
