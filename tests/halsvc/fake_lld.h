// The test double of the driver library: scripted results per driver code and a call log,
// reached by the tests through the library's extra exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace fake_lld {

// One scripted answer: the call's BOOL, the result code put into the result XML on failure,
// the text written to the output string (null: none) and the DWORD written to an output buffer.
struct Answer {
    BOOL succeeds = TRUE;
    int errorCode = 0;
    const char16_t* textOut = nullptr;
    DWORD value = 0;
};

// One call as the driver saw it.
struct Call {
    DWORD code;
    std::uintptr_t device;
    bool hadTextIn;
    bool hadTextOut;
    std::size_t sizeIn;
    bool hadBufferOut;
    std::uint8_t firstBytesIn[8];
};

// Exports beside Control and Read.
using ScriptFunction = void (*)(DWORD code, const Answer* answer); // null answer: default behaviour
using ResetFunction = void (*)();
using CallCountFunction = std::size_t (*)();
using CallAtFunction = const Call* (*)(std::size_t index);

} // namespace fake_lld
