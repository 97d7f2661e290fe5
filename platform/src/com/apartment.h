// Apartments inside the runtime: per-thread membership and the call queue of an STA.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/com/runtime.h"
#include "platform/messages.h"

namespace platform::com {

// A reference on an object of an apartment held for someone outside it (an export to another
// process). The apartment takes every such reference back when it closes and releases it on
// its own thread, so no object is released after its apartment has ended.
class ApartmentReference {
public:
    // Gives up the held object (null when already given up); the caller releases it.
    virtual IUnknown* TakeObject() = 0;

protected:
    ~ApartmentReference() = default;
};

// One apartment. The MTA object is shared by every thread in it; an STA object belongs to
// one thread. Thread-safe.
class Apartment : public std::enable_shared_from_this<Apartment> {
public:
    Apartment(ApartmentKind kind, DWORD ownerThread) : kind_(kind), ownerThread_(ownerThread) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    ApartmentKind kind() const { return kind_; }
    bool IsOpen() const { return open_.load(); }

    // Runs call in this apartment and returns its result: directly when the caller may run
    // it (the MTA, or the STA's own thread), else queued for the STA's thread, waiting until
    // that thread has run it. A caller that is itself an STA serves its own queue while it
    // waits, so two STAs calling each other do not deadlock. RPC_E_DISCONNECTED when the
    // apartment is closed before the call runs. The wait has no time-out, as a call into a
    // busy apartment waits for it; it ends when the apartment is closed.
    HRESULT Call(const std::function<HRESULT()>& call);
    // For a caller that must not wait: queues call for the STA's thread and returns at once;
    // done then gets its result on the thread that ran it, or RPC_E_DISCONNECTED (call did
    // not run) on the thread that closed the apartment, or here if it is closed already.
    // False, with nothing queued, when the caller may run call directly (see Call).
    bool Post(std::function<HRESULT()> call, std::function<void(HRESULT)> done);

    // Runs the queued calls (on the STA's own thread only).
    void Serve();
    // Releases every attached reference, fails every queued call and refuses new ones;
    // destroys the STA's message window. On the STA's own thread.
    void Close();
    // Keeps reference on the books until Detach, for Close to release.
    void Attach(ApartmentReference* reference);
    void Detach(ApartmentReference* reference);
    // Gives the STA its message window (on its own thread): queued calls are announced to it,
    // so the thread's message pump runs them.
    void OpenMessageWindow();

private:
    struct PendingCall;
    bool CallerMayRunDirectly() const;
    void Enqueue(const std::shared_ptr<PendingCall>& call);
    // Waits (serving this STA's queue) until done is set.
    void WaitServing(const std::atomic<bool>& done);
    void Wake();

    const ApartmentKind kind_;
    const DWORD ownerThread_;
    std::atomic<bool> open_{true};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<PendingCall>> queue_;
    std::set<ApartmentReference*> references_;
    std::atomic<HWND> window_{nullptr};
};

// The calling thread's apartment: the one it entered, else the MTA while any thread is in it
// (the implicit MTA), else null.
std::shared_ptr<Apartment> CurrentApartment();

} // namespace platform::com
