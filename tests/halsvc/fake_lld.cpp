// A stand-in for the driver library: every code succeeds unless scripted; opens hand out
// numbered device handles, and the scanner lock is held by one device handle at a time (as the
// driver's cross-process semaphore would): a lock waits for its holder up to its time-out with
// the thread's messages dispatched meanwhile, as the driver's wait does, and then answers "in
// use". Calls of the codes named to FakeLldPumpIn dispatch queued messages before answering. Every call is also
// appended to "<machine root>/fake-lld-calls.txt" (code, device, first input word, in hex), so
// a test can follow what a service process asked of its driver. Read delivers the scripted
// chunks in order; background data follows the driver's size protocol.
#include "fake_lld.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <chrono>
#include <set>

#include "platform/com/bstr.h"
#include "platform/machine_root.h"
#include "platform/messages.h"
#include "platform/sync.h"

#define FAKE_LLD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kOpen = 0x48000004;
constexpr DWORD kLock = 0x90000001;
constexpr DWORD kUnlock = 0x80000002;
constexpr DWORD kClose = 0x80000005;
constexpr DWORD kBackground = 0xA000001D;
constexpr int kInvalidParameter = 0x8005;
constexpr int kWrongSequence = 0x8007;
constexpr int kChunkDoesNotFit = 77;

struct QueuedChunk {
    fake_lld::Chunk chunk;
    std::u16string metadata;
};

struct State {
    std::mutex mutex;
    std::map<DWORD, fake_lld::Answer> script;
    std::vector<fake_lld::Call> calls;
    std::uintptr_t nextDevice = 0x100;
    std::uintptr_t lockHolder = 0;
    std::deque<QueuedChunk> chunks;
    std::vector<std::size_t> readOffers;
    DWORD lastBoundary = 6;
    std::vector<BYTE> background;
    bool backgroundFetchFails = false;
    std::set<DWORD> pumpingCodes;
};

State& TheState()
{
    static State state;
    return state;
}

void Journal(const fake_lld::Call& call)
{
    std::uint32_t word = 0;
    if (call.sizeIn >= sizeof word)
        std::memcpy(&word, call.firstBytesIn, sizeof word);
    if (std::FILE* file = std::fopen((platform::MachineRoot() / "fake-lld-calls.txt").c_str(), "a")) {
        std::fprintf(file, "%08X %llX %08X\n", static_cast<unsigned>(call.code),
                     static_cast<unsigned long long>(call.device), static_cast<unsigned>(word));
        std::fclose(file);
    }
}

BSTR ResultXml(int code)
{
    const std::u16string text = u"<Result><ErrorCode>" + [&] {
        std::string digits = std::to_string(code);
        return std::u16string(digits.begin(), digits.end());
    }() + u"</ErrorCode><Description>scripted</Description></Result>";
    return platform::AllocBstr(text);
}

void DispatchQueuedMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

bool Pumps(DWORD code)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.pumpingCodes.count(code) != 0;
}

// The lock of an unscripted call: taken at once when free, else waited for up to the time-out
// in the first input word, the thread's messages dispatched meanwhile (the state is not locked
// while they run, so a call they make comes in). False when it stayed held.
bool TakeLock(std::uintptr_t device, const void* bufferIn, std::size_t sizeIn)
{
    DWORD timeout = 0;
    if (bufferIn && sizeIn >= sizeof timeout)
        std::memcpy(&timeout, bufferIn, sizeof timeout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool taken = false;
    for (;;) {
        {
            State& state = TheState();
            std::lock_guard lock(state.mutex);
            if (state.lockHolder == 0 || state.lockHolder == device) {
                state.lockHolder = device;
                taken = true;
                break;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (MsgWaitForMultipleObjects(1, &never, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 10)),
                                      QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
            DispatchQueuedMessages();
    }
    CloseHandle(never);
    return taken;
}

// The default behaviour of the codes the service's life cycle depends on.
fake_lld::Answer DefaultAnswer(State& state, DWORD code, std::uintptr_t device)
{
    fake_lld::Answer answer;
    if ((code == kUnlock || code == kClose) && state.lockHolder == device)
        state.lockHolder = 0;
    return answer;
}

// LLD_CC_GET_BACKGROUND_DATA unless scripted: the size protocol of the driver.
BOOL AnswerBackground(State& state, BSTR* textOut, void* bufferOut, std::size_t* sizeOut, BSTR* resultXml)
{
    auto fail = [&](int code) {
        if (resultXml)
            *resultXml = ResultXml(code);
        return FALSE;
    };
    if (!sizeOut)
        return fail(kInvalidParameter);
    if (state.background.empty()) {
        *sizeOut = 0;
        return fail(kWrongSequence);
    }
    if (!bufferOut || *sizeOut < state.background.size()) {
        *sizeOut = state.background.size();
        return fail(kInvalidParameter);
    }
    if (state.backgroundFetchFails)
        return fail(kWrongSequence);
    std::memcpy(bufferOut, state.background.data(), state.background.size());
    *sizeOut = state.background.size();
    if (textOut)
        *textOut = SysAllocString(u"<Result/>");
    return TRUE;
}

} // namespace

FAKE_LLD_EXPORT BOOL Control(void* deviceHandle, DWORD code, BSTR textIn, BSTR* textOut, void* bufferIn,
                             std::size_t sizeIn, void* bufferOut, std::size_t* sizeOut, BSTR* resultXml)
{
    const auto device = reinterpret_cast<std::uintptr_t>(deviceHandle);
    fake_lld::Call call{code, device, textIn != nullptr, textOut != nullptr, sizeIn, bufferOut != nullptr, {}};
    if (bufferIn)
        std::memcpy(call.firstBytesIn, bufferIn, std::min<std::size_t>(sizeIn, sizeof call.firstBytesIn));
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        state.calls.push_back(call);
        Journal(call);
    }
    if (Pumps(code))
        DispatchQueuedMessages();
    bool scriptedLock = false;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        scriptedLock = state.script.count(code) != 0;
    }
    if (code == kLock && !scriptedLock && !TakeLock(device, bufferIn, sizeIn)) {
        if (resultXml)
            *resultXml = ResultXml(0x8008);
        return FALSE;
    }

    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto scripted = state.script.find(code);
    if (code == kBackground && scripted == state.script.end())
        return AnswerBackground(state, textOut, bufferOut, sizeOut, resultXml);
    const fake_lld::Answer answer = scripted != state.script.end() ? scripted->second : DefaultAnswer(state, code, device);
    if (!answer.succeeds) {
        if (resultXml)
            *resultXml = ResultXml(answer.errorCode);
        return FALSE;
    }
    if (code == kOpen && bufferOut && sizeOut && *sizeOut >= sizeof(void*)) {
        const std::uintptr_t handle = state.nextDevice++;
        std::memcpy(bufferOut, &handle, sizeof handle);
        *sizeOut = sizeof handle;
    } else if (bufferOut && sizeOut && *sizeOut >= sizeof(DWORD)) {
        std::memcpy(bufferOut, &answer.value, sizeof answer.value);
        *sizeOut = sizeof answer.value;
    }
    if (textOut && answer.textOut)
        *textOut = SysAllocString(answer.textOut);
    return TRUE;
}

#ifndef FAKE_LLD_WITHOUT_READ
// A read held from another process: while the event fake_lld::kReadGate exists, Read first
// signals fake_lld::kReading and waits (bounded) for the gate.
void WaitAtTheReadGate()
{
    HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, fake_lld::kReadGate);
    if (!gate)
        return;
    if (HANDLE reading = OpenEventW(EVENT_MODIFY_STATE, FALSE, fake_lld::kReading)) {
        SetEvent(reading);
        CloseHandle(reading);
    }
    WaitForSingleObject(gate, 10000);
    CloseHandle(gate);
}

FAKE_LLD_EXPORT BOOL Read(void*, BYTE* buffer, std::size_t* size, BSTR* metadata, DWORD* boundary)
{
    WaitAtTheReadGate();
    if (Pumps(fake_lld::kReadCode))
        DispatchQueuedMessages();
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const std::size_t offered = *size;
    state.readOffers.push_back(offered);
    *size = 0;
    if (state.chunks.empty()) {
        *boundary = state.lastBoundary = 6;
        *metadata = ResultXml(kWrongSequence);
        return FALSE;
    }
    const QueuedChunk queued = state.chunks.front();
    const fake_lld::Chunk& chunk = queued.chunk;
    if (chunk.succeeds && chunk.size > offered && !chunk.overrun) {
        *boundary = state.lastBoundary;
        *metadata = ResultXml(kChunkDoesNotFit);
        return FALSE;
    }
    state.chunks.pop_front();
    *boundary = state.lastBoundary = chunk.boundary;
    if (!chunk.succeeds) {
        *metadata = ResultXml(chunk.errorCode);
        return FALSE;
    }
    std::memset(buffer, chunk.fill, std::min(chunk.size, offered));
    *size = chunk.size;
    *metadata = platform::AllocBstr(queued.metadata);
    return TRUE;
}
#endif

FAKE_LLD_EXPORT void FakeLldScript(DWORD code, const fake_lld::Answer* answer)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (answer)
        state.script[code] = *answer;
    else
        state.script.erase(code);
}

FAKE_LLD_EXPORT void FakeLldReset()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.script.clear();
    state.calls.clear();
    state.lockHolder = 0;
    state.chunks.clear();
    state.readOffers.clear();
    state.lastBoundary = 6;
    state.background.clear();
    state.backgroundFetchFails = false;
    state.pumpingCodes.clear();
}

FAKE_LLD_EXPORT void FakeLldClearCalls()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.calls.clear();
}

FAKE_LLD_EXPORT void FakeLldPumpIn(DWORD code, BOOL pumps)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (pumps)
        state.pumpingCodes.insert(code);
    else
        state.pumpingCodes.erase(code);
}

FAKE_LLD_EXPORT void FakeLldQueueChunk(const fake_lld::Chunk* chunk)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.chunks.push_back({*chunk, chunk->metadata ? std::u16string(chunk->metadata) : std::u16string()});
}

FAKE_LLD_EXPORT std::size_t FakeLldReadOffers(std::size_t* offers, std::size_t capacity)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    std::copy_n(state.readOffers.begin(), std::min(capacity, state.readOffers.size()), offers);
    return state.readOffers.size();
}

FAKE_LLD_EXPORT void FakeLldSetBackground(const fake_lld::Background* background)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.background.assign(background->data, background->data + background->size);
    state.backgroundFetchFails = background->fetchFails;
}

FAKE_LLD_EXPORT std::size_t FakeLldCallCount()
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.calls.size();
}

FAKE_LLD_EXPORT const fake_lld::Call* FakeLldCallAt(std::size_t index)
{
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return index < state.calls.size() ? &state.calls[index] : nullptr;
}
