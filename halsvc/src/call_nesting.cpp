// The per-thread stack of driver calls in progress and the rules for calls nested inside them.
#include "call_nesting.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace halsvc {
namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
    DriverCallKind kind;
    // Set just for a lock with a finite time-out; an Open frame has none either, so the kind has
    // to be checked before this field.
    std::optional<Clock::time_point> deadline; // a lock's end of waiting; none: no limit
};

// Innermost call last. Being per thread, it needs no lock, and calls on other threads never count
// as nesting.
thread_local std::vector<Frame> t_frames;

} // namespace

DriverCallFrame::DriverCallFrame(DriverCallKind kind, DWORD timeoutMs)
{
    Frame frame{kind, std::nullopt};
    if (kind == DriverCallKind::LockWait && timeoutMs != INFINITE)
        frame.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    t_frames.push_back(frame);
}

// Pops whichever frame is last, so frames must end on the thread that made them, in reverse order
// of construction, as scoped locals do.
DriverCallFrame::~DriverCallFrame() { t_frames.pop_back(); }

bool DriverCallAllowed(DriverCallKind kind)
{
    if (t_frames.empty())
        return true;
    if (kind == DriverCallKind::Open)
        return false;
    // One Other frame at any depth refuses the call, even when the innermost frame is a lock wait.
    return std::none_of(t_frames.begin(), t_frames.end(),
                        [](const Frame& frame) { return frame.kind == DriverCallKind::Other; });
}

DWORD BoundedLockTimeout(DWORD requested)
{
    const Clock::time_point now = Clock::now();
    DWORD bounded = requested;
    for (const Frame& frame : t_frames) {
        if (frame.kind == DriverCallKind::Open)
            return 0;
        if (!frame.deadline)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*frame.deadline - now).count();
        // An expired deadline gives a negative remainder, raised to 0 before the cast would turn
        // it into a huge DWORD. With 5000 requested and 3000 and 1200 left, the result is 1200;
        // INFINITE, the largest DWORD, yields to any finite remainder.
        bounded = std::min<DWORD>(bounded, static_cast<DWORD>(std::max<long long>(left, 0)));
    }
    return bounded;
}

} // namespace halsvc
