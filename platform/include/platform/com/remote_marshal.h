// The kit for carrying an interface across processes: the wire encoding of arguments, one
// marshaller per parameter shape, the proxy base and the stub table of an interface.
//
// Adding an interface takes a proxy class with one line per method and a stub table with
// one entry per method, both naming the parameter shapes in order:
//
//   class WidgetProxy : public platform::RemoteProxy<IWidget> {
//   public:
//       using RemoteProxy::RemoteProxy;
//       HRESULT Turn(LONG angle, BSTR* answer) override
//       { return Call<marshal::InValue<LONG>, marshal::OutBstr>(3, angle, answer); }
//   };
//   platform::RegisterRemoteInterface(IidOf<IWidget>(), &platform::MakeRemoteProxy<WidgetProxy>,
//       {{3, &platform::RemoteStub<IWidget, &IWidget::Turn, marshal::InValue<LONG>, marshal::OutBstr>}});
//
// Methods are numbered by their table slot (QueryInterface 0, AddRef 1, Release 2, then the
// interface's own). AddRef and Release stay in the proxy; QueryInterface for another
// interface crosses to the object. Out-parameters are set to null/0 before the call and
// always carry back what the server left in them, also when the method fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/com/remote.h"

namespace platform {

// One end of a connection to another process, as proxies and marshallers use it.
class RemoteLink {
public:
    virtual ~RemoteLink() = default;
    // Runs method `slot` of object `objectId` on the other end and waits for the answer (an
    // STA keeps serving calls into itself meanwhile). S_OK when the answer came: *result is
    // the method's HRESULT and reply its out-parameters. Otherwise the transport failure
    // (RPC_E_SERVER_UNAVAILABLE, RPC_E_CALL_FAILED).
    virtual HRESULT Invoke(std::uint32_t objectId, unsigned slot, const std::vector<std::uint8_t>& request,
                           HRESULT* result, std::vector<std::uint8_t>& reply) = 0;
    // Gives back one reference the proxy of objectId held.
    virtual void ReleaseRemote(std::uint32_t objectId) = 0;
    // Offers object (an interface pointer of iid, AddRef'd here) to the other end: its id,
    // or 0 when iid cannot cross (no stub registered).
    virtual std::uint32_t Export(IUnknown* object, REFIID iid) = 0;
    // A proxy implementing iid for the other end's objectId, taking over one reference.
    virtual HRESULT Import(std::uint32_t objectId, REFIID iid, void** object) = 0;
};

// Arguments in wire form. A write that cannot be encoded sets status() and is skipped.
class WireWriter {
public:
    explicit WireWriter(RemoteLink* link) : link_(link) {}

    void PutU8(std::uint8_t value) { bytes_.push_back(value); }
    void PutU16(std::uint16_t value);
    void PutU32(std::uint32_t value);
    void PutU64(std::uint64_t value);
    void PutBytes(const void* data, std::size_t size);
    void PutGuid(REFGUID guid) { PutBytes(&guid, sizeof guid); }
    // Null and empty BSTRs stay apart.
    void PutBstr(BSTR text);
    // Held types (see variant.h) except VT_BYREF; VT_UNKNOWN/VT_DISPATCH as interfaces.
    void PutVariant(const VARIANT& value);
    // An interface pointer of iid (null allowed) exported through the link.
    void PutInterface(IUnknown* object, REFIID iid);

    void Fail(HRESULT hr)
    {
        if (SUCCEEDED(status_))
            status_ = hr;
    }
    HRESULT status() const { return status_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // The interface id of the last InIid argument, for the interface out-parameter after it.
    IID currentIid = IID_IUnknown;

private:
    RemoteLink* link_;
    std::vector<std::uint8_t> bytes_;
    HRESULT status_ = S_OK;
};

// Reads wire form; every Get answers false once the data runs short or is malformed.
class WireReader {
public:
    WireReader(RemoteLink* link, const std::vector<std::uint8_t>& bytes) : link_(link), bytes_(bytes) {}

    bool GetU8(std::uint8_t& value);
    bool GetU16(std::uint16_t& value);
    bool GetU32(std::uint32_t& value);
    bool GetU64(std::uint64_t& value);
    bool GetBytes(void* data, std::size_t size);
    bool GetGuid(GUID& guid) { return GetBytes(&guid, sizeof guid); }
    // *text is a new BSTR (or null) the caller owns.
    bool GetBstr(BSTR* text);
    // *value (VT_EMPTY on entry) receives a new value the caller clears.
    bool GetVariant(VARIANT* value);
    // *object receives a proxy (or null) the caller releases.
    bool GetInterface(REFIID iid, void** object);
    bool AtEnd() const { return position_ == bytes_.size(); }

    IID currentIid = IID_IUnknown;

private:
    RemoteLink* link_;
    const std::vector<std::uint8_t>& bytes_;
    std::size_t position_ = 0;
};

// Parameter shapes. Each names the proxy's parameter type (Arg), what the stub keeps for the
// call (Held), and the four steps: Send (proxy, before), Take (stub, before), Give (stub,
// after), Accept (proxy, after); Reset/Discard clear a proxy's out-parameter before the call
// and after a reply that could not be read.
namespace marshal {

template <class T>
struct ValueWire {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8), "LONG, DWORD, ULONG, BOOL, 64-bit");
    static void Put(WireWriter& out, T value)
    {
        if constexpr (sizeof(T) == 4)
            out.PutU32(static_cast<std::uint32_t>(value));
        else
            out.PutU64(static_cast<std::uint64_t>(value));
    }
    static bool Get(WireReader& in, T& value)
    {
        if constexpr (sizeof(T) == 4) {
            std::uint32_t bits = 0;
            const bool ok = in.GetU32(bits);
            value = static_cast<T>(bits);
            return ok;
        } else {
            std::uint64_t bits = 0;
            const bool ok = in.GetU64(bits);
            value = static_cast<T>(bits);
            return ok;
        }
    }
};

// [in] LONG, DWORD, ...
template <class T>
struct InValue {
    using Arg = T;
    using Held = T;
    static bool Reset(Arg) { return true; }
    static void Send(WireWriter& out, Arg value) { ValueWire<T>::Put(out, value); }
    static bool Take(WireReader& in, Held& held) { return ValueWire<T>::Get(in, held); }
    static Arg Pass(Held& held) { return held; }
    static void Give(WireWriter&, Held&) {}
    static bool Accept(WireReader&, Arg) { return true; }
    static void Discard(Arg) {}
};

// [out] LONG*, DWORD*, ...
template <class T>
struct OutValue {
    using Arg = T*;
    using Held = T;
    static bool Reset(Arg value) { return value ? (*value = T{}, true) : false; }
    static void Send(WireWriter&, Arg) {}
    static bool Take(WireReader&, Held& held) { return (held = T{}, true); }
    static Arg Pass(Held& held) { return &held; }
    static void Give(WireWriter& out, Held& held) { ValueWire<T>::Put(out, held); }
    static bool Accept(WireReader& in, Arg value) { return ValueWire<T>::Get(in, *value); }
    static void Discard(Arg value) { *value = T{}; }
};

// Owns a BSTR for the length of a stub call.
struct HeldBstr {
    HeldBstr() = default;
    HeldBstr(const HeldBstr&) = delete;
    HeldBstr& operator=(const HeldBstr&) = delete;
    ~HeldBstr() { SysFreeString(text); }
    BSTR text = nullptr;
};

// [in] BSTR
struct InBstr {
    using Arg = BSTR;
    using Held = HeldBstr;
    static bool Reset(Arg) { return true; }
    static void Send(WireWriter& out, Arg text) { out.PutBstr(text); }
    static bool Take(WireReader& in, Held& held) { return in.GetBstr(&held.text); }
    static Arg Pass(Held& held) { return held.text; }
    static void Give(WireWriter&, Held&) {}
    static bool Accept(WireReader&, Arg) { return true; }
    static void Discard(Arg) {}
};

// [out] BSTR*
struct OutBstr {
    using Arg = BSTR*;
    using Held = HeldBstr;
    static bool Reset(Arg text) { return text ? (*text = nullptr, true) : false; }
    static void Send(WireWriter&, Arg) {}
    static bool Take(WireReader&, Held&) { return true; }
    static BSTR* Pass(Held& held) { return &held.text; }
    static void Give(WireWriter& out, Held& held) { out.PutBstr(held.text); }
    static bool Accept(WireReader& in, Arg text) { return in.GetBstr(text); }
    static void Discard(Arg text)
    {
        SysFreeString(*text);
        *text = nullptr;
    }
};

// Owns a VARIANT for the length of a stub call.
struct HeldVariant {
    HeldVariant() { VariantInit(&value); }
    HeldVariant(const HeldVariant&) = delete;
    HeldVariant& operator=(const HeldVariant&) = delete;
    ~HeldVariant() { VariantClear(&value); }
    VARIANT value;
};

// [in] VARIANT*
struct InVariant {
    using Arg = VARIANT*;
    using Held = HeldVariant;
    static bool Reset(Arg value) { return value != nullptr; }
    static void Send(WireWriter& out, Arg value) { out.PutVariant(*value); }
    static bool Take(WireReader& in, Held& held) { return in.GetVariant(&held.value); }
    static Arg Pass(Held& held) { return &held.value; }
    static void Give(WireWriter&, Held&) {}
    static bool Accept(WireReader&, Arg) { return true; }
    static void Discard(Arg) {}
};

// [in, out] VARIANT*: the caller's value is replaced by the server's.
struct InOutVariant {
    using Arg = VARIANT*;
    using Held = HeldVariant;
    static bool Reset(Arg value) { return value != nullptr; }
    static void Send(WireWriter& out, Arg value) { out.PutVariant(*value); }
    static bool Take(WireReader& in, Held& held) { return in.GetVariant(&held.value); }
    static Arg Pass(Held& held) { return &held.value; }
    static void Give(WireWriter& out, Held& held) { out.PutVariant(held.value); }
    static bool Accept(WireReader& in, Arg value)
    {
        VARIANT answer;
        VariantInit(&answer);
        if (!in.GetVariant(&answer))
            return false;
        VariantClear(value);
        *value = answer;
        return true;
    }
    static void Discard(Arg) {}
};

// [in] REFIID; the interface out-parameter that follows is of this interface.
struct InIid {
    using Arg = REFIID;
    using Held = IID;
    static bool Reset(Arg) { return true; }
    static void Send(WireWriter& out, Arg iid)
    {
        out.PutGuid(iid);
        out.currentIid = iid;
    }
    static bool Take(WireReader& in, Held& held)
    {
        const bool ok = in.GetGuid(held);
        in.currentIid = held;
        return ok;
    }
    static Arg Pass(Held& held) { return held; }
    static void Give(WireWriter& out, Held& held) { out.currentIid = held; }
    static bool Accept(WireReader& in, Arg iid)
    {
        in.currentIid = iid;
        return true;
    }
    static void Discard(Arg) {}
};

// [out] IID* (or GUID*)
struct OutIid {
    using Arg = IID*;
    using Held = IID;
    static bool Reset(Arg iid) { return iid ? (*iid = IID_NULL, true) : false; }
    static void Send(WireWriter&, Arg) {}
    static bool Take(WireReader&, Held& held) { return (held = IID_NULL, true); }
    static Arg Pass(Held& held) { return &held; }
    static void Give(WireWriter& out, Held& held) { out.PutGuid(held); }
    static bool Accept(WireReader& in, Arg iid) { return in.GetGuid(*iid); }
    static void Discard(Arg iid) { *iid = IID_NULL; }
};

// Owns an interface reference for the length of a stub call.
struct HeldInterface {
    HeldInterface() = default;
    HeldInterface(const HeldInterface&) = delete;
    HeldInterface& operator=(const HeldInterface&) = delete;
    ~HeldInterface()
    {
        if (object)
            static_cast<IUnknown*>(object)->Release();
    }
    void* object = nullptr;
    IID iid = IID_IUnknown;
};

// [out] T** (T = void: void** of the interface named by the InIid before it).
template <class T = void>
struct OutInterface {
    using Arg = T**;
    using Held = HeldInterface;
    static const IID& IidFor(const IID& current)
    {
        if constexpr (std::is_void_v<T>)
            return current;
        else
            return IidOf<T>();
    }
    static bool Reset(Arg object) { return object ? (*object = nullptr, true) : false; }
    static void Send(WireWriter&, Arg) {}
    static bool Take(WireReader& in, Held& held)
    {
        held.iid = IidFor(in.currentIid);
        return true;
    }
    static Arg Pass(Held& held) { return reinterpret_cast<Arg>(&held.object); }
    static void Give(WireWriter& out, Held& held) { out.PutInterface(static_cast<IUnknown*>(held.object), held.iid); }
    static bool Accept(WireReader& in, Arg object)
    {
        return in.GetInterface(IidFor(in.currentIid), reinterpret_cast<void**>(object));
    }
    static void Discard(Arg object)
    {
        if (*object)
            reinterpret_cast<IUnknown*>(*object)->Release();
        *object = nullptr;
    }
};

// [in] T*
template <class T>
struct InInterface {
    using Arg = T*;
    using Held = HeldInterface;
    static bool Reset(Arg) { return true; }
    static void Send(WireWriter& out, Arg object) { out.PutInterface(object, IidOf<T>()); }
    static bool Take(WireReader& in, Held& held) { return in.GetInterface(IidOf<T>(), &held.object); }
    static Arg Pass(Held& held) { return static_cast<Arg>(held.object); }
    static void Give(WireWriter&, Held&) {}
    static bool Accept(WireReader&, Arg) { return true; }
    static void Discard(Arg) {}
};

} // namespace marshal

// The part of every proxy that is not its interface: the link and the remote object.
class RemoteProxyCore {
public:
    RemoteProxyCore(std::shared_ptr<RemoteLink> link, std::uint32_t objectId, REFIID)
        : link_(std::move(link)), objectId_(objectId)
    {
    }
    RemoteProxyCore(const RemoteProxyCore&) = delete;
    RemoteProxyCore& operator=(const RemoteProxyCore&) = delete;
    virtual ~RemoteProxyCore() { link_->ReleaseRemote(objectId_); }

protected:
    // Runs method `slot` on the remote object with arguments of the given shapes.
    template <class... Kinds>
    HRESULT Call(unsigned slot, typename Kinds::Arg... args)
    {
        if (!(Kinds::Reset(args) && ...))
            return E_POINTER;
        WireWriter request(link_.get());
        (Kinds::Send(request, args), ...);
        if (FAILED(request.status()))
            return request.status();
        HRESULT result = S_OK;
        std::vector<std::uint8_t> replyBytes;
        const HRESULT sent = link_->Invoke(objectId_, slot, request.bytes(), &result, replyBytes);
        if (FAILED(sent))
            return sent;
        // A call the server could not run (a disconnected object, no room for it) carries no
        // out-parameters: the outs stay cleared and its failure is the answer.
        if (FAILED(result) && replyBytes.empty()) {
            (Kinds::Discard(args), ...);
            return result;
        }
        WireReader reply(link_.get(), replyBytes);
        if (!(Kinds::Accept(reply, args) && ...) || !reply.AtEnd()) {
            (Kinds::Discard(args), ...);
            return RPC_E_BAD_STUB_DATA;
        }
        return result;
    }
    // QueryInterface of the remote object, for interfaces the proxy does not implement itself.
    HRESULT QueryRemote(REFIID iid, void** object);

private:
    std::shared_ptr<RemoteLink> link_;
    const std::uint32_t objectId_;
};

// Base of a proxy implementing Interface; the derived class writes the interface's own
// methods with Call. IUnknown and Interface are answered here, other interfaces by the
// remote object. Proxies are made by ComObject (see object.h), so a proxy class is not final.
template <class Interface>
class RemoteProxy : public ComObjectRoot, public Interface, protected RemoteProxyCore {
public:
    using RemoteProxyCore::RemoteProxyCore;
    using Interfaces = InterfaceMap<Interface>;

    HRESULT QueryOtherInterface(REFIID iid, void** object) { return QueryRemote(iid, object); }
};

// Base of a proxy for an interface derived from IDispatch: late binding does not cross
// processes (no type information), calls go through the interface's own slots.
template <class Interface>
class RemoteDispatchProxy : public RemoteProxy<DispatchWithoutTypeInfo<Interface>> {
public:
    using RemoteProxy<DispatchWithoutTypeInfo<Interface>>::RemoteProxy;
    using Interfaces = InterfaceMap<Interface>;

    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Makes a proxy taking over one reference to the remote object; returns it as IUnknown
// (an interface pointer of iid), or null when memory ran out.
using RemoteProxyFactory = IUnknown* (*)(std::shared_ptr<RemoteLink> link, std::uint32_t objectId, REFIID iid);

template <class Proxy>
IUnknown* MakeRemoteProxy(std::shared_ptr<RemoteLink> link, std::uint32_t objectId, REFIID iid)
{
    return static_cast<IUnknown*>(ComObject<Proxy>::New(nullptr, std::move(link), objectId, iid));
}

// Runs one method on the target (an interface pointer of the stub's interface) with
// arguments read from in; writes the out-parameters to out; answers the method's HRESULT.
// Method is a member of Interface, or a function taking Interface* first.
using StubMethod = HRESULT (*)(IUnknown* target, WireReader& in, WireWriter& out);

template <class Interface, auto Method, class... Kinds>
HRESULT RemoteStub(IUnknown* target, WireReader& in, WireWriter& out)
{
    std::tuple<typename Kinds::Held...> held;
    const bool read = std::apply([&](auto&... each) { return (Kinds::Take(in, each) && ...); }, held);
    if (!read || !in.AtEnd())
        return RPC_E_BAD_STUB_DATA;
    auto* object = reinterpret_cast<Interface*>(target);
    const HRESULT result =
        std::apply([&](auto&... each) { return std::invoke(Method, object, Kinds::Pass(each)...); }, held);
    std::apply([&](auto&... each) { (Kinds::Give(out, each), ...); }, held);
    return result;
}

// Slot -> stub of an interface's own methods (slot 0, QueryInterface, is built in).
using StubTable = std::map<unsigned, StubMethod>;

// Makes iid cross processes. IUnknown, IClassFactory, IConnectionPointContainer and
// IConnectionPoint are built in. A later registration replaces an earlier one. Thread-safe.
void RegisterRemoteInterface(REFIID iid, RemoteProxyFactory makeProxy, StubTable stubs);

} // namespace platform
