// CKP4ZNRHAL: the scanner-facing half of the hardware-interface object: discovery and friendly
// names, the scan-command dispatch and the handlers it calls, over one TWAIN wrapper.
//
// Threading: apartment-bound; every call comes on the creating thread.
#pragma once

#include <memory>
#include <string>

#include "hwbridge/hardware_interface.h"
#include "platform/com/bstr.h"
#include "support/log_client.h"
#include "twain_wrap.h"

namespace hwbridge {

// "USB\VID_1A2B&PID_0507": the model's device hardware id.
std::u16string ModelHardwareId();

class CKP4ZNRHAL : public LogClient {
    Q480_LOG_CLIENT(u"KP4ZNRHAL Interface")
public:
    CKP4ZNRHAL();
    virtual ~CKP4ZNRHAL();
    CKP4ZNRHAL(const CKP4ZNRHAL&) = delete;
    CKP4ZNRHAL& operator=(const CKP4ZNRHAL&) = delete;

    HRESULT DispatchScanCommand(KPSCANCOMMAND command, KPSCANINFO* info, KPSTATUS* status);
    HRESULT DispatchScan(KPSCANCOMMAND command, KPSCANINFO* info, LONG size, BYTE* buffer, LONG* written);
    // After KPSCAN_SET_FRIENDLY_NUMBER with a record: DFD_Skip 0 or missing clears DFD recovery.
    void ApplyDfdSkip(KPSCANINFO& info);

    // Discovery (discovery.cpp).
    HRESULT FindInstalledDevice(LONG* status);
    void PutListInFriendlyName();
    void SetFriendlyNumber(std::int32_t number);

    BSTR FriendlyNameText() const { return friendlyName_; }
    BSTR SupportedImageCaps() const { return supportedImageCaps_; }
    BSTR ErrorText() const { return errorText_; }
    KPSTATUS LastStatus() const { return lastStatus_; }
    const KPSCANINFO& DefaultRecord() const { return defaultRecord_; }
    const std::u16string& DataSourcePath() const { return dataSourcePath_; }
    const std::u16string& ClassKeyPath() const { return classKeyPath_; }

protected:
    // Handlers in the order the dispatchers use them.
    virtual KPSTATUS ShowNetWait(KPSCANINFO* info);
    virtual KPSTATUS Initialize(KPSCANINFO* info);
    virtual KPSTATUS Uninitialize(KPSCANINFO* info);
    virtual KPSTATUS GetAdfStatus();
    virtual KPSTATUS Configure(KPSCANINFO& info);
    virtual KPSTATUS Start(KPSCANINFO& info);
    virtual std::uint32_t Read(KPSCANINFO& info, BYTE* buffer, LONG size, KPSTATUS& status);
    virtual KPSTATUS Finish(KPSCANINFO& info);
    virtual KPSTATUS Cancel();
    virtual KPSTATUS CustomizeEvent(const char* eventName, KPSCANINFO& info);
    virtual std::string GetNetworkName();

    // Set up by the model's class.
    void SetModelTexts(const char16_t* imageCaps, const char16_t* friendlyName, std::u16string hardwareId);
    void SetMinimumSizes(std::int32_t width, std::int32_t height, std::int32_t longDocument);
    void SetDefaultRecord(const KPSCANINFO& record) { defaultRecord_ = record; }

    std::unique_ptr<CTWAINwrap> wrapper_;

private:
    // How a failed read of a class key's FriendlyName is retried (six reads, 500 ms apart):
    // not at all, after any failure, or only while the key itself opens.
    enum class NameRetry { Never, Always, WhileKeyOpens };
    // KPSCAN_START: the page's start and its first read; KPSCAN_SCAN: a read.
    HRESULT StartPage(KPSCANINFO& info, LONG size, BYTE* buffer, LONG* written);
    HRESULT ReadPage(KPSCANINFO& info, LONG size, BYTE* buffer, LONG* written);
    bool ReadFriendlyNameOf(const std::u16string& classKeyPath, NameRetry retry, std::u16string& name);
    void AddToFriendlyNameList(const std::u16string& classKeyPath, const std::u16string& name);

    KPSTATUS lastStatus_ = 0;
    std::int32_t friendlyNumber_ = 0;
    std::u16string baseFriendlyName_;
    BSTR friendlyName_ = nullptr;
    BSTR supportedImageCaps_ = nullptr;
    BSTR errorText_ = nullptr;
    std::u16string hardwareId_;
    std::u16string dataSourcePath_;
    std::u16string inprocClsid_;
    std::u16string halClsid_;
    std::u16string secondHardwareId_;
    std::u16string classKeyPath_;
    KPSCANINFO defaultRecord_{};
    std::int32_t minimumWidth_ = 350;
    std::int32_t minimumHeight_ = 250;
    std::int32_t minimumLongDocument_ = 0;
    bool duplex_ = false;
    bool pageEnded_ = false;
    KPSTATUS lastFailedScanStatus_ = 0;
    bool secondIdMatched_ = false;
    std::string colourCorrection_;
};

// The OEM feature query of the platform's feature module (oem_feature.cpp).
bool QueryOemFeature(const char16_t* featureName);

} // namespace hwbridge
