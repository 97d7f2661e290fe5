// The global interface table: an interface registered by one thread, obtained by any other.
#pragma once

#include "platform/com/unknown.h"

// Interfaces registered from an STA are handed to other apartments as proxies that call
// into the STA through its message queue (platform/com/apartment_proxy.h lists the
// interfaces that have one); from the MTA, and within the registering apartment, the
// registered pointer itself. Thread-safe.
struct IGlobalInterfaceTable : IUnknown {
    static constexpr IID kIid{0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Keeps a reference to object until revoked; *cookie (never 0) names it.
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
    // Releases the reference; E_INVALIDARG for an unknown cookie.
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
    // A new reference for the calling apartment. CO_E_NOTINITIALIZED outside an apartment and
    // the implicit MTA, E_INVALIDARG for an unknown cookie, RPC_E_DISCONNECTED when the
    // registering STA has ended, REGDB_E_IIDNOTREG when the interface has no proxy for another
    // apartment.
    virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;

protected:
    ~IGlobalInterfaceTable() = default;
};

inline constexpr IID IID_IGlobalInterfaceTable = IGlobalInterfaceTable::kIid;
// Created with CoCreateInstance(CLSID_StdGlobalInterfaceTable, null, CLSCTX_INPROC_SERVER, ...).
inline constexpr CLSID CLSID_StdGlobalInterfaceTable{0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
