// The COM object base: interface tables, lifetime hooks, module locks, aggregation and factories.
#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "platform/com/connection_points.h"
#include "platform/com/object.h"

namespace {

// Checks the COM object base with small classes: Gadget answers several interfaces, Outer
// aggregates a gadget, and Plain refuses to be aggregated. Gadgets count their construction, final
// release and destruction in g_record and hold a lock on g_module while they live. Each test
// starts with cleared counts and must end with no module lock left, so a forgotten reference fails
// the test even where no check in its body looks for it.
struct IGadget : IDispatch {
    static constexpr IID kIid{0x1E0C9A51, 0x3B3C, 0x4E0D, {0x9A, 0x11, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75}};
    virtual HRESULT Spin(LONG* turns) = 0;

protected:
    ~IGadget() = default;
};

constexpr IID DIID_GadgetEvents{0x1E0C9A52, 0x3B3C, 0x4E0D, {0x9A, 0x11, 0x20, 0x31, 0x42, 0x53, 0x64, 0x76}};

platform::ComModule g_module;

// Counts what happens to gadgets, so each test sees the hooks run.
struct Record {
    int constructed = 0;
    int finalReleased = 0;
    int destroyed = 0;
};
Record g_record;
// What a gadget's FinalConstruct returns; a test sets a failure here to make creation break off
// after the constructor has run.
HRESULT g_finalConstructResult = S_OK;

// IDispatch is a base of IGadget and is answered through it. DIID_GadgetEvents has no interface
// type of its own, so the table answers that id with the IGadget pointer.
class Gadget : public platform::ComObjectRoot,
               public platform::DispatchWithoutTypeInfo<IGadget>,
               public IConnectionPointContainer {
public:
    using Interfaces = platform::InterfaceMap<IGadget, platform::Through<IDispatch, IGadget>,
                                              platform::Under<DIID_GadgetEvents, IGadget>, IConnectionPointContainer>;
    static platform::ComModule& Module() { return g_module; }

    Gadget() { ++g_record.constructed; }
    ~Gadget() override { ++g_record.destroyed; }
    HRESULT FinalConstruct() { return g_finalConstructResult; }
    void FinalRelease() { ++g_record.finalReleased; }

    HRESULT Spin(LONG* turns) override
    {
        *turns = 3;
        return S_OK;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) override { return CONNECT_E_NOCONNECTION; }
};

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record is global and outlives a test, so counts from the one before would otherwise
        // add up.
        g_record = {};
        g_finalConstructResult = S_OK;
    }
    // Runs after the test body, when its smart pointers are already gone, so a count above 0 means
    // a reference was leaked.
    void TearDown() override { EXPECT_EQ(g_module.LockCount(), 0); }
};

TEST_F(ObjectTest, QueryInterfaceAnswersTheTableWithOneIdentity)
{
    CComPtr<IGadget> gadget;
    ASSERT_EQ(platform::ComObject<Gadget>::CreateInstance(IidOf<IGadget>(), reinterpret_cast<void**>(&gadget)), S_OK);
    EXPECT_EQ(g_module.LockCount(), 1);

    struct Case {
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {{&IID_IUnknown, S_OK},         {&IID_IDispatch, S_OK},
                          {&DIID_GadgetEvents, S_OK},    {&IID_IConnectionPointContainer, S_OK},
                          {&IID_IClassFactory, E_NOINTERFACE}};
    CComPtr<IUnknown> identity;
    ASSERT_EQ(gadget.QueryInterface(&identity), S_OK);
    for (const Case& c : cases) {
        // Starts as a non-null value, so the check for null below proves that a refused query
        // clears the pointer.
        void* answer = reinterpret_cast<void*>(1);
        EXPECT_EQ(gadget->QueryInterface(*c.iid, &answer), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(answer, nullptr);
            continue;
        }
        // Every interface leads back to the same IUnknown.
        CComPtr<IUnknown> viaAnswer;
        CComPtr<IUnknown> held;
        // Attach takes over the reference that QueryInterface added without adding another; a
        // plain assignment would leave one too many and the module locked.
        held.Attach(static_cast<IUnknown*>(answer));
        ASSERT_EQ(held.QueryInterface(&viaAnswer), S_OK);
        EXPECT_EQ(viaAnswer.Get(), identity.Get());
    }
    EXPECT_EQ(gadget->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    LONG turns = 0;
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(gadget.QueryInterface(&dispatch), S_OK);
    EXPECT_EQ(static_cast<IGadget*>(dispatch.Get())->Spin(&turns), S_OK); // IDispatch sits inside IGadget
    EXPECT_EQ(turns, 3);
}

TEST_F(ObjectTest, LastReleaseRunsFinalReleaseAndFreesTheModule)
{
    // A raw pointer, so that the test controls each count: 1 after creation, 2 after AddRef, then
    // 1 and 0. After the last Release the pointer must not be used.
    IGadget* gadget = nullptr;
    ASSERT_EQ(platform::ComObject<Gadget>::CreateInstance(IidOf<IGadget>(), reinterpret_cast<void**>(&gadget)), S_OK);
    EXPECT_EQ(gadget->AddRef(), 2u);
    EXPECT_EQ(gadget->Release(), 1u);
    EXPECT_EQ(g_record.destroyed, 0);
    EXPECT_EQ(gadget->Release(), 0u);
    EXPECT_EQ(g_record.finalReleased, 1);
    EXPECT_EQ(g_record.destroyed, 1);
}

TEST_F(ObjectTest, FailedFinalConstructOrUnknownInterfaceLeavesNoObject)
{
    // Non-null at first, so the test sees that a failed creation writes null.
    void* out = reinterpret_cast<void*>(1);
    g_finalConstructResult = E_ACCESSDENIED;
    EXPECT_EQ(platform::ComObject<Gadget>::CreateInstance(IidOf<IGadget>(), &out), E_ACCESSDENIED);
    EXPECT_EQ(out, nullptr);
    g_finalConstructResult = S_OK;
    EXPECT_EQ(platform::ComObject<Gadget>::CreateInstance(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Both attempts run the constructor: one fails in FinalConstruct, the other at the query for
    // an interface that Gadget lacks. Each object must also be destroyed, which makes 2 and 2.
    EXPECT_EQ(g_record.constructed, 2);
    EXPECT_EQ(g_record.destroyed, 2);
}

// An outer object that aggregates a gadget and hands out its interfaces as its own.
class Outer : public platform::ComObjectRoot, public IClassFactory {
public:
    using Interfaces = platform::InterfaceMap<IClassFactory>;
    HRESULT FinalConstruct()
    {
        platform::ComObjectGlobal<platform::ComClassFactory<Gadget>> factory;
        // An aggregated object has to be asked for IUnknown: that pointer is the inner object's
        // own identity, with which the outer one controls its lifetime. The first argument is the
        // outer object, to which the gadget's other interfaces pass their calls.
        return factory.CreateInstance(static_cast<IClassFactory*>(this), IID_IUnknown,
                                      reinterpret_cast<void**>(&inner));
    }
    // Lets go of the gadget while the outer object is still whole.
    void FinalRelease() { inner.Release(); }
    // Interfaces outside Outer's own table are looked for in the gadget; this is how a query on
    // the outer object yields IGadget.
    HRESULT QueryOtherInterface(REFIID iid, void** out) { return inner->QueryInterface(iid, out); }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) override { return E_NOTIMPL; }

    CComPtr<IUnknown> inner;
};

TEST_F(ObjectTest, AggregatedInterfacesCountOnTheOuterObject)
{
    CComPtr<IClassFactory> outer;
    ASSERT_EQ(platform::ComObject<Outer>::CreateInstance(IID_IClassFactory, reinterpret_cast<void**>(&outer)), S_OK);
    CComPtr<IGadget> gadget;
    // The reference behind this pointer is counted on the outer object, which is why it alone can
    // keep both alive further down.
    ASSERT_EQ(outer.QueryInterface(&gadget), S_OK);

    // QueryInterface through the inner object's interface reaches the outer one's table.
    CComPtr<IUnknown> identityFromGadget;
    CComPtr<IUnknown> identityFromOuter;
    ASSERT_EQ(gadget.QueryInterface(&identityFromGadget), S_OK);
    ASSERT_EQ(outer.QueryInterface(&identityFromOuter), S_OK);
    EXPECT_EQ(identityFromGadget.Get(), identityFromOuter.Get());
    CComPtr<IClassFactory> factoryFromGadget;
    EXPECT_EQ(gadget.QueryInterface(&factoryFromGadget), S_OK);

    // Releasing everything but the gadget keeps both alive; the gadget's last release ends both.
    identityFromGadget.Release();
    identityFromOuter.Release();
    factoryFromGadget.Release();
    outer.Release();
    // g_record counts gadgets only. The gadget pointer still holds the outer object, which in turn
    // holds the inner one, so nothing has been destroyed yet.
    EXPECT_EQ(g_record.destroyed, 0);
    gadget.Release();
    EXPECT_EQ(g_record.destroyed, 1);
    EXPECT_EQ(g_record.finalReleased, 1);
}

class Plain : public platform::ComObjectRoot, public IDispatch {
public:
    using Interfaces = platform::InterfaceMap<IDispatch>;
    // Tells the class factory to refuse an outer object, whatever interface is asked for.
    static constexpr bool kAggregatable = false;
    static platform::ComModule& Module() { return g_module; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

TEST_F(ObjectTest, ClassFactoryRefusesOutersItCannotServe)
{
    platform::ComObjectGlobal<platform::ComClassFactory<Gadget>> gadgets;
    platform::ComObjectGlobal<platform::ComClassFactory<Plain>> plains;
    CComPtr<IClassFactory> outer;
    ASSERT_EQ(platform::ComObject<Outer>::CreateInstance(IID_IClassFactory, reinterpret_cast<void**>(&outer)), S_OK);

    void* out = reinterpret_cast<void*>(1);
    // Refused because of the interface: together with an outer object only IUnknown may be
    // requested, and this asks for IGadget.
    EXPECT_EQ(gadgets.CreateInstance(outer, IidOf<IGadget>(), &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // Here IUnknown is requested, as the rule demands, so the refusal comes from kAggregatable
    // alone.
    EXPECT_EQ(plains.CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(gadgets.CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

    ASSERT_EQ(plains.CreateInstance(nullptr, IID_IDispatch, &out), S_OK);
    // The reference came back as a raw pointer and has to be released by hand, or the object would
    // keep its module lock.
    static_cast<IDispatch*>(out)->Release();

    // LockServer counts on the class's module; a static factory itself holds none.
    const LONG before = g_module.LockCount();
    // The outer object above still owns a gadget, so the module is already locked; the checks
    // therefore compare with the earlier count, not with 0. The TRUE and FALSE calls must pair up,
    // or TearDown finds a lock left.
    EXPECT_EQ(plains.LockServer(TRUE), S_OK);
    EXPECT_EQ(g_module.LockCount(), before + 1);
    EXPECT_EQ(plains.LockServer(FALSE), S_OK);
    EXPECT_EQ(g_module.LockCount(), before);
}

} // namespace
