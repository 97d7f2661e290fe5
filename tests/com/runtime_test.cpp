// COM runtime: apartments, STA call delivery, activation from the registry, unloading, connection points.
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/bstr_holders.h"
#include "platform/com/connection_points.h"
#include "platform/com/global_interface_table.h"
#include "platform/com/runtime.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "registered_servers.h"
#include "support/diag_config.h"
#include "temp_machine_root.h"
#include "znr/znr_memmgr.h"

namespace {

using platform::ApartmentKind;

// Runs body on a new thread and waits for it (the apartment state is per thread).
template <class Body>
void OnNewThread(Body body)
{
    // Joining before the return lets a body capture the caller's locals by reference, and the next
    // call starts on a thread that has entered no apartment.
    std::thread(body).join();
}

TEST(Apartments, InitialisationSequences)
{
    // One call and what it must leave behind. For a leave only the apartment kind is checked,
    // because CoUninitialize returns nothing.
    struct Step {
        DWORD coinit; // ~0u: CoUninitialize
        HRESULT expected;
        ApartmentKind after;
    };
    constexpr DWORD kLeave = ~0u;
    // Each successful entry, S_FALSE included, needs its own leave, while a refused one adds
    // nothing. In the first sequence the entries count 1, 2, 2, and the two leaves take them to 1
    // and 0, so the thread is still multithreaded after the first leave.
    const std::vector<std::vector<Step>> sequences = {
        {{COINIT_MULTITHREADED, S_OK, ApartmentKind::MultiThreaded},
         {COINIT_MULTITHREADED, S_FALSE, ApartmentKind::MultiThreaded},
         {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, ApartmentKind::MultiThreaded},
         {kLeave, S_OK, ApartmentKind::MultiThreaded},
         {kLeave, S_OK, ApartmentKind::None}},
        {{COINIT_APARTMENTTHREADED, S_OK, ApartmentKind::SingleThreaded},
         {COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, ApartmentKind::SingleThreaded},
         {kLeave, S_OK, ApartmentKind::None},
         {COINIT_MULTITHREADED, S_OK, ApartmentKind::MultiThreaded},
         {kLeave, S_OK, ApartmentKind::None},
         {kLeave, S_OK, ApartmentKind::None}}, // an unbalanced leave is ignored
        {{0x1000, E_INVALIDARG, ApartmentKind::None}},
    };
    for (const auto& sequence : sequences) {
        // A thread per sequence keeps the apartment state one sequence leaves from reaching the
        // next.
        OnNewThread([&] {
            for (std::size_t i = 0; i < sequence.size(); ++i) {
                const Step& step = sequence[i];
                if (step.coinit == kLeave)
                    CoUninitialize();
                else
                    EXPECT_EQ(CoInitializeEx(nullptr, step.coinit), step.expected) << "step " << i;
                EXPECT_EQ(platform::CurrentApartmentKind(), step.after) << "step " << i;
            }
        });
    }
}

// A dispatch object that records the thread its Invoke runs on.
class ThreadRecorder final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *object = static_cast<IDispatch*>(this);
            // A successful query hands out a counted reference, which the final check on the count
            // relies on.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    // Reaching zero deletes nothing, as the object lives on the test's stack. The count starts at
    // 1 for the test itself, so any excess over 1 is a reference someone else still holds.
    ULONG Release() override { return --references; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        invokedOn = GetCurrentThreadId();
        result->vt = VT_I4;
        // Doubling the id shows that the argument reached the object and the result came back: 21
        // gives 42.
        result->lVal = id * 2;
        return S_OK;
    }
    std::atomic<ULONG> references{1};
    // Atomic because the apartment's thread writes it while the test's thread reads it.
    std::atomic<DWORD> invokedOn{0};
};

// Asks for the table afresh on each call, yet a cookie registered through one call is good in
// another, because the table is one per process. The calling thread must be in an apartment.
// EXPECT_EQ is used since the ASSERT macros cannot return from a function with a result.
CComPtr<IGlobalInterfaceTable> InterfaceTable()
{
    CComPtr<IGlobalInterfaceTable> table;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)),
              S_OK);
    return table;
}

TEST(Apartments, CallsIntoAnStaRunOnItsThread)
{
    ThreadRecorder object;
    // Zero means nothing is registered yet; the test's thread spins on it.
    std::atomic<DWORD> cookie{0};
    std::atomic<DWORD> staThread{0};
    std::atomic<bool> callerDone{false};
    std::atomic<bool> staLeft{false};

    std::thread sta([&] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        staThread = GetCurrentThreadId();
        DWORD registered = 0;
        ASSERT_EQ(InterfaceTable()->RegisterInterfaceInGlobal(&object, IID_IDispatch, &registered), S_OK);
        // Published only after the registration succeeded and staThread was set, so a caller that
        // sees a nonzero cookie can rely on both.
        cookie = registered;
        while (!callerDone) { // the thread's message pump runs the calls queued for it
            MSG message;
            // Setting callerDone posts no message, so the wait is limited to 50 ms to have the
            // flag looked at again.
            if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
            else
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        // The apartment is left with the object still registered and the caller's proxy still
        // alive, which sets up the disconnected checks below.
        CoUninitialize();
        staLeft = true;
    });

    // The test's thread joins the MTA, so the object registered by the STA belongs to a different
    // apartment and has to be reached through a proxy.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    while (cookie == 0)
        std::this_thread::yield();
    CComPtr<IDispatch> proxy;
    ASSERT_EQ(InterfaceTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&proxy)), S_OK);
    EXPECT_NE(proxy.Get(), static_cast<IDispatch*>(&object)) << "another apartment gets a proxy";
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The call blocks here until the STA's message loop dispatches it, so callerDone may be set
    // only afterwards; stopping the loop earlier would leave nobody to run the call.
    ASSERT_EQ(proxy->Invoke(21, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 42);
    EXPECT_EQ(object.invokedOn, staThread.load());
    callerDone = true;
    // The join guarantees that CoUninitialize has finished on the STA, so the calls below meet an
    // apartment that is gone and not one that is closing.
    sta.join();

    // The STA has ended: its proxy and the table refuse calls instead of hanging.
    EXPECT_EQ(proxy->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), RPC_E_DISCONNECTED);
    CComPtr<IDispatch> late;
    EXPECT_EQ(InterfaceTable()->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&late)),
              RPC_E_DISCONNECTED);
    // Released by hand because the reference count check and CoUninitialize both come before the
    // end of the scope.
    proxy.Release();
    EXPECT_EQ(InterfaceTable()->RevokeInterfaceFromGlobal(cookie), S_OK);
    // The first revoke works although the apartment has ended, and it uses up the cookie, so the
    // second finds no entry for it.
    EXPECT_EQ(InterfaceTable()->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    EXPECT_EQ(object.references, 1u) << "every reference the runtime took was released";
    CoUninitialize();
}

TEST(Apartments, TableNeedsAnApartment)
{
    // This holds only while no thread of the process is in the MTA, since a thread outside every
    // apartment would otherwise count as a member of it.
    OnNewThread([] {
        IGlobalInterfaceTable* table = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(table, nullptr);
    });
}

// Keeps the test's thread in the MTA from SetUp to TearDown. A test that leaves the apartment must
// enter it again, or the leave in TearDown has no entry to match.
class Activation : public testing_support::MachineRootTest {
protected:
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // The server library lies beside the test executable. The path is in Windows form because both
    // the registry value and GetModuleHandleW take it that way.
    static std::u16string ServerPath()
    {
        return platform::WindowsPath(testing_support::SelfExecutable().parent_path() / "libcvndiagconfig.so");
    }
    // A second call overwrites the path, which lets a test go from a missing library to the real
    // one. With the model "Both" the class is created directly in the caller's apartment,
    // whichever kind that is. A failed ASSERT leaves only this helper, not the calling test.
    static void RegisterServer(const std::u16string& path)
    {
        const std::u16string key = u"CLSID\\" + platform::GuidToString(CLSID_CvnDiagConfig) + u"\\InprocServer32";
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, key, u"", path), ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, key, u"ThreadingModel", u"Both"), ERROR_SUCCESS);
    }
    // Returns the result unchecked, since several tests expect a particular failure.
    static HRESULT Create(CComPtr<ICvnDiagConfig>& object)
    {
        return CoCreateInstance(CLSID_CvnDiagConfig, nullptr, CLSCTX_ALL, ICvnDiagConfig::kIid,
                                reinterpret_cast<void**>(&object));
    }
};

TEST_F(Activation, ClassesFromTheRegistry)
{
    CComPtr<ICvnDiagConfig> object;
    // The three stages are told apart by their codes: no registration, a registration whose
    // library is absent, and a working one.
    EXPECT_EQ(Create(object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object.Get(), nullptr);

    RegisterServer(u"C:\\missing\\nothing.dll");
    EXPECT_EQ(Create(object), CO_E_DLLNOTFOUND);

    RegisterServer(ServerPath());
    ASSERT_EQ(Create(object), S_OK);
    CComPtr<IUnknown> unknownInterface;
    // The class is found and its library loads, so the refusal comes from the interface asked for,
    // not from the registration.
    EXPECT_EQ(CoCreateInstance(CLSID_CvnDiagConfig, nullptr, CLSCTX_INPROC_SERVER, ICvnDiagItems::kIid,
                               reinterpret_cast<void**>(&unknownInterface)),
              E_NOINTERFACE);
    // Only an InprocServer32 key was written, so a request limited to local servers finds no
    // class.
    EXPECT_EQ(CoCreateInstance(CLSID_CvnDiagConfig, nullptr, CLSCTX_LOCAL_SERVER, ICvnDiagConfig::kIid,
                               reinterpret_cast<void**>(&unknownInterface)),
              REGDB_E_CLASSNOTREG);

    // The library stays while an object lives, and goes once none is left (at the second ask).
    CoFreeUnusedLibrariesEx(0, 0);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_NE(GetModuleHandleW(ServerPath().c_str()), nullptr);
    object.Release();
    // A delay of 0 lets the second ask follow the first at once; the first alone would only mark
    // the library as unused.
    CoFreeUnusedLibrariesEx(0, 0);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(GetModuleHandleW(ServerPath().c_str()), nullptr);
}

// A thread that entered no apartment counts as a member of the MTA while another thread is in it.
TEST_F(Activation, OutsideEveryApartmentOnlyWhileTheMtaLives)
{
    RegisterServer(ServerPath());
    // The fixture's thread waits in the join but is still in the MTA, which is what lets this
    // creation succeed.
    OnNewThread([] {
        CComPtr<ICvnDiagConfig> object;
        EXPECT_EQ(Create(object), S_OK);
        EXPECT_EQ(platform::CurrentApartmentKind(), ApartmentKind::None) << "it entered none";
    });
    CoUninitialize(); // the fixture's thread was the MTA's only member
    OnNewThread([] {
        CComPtr<ICvnDiagConfig> object;
        EXPECT_EQ(Create(object), CO_E_NOTINITIALIZED);
    });
    // Enters again so that the leave in TearDown is balanced.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

// The memory manager as the server whose unloading is tested: its buffers are cheap to create.
class Unloading : public Activation {
protected:
    void SetUp() override
    {
        // This override replaces the fixture's SetUp, so that must be called by name; without it
        // the thread would be in no apartment and creating a buffer would fail.
        Activation::SetUp();
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
    }

    static HRESULT CreateBuffer(CComPtr<IZNRVBuffer>& buffer)
    {
        return CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_INPROC_SERVER, IidOf<IZNRVBuffer>(),
                                reinterpret_cast<void**>(&buffer));
    }
    static bool Loaded()
    {
        const auto path = platform::WindowsPath(testing_support::SelfExecutable().parent_path() / "libznrmemmgr.so");
        // GetModuleHandleW takes no reference on the module, so looking does not itself keep the
        // library loaded.
        return GetModuleHandleW(path.c_str()) != nullptr;
    }
};

// A library with no object left goes at an ask the delay after the one that found it unused,
// unless it was used in between; the first ask never unloads it.
TEST_F(Unloading, AtALaterAskOnceTheDelayHasPassedWithNoUseBetween)
{
    // Static, so that a lambda without captures can use it even where it is bound to a reference.
    static constexpr DWORD kShortDelayMs = 20;
    // Outlives the lambda of the last case, so that its buffer is still alive at the second ask.
    CComPtr<IZNRVBuffer> kept;
    // A row names what happens between two asks, the delay given to both of them, and whether the
    // library must survive the second.
    struct Case {
        const char* between;
        DWORD delayMs;
        std::function<void()> run;
        bool staysLoaded;
    };
    const Case cases[] = {
        {"nothing, with the default delay", INFINITE, [] {}, true},
        {"the delay", kShortDelayMs,
         [] { std::this_thread::sleep_for(std::chrono::milliseconds(kShortDelayMs)); }, false},
        {"an object created and released", 0,
         [] {
             // The buffer is gone when the lambda returns, so the library is unused again by the
             // second ask. With a delay of 0, only the use in between can have kept it: that ask
             // counts as a first one again.
             CComPtr<IZNRVBuffer> buffer;
             EXPECT_EQ(CreateBuffer(buffer), S_OK);
         },
         true},
        {"a class object fetched and released", 0,
         [] {
             // No buffer is created here; holding the class object for a moment is enough to count
             // as use.
             CComPtr<IClassFactory> factory;
             EXPECT_EQ(CoGetClassObject(CLSID_ZNRVBuffer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory)),
                       S_OK);
         },
         true},
        {"an object created and kept", 0, [&] { EXPECT_EQ(CreateBuffer(kept), S_OK); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        {
            // Creating the buffer loads the library and the end of the block releases it, so every
            // case starts with a library that is loaded but unused.
            CComPtr<IZNRVBuffer> buffer;
            ASSERT_EQ(CreateBuffer(buffer), S_OK);
        }
        CoFreeUnusedLibrariesEx(c.delayMs, 0);
        EXPECT_TRUE(Loaded()) << "the first ask only marks it";
        c.run();
        // In the 20 ms row the sleep puts this ask at least 20 ms after the mark, so the library
        // goes. In the default row the asks follow each other directly, well inside the delay, so
        // it stays.
        CoFreeUnusedLibrariesEx(c.delayMs, 0);
        EXPECT_EQ(Loaded(), c.staysLoaded);
        // Must come before the last two asks, or the buffer kept by the last case would hold the
        // library. In the other cases the pointer is empty and this does nothing.
        kept.Release();
        // Two asks without delay remove the library whether or not it is already marked, so the
        // next case loads it anew.
        CoFreeUnusedLibrariesEx(0, 0);
        CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_FALSE(Loaded()) << "unused since the ask before, it goes";
    }
}

// Buffers created and released on three threads while a fourth frees the unused libraries: the
// last object's Release still runs in the library after it said it can unload.
TEST_F(Unloading, NotUnderAReleaseOnAnotherThread)
{
    constexpr int kCreatorThreads = 3;
    constexpr int kObjectsPerThread = 1000;
    // Tells the freeing thread when to stop; each creator takes one off after its last buffer is
    // released.
    std::atomic<int> creatorsLeft{kCreatorThreads};
    std::atomic<HRESULT> failedCreation{S_OK};
    std::vector<std::thread> threads;
    // These threads enter no apartment of their own and count as members of the MTA that the
    // fixture's thread keeps alive.
    for (int t = 0; t < kCreatorThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kObjectsPerThread; ++i) {
                // Released at the end of each pass, so the number of live buffers keeps falling
                // back towards zero while the other thread asks for unloading.
                CComPtr<IZNRVBuffer> buffer;
                // A creation that coincides with an unload must still succeed. Only the latest
                // failure is kept, which is enough to fail the test and show a code.
                if (const HRESULT created = CreateBuffer(buffer); created != S_OK)
                    failedCreation = created;
            }
            --creatorsLeft;
        });
    threads.emplace_back([&] {
        while (creatorsLeft > 0)
            CoFreeUnusedLibraries();
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failedCreation.load(), S_OK) << "what a creation answered";
}

// Counts configuration-changed events and the threads they arrive on.
class EventCounter final : public IDispatch {
public:
    // The events interface is answered with the IDispatch pointer, since a dispatch interface is
    // called through Invoke.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, DIID__ICvnDiagConfigEvents)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == DISPID_DIAG_CONFIG_CHANGED) {
            // Stored before the count goes up, because the test waits for the count and then reads
            // the thread.
            thread = GetCurrentThreadId();
            ++events;
        }
        return S_OK;
    }
    std::atomic<ULONG> references{1};
    std::atomic<int> events{0};
    std::atomic<DWORD> thread{0};
};

// Refuses the events interface.
class PlainObject final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        *object = IsEqualIID(iid, IID_IUnknown) ? this : nullptr;
        // No reference is counted: the object lives on the test's stack, and AddRef and Release
        // return fixed numbers.
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

TEST_F(Activation, ConnectionPointRaisesChangesFromTheServersThread)
{
    RegisterServer(ServerPath());
    CComPtr<ICvnDiagConfig> object;
    ASSERT_EQ(Create(object), S_OK);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(object.QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    // A sink is called through IDispatch, but the connection point is found only under the
    // identifier of the events interface.
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__ICvnDiagConfigEvents, &point), S_OK);

    PlainObject plain;
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EventCounter counter;
    // Advised before the file is written, so that the change cannot happen unheard.
    ASSERT_EQ(point->Advise(&counter, &cookie), S_OK);

    std::filesystem::create_directories(root_.path() / "diagnostics");
    // The temporary stream closes at the end of the statement, so the whole text is written out
    // before the wait begins.
    std::ofstream(root_.path() / "diagnostics" / "diagconfig.ini") << "[App]\nFeature = 4\n";
    // Waits at most 400 times 10 ms, about 4 seconds, and stops at the first event.
    for (int i = 0; i < 400 && counter.events == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // At least one and not exactly one, because a single write may be reported as more than one
    // change.
    ASSERT_GE(counter.events, 1);
    EXPECT_NE(counter.thread, GetCurrentThreadId());

    CComBSTR application(u"App"), feature(u"Feature");
    ULONG level = 0;
    // GetLevel is given only the feature, so the application has to be set first. App and Feature
    // then lead to the 4 written to the file above.
    ASSERT_EQ(object->put_Application(application), S_OK);
    ASSERT_EQ(object->GetLevel(feature, &level), S_OK);
    EXPECT_EQ(level, 4u);

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The first call used up the cookie, so the same one no longer names a connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    // An event being raised as the sink left holds it until its call returns (a second change of
    // the file may be told meanwhile), then lets it go; none is raised to it after.
    for (int i = 0; i < 500 && counter.references != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only the counter's own initial reference may be left, since it lives on the stack and ends
    // with the test. The wait above allows about 5 seconds for that.
    EXPECT_EQ(counter.references, 1u);
}

} // namespace
