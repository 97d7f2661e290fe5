// A small module for the module-loading tests: two exports and a way to ask for its own module.
#include "platform/modules.h"

extern "C" __attribute__((visibility("default"))) int Q480TestAnswer() { return 42; }

extern "C" __attribute__((visibility("default"))) HMODULE Q480TestOwnModule()
{
    return platform::ModuleOfAddress(reinterpret_cast<const void*>(&Q480TestAnswer));
}
