// A client's scanner object on its own thread.
#include "client_object.h"

#include "platform/threads.h"

namespace halsvc {

std::atomic<int> ClientObject::alive_{0};

ClientObject::ClientObject() { ++alive_; }

ClientObject::~ClientObject()
{
    thread_.End();
    --alive_;
}

HRESULT ClientObject::MakeScanner(IHALScannerParent* parent, ScannerSettings settings)
{
    return thread_.Invoke([&] {
        // Another user's object is served below the threads of root's and the service's user's,
        // so its calls take from them no more than that user's own processes could.
        if (!IsServiceOwner(ServedUser()))
            platform::LowerThreadPriority();
        try {
            scanner_ = std::make_unique<CZNRHALScanner>(parent, std::move(settings));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    });
}

HRESULT ClientObject::Call(const std::function<HRESULT(CZNRHALScannerBase&)>& call)
{
    return thread_.Invoke([&] { return scanner_ ? call(*scanner_) : E_FAIL; });
}

void ClientObject::AbandonCalls()
{
    if (!scanner_)
        return;
    scanner_->AbandonCalls(); // before the quit: the call finds itself abandoned once woken
    // A quit with no call under way would be left for the next driver wait there: the release's
    // own talk with the scanner.
    if (scanner_->HasCallInProgress())
        thread_.PostQuit();
}

void ClientObject::Post(std::function<void(CZNRHALScannerBase&)> job)
{
    thread_.Post([this, job = std::move(job)] {
        if (scanner_)
            job(*scanner_);
    });
}

void ClientObject::PostRelease(std::function<void(CZNRHALScannerBase&)> beforeRelease, std::function<void()> released)
{
    thread_.Post([this, beforeRelease = std::move(beforeRelease), released = std::move(released)] {
        // The quit AbandonCalls sent was for the call; a stop sends its own for the release.
        ObjectThread::DropPendingQuit();
        if (scanner_) {
            beforeRelease(*scanner_);
            scanner_.reset(); // unlocks and closes: a wait for its lock ends
        }
        released();
    });
}

} // namespace halsvc
