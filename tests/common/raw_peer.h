// Misbehaving peers for the framed local sockets: raw connections and frames written by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace testing_support {

// One frame as the wire carries it: five little-endian words, then the payload.
struct RawFrame {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> EncodeFrame(const RawFrame& frame);

// A connected or listening Unix stream socket, closed on destruction.
class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(int fd) : fd_(fd) {}
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&& other) noexcept;
    ~RawSocket();

    static RawSocket Connect(const std::filesystem::path& path); // invalid when nobody listens
    static RawSocket Listen(const std::filesystem::path& path);  // replaces a stale socket file
    RawSocket Accept(int timeoutMs = 5000) const;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool SendBytes(const std::vector<std::uint8_t>& bytes) const;
    bool SendFrame(const RawFrame& frame) const { return SendBytes(EncodeFrame(frame)); }
    // The next whole frame within timeoutMs; nullopt on time-out or a closed connection.
    std::optional<RawFrame> ReceiveFrame(int timeoutMs = 5000) const;
    // True when the peer closed the connection within timeoutMs.
    bool ClosedByPeer(int timeoutMs = 5000) const;

private:
    int fd_ = -1;
};

} // namespace testing_support
