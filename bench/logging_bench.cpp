// Cost of logging and tracing when levels are off, and of a record and a traced scope when on.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/errors.h"
#include "support/func_trace.h"
#include "support/log_client.h"

namespace {

// Drops every record, so the writer's side is what is measured.
class NullSink : public CLogInterface {
public:
    void LogEntry(std::uint32_t, DWORD, DWORD, const char16_t*, const char16_t*, const char16_t*) override {}
};

class Device : public LogClient {
    Q480_LOG_CLIENT(u"Bench Device")
public:
    void Record(int value) { Q480_LOG_INFO(u"value %d", value); }
    HRESULT Traced(DWORD* status)
    {
        HRESULT hr = S_OK;
        CFuncTraceHolder trace(*this, u"Device::Traced");
        trace.ReturnHRESULT(&hr, u"DWORD* status = %p", status);
        trace.TraceParams(u"*status = 0x%08X", status, TRACE_LONG);
        *status = 1;
        return hr;
    }
};

// Publishes a sink and sets the bench feature's levels for one benchmark.
class Levels {
public:
    explicit Levels(std::uint32_t levels)
    {
        GetGlobalLogObject()->Set(std::make_shared<NullSink>());
        RegisterFeature(u"Bench Device")->store(levels);
        RegisterFeature(u"Bench Device.Data")->store(levels);
    }
    ~Levels()
    {
        RegisterFeature(u"Bench Device")->store(0);
        RegisterFeature(u"Bench Device.Data")->store(0);
        GetGlobalLogObject()->Reset();
    }
};

void BM_RecordLevelOff(benchmark::State& state)
{
    Levels levels(LEC_ERROR);
    Device device;
    for (auto _ : state) {
        device.Record(7);
    }
}
BENCHMARK(BM_RecordLevelOff);

void BM_RecordLevelOn(benchmark::State& state)
{
    Levels levels(LEC_INFO);
    Device device;
    for (auto _ : state) {
        device.Record(7);
    }
}
BENCHMARK(BM_RecordLevelOn);

void BM_ScopeUntraced(benchmark::State& state)
{
    Levels levels(LEC_ERROR);
    Device device;
    DWORD status = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.Traced(&status));
    }
}
BENCHMARK(BM_ScopeUntraced);

void BM_ScopeTraced(benchmark::State& state)
{
    Levels levels(LEC_INFO);
    Device device;
    DWORD status = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.Traced(&status));
    }
}
BENCHMARK(BM_ScopeTraced);

} // namespace
