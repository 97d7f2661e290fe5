// COM across processes: a child serves a class; the test activates it, calls methods of every
// argument shape, sees its own process as the caller, and survives clients and servers dying.
#include <atomic>
#include <optional>
#include <thread>

#include <condition_variable>
#include <functional>
#include <string>
#include <mutex>
#include <vector>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/connection_points.h"
#include "platform/com/peer_account.h"
#include "platform/com/remote_marshal.h"
#include "platform/machine_root.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/process_identity.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time.h"
#include "raw_peer.h"
#include "temp_machine_root.h"

namespace {

using namespace platform::marshal;

constexpr CLSID kScannerClass{0x5A1C2B3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
constexpr IID kScannerEvents{0x5A1C2B3E, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// These names are the only channel between the test and its children besides COM itself. The
// server signals ready twice, so the test has to reset the event between the two waits. The resume
// event has two meanings: scanner_server offers its class on it, revoking_server withdraws its
// class on it.
constexpr char16_t kServerReady[] = u"Global\\remote-test-ready";
constexpr char16_t kServerStop[] = u"Global\\remote-test-stop";
constexpr char16_t kServerResume[] = u"Global\\remote-test-resume";
constexpr char16_t kReadEntered[] = u"Global\\remote-test-read-entered";
constexpr char16_t kClientReady[] = u"Global\\remote-test-client-ready";

// Control codes of the test server.
constexpr LONG kEcho = 1;           // out = "echo:" + in; in/out BSTR gets "+" appended
constexpr LONG kFailWithOut = 2;    // E_FAIL, out-parameters still set
constexpr LONG kLiveObjects = 3;    // in/out = VT_I4 objects alive in the server
constexpr LONG kForeignReleases = 4; // in/out = VT_I4 final releases that ran off the STA
constexpr LONG kArraySum = 5;       // in/out = VT_I4 sum of the [in] byte array

// The shapes of the scanner interface the service offers, in slots 7 to 10.
struct ITestScanner : IDispatch {
    static constexpr IID kIid{0x5A1C2B3F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
    // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so the first method here is slot 7. The
    // proxy and the stub table repeat these numbers by hand, so inserting or reordering a method
    // means changing both.
    virtual HRESULT LockScanner(LONG processId, LONG* status, DWORD timeout) = 0;
    virtual HRESULT UnlockScanner(LONG* status) = 0;
    virtual HRESULT Control(LONG code, BSTR input, BSTR* output, VARIANT* in, VARIANT* inOut) = 0;
    virtual HRESULT Read(BSTR memoryName, BSTR mode, LONG size) = 0;

protected:
    // Protected, so an object cannot be deleted through the interface pointer; its lifetime ends
    // through Release.
    ~ITestScanner() = default;
};

// The client half of the interface. Each method hands its arguments to Call with a slot number and
// one marshaller per parameter. The marshallers must follow the parameter order and match the stub
// for the same slot in kScannerMarshalled, because client and server have to agree on the layout
// of a call.
class TestScannerProxy : public platform::RemoteDispatchProxy<ITestScanner> {
public:
    using RemoteDispatchProxy::RemoteDispatchProxy;
    HRESULT LockScanner(LONG processId, LONG* status, DWORD timeout) override
    {
        return Call<InValue<LONG>, OutValue<LONG>, InValue<DWORD>>(7, processId, status, timeout);
    }
    HRESULT UnlockScanner(LONG* status) override { return Call<OutValue<LONG>>(8, status); }
    HRESULT Control(LONG code, BSTR input, BSTR* output, VARIANT* in, VARIANT* inOut) override
    {
        return Call<InValue<LONG>, InBstr, OutBstr, InVariant, InOutVariant>(9, code, input, output, in, inOut);
    }
    HRESULT Read(BSTR memoryName, BSTR mode, LONG size) override
    {
        return Call<InBstr, InBstr, InValue<LONG>>(10, memoryName, mode, size);
    }
};

// Runs during static initialisation, before main. The child servers and clients are this same
// executable, so both ends have the proxy and the stubs before they activate or serve anything.
// The bool exists to give the call a place to run and SetUp something to assert.
const bool kScannerMarshalled = [] {
    platform::RegisterRemoteInterface(
        ITestScanner::kIid, &platform::MakeRemoteProxy<TestScannerProxy>,
        {{7, &platform::RemoteStub<ITestScanner, &ITestScanner::LockScanner, InValue<LONG>, OutValue<LONG>,
                                   InValue<DWORD>>},
         {8, &platform::RemoteStub<ITestScanner, &ITestScanner::UnlockScanner, OutValue<LONG>>},
         {9, &platform::RemoteStub<ITestScanner, &ITestScanner::Control, InValue<LONG>, InBstr, OutBstr, InVariant,
                                   InOutVariant>},
         {10, &platform::RemoteStub<ITestScanner, &ITestScanner::Read, InBstr, InBstr, InValue<LONG>>}});
    return true;
}();

// Server-side bookkeeping, on the server's STA thread.
std::atomic<int> g_liveObjects{0};
// Stays zero as long as clients' references are dropped on the server's own STA. A final Release
// on some other thread, such as one that reads a connection, raises it.
std::atomic<int> g_foreignReleases{0};
// Set by scanner_server before it registers its class. revoking_server leaves it 0, so with that
// server LockScanner answers S_FALSE and the foreign-release count means nothing; its tests use
// neither.
DWORD g_serverThread = 0;

// Creates the event or opens the one already there under that name, so it does not matter which
// process comes first. It is manual-reset: once set it stays set for later waiters until
// ResetEvent.
HANDLE OpenNamedEvent(const char16_t* name) { return CreateEventW(nullptr, TRUE, FALSE, name); }

void SignalNamedEvent(const char16_t* name)
{
    HANDLE event = OpenNamedEvent(name);
    SetEvent(event);
    CloseHandle(event);
}

// A timeout and an event that could not be opened both give false. The wait does not pump
// messages, so an STA that calls this serves nothing meanwhile; TestScanner::Read depends on that.
bool WaitNamedEvent(const char16_t* name, DWORD timeoutMs)
{
    HANDLE event = OpenNamedEvent(name);
    const bool signalled = WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

// The object the servers hand out. One reference count covers both interfaces, and the connection
// point is a member, so it lives exactly as long as the scanner.
class TestScanner final : public ITestScanner, public IConnectionPointContainer {
public:
    // The count starts at zero, so whoever creates a scanner must take a reference before anything
    // else can add and drop one, as the factory does with its CComPtr.
    TestScanner() : events_(*this, kScannerEvents) { ++g_liveObjects; }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // Both bases derive from IUnknown, so a plain cast would be ambiguous. IUnknown always
        // goes through ITestScanner, which keeps the rule that one object answers with one
        // IUnknown pointer.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, ITestScanner::kIid))
            *object = static_cast<ITestScanner*>(this);
        else if (IsEqualIID(iid, IID_IConnectionPointContainer))
            *object = static_cast<IConnectionPointContainer*>(this);
        else
            return (*object = nullptr, E_NOINTERFACE);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        // The new count is kept in a local because the members are gone after delete this.
        const ULONG left = --references_;
        if (left == 0) {
            if (GetCurrentThreadId() != g_serverThread)
                ++g_foreignReleases;
            --g_liveObjects;
            delete this;
        }
        return left;
    }

    // The IDispatch methods are here to fill slots 3 to 6. They offer no type information or late
    // binding, so the scanner is usable through its own slots alone.
    HRESULT GetTypeInfoCount(UINT* count) override { return (*count = 0, S_OK); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT LockScanner(LONG processId, LONG* status, DWORD timeout) override
    {
        // The caller as the socket names it, and whether the call runs on the server's STA.
        *status = static_cast<LONG>(platform::CurrentCallerProcessId());
        ++locks_;
        // S_FALSE is also a success code, so a caller must compare with S_OK. That result proves
        // three things at once: the id passed in equals the one found for the connection, the
        // DWORD arrived intact, and the call ran on the STA.
        return processId == *status && timeout == 1234 && GetCurrentThreadId() == g_serverThread ? S_OK : S_FALSE;
    }
    // Reports how often LockScanner was called on this object and does not lower the count. Having
    // no side effects, it doubles as the tests' cheap probe of whether an object still answers.
    HRESULT UnlockScanner(LONG* status) override
    {
        *status = locks_;
        return S_OK;
    }
    HRESULT Control(LONG code, BSTR input, BSTR* output, VARIANT* in, VARIANT* inOut) override
    {
        switch (code) {
        case kEcho:
            *output = platform::AllocBstr(u"echo:" + std::u16string(platform::BstrView(input)));
            // The longer text is built as a temporary before SysReAllocString replaces the old
            // string, since the old string is one of its sources.
            if (inOut->vt == VT_BSTR)
                SysReAllocString(&inOut->bstrVal, (std::u16string(platform::BstrView(inOut->bstrVal)) + u"+").c_str());
            // Sends the type tag back as the HRESULT, so the caller can see which type arrived.
            // The tags are small positive numbers and count as success: VT_I4 comes back as 3.
            return in->vt == VT_EMPTY ? S_OK : static_cast<HRESULT>(in->vt);
        case kFailWithOut:
            *output = SysAllocString(u"partial");
            return E_FAIL;
        case kLiveObjects:
        case kForeignReleases:
            // The caller's variant may own a string, so it is cleared before its type is
            // overwritten; setting vt first would lose the string.
            VariantClear(inOut);
            inOut->vt = VT_I4;
            inOut->lVal = code == kLiveObjects ? g_liveObjects.load() : g_foreignReleases.load();
            return S_OK;
        // Expects a one-dimensional byte array in the [in] variant; the pointer and the bounds are
        // used as they come.
        case kArraySum: {
            LONG sum = 0;
            for (ULONG i = 0; i < in->parray->rgsabound[0].cElements; ++i)
                sum += static_cast<BYTE*>(in->parray->pvData)[i];
            VariantClear(inOut);
            inOut->vt = VT_I4;
            // The lower bound is scaled by 1000 to make it visible beside the sum. Bytes 10, 20
            // and 30 with lower bound 2 give 60 + 2000 = 2060, and a bound lost on the way would
            // give 60.
            inOut->lVal = sum + in->parray->rgsabound[0].lLbound * 1000;
            return S_OK;
        }
        default:
            return E_INVALIDARG;
        }
    }
    HRESULT Read(BSTR memoryName, BSTR mode, LONG size) override
    {
        // Tells the test that the call has arrived, then holds the STA without pumping. Later
        // calls to this apartment stay queued behind it, which the tests on killed servers and on
        // limits rely on.
        if (platform::BstrView(mode) == u"block") {
            SignalNamedEvent(kReadEntered);
            WaitNamedEvent(kServerStop, INFINITE); // until the process is killed
        }
        // mode is tested as a pointer: a null BSTR passes and an empty one does not, so the answer
        // shows whether the two stayed distinct on the way.
        return platform::BstrView(memoryName) == u"Raster" && !mode && size == 7 ? S_OK : E_INVALIDARG;
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (!IsEqualIID(iid, kScannerEvents))
            return (*point = nullptr, CONNECT_E_NOCONNECTION);
        // The returned pointer carries a reference for the caller, although the connection point
        // is a member and not an allocation of its own.
        events_.AddRef();
        *point = &events_;
        return S_OK;
    }

private:
    // Private, so a scanner cannot live on the stack or be deleted from outside; Release is the
    // one way to end it.
    ~TestScanner() = default;
    std::atomic<ULONG> references_{0};
    LONG locks_ = 0;
    platform::DispatchConnectionPoint events_;
};

// Lives on the stack of a child's body and is therefore not counted: AddRef and Release return
// constants and delete nothing. It must outlive its registration, so the children revoke the class
// before they return.
class TestScannerFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory))
            return (*object = nullptr, E_NOINTERFACE);
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The smart pointer holds the first reference during the query. On success the count goes
        // 0, 1, 2 and back to 1, which belongs to the caller. On an unsupported interface it falls
        // from 1 to 0 and the new object deletes itself.
        CComPtr<ITestScanner> scanner(new TestScanner);
        return scanner->QueryInterface(iid, object);
    }
    // A client's lock is passed on to the process-wide server count, not kept in the factory.
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            CoAddRefServerProcess();
        else
            CoReleaseServerProcess();
        return S_OK;
    }
};

// Serves the scanner class on an STA until the stop event: registered suspended, offered
// once the resume event is set.
Q480_TEST_CHILD(scanner_server)
{
    // Held open from the start: a named event lives only while some process holds it.
    HANDLE resume = OpenNamedEvent(kServerResume);
    HANDLE stop = OpenNamedEvent(kServerStop);
    CoInitialize(nullptr);
    // Recorded before the class is registered, so that no object or call can compare against an
    // unset thread id.
    g_serverThread = GetCurrentThreadId();
    TestScannerFactory factory;
    DWORD cookie = 0;
    // While suspended, the class is registered but clients cannot get it. The gap until
    // CoResumeClassObjects is what the suspended-class test examines.
    if (FAILED(CoRegisterClassObject(kScannerClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                     &cookie)))
        return 2;
    // First of two signals: registered, not yet offered. The one after the resume means offered.
    SignalNamedEvent(kServerReady);
    // The time limit keeps a child from lingering when its test has died. The exit codes 2 and 3
    // tell which step failed.
    if (WaitForSingleObject(resume, 20000) != WAIT_OBJECT_0 || FAILED(CoResumeClassObjects()))
        return 3;
    SignalNamedEvent(kServerReady);
    for (;;) {
        // Index 0 is the stop event, and WAIT_OBJECT_0 + 1 means messages have arrived, which is
        // how calls reach an STA. Anything else ends the loop, including 30 seconds without a
        // message, so an abandoned server goes away by itself.
        if (MsgWaitForMultipleObjects(1, &stop, FALSE, 30000, QS_ALLINPUT) != WAIT_OBJECT_0 + 1)
            break;
        MSG message;
        // Drains the queue completely, because the wait reacts to new input and would not wake
        // again for messages already seen.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    CloseHandle(stop);
    CloseHandle(resume);
    // The class is withdrawn on the thread that registered it, while the factory still exists and
    // COM is still initialised.
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}

// Pumps the STA's messages until the event is signalled.
void PumpUntil(HANDLE event)
{
    // Returns when the event is set, but also after 30 seconds without a message; callers go on in
    // the same way in both cases.
    while (MsgWaitForMultipleObjects(1, &event, FALSE, 30000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
}

// Offers the scanner class at once, revokes it when told (the resume event), then stays
// until stopped.
Q480_TEST_CHILD(revoking_server)
{
    HANDLE revoke = OpenNamedEvent(kServerResume);
    HANDLE stop = OpenNamedEvent(kServerStop);
    CoInitialize(nullptr);
    TestScannerFactory factory;
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(kScannerClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
        return 2;
    SignalNamedEvent(kServerReady);
    // The wait has to pump: the test obtains the class object and may create a scanner before it
    // asks for the revoke, and those calls run on this thread.
    PumpUntil(revoke);
    CoRevokeClassObject(cookie);
    SignalNamedEvent(kServerReady);
    // Keeps the apartment serving after the revoke, so objects created earlier can still be
    // called.
    PumpUntil(stop);
    CloseHandle(stop);
    CloseHandle(revoke);
    CoUninitialize();
    return 0;
}

// A client that holds two scanner objects and waits to be killed.
Q480_TEST_CHILD(holding_client)
{
    // A multithreaded apartment needs no message loop, so the process can simply sleep while it
    // holds its references.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<ITestScanner> first;
    CComPtr<ITestScanner> second;
    if (FAILED(CoCreateInstance(kScannerClass, nullptr, CLSCTX_LOCAL_SERVER, ITestScanner::kIid,
                                reinterpret_cast<void**>(&first))) ||
        FAILED(CoCreateInstance(kScannerClass, nullptr, CLSCTX_LOCAL_SERVER, ITestScanner::kIid,
                                reinterpret_cast<void**>(&second))))
        return 2;
    SignalNamedEvent(kClientReady);
    // Long enough to be killed first. Being killed means that the destructors do not run and no
    // Release is sent, so the server has to notice the loss by itself.
    Sleep(60000);
    return 0;
}

class RemoteCalls : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kScannerMarshalled);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Held open for the whole test, so a signal never meets an event nobody holds yet.
        for (const char16_t* name : {kServerReady, kServerResume, kServerStop, kReadEntered, kClientReady})
            events_.push_back(OpenNamedEvent(name));
        // The first name in the list is kServerReady, so the order there matters. ready_ borrows
        // the handle; events_ closes it.
        ready_ = events_[0];
    }
    void TearDown() override
    {
        // The stop signal comes first, while the handles still keep the event alive, and the
        // server is awaited before they are closed. Once the last handle is gone the named events
        // vanish, so the next test starts with unsignalled ones.
        SignalNamedEvent(kServerStop);
        if (server_)
            server_->Wait(10000);
        for (HANDLE event : events_)
            CloseHandle(event);
        CoUninitialize();
    }

    // Starts the server and lets it offer its class object.
    void StartServer()
    {
        server_.emplace("scanner_server");
        ASSERT_EQ(WaitForSingleObject(ready_, 20000), WAIT_OBJECT_0);
        // The reset must precede the resume signal. The other way round, it could wipe out the
        // server's second ready signal and the next wait would time out.
        ResetEvent(ready_);
        SignalNamedEvent(kServerResume);
        ASSERT_EQ(WaitForSingleObject(ready_, 20000), WAIT_OBJECT_0);
    }

    // Starts the server that revokes its class object when told (the resume event), and gets
    // that class object.
    void StartRevokingServer(CComPtr<IClassFactory>& factory)
    {
        server_.emplace("revoking_server");
        ASSERT_EQ(WaitForSingleObject(ready_, 20000), WAIT_OBJECT_0);
        // Leaves the event unsignalled, so the caller's next wait on ready_ sees the signal that
        // follows the revoke. An ASSERT ends just this helper, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ResetEvent(ready_);
        ASSERT_EQ(CoGetClassObject(kScannerClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
    }

    // A failed activation is recorded and gives a null pointer without ending the test, so callers
    // assert the result before using it.
    CComPtr<ITestScanner> Activate(CLSCTX context = CLSCTX_LOCAL_SERVER)
    {
        CComPtr<ITestScanner> scanner;
        EXPECT_EQ(CoCreateInstance(kScannerClass, nullptr, context, ITestScanner::kIid,
                                   reinterpret_cast<void**>(&scanner)),
                  S_OK);
        return scanner;
    }

    // Asks the server for one of its counters, with the code kLiveObjects or kForeignReleases. The
    // scanner used for asking is itself among the live objects. An answer that is not a VT_I4
    // becomes -1, which no counter reaches.
    LONG ServerCount(ITestScanner* scanner, LONG code)
    {
        VARIANT in;
        VariantInit(&in);
        VARIANT answer;
        VariantInit(&answer);
        CComBSTR output;
        EXPECT_EQ(scanner->Control(code, nullptr, &output, &in, &answer), S_OK);
        return answer.vt == VT_I4 ? answer.lVal : -1;
    }

    std::vector<HANDLE> events_;
    HANDLE ready_ = nullptr;
    // Optional because some tests start no server, and those that kill theirs empty it so that
    // TearDown does not wait for it again.
    std::optional<testing_support::ChildProcess> server_;
};

TEST_F(RemoteCalls, SuspendedClassObjectIsOfferedOnlyAfterResume)
{
    // Starts the child directly, not through StartServer, to stop between its two ready signals.
    server_.emplace("scanner_server");
    ASSERT_EQ(WaitForSingleObject(ready_, 20000), WAIT_OBJECT_0);
    IUnknown* object = nullptr;
    // The process is running and has registered the class, yet the answer is the same as for an
    // unknown class until it resumes.
    EXPECT_EQ(CoCreateInstance(kScannerClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    ResetEvent(ready_);
    SignalNamedEvent(kServerResume);
    ASSERT_EQ(WaitForSingleObject(ready_, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(Activate(CLSCTX_ALL)); // no in-process server: the local one answers
}

TEST_F(RemoteCalls, ScalarShapesReachTheServerStaWithTheCallerIdentified)
{
    StartServer();
    auto scanner = Activate();
    ASSERT_TRUE(scanner);
    LONG status = -1;
    const auto self = static_cast<LONG>(GetCurrentProcessId());
    EXPECT_EQ(scanner->LockScanner(self, &status, 1234), S_OK);
    EXPECT_EQ(status, self);
    EXPECT_EQ(scanner->UnlockScanner(&status), S_OK);
    // One LockScanner call has reached this object, hence 1.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(scanner->UnlockScanner(nullptr), E_POINTER);

    CComBSTR raster(u"Raster");
    EXPECT_EQ(scanner->Read(raster, nullptr, 7), S_OK);
    CComBSTR empty(u"");
    EXPECT_EQ(scanner->Read(raster, empty, 7), E_INVALIDARG); // an empty BSTR is not a null one
}

TEST_F(RemoteCalls, TextAndVariantArgumentsTravelBothWays)
{
    StartServer();
    auto scanner = Activate();
    ASSERT_TRUE(scanner);

    // BSTRs with an embedded NUL; the in/out variant comes back replaced.
    const std::u16string withNul(u"a\0b", 3);
    BSTR input = platform::AllocBstr(withNul);
    BSTR output = nullptr;
    VARIANT in;
    VariantInit(&in);
    VARIANT inOut;
    VariantInit(&inOut);
    inOut.vt = VT_BSTR;
    inOut.bstrVal = SysAllocString(u"x");
    EXPECT_EQ(scanner->Control(kEcho, input, &output, &in, &inOut), S_OK);
    EXPECT_EQ(platform::BstrView(output), u"echo:" + withNul);
    SysFreeString(input);
    ASSERT_EQ(inOut.vt, VT_BSTR);
    EXPECT_EQ(platform::BstrView(inOut.bstrVal), u"x+");
    SysFreeString(output);

    // The [in] variant's type reaches the server (it answers it as the HRESULT).
    const std::vector<VARTYPE> types = {VT_I4, VT_UI4, VT_I8, VT_BOOL, VT_BSTR};
    // inOut is reused throughout and gains one more plus sign per round; these rounds look at the
    // returned type alone.
    for (VARTYPE vt : types) {
        VariantClear(&in);
        in.vt = vt;
        // Clears the full eight bytes, so that VT_I8 and the narrower types have a defined value.
        // It must come before the string case, which stores its pointer in the same union.
        in.llVal = 0;
        if (vt == VT_BSTR)
            in.bstrVal = SysAllocString(u"text");
        output = nullptr;
        EXPECT_EQ(scanner->Control(kEcho, nullptr, &output, &in, &inOut), static_cast<HRESULT>(vt));
        SysFreeString(output);
    }
    // The last round left a string in the variant. It is freed here because the next step
    // overwrites the type and the pointer.
    VariantClear(&in);

    // A byte array with its lower bound.
    in.vt = VT_ARRAY | VT_UI1;
    in.parray = SafeArrayCreateVector(VT_UI1, 2, 3);
    static_cast<BYTE*>(in.parray->pvData)[0] = 10;
    static_cast<BYTE*>(in.parray->pvData)[1] = 20;
    static_cast<BYTE*>(in.parray->pvData)[2] = 30;
    CComBSTR ignored;
    EXPECT_EQ(scanner->Control(kArraySum, nullptr, &ignored, &in, &inOut), S_OK);
    ASSERT_EQ(inOut.vt, VT_I4);
    EXPECT_EQ(inOut.lVal, 2060);
    VariantClear(&in);

    // A failing call still returns its out-parameters.
    output = nullptr;
    // The HRESULT and the output string are checked separately, since a marshaller that skipped
    // the out-parameters on failure would still return the right error.
    EXPECT_EQ(scanner->Control(kFailWithOut, nullptr, &output, &in, &inOut), E_FAIL);
    EXPECT_EQ(platform::BstrView(output), u"partial");
    SysFreeString(output);

    // A reference cannot cross processes: refused before the call, outs cleared.
    LONG value = 5;
    in.vt = VT_BYREF | VT_I4;
    in.byref = &value;
    output = SysAllocString(u"stale"); // an [out] is never read: it is overwritten, not freed
    // The pointer is kept because the call sets output to null without freeing what it held; the
    // string can then be released here.
    BSTR stale = output;
    EXPECT_EQ(scanner->Control(kEcho, nullptr, &output, &in, &inOut), DISP_E_BADVARTYPE);
    EXPECT_EQ(output, nullptr);
    SysFreeString(stale);
    VariantClear(&inOut);
}

TEST_F(RemoteCalls, InterfacesReturnedByTheServerAreProxiedToo)
{
    StartServer();
    auto scanner = Activate();
    ASSERT_TRUE(scanner);
    CComPtr<IConnectionPointContainer> container;
    // The container is a second interface of the same server object, and the connection point
    // after it is a different object that arrives as an out-parameter. Both have to become usable
    // proxies in this process.
    ASSERT_EQ(scanner->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(kScannerEvents, &point), S_OK);
    IID events{};
    EXPECT_EQ(point->GetConnectionInterface(&events), S_OK);
    EXPECT_TRUE(IsEqualIID(events, kScannerEvents));
    // No connection was made, so 42 is no valid cookie. The error comes back from the connection
    // point itself, which shows that the proxy forwards the call.
    EXPECT_EQ(point->Unadvise(42), CONNECT_E_NOCONNECTION);
    CComPtr<IConnectionPoint> missing;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &missing), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(missing);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(scanner->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
    EXPECT_EQ(unknown, nullptr);
}

TEST_F(RemoteCalls, SessionMonikerBindsTheConsoleSessionsClassObject)
{
    StartServer();
    CComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
    ULONG eaten = 0;
    CComPtr<IMoniker> moniker;
    // The text form of the GUID is 38 characters with its braces. Taking 36 from position 1 drops
    // them, and the moniker is given the bare form.
    const std::u16string name = u"Session:Console!clsid:" + platform::GuidToString(kScannerClass).substr(1, 36);
    ASSERT_EQ(MkParseDisplayName(context, name.c_str(), &eaten, &moniker), S_OK);
    EXPECT_EQ(eaten, name.size());
    CComPtr<IClassFactory> factory;
    // Binding yields the class object, not an instance; the scanner is then created through the
    // factory as a separate step.
    ASSERT_EQ(moniker->BindToObject(context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<ITestScanner> scanner;
    ASSERT_EQ(factory->CreateInstance(nullptr, ITestScanner::kIid, reinterpret_cast<void**>(&scanner)), S_OK);
    LONG status = 0;
    EXPECT_EQ(scanner->UnlockScanner(&status), S_OK);
    CComPtr<ITestScanner> aggregated;
    // The scanner serves as an outer object to ask for aggregation, which is refused.
    EXPECT_EQ(factory->CreateInstance(scanner, ITestScanner::kIid, reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
}

TEST_F(RemoteCalls, KilledClientsObjectsAreReleasedOnTheServerSta)
{
    StartServer();
    auto scanner = Activate();
    ASSERT_TRUE(scanner);
    EXPECT_EQ(ServerCount(scanner, kLiveObjects), 1);
    {
        HANDLE clientReady = OpenNamedEvent(kClientReady);
        testing_support::ChildProcess client("holding_client");
        ASSERT_EQ(WaitForSingleObject(clientReady, 20000), WAIT_OBJECT_0);
        CloseHandle(clientReady);
        // This test's own scanner plus the two of the child. The ready event has to come first, or
        // the count could be taken between the child's two activations.
        EXPECT_EQ(ServerCount(scanner, kLiveObjects), 3);
        client.Kill();
        client.Wait();
    }
    LONG live = 3;
    // The server learns of the death in its own time, so the count is polled up to 500 times with
    // 10 ms pauses, about five seconds plus the calls themselves.
    for (int attempt = 0; attempt < 500 && live != 1; ++attempt, Sleep(10))
        live = ServerCount(scanner, kLiveObjects);
    EXPECT_EQ(live, 1);
    // Cleaning up after a dead client must still run the final releases on the STA, as a normal
    // Release would.
    EXPECT_EQ(ServerCount(scanner, kForeignReleases), 0);
}

TEST_F(RemoteCalls, KilledServerFailsCallsInsteadOfHanging)
{
    StartServer();
    auto scanner = Activate();
    ASSERT_TRUE(scanner);
    // The main thread is stuck inside Read, so a second thread does the killing. It waits until
    // the server has entered Read, which makes the call certainly in flight and not merely about
    // to be sent.
    std::thread killer([this] {
        if (WaitNamedEvent(kReadEntered, 20000))
            server_->Kill();
    });
    CComBSTR block(u"block");
    EXPECT_EQ(scanner->Read(nullptr, block, 0), RPC_E_CALL_FAILED); // in flight when the server died
    killer.join();
    LONG status = 0;
    // A call begun after the server's death gets a different error from the one that was
    // interrupted, so a client can tell that this one was not executed.
    EXPECT_EQ(scanner->UnlockScanner(&status), RPC_E_SERVER_UNAVAILABLE);
    EXPECT_EQ(status, 0);
    server_->Wait();
    // The server is already gone and awaited; emptying the member spares TearDown a second wait.
    server_.reset();
}

TEST_F(RemoteCalls, CallsBeyondTheBoundInFlightAreAnsweredRetryLater)
{
    StartServer();
    auto scanner = Activate();
    ASSERT_TRUE(scanner);
    // One connection's calls: the first blocks the server's STA, the others queue behind it.
    constexpr int kCallers = 40;
    constexpr int kBound = 32;
    std::mutex mutex;
    std::condition_variable answered;
    int retryLater = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            CComBSTR block(u"block");
            if (scanner->Read(nullptr, block, 0) == RPC_E_SERVERCALL_RETRYLATER) {
                std::lock_guard lock(mutex);
                ++retryLater;
                answered.notify_all();
            }
        });
    {
        std::unique_lock lock(mutex);
        // Waits for at least the expected number. The exact comparison has to come after the
        // joins, when no further refusal can arrive.
        EXPECT_TRUE(answered.wait_for(lock, std::chrono::seconds(10), [&] { return retryLater >= kCallers - kBound; }));
    }
    // Must precede the joins: the 32 accepted calls return only when the server dies, and then
    // with another error, so they do not add to the count.
    server_->Kill(); // the calls in flight then fail
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(retryLater, kCallers - kBound);
    server_->Wait();
    server_.reset();
}

TEST_F(RemoteCalls, RevokedClassObjectIsDisconnectedFromOpenConnections)
{
    CComPtr<IClassFactory> factory;
    ASSERT_NO_FATAL_FAILURE(StartRevokingServer(factory));
    CComPtr<ITestScanner> made;
    // Created before the revoke, to show below that the revoke cuts off the factory and not the
    // objects it made.
    ASSERT_EQ(factory->CreateInstance(nullptr, ITestScanner::kIid, reinterpret_cast<void**>(&made)), S_OK);

    SignalNamedEvent(kServerResume);
    ASSERT_EQ(WaitForSingleObject(ready_, 20000), WAIT_OBJECT_0);
    CComPtr<ITestScanner> later;
    // The client still holds its factory pointer and the connection is still open, so it is the
    // object behind the pointer that is gone. With no LocalServer32 registered for the class, the
    // error reaches the caller.
    EXPECT_EQ(factory->CreateInstance(nullptr, ITestScanner::kIid, reinterpret_cast<void**>(&later)),
              RPC_E_DISCONNECTED);
    EXPECT_EQ(factory->LockServer(TRUE), RPC_E_DISCONNECTED);
    // Objects made before the revoke are the server's own business and go on serving.
    LONG status = 0;
    EXPECT_EQ(made->UnlockScanner(&status), S_OK);
}

// An activation whose server revokes its class object before the creation (it is ending) makes
// the object with a new server, the class's LocalServer32, which serves the later creations too.
TEST_F(RemoteCalls, ACreationThatMeetsItsServerEndingIsMadeByANewServer)
{
    std::u16string command(1, u'"'); // appended, not a literal + string: GCC 12 misreads that at -O2
    // The path is quoted because it may contain spaces; the arguments follow after the closing
    // quote.
    command += platform::WindowsPath(testing_support::SelfExecutable());
    command += u"\" --child scanner_server";
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT,
                                            u"CLSID\\" + platform::GuidToString(kScannerClass) + u"\\LocalServer32", u"",
                                            command),
              ERROR_SUCCESS);
    CComPtr<IClassFactory> factory;
    ASSERT_NO_FATAL_FAILURE(StartRevokingServer(factory));
    SignalNamedEvent(kServerResume); // revokes; the new server finds it set and offers its class at once
    // Waits for the signal after the revoke, so the first creation surely finds the old class
    // object withdrawn.
    ASSERT_EQ(WaitForSingleObject(ready_, 20000), WAIT_OBJECT_0);
    for (int creation = 0; creation < 2; ++creation) {
        CComPtr<ITestScanner> made;
        // The same step ends in RPC_E_DISCONNECTED when no LocalServer32 is registered. server_
        // does not own the process started here; that one leaves when TearDown sets the stop
        // event.
        ASSERT_EQ(factory->CreateInstance(nullptr, ITestScanner::kIid, reinterpret_cast<void**>(&made)), S_OK)
            << "creation " << creation;
        // A lower bound and not an exact count, since the release of the previous round's object
        // could still be on its way.
        EXPECT_GE(ServerCount(made, kLiveObjects), 1) << "creation " << creation;
    }
}

// A self-relative descriptor whose DACL lets `sid` call (COM's execute right).
std::vector<BYTE> CallPermissionFor(const char16_t* sidText)
{
    PSID sid = nullptr;
    // Aligned because the ACL structures are made of DWORDs. 64 bytes are enough for the SIDs used
    // here: 8 for the header and 8 for the entry's fixed part, plus 28 for a SID with five
    // subauthorities, make 44.
    alignas(DWORD) BYTE acl[64]{};
    SECURITY_DESCRIPTOR absolute{};
    DWORD length = 0;
    // The steps stop at the first failure, which leaves built false and makes the function return
    // an empty vector.
    const bool built = ConvertStringSidToSidW(sidText, &sid) &&
                       InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION) &&
                       AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, 1, sid) &&
                       InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) &&
                       SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl), FALSE);
    // This call has no buffer and is expected to fail; it is made for the length it reports. The
    // second call fills a buffer of that size.
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    std::vector<BYTE> bytes(length);
    const bool made = built && MakeSelfRelativeSD(&absolute, bytes.data(), &length);
    LocalFree(sid);
    return made ? bytes : std::vector<BYTE>();
}

// Gives the test class an AppID whose AccessPermission lets `sid` call it.
void LetCall(const char16_t* sid)
{
    // Two entries are linked: the class key names the AppID, and the AppID key holds the
    // permission. Calling this again replaces the permission, which lets a test change its mind
    // while a server runs.
    const std::u16string appId = u"{5A1C2B40-1111-4222-8333-444455556666}";
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + platform::GuidToString(kScannerClass),
                                            u"AppID", appId),
              ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"AppID\\" + appId).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::vector<BYTE> descriptor = CallPermissionFor(sid);
    ASSERT_FALSE(descriptor.empty());
    EXPECT_EQ(RegSetValueExW(key, u"AccessPermission", 0, REG_BINARY, descriptor.data(),
                             static_cast<DWORD>(descriptor.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// As "nobody": activates the test class and calls it; the exit code is the activation's
// answer's low byte (0: reached and called).
Q480_TEST_CHILD(other_users_client)
{
    // The change of user comes before COM is initialised, so the connections and the identity the
    // server sees belong to the other user.
    if (!testing_support::BecomeNobody())
        return 200;
    CoInitialize(nullptr);
    CComPtr<ITestScanner> scanner;
    const HRESULT activated =
        CoCreateInstance(kScannerClass, nullptr, CLSCTX_LOCAL_SERVER, ITestScanner::kIid, reinterpret_cast<void**>(&scanner));
    CComBSTR output;
    VARIANT in;
    VariantInit(&in);
    VARIANT answer;
    VariantInit(&answer);
    const bool called = SUCCEEDED(activated) && scanner->Control(kEcho, nullptr, &output, &in, &answer) == S_OK;
    // Released by hand because the smart pointer's destructor would run after CoUninitialize.
    scanner.Release();
    CoUninitialize();
    // A process exit code has room for one byte. E_ACCESSDENIED, 0x80070005, becomes 5, and 200
    // and 201 mark a failed change of user and a call that failed after a successful activation.
    return called ? 0 : (SUCCEEDED(activated) ? 201 : static_cast<int>(activated & 0xFF));
}

TEST_F(RemoteCalls, OtherUsersReachAServerAsItsAppIdLetsThemAndAreRefusedAtOnceOtherwise)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    // S-1-1-0 is the well-known SID for Everyone. The permission is stored before the server
    // starts.
    LetCall(u"S-1-1-0");
    StartServer();
    testing_support::ChildProcess granted("other_users_client");
    EXPECT_EQ(granted.Wait(20000), 0) << "a user the AppID lets call reaches the server";

    // The server is still the same process. The refusal below therefore also shows that a changed
    // permission applies to clients that come later, without a restart.
    LetCall(u"S-1-5-21-1000-1000-1000-0");
    testing_support::ChildProcess refused("other_users_client");
    EXPECT_EQ(refused.Wait(10000), static_cast<int>(E_ACCESSDENIED & 0xFF)) << "refused at once with access denied";
}

// The scanner class's socket, as a peer that speaks the frames itself reaches it.
std::filesystem::path ClassSocket()
{
    // The socket is named after the GUID with its braces. The text is plain ASCII, so narrowing it
    // character by character loses nothing.
    const std::u16string guid = platform::GuidToString(kScannerClass);
    return platform::MachineRoot() / "com" / std::string(guid.begin(), guid.end());
}

constexpr std::uint32_t kCallFrame = 1;
// The raw frames are written as kind, call id, object, slot and payload. Object 1 is the class
// object; this number has to be one that the connection has not handed out.
constexpr std::uint32_t kUnknownObject = 999;

// Sends `calls` calls of `payload` bytes each to the class object (its QueryInterface, which
// an STA that is busy leaves in flight), then one to an object the connection does not have,
// which is always answered, and last. The calls of those answered "retry later", or -1 when
// the connection was closed or the last answer did not come.
int CallsRefused(const testing_support::RawSocket& peer, int calls, std::size_t payload = 0)
{
    // The frame is encoded once and just its id is patched for each call, which avoids building a
    // large payload anew. Call 258, for example, puts the bytes 2, 1, 0, 0 at offsets 4 to 7.
    std::vector<std::uint8_t> frame = testing_support::EncodeFrame({kCallFrame, 0, 1, 0, std::vector<std::uint8_t>(payload)});
    for (int call = 1; call <= calls; ++call) {
        for (int i = 0; i < 4; ++i) // the call's id, little-endian as the wire has it
            frame[4 + i] = static_cast<std::uint8_t>(call >> (8 * i));
        if (!peer.SendBytes(frame))
            return -1;
    }
    // The marker call has id 0, which the loop above does not use. Its reply comes after the
    // refusals, so when it arrives the count is complete, while calls still waiting on the STA
    // have sent nothing.
    if (!peer.SendFrame({kCallFrame, 0, kUnknownObject, 3, {}}))
        return -1;
    int refused = 0;
    for (;;) {
        const auto reply = peer.ReceiveFrame(20000);
        if (!reply)
            return -1;
        if (reply->id == 0)
            return refused;
        // Adds 1 for a "retry later" and 0 for any other result, since arg0 of a reply carries the
        // HRESULT.
        refused += reply->arg0 == static_cast<std::uint32_t>(RPC_E_SERVERCALL_RETRYLATER);
    }
}

// As "nobody": opens args[0] connections to the scanner class and sends args[1] calls of args[2]
// bytes (none when not given) on each (CallsRefused), then holds the connections until
// "Global\\remote-test-done". The exit code: the calls refused in all, 250 when no connection
// got its last answer, 251 and up on a failed step.
Q480_TEST_CHILD(hostile_raw_client)
{
    if (!testing_support::BecomeNobody())
        return 251;
    const int connections = std::stoi(args.at(0));
    const int calls = std::stoi(args.at(1));
    const std::size_t payload = args.size() > 2 ? std::stoul(args.at(2)) : 0;
    std::vector<testing_support::RawSocket> peers;
    int refused = 0;
    int answered = 0;
    for (int i = 0; i < connections; ++i) {
        // The sockets stay in the vector until the child ends. Closing one early would give its
        // connection and its waiting calls back to the user's share.
        peers.push_back(testing_support::RawSocket::Connect(ClassSocket()));
        if (!peers.back().valid())
            return 252;
        const int got = CallsRefused(peers.back(), calls, payload);
        // A closed connection gives -1 and is left out of both totals; it does not end the run,
        // because being turned away is an expected outcome.
        if (got >= 0) {
            refused += got;
            ++answered;
        }
    }
    // Opened and not created, since the fixture made both events beforehand. The child asks for
    // just the right it needs on each: setting one, waiting on the other.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\remote-test-hostile-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\remote-test-done");
    if (!ready || !done || !SetEvent(ready) || WaitForSingleObject(done, 60000) != WAIT_OBJECT_0)
        return 253;
    // With no calls requested, the number of answered connections is the result, otherwise the
    // number of refusals. The result has to stay below 250 to be told from the error codes: the
    // largest test expects 224.
    return answered == 0 ? 250 : (calls == 0 ? answered : refused);
}

class OtherUsersShares : public RemoteCalls {
protected:
    void SetUp() override
    {
        RemoteCalls::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run a child as another user";
        platform::EveryoneMaySignal everyone;
        // Auto-reset, unlike the other events, and created with a descriptor that lets another
        // user signal it.
        hostileReady_ = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\remote-test-hostile-ready");
        done_ = CreateEventW(nullptr, TRUE, FALSE, u"Global\\remote-test-done");
        root_.ShareWithOtherUsers();
        // The permission is in place before the server starts, so the other user's first
        // connection is already allowed.
        LetCall(u"S-1-1-0");
        StartServer();
    }
    void TearDown() override
    {
        // When SetUp skips, the handles are still null. Otherwise the signal is set first, so that
        // a child still holding its connections after a failed test can finish.
        if (done_) {
            SetEvent(done_);
            CloseHandle(done_);
            CloseHandle(hostileReady_);
        }
        RemoteCalls::TearDown();
    }

    // Runs the hostile client until it holds what it made; its exit code once let go.
    int RunHostileClient(int connections, int calls, const std::function<void()>& meanwhile, std::size_t payload = 0)
    {
        testing_support::ChildProcess hostile("hostile_raw_client",
                                              {std::to_string(connections), std::to_string(calls), std::to_string(payload)});
        EXPECT_EQ(WaitForSingleObject(hostileReady_, 120000), WAIT_OBJECT_0) << "exit " << hostile.Wait(0);
        // Runs while the other user's connections and calls are still held; what it observes is
        // the server under that load.
        meanwhile();
        // The event is manual-reset and not reset afterwards, so a test can run the hostile client
        // once. A second one would let go immediately.
        SetEvent(done_);
        return hostile.Wait(30000);
    }

    // The owner's call holds the server's STA, so every call after it stays in flight (with its
    // payload) until EndServer.
    std::thread HoldServersApartment()
    {
        scanner_ = Activate();
        EXPECT_TRUE(scanner_);
        // Read does not return until the server is killed, so it needs its own thread. The scanner
        // is a member because that thread goes on using it after this function has returned. The
        // caller must pass the thread to EndServer, since destroying an unjoined std::thread
        // terminates the process.
        std::thread blocker([this] {
            CComBSTR block(u"block");
            scanner_->Read(nullptr, block, 0);
        });
        // Returning earlier would let other calls reach the STA before it is held, and these would
        // be answered instead of staying in flight.
        EXPECT_TRUE(WaitNamedEvent(kReadEntered, 20000));
        return blocker;
    }
    void EndServer(std::thread& blocker)
    {
        // The order is fixed: the kill makes Read return, the join ends the last use of the
        // scanner, and only then is the pointer released.
        server_->Kill(); // the calls in flight then end
        blocker.join();
        scanner_.Release();
        server_->Wait();
        server_.reset();
    }

    HANDLE hostileReady_ = nullptr;
    HANDLE done_ = nullptr;
    CComPtr<ITestScanner> scanner_;
};

TEST_F(OtherUsersShares, AnotherUsersCallsInFlightUseUpOnlyItsOwnShare)
{
    std::thread blocker = HoldServersApartment();
    constexpr int kConnections = 9; // 288 calls: more than the process's whole bound of 256
    constexpr int kCalls = 32;
    constexpr int kShare = 64;
    // An ASSERT inside the lambda leaves only the lambda, so the client is still let go and the
    // server still ended.
    const int refused = RunHostileClient(kConnections, kCalls, [&] {
        // The owner's call after them is taken (in flight behind the first), not refused: the
        // answer to the unknown object sent after it comes first.
        auto owner = testing_support::RawSocket::Connect(ClassSocket());
        ASSERT_TRUE(owner.valid());
        ASSERT_TRUE(owner.SendFrame({kCallFrame, 1, 1, 0, {}}));
        ASSERT_TRUE(owner.SendFrame({kCallFrame, 2, kUnknownObject, 3, {}}));
        const auto first = owner.ReceiveFrame(20000);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->id, 2u) << "the owner's call was answered 0x" << std::hex << first->arg0;
    });
    // Nine connections of 32 calls make 288, and a share of 64 leaves 224 refused. 32 is also the
    // bound for one connection, so no refusal comes from that limit.
    EXPECT_EQ(refused, kConnections * kCalls - kShare) << "the other user's calls beyond its share are refused";
    EndServer(blocker);
}

TEST_F(OtherUsersShares, AnotherUsersCallPayloadsWaitingForTheirRepliesStopAtItsShare)
{
    std::thread blocker = HoldServersApartment();
    constexpr std::size_t kPayload = 16u << 20;
    // Derived from the configured share, so the test follows a change of the limit. With a share
    // of 64 MiB, four payloads of 16 MiB would fit, six would be sent and two refused. The calls
    // sent must stay within the 32 allowed on one connection, or that bound would refuse some as
    // well.
    const int fit = static_cast<int>(platform::LimitsOf(platform::PeerShare::WaitingBytes).eachOtherUser / kPayload);
    constexpr int kBeyond = 2;
    const int refused = RunHostileClient(1, fit + kBeyond, [] {}, kPayload);
    EXPECT_EQ(refused, kBeyond) << "the calls whose payloads would pass the other user's share of bytes are refused";
    EndServer(blocker);
}

TEST_F(OtherUsersShares, AnotherUsersConnectionsAreBoundedAndTheOwnersStillTaken)
{
    constexpr int kConnections = 40;
    constexpr int kBound = 32;
    // With no calls, each connection sends just the marker, and its answer proves that the server
    // took the connection. The result is thus the number of connections accepted.
    const int answered = RunHostileClient(kConnections, 0, [&] {
        auto scanner = Activate();
        ASSERT_TRUE(scanner);
        LONG status = -1;
        EXPECT_EQ(scanner->UnlockScanner(&status), S_OK) << "the owner connects and calls meanwhile";
    });
    EXPECT_EQ(answered, kBound) << "connections beyond the other user's bound are closed at once";
}

// As "nobody": sends calls to the class object (answered on the server's STA) and reads no
// answer, until the server takes no more of them (its answers fill the connection); then tells
// and holds the connection until "Global\\remote-test-done". 0, or 251 and up on a failed step.
Q480_TEST_CHILD(non_reading_raw_client)
{
    if (!testing_support::BecomeNobody())
        return 251;
    auto peer = testing_support::RawSocket::Connect(ClassSocket());
    if (!peer.valid())
        return 252;
    // 64 calls are joined into one block that is sent over and over. The ids repeat, which does
    // not matter because the answers are not read.
    std::vector<std::uint8_t> batch;
    for (std::uint32_t call = 1; call <= 64; ++call) {
        const auto frame = testing_support::EncodeFrame({kCallFrame, call, 1, 0, {}});
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    constexpr int kStalledMs = 2000; // the server's reader waits on this peer
    for (std::size_t sent = 0;;) {
        // MSG_DONTWAIT makes a full connection visible as EAGAIN where a plain send would block,
        // and MSG_NOSIGNAL turns a closed one into an error where a signal would end the process.
        const ssize_t n =
            ::send(peer.fd(), batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may stop in the middle of a frame. The position continues from there and
            // wraps at the end of the block, so the server still sees an unbroken sequence of
            // whole frames.
            sent = (sent + static_cast<std::size_t>(n)) % batch.size();
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            return 253;
        pollfd writable{peer.fd(), POLLOUT, 0};
        // poll gives 0 only when the time runs out: for two seconds the socket had no room, so the
        // server has stopped reading from this peer.
        if (::poll(&writable, 1, kStalledMs) == 0)
            break;
    }
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\remote-test-hostile-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\remote-test-done");
    return ready && done && SetEvent(ready) && WaitForSingleObject(done, 60000) == WAIT_OBJECT_0 ? 0 : 254;
}

TEST_F(OtherUsersShares, APeerThatReadsNoAnswerHoldsNeitherTheServersApartmentNorOtherCallers)
{
    testing_support::ChildProcess hostile("non_reading_raw_client");
    ASSERT_EQ(WaitForSingleObject(hostileReady_, 120000), WAIT_OBJECT_0) << "exit " << hostile.Wait(0);
    // The owner's call to the class object is answered on the same STA.
    auto owner = testing_support::RawSocket::Connect(ClassSocket());
    ASSERT_TRUE(owner.valid());
    ASSERT_TRUE(owner.SendFrame({kCallFrame, 1, 1, 0, {}}));
    // The time limit turns an apartment stuck on the silent peer into a failed assertion.
    const auto answer = owner.ReceiveFrame(20000);
    ASSERT_TRUE(answer) << "the server's apartment waits on the peer that reads nothing";
    EXPECT_EQ(answer->id, 1u);
    // Also goes the ordinary way, with a new connection, a new object and a call on it, while the
    // silent peer still holds its connection.
    auto scanner = Activate();
    ASSERT_TRUE(scanner);
    LONG status = -1;
    EXPECT_EQ(scanner->UnlockScanner(&status), S_OK);
    SetEvent(done_);
    EXPECT_EQ(hostile.Wait(30000), 0);
}

TEST_F(RemoteCalls, UnknownClassIsNotRegistered)
{
    constexpr CLSID unknown{0x0BADC0DE, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // With CLSCTX_ALL the in-process lookup is tried as well, and its failure must give the same
    // answer.
    for (CLSCTX context : {CLSCTX_LOCAL_SERVER, CLSCTX_ALL}) {
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(unknown, nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&object)),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(object, nullptr);
    }
}

TEST(SessionMoniker, DisplayNames)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
    const std::u16string session = platform::FromUtf8(std::to_string(platform::CurrentSessionId()));
    struct Case {
        std::u16string name;
        HRESULT expected;
        // The number of characters the parser accepted; on a syntax error, the position where it
        // stopped.
        ULONG eaten;
    };
    const std::u16string guid = u"5A1C2B3D-1111-4222-8333-444455556666";
    // "Session:Console!" has 16 characters, "clsid:" 6 and the GUID 36, together 58; braces add 2
    // and a closing colon 1. With a session number the fixed part is 8 + 1 + 6 + 36 = 51.
    // Appending 9 turns session 1 into 19: well formed and consumed whole, but with no such
    // session. The bad names stop at 15, before the exclamation mark, at 22, where the GUID should
    // begin, and at 8, where the session is empty.
    const std::vector<Case> cases = {
        {u"Session:Console!clsid:" + guid, S_OK, 58},
        {u"session:console!CLSID:{" + guid + u"}", S_OK, 60},
        {u"Session:Console!clsid:" + guid + u":", S_OK, 59},
        {u"Session:" + session + u"!clsid:" + guid, S_OK, static_cast<ULONG>(51 + session.size())},
        {u"Session:" + session + u"9!clsid:" + guid, MK_E_NOOBJECT, static_cast<ULONG>(52 + session.size())},
        {u"clsid:" + guid, MK_E_SYNTAX, 0},
        {u"Session:Console!progid:x", MK_E_SYNTAX, 15},
        {u"Session:Console!clsid:not-a-guid", MK_E_SYNTAX, 22},
        {u"Session:!clsid:" + guid, MK_E_SYNTAX, 8},
    };
    for (const auto& test : cases) {
        CComPtr<IMoniker> moniker;
        // A value that no case expects, so a parser that left the count unwritten would be
        // noticed, even where 0 is expected.
        ULONG eaten = 99;
        EXPECT_EQ(MkParseDisplayName(context, test.name.c_str(), &eaten, &moniker), test.expected)
            << platform::ToUtf8(test.name);
        EXPECT_EQ(eaten, test.eaten) << platform::ToUtf8(test.name);
        EXPECT_EQ(static_cast<bool>(moniker), SUCCEEDED(test.expected));
    }
    IBindCtx* none = nullptr;
    // The argument is reserved and has to be 0.
    EXPECT_EQ(CreateBindCtx(1, &none), E_INVALIDARG);
    CoUninitialize();
}

using PeerAccounts = testing_support::MachineRootTest;

// Other users who spend all of their pool (64 objects, 128 kept mappings: four users at their
// share of each) leave a non-root interactive user its own share, and no more.
TEST_F(PeerAccounts, OtherUsersSpendingTheirPoolLeaveTheInteractiveUserItsShare)
{
    constexpr std::uint32_t kInteractive = 3000, kFirstOther = 2001;
    // The last part of the SID is the user id, so this makes user 3000 the one at the console, as
    // the check below confirms.
    ASSERT_TRUE(platform::SetSessionUser(1, platform::SessionUser{u"console", u"S-1-5-21-1000-1000-1000-3000"}));
    ASSERT_TRUE(platform::SetActiveConsoleSession(1));
    ASSERT_EQ(platform::InteractiveUserId(), kInteractive);
    for (const platform::PeerShare share : {platform::PeerShare::Objects, platform::PeerShare::KeptMappings}) {
        SCOPED_TRACE(static_cast<int>(share));
        const platform::PeerShareLimits limits = platform::LimitsOf(share);
        std::vector<platform::PeerCharge> held;
        // Each user takes its full share before the next one starts, and the inner condition stops
        // exactly at the pool's size. For 64 objects, four users hold 16 each: 2001 to 2004. The
        // vector keeps the charges, and destroying one gives it back.
        for (std::uint32_t user = kFirstOther; held.size() < limits.allOtherUsers; ++user)
            for (std::size_t i = 0; i < limits.eachOtherUser && held.size() < limits.allOtherUsers; ++i)
                ASSERT_TRUE(held.emplace_back(platform::PeerCharge::Take(user, share)));
        // User 2999 holds nothing yet, so the refusal can come only from the common pool and not
        // from its own share.
        EXPECT_FALSE(platform::PeerCharge::Take(2999, share)) << "all other users' pool is spent";
        std::vector<platform::PeerCharge> interactive;
        for (std::size_t i = 0; i < limits.eachOtherUser; ++i)
            EXPECT_TRUE(interactive.emplace_back(platform::PeerCharge::Take(kInteractive, share))) << i;
        EXPECT_FALSE(platform::PeerCharge::Take(kInteractive, share)) << "its own share bounds it";
        interactive.clear();
        // The interactive user's charges have just been returned. If they had been counted in the
        // pool, there would be room now.
        EXPECT_FALSE(platform::PeerCharge::Take(2999, share)) << "what it gave back was never the pool's";
        // One charge of the pool is returned, and that single place is enough for user 2999.
        held.pop_back();
        EXPECT_TRUE(platform::PeerCharge::Take(2999, share)) << "what another user gave back is";
    }
}

} // namespace
