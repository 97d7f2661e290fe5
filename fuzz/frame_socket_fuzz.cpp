// Any byte stream through the frame assembler, arriving in pieces of any size: every frame it
// hands out must be whole and within the payload limit, and nothing may be read past the bytes.
//
// Input: a piece-size byte, then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "usb/frame_socket.h"

using platform::usbwire::Frame;
using platform::usbwire::FrameAssembler;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 32 + 1;
    ++data, --size;
    FrameAssembler assembler;
    std::size_t fed = 0, taken = 0;
    bool malformed = false;
    while (!malformed && fed < size) {
        std::size_t room = 0;
        std::uint8_t* space = assembler.Space(room);
        const std::size_t count = std::min({room, piece, size - fed});
        std::memcpy(space, data + fed, count);
        assembler.Received(count);
        fed += count;
        Frame frame;
        for (;;) {
            const auto step = assembler.Take(frame);
            if (step == FrameAssembler::Step::NeedMore)
                break;
            if (step == FrameAssembler::Step::Malformed) {
                malformed = true;
                break;
            }
            if (frame.payload.size() > platform::usbwire::kMaxPayload)
                std::abort();
            taken += platform::usbwire::kFrameHeaderSize + frame.payload.size();
        }
    }
    if (taken > fed)
        std::abort(); // a frame made of bytes that never arrived
    return 0;
}
