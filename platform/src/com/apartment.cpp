// Apartment membership per thread (CoInitializeEx/CoUninitialize) and STA call delivery.
#include "apartment.h"

#include <utility>
#include <vector>

#include "platform/threads.h"

namespace platform::com {

struct Apartment::PendingCall {
    explicit PendingCall(std::function<HRESULT()> c) : call(std::move(c)) {}
    std::function<HRESULT()> call;
    // Set for a posted call: told the result instead of a waiting caller.
    std::function<void(HRESULT)> onDone;
    HRESULT result = RPC_E_DISCONNECTED;
    std::atomic<bool> done{false};
    // The caller's own STA, woken when the call completes; null for other callers.
    std::shared_ptr<Apartment> waiter;
    std::mutex mutex;
    std::condition_variable finished;

    void Complete(HRESULT hr)
    {
        if (onDone) {
            onDone(hr);
            return;
        }
        {
            std::lock_guard lock(mutex);
            result = hr;
            done = true;
        }
        finished.notify_all();
        if (waiter)
            waiter->Wake();
    }
};

namespace {

// Posted to an STA's message window when a call is queued for it.
constexpr UINT kServeCallsMessage = WM_USER;

struct ThreadMembership {
    int initCount = 0;
    std::shared_ptr<Apartment> apartment;
};

thread_local ThreadMembership t_membership;

// The one MTA of the process; the object lives as long as the process.
const std::shared_ptr<Apartment>& MultithreadedApartment()
{
    static const auto* mta =
        new std::shared_ptr<Apartment>(std::make_shared<Apartment>(ApartmentKind::MultiThreaded, 0));
    return *mta;
}

// Threads that entered the MTA and have not left it. While there is one, a thread outside
// every apartment counts as a member of the MTA (the implicit MTA): it may create objects,
// use the global interface table and call MTA objects without entering an apartment.
std::atomic<int> g_mtaMembers{0};

// A call that throws fails like a call whose server broke: no exception leaves the runtime.
HRESULT RunGuarded(const std::function<HRESULT()>& call)
{
    try {
        return call();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

std::shared_ptr<Apartment> CurrentApartment()
{
    if (t_membership.apartment)
        return t_membership.apartment;
    return g_mtaMembers.load() > 0 ? MultithreadedApartment() : nullptr;
}

bool Apartment::CallerMayRunDirectly() const
{
    return kind_ == ApartmentKind::MultiThreaded || ownerThread_ == GetCurrentThreadId();
}

HRESULT Apartment::Call(const std::function<HRESULT()>& call)
{
    if (CallerMayRunDirectly()) {
        if (!open_)
            return RPC_E_DISCONNECTED;
        // A call for the MTA that arrives on a thread outside every apartment (a connection's
        // reading thread) runs as a member of the MTA, so it may create and call objects.
        if (kind_ != ApartmentKind::MultiThreaded || t_membership.initCount != 0)
            return RunGuarded(call);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HRESULT hr = RunGuarded(call);
        CoUninitialize();
        return hr;
    }
    auto pending = std::make_shared<PendingCall>(call);
    auto caller = CurrentApartment();
    if (caller && caller->kind() == ApartmentKind::SingleThreaded)
        pending->waiter = caller;
    Enqueue(pending);
    if (pending->waiter) {
        pending->waiter->WaitServing(pending->done);
    } else {
        std::unique_lock lock(pending->mutex);
        pending->finished.wait(lock, [&] { return pending->done.load(); });
    }
    return pending->result;
}

bool Apartment::Post(std::function<HRESULT()> call, std::function<void(HRESULT)> done)
{
    if (CallerMayRunDirectly())
        return false;
    auto pending = std::make_shared<PendingCall>(std::move(call));
    pending->onDone = std::move(done);
    Enqueue(pending);
    return true;
}

void Apartment::Enqueue(const std::shared_ptr<PendingCall>& call)
{
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        if (open_) {
            queue_.push_back(call);
            queued = true;
        }
    }
    if (queued) {
        Wake();
        if (HWND window = window_.load())
            PostMessageW(window, kServeCallsMessage, 0, 0);
    } else
        call->Complete(RPC_E_DISCONNECTED);
}

void Apartment::Wake()
{
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

void Apartment::WaitServing(const std::atomic<bool>& done)
{
    while (!done) {
        Serve();
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return done.load() || !queue_.empty(); });
    }
}

void Apartment::Serve()
{
    if (kind_ != ApartmentKind::SingleThreaded || ownerThread_ != GetCurrentThreadId())
        return;
    for (;;) {
        std::shared_ptr<PendingCall> next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next->Complete(RunGuarded(next->call));
    }
}

void Apartment::OpenMessageWindow()
{
    // The window only runs calls while the apartment lives: it holds no reference to it.
    std::weak_ptr<Apartment> self = weak_from_this();
    window_ = platform::CreateMessageWindow([self](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message != kServeCallsMessage)
            return 0;
        if (auto apartment = self.lock())
            apartment->Serve();
        return 0;
    });
}

void Apartment::Attach(ApartmentReference* reference)
{
    std::lock_guard lock(mutex_);
    references_.insert(reference);
}

void Apartment::Detach(ApartmentReference* reference)
{
    std::lock_guard lock(mutex_);
    references_.erase(reference);
}

void Apartment::Close()
{
    std::deque<std::shared_ptr<PendingCall>> refused;
    std::vector<IUnknown*> released;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        refused.swap(queue_);
        for (ApartmentReference* reference : std::exchange(references_, {}))
            if (IUnknown* object = reference->TakeObject())
                released.push_back(object);
    }
    // Before the refused calls complete: a holder whose release was refused finds it done.
    for (IUnknown* object : released)
        object->Release();
    if (HWND window = window_.exchange(nullptr))
        DestroyWindow(window);
    wake_.notify_all();
    for (auto& call : refused)
        call->Complete(RPC_E_DISCONNECTED);
}

} // namespace platform::com

using platform::ApartmentKind;
using platform::com::Apartment;
using platform::com::t_membership;

HRESULT CoInitializeEx(void*, DWORD coinit)
{
    constexpr DWORD known = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (coinit & ~known)
        return E_INVALIDARG;
    const auto wanted = (coinit & COINIT_APARTMENTTHREADED) ? ApartmentKind::SingleThreaded : ApartmentKind::MultiThreaded;
    auto& membership = t_membership;
    if (membership.initCount > 0) {
        if (membership.apartment->kind() != wanted)
            return RPC_E_CHANGED_MODE;
        ++membership.initCount;
        return S_FALSE;
    }
    if (wanted == ApartmentKind::MultiThreaded) {
        membership.apartment = platform::com::MultithreadedApartment();
        ++platform::com::g_mtaMembers;
    } else {
        membership.apartment = std::make_shared<Apartment>(ApartmentKind::SingleThreaded, GetCurrentThreadId());
        membership.apartment->OpenMessageWindow();
    }
    membership.initCount = 1;
    return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    auto& membership = t_membership;
    if (membership.initCount == 0 || --membership.initCount > 0)
        return;
    auto apartment = std::exchange(membership.apartment, nullptr);
    if (apartment->kind() == ApartmentKind::SingleThreaded) {
        apartment->Serve();
        apartment->Close();
    } else {
        --platform::com::g_mtaMembers;
    }
}

namespace platform {

ApartmentKind CurrentApartmentKind()
{
    return t_membership.apartment ? t_membership.apartment->kind() : ApartmentKind::None;
}

} // namespace platform
