// Serves one emulated USB device on its socket: queues, pending requests, cable and bus faults.
#include "platform/usb_device_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>

#include "../devices/device_folder.h"
#include "frame_socket.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "usb_protocol.h"

namespace platform {

using usbwire::Frame;
using usbwire::FrameSocket;
using usbwire::TransferKind;

namespace {

using Clock = std::chrono::steady_clock;

// Interrupt records kept while nobody waits; older ones are dropped beyond this.
constexpr std::size_t kMaxQueuedInterrupts = 64;
// Answers kept for a peer that does not read them (beyond one answer of any size); past that
// the peer is dropped, so it can hold neither the host nor its memory.
constexpr std::size_t kMaxUnsentBytes = 4u << 20;
// Content of the made-up units that MatchReadsLocked hands to bulk-in reads while endless_ is on
// and no real unit is queued.
constexpr std::uint8_t kFillerByte = 0xA5;
// Room in each connection's socket for a whole large read's answer, so it goes in one write.
constexpr int kSendBufferBytes = 2 << 20;

// Held by shared_ptr from connections_, waiting_, delayed_, outbox_ and the serving loop's own
// list, so a frame or request taken out of a queue still has a valid socket after the connection
// is dropped.
struct Connection {
    explicit Connection(usbwire::UniqueFd fd) : socket(std::move(fd)) {}
    FrameSocket socket;
    bool opened = false;
    // The device's generation_ when this peer last opened it; IsLive compares the two.
    unsigned generation = 0;
    // Set once the peer is gone or lets its answers pile up: nothing more of it is served.
    std::atomic<bool> dropped = false;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// A request that has not completed yet.
struct Waiting {
    ConnectionPtr connection;
    // Chosen by the peer, so it is unique at most within one connection; lookups must compare the
    // connection as well.
    std::uint32_t id = 0;
    TransferKind kind{};
    UsbPipe pipe = UsbPipe::Control;
    // The most bytes a read accepts. Control and bulk-out requests held by a silent device store
    // 0, since nothing is matched against them.
    std::uint32_t length = 0;
};

// A completion held back by the completion delay.
struct Delayed {
    Clock::time_point due;
    ConnectionPtr connection;
    std::uint32_t id = 0;
    UsbPipe pipe = UsbPipe::Control;
    // Stays 0 in practice: CompleteLocked holds back successes only.
    std::uint32_t error = 0;
    std::vector<std::uint8_t> data;
    // The count reported to the peer. It is separate from data because a write completes with no
    // data but still reports how much was taken.
    std::uint32_t moved = 0;
};

struct Outgoing {
    ConnectionPtr connection;
    Frame frame;
};

// The default also takes pipe resets, cancels and numbers that name no kind, so HandleSubmit can
// call this on a raw wire value before it has checked it.
UsbPipe PipeOf(TransferKind kind)
{
    switch (kind) {
    case TransferKind::BulkIn: return UsbPipe::BulkIn;
    case TransferKind::BulkOut: return UsbPipe::BulkOut;
    case TransferKind::Interrupt: return UsbPipe::Interrupt;
    default: return UsbPipe::Control;
    }
}

// Reads the first four bytes as a little-endian pipe number: 02 00 00 00 gives 2. The upper bound
// matters because the result indexes halted_ and the per-pipe counters.
std::optional<UsbPipe> PipeFromPayload(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < 4)
        return std::nullopt;
    // The top byte is widened before its shift because a byte promotes to signed int, where a
    // value of 0x80 or more shifted by 24 would reach the sign bit.
    const std::uint32_t value = payload[0] | payload[1] << 8 | payload[2] << 16 | static_cast<std::uint32_t>(payload[3]) << 24;
    if (value > static_cast<std::uint32_t>(UsbPipe::Interrupt))
        return std::nullopt;
    return static_cast<UsbPipe>(value);
}

// Reads bytes 0 to 7 without a check of its own; HandleSubmit has already refused payloads shorter
// than a setup packet. The 16-bit fields are little-endian, so bytes 34 12 become 0x1234.
UsbSetupPacket SetupFromPayload(const std::vector<std::uint8_t>& payload)
{
    UsbSetupPacket setup;
    setup.requestType = payload[0];
    setup.request = payload[1];
    setup.value = static_cast<std::uint16_t>(payload[2] | payload[3] << 8);
    setup.index = static_cast<std::uint16_t>(payload[4] | payload[5] << 8);
    setup.length = static_cast<std::uint16_t>(payload[6] | payload[7] << 8);
    return setup;
}

} // namespace

// Two sides work on this state: the serving thread, and whichever threads post data or change the
// device. Both follow one pattern: change state and queue frames under mutex_, unlock, then Flush.
// The back end is called without the lock, so it may call back into the posting methods.
class UsbDeviceHost::Impl {
public:
    // Only a reference to the back end is kept, so it must outlive this object.
    Impl(std::u16string instance, UsbDeviceBackend& backend) : instance_(std::move(instance)), backend_(backend) {}

    bool Start();
    void Stop();
    void PostBulkIn(std::vector<std::uint8_t> unit);
    void PostInterrupt(std::vector<std::uint8_t> record);
    void SetPlugged(bool plugged);
    bool IsPlugged() const;
    void Reenumerate();
    void StallPipe(UsbPipe pipe);
    void SetSilent(bool silent);
    void SetEndlessBulkIn(bool endless);
    void SetCompletionDelay(std::chrono::milliseconds delay);
    UsbTransportCounters Counters() const;

private:
    // From here to DropConnection, the methods run on the serving thread only. They take mutex_
    // themselves and must be entered without it.
    void Serve();
    void ServeConnection(const ConnectionPtr& connection);
    void HandleOpen(const ConnectionPtr& connection);
    void HandleSubmit(const ConnectionPtr& connection, Frame& frame);
    void HandleTestControl(const ConnectionPtr& connection, const Frame& frame);
    void RunBackendTransfer(const ConnectionPtr& connection, const Frame& frame, TransferKind kind);
    void ResetOrCancelPipe(const ConnectionPtr& connection, const Frame& frame, TransferKind kind);
    void DropConnection(const ConnectionPtr& connection);

    // All below: with mutex_ held; frames to send go to outbox_, sent by Flush after unlocking.
    bool IsLive(const Connection& connection) const;
    void CompleteLocked(const ConnectionPtr& connection, std::uint32_t id, UsbPipe pipe, std::uint32_t error,
                        std::vector<std::uint8_t> data = {}, std::uint32_t moved = 0);
    void AnswerLocked(const ConnectionPtr& connection, std::uint32_t id, UsbPipe pipe, std::uint32_t error,
                      std::vector<std::uint8_t> data = {}, std::uint32_t moved = 0);
    void PendLocked(const ConnectionPtr& connection, std::uint32_t id);
    bool IsOutstandingLocked(const Connection& connection, std::uint32_t id) const;
    void MatchReadsLocked();
    void FailWaitingLocked(const std::function<bool(const Waiting&)>& which, std::uint32_t error);
    void FailDelayedLocked(const std::function<bool(const Delayed&)>& which, std::uint32_t error);
    void DeliverDueLocked();
    int MillisecondsToNextDueLocked() const;
    void DisconnectLocked();
    void Flush();

    const std::u16string instance_;
    UsbDeviceBackend& backend_;

    // Not recursive: a method that locks it must not be called with it held, which is why the
    // helpers marked Locked leave locking to their callers.
    mutable std::mutex mutex_;
    bool running_ = false;
    // The serving thread reads this without the lock. That works because Start sets it before the
    // thread exists and Stop resets it after the join.
    std::optional<usbwire::UniqueFd> listener_;
    UniqueFd hostMark_; // held while serving: the device's presence ends with this process
    // Ends a poll early when another thread has changed what the loop should wait for.
    usbwire::Wakeup wakeup_;
    std::thread thread_;
    std::vector<ConnectionPtr> connections_;

    bool plugged_ = true;
    // Goes up by one at each disconnect, which makes earlier opens stale without touching the
    // connections themselves.
    unsigned generation_ = 1;
    // One-shot: the next control request that reaches the check uses it up, unlike halted_, which
    // lasts.
    bool stallNextControl_ = false;
    // Indexed by the number of the UsbPipe. Set by StallPipe, cleared by a pipe reset or a
    // disconnect.
    bool halted_[4] = {};
    bool silent_ = false;
    bool endless_ = false;
    std::chrono::milliseconds delay_{0};
    // One element answers one read; units are never joined or split.
    std::deque<std::vector<std::uint8_t>> bulkIn_;
    std::deque<std::vector<std::uint8_t>> interrupts_;
    std::deque<Waiting> waiting_; // bulk-in reads, interrupt waits, and everything a silent device holds
    // Not sorted by due time, because the delay can change between entries; users scan the whole
    // list.
    std::vector<Delayed> delayed_;
    UsbTransportCounters counters_;
    std::vector<Outgoing> outbox_;
};

// Returns true if already running, false for a bad instance name or a socket that cannot be
// listened on. After a Stop it can start again. The new thread waits at mutex_ until this method
// has returned.
bool UsbDeviceHost::Impl::Start()
{
    std::lock_guard lock(mutex_);
    if (running_)
        return true;
    if (!IsValidDeviceInstance(instance_))
        return false;
    listener_ = usbwire::ListenAt(devicestore::SocketPath(instance_));
    if (!listener_)
        return false;
    // Taken only once listening has succeeded, so a failed Start leaves no sign of a present
    // device.
    hostMark_ = devicestore::HoldHostMark(instance_);
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// A second call finds running_ false and does nothing. It must not be called from a back-end
// callback on the serving thread, which would then be joining itself.
void UsbDeviceHost::Impl::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        // The lock has to be released before the join: the serving loop needs it to see this flag.
        running_ = false;
    }
    // With nothing delayed, the loop sleeps in poll without a time limit, so clearing the flag
    // alone would not end it.
    wakeup_.Signal();
    thread_.join();
    std::vector<ConnectionPtr> connections;
    {
        std::lock_guard lock(mutex_);
        // With the loop gone nothing else would answer these requests, so their peers get an error
        // instead of silence.
        FailWaitingLocked([](const Waiting&) { return true; }, ERROR_DEVICE_NOT_CONNECTED);
        FailDelayedLocked([](const Delayed&) { return true; }, ERROR_DEVICE_NOT_CONNECTED);
        connections.swap(connections_);
        // The mark goes first: a host that starts once the socket is free makes its own.
        devicestore::ReleaseHostMark(instance_, hostMark_);
        std::error_code ignored;
        std::filesystem::remove(devicestore::SocketPath(instance_), ignored);
        listener_.reset();
    }
    // Sent before the sockets are shut down, so the failures queued above can still go out.
    Flush();
    for (auto& connection : connections)
        connection->socket.Shutdown();
}

// The serving loop: one poll over the listener, the wake-up pipe and every connection (for
// answers still to send too). Frames are taken as far as they have arrived, so a peer that
// sends part of one, or reads nothing, holds up no other.
void UsbDeviceHost::Impl::Serve()
{
    for (;;) {
        // Rebuilt on each turn. The copied pointers keep the connections alive while the lock is
        // not held, and keep positions matched to the poll entries even when a connection is
        // dropped midway.
        std::vector<pollfd> fds;
        std::vector<ConnectionPtr> polled;
        int timeoutMs;
        {
            std::lock_guard lock(mutex_);
            if (!running_)
                return;
            // Slots 0 and 1 are fixed, so the connection at polled[i] has its entry at fds[i + 2].
            fds = {{wakeup_.fd(), POLLIN, 0}, {listener_->get(), POLLIN, 0}};
            for (auto& connection : connections_) {
                // Write readiness is asked for only when bytes are left over. An idle socket is
                // nearly always writable and would make poll return at once, turn after turn.
                const short events = POLLIN | (connection->socket.HasQueued() ? POLLOUT : 0);
                fds.push_back({connection->socket.fd(), events, 0});
                polled.push_back(connection);
            }
            timeoutMs = MillisecondsToNextDueLocked();
        }
        // An interrupted poll just continues with the turn; any other failure ends the serving
        // thread.
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            wakeup_.Drain();
        if (fds[1].revents) {
            if (auto fd = usbwire::AcceptFrom(listener_->get())) {
                auto connection = std::make_shared<Connection>(std::move(*fd));
                connection->socket.SetSendBuffer(kSendBufferBytes);
                std::lock_guard lock(mutex_);
                // The new connection is not in this turn's polled list, so its first frames are
                // read on the next turn.
                connections_.push_back(std::move(connection));
            }
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short ready = fds[i + 2].revents;
            // When a socket is both writable and readable, a successful send falls through to the
            // second branch, so both are served in one turn. Hang-ups and errors go there too,
            // where receiving finds the connection closed.
            if ((ready & POLLOUT) && !polled[i]->socket.SendQueued())
                DropConnection(polled[i]);
            else if (ready & (POLLIN | POLLHUP | POLLERR))
                ServeConnection(polled[i]);
        }
        {
            std::lock_guard lock(mutex_);
            // Runs whatever ended the poll, so steady traffic on the sockets does not hold up
            // delayed completions.
            DeliverDueLocked();
        }
        Flush();
    }
}

// Handles frames strictly in order, back-end call included, until no whole frame is left, and
// sends the answers to one before it takes the next.
void UsbDeviceHost::Impl::ServeConnection(const ConnectionPtr& connection)
{
    Frame frame;
    for (;;) {
        // Flush may have set this on another thread, or for the previous frame, so it is looked at
        // again before each receive.
        if (connection->dropped) {
            DropConnection(connection);
            return;
        }
        const usbwire::ReceiveResult received = connection->socket.ReceiveAvailable(frame);
        if (received == usbwire::ReceiveResult::Timeout)
            return; // the rest of a frame is still on its way
        if (received == usbwire::ReceiveResult::Closed) {
            DropConnection(connection);
            return;
        }
        switch (frame.type) {
        case usbwire::kOpen: HandleOpen(connection); break;
        case usbwire::kSubmit: HandleSubmit(connection, frame); break;
        case usbwire::kCancelAll: {
            std::lock_guard lock(mutex_);
            // Touches this connection's requests only, and there is no reply to the cancel itself:
            // the peer sees an aborted completion for each request it still had open.
            FailWaitingLocked([&](const Waiting& w) { return w.connection == connection; }, ERROR_OPERATION_ABORTED);
            FailDelayedLocked([&](const Delayed& d) { return d.connection == connection; }, ERROR_OPERATION_ABORTED);
            break;
        }
        case usbwire::kTestControl: HandleTestControl(connection, frame); break;
        default: DropConnection(connection); return; // a peer that does not speak the protocol
        }
        Flush();
    }
}

// Opening again on the same connection is allowed and is how a peer becomes live after a replug.
// While the device is unplugged the answer carries an error and the connection keeps its old
// state.
void UsbDeviceHost::Impl::HandleOpen(const ConnectionPtr& connection)
{
    std::lock_guard lock(mutex_);
    Frame answer{usbwire::kOpenResult, 0, 0, 0, {}};
    if (plugged_) {
        connection->opened = true;
        connection->generation = generation_;
        ++counters_.opens;
    } else {
        answer.arg0 = ERROR_FILE_NOT_FOUND;
    }
    outbox_.push_back({connection, std::move(answer)});
}

// Decides under the lock whether a request is refused, held or let through. Reads and interrupt
// waits end here; the other accepted kinds leave the locked block and reach the back end unlocked.
void UsbDeviceHost::Impl::HandleSubmit(const ConnectionPtr& connection, Frame& frame)
{
    const auto kind = static_cast<TransferKind>(frame.arg0);
    const UsbPipe pipe = PipeOf(kind);
    {
        std::lock_guard lock(mutex_);
        if (!IsLive(*connection)) {
            AnswerLocked(connection, frame.id, pipe, ERROR_DEVICE_NOT_CONNECTED);
            return;
        }
        switch (kind) {
        case TransferKind::BulkIn:
        case TransferKind::Interrupt:
            if (frame.arg1 > usbwire::kMaxPayload) { // no answer could carry it
                AnswerLocked(connection, frame.id, pipe, ERROR_INVALID_PARAMETER);
                return;
            }
            // Checked before anything is queued, so a halted pipe fails reads at once even while
            // the device is silent.
            if (halted_[static_cast<int>(pipe)]) {
                AnswerLocked(connection, frame.id, pipe, ERROR_GEN_FAILURE);
                return;
            }
            // Queued even when data is ready, so that older readers are served first and there is
            // a single matching path.
            waiting_.push_back({connection, frame.id, kind, pipe, frame.arg1});
            MatchReadsLocked();
            // Still listed means not yet answered. With a completion delay, a read matched just
            // now has moved to delayed_ without a Pending frame, and this check is what sends it.
            if (IsOutstandingLocked(*connection, frame.id))
                PendLocked(connection, frame.id);
            return;
        case TransferKind::ControlOut:
        case TransferKind::ControlIn:
            if (frame.payload.size() < usbwire::kSetupPacketSize) {
                AnswerLocked(connection, frame.id, pipe, ERROR_INVALID_PARAMETER);
                return;
            }
            if (silent_) {
                // MatchReadsLocked passes over these kinds, so the entry stays until it is
                // cancelled, failed or its connection is dropped.
                waiting_.push_back({connection, frame.id, kind, pipe, 0});
                PendLocked(connection, frame.id);
                return;
            }
            if (stallNextControl_) {
                // The silent check comes first, so requests swallowed by a silent device leave the
                // stall armed for a later one.
                stallNextControl_ = false;
                AnswerLocked(connection, frame.id, pipe, ERROR_GEN_FAILURE);
                return;
            }
            break;
        case TransferKind::BulkOut:
            if (halted_[static_cast<int>(pipe)]) {
                AnswerLocked(connection, frame.id, pipe, ERROR_GEN_FAILURE);
                return;
            }
            if (silent_) {
                waiting_.push_back({connection, frame.id, kind, pipe, 0});
                PendLocked(connection, frame.id);
                return;
            }
            break;
        case TransferKind::ResetPipe:
        case TransferKind::CancelPipe:
            break;
        default:
            AnswerLocked(connection, frame.id, pipe, ERROR_INVALID_FUNCTION);
            return;
        }
    }
    if (kind == TransferKind::ResetPipe || kind == TransferKind::CancelPipe)
        ResetOrCancelPipe(connection, frame, kind);
    else
        RunBackendTransfer(connection, frame, kind);
}

// Control and bulk-out transfers go to the back end without the lock held: it may post
// bulk-in units (its status and data phases) from inside the call.
void UsbDeviceHost::Impl::RunBackendTransfer(const ConnectionPtr& connection, const Frame& frame, TransferKind kind)
{
    std::vector<std::uint8_t> dataIn;
    UsbReply reply;
    std::uint32_t moved;
    if (kind == TransferKind::BulkOut) {
        reply = backend_.BulkOut(frame.payload);
        moved = static_cast<std::uint32_t>(frame.payload.size());
    } else {
        UsbSetupPacket setup = SetupFromPayload(frame.payload);
        // Only a view into the frame's payload, so the frame must stay unchanged for the whole
        // back-end call.
        std::span<const std::uint8_t> dataOut(frame.payload.data() + usbwire::kSetupPacketSize,
                                              frame.payload.size() - usbwire::kSetupPacketSize);
        if (kind == TransferKind::ControlIn) {
            // The back end sees the smaller of the two limits: a setup length of 64 with room for
            // 16 at the peer becomes 16.
            setup.length = static_cast<std::uint16_t>(std::min<std::uint32_t>(setup.length, frame.arg1));
            dataOut = {};
        } else {
            // Data beyond the setup length is cut: 10 bytes sent with a length of 4 pass on 4. If
            // fewer bytes came than the setup names, only those are passed.
            dataOut = dataOut.first(std::min<std::size_t>(dataOut.size(), setup.length));
        }
        reply = backend_.ControlRequest(setup, dataOut, dataIn);
        // Holds the back end to the limit it was given, so a longer reply is cut rather than sent.
        if (dataIn.size() > setup.length)
            dataIn.resize(setup.length);
        moved = static_cast<std::uint32_t>(kind == TransferKind::ControlIn ? dataIn.size() : dataOut.size());
    }
    std::lock_guard lock(mutex_);
    const UsbPipe pipe = PipeOf(kind);
    // Looked at again because the device may have been unplugged during the unlocked call. The
    // generation comparison catches even an unplug followed by a replug.
    if (!IsLive(*connection))
        AnswerLocked(connection, frame.id, pipe, ERROR_DEVICE_NOT_CONNECTED);
    else if (reply == UsbReply::Stall)
        AnswerLocked(connection, frame.id, pipe, ERROR_GEN_FAILURE);
    else
        AnswerLocked(connection, frame.id, pipe, 0, std::move(dataIn), moved);
}

// Acts on the pipe of the device, so requests of other connections on it are aborted too. A cancel
// stops there; a reset also clears the halt, drops queued bulk-in units and tells the back end.
void UsbDeviceHost::Impl::ResetOrCancelPipe(const ConnectionPtr& connection, const Frame& frame, TransferKind kind)
{
    const auto pipe = PipeFromPayload(frame.payload);
    {
        std::lock_guard lock(mutex_);
        if (!pipe) {
            AnswerLocked(connection, frame.id, UsbPipe::Control, ERROR_INVALID_PARAMETER);
            return;
        }
        const int number = static_cast<int>(*pipe);
        auto onPipe = [&](UsbPipe p) { return p == *pipe; };
        FailWaitingLocked([&](const Waiting& w) { return onPipe(w.pipe); }, ERROR_OPERATION_ABORTED);
        FailDelayedLocked([&](const Delayed& d) { return onPipe(d.pipe); }, ERROR_OPERATION_ABORTED);
        if (kind == TransferKind::CancelPipe) {
            ++counters_.pipeCancels[number];
            AnswerLocked(connection, frame.id, UsbPipe::Control, 0);
            return;
        }
        ++counters_.pipeResets[number];
        halted_[number] = false;
        if (*pipe == UsbPipe::BulkIn)
            bulkIn_.clear();
    }
    // Called after the queue was cleared and the lock released, so units the back end posts in
    // response are kept for the next reads.
    backend_.PipeReset(*pipe);
    std::lock_guard lock(mutex_);
    AnswerLocked(connection, frame.id, UsbPipe::Control, 0);
}

// Asks for neither an open connection nor a plugged device, so tests can reach the back end in any
// state. The reply repeats the request's id.
void UsbDeviceHost::Impl::HandleTestControl(const ConnectionPtr& connection, const Frame& frame)
{
    std::vector<std::uint8_t> answer = backend_.TestControl(frame.payload);
    std::lock_guard lock(mutex_);
    outbox_.push_back({connection, Frame{usbwire::kTestControlReply, frame.id, 0, 0, std::move(answer)}});
}

// Pending work is erased without completions, as there is no peer to read them. Calling it twice
// for one connection is harmless: the second call finds nothing to erase.
void UsbDeviceHost::Impl::DropConnection(const ConnectionPtr& connection)
{
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [&](const Waiting& w) { return w.connection == connection; });
    std::erase_if(delayed_, [&](const Delayed& d) { return d.connection == connection; });
    std::erase_if(outbox_, [&](const Outgoing& o) { return o.connection == connection; });
    std::erase(connections_, connection);
}

// A peer that opened at generation 1 fails this after an unplug raises it to 2, and still fails
// after the replug, until it opens again.
bool UsbDeviceHost::Impl::IsLive(const Connection& connection) const
{
    return plugged_ && connection.opened && connection.generation == generation_;
}

// Completes a request that already reported Pending (or is about to): at once, or after the delay.
void UsbDeviceHost::Impl::CompleteLocked(const ConnectionPtr& connection, std::uint32_t id, UsbPipe pipe,
                                         std::uint32_t error, std::vector<std::uint8_t> data, std::uint32_t moved)
{
    // Errors skip the delay, so a failure can reach the peer before an earlier success that is
    // still held back.
    if (delay_.count() > 0 && error == 0) {
        delayed_.push_back({Clock::now() + delay_, connection, id, pipe, error, std::move(data), moved});
        // The caller may be on another thread while the loop sleeps with an older time limit;
        // waking it makes it compute a new one.
        wakeup_.Signal();
        return;
    }
    outbox_.push_back({connection, Frame{usbwire::kComplete, id, error, moved, std::move(data)}});
}

// The first answer to a submit: the completion, preceded by Pending when it is delayed.
void UsbDeviceHost::Impl::AnswerLocked(const ConnectionPtr& connection, std::uint32_t id, UsbPipe pipe,
                                       std::uint32_t error, std::vector<std::uint8_t> data, std::uint32_t moved)
{
    // Must stay the same condition as in CompleteLocked; otherwise a held-back completion would go
    // without its Pending frame, or an immediate one would get one.
    if (delay_.count() > 0 && error == 0)
        PendLocked(connection, id);
    CompleteLocked(connection, id, pipe, error, std::move(data), moved);
}

void UsbDeviceHost::Impl::PendLocked(const ConnectionPtr& connection, std::uint32_t id)
{
    outbox_.push_back({connection, Frame{usbwire::kPending, id, 0, 0, {}}});
}

// Searches both lists because a request moves from waiting_ to delayed_ when it is matched while a
// delay is set.
bool UsbDeviceHost::Impl::IsOutstandingLocked(const Connection& connection, std::uint32_t id) const
{
    auto same = [&](const auto& item) { return item.connection.get() == &connection && item.id == id; };
    return std::any_of(waiting_.begin(), waiting_.end(), same) || std::any_of(delayed_.begin(), delayed_.end(), same);
}

// Hands queued bulk-in units and interrupt records to the oldest waiting readers.
void UsbDeviceHost::Impl::MatchReadsLocked()
{
    if (silent_ || !plugged_)
        return;
    // A reader with nothing to take is stepped over, so a bulk-in read without data does not block
    // an interrupt wait behind it.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        std::vector<std::uint8_t> data;
        if (it->kind == TransferKind::BulkIn) {
            // Real units go before filler, one per read: a 10-byte unit completes a 512-byte read
            // with 10 bytes, and a following unit waits for the next read.
            if (!bulkIn_.empty()) {
                data = std::move(bulkIn_.front());
                bulkIn_.pop_front();
                // A unit longer than the read overflows it, as the kernel reports a device that
                // sends more than was asked: the read fails and the unit is lost, never split.
                if (data.size() > it->length) {
                    CompleteLocked(it->connection, it->id, it->pipe, ERROR_GEN_FAILURE);
                    it = waiting_.erase(it);
                    continue;
                }
            } else if (endless_) {
                data.assign(it->length, kFillerByte);
            } else {
                ++it;
                continue;
            }
        } else if (it->kind == TransferKind::Interrupt && !interrupts_.empty()) {
            data = std::move(interrupts_.front());
            interrupts_.pop_front();
            // Unlike a bulk-in unit, a long record is cut to fit: a 24-byte record for an 8-byte
            // wait delivers the first 8 bytes and the rest is lost.
            if (data.size() > it->length)
                data.resize(it->length);
        } else {
            ++it;
            continue;
        }
        // Taken before the call, since the vector is moved away in the same argument list.
        const auto moved = static_cast<std::uint32_t>(data.size());
        CompleteLocked(it->connection, it->id, it->pipe, 0, std::move(data), moved);
        it = waiting_.erase(it);
    }
}

// Writes the completions straight to the outbox, so no delay applies to them. They go in the order
// the requests were queued.
void UsbDeviceHost::Impl::FailWaitingLocked(const std::function<bool(const Waiting&)>& which, std::uint32_t error)
{
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (which(*it)) {
            outbox_.push_back({it->connection, Frame{usbwire::kComplete, it->id, error, 0, {}}});
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
}

// The held-back success is replaced by the error and its data is discarded, though the device had
// already finished the transfer.
void UsbDeviceHost::Impl::FailDelayedLocked(const std::function<bool(const Delayed&)>& which, std::uint32_t error)
{
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (which(*it)) {
            outbox_.push_back({it->connection, Frame{usbwire::kComplete, it->id, error, 0, {}}});
            it = delayed_.erase(it);
        } else {
            ++it;
        }
    }
}

void UsbDeviceHost::Impl::DeliverDueLocked()
{
    const auto now = Clock::now();
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->due <= now) {
            outbox_.push_back({it->connection, Frame{usbwire::kComplete, it->id, it->error, it->moved, std::move(it->data)}});
            it = delayed_.erase(it);
        } else {
            ++it;
        }
    }
}

// Gives poll its time limit; -1 means wait without one.
int UsbDeviceHost::Impl::MillisecondsToNextDueLocked() const
{
    if (delayed_.empty())
        return -1;
    auto next = delayed_.front().due;
    for (const auto& d : delayed_)
        next = std::min(next, d.due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // The conversion rounds down, so 1 is added: with 1.7 ms left it gives 2, not 1, and the loop
    // does not wake just short of the due time. An overdue entry gives 0, and long waits are cut
    // to a minute, after which the loop computes again.
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
}

// Clears what belongs to the plugged-in session. The silent, endless and delay settings survive,
// and the peers' sockets stay connected.
void UsbDeviceHost::Impl::DisconnectLocked()
{
    ++generation_;
    FailWaitingLocked([](const Waiting&) { return true; }, ERROR_DEVICE_NOT_CONNECTED);
    FailDelayedLocked([](const Delayed&) { return true; }, ERROR_DEVICE_NOT_CONNECTED);
    bulkIn_.clear();
    interrupts_.clear();
    std::fill(std::begin(halted_), std::end(halted_), false);
    stallNextControl_ = false;
}

// Call it without mutex_ held. The outbox is swapped out under the lock and sent outside it, so
// socket work does not hold up threads that change the device.
void UsbDeviceHost::Impl::Flush()
{
    std::vector<Outgoing> outgoing;
    {
        std::lock_guard lock(mutex_);
        outgoing.swap(outbox_);
    }
    bool queued = false;
    for (auto& item : outgoing) {
        if (item.connection->dropped)
            continue;
        if (!item.connection->socket.SendWithoutBlocking(std::move(item.frame), kMaxUnsentBytes)) {
            // This may run on any thread, so it only marks the connection; removing it from the
            // lists stays with the serving thread, which the shutdown wakes.
            item.connection->dropped = true; // gone, or reads nothing: the serving loop drops it
            item.connection->socket.Shutdown();
            continue;
        }
        queued = queued || item.connection->socket.HasQueued();
    }
    if (queued)
        wakeup_.Signal(); // the serving loop writes the rest as the peer reads
}

// A unit posted while unplugged is discarded. One posted while the pipe is halted stays queued, as
// no read can be waiting, and the pipe reset then drops it.
void UsbDeviceHost::Impl::PostBulkIn(std::vector<std::uint8_t> unit)
{
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return;
        bulkIn_.push_back(std::move(unit));
        MatchReadsLocked();
    }
    Flush();
}

void UsbDeviceHost::Impl::PostInterrupt(std::vector<std::uint8_t> record)
{
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return;
        // Trimmed before matching: with 64 records waiting, a new one pushes out the oldest.
        interrupts_.push_back(std::move(record));
        if (interrupts_.size() > kMaxQueuedInterrupts)
            interrupts_.pop_front();
        MatchReadsLocked();
    }
    Flush();
}

// Setting the present state again does nothing. On an unplug the peers' failures are sent first,
// then the back end is told, and only then does the device's presence change; the last two run
// without the lock.
void UsbDeviceHost::Impl::SetPlugged(bool plugged)
{
    {
        std::lock_guard lock(mutex_);
        if (plugged_ == plugged)
            return;
        plugged_ = plugged;
        if (!plugged)
            DisconnectLocked();
    }
    Flush();
    if (!plugged)
        backend_.Disconnected();
    SetDevicePresent(instance_, plugged);
}

bool UsbDeviceHost::Impl::IsPlugged() const
{
    std::lock_guard lock(mutex_);
    return plugged_;
}

// Leaves the device plugged in even if it was not before; in that case the first call does
// nothing.
void UsbDeviceHost::Impl::Reenumerate()
{
    SetPlugged(false);
    SetPlugged(true);
}

void UsbDeviceHost::Impl::StallPipe(UsbPipe pipe)
{
    {
        std::lock_guard lock(mutex_);
        if (pipe == UsbPipe::Control) {
            stallNextControl_ = true;
            return;
        }
        // Lasts until a pipe reset or a disconnect. Reads waiting on the pipe fail now, while
        // completions already held back by the delay are still delivered as successes.
        halted_[static_cast<int>(pipe)] = true;
        FailWaitingLocked([&](const Waiting& w) { return w.pipe == pipe; }, ERROR_GEN_FAILURE);
    }
    Flush();
}

void UsbDeviceHost::Impl::SetSilent(bool silent)
{
    {
        std::lock_guard lock(mutex_);
        silent_ = silent;
        // Leaving silence serves the reads that piled up meanwhile; going silent makes this call
        // return at once.
        MatchReadsLocked();
    }
    Flush();
}

void UsbDeviceHost::Impl::SetEndlessBulkIn(bool endless)
{
    {
        std::lock_guard lock(mutex_);
        endless_ = endless;
        // Switching it on completes the bulk-in reads already waiting, each filled to its full
        // requested length.
        MatchReadsLocked();
    }
    Flush();
}

void UsbDeviceHost::Impl::SetCompletionDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    // Applies to completions from now on; those already held back keep their due time. Zero means
    // no delay.
    delay_ = delay;
}

UsbTransportCounters UsbDeviceHost::Impl::Counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

UsbDeviceHost::UsbDeviceHost(std::u16string instance, UsbDeviceBackend& backend)
    : impl_(std::make_unique<Impl>(std::move(instance), backend))
{
}
// The serving thread uses the Impl, so it must have ended before the members go; destroying a
// thread that was not joined would also end the process.
UsbDeviceHost::~UsbDeviceHost() { impl_->Stop(); }
bool UsbDeviceHost::Start() { return impl_->Start(); }
void UsbDeviceHost::Stop() { impl_->Stop(); }
void UsbDeviceHost::PostBulkIn(std::vector<std::uint8_t> unit) { impl_->PostBulkIn(std::move(unit)); }
void UsbDeviceHost::PostInterrupt(std::vector<std::uint8_t> record) { impl_->PostInterrupt(std::move(record)); }
void UsbDeviceHost::SetPlugged(bool plugged) { impl_->SetPlugged(plugged); }
bool UsbDeviceHost::IsPlugged() const { return impl_->IsPlugged(); }
void UsbDeviceHost::Reenumerate() { impl_->Reenumerate(); }
void UsbDeviceHost::StallPipe(UsbPipe pipe) { impl_->StallPipe(pipe); }
void UsbDeviceHost::SetSilent(bool silent) { impl_->SetSilent(silent); }
void UsbDeviceHost::SetEndlessBulkIn(bool endless) { impl_->SetEndlessBulkIn(endless); }
void UsbDeviceHost::SetCompletionDelay(std::chrono::milliseconds delay) { impl_->SetCompletionDelay(delay); }
UsbTransportCounters UsbDeviceHost::Counters() const { return impl_->Counters(); }

} // namespace platform

namespace platform {

// No value means the path fits; otherwise the text is meant to follow the caller's own words in an
// error message.
std::optional<std::string> DeviceSocketProblem(std::u16string_view instance)
{
    const std::filesystem::path path = devicestore::SocketPath(instance);
    if (usbwire::SocketPathFits(path))
        return std::nullopt;
    return "its socket " + path.string() + " would be " + std::to_string(path.string().size()) +
           " bytes long, more than the " + std::to_string(usbwire::MaxSocketPathBytes()) +
           " a socket name can hold (choose a shorter machine root)";
}

// Uses a connection of its own and sends no open request, so it works beside a peer that has the
// device open. Any failure, from a bad name to a late answer, gives no value.
std::optional<std::vector<std::uint8_t>> SendTestControl(std::u16string_view instance,
                                                         std::span<const std::uint8_t> request, int timeoutMs)
{
    if (!IsValidDeviceInstance(instance))
        return std::nullopt;
    auto fd = usbwire::ConnectTo(devicestore::SocketPath(instance));
    if (!fd)
        return std::nullopt;
    FrameSocket socket(std::move(*fd));
    // The id can be fixed because this is the only request on the connection.
    if (!socket.Send(Frame{usbwire::kTestControl, 1, 0, 0, std::vector<std::uint8_t>(request.begin(), request.end())}))
        return std::nullopt;
    Frame answer;
    if (socket.Receive(answer, timeoutMs) != usbwire::ReceiveResult::Frame || answer.type != usbwire::kTestControlReply)
        return std::nullopt;
    // The explicit move is needed because a member of a local variable is not moved from
    // automatically on return.
    return std::move(answer.payload);
}

} // namespace platform
