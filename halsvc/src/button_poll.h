// The button-poll thread of the service's own scanner object: every half second it keeps the
// panel current and polls the scanner's buttons, and turns each press into signals on the
// button application's named objects (a count on its channel semaphore, then its channel event;
// a long press also its configure event).
//
// Threading: the thread body runs on its own thread; the host's flags are read once per pass.
#pragma once

#include <atomic>
#include <string>

#include "panel_display.h"
#include "platform/com/bstr.h"
#include "platform/handles.h"

namespace halsvc {

// What the poll thread needs of its scanner object (beyond the panel's needs).
class ButtonPollHost : public PanelHost {
public:
    // One driver call for the object's open device; the result XML is freed by the host.
    virtual BOOL CallPollDriver(DWORD code, BSTR textIn, BSTR* textOut, void* bufferIn, std::size_t sizeIn) = 0;
    virtual bool HasDeviceHandle() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsButtonPollEnabled() = 0;
    virtual void PurgeDeadClients() = 0;
    // The device class key under HKLM.
    virtual std::u16string ClassKeyPath() = 0;
    // DisableButtons of the model's key (0 when absent).
    virtual DWORD GetDisableButtons() = 0;

protected:
    ~ButtonPollHost() = default;
};

// The bits of DisableButtons the thread uses.
inline constexpr DWORD kIgnoreSimplex = 0x1;
inline constexpr DWORD kIgnoreDuplex = 0x2;
inline constexpr DWORD kIgnoreSimplexLong = 0x10000;
inline constexpr DWORD kIgnoreDuplexLong = 0x20000;

// The hardware bridge's class, as the application's object names carry it.
inline constexpr char16_t kBridgeClassText[] = u"7E96528B-B355-40B7-9632-CEA2DD697D7C";

struct ButtonPress {
    bool simplex = false;
    bool duplex = false;
    bool longPress = false;
    int function = 1;
};

// Reads the driver's Buttons answer: "/Buttons/Event" only sets the function number; else the
// first "/Buttons/Button" marks simplex (ID 2) or duplex (ID 3), its Event the function and
// "Long" or "Short". True when it recognised a function number or a press.
bool ParseButtonsXml(const std::u16string& xml, ButtonPress& press);

// Clears what DisableButtons ignores.
void ApplyDisableButtons(DWORD disableButtons, ButtonPress& press);

// Signals a press to the application of that device (its objects are opened, used and closed
// again). True when the channel event was set; false when the application's semaphore does not
// exist, in which case nothing more than the configure event of a long press is signalled.
bool SignalPress(const std::u16string& friendlyName, const ButtonPress& press);

// The start and stop handshake with the thread's owner.
struct PollThreadControl {
    HANDLE stopEvent = nullptr;
    HANDLE readyEvent = nullptr;
    std::atomic<bool>* initialised = nullptr;
};

// The thread body: the start steps, the passes until the stop event is signalled, and the end.
// Returns 0.
DWORD RunButtonPollThread(ButtonPollHost& host, const PollThreadControl& control);

} // namespace halsvc
