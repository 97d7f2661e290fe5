// A client's scanner object and the thread it is bound to: what a client's COM object owns and
// the service module's client list reaches.
//
// The life of a client object, in this order. Its one owner is its COM object (hal_object.cpp);
// the module reaches it only through its client list, under the client-scanner lock.
//  1. Made: the COM object's FinalConstruct starts the thread, makes the scanner object there
//     and has the module list it.
//  2. Listed: its calls run on its thread; the module posts session events to it, and its
//     purge reads the scanner object's client process id and call mark, or asks its calls to end
//     (abandons them). A listed object's scanner object is alive.
//  3. Released, once: by the dead-client purge or by the COM object's FinalRelease, whichever
//     comes first. Under the list lock it leaves the list for the module's releasing set and its
//     release job is posted; the later of the two finds it no longer listed and does nothing.
//  4. The release job, on its thread: the scanner object goes (its unlock and close: the lock
//     and read-session mark of a client that died go with it); then the object leaves the
//     releasing set, and a lock or open waiting for the purge goes on.
//  5. Its thread ends: FinalRelease ends it once the object is released, on the thread of COM's
//     last release (never the object's own); the thread runs the release job before it ends.
//  6. Destroyed with its last reference (the COM object's, or that of a purge still holding it),
//     always after its thread has ended.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "object_thread.h"
#include "scanner.h"

namespace halsvc {

class ClientObject {
public:
    // Starts the thread; throws std::system_error when it cannot be started.
    ClientObject();
    ~ClientObject();
    ClientObject(const ClientObject&) = delete;
    ClientObject& operator=(const ClientObject&) = delete;

    // Makes the scanner object on the thread; E_OUTOFMEMORY when it cannot be made.
    HRESULT MakeScanner(IHALScannerParent* parent, ScannerSettings settings);
    // Runs call on the scanner object on the thread (see object_thread.h); E_FAIL once released.
    HRESULT Call(const std::function<HRESULT(CZNRHALScannerBase&)>& call);
    // Runs job on the scanner object on the thread, between its calls; dropped once released.
    void Post(std::function<void(CZNRHALScannerBase&)> job);
    // Step 4, posted: beforeRelease is told the scanner object, which then goes; released runs
    // last, whether there was one or not. Both on the thread.
    void PostRelease(std::function<void(CZNRHALScannerBase&)> beforeRelease, std::function<void()> released);
    // Step 5: ends the thread after the jobs posted before.
    void EndThread() { thread_.End(); }
    // Step 2, listed (under the list lock): the scanner object's calls are asked to end, and a
    // driver wait of the call in progress, if one is, is ended (see ObjectThread::PostQuit).
    void AbandonCalls();
    // After step 3 too: a driver wait of the call still in progress is ended.
    void EndDriverWait() { thread_.PostQuit(); }
    // The scanner object: for the module while the object is listed (under its list lock), and
    // for the thread.
    CZNRHALScannerBase* Scanner() const { return scanner_.get(); }

    // Client objects not yet destroyed in this process (whose threads may still run).
    static int Alive() { return alive_; }

private:
    ObjectThread thread_;
    std::unique_ptr<CZNRHALScannerBase> scanner_; // made, used and destroyed on thread_
    static std::atomic<int> alive_;
};

} // namespace halsvc
