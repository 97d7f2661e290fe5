// CTWAINwrap: the button application's scan model (records and KPSCAN steps) turned into
// operations on one data-source session; CTWAINwrapOver scans with this model's tone curve.
//
// Threading: used on the owning object's apartment thread only; the page-start wait pumps that
// thread's messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ds_connection.h"
#include "hwbridge/hardware_interface.h"
#include "support/log_client.h"

namespace hwbridge {

struct ScanOptions;

// The values read at a page's start or end for the extended information (0 when not read).
struct PageValues {
    CapValue pageValue;
    CapValue supportedSizes;
    CapValue orientation;
};

class CTWAINwrap : public LogClient {
    Q480_LOG_CLIENT(u"CTWAINwrap Interface")
public:
    CTWAINwrap() = default;
    virtual ~CTWAINwrap();
    CTWAINwrap(const CTWAINwrap&) = delete;
    CTWAINwrap& operator=(const CTWAINwrap&) = delete;

    virtual KPSTATUS ShowNetWaitDialog();
    virtual KPSTATUS Open(const std::u16string& dataSourcePath);
    virtual KPSTATUS Close();
    virtual KPSTATUS GetAdfStatus();
    virtual KPSTATUS ConfigureScan(KPSCANINFO& record);
    virtual KPSTATUS ConfigureDsData(KPSCANINFO& record);
    virtual KPSTATUS StartScan(KPSCANINFO& record, const std::string& colourCorrection);
    // Bytes delivered into buffer (at most size).
    virtual std::uint32_t ReadScan(KPSCANINFO& record, BYTE* buffer, std::int32_t size, KPSTATUS& status,
                                   bool& endOfPage);
    virtual KPSTATUS FinishPage(KPSCANINFO& record);
    virtual KPSTATUS StopScan();
    // Writes a curve of `length` entries (256: 8-bit, 65536 or more: 16-bit); false below 256.
    virtual bool BuildToneCurve(int channel, const KPSCANINFO& record, void* curve, std::size_t length);
    virtual KPSTATUS MapTwainStatus(std::uint32_t result);

    std::int32_t ConnectionId() const { return connectionId_; }
    // The application has the record back from its page start, whatever the start's result: the
    // start's barcode list is the application's from now on.
    void EndPageStart() { startBarcodeList_ = 0; }

protected:
    // The open session, or null (no identifier or a removed session).
    DsConnection* Session() const;

private:
    KPSTATUS StartFirstPage(DsConnection& session, KPSCANINFO& record, const std::string& colourCorrection,
                            PageValues& values);
    KPSTATUS WaitForTransfer(DsConnection& session, HANDLE event);
    // The bytes a transfer asks for: whole lines that fit in room, no more than the page has left.
    std::uint32_t TransferLength(std::uint32_t room, std::uint32_t lineBytes) const;
    void ReadPageValues(DsConnection& session, PageValues& values);
    KPSTATUS CloseAfterException(DsConnection& session);
    // Ends an open that failed after the identifier was taken: the session goes, the identifier is 0.
    KPSTATUS AbandonOpen(KPSTATUS status);

    // Scan configuration (scan_configuration.cpp).
    KPSTATUS BitonalSetUp(DsConnection& session, KPSCANINFO& record, const ScanOptions& options,
                          bool& dynamicThreshold);
    KPSTATUS SetResolution(DsConnection& session, const KPSCANINFO& record);
    KPSTATUS SetLayout(DsConnection& session, KPSCANINFO& record);
    KPSTATUS SetRotation(DsConnection& session, const KPSCANINFO& record, const ScanOptions& options);
    KPSTATUS SendToneCurves(DsConnection& session, const KPSCANINFO& record, std::uint16_t pixelType);

    std::uint32_t bytesDelivered_ = 0;
    std::optional<std::uint32_t> pageSize_; // Lines x WidthBytes; none: read until the source ends the page
    bool pageOver_ = false;                 // no more reads of the page: its transfer ended
    KPSTATUS endQueryStatus_ = 0;           // the failure of the call for a whole page's end
    bool jobActive_ = false;
    bool feederEmptied_ = false;
    bool morePages_ = false;
    std::uint32_t jobPages_ = 0; // pages the job has started
    std::int32_t connectionId_ = 0;
    KPSTATUS lastReadStatus_ = 0;
    // The barcode list the page's start built, until the page's first read (inside the start,
    // before the application sees the record) is over.
    std::int32_t startBarcodeList_ = 0;
};

class CTWAINwrapOver : public CTWAINwrap {
public:
    bool BuildToneCurve(int channel, const KPSCANINFO& record, void* curve, std::size_t length) override;
};

// The application status of a result word.
KPSTATUS MapTwainResult(std::uint32_t result);

// A line's bytes rounded up to a multiple of 4.
std::int32_t RoundUpTo4(std::int64_t bytes);
// A window edge or extent computed in 64 bits, held to what a record field takes.
std::int32_t Saturated(std::int64_t value);

// Extended image information at a page's start and end (ext_image_info.cpp); the address of
// the barcode list it put in the record's result block (0: none).
std::int32_t CollectExtImageInfo(DsConnection& session, KPSCANINFO& record, const PageValues& values);
// Releases a barcode list the application was never handed (0: none).
void FreeBarcodeList(std::int32_t list);
// The data-source-data path's read-back of the duplex setting (scan_configuration.cpp).
KPSTATUS ReadDuplexState(DsConnection& session, KPSCANINFO& record);

// Time for the page-start wait and the discovery retries; tests put a clock of their own.
class BridgeClock {
public:
    virtual ~BridgeClock() = default;
    virtual std::uint64_t NowMs() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
};
BridgeClock& Clock();
// Replaces the clock (null: the real one); for tests.
void SetClockForTesting(BridgeClock* clock);

} // namespace hwbridge
