// Framed messages over local stream sockets, with close-on-exec descriptors throughout.
#include "frame_socket.h"

#include "../common/file_locks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::usbwire {
namespace {

constexpr std::size_t kHeaderSize = kFrameHeaderSize;

void PutWord(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetWord(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::optional<sockaddr_un> AddressOf(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

UniqueFd NewStreamSocket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Bounds the wait of a connect for room in the server's queue (none when limit is zero).
bool SetConnectLimit(int fd, std::chrono::milliseconds limit)
{
    const timeval time{static_cast<time_t>(limit.count() / 1000),
                       static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof(time)) == 0;
}

} // namespace


namespace {

void EncodeHeader(const Frame& frame, std::uint8_t* header)
{
    PutWord(header, frame.type);
    PutWord(header + 4, frame.id);
    PutWord(header + 8, frame.arg0);
    PutWord(header + 12, frame.arg1);
    PutWord(header + 16, static_cast<std::uint32_t>(frame.payload.size()));
}

// Writes header and payload from byte `offset` of the two on, as far as the socket takes them
// now. The bytes written (0 when the socket takes none now), or -1 when the peer is gone.
ssize_t SendFrom(int fd, std::uint8_t* header, const std::vector<std::uint8_t>& payload, std::size_t offset)
{
    const std::size_t total = kHeaderSize + payload.size();
    std::size_t written = offset;
    while (written < total) {
        iovec parts[2];
        int count = 0;
        if (written < kHeaderSize)
            parts[count++] = {header + written, kHeaderSize - written};
        const std::size_t payloadDone = written > kHeaderSize ? written - kHeaderSize : 0;
        if (payloadDone < payload.size())
            parts[count++] = {const_cast<std::uint8_t*>(payload.data()) + payloadDone, payload.size() - payloadDone};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent < 0)
            return -1;
        written += static_cast<std::size_t>(sent);
    }
    return static_cast<ssize_t>(written - offset);
}

} // namespace

// The stream's one waiting writer, for as long as it lives: another waits for its turn, and a
// writer that does not wait meanwhile only adds to the queue.
class FrameSocket::WriterTurn {
public:
    WriterTurn(FrameSocket& socket, std::unique_lock<std::mutex>& lock) : socket_(socket)
    {
        socket_.turnEnded_.wait(lock, [this] { return !socket_.writing_; });
        socket_.writing_ = true;
    }
    ~WriterTurn()
    {
        socket_.writing_ = false;
        socket_.turnEnded_.notify_all();
    }
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

private:
    FrameSocket& socket_;
};

// Waits until the peer takes bytes again (or is gone, which the next write tells), with the
// send lock released: a peer that reads nothing holds no other sender. A peer that takes
// nothing within the stall limit loses the stream.
bool FrameSocket::WaitWritable(std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    pollfd writable{fd_.get(), POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&writable, 1, stallLimitMs_)) < 0 && errno == EINTR) {
    }
    lock.lock();
    if (ready != 0)
        return true;
    Shutdown();
    return false;
}

bool FrameSocket::WriteQueuedWaiting(std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        if (!WriteQueuedLocked())
            return false;
        if (queued_.empty())
            return true;
        if (!WaitWritable(lock))
            return false;
    }
}

bool FrameSocket::Send(const Frame& frame)
{
    std::uint8_t header[kHeaderSize];
    EncodeHeader(frame, header);
    std::unique_lock lock(sendMutex_);
    const WriterTurn turn(*this, lock);
    if (!WriteQueuedWaiting(lock))
        return false;
    const std::size_t total = kHeaderSize + frame.payload.size();
    for (std::size_t sent = 0;;) {
        const ssize_t wrote = SendFrom(fd_.get(), header, frame.payload, sent);
        if (wrote < 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
        if (sent == total)
            return true;
        if (!WaitWritable(lock))
            return false;
    }
}

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Room given at once for a frame's claimed length (a whole 1 MiB transfer in one read).
constexpr std::size_t kEagerRoom = 2u << 20;

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

void DecodeHeader(const std::uint8_t* header, Frame& frame)
{
    frame.type = GetWord(header);
    frame.id = GetWord(header + 4);
    frame.arg0 = GetWord(header + 8);
    frame.arg1 = GetWord(header + 12);
}

} // namespace

bool FrameSocket::SendWithoutBlocking(Frame&& frame, std::size_t maxQueued)
{
    Unsent unsent;
    EncodeHeader(frame, unsent.header);
    unsent.payload = std::move(frame.payload);
    std::lock_guard lock(sendMutex_);
    if (queued_.empty() && !writing_) { // nothing waits before this frame
        const ssize_t sent = SendFrom(fd_.get(), unsent.header, unsent.payload, 0);
        if (sent < 0)
            return false;
        unsent.sent = static_cast<std::size_t>(sent);
    }
    const std::size_t left = kHeaderSize + unsent.payload.size() - unsent.sent;
    if (left == 0)
        return true;
    if (!queued_.empty() && queuedBytes_ + left > maxQueued)
        return false;
    queuedBytes_ += left;
    queued_.push_back(std::move(unsent));
    return true;
}

bool FrameSocket::SendQueued()
{
    std::lock_guard lock(sendMutex_);
    // While a writer waits for the peer, the queue waits for the next SendQueued after its turn.
    return writing_ || WriteQueuedLocked();
}

bool FrameSocket::SendQueuedWaiting()
{
    std::unique_lock lock(sendMutex_);
    const WriterTurn turn(*this, lock);
    return WriteQueuedWaiting(lock);
}

bool FrameSocket::WriteQueuedLocked()
{
    while (!queued_.empty()) {
        Unsent& head = queued_.front();
        const ssize_t sent = SendFrom(fd_.get(), head.header, head.payload, head.sent);
        if (sent < 0)
            return false;
        head.sent += static_cast<std::size_t>(sent);
        queuedBytes_ -= static_cast<std::size_t>(sent);
        if (head.sent < kHeaderSize + head.payload.size())
            break; // the peer takes no more now
        queued_.pop_front();
    }
    return true;
}

bool FrameSocket::HasQueued()
{
    std::lock_guard lock(sendMutex_);
    return !queued_.empty();
}

// Receives what has arrived, up to size bytes, waiting within the limit only when nothing has:
// a busy stream costs one receive and no poll. The bytes received, 0 when the limit passed with
// none, -1 when the stream ended.
ssize_t FrameSocket::ReceiveSome(std::uint8_t* data, std::size_t size, ReadLimit limit)
{
    for (;;) {
        const int waitMs = limit.deadline ? MillisecondsLeft(*limit.deadline) : limit.stallMs;
        const ssize_t got = ::recv(fd_.get(), data, size, waitMs < 0 ? 0 : MSG_DONTWAIT);
        if (got > 0)
            return got;
        if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return -1;
        if (errno != EINTR && WaitReadable({fd_.get()}, waitMs).empty())
            return 0;
    }
}

// Reads exactly size bytes: with a deadline all of them by then, with a stall limit each next
// part within it.
bool FrameSocket::ReadExact(std::uint8_t* data, std::size_t size, ReadLimit limit)
{
    while (size > 0) {
        const ssize_t got = ReceiveSome(data, size, limit);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The payload grows as its bytes arrive, to twice what came so far: the length a peer
// announces commits no memory before the bytes are there.
bool FrameSocket::ReadPayload(std::vector<std::uint8_t>& payload, std::uint32_t length, ReadLimit limit)
{
    payload.clear();
    for (std::size_t done = 0; done < length;) {
        const std::size_t room = std::min<std::size_t>(length, std::max(kReadChunk, 2 * done));
        payload.resize(room);
        if (!ReadExact(payload.data() + done, room - done, limit))
            return false;
        done = room;
    }
    return true;
}

ReceiveResult FrameSocket::Receive(Frame& frame, int timeoutMs)
{
    std::uint8_t header[kHeaderSize];
    const ssize_t begun = ReceiveSome(header, kHeaderSize, {std::nullopt, timeoutMs});
    if (begun <= 0)
        return begun == 0 ? ReceiveResult::Timeout : ReceiveResult::Closed;
    // A frame begun is finished within the time (without one, within the begun-frame limit),
    // or the stream is out of step: end it.
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs >= 0 ? timeoutMs : begunFrameLimitMs_);
    if (!ReadExact(header + begun, kHeaderSize - static_cast<std::size_t>(begun), {deadline}))
        return ReceiveResult::Closed;
    DecodeHeader(header, frame);
    const std::uint32_t length = GetWord(header + 16);
    if (length > kMaxPayload || !ReadPayload(frame.payload, length, {deadline}))
        return ReceiveResult::Closed;
    return ReceiveResult::Frame;
}

ReceiveResult FrameSocket::ReceivePlaced(Frame& frame, const PayloadPlace& place, std::size_t& placed)
{
    placed = 0;
    std::uint8_t header[kHeaderSize];
    const ssize_t first = ReceiveSome(header, kHeaderSize, {});
    if (first <= 0)
        return ReceiveResult::Closed;
    // The frame has begun: a peer that stops sending it loses the stream.
    const ReadLimit begun{std::nullopt, stallLimitMs_};
    const auto stalled = [this] {
        Shutdown();
        return ReceiveResult::Closed;
    };
    if (!ReadExact(header + first, kHeaderSize - static_cast<std::size_t>(first), begun))
        return stalled();
    DecodeHeader(header, frame);
    const std::uint32_t length = GetWord(header + 16);
    if (length > kMaxPayload)
        return ReceiveResult::Closed;
    frame.payload.clear();
    const std::span<std::uint8_t> target = length > 0 ? place(frame, length) : std::span<std::uint8_t>();
    if (target.empty())
        return ReadPayload(frame.payload, length, begun) ? ReceiveResult::Frame : stalled();
    placed = std::min<std::size_t>(target.size(), length);
    if (!ReadExact(target.data(), placed, begun))
        return stalled();
    std::uint8_t dropped[4096];
    for (std::size_t left = length - placed; left > 0;) {
        const std::size_t part = std::min(left, sizeof dropped);
        if (!ReadExact(dropped, part, begun))
            return stalled();
        left -= part;
    }
    return ReceiveResult::Frame;
}

bool FrameSocket::SetSendBuffer(int bytes)
{
    return ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

ReceiveResult FrameSocket::ReceiveAvailable(Frame& frame)
{
    for (;;) {
        switch (assembler_.Take(frame)) {
        case FrameAssembler::Step::Frame: return ReceiveResult::Frame;
        case FrameAssembler::Step::Malformed: return ReceiveResult::Closed;
        case FrameAssembler::Step::NeedMore: break;
        }
        std::size_t room = 0;
        std::uint8_t* space = assembler_.Space(room);
        const ssize_t got = ::recv(fd_.get(), space, room, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReceiveResult::Timeout;
        if (got <= 0)
            return ReceiveResult::Closed;
        assembler_.Received(static_cast<std::size_t>(got));
    }
}

std::uint8_t* FrameAssembler::Space(std::size_t& room)
{
    if (start_ == end_)
        start_ = end_ = 0;
    // Room for the rest of the frame being assembled, at least one chunk. Past kEagerRoom the
    // room never exceeds what has arrived of the frame: a claimed length alone commits little
    // memory, and the room doubles as the bytes come.
    std::size_t wanted = kReadChunk;
    if (end_ - start_ >= kHeaderSize) {
        const std::size_t frameSize = kHeaderSize + std::min<std::uint32_t>(GetWord(&buffer_[start_ + 16]), kMaxPayload);
        const std::size_t rest = frameSize - std::min(frameSize, end_ - start_);
        wanted = std::max(wanted, std::min(rest, std::max(kEagerRoom, end_ - start_)));
    }
    if (buffer_.size() - end_ < wanted) {
        if (start_ > 0) { // move the unread bytes to the front before growing
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (buffer_.size() - end_ < wanted)
            buffer_.resize(end_ + wanted);
    }
    room = buffer_.size() - end_;
    return buffer_.data() + end_;
}

void FrameAssembler::Received(std::size_t count) { end_ += std::min(count, buffer_.size() - end_); }

void FrameAssembler::Append(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        std::size_t room = 0;
        std::uint8_t* space = Space(room);
        const std::size_t part = std::min(room, count);
        std::memcpy(space, bytes, part);
        Received(part);
        bytes += part;
        count -= part;
    }
}

FrameAssembler::Step FrameAssembler::Take(Frame& frame)
{
    const std::size_t available = end_ - start_;
    if (available < kHeaderSize)
        return Step::NeedMore;
    const std::uint8_t* header = buffer_.data() + start_;
    const std::uint32_t length = GetWord(header + 16);
    if (length > kMaxPayload)
        return Step::Malformed;
    if (available - kHeaderSize < length)
        return Step::NeedMore;
    DecodeHeader(header, frame);
    frame.payload.assign(header + kHeaderSize, header + kHeaderSize + length);
    start_ += kHeaderSize + length;
    return Step::Frame;
}

void FrameSocket::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

std::optional<UniqueFd> ConnectTo(const std::filesystem::path& path, std::chrono::milliseconds queueLimit)
{
    using Clock = std::chrono::steady_clock;
    auto address = AddressOf(path);
    if (!address)
        return std::nullopt;
    UniqueFd fd = NewStreamSocket();
    if (!fd.valid())
        return std::nullopt;
    const auto deadline = Clock::now() + queueLimit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            errno = EAGAIN; // as the kernel says of a queue still full when the limit ends
            return std::nullopt;
        }
        if (!SetConnectLimit(fd.get(), left))
            return std::nullopt;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0)
            break;
        if (errno != EINTR)
            return std::nullopt;
    }
    if (!SetConnectLimit(fd.get(), std::chrono::milliseconds(0)))
        return std::nullopt;
    return fd;
}

namespace {

// Whether someone accepts on the socket at path. Only a refused or missing socket is free: a
// live server whose queue is full is still live, so the probe never waits for room in it.
bool IsServed(const std::filesystem::path& path)
{
    auto address = AddressOf(path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!address || !fd.valid())
        return true;
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    } while (rc < 0 && errno == EINTR);
    return rc == 0 || (errno != ECONNREFUSED && errno != ENOENT);
}

// Binds and listens in a fresh private folder (so the socket is never reachable by others,
// without touching the process-wide umask), then renames the socket to `leaf` in `folder`.
std::optional<UniqueFd> BindPrivatelyAndMove(const std::filesystem::path& folder, int folderFd, const std::string& leaf)
{
    std::string temporary = (folder / ".bind-XXXXXX").string();
    if (!::mkdtemp(temporary.data()))
        return std::nullopt;
    struct RemoveFolder {
        const std::string& path;
        ~RemoveFolder() { ::rmdir(path.c_str()); }
    } removeFolder{temporary};
    UniqueFd temporaryFd(::open(temporary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Bound through the folder's descriptor, so the temporary name's length never matters.
    auto address = AddressOf("/proc/self/fd/" + std::to_string(temporaryFd.get()) + "/s");
    UniqueFd fd = NewStreamSocket();
    if (!temporaryFd.valid() || !address || !fd.valid() ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return std::nullopt;
    const bool moved = ::fchmodat(temporaryFd.get(), "s", 0600, 0) == 0 && ::listen(fd.get(), 16) == 0 &&
                       ::renameat(temporaryFd.get(), "s", folderFd, leaf.c_str()) == 0;
    if (!moved) {
        ::unlinkat(temporaryFd.get(), "s", 0);
        return std::nullopt;
    }
    return fd;
}

} // namespace

std::size_t MaxSocketPathBytes() { return sizeof(sockaddr_un::sun_path) - 1; }

bool SocketPathFits(const std::filesystem::path& path) { return AddressOf(path).has_value(); }

std::optional<UniqueFd> ListenAt(const std::filesystem::path& path)
{
    if (!SocketPathFits(path))
        return std::nullopt;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    UniqueFd folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return std::nullopt;
    // One starter at a time in this folder: probing, replacing a stale socket and binding are
    // one step, so two starters can never both serve one path or remove each other's socket.
    UniqueFd lock(::openat(folder.get(), ".listen.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid() || !LockWholeFile(lock.get(), F_WRLCK, true))
        return std::nullopt;
    if (IsServed(path))
        return std::nullopt; // a live server owns this path
    return BindPrivatelyAndMove(path.parent_path(), folder.get(), path.filename().string());
}

std::optional<UniqueFd> AcceptFrom(int listenFd)
{
    int fd;
    do {
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    return UniqueFd(fd);
}

std::vector<std::size_t> WaitReadable(const std::vector<int>& fds, int timeoutMs)
{
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    int rc;
    do {
        rc = ::poll(polled.data(), polled.size(), timeoutMs);
    } while (rc < 0 && errno == EINTR);
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; rc > 0 && i < polled.size(); ++i)
        if (polled[i].revents != 0)
            ready.push_back(i);
    return ready;
}

Wakeup::Wakeup()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        readEnd_.Reset(ends[0]);
        writeEnd_.Reset(ends[1]);
    }
}

void Wakeup::Signal()
{
    const std::uint8_t byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(writeEnd_.get(), &byte, 1);
}

void Wakeup::Drain()
{
    std::uint8_t bytes[64];
    while (::read(readEnd_.get(), bytes, sizeof bytes) > 0) {
    }
}

} // namespace platform::usbwire
