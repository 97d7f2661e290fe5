// The CvnDiagConfig class: levels and output module from the machine's diagnostics
// configuration file, and a configuration-changed event raised from the object's own thread
// when that file changes.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "diag_configuration.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/connection_points.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/com/runtime.h"
#include "platform/modules.h"
#include "support/diag_config.h"

#define DIAGCONFIG_EXPORT extern "C" __attribute__((visibility("default")))

namespace diagconfig {
namespace {

// Objects and server locks alive, for DllCanUnloadNow.
platform::ComModule g_module;

// How often the watcher looks at the configuration file: a change is followed within it, and
// an idle process that holds the object wakes for it once a second.
constexpr auto kWatchInterval = std::chrono::milliseconds(1000);

HRESULT CopyOut(const std::u16string& text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = platform::AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The configured items of one application, a snapshot taken by GetItems. Thread-safe (immutable).
class DiagItems : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<ICvnDiagItems> {
public:
    using Interfaces = platform::InterfaceMap<ICvnDiagItems, platform::Through<IDispatch, ICvnDiagItems>>;
    static platform::ComModule& Module() { return g_module; }

    explicit DiagItems(std::vector<std::u16string> names) : names_(std::move(names)) {}

    HRESULT get__NewEnum(IUnknown** enumerator) override
    {
        if (enumerator)
            *enumerator = nullptr;
        return E_NOTIMPL;
    }
    HRESULT ItemName(LONG index, BSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        if (index < 1 || static_cast<std::size_t>(index) > names_.size())
            return E_INVALIDARG;
        return CopyOut(names_[index - 1], name);
    }
    HRESULT Count(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = static_cast<LONG>(names_.size());
        return S_OK;
    }

private:
    const std::vector<std::u16string> names_;
};

// One configuration server object. Thread-safe: its state is guarded by one mutex, which is
// never held while sinks are called.
class DiagConfigServer : public platform::ComObjectRoot,
                         public platform::DispatchWithoutTypeInfo<ICvnDiagConfig>,
                         public IConnectionPointContainer {
public:
    using Interfaces = platform::InterfaceMap<ICvnDiagConfig, platform::Through<IDispatch, ICvnDiagConfig>,
                                              IConnectionPointContainer>;
    static platform::ComModule& Module() { return g_module; }
    static constexpr bool kAggregatable = false;

    DiagConfigServer()
        : file_(ConfigurationFilePath()), stamp_(StampOf(file_)), configuration_(LoadConfiguration(file_)),
          events_(*this, DIID__ICvnDiagConfigEvents)
    {
    }

    // Starts the watcher once the object is whole (the watcher calls through it).
    HRESULT FinalConstruct()
    {
        try {
            watcher_ = std::thread([this] { Watch(); });
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY; // no thread for the watcher
        }
    }

    // The last reference may go on the watcher itself (while it raises an event); then the
    // watcher cannot be joined: it is detached and touches the object no more.
    void FinalRelease()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wakeWatcher_.notify_all();
        events_.DisconnectAll();
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();
        else if (watcher_.joinable())
            watcher_.join();
    }

    HRESULT GetLevel(BSTR feature, ULONG* level) override { return LevelOf(feature, level); }
    HRESULT GetItemLevel(BSTR item, ULONG* level) override { return LevelOf(item, level); }
    HRESULT Reload() override { return E_NOTIMPL; }
    HRESULT get_Company(BSTR* company) override
    {
        if (company)
            *company = nullptr;
        return E_NOTIMPL;
    }
    HRESULT put_Company(BSTR company) override
    {
        std::lock_guard lock(mutex_);
        company_ = platform::BstrView(company);
        return S_OK;
    }
    HRESULT get_Application(BSTR* application) override
    {
        if (application)
            *application = nullptr;
        return E_NOTIMPL;
    }
    HRESULT put_Application(BSTR application) override
    {
        std::lock_guard lock(mutex_);
        application_ = platform::BstrView(application);
        return S_OK;
    }
    HRESULT get_ConfigurationFile(BSTR* path) override
    {
        if (path)
            *path = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetItems(BSTR application, IDispatch** items) override
    {
        if (!items)
            return E_POINTER;
        *items = nullptr;
        try {
            std::vector<std::u16string> names;
            {
                std::lock_guard lock(mutex_);
                names = configuration_.ItemsOf(std::u16string(platform::BstrView(application)));
            }
            HRESULT hr = S_OK;
            *items = platform::ComObject<DiagItems>::New(&hr, std::move(names));
            return hr;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT get_OutputModule(BSTR* fileName) override
    {
        std::lock_guard lock(mutex_);
        return CopyOut(configuration_.outputModule, fileName);
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        return platform::FindOnlyConnectionPoint(events_, iid, point);
    }

private:

    HRESULT LevelOf(BSTR name, ULONG* level)
    {
        if (!level)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *level = configuration_.LevelOf(application_, std::u16string(platform::BstrView(name)));
        return S_OK;
    }

    void Watch()
    {
        const bool inApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        while (WaitForChange()) {
            // Hold the object while sinks run, so a sink that lets go of it cannot destroy it
            // under this thread; an object already on its way out is left alone.
            if (!InternalTryAddRef())
                break;
            events_.InvokeAll(DISPID_DIAG_CONFIG_CHANGED);
            if (static_cast<ICvnDiagConfig*>(this)->Release() == 0)
                break; // that was the last reference: the object is gone
        }
        if (inApartment)
            CoUninitialize();
    }

    // Sleeps until the file changes (then reloads it and returns true) or the object stops.
    bool WaitForChange()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (wakeWatcher_.wait_for(lock, kWatchInterval, [this] { return stopping_; }))
                return false;
            const FileStamp now = StampOf(file_);
            if (now == stamp_)
                continue;
            stamp_ = now;
            configuration_ = LoadConfiguration(file_);
            return true;
        }
    }

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable wakeWatcher_;
    bool stopping_ = false;
    FileStamp stamp_;
    Configuration configuration_;
    std::u16string company_;
    std::u16string application_;
    platform::DispatchConnectionPoint events_;
    std::thread watcher_;
};

platform::ComObjectGlobal<platform::ComClassFactory<DiagConfigServer>> g_factory;

// The class's registration: an in-process server usable from every apartment.
constexpr char16_t kRegistrationScript[] = uR"(
HKCR
{
    NoRemove CLSID
    {
        ForceRemove {45B835A2-13B9-4254-BD73-7B7607B19E19} = s 'CvnDiagConfig Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

HRESULT UpdateRegistry(bool registering)
{
    return platform::RunModuleRegistrationScript(kRegistrationScript, reinterpret_cast<const void*>(&UpdateRegistry), {},
                                                 registering);
}

} // namespace
} // namespace diagconfig

DIAGCONFIG_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_CvnDiagConfig))
        return CLASS_E_CLASSNOTAVAILABLE;
    try {
        return diagconfig::g_factory.QueryInterface(iid, object);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

DIAGCONFIG_EXPORT HRESULT DllCanUnloadNow() { return diagconfig::g_module.LockCount() == 0 ? S_OK : S_FALSE; }

DIAGCONFIG_EXPORT HRESULT DllRegisterServer() { return diagconfig::UpdateRegistry(true); }

DIAGCONFIG_EXPORT HRESULT DllUnregisterServer() { return diagconfig::UpdateRegistry(false); }
