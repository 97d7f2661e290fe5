// Misbehaving peers for the framed local sockets.
#include "raw_peer.h"

#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support {
namespace {

// The address starts zeroed and the copy stops one byte short of sun_path, so the path stays
// NUL-terminated even when it has to be cut.
sockaddr_un AddressOf(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A hang-up also makes poll return 1, so a closed connection counts as readable and the recv that
// follows reports the end. A time-out or a poll error gives false.
bool Readable(int fd, int timeoutMs)
{
    pollfd polled{fd, POLLIN, 0};
    return ::poll(&polled, 1, timeoutMs) == 1;
}

// Loops because a stream may deliver the bytes in pieces. The time-out starts anew for each piece,
// and size 0 succeeds without waiting.
bool ReadExact(int fd, std::uint8_t* data, std::size_t size, int timeoutMs)
{
    while (size > 0) {
        if (!Readable(fd, timeoutMs))
            return false;
        ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Little-endian: bytes 02 01 00 00 give 258. The casts keep a high top byte from being shifted
// into an int's sign bit.
std::uint32_t Word(const std::uint8_t* at)
{
    return at[0] | static_cast<std::uint32_t>(at[1]) << 8 | static_cast<std::uint32_t>(at[2]) << 16 |
           static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace

std::vector<std::uint8_t> EncodeFrame(const RawFrame& frame)
{
    std::vector<std::uint8_t> bytes;
    // The payload length goes last of the five words, so a 3-byte payload makes a 23-byte frame
    // whose bytes 16 to 19 are 03 00 00 00.
    for (std::uint32_t word : {frame.type, frame.id, frame.arg0, frame.arg1,
                               static_cast<std::uint32_t>(frame.payload.size())})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return bytes;
}

RawSocket::RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept
{
    // The swap hands this object's old descriptor to `other`, whose destructor closes it.
    std::swap(fd_, other.fd_);
    return *this;
}

RawSocket::~RawSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

RawSocket RawSocket::Connect(const std::filesystem::path& path)
{
    RawSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = AddressOf(path);
    // On failure the local `socket` closes its descriptor as it goes out of scope, and the caller
    // gets an invalid one.
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return RawSocket();
    return socket;
}

RawSocket RawSocket::Listen(const std::filesystem::path& path)
{
    ::unlink(path.c_str());
    RawSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = AddressOf(path);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd(), 8) != 0)
        return RawSocket();
    return socket;
}

RawSocket RawSocket::Accept(int timeoutMs) const
{
    if (!Readable(fd_, timeoutMs))
        return RawSocket();
    return RawSocket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

bool RawSocket::SendBytes(const std::vector<std::uint8_t>& bytes) const
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would end
        // the test program.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<RawFrame> RawSocket::ReceiveFrame(int timeoutMs) const
{
    std::uint8_t header[20];
    if (!ReadExact(fd_, header, sizeof header, timeoutMs))
        return std::nullopt;
    RawFrame frame{Word(header), Word(header + 4), Word(header + 8), Word(header + 12), {}};
    // The fifth header word sizes the payload; with 0 the second read returns at once.
    frame.payload.resize(Word(header + 16));
    if (!ReadExact(fd_, frame.payload.data(), frame.payload.size(), timeoutMs))
        return std::nullopt;
    return frame;
}

bool RawSocket::ClosedByPeer(int timeoutMs) const
{
    std::uint8_t bytes[64 * 1024];
    // Pending data is read and dropped until the end shows. Each chunk restarts the time-out, and
    // a recv error such as a reset counts as closed too.
    while (Readable(fd_, timeoutMs)) {
        if (::recv(fd_, bytes, sizeof bytes, 0) <= 0)
            return true;
    }
    return false;
}

} // namespace testing_support
