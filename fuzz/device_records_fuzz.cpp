// Device answers of any length and content through the record mappings and the sense translation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "lld/device/scanner_errors.h"
#include "lld/device/scanner_records.h"

namespace {

template <typename Record>
Record ReceivedRecord(std::span<const BYTE> answer)
{
    Record record{};
    std::memcpy(&record, answer.data(), answer.size() < sizeof record ? answer.size() : sizeof record);
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const BYTE> answer(data, size);

    AvisionInq inquiry;
    MapNewInquiryBlock(answer, inquiry);

    const AvisionSense newSense = MapNewSenseBlock(answer);
    GetScannerErrorString(SenseToScannerError(newSense));

    if (const auto layout = ParseNewNvramHeader(answer); layout && layout->HasRecord())
        RecordFromNewNvramBlock(answer, *layout);

    auto scsiInquiry = ReceivedRecord<AvisionInq>(answer);
    SwapAvisionInq(scsiInquiry, size);
    auto scsiSense = ReceivedRecord<AvisionSense>(answer);
    SwapAvisionSense(scsiSense, size);
    GetScannerErrorString(SenseToScannerError(scsiSense));
    auto nvram = ReceivedRecord<AvisionNVMData>(answer);
    SwapAvisionNVMData(nvram, size);
    auto calibration = ReceivedRecord<AvisionCalibrationFormat>(answer);
    SwapCalibrationFormat(calibration, size);
    return 0;
}
