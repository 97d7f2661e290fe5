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

// One scripted chunk of Read. A chunk that succeeds but is larger than the space offered is
// refused with result code 77 and kept for the next call, as the driver does (unless overrun:
// then the offered space is filled and the chunk's size reported, as a faulty driver would).
// A failing chunk answers the result XML of errorCode instead of the metadata.
struct Chunk {
    BOOL succeeds = TRUE;
    std::size_t size = 0;
    BYTE fill = 0;                      // every byte delivered
    const char16_t* metadata = nullptr; // copied when queued
    DWORD boundary = 1;
    int errorCode = 0;
    bool overrun = false;
};

// Background data for LLD_CC_GET_BACKGROUND_DATA: asked without a buffer, the driver reports its
// size (failing with 0x8005); asked with one, it copies it (or fails with 0x8007 when
// fetchFails). Without data: 0x8007 and size 0.
struct Background {
    const BYTE* data = nullptr; // copied
    std::size_t size = 0;
    bool fetchFails = false;
};

// The code under which Read is named to FakeLldPumpIn.
inline constexpr DWORD kReadCode = 0xFFFFFFFF;

// The events of a read held from another process (see Read).
inline constexpr const char16_t* kReadGate = u"Global\\FakeLldReadGate";
inline constexpr const char16_t* kReading = u"Global\\FakeLldReading";

// Exports beside Control and Read.
using ScriptFunction = void (*)(DWORD code, const Answer* answer); // null answer: default behaviour
using ResetFunction = void (*)();
using CallCountFunction = std::size_t (*)();
using CallAtFunction = const Call* (*)(std::size_t index);
using QueueChunkFunction = void (*)(const Chunk* chunk);
// The space offered to each Read call so far, in order.
using ReadOffersFunction = std::size_t (*)(std::size_t* offers, std::size_t capacity);
using SetBackgroundFunction = void (*)(const Background* background);
// Whether calls of code (or kReadCode) dispatch the calling thread's queued messages before
// they answer, as the driver's message-pumping waits do; calls nested in them come in so.
using PumpInFunction = void (*)(DWORD code, BOOL pumps);

} // namespace fake_lld
