// The button-poll thread: device key values at its start, the half-second passes, the driver's
// button answer and the signals to the button application.
#include "button_poll.h"

#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "registry_text.h"
#include "scanlld/scanlld.h"
#include "support/utilities.h"
#include "support/xml/msxml6_store.h"

namespace halsvc {
namespace {

constexpr DWORD kPassMs = 500;
constexpr DWORD kAfterPressMs = 2000;
constexpr DWORD kNoDeviceSleepMs = 100;
constexpr DWORD kLockTimeoutMs = 500;
constexpr DWORD kUnknownDfdSkip = 0xFFFF;
constexpr int kSimplexButton = 2;
constexpr int kDuplexButton = 3;
constexpr int kMaxDrain = 1 << 16;

std::u16string ObjectName(const std::u16string& friendlyName, std::u16string_view last)
{
    std::u16string name = u"Global\\{";
    name.append(kBridgeClassText).append(u"}!").append(friendlyName).append(u"!").append(last);
    return name;
}

// The service's settings-changed event: created once per process and held while it runs; the
// service itself neither signals nor waits on it. Other users' programs signal it, so they may
// wait on it and signal it (SYNCHRONIZE and EVENT_MODIFY_STATE), no more; the handle is not
// inherited.
void CreateSettingsChangedEvent()
{
    static HANDLE event = [] {
        platform::EveryoneMaySignal othersMaySignal;
        return CreateEventW(othersMaySignal.get(), FALSE, FALSE, u"Global\\Norvy Q480 ScannerZNRUserSettingsChanged");
    }();
    (void)event;
}

bool DriverPathNeedsWriting(HKEY key)
{
    return !ReadStringValue(key, u"DRIVERPATH").has_value();
}

bool SupportsDoubleFeedButtons(ButtonPollHost& host)
{
    CComBSTR supported;
    if (!host.CallPollDriver(LLD_CC_GET_SUPPORTED, nullptr, &supported, nullptr, 0) || !supported)
        return false;
    MSXML6StoreSTL store;
    return store.Initialize() && store.LoadXML(static_cast<const char16_t*>(supported)) && store.SelectRoot() &&
           store.SelectNode(u"//Item[@ID=\"Button7\"]");
}

// DFD_Skip (written only when it changes) and a missing or malformed DRIVERPATH.
void WriteDeviceKeyValues(ButtonPollHost& host)
{
    OwnedKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, host.ClassKeyPath(), KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
        return;
    DWORD stored = kUnknownDfdSkip;
    DWORD type = 0;
    DWORD size = sizeof stored;
    if (RegQueryValueExW(key.get(), u"DFD_Skip", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof stored)
        stored = kUnknownDfdSkip;
    std::u16string modelFolder;
    if (DriverPathNeedsWriting(key.get()) && GetModelFolder(u"Q480", modelFolder)) {
        const std::u16string path = modelFolder + u"Q480.dll";
        RegSetValueExW(key.get(), u"DRIVERPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
    }
    const DWORD dfdSkip = SupportsDoubleFeedButtons(host) ? 1 : 0;
    if (dfdSkip != stored)
        RegSetValueExW(key.get(), u"DFD_Skip", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dfdSkip), sizeof dfdSkip);
}

bool LockScanner(ButtonPollHost& host)
{
    DWORD input[2] = {kLockTimeoutMs, 0};
    return host.CallPollDriver(LLD_CC_LOCK_SCANNER, nullptr, nullptr, input, sizeof input);
}

void UnlockScanner(ButtonPollHost& host) { host.CallPollDriver(LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0); }

// The driver's latest Buttons answer and the press it tells: a pass without a press gets the
// same text as the pass before, which is then not parsed again.
struct LastButtonsAnswer {
    bool known = false;
    std::u16string xml;
    ButtonPress press;
};

ButtonPress PressOf(LastButtonsAnswer& last, std::u16string xml)
{
    if (!last.known || xml != last.xml) {
        ButtonPress press;
        ParseButtonsXml(xml, press);
        last = {true, std::move(xml), press};
    }
    return last.press;
}

ButtonPress PollButtons(ButtonPollHost& host, bool& panelPending, LastButtonsAnswer& last)
{
    UpdateLCDProfiles(host, panelPending);
    CComBSTR empty(u"");
    CComBSTR answer;
    if (host.CallPollDriver(LLD_CC_POLL_BUTTONS, empty, &answer, nullptr, 0) && answer)
        return PressOf(last, std::u16string(static_cast<const char16_t*>(answer)));
    return ButtonPress{};
}

// What the passes carry from one to the next.
struct PassState {
    bool panelPending = true;
    bool ignoring = false; // presses made while a client held the scanner are dropped
    LastButtonsAnswer lastAnswer;
};

// One pass after its start; the wait that ends it.
DWORD Pass(ButtonPollHost& host, PassState& state, DWORD disableButtons)
{
    if (!host.HasDeviceHandle()) {
        Sleep(kNoDeviceSleepMs);
        return kPassMs;
    }
    if (state.panelPending && host.IsConnected()) {
        if (!LockScanner(host)) {
            host.PurgeDeadClients();
            return kPassMs;
        }
        UpdateLCDProfiles(host, state.panelPending);
        UnlockScanner(host);
    }
    if (!host.IsButtonPollEnabled()) {
        state.ignoring = true;
        return kPassMs;
    }
    if (!host.HasDeviceHandle() || !host.IsConnected())
        return kPassMs;
    if (!LockScanner(host)) {
        host.PurgeDeadClients();
        return kPassMs;
    }
    ButtonPress press = PollButtons(host, state.panelPending, state.lastAnswer);
    UnlockScanner(host);
    ApplyDisableButtons(disableButtons, press);
    DWORD wait = kPassMs;
    if (!state.ignoring && (press.simplex || press.duplex) && SignalPress(host.PanelFriendlyName(), press))
        wait = kAfterPressMs; // one press is not reported twice
    state.ignoring = false;
    return wait;
}

} // namespace

bool ParseButtonsXml(const std::u16string& xml, ButtonPress& press)
{
    press.function = 1;
    MSXML6StoreSTL store;
    if (!store.Initialize() || !store.LoadXML(xml.c_str()) || !store.SelectRoot())
        return false;
    if (store.SelectNode(u"/Buttons/Event")) {
        const int function = store.GetAttributeInt(u"Function", -1);
        if (function == -1)
            return false;
        press.function = function;
        return true;
    }
    if (!store.SelectNode(u"/Buttons/Button"))
        return false;
    const int id = store.GetAttributeInt(u"ID", 0);
    if (id == kSimplexButton)
        press.simplex = true;
    else if (id == kDuplexButton)
        press.duplex = true;
    else
        return false;
    if (!store.SelectNode(u"/Buttons/Button/Event"))
        return false;
    press.function = store.GetAttributeInt(u"Function", press.function);
    std::u16string kind;
    store.GetText(kind);
    if (kind == u"Long" || kind == u"Short") {
        press.longPress = kind == u"Long";
        return true;
    }
    return false;
}

void ApplyDisableButtons(DWORD disableButtons, ButtonPress& press)
{
    if (disableButtons == 0)
        return;
    if (disableButtons & kIgnoreSimplex)
        press.simplex = false;
    if (press.simplex && press.longPress && (disableButtons & kIgnoreSimplexLong))
        press.simplex = false;
    if (disableButtons & kIgnoreDuplex)
        press.duplex = false;
    if (press.duplex && press.longPress && (disableButtons & kIgnoreDuplexLong))
        press.duplex = false;
}

namespace {

// A button-application object opened by name, kept only when the application (the interactive
// user, or this service's user) made it: another user could have made one of that name first,
// to learn of presses or have them lost.
HANDLE KeepIfButtonApplications(HANDLE object)
{
    if (object && !platform::IsMadeByTrustedUser(object, true)) {
        CloseHandle(object);
        return nullptr;
    }
    return object;
}

HANDLE OpenButtonEvent(const std::u16string& name)
{
    return KeepIfButtonApplications(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
}

} // namespace

bool SignalPress(const std::u16string& friendlyName, const ButtonPress& press)
{
    if (press.longPress) {
        if (HANDLE configure = OpenButtonEvent(ObjectName(friendlyName, u"Configure"))) {
            SetEvent(configure);
            CloseHandle(configure);
        }
    }
    HANDLE channels = KeepIfButtonApplications(
        OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, ObjectName(friendlyName, u"CHANNELMUX").c_str()));
    if (!channels)
        return false;
    // Down to 0 before the new count; bounded, so an application that keeps releasing cannot hold us.
    for (int taken = 0; taken < kMaxDrain && WaitForSingleObject(channels, 0) == WAIT_OBJECT_0; ++taken) {
    }
    if (press.function > 0)
        ReleaseSemaphore(channels, press.function, nullptr);
    CloseHandle(channels);
    const char16_t* channel = press.simplex ? u"SIMPLEX:CHANNELID!0" : u"DUPLEX:CHANNELID!1";
    if (HANDLE event = OpenButtonEvent(ObjectName(friendlyName, channel))) {
        SetEvent(event);
        CloseHandle(event);
    }
    return true;
}

DWORD RunButtonPollThread(ButtonPollHost& host, const PollThreadControl& control)
{
    control.initialised->store(false);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ClearPanelSignature();
    WriteDeviceKeyValues(host);
    CreateSettingsChangedEvent();
    const DWORD disableButtons = host.GetDisableButtons();
    host.PurgeDeadClients();
    control.initialised->store(true);
    SetEvent(control.readyEvent);

    PassState state;
    DWORD wait = kPassMs;
    while (WaitForSingleObject(control.stopEvent, wait) == WAIT_TIMEOUT)
        wait = Pass(host, state, disableButtons);

    SetEvent(control.readyEvent);
    CoUninitialize();
    return 0;
}

} // namespace halsvc
