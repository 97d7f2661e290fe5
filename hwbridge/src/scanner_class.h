// CQ480_Scanner: the hardware-interface COM class the button application creates for this
// scanner model, over CKP4ZNRHAL; and the module's lock count.
//
// Threading: registered "Apartment"; used on its creating thread only.
#pragma once

#include "kp4_hal.h"
#include "platform/com/object.h"

namespace hwbridge {

// The module's locks: live objects and LockServer calls.
platform::ComModule& BridgeModule();
// The module's own handle (its resources and path).
HMODULE BridgeModuleHandle();

class CQ480_Scanner : public platform::ComObjectRoot, public IHardwareInterface, public CKP4ZNRHAL {
public:
    using Interfaces = platform::InterfaceMap<IHardwareInterface>;
    static platform::ComModule& Module() { return BridgeModule(); }

    HRESULT FinalConstruct();

    HRESULT get_HasISISSupport(LONG* value) override;
    HRESULT get_FriendlyName(BSTR* value) override;
    HRESULT get_ISISDriverName(BSTR* value) override;
    HRESULT IsInstalled(LONG* status) override;
    HRESULT get_EventCount(SHORT* value) override;
    HRESULT get_EventNames(BSTR* value) override;
    HRESULT get_SupportedResolutions(BSTR* value) override;
    HRESULT GetPresentation(ULONG index, IPicture** picture) override;
    HRESULT GetInterface(GUID* value) override;
    HRESULT GetDefaults(KPSCANINFO** value) override;
    HRESULT ScanCommand(KPSCANCOMMAND command, KPSCANINFO* info, KPSTATUS* status) override;
    HRESULT Scan(KPSCANCOMMAND command, KPSCANINFO* info, LONG size, BYTE* buffer, LONG* written) override;
    HRESULT GetLastError(LONG* error, BSTR* errorMessage) override;
    HRESULT get_HasMFButton(LONG* value) override;
    HRESULT get_SupportedImageCaps(BSTR* value) override;
    HRESULT get_ShortName(BSTR* value) override;
    HRESULT GetDevicePoperties(GUID* guid) override;

protected:
    KPSTATUS Initialize(KPSCANINFO* info) override;

private:
    HRESULT Presentation(ULONG index, IPicture** picture);

    bool oem_ = false; // kept, not consulted
};

} // namespace hwbridge
