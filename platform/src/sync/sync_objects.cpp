// Events and semaphores, unnamed (process memory) or named (a shared object file).
#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>

#include <unistd.h>

#include "named_objects.h"
#include "object_access.h"
#include "platform/errors.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "wait_core.h"

namespace platform::sync {
namespace {

// The state word lives either in the object itself or in the shared record of a named object.
class StateWord {
public:
    // word_ points into this same object, so a copy or move would leave it aimed at the old one.
    // The atomic member already rules out both.
    explicit StateWord(std::uint32_t initial) : local_(initial), word_(&local_) {}
    // The file must not be null. word_ is read through named_, which works only because named_ is
    // declared, and therefore initialised, before word_.
    explicit StateWord(std::unique_ptr<NamedObjectFile> file)
        : named_(std::move(file)), word_(&named_->state()), shared_(true)
    {
    }
    std::atomic<std::uint32_t>& word() const { return *word_; }
    bool shared() const { return shared_; }
    const NamedObjectFile* named() const { return named_.get(); }

private:
    std::atomic<std::uint32_t> local_{0};
    std::unique_ptr<NamedObjectFile> named_;
    std::atomic<std::uint32_t>* word_;
    bool shared_ = false;
};

// Signalled while the word is non-zero. Any non-zero value counts, so a corrupted shared word
// cannot leave waiters spinning.
class EventObject final : public WaitableObject {
public:
    EventObject(bool manualReset, bool initialState) : state_(initialState ? 1 : 0), manualReset_(manualReset) {}
    // By now the file has been moved into state_, so the reset mode is read back through it. This
    // relies on state_ being declared before manualReset_.
    explicit EventObject(std::unique_ptr<NamedObjectFile> file)
        : state_(std::move(file)), manualReset_(state_.named()->record().manualReset != 0)
    {
    }

    void Set()
    {
        // Sleepers wait only while the word is 0, so only the step from 0 needs a wake. Setting an
        // event that is already signalled wakes nobody.
        if (state_.word().exchange(1, std::memory_order_acq_rel) == 0)
            WakeWaiters(state_.word(), state_.shared());
    }
    void Reset() { state_.word().store(0, std::memory_order_release); }

    // A manual-reset event is only looked at, so one Set lets waiters through until Reset. An
    // auto-reset event is consumed: swapping the word to 0 succeeds for a single caller per
    // signal.
    bool TryAcquire() override
    {
        std::uint32_t value = state_.word().load(std::memory_order_acquire);
        if (manualReset_ || value == 0)
            return value != 0;
        while (value != 0) {
            // A failed exchange reloads value. The loop therefore retries after a spurious failure
            // and ends with false once another waiter has taken the signal.
            if (state_.word().compare_exchange_weak(value, 0, std::memory_order_acq_rel))
                return true;
        }
        return false;
    }
    bool IsSignalled() const override { return state_.word().load(std::memory_order_acquire) != 0; }
    // TakeAll uses this to undo a TryAcquire when a later object could not be taken. A
    // manual-reset event gave nothing up, so there is nothing to put back; an auto-reset one is
    // signalled again, waking sleepers if needed.
    void ReturnAcquired() override
    {
        if (!manualReset_)
            Set();
    }
    // 0 is the idle value: a wait sleeps on the word only while the event is unsignalled.
    WaitWord SleepWord() override { return {&state_.word(), 0, state_.shared()}; }
    const NamedObjectFile* named() const { return state_.named(); }

private:
    StateWord state_;
    bool manualReset_;
};

// The word holds the current count, and the semaphore is signalled while that is above 0. Each
// successful TryAcquire takes one unit.
class SemaphoreObject final : public WaitableObject {
public:
    SemaphoreObject(LONG initial, LONG maximum) : state_(static_cast<std::uint32_t>(initial)), maximum_(maximum) {}
    // The maximum comes from the record rather than from the caller's arguments, and it is read
    // after state_ has taken over the file.
    explicit SemaphoreObject(std::unique_ptr<NamedObjectFile> file)
        : state_(std::move(file)), maximum_(state_.named()->record().maximumCount)
    {
    }

    // Adds count unless that passes the maximum; the previous count goes to `previous`.
    bool Release(LONG count, LONG& previous)
    {
        // A relaxed read is enough here, because the exchange below only succeeds if the value is
        // still current.
        std::uint32_t value = state_.word().load(std::memory_order_relaxed);
        do {
            // The sum is made in 64 bits so that it cannot wrap. With a count of 3, a maximum of 4
            // and a release of 2, 5 > 4 refuses the whole release and leaves the count at 3.
            if (static_cast<std::int64_t>(value) + count > maximum_)
                return false;
        } while (!state_.word().compare_exchange_weak(value, value + static_cast<std::uint32_t>(count),
                                                      std::memory_order_acq_rel));
        previous = static_cast<LONG>(value);
        // Waiters sleep only at 0, so a release from a higher count has nobody to wake.
        if (value == 0)
            WakeWaiters(state_.word(), state_.shared());
        return true;
    }

    // A shared count above the maximum (written by another user) counts as the maximum.
    bool TryAcquire() override
    {
        std::uint32_t value = state_.word().load(std::memory_order_acquire);
        while (value != 0) {
            // With a maximum of 4, a shared word of 9 is treated as 4 and becomes 3, which brings
            // the count back into range on the first acquire.
            const std::uint32_t next = static_cast<std::uint32_t>(std::min<std::int64_t>(value, maximum_) - 1);
            if (state_.word().compare_exchange_weak(value, next, std::memory_order_acq_rel))
                return true;
        }
        return false;
    }
    bool IsSignalled() const override { return state_.word().load(std::memory_order_acquire) != 0; }
    void ReturnAcquired() override
    {
        // Gives back the one unit taken by TryAcquire. Sleepers need a wake only if the count had
        // dropped to 0 in the meantime.
        if (state_.word().fetch_add(1, std::memory_order_acq_rel) == 0)
            WakeWaiters(state_.word(), state_.shared());
    }
    WaitWord SleepWord() override { return {&state_.word(), 0, state_.shared()}; }
    const NamedObjectFile* named() const { return state_.named(); }

private:
    StateWord state_;
    std::int64_t maximum_;
};

// An empty name counts as no name, so it creates a process-local object and is refused by the Open
// calls.
bool IsUnnamed(LPCWSTR name) { return name == nullptr || name[0] == u'\0'; }

// Running out of memory becomes a null handle with a last error, so the exception does not escape
// through the C-style API functions.
template <class Object, class... Args>
HANDLE RegisterNew(ACCESS_MASK access, Args&&... args)
{
    try {
        return RegisterHandle(std::make_shared<Object>(std::forward<Args>(args)...), access);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Creates or opens a named object; sets the last error as CreateEventW documents.
template <class Object>
HANDLE CreateOrOpenNamed(LPCWSTR name, NamedKind kind, ACCESS_MASK desired, ACCESS_MASK all,
                         const NamedCreateParams* create)
{
    NamedOpenResult opened = OpenNamedObject(std::u16string_view(name), kind, desired, all, create);
    if (!opened.file) {
        SetLastError(opened.error);
        return nullptr;
    }
    // The handle carries the access that was granted, which may differ from the access asked for.
    HANDLE handle = RegisterNew<Object>(opened.granted, std::move(opened.file));
    // The last error is set on success too, because it is how a caller of a Create function tells
    // a new object from an existing one. It is left alone when registration failed.
    if (handle)
        SetLastError(opened.existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateEventObject(const SECURITY_ATTRIBUTES* attributes, LPCWSTR name, bool manualReset, bool initialState,
                         ACCESS_MASK desired)
{
    if (IsUnnamed(name)) {
        HANDLE handle = RegisterNew<EventObject>(desired & EVENT_ALL_ACCESS, manualReset, initialState);
        if (handle)
            SetLastError(ERROR_SUCCESS);
        return handle;
    }
    // The last argument of both access calls is true for objects whose waiters change the word:
    // auto-reset events here and semaphores below.
    NamedCreateParams params{NamedKind::Event, manualReset, 0, initialState ? 1u : 0u,
                             OtherUsersAccess(attributes, EVENT_MODIFY_STATE, !manualReset),
                             NamedUserAccess(attributes, EVENT_MODIFY_STATE, !manualReset)};
    return CreateOrOpenNamed<EventObject>(name, NamedKind::Event, desired, EVENT_ALL_ACCESS, &params);
}

} // namespace
} // namespace platform::sync

using namespace platform::sync;

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return CreateEventObject(attributes, name, manualReset != FALSE, initialState != FALSE, EVENT_ALL_ACCESS);
}

HANDLE CreateEventExW(SECURITY_ATTRIBUTES* attributes, LPCWSTR name, DWORD flags, ACCESS_MASK desiredAccess)
{
    // Unknown flag bits are refused rather than ignored, before any object is made.
    if (flags & ~(CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateEventObject(attributes, name, flags & CREATE_EVENT_MANUAL_RESET, flags & CREATE_EVENT_INITIAL_SET,
                             desiredAccess);
}

// The inherit argument is ignored. A name is required, since an unnamed object can only be reached
// through its handle.
HANDLE OpenEventW(ACCESS_MASK desiredAccess, BOOL, LPCWSTR name)
{
    if (IsUnnamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateOrOpenNamed<EventObject>(name, NamedKind::Event, desiredAccess, EVENT_ALL_ACCESS, nullptr);
}

BOOL SetEvent(HANDLE event)
{
    // The reference keeps the event alive during the call, even if another thread closes the
    // handle meanwhile.
    auto object = platform::ReferenceHandleAs<EventObject>(event, EVENT_MODIFY_STATE);
    if (!object)
        return FALSE;
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto object = platform::ReferenceHandleAs<EventObject>(event, EVENT_MODIFY_STATE);
    if (!object)
        return FALSE;
    object->Reset();
    return TRUE;
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    // Guarantees 0 <= initial <= maximum and maximum >= 1. The count is later cast to unsigned, so
    // a negative value must be stopped here.
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (IsUnnamed(name)) {
        HANDLE handle = RegisterNew<SemaphoreObject>(SEMAPHORE_ALL_ACCESS, initialCount, maximumCount);
        if (handle)
            SetLastError(ERROR_SUCCESS);
        return handle;
    }
    NamedCreateParams params{NamedKind::Semaphore, false, maximumCount, static_cast<std::uint32_t>(initialCount),
                             OtherUsersAccess(attributes, SEMAPHORE_MODIFY_STATE, true),
                             NamedUserAccess(attributes, SEMAPHORE_MODIFY_STATE, true)};
    return CreateOrOpenNamed<SemaphoreObject>(name, NamedKind::Semaphore, SEMAPHORE_ALL_ACCESS, SEMAPHORE_ALL_ACCESS,
                                              &params);
}

HANDLE OpenSemaphoreW(ACCESS_MASK desiredAccess, BOOL, LPCWSTR name)
{
    if (IsUnnamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateOrOpenNamed<SemaphoreObject>(name, NamedKind::Semaphore, desiredAccess, SEMAPHORE_ALL_ACCESS,
                                              nullptr);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    auto object = platform::ReferenceHandleAs<SemaphoreObject>(semaphore, SEMAPHORE_MODIFY_STATE);
    if (!object)
        return FALSE;
    // Release relies on a positive count: a negative one would pass its maximum check and lower
    // the semaphore. The handle is checked first, so a bad handle is reported ahead of a bad
    // count.
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONG previous = 0;
    if (!object->Release(releaseCount, previous)) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    // The previous count is optional and is written only when the release succeeded.
    if (previousCount)
        *previousCount = previous;
    return TRUE;
}

namespace platform::sync {
namespace {

// The user who made the named event or semaphore behind the handle.
std::optional<std::uint32_t> MakerOf(HANDLE object)
{
    const NamedObjectFile* named = nullptr;
    // Asks for no particular access right. Unnamed objects, and handles to anything but an event
    // or semaphore, end up with no maker.
    std::shared_ptr<KernelObject> any = ReferenceHandle(object, 0);
    if (auto event = std::dynamic_pointer_cast<EventObject>(any))
        named = event->named();
    else if (auto semaphore = std::dynamic_pointer_cast<SemaphoreObject>(any))
        named = semaphore->named();
    return named ? std::optional(named->maker()) : std::nullopt;
}

} // namespace
} // namespace platform::sync

// Accepts a maker with user id 0 or this process's effective user id and, when asked to, the
// interactive user. An unnamed object has no maker, so the answer is false even if this process
// created it.
bool platform::IsMadeByTrustedUser(HANDLE object, bool orInteractiveUser)
{
    const std::optional<std::uint32_t> maker = sync::MakerOf(object);
    if (!maker)
        return false;
    if (*maker == 0 || *maker == ::geteuid())
        return true;
    return orInteractiveUser && platform::InteractiveUserId() == maker;
}

DWORD platform::CurrentSessionId()
{
    const char* text = std::getenv("Q480_SESSION_ID");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a number that fits 32 bits: "7" gives 7, while "7x" falls back to 1,
    // as do an unset or empty variable.
    return (*end == '\0' && value <= 0xFFFFFFFFul) ? static_cast<DWORD>(value) : 1;
}
