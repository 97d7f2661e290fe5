// The registry of this process: its connection to the machine root's store and its open handles.
//
// Thread-safe: one mutex serialises every call, so each call runs alone on the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "key_store.h"
#include "open_keys.h"
#include "registry_files.h"

namespace platform::registry {

class Session {
public:
    using Mode = Transaction::Mode;

    static Session& Instance();

    // Runs `body` in one transaction, committed only when it answers ERROR_SUCCESS. Store
    // failures and exhausted memory become Win32 errors. Re-opens the store when the machine
    // root moved (dropping this process's handles, which belonged to the old root).
    using Body = std::function<DWORD(KeyStore&)>;
    LSTATUS Run(Mode mode, const Body& body);

    // Like Run, for calls that open a key: `body` fills in the key, and once the transaction
    // is committed a new handle for it is stored in `result`.
    using OpenBody = std::function<DWORD(KeyStore&, OpenKey&)>;
    LSTATUS RunOpen(Mode mode, const OpenBody& body, HKEY& result);

    // Inside Run: what `key` refers to. ERROR_INVALID_HANDLE for an unknown handle,
    // ERROR_KEY_DELETED when its key is gone.
    DWORD Lookup(KeyStore& store, HKEY key, OpenKey& out);

    LSTATUS Close(HKEY key);

private:
    Session() = default;
    void FollowMachineRoot();
    void OpenStore();
    LSTATUS RunLocked(Mode mode, const Body& body);

    std::mutex mutex_;
    unsigned generation_ = 0;
    bool haveGeneration_ = false;
    std::unique_ptr<RegistryFiles> files_;
    std::unordered_map<std::uintptr_t, OpenKey> handles_;
    std::uintptr_t nextHandle_ = 0x1000;
};

} // namespace platform::registry
