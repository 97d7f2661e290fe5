// The SIGBUS guard over shared file mappings: a fixed table of ranges read by the handler.
#include "fault_guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <utility>

#include <sys/mman.h>

#include "platform/com/peer_account.h"

namespace platform {
namespace {

constexpr std::size_t kMaxRanges = 4096;

// One slot. `start` is written last when a slot is filled and cleared first when it is
// emptied, so the handler (which only reads) never sees a half-made entry.
struct Range {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> lost{false};
};

Range g_ranges[kMaxRanges];
std::mutex g_tableMutex; // serialises writers; the handler takes no lock
struct sigaction g_previous {};
bool g_installed = false; // guarded by g_tableMutex

// Each slot's view on the account of the other user in whose call it was mapped, so that user
// cannot fill the table for the process's owner. Guarded by g_tableMutex; the handler never
// reads it. Never destroyed: views may be given up during static destruction.
PeerCharge& ChargeOf(std::size_t slot)
{
    static auto* charges = new PeerCharge[kMaxRanges];
    return charges[slot];
}

void ChainToPrevious(int signal, siginfo_t* info, void* context)
{
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: restore it and return, so the faulting access runs again and ends
    // the process as it would have without us.
    ::signal(signal, SIG_DFL);
}

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Range& range : g_ranges) {
        const std::uintptr_t start = range.start.load(std::memory_order_acquire);
        const std::size_t length = range.length.load(std::memory_order_relaxed);
        if (start == 0 || address < start || address - start >= length)
            continue;
        const int saved = errno;
        void* replaced = ::mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved;
        if (replaced != MAP_FAILED) {
            range.lost.store(true, std::memory_order_relaxed);
            return;
        }
        break;
    }
    ChainToPrevious(signal, info, context);
}

void InstallHandlerLocked()
{
    if (g_installed)
        return;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
    g_installed = true;
}

Range* Find(void* address)
{
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    for (Range& range : g_ranges)
        if (range.start.load(std::memory_order_relaxed) == start)
            return &range;
    return nullptr;
}

} // namespace

bool GuardRange(void* address, std::size_t length)
{
    PeerCharge charge = PeerCharge::TakeForCaller(PeerShare::Views);
    if (!charge)
        return false;
    std::lock_guard lock(g_tableMutex);
    InstallHandlerLocked();
    for (std::size_t slot = 0; slot < kMaxRanges; ++slot) {
        Range& range = g_ranges[slot];
        if (range.start.load(std::memory_order_relaxed) != 0)
            continue;
        range.length.store(length, std::memory_order_relaxed);
        range.lost.store(false, std::memory_order_relaxed);
        range.start.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_release);
        ChargeOf(slot) = std::move(charge);
        return true;
    }
    return false;
}

void UnguardRange(void* address)
{
    PeerCharge released; // given back outside the table's lock
    std::lock_guard lock(g_tableMutex);
    if (Range* range = Find(address)) {
        range->start.store(0, std::memory_order_release);
        released = std::move(ChargeOf(static_cast<std::size_t>(range - g_ranges)));
    }
}

bool RangeWasLost(void* address)
{
    std::lock_guard lock(g_tableMutex);
    Range* range = Find(address);
    return range && range->lost.load(std::memory_order_relaxed);
}

GuardedMapping::GuardedMapping(int fd, std::size_t length, int protection, long long offset)
{
    void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, offset);
    if (address == MAP_FAILED)
        return;
    if (!GuardRange(address, length)) {
        ::munmap(address, length);
        errno = ENOMEM;
        return;
    }
    address_ = address;
    length_ = length;
}

GuardedMapping::~GuardedMapping() { Reset(); }

GuardedMapping::GuardedMapping(GuardedMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0))
{
}

GuardedMapping& GuardedMapping::operator=(GuardedMapping&& other) noexcept
{
    if (this != &other) {
        Reset();
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

void GuardedMapping::Reset()
{
    if (!address_)
        return;
    UnguardRange(address_);
    ::munmap(address_, length_);
    address_ = nullptr;
    length_ = 0;
}

} // namespace platform
