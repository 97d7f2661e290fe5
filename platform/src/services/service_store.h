// Where services live: the registry entries and the run-time files of the machine root (not a public header).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace platform::services {

// The host environment variable that tells a program StartServiceW started it, naming the service.
inline constexpr const char* kStartMarkerVariable = "Q480_SERVICE_START";

// Frame types on the start and control sockets.
enum FrameType : std::uint32_t {
    kFrameHello = 1,        // dispatcher -> manager: connected (payload: the service name, UTF-8)
    kFrameStart = 2,        // manager -> dispatcher: run ServiceMain (payload: arguments, UTF-16 NUL-separated)
    kFrameControl = 3,      // sender -> dispatcher: arg0 control, arg1 event type, payload event data
    kFrameControlReply = 4, // dispatcher -> sender: arg0 the handler's result
};

// 1 to 256 characters, none of them '/' or '\'.
bool IsValidServiceName(std::u16string_view name);

// The entry's key under HKLM.
std::u16string ServiceKeyPath(std::u16string_view name);

// The run-time files of a service, named by a hash of its lower-cased name (socket paths are short).
std::filesystem::path StatusFilePath(std::u16string_view name);
std::filesystem::path StartSocketPath(std::u16string_view name);
std::filesystem::path ControlSocketPath(std::u16string_view name);
// Where the started program's standard output and error go.
std::filesystem::path OutputLogPath(std::u16string_view name);

// What the service (or the manager, while starting it) last published.
struct PublishedStatus {
    SERVICE_STATUS status{};
    DWORD processId = 0;
    std::uint64_t processStartTime = 0;
};

// Replaces the status file atomically; false when it cannot be written.
bool PublishStatus(std::u16string_view name, const PublishedStatus& published);

// The service's status as callers see it: stopped when nothing was published, and stopped with
// ERROR_PROCESS_ABORTED when the publishing process has ended without reporting it. An entry
// marked for deletion is removed once the service is found stopped.
SERVICE_STATUS_PROCESS CurrentStatus(std::u16string_view name);

// Removes the entry and its status file when the entry is marked for deletion; true when removed.
bool RemoveIfMarkedForDeletion(std::u16string_view name);

// Removes the entry and its run-time files.
void RemoveService(std::u16string_view name);

// Removes a socket file when the scope that listened on it ends.
class SocketFileRemover {
public:
    explicit SocketFileRemover(std::filesystem::path path) : path_(std::move(path)) {}
    ~SocketFileRemover();
    SocketFileRemover(const SocketFileRemover&) = delete;
    SocketFileRemover& operator=(const SocketFileRemover&) = delete;

private:
    std::filesystem::path path_;
};

} // namespace platform::services
