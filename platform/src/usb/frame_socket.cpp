// Framed messages over local stream sockets, with close-on-exec descriptors throughout.
#include "frame_socket.h"

#include "../common/file_locks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::usbwire {
namespace {

constexpr std::size_t kHeaderSize = 20;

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

} // namespace


bool FrameSocket::Send(const Frame& frame)
{
    std::uint8_t header[kHeaderSize];
    PutWord(header, frame.type);
    PutWord(header + 4, frame.id);
    PutWord(header + 8, frame.arg0);
    PutWord(header + 12, frame.arg1);
    PutWord(header + 16, static_cast<std::uint32_t>(frame.payload.size()));

    std::lock_guard lock(sendMutex_);
    iovec parts[2] = {{header, kHeaderSize},
                      {const_cast<std::uint8_t*>(frame.payload.data()), frame.payload.size()}};
    int partCount = frame.payload.empty() ? 1 : 2;
    iovec* next = parts;
    while (partCount > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<std::size_t>(partCount);
        ssize_t sent = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto left = static_cast<std::size_t>(sent);
        while (partCount > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --partCount;
        }
        if (partCount > 0) {
            next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

bool FrameSocket::ReadExact(std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        ssize_t got = ::recv(fd_.get(), data, size, 0);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

ReceiveResult FrameSocket::Receive(Frame& frame, int timeoutMs)
{
    if (timeoutMs >= 0 && WaitReadable({fd_.get()}, timeoutMs).empty())
        return ReceiveResult::Timeout;
    std::uint8_t header[kHeaderSize];
    if (!ReadExact(header, kHeaderSize))
        return ReceiveResult::Closed;
    frame.type = GetWord(header);
    frame.id = GetWord(header + 4);
    frame.arg0 = GetWord(header + 8);
    frame.arg1 = GetWord(header + 12);
    const std::uint32_t length = GetWord(header + 16);
    if (length > kMaxPayload)
        return ReceiveResult::Closed;
    frame.payload.resize(length);
    if (length > 0 && !ReadExact(frame.payload.data(), length))
        return ReceiveResult::Closed;
    return ReceiveResult::Frame;
}

void FrameSocket::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

std::optional<UniqueFd> ConnectTo(const std::filesystem::path& path)
{
    auto address = AddressOf(path);
    if (!address)
        return std::nullopt;
    UniqueFd fd = NewStreamSocket();
    if (!fd.valid())
        return std::nullopt;
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return std::nullopt;
    return fd;
}

namespace {

// Whether someone accepts on the socket at path. Only a refused or missing socket is free: a
// live server whose queue is full is still live.
bool IsServed(const std::filesystem::path& path)
{
    auto address = AddressOf(path);
    UniqueFd fd = NewStreamSocket();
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
