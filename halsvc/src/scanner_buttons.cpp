// The service's own scanner object's button-poll thread and panel refresh: what the thread
// body and the panel display need of the object, answered from its driver binding, its flags,
// its owner and the device class key.
#include "button_poll.h"
#include "interactive_user.h"
#include "platform/com/bstr_holders.h"
#include "platform/registry.h"
#include "scanner.h"

namespace halsvc {

class CZNRHALScanner::PollHost final : public ButtonPollHost {
public:
    explicit PollHost(CZNRHALScanner& scanner) : scanner_(scanner) {}

    std::optional<std::u16string> CurrentUserSid() override { return GetCurrentUserSID(); }

    // Read from the class key until it is there (a device key may be written after the start).
    std::u16string PanelFriendlyName() override
    {
        if (friendlyName_.empty() && !ClassKeyPath().empty())
            friendlyName_ =
                platform::RegistryReadString(HKEY_LOCAL_MACHINE, ClassKeyPath(), u"FriendlyName").value_or(u"");
        return friendlyName_;
    }

    void WriteScreen(const std::u16string& name, std::vector<BYTE>& image) override
    {
        CComBSTR text(name);
        scanner_.CallDriver(scanner_.DeviceHandle(), LLD_CC_WRITE_TO_LCD, text, nullptr, image.data(), image.size(),
                            nullptr, nullptr);
    }

    BOOL CallPollDriver(DWORD code, BSTR textIn, BSTR* textOut, void* bufferIn, std::size_t sizeIn) override
    {
        return scanner_.CallDriver(scanner_.DeviceHandle(), code, textIn, textOut, bufferIn, sizeIn, nullptr, nullptr);
    }

    bool HasDeviceHandle() override { return scanner_.DeviceHandle() != nullptr; }
    bool IsConnected() override { return scanner_.IsOpen(); }
    bool IsButtonPollEnabled() override { return scanner_.ButtonPollEnabled(); }
    void PurgeDeadClients() override { scanner_.GetParent()->PurgeDeadClients(); }
    std::u16string ClassKeyPath() override { return scanner_.Settings().classKeyPath; }
    DWORD GetDisableButtons() override { return CZNRHALScannerBase::GetDisableButtons(u"Q480"); }

private:
    CZNRHALScanner& scanner_;
    std::u16string friendlyName_;
};

DWORD CZNRHALScanner::PollThreadProc()
{
    PollHost host(*this);
    return RunButtonPollThread(host, {stopEvent_, readyEvent_, &threadInitialised_});
}

void CZNRHALScanner::RefreshLCD()
{
    PollHost host(*this);
    halsvc::RefreshLCD(host);
}

} // namespace halsvc
