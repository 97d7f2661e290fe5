// Internal: keeps a process alive when a file it maps shared is shrunk under it by someone else.
//
// A shared mapping of a file that another process may truncate (another user's object, a
// client's file mapping) would raise SIGBUS at the next touch. Guarded ranges are known to a
// SIGBUS handler that puts fresh zero pages over the whole range and lets the access go on; the
// range then holds private zeros, its link to the file lost. A fault outside every guarded
// range goes on to the handler that was there before (or the default action).
#pragma once

#include <cstddef>

namespace platform {

// Guards [address, address + length) (page-aligned, as mmap returns it) until UnguardRange,
// charged as a view to the account of the other user whose call the thread serves. False when
// the table of guarded ranges is full or that user's share of views is spent (the caller
// should then not map).
bool GuardRange(void* address, std::size_t length);
// Forgets the range; call before unmapping it.
void UnguardRange(void* address);
// Whether a fault ever replaced this guarded range's pages.
bool RangeWasLost(void* address);

// RAII form for one mapping: unguards and unmaps on destruction.
class GuardedMapping {
public:
    GuardedMapping() = default;
    // Maps length bytes of fd at offset with the given protection, shared, and guards them;
    // valid() is false on failure (errno set).
    GuardedMapping(int fd, std::size_t length, int protection, long long offset = 0);
    ~GuardedMapping();
    GuardedMapping(GuardedMapping&& other) noexcept;
    GuardedMapping& operator=(GuardedMapping&& other) noexcept;

    bool valid() const { return address_ != nullptr; }
    void* get() const { return address_; }
    std::size_t length() const { return length_; }

private:
    void Reset();
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace platform
