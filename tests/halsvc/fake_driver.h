// The test double of the driver as the tests reach it: loaded a second time by the test so its
// script and call log stay reachable, and a parent that records client registrations.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fake_lld.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "scanner.h"

namespace halsvc_test {

// The service under test must load the driver by this same path, so that both loads share one
// library state.
inline std::u16string DriverPath(const char* folder)
{
    return platform::WindowsPath(std::filesystem::path(folder) / "scanlld.so");
}

// The parent of client objects here: records registrations.
class RecordingParent : public halsvc::IHALScannerParent {
public:
    void ReleaseScanner() override {}
    void PurgeDeadClients() override {}
    // Keeps only the process id; the scanner pointer is dropped, so a released client leaves
    // nothing dangling here.
    void RegisterClient(halsvc::CZNRHALScannerBase*, LONG processId) override { registered.push_back(processId); }
    void UnregisterClient(halsvc::CZNRHALScannerBase*) override { ++unregistered; }

    std::vector<LONG> registered;
    int unregistered = 0;
};

// Holds no script or log itself: these live in the library's one static state, so two instances
// alive at once would share them.
class FakeDriver {
public:
    FakeDriver() : module_(LoadLibraryW(DriverPath(FAKE_LLD_FOLDER).c_str()))
    {
        script_ = reinterpret_cast<fake_lld::ScriptFunction>(GetProcAddress(module_, "FakeLldScript"));
        reset_ = reinterpret_cast<fake_lld::ResetFunction>(GetProcAddress(module_, "FakeLldReset"));
        count_ = reinterpret_cast<fake_lld::CallCountFunction>(GetProcAddress(module_, "FakeLldCallCount"));
        at_ = reinterpret_cast<fake_lld::CallAtFunction>(GetProcAddress(module_, "FakeLldCallAt"));
        queueChunk_ = reinterpret_cast<fake_lld::QueueChunkFunction>(GetProcAddress(module_, "FakeLldQueueChunk"));
        readOffers_ = reinterpret_cast<fake_lld::ReadOffersFunction>(GetProcAddress(module_, "FakeLldReadOffers"));
        setBackground_ =
            reinterpret_cast<fake_lld::SetBackgroundFunction>(GetProcAddress(module_, "FakeLldSetBackground"));
        pumpIn_ = reinterpret_cast<fake_lld::PumpInFunction>(GetProcAddress(module_, "FakeLldPumpIn"));
        clearCalls_ = reinterpret_cast<fake_lld::ResetFunction>(GetProcAddress(module_, "FakeLldClearCalls"));
        // The state outlives an instance while something else keeps the library loaded, so each
        // test starts by clearing it. Device numbers still run on.
        reset_();
    }
    ~FakeDriver() { FreeLibrary(module_); }

    // A scripted answer replaces the default behaviour until the next reset: a scripted lock
    // neither waits nor takes the lock, a scripted unlock does not free it. The answer's text is
    // kept by pointer and must outlive it.
    void Script(DWORD code, fake_lld::Answer answer) { script_(code, &answer); }
    // The code reaches the caller as decimal result XML: 0x8008 reads 32776.
    void Fail(DWORD code, int errorCode) { Script(code, fake_lld::Answer{FALSE, errorCode, nullptr, 0}); }
    std::vector<fake_lld::Call> Calls() const
    {
        // Entries are copied because a later driver call can move the log; read it once calls on
        // other threads have ended.
        std::vector<fake_lld::Call> calls;
        for (std::size_t i = 0; i < count_(); ++i)
            calls.push_back(*at_(i));
        return calls;
    }
    std::vector<DWORD> Codes() const
    {
        std::vector<DWORD> codes;
        for (const auto& call : Calls())
            codes.push_back(call.code);
        return codes;
    }
    void ClearLog()
    {
        // Clears more than the log: script, lock holder, chunks, read offers, background and
        // pumping codes go too.
        reset_();
    }
    void Queue(const fake_lld::Chunk& chunk) { queueChunk_(&chunk); }
    std::vector<std::size_t> ReadOffers() const
    {
        // The first call, with capacity 0, copies nothing and returns the count that sizes the
        // vector.
        std::vector<std::size_t> offers(readOffers_(nullptr, 0));
        readOffers_(offers.data(), offers.size());
        return offers;
    }
    // Forgets the calls so far, keeping the script and the lock.
    void ClearCalls() { clearCalls_(); }
    // Calls of code (fake_lld::kReadCode: Read) dispatch the thread's queued messages first.
    void PumpIn(DWORD code) { pumpIn_(code, TRUE); }
    void SetBackground(const std::vector<BYTE>& data, bool fetchFails = false)
    {
        // Only borrows the bytes; the library copies them before returning. With fetchFails, size
        // queries still answer and only a fetch into a large enough buffer fails.
        const fake_lld::Background background{data.data(), data.size(), fetchFails};
        setBackground_(&background);
    }

private:
    HMODULE module_;
    fake_lld::ScriptFunction script_;
    fake_lld::ResetFunction reset_;
    fake_lld::CallCountFunction count_;
    fake_lld::CallAtFunction at_;
    fake_lld::QueueChunkFunction queueChunk_;
    fake_lld::ReadOffersFunction readOffers_;
    fake_lld::SetBackgroundFunction setBackground_;
    fake_lld::PumpInFunction pumpIn_;
    fake_lld::ResetFunction clearCalls_;
};

} // namespace halsvc_test
