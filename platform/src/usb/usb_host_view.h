// Internal: the host-controller view behind CreateFileW and DeviceIoControl.
#pragma once

#include <optional>

#include "platform/handles.h"
#include "platform/types.h"

namespace platform::hostview {

// Whether fileName names a host controller or hub ("\\.\HCDn", "\\.\<hub name>").
bool IsNodeName(LPCWSTR fileName);
// Opens the node; INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when it does not exist.
HANDLE OpenNode(LPCWSTR fileName);
// The I/O control on a node handle; nullopt when the handle is not a node.
std::optional<BOOL> NodeIoControl(HANDLE node, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                  DWORD* returned);

} // namespace platform::hostview
