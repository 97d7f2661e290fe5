// The panel display: the interactive user's event profiles of the button application drawn as
// 128x96 screens and sent to the scanner, or the default screen for every function, and the
// process-wide signature that decides when they are sent again.
//
// Threading: every update, and the signature's clearing, runs under one process-wide panel lock,
// so the button-poll thread and an open on the COM thread never draw or use the private fonts
// at the same time. The host's calls are made under that lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace halsvc {

// What the panel needs of its scanner object.
class PanelHost {
public:
    // The interactive user's security identifier; empty when there is none, nullopt when it
    // cannot be learnt now (asked again at the next update).
    virtual std::optional<std::u16string> CurrentUserSid() = 0;
    // The device's friendly name, as the button application's keys and event name carry it.
    virtual std::u16string PanelFriendlyName() = 0;
    // Sends one screen image under its name (WRITE_TO_LCD); the answer is not looked at.
    virtual void WriteScreen(const std::u16string& name, std::vector<BYTE>& image) = 0;

protected:
    ~PanelHost() = default;
};

// The signature after the default screens were sent.
inline constexpr std::u16string_view kDefaultScreensMarker = u"!@#$TWAIN$%^&*";
inline constexpr int kDefaultScreens = 20;
// While the user's profiles are shown and nothing asks for an update, the user is asked at
// every this-many-th update only (three seconds of the button poll's passes); the updates between
// test that the profiles of the user last named are still there.
inline constexpr int kUpdatesPerUserCheck = 6;

// Sends the screens when `pending` is set, when the button application signalled
// "Global\LCDProfilesUpdate <friendly name>", or when nothing is on the panel (the signature is
// empty, also after the user or the user's profiles went away); clears `pending` once it sent.
// The user is asked once per update at most, and only when the update needs it; when the user
// cannot be learnt the panel keeps what it shows, and the user is asked again (and an update
// asked for is made) at the next one.
void UpdateLCDProfiles(PanelHost& host, bool& pending);
// The next update asks who sits at the console, however recent the last lookup (a session event).
void LookUpUserAtNextUpdate();
// Clears the signature and updates with a pending flag of its own: every open shows the screens.
void RefreshLCD(PanelHost& host);
// Clears the signature (the button-poll thread's start).
void ClearPanelSignature();

} // namespace halsvc
