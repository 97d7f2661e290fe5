// The memory-manager library's module: the locks that keep it loaded.
#pragma once

#include "platform/com/object.h"

namespace memmgr {

platform::ComModule& LibraryModule();

} // namespace memmgr
