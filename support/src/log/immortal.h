// Storage for process-wide objects that must outlive every other static and every exit handler.
#pragma once

#include <new>
#include <utility>

namespace support::detail {

// Holds a T that is constructed on first use and never destroyed, so addresses handed out of it
// stay valid until the process ends, whatever runs during static destruction.
template <typename T>
class Immortal {
public:
    template <typename... Args>
    explicit Immortal(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace support::detail
