// The diagnostics worker of a process and its sink: the process's only CLogInterface, fed by
// the diagnostics-configuration server (levels per feature, output module) and writing every
// record through the output module's Emit.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/connection_points.h"
#include "platform/modules.h"
#include "support/diag_config.h"
#include "support/log_interface.h"

// Starts the worker once per process and returns when it has published its sink, or found
// that the server cannot be reached, or after 10000 ms when the server does not answer (the
// worker then publishes when it gets an answer). Pumps the calling thread's messages while
// it waits. A call while a worker exists does nothing. Serialised with StopDiagnostics.
void StartDiagnostics(const char16_t* company, const char16_t* application);

// Asks the worker to withdraw its sink and end, waiting up to 10000 ms (pumping messages).
// A worker that does not end in time is left to finish on its own and keeps what it uses;
// it can no longer touch a later worker's sink. Frees the process-wide state; a later
// StartDiagnostics starts a new worker and sink. Call when no other thread logs any more.
void StopDiagnostics();

// The sink. Threading: LogEntry and FindFeatureFlag may run on any thread at once; a thread
// that wants levels from the server must be in a COM apartment (otherwise the level is 0).
// Lock order: publication lock, sink lock, log library lock.
class CvnDiagSink final : public CLogInterface {
public:
    // Connects to the server on the calling thread (which must be in a COM apartment). A sink
    // whose server could not be created has no configuration object and logs nothing.
    CvnDiagSink(std::u16string company, std::u16string application);
    ~CvnDiagSink() override;

    // Passes the record to Emit with the source "<application>.<feature>"; dropped while
    // no output module is loaded.
    void LogEntry(std::uint32_t level, DWORD processId, DWORD threadId, const char16_t* timestamp,
                  const char16_t* feature, const char16_t* text) override;
    // Asks the server for the feature's level and writes it into the feature's word (0 when
    // the server cannot be reached or answers an error); returns the word. A sink that has
    // disconnected, before or during the lookup, leaves the word as it is.
    FeatureFlagWord* FindFeatureFlag(std::u16string name) override;

    // True when the server was reached: only then is the sink published.
    bool HasConfiguration() const { return static_cast<bool>(configuration_); }
    // Applies the server's current configuration (a configuration-changed event). Errors
    // are swallowed: the items not yet applied keep their levels.
    void ApplyCurrentConfiguration();
    // Disconnects from the server (events, interface table, configuration object). The sink
    // keeps its output module, so threads still holding it may go on logging.
    void Disconnect();

private:
    void Connect();
    void ApplyConfiguration(ICvnDiagConfig& configuration);
    void LoadOutputModule(const std::u16string& fileName);
    // The configuration object registered under the cookie; null when none is (any more).
    static CComPtr<ICvnDiagConfig> ConfigurationFromTable(DWORD cookie);
    // The feature's level from the server (see FindFeatureFlag); none when disconnected.
    std::optional<ULONG> LevelFromServer(const std::u16string& name) const;

    const std::u16string company_;
    const std::u16string application_;
    CComPtr<ICvnDiagConfig> configuration_;
    // Read by lookups on any thread while the worker's Disconnect clears it.
    std::atomic<DWORD> tableCookie_{0};
    CComPtr<IConnectionPoint> eventsPoint_;
    DWORD adviseCookie_ = 0;
    // Guards the output module and the application of a configuration; LogEntry holds it
    // shared, so records of many threads go out at once while no module is being changed.
    mutable std::shared_mutex sinkLock_;
    std::u16string moduleName_;
    HMODULE module_ = nullptr;
    DiagEmitFunction emit_ = nullptr;
};
