// One way to write a COM object: reference counting, QueryInterface over a table of
// interfaces, aggregation, class factories and the IDispatch part of dual interfaces.
//
// A class derives from ComObjectRoot and its interfaces, lists them in `Interfaces`, and
// implements only its interfaces' own methods; IUnknown comes from the wrapper that creates it:
//
//   class Widget : public platform::ComObjectRoot, public IWidget, public IConnectionPointContainer {
//   public:
//       using Interfaces = platform::InterfaceMap<IWidget, platform::Through<IDispatch, IWidget>,
//                                                 IConnectionPointContainer>;
//       HRESULT FinalConstruct();   // optional: runs after construction, a failure discards the object
//       void FinalRelease();        // optional: runs before destruction
//       static platform::ComModule& Module();   // optional: the object holds a module lock while alive
//       HRESULT Turn(LONG angle) override;
//   };
//   IWidget* widget = nullptr;
//   platform::ComObject<Widget>::CreateInstance(IidOf<IWidget>(), reinterpret_cast<void**>(&widget));
//
// QueryInterface for IUnknown answers the first entry of the map (one identity per object).
// A class whose map is not the whole answer (a proxy that asks its remote object) adds
// `HRESULT QueryOtherInterface(REFIID, void**)`, asked for every id the map does not hold.
// Wrappers: ComObject<T> (a heap object deleted with its last reference), ComAggObject<T>
// (an aggregated object: T's interfaces delegate IUnknown to the outer object), and
// ComObjectGlobal<T> (a static object, never deleted). ComClassFactory<T> creates both plain
// and aggregated objects (set `static constexpr bool kAggregatable = false` to refuse outers).
//
// Threading: reference counts are atomic; whatever else an object does follows its own contract.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/unknown.h"

namespace platform {

// Map entry: Interface answered through the base Via (for interfaces a class reaches through
// more than one base, such as IDispatch below a dual interface).
template <class Interface, class Via>
struct Through {};

// Map entry: the interface Via answered under the id Id as well (a dispinterface that an
// IDispatch implementation stands for).
template <const IID& Id, class Via>
struct Under {};

template <class... Entries>
struct InterfaceMap {
    static_assert(sizeof...(Entries) > 0, "an object offers at least one interface");
};

// Locks that keep a module (a loaded library, or a server process) in use: every live object
// of a class that names the module, and every IClassFactory::LockServer(TRUE). Thread-safe.
class ComModule {
public:
    virtual ~ComModule() = default;
    // Both answer the new count.
    virtual LONG Lock() { return ++locks_; }
    virtual LONG Unlock() { return --locks_; }
    LONG LockCount() const { return locks_; }

private:
    std::atomic<LONG> locks_{0};
};

// State and hooks shared by every object; the wrappers implement IUnknown over it.
class ComObjectRoot {
public:
    ComObjectRoot() = default;
    ComObjectRoot(const ComObjectRoot&) = delete;
    ComObjectRoot& operator=(const ComObjectRoot&) = delete;
    virtual ~ComObjectRoot() = default;

    // Hooks a class hides with its own versions.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // The controlling unknown of an aggregated object; null for a plain one.
    IUnknown* OuterUnknown() const { return outer_; }

protected:
    ULONG InternalAddRef() { return ++references_; }
    ULONG InternalRelease() { return --references_; }
    // Takes a reference only while the object still has one (a thread of the object's own
    // that must not revive an object whose last reference is gone). Plain objects only.
    bool InternalTryAddRef()
    {
        ULONG count = references_.load();
        while (count != 0)
            if (references_.compare_exchange_weak(count, count + 1))
                return true;
        return false;
    }
    void SetOuterUnknown(IUnknown* outer) { outer_ = outer; }

    template <class T>
    friend class ComObject;
    template <class T>
    friend class ComAggObject;
    template <class T>
    friend class ComContainedObject;
    template <class T>
    friend class ComObjectGlobal;

private:
    std::atomic<ULONG> references_{0};
    IUnknown* outer_ = nullptr; // not counted: the outer object owns the inner one
};

namespace com_object_detail {

template <class Object, class Entry>
struct EntryOf {
    static const IID& Iid() { return IidOf<Entry>(); }
    static IUnknown* Cast(Object* object) { return static_cast<Entry*>(object); }
};

template <class Object, class Interface, class Via>
struct EntryOf<Object, Through<Interface, Via>> {
    static const IID& Iid() { return IidOf<Interface>(); }
    static IUnknown* Cast(Object* object) { return static_cast<Interface*>(static_cast<Via*>(object)); }
};

template <class Object, const IID& Id, class Via>
struct EntryOf<Object, Under<Id, Via>> {
    static const IID& Iid() { return Id; }
    static IUnknown* Cast(Object* object) { return static_cast<Via*>(object); }
};

template <class Object, class First, class... Rest>
IUnknown* Find(Object* object, REFIID iid, InterfaceMap<First, Rest...>*)
{
    using Entry = EntryOf<Object, First>;
    if (IsEqualIID(iid, Entry::Iid()))
        return Entry::Cast(object);
    if constexpr (sizeof...(Rest) > 0)
        return Find(object, iid, static_cast<InterfaceMap<Rest...>*>(nullptr));
    else
        return nullptr;
}

template <class Object, class First, class... Rest>
IUnknown* Identity(Object* object, InterfaceMap<First, Rest...>*)
{
    return EntryOf<Object, First>::Cast(object);
}

template <class T>
concept HasModule = requires { { T::Module() } -> std::convertible_to<ComModule&>; };

template <class T>
concept HasQueryOtherInterface = requires(T& object, REFIID iid, void** out) {
    { object.QueryOtherInterface(iid, out) } -> std::same_as<HRESULT>;
};

template <class T>
void LockModule()
{
    if constexpr (HasModule<T>)
        T::Module().Lock();
}

template <class T>
void UnlockModule()
{
    if constexpr (HasModule<T>)
        T::Module().Unlock();
}

} // namespace com_object_detail

// The object's interface for iid from the class's map (IUnknown: its identity), AddRef'd
// through that interface; E_NOINTERFACE otherwise. E_POINTER for a null out-pointer.
template <class T>
HRESULT QueryInterfaceOf(T* object, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    using Map = typename T::Interfaces;
    IUnknown* found = IsEqualIID(iid, IID_IUnknown) ? com_object_detail::Identity(object, static_cast<Map*>(nullptr))
                                                    : com_object_detail::Find(object, iid, static_cast<Map*>(nullptr));
    if (found) {
        found->AddRef();
        *out = found;
        return S_OK;
    }
    if constexpr (com_object_detail::HasQueryOtherInterface<T>)
        return object->QueryOtherInterface(iid, out);
    else
        return E_NOINTERFACE;
}

// A heap object of class T, deleted with its last reference.
template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
        com_object_detail::LockModule<T>();
    }
    ~ComObject() override
    {
        this->FinalRelease();
        com_object_detail::UnlockModule<T>();
    }

    HRESULT QueryInterface(REFIID iid, void** out) override { return QueryInterfaceOf<T>(this, iid, out); }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0)
            delete this;
        return left;
    }

    // A new object holding one reference, after FinalConstruct succeeded; null (with *result
    // set when given) when it failed or memory ran out. Constructors must not throw.
    template <class... Args>
    static ComObject* New(HRESULT* result, Args&&... args)
    {
        auto* object = new (std::nothrow) ComObject(std::forward<Args>(args)...);
        HRESULT hr = object ? S_OK : E_OUTOFMEMORY;
        if (object) {
            object->InternalAddRef(); // FinalConstruct may pass the object around
            hr = object->FinalConstruct();
            if (FAILED(hr)) {
                object->InternalRelease();
                delete object;
                object = nullptr;
            }
        }
        if (result)
            *result = hr;
        return object;
    }

    // A new object's interface iid in *out (null on failure).
    template <class... Args>
    static HRESULT CreateInstance(REFIID iid, void** out, Args&&... args)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        HRESULT hr = S_OK;
        ComObject* object = New(&hr, std::forward<Args>(args)...);
        if (!object)
            return hr;
        hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
};

// The part of an aggregated object that carries T's interfaces: IUnknown goes to the outer object.
template <class T>
class ComContainedObject final : public T {
public:
    template <class... Args>
    explicit ComContainedObject(IUnknown* outer, Args&&... args) : T(std::forward<Args>(args)...)
    {
        this->SetOuterUnknown(outer);
    }
    HRESULT QueryInterface(REFIID iid, void** out) override { return this->OuterUnknown()->QueryInterface(iid, out); }
    ULONG AddRef() override { return this->OuterUnknown()->AddRef(); }
    ULONG Release() override { return this->OuterUnknown()->Release(); }
};

// An aggregated object: this IUnknown is the inner (non-delegating) one, held by the outer object.
template <class T>
class ComAggObject final : public IUnknown {
public:
    template <class... Args>
    explicit ComAggObject(IUnknown* outer, Args&&... args) : contained_(outer, std::forward<Args>(args)...)
    {
        com_object_detail::LockModule<T>();
    }
    ComAggObject(const ComAggObject&) = delete;
    ComAggObject& operator=(const ComAggObject&) = delete;
    virtual ~ComAggObject()
    {
        contained_.FinalRelease();
        com_object_detail::UnlockModule<T>();
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return QueryInterfaceOf<T>(&contained_, iid, out);
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    T* Object() { return &contained_; }

    // The inner unknown of a new aggregated object (the outer object's to hold) in *inner.
    template <class... Args>
    static HRESULT CreateInstance(IUnknown* outer, IUnknown** inner, Args&&... args)
    {
        if (!inner)
            return E_POINTER;
        *inner = nullptr;
        if (!outer)
            return E_INVALIDARG;
        auto* object = new (std::nothrow) ComAggObject(outer, std::forward<Args>(args)...);
        if (!object)
            return E_OUTOFMEMORY;
        object->AddRef();
        const HRESULT hr = object->contained_.FinalConstruct();
        if (FAILED(hr)) {
            object->Release();
            return hr;
        }
        *inner = object;
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{0};
    ComContainedObject<T> contained_;
};

// A static object (a class factory, a process-wide table): counted, never deleted, and no
// module lock of its own.
template <class T>
class ComObjectGlobal final : public T {
public:
    template <class... Args>
    explicit ComObjectGlobal(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** out) override { return QueryInterfaceOf<T>(this, iid, out); }
    ULONG AddRef() override { return this->InternalAddRef() + 1; }
    ULONG Release() override { return this->InternalRelease() + 1; }
};

// The class object of T: creates plain and (unless T says otherwise) aggregated objects;
// LockServer counts on T's module when it names one.
template <class T>
class ComClassFactory : public ComObjectRoot, public IClassFactory {
public:
    using Interfaces = InterfaceMap<IClassFactory>;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!outer)
            return ComObject<T>::CreateInstance(iid, out);
        // An outer object asks for the inner unknown, nothing else.
        if (!Aggregatable() || !IsEqualIID(iid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return ComAggObject<T>::CreateInstance(outer, reinterpret_cast<IUnknown**>(out));
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            com_object_detail::LockModule<T>();
        else
            com_object_detail::UnlockModule<T>();
        return S_OK;
    }

private:
    static constexpr bool Aggregatable()
    {
        if constexpr (requires { T::kAggregatable; })
            return T::kAggregatable;
        else
            return true;
    }
};

// The IDispatch part of a dual interface whose members are called through its table only:
// no type information, no late-bound members.
template <class Interface>
class DispatchWithoutTypeInfo : public Interface {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    ~DispatchWithoutTypeInfo() = default;
};

} // namespace platform
