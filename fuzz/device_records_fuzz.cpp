// Device answers of any length and content through the record mappings and the sense translation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "lld/device/scanner_errors.h"
#include "lld/device/scanner_records.h"

namespace {

// Feeds one input to every record mapping in turn, each starting from the same bytes. The new-set
// mappings take the answer as it is, while the others swap a record made by ReceivedRecord, which
// zeroes it and copies in no more than fits, so a short answer leaves its tail zero and a long one
// is cut.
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

    EngineInq inquiry;
    MapNewInquiryBlock(answer, inquiry);

    const EngineSense newSense = MapNewSenseBlock(answer);
    GetScannerErrorString(SenseToScannerError(newSense));

    // The record is mapped only after the header has parsed and says one is there; the mapping
    // relies on that layout.
    if (const auto layout = ParseNewNvramHeader(answer); layout && layout->HasRecord())
        RecordFromNewNvramBlock(answer, *layout);

    auto scsiInquiry = ReceivedRecord<EngineInq>(answer);
    // Takes the length received, not the bytes copied, so it can be smaller or larger than the
    // record.
    SwapEngineInq(scsiInquiry, size);
    auto scsiSense = ReceivedRecord<EngineSense>(answer);
    SwapEngineSense(scsiSense, size);
    GetScannerErrorString(SenseToScannerError(scsiSense));
    auto nvram = ReceivedRecord<EngineNVMData>(answer);
    SwapEngineNVMData(nvram, size);
    auto calibration = ReceivedRecord<EngineCalibrationFormat>(answer);
    SwapCalibrationFormat(calibration, size);
    return 0;
}
