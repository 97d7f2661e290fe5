// The accounts of other users in this process's COM server and the one table of their limits.
#include "platform/com/peer_account.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <unistd.h>

#include "../../common/told_once.h"
#include "platform/sessions.h"

namespace platform {
namespace {

constexpr std::size_t kShares = 8;

struct ShareRow {
    const char* name;
    PeerShareLimits limits;
};

// Each other user's share leaves the others theirs, and all of them together leave the owner
// what it needs: the table of 4096 guarded views, descriptors under a limit of 1024, threads.
// A client of the HAL service holds one object, its connection, two kept mappings and three
// views; the waiting bytes take one call of the largest payload (64 MiB), whose reply then takes
// its place. The log characters are those of one interval (10 seconds): with the driver's
// features logged at every level a status call logs about a thousand characters, so a client's
// records are kept for some ten such calls a second, and whatever the other users do the owner's
// log grows by them at most some 3 MiB a minute. The characters being parsed are four settings
// documents at once for one user: a parse takes some 40 bytes for each character of a text at
// most, so the other users' parses hold at most some 80 MiB of the owner's process.
constexpr std::array<ShareRow, kShares> kTable{{
    {"connections", {32, 128, 0}},
    {"calls in flight", {64, 256, 256}},
    {"objects", {16, 64, 0}},
    {"kept mappings", {32, 128, 0}},
    {"views", {128, 1024, 0}},
    {"bytes waiting for a reply", {64u << 20, 256u << 20, 0}},
    {"log characters of an interval", {128u << 10, 512u << 10, 0}},
    {"characters being parsed", {512u << 10, 2u << 20, 0}},
}};

const ShareRow& RowOf(PeerShare share) { return kTable[static_cast<std::size_t>(share)]; }

bool IsOwner(std::uint32_t user) { return user == 0 || user == ::geteuid(); }

using Amounts = std::array<std::size_t, kShares>;

// What each other user holds and what root and this process's user hold together. Thread-safe.
class Accounts {
public:
    // The interactive user (not root, not this process's user) is charged its own share also when
    // all other users together spent theirs, outside their pool, so that no number of other users
    // leaves it none. Another user's refusal is told once the accounts' lock is free: a log that
    // takes its lines slowly holds up no other charge.
    bool Charge(std::uint32_t user, PeerShare share, std::size_t amount)
    {
        Refused refused = TryCharge(user, share, amount, InPool::Yes);
        if (refused == Refused::ByThePool && InteractiveUserId() == user)
            refused = TryCharge(user, share, amount, InPool::No);
        if (refused == Refused::No)
            return true;
        if (!IsOwner(user))
            TellSpent(user, share);
        return false;
    }

    // What a user gives back leaves what it holds outside the pool first.
    void Give(std::uint32_t user, PeerShare share, std::size_t amount)
    {
        const std::size_t index = static_cast<std::size_t>(share);
        std::lock_guard lock(mutex_);
        if (IsOwner(user)) {
            owners_[index] -= amount;
            return;
        }
        auto found = others_.find(user);
        if (found == others_.end())
            return;
        Account& account = found->second;
        const std::size_t outside = std::min(amount, account.outsidePool[index]);
        account.held[index] -= amount;
        account.outsidePool[index] -= outside;
        allOthers_[index] -= amount - outside;
        ForgetIfEmpty(user);
    }

private:
    enum class InPool { Yes, No };
    enum class Refused { No, ByTheShare, ByThePool };

    // What another user holds, and the part of it outside all other users' pool.
    struct Account {
        Amounts held{};
        Amounts outsidePool{};
        bool operator==(const Account&) const = default;
    };

    Refused TryCharge(std::uint32_t user, PeerShare share, std::size_t amount, InPool inPool)
    {
        const std::size_t index = static_cast<std::size_t>(share);
        const PeerShareLimits& limits = RowOf(share).limits;
        std::lock_guard lock(mutex_);
        if (IsOwner(user)) {
            if (limits.owners != 0 && owners_[index] + amount > limits.owners)
                return Refused::ByTheShare;
            owners_[index] += amount;
            return Refused::No;
        }
        Account& mine = others_[user];
        const Refused refused = mine.held[index] + amount > limits.eachOtherUser ? Refused::ByTheShare
                                : inPool == InPool::Yes && allOthers_[index] + amount > limits.allOtherUsers
                                    ? Refused::ByThePool
                                    : Refused::No;
        if (refused != Refused::No) {
            ForgetIfEmpty(user);
            return refused;
        }
        mine.held[index] += amount;
        (inPool == InPool::Yes ? allOthers_ : mine.outsidePool)[index] += amount;
        return Refused::No;
    }

    void ForgetIfEmpty(std::uint32_t user)
    {
        auto found = others_.find(user);
        if (found != others_.end() && found->second == Account{})
            others_.erase(found);
    }

    static void TellSpent(std::uint32_t user, PeerShare share)
    {
        const ShareRow& row = RowOf(share);
        TellOnce("share " + std::to_string(user) + " " + row.name,
                 "platform: refused a request of uid %u: its share of %s (%zu; all other users %zu) is spent\n",
                 static_cast<unsigned>(user), row.name, row.limits.eachOtherUser, row.limits.allOtherUsers);
    }

    std::mutex mutex_;
    Amounts owners_{};
    Amounts allOthers_{};
    std::map<std::uint32_t, Account> others_;
};

Accounts& TheAccounts()
{
    static auto* accounts = new Accounts; // charges may be given back during static destruction
    return *accounts;
}

// The log characters of each other user in the current interval, and the records dropped.
// Intervals are fixed slots of the steady clock, for every user at once. Thread-safe.
class RecordCounts {
public:
    bool Admit(std::uint32_t user, std::size_t characters, std::vector<DroppedRecords>& ended)
    {
        const std::uint64_t slot = CurrentSlot();
        if (IsOwner(user) && slot == slot_.load(std::memory_order_relaxed))
            return true; // nothing of another user's to end or to count: no lock
        std::lock_guard lock(mutex_);
        if (slot != slot_.load(std::memory_order_relaxed))
            EndInterval(slot, ended);
        if (IsOwner(user))
            return true;
        const PeerShareLimits limits = RowOf(PeerShare::LogCharacters).limits;
        Count& mine = counts_[user];
        if (mine.characters + characters > limits.eachOtherUser || allOthers_ + characters > limits.allOtherUsers) {
            ++mine.dropped;
            return false;
        }
        mine.characters += characters;
        allOthers_ += characters;
        return true;
    }

private:
    struct Count {
        std::size_t characters = 0;
        std::size_t dropped = 0;
    };

    static std::uint64_t CurrentSlot()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
               kLogShareIntervalMs;
    }

    void EndInterval(std::uint64_t slot, std::vector<DroppedRecords>& ended)
    {
        for (const auto& [user, count] : counts_)
            if (count.dropped > 0)
                ended.push_back({user, count.dropped});
        counts_.clear();
        allOthers_ = 0;
        slot_.store(slot, std::memory_order_relaxed);
    }

    std::mutex mutex_;
    std::atomic<std::uint64_t> slot_{CurrentSlot()}; // written under mutex_
    std::map<std::uint32_t, Count> counts_;
    std::size_t allOthers_ = 0;
};

RecordCounts& TheRecordCounts()
{
    static auto* counts = new RecordCounts; // records may be written during static destruction
    return *counts;
}

} // namespace

PeerShareLimits LimitsOf(PeerShare share) { return RowOf(share).limits; }

PeerCharge::PeerCharge(std::uint32_t user, PeerShare share, std::size_t amount)
    : user_(user), share_(share), amount_(amount), granted_(true)
{
}

PeerCharge PeerCharge::Take(std::uint32_t user, PeerShare share, std::size_t amount)
{
    if (!TheAccounts().Charge(user, share, amount))
        return PeerCharge();
    return PeerCharge(user, share, amount);
}

PeerCharge PeerCharge::TakeForCaller(PeerShare share, std::size_t amount)
{
    const std::optional<CallerIdentity> caller = CurrentCaller();
    if (!caller || IsOwner(caller->userId))
        return PeerCharge(::geteuid(), share, 0); // the owners' bounds are the COM runtime's own
    return Take(caller->userId, share, amount);
}

PeerCharge::PeerCharge(PeerCharge&& other) noexcept
    : user_(other.user_), share_(other.share_), amount_(std::exchange(other.amount_, 0)),
      granted_(std::exchange(other.granted_, false))
{
}

PeerCharge& PeerCharge::operator=(PeerCharge&& other) noexcept
{
    if (this != &other) {
        Reset();
        user_ = other.user_;
        share_ = other.share_;
        amount_ = std::exchange(other.amount_, 0);
        granted_ = std::exchange(other.granted_, false);
    }
    return *this;
}

bool PeerCharge::Change(std::size_t amount)
{
    if (!granted_)
        return false;
    if (amount > amount_) {
        if (!TheAccounts().Charge(user_, share_, amount - amount_))
            return false;
    } else if (amount < amount_) {
        TheAccounts().Give(user_, share_, amount_ - amount);
    }
    amount_ = amount;
    return true;
}

void PeerCharge::Reset()
{
    if (granted_ && amount_ > 0)
        TheAccounts().Give(user_, share_, amount_);
    amount_ = 0;
    granted_ = false;
}

bool AdmitRecordForCaller(std::size_t characters, std::vector<DroppedRecords>& ended)
{
    const std::optional<CallerIdentity> caller = CurrentCaller();
    return TheRecordCounts().Admit(caller ? caller->userId : ::geteuid(), characters, ended);
}

} // namespace platform
