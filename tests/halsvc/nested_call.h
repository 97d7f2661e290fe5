// A call made inside the next message-pumping wait of this thread, as the service's COM thread
// dispatches a client's call that arrives while another call waits in the driver.
#pragma once

#include <functional>

#include "platform/messages.h"

namespace halsvc_test {

class NestedCall {
public:
    // Posts the call to a window of this thread; it runs when the thread's messages are dispatched.
    explicit NestedCall(std::function<void()> call)
        : call_(std::move(call)), window_(platform::CreateMessageWindow([this](HWND, UINT message, WPARAM, LPARAM) {
              if (message == WM_USER && !ran_) {
                  ran_ = true;
                  call_();
              }
              return LRESULT{0};
          }))
    {
        PostMessageW(window_, WM_USER, 0, 0);
    }
    ~NestedCall() { DestroyWindow(window_); }
    NestedCall(const NestedCall&) = delete;
    NestedCall& operator=(const NestedCall&) = delete;

    bool Ran() const { return ran_; }

private:
    std::function<void()> call_;
    bool ran_ = false;
    HWND window_;
};

} // namespace halsvc_test
