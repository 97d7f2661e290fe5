// Pointers in trace lines: the formats show them as 32-bit words ("0x%08X").
#pragma once

#include <cstdint>

inline unsigned TraceWord(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer));
}
