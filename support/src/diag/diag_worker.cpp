// The diagnostics worker thread: creates, publishes and withdraws the process's sink.
#include <memory>
#include <mutex>

#include "../log/immortal.h"
#include "diag_events.h"
#include "platform/com/runtime.h"
#include "platform/errors.h"
#include "platform/process_identity.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "support/diag_sink.h"
#include "support/utilities.h"

namespace {

constexpr DWORD kStartWaitMs = 10000;
constexpr DWORD kStopWaitMs = 10000;

// What one worker uses. Shared by the starting thread and the worker, so a worker left
// running after a stop time-out keeps its events alive; the handles close with the last owner.
struct Worker {
    Worker(std::u16string c, std::u16string a) : company(std::move(c)), application(std::move(a)) {}
    ~Worker()
    {
        for (HANDLE handle : {thread, stopEvent, readyEvent})
            if (handle)
                CloseHandle(handle);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const std::u16string company;
    const std::u16string application;
    HANDLE stopEvent = nullptr;
    HANDLE readyEvent = nullptr;
    HANDLE thread = nullptr;
};

// Process-wide diagnostics state. Lock order: startStop, then publication (then the sink's).
struct Diagnostics {
    // Serialises StartDiagnostics and StopDiagnostics.
    std::mutex startStop;
    // Guards the holder, the current sink and the handling of configuration changes.
    std::mutex publication;
    std::shared_ptr<Worker> worker;
    // The sink the current worker published; null while none is.
    std::shared_ptr<CvnDiagSink> published;
};

Diagnostics& State()
{
    // Never destroyed, like the holder, and kept in the module's own storage: a deliverable
    // that is unloaded and loaded again leaves no heap block behind.
    static support::detail::Immortal<Diagnostics> state;
    return state.get();
}

void RunWorker(const std::shared_ptr<Worker>& worker)
{
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(entered)) {
        SetEvent(worker->readyEvent);
        return;
    }
    std::shared_ptr<CvnDiagSink> sink;
    auto& state = State();
    {
        std::lock_guard lock(state.publication);
        try {
            sink = std::make_shared<CvnDiagSink>(worker->company, worker->application);
        } catch (...) {
            sink.reset();
        }
        if (sink && sink->HasConfiguration()) {
            state.published = sink;
            GetGlobalLogObject()->Set(sink);
        }
    }
    SetEvent(worker->readyEvent);
    if (sink && sink->HasConfiguration())
        WaitWithMessagePump(worker->stopEvent, INFINITE);
    {
        std::lock_guard lock(state.publication);
        // Withdraw only this worker's own sink: a worker that outlived its stop must not
        // touch what a later worker published.
        if (state.published == sink && sink) {
            state.published.reset();
            GetGlobalLogObject()->Reset();
        }
        if (sink)
            sink->Disconnect();
        sink.reset(); // freed here or by the last thread still logging through it
    }
    CoUninitialize();
}

DWORD WorkerThread(void* parameter)
{
    std::unique_ptr<std::shared_ptr<Worker>> worker(static_cast<std::shared_ptr<Worker>*>(parameter));
    try {
        RunWorker(*worker);
    } catch (...) {
        // Nothing leaves the thread; the worker simply ends.
    }
    return 0;
}

} // namespace

void StartDiagnostics(const char16_t* company, const char16_t* application)
{
    auto& state = State();
    std::lock_guard serial(state.startStop);
    if (state.worker)
        return;
    std::shared_ptr<Worker> worker;
    try {
        worker = std::make_shared<Worker>(company ? company : u"", application ? application : u"");
    } catch (...) {
        return;
    }
    worker->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker->readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!worker->stopEvent || !worker->readyEvent)
        return;
    auto parameter = std::make_unique<std::shared_ptr<Worker>>(worker);
    worker->thread = CreateThread(nullptr, 0, &WorkerThread, parameter.get(), 0, nullptr);
    if (!worker->thread)
        return;
    parameter.release(); // the thread owns it now
    state.worker = worker;
    // Bounded, so a server that never answers cannot hold up the deliverable's start.
    if (WaitWithMessagePump(worker->readyEvent, kStartWaitMs) != WAIT_OBJECT_0)
        OutputDebugStringW(u"StartDiagnostics: the diagnostics server did not answer in time\n");
}

void StopDiagnostics()
{
    auto& state = State();
    std::lock_guard serial(state.startStop);
    auto worker = std::move(state.worker);
    if (!worker)
        return;
    SetEvent(worker->stopEvent);
    if (WaitWithMessagePump(worker->thread, kStopWaitMs) != WAIT_OBJECT_0)
        OutputDebugStringW(u"StopDiagnostics: the diagnostics worker did not end in time; left to finish on its own\n");
}

namespace support {

void OnDiagConfigChanged()
{
    auto& state = State();
    std::lock_guard lock(state.publication);
    if (state.published)
        state.published->ApplyCurrentConfiguration();
}

} // namespace support
