// The diagnostics sink: levels from the configuration server, records out through Emit.
#include "support/diag_sink.h"

#include <mutex>

#include "platform/com/connection_points.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/global_interface_table.h"
#include "platform/com/runtime.h"
#include "diag_events.h"

using platform::ThrowIfFailed;

namespace {

// Null when the table cannot be had, so callers test the result. The table is one per process: a
// cookie registered through one pointer works through another.
CComPtr<IGlobalInterfaceTable> InterfaceTable()
{
    CComPtr<IGlobalInterfaceTable> table;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                     reinterpret_cast<void**>(&table));
    return table;
}

} // namespace

// A server that cannot be created is no error here: configuration_ stays empty and the constructor
// still completes.
CvnDiagSink::CvnDiagSink(std::u16string company, std::u16string application)
    : company_(std::move(company)), application_(std::move(application))
{
    if (FAILED(CoCreateInstance(CLSID_CvnDiagConfig, nullptr, CLSCTX_ALL, ICvnDiagConfig::kIid,
                                reinterpret_cast<void**>(&configuration_))))
        return;
    try {
        // Because exceptions end here, the object counts as constructed and its destructor runs,
        // so Disconnect undoes whatever steps Connect had finished.
        Connect();
    } catch (...) {
        // The sink keeps what was done: a failed step only ends the set-up early.
    }
}

CvnDiagSink::~CvnDiagSink() { Disconnect(); }

void CvnDiagSink::Connect()
{
    CComBSTR company(company_);
    ThrowIfFailed(configuration_->put_Company(company));
    // The table lets other threads obtain a pointer valid in their own apartment. The cookie is
    // stored before Advise, as a change event reaches the configuration through it.
    if (auto table = InterfaceTable()) {
        DWORD cookie = 0;
        ThrowIfFailed(table->RegisterInterfaceInGlobal(configuration_, ICvnDiagConfig::kIid, &cookie));
        tableCookie_ = cookie;
    }
    CComPtr<IConnectionPointContainer> container;
    ThrowIfFailed(configuration_.QueryInterface(&container));
    ThrowIfFailed(container->FindConnectionPoint(DIID__ICvnDiagConfigEvents, &eventsPoint_));
    CComPtr<IUnknown> events;
    // Attach takes over the reference that NewDiagEventsSink returns; an assignment would add a
    // second one and leak the object.
    events.Attach(support::NewDiagEventsSink());
    ThrowIfFailed(eventsPoint_->Advise(events, &adviseCookie_));
    // Applied after subscribing, so a change made in between raises an event rather than being
    // missed. During construction by the worker, that event waits for the publication lock.
    ApplyConfiguration(*configuration_);
}

// May run twice, from the worker and from the destructor: each member is cleared once used, so the
// second run finds nothing to do.
void CvnDiagSink::Disconnect()
{
    if (eventsPoint_ && adviseCookie_)
        eventsPoint_->Unadvise(adviseCookie_);
    adviseCookie_ = 0;
    eventsPoint_.Release();
    // The exchange hands the cookie to one caller only, so it is revoked once, and LevelFromServer
    // sees 0 from then on.
    if (const DWORD cookie = tableCookie_.exchange(0))
        if (auto table = InterfaceTable())
            table->RevokeInterfaceFromGlobal(cookie);
    configuration_.Release();
}

CComPtr<ICvnDiagConfig> CvnDiagSink::ConfigurationFromTable(DWORD cookie)
{
    CComPtr<ICvnDiagConfig> configuration;
    if (!cookie)
        return configuration;
    if (auto table = InterfaceTable())
        table->GetInterfaceFromGlobal(cookie, ICvnDiagConfig::kIid, reinterpret_cast<void**>(&configuration));
    return configuration;
}

// An empty result means "leave the level as it is", while 0 switches the feature off.
std::optional<ULONG> CvnDiagSink::LevelFromServer(const std::u16string& name) const
{
    const DWORD cookie = tableCookie_;
    if (!cookie)
        return std::nullopt;
    try {
        auto configuration = ConfigurationFromTable(cookie);
        // If the cookie read was 7 and is still 7, the server failed and the level is 0; if
        // Disconnect has set it to 0 since, the result is empty.
        if (!configuration) // the stop revoked the cookie meanwhile, or the server cannot be reached
            return tableCookie_ == cookie ? std::optional<ULONG>(0) : std::nullopt;
        CComBSTR application(application_);
        CComBSTR feature(name);
        ULONG level = 0;
        ThrowIfFailed(configuration->put_Application(application));
        ThrowIfFailed(configuration->GetLevel(feature, &level));
        return level;
    } catch (...) {
        return 0; // a server error switches the feature off
    }
}

void CvnDiagSink::LogEntry(std::uint32_t level, DWORD processId, DWORD threadId, const char16_t* timestamp,
                           const char16_t* feature, const char16_t* text)
{
    // Copies of the texts: Emit gets buffers of this call, whatever the caller passed.
    const std::u16string source = application_ + u"." + (feature ? feature : u"");
    const std::u16string stamp = timestamp ? timestamp : u"";
    const std::u16string message = text ? text : u"";
    // Shared, so threads can log side by side, while ApplyConfiguration has to wait for them
    // before it may unload the module they are calling.
    std::shared_lock lock(sinkLock_);
    if (!emit_)
        return;
    try {
        emit_(company_.c_str(), level, processId, threadId, stamp.c_str(), source.c_str(), message.c_str());
    } catch (...) {
        // An output module that throws loses the record, nothing else.
    }
}

FeatureFlagWord* CvnDiagSink::FindFeatureFlag(std::u16string name)
{
    // The server is asked first because the next line moves name away.
    const std::optional<ULONG> level = LevelFromServer(name);
    FeatureFlagWord* word = CLogInterface::FindFeatureFlag(std::move(name));
    if (level)
        word->store(*level);
    return word;
}

void CvnDiagSink::ApplyCurrentConfiguration()
{
    try {
        // Goes through the table, as the event may arrive on a thread other than the one that made
        // configuration_.
        if (auto configuration = ConfigurationFromTable(tableCookie_))
            ApplyConfiguration(*configuration);
    } catch (...) {
        // Swallowed: the items not yet applied keep their levels.
    }
}

void CvnDiagSink::ApplyConfiguration(ICvnDiagConfig& configuration)
{
    // Held for the whole pass, server calls included; LogEntry waits meanwhile.
    std::unique_lock lock(sinkLock_);
    CComBSTR application(application_);
    CComPtr<IDispatch> itemsObject;
    ThrowIfFailed(configuration.GetItems(application, &itemsObject));
    CComPtr<ICvnDiagItems> items;
    ThrowIfFailed(itemsObject.QueryInterface(&items));
    CComBSTR moduleName;
    ThrowIfFailed(configuration.get_OutputModule(&moduleName));
    // The module is changed before the levels, so records let through by a new level already go to
    // the new module.
    LoadOutputModule(std::u16string(moduleName.View()));
    LONG count = 0;
    ThrowIfFailed(items->Count(&count));
    // Items count from 1. If the third of five fails, the first two keep their new levels and the
    // rest their old ones.
    for (LONG i = 1; i <= count; ++i) {
        CComBSTR itemName;
        ThrowIfFailed(items->ItemName(i, &itemName));
        ThrowIfFailed(configuration.put_Application(application));
        ULONG level = 0;
        ThrowIfFailed(configuration.GetItemLevel(itemName, &level));
        RegisterFeature(std::u16string(itemName.View()))->store(level);
    }
}

// Called under the sink lock (exclusive): no record is passing through the old module.
void CvnDiagSink::LoadOutputModule(const std::u16string& fileName)
{
    // A name that failed to load is not remembered, so the next configuration change tries it
    // again.
    if (fileName == moduleName_ && module_)
        return;
    // Cleared before the module is freed, or a failed load below would leave a pointer into
    // unloaded code.
    emit_ = nullptr;
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    moduleName_.clear();
    HMODULE module = fileName.empty() ? nullptr : LoadLibraryW(fileName.c_str());
    if (!module)
        return;
    auto emit = reinterpret_cast<DiagEmitFunction>(GetProcAddress(module, "Emit"));
    if (!emit) {
        FreeLibrary(module);
        return;
    }
    // Set together and only after both steps worked, so a non-null emit_ implies a loaded module.
    module_ = module;
    emit_ = emit;
    moduleName_ = fileName;
}
