// What the clients of another user may make this process's COM server hold: one account per
// other user, its limits in one table, charged before anything is made for that user's request.
//
// The COM runtime charges the connections a peer opens, its calls in flight and the payload
// bytes of its calls until their replies are written; the platform charges the views mapped
// within a peer's call; a server charges what it makes or keeps for a peer (the HAL service:
// its client objects, each with a thread, the mappings code 20 keeps and the control texts it
// parses). Root and this process's own user are not charged (their calls in flight share the
// process's own bound), so what another user spends never leaves the server's owner short. The
// log records a peer's calls cause are counted per interval rather than held
// (AdmitRecordForCaller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/remote.h"

namespace platform {

// What a peer of another user can make this process hold.
enum class PeerShare {
    Connections,      // connections open to a class's server
    CallsInFlight,    // incoming calls being served
    Objects,          // objects a server made for the peer and holds until the peer lets go
    KeptMappings,     // file mappings kept open for the peer (two descriptors each)
    Views,            // views of mappings mapped within a call of the peer
    WaitingBytes,     // payload bytes of calls until their reply is written: the call's, then the reply's
    LogCharacters,    // characters of the log records (lines, data files) its calls cause, per interval
    ParsedCharacters, // characters of its calls' texts being parsed (a parse's memory grows with them)
};

struct PeerShareLimits {
    std::size_t eachOtherUser;
    std::size_t allOtherUsers; // all other users together
    std::size_t owners;        // root and this process's user together; 0: no bound
};

// The limits of one share, from the one table of them.
PeerShareLimits LimitsOf(PeerShare share);

// What a request answers when its user's share is spent: as for a call the server cannot take
// now, the caller may try again once it has let go of something.
inline constexpr HRESULT kPeerShareSpent = RPC_E_SERVERCALL_RETRYLATER;

// An amount charged to one user's account, given back when the charge goes (or is reset).
// Move-only; any thread.
class PeerCharge {
public:
    // Nothing charged, not granted.
    PeerCharge() = default;
    // Charges `amount` of `share` to `user`. Granted while the user's share and all other users'
    // together have room (the interactive user's share alone: its own share is kept for it
    // whatever the others spent); else refused (false, nothing charged), told once per user and
    // share.
    // Root and this process's user are granted without a charge within the owners' bound.
    static PeerCharge Take(std::uint32_t user, PeerShare share, std::size_t amount = 1);
    // Take for the user of the call the calling thread serves (CurrentCaller); granted without a
    // charge outside a call from another process.
    static PeerCharge TakeForCaller(PeerShare share, std::size_t amount = 1);

    PeerCharge(PeerCharge&& other) noexcept;
    PeerCharge& operator=(PeerCharge&& other) noexcept;
    PeerCharge(const PeerCharge&) = delete;
    PeerCharge& operator=(const PeerCharge&) = delete;
    ~PeerCharge() { Reset(); }

    explicit operator bool() const { return granted_; }
    // A granted charge now charges `amount` instead: false, and unchanged, when the account has
    // no room for more (a smaller amount always fits).
    bool Change(std::size_t amount);
    // Gives the amount back now; the charge is empty afterwards.
    void Reset();

private:
    PeerCharge(std::uint32_t user, PeerShare share, std::size_t amount);

    std::uint32_t user_ = 0;
    PeerShare share_ = PeerShare::Connections;
    std::size_t amount_ = 0;
    bool granted_ = false;
};

// The interval over which the records another user's calls cause are counted.
inline constexpr std::uint32_t kLogShareIntervalMs = 10000;

// How many of one user's records were dropped in an interval that has ended.
struct DroppedRecords {
    std::uint32_t user;
    std::size_t records;
};

// Counts a record of `characters` that the calling thread is about to write (a log line, a data
// file) against the LogCharacters share of the user of the call it serves (CurrentCaller): true
// when it is to be written; false, the record counted as dropped, when that user's share of the
// interval, or all other users' together, is spent. Root's and this process's user's records,
// and those outside a call from another process, are always written. `ended` receives, once, the
// count of each user whose records were dropped in an interval that has ended since, for one line
// each before this record. Any thread.
bool AdmitRecordForCaller(std::size_t characters, std::vector<DroppedRecords>& ended);

} // namespace platform
