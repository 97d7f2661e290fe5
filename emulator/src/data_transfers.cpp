// The data types of READ and SEND: one table per direction, what each SEND block must look
// like, what the scanner keeps of it, and what each READ answers.
#include <algorithm>

#include "bytes.h"
#include "feeder.h"
#include "model_internals.h"
#include "scanner_records.h"

namespace emulator {
namespace {

using Transfer = ScannerModel::Transfer;

// Bytes of a New-set block header, as (offset, value) pairs.
struct HeaderByte {
    std::size_t offset;
    std::uint8_t value;
};

bool Has(const Transfer& t, std::size_t length, std::initializer_list<HeaderByte> header)
{
    if (t.data.size() != length)
        return false;
    return std::all_of(header.begin(), header.end(), [&t](const HeaderByte& h) { return t.data[h.offset] == h.value; });
}

bool ScsiQualified(const Transfer& t, std::uint16_t qualifier, std::initializer_list<std::size_t> lengths)
{
    return t.qualifier == qualifier && std::find(lengths.begin(), lengths.end(), t.data.size()) != lengths.end();
}

// Imprinter form: byte 2 = 1, bytes 3-6 the block length.
bool ImprinterForm(const Transfer& t, std::size_t length)
{
    return t.data.size() == length && t.data[2] == 0x01 && GetBE32(t.data, 3) == length;
}

bool GammaWellFormed(const Transfer& t)
{
    if (t.set == CommandSet::Scsi)
        return t.qualifier <= 2 && (t.data.size() == 256 || t.data.size() == 512);
    const std::size_t table = t.data.size() - 8;
    return (table == 256 || table == 512) && GetBE16(t.data, 3) == t.data.size() && GetBE16(t.data, 5) <= 2 &&
           t.data[7] == 0x10;
}

bool MatrixWellFormed(const Transfer& t)
{
    return t.set == CommandSet::Scsi ? ScsiQualified(t, 0x0D0A, {18}) : Has(t, 22, {{2, 0x02}, {3, 0x16}});
}

bool FlashWellFormed(const Transfer& t)
{
    if (t.set == CommandSet::Scsi)
        return t.qualifier == 0x0002 && !t.data.empty();
    return t.data.size() > 9 && t.data[2] == 0x02 && GetBE32(t.data, 3) == t.data.size() - 9 &&
           GetBE16(t.data, 7) == 0x0002;
}

bool TruncationWellFormed(const Transfer& t)
{
    if (t.set == CommandSet::Scsi)
        return ScsiQualified(t, 0x0001, {2, 4});
    return Has(t, 10, {{2, 0x64}, {3, 0x0A}, {4, 0x00}, {5, 0x01}});
}

bool LampWellFormed(const Transfer& t) { return ScsiQualified(t, 0, {1}) && t.data[0] <= 1; }

bool TimeWellFormed(const Transfer& t)
{
    return t.set == CommandSet::Scsi ? ScsiQualified(t, 0, {2}) : Has(t, 6, {{3, 0x06}});
}

bool LedWellFormed(const Transfer& t)
{
    return t.set == CommandSet::Scsi ? ScsiQualified(t, 0x0A0D, {8}) : Has(t, 12, {{2, 0x02}, {3, 0x0C}});
}

bool JpegTablesWellFormed(const Transfer& t)
{
    return t.set == CommandSet::Scsi ? ScsiQualified(t, 0x0A0D, {128}) : Has(t, 132, {{2, 0x64}, {3, 0x84}});
}

bool CalibrationStartWellFormed(const Transfer& t) { return Has(t, 8, {{3, 0x08}}); }
bool SensorsWellFormed(const Transfer& t) { return Has(t, 7, {{2, 0x01}, {3, 0x07}}); }
bool ImageProcessingWellFormed(const Transfer& t) { return Has(t, 68, {{2, 0x02}, {3, 0x44}, {4, 0}, {5, 0}}); }
bool RewindWellFormed(const Transfer& t) { return Has(t, 7, {{2, 0x02}}); }
bool TrayHeightWellFormed(const Transfer& t) { return Has(t, 6, {{3, 0x06}}); }
bool DecisionResetWellFormed(const Transfer& t) { return Has(t, 12, {{2, 0x01}, {3, 0x0C}, {4, 0x01}}); }
bool PanelStringWellFormed(const Transfer& t) { return t.data.size() == 265 && t.data[2] == 0x02 && GetBE16(t.data, 3) == 265; }

// Panel images: N pieces of 1086 bytes behind a 10-byte header that counts them.
bool PanelImageWellFormed(const Transfer& t)
{
    return t.data.size() >= 10 && t.data[2] == 0x02 && GetBE32(t.data, 3) == t.data.size() &&
           t.data.size() == t.data[9] * 1086u + 10;
}

bool ImprinterParametersWellFormed(const Transfer& t) { return ImprinterForm(t, 39); }
// The page setting and the blocks 0x204 to 0x207 of the imprinter set-up carry their own length.
bool ImprinterBlockWellFormed(const Transfer& t) { return t.data.size() >= 7 && ImprinterForm(t, t.data.size()); }
bool ImprinterCommandWellFormed(const Transfer& t) { return ImprinterForm(t, 8); }

} // namespace

// Rows without a handler answer a READ with their stored record.
const ScannerModel::DataType* ScannerModel::FindDataType(CommandSet set, bool send, std::uint16_t dataType)
{
    using M = ScannerModel;
    static const DataType kTypes[] = {
        // READ
        {0x00, Sets::Both, false, &M::ReadImage, nullptr, 0},
        {0x60, Sets::Both, false, nullptr, nullptr, 4},    // calibration format
        {0x69, Sets::Both, false, &M::ReadNvram, nullptr, 0},
        {0x6D, Sets::New, false, &M::ReadCalibrationState, nullptr, 0},
        {0x6F, Sets::New, false, &M::ReadCalibrationTime, nullptr, 0},
        {0x9B, Sets::Both, false, &M::ReadBackgroundRaster, nullptr, 0},
        {0xA0, Sets::Both, false, &M::ReadLampStatus, nullptr, 4},
        {0xA1, Sets::Both, false, nullptr, nullptr, 4},    // button status
        {0xB2, Sets::New, false, nullptr, nullptr, 0},     // duplex transfer mode
        {0xD5, Sets::New, false, &M::ReadTrayAbility, nullptr, 0},
        {0xE0, Sets::New, false, &M::ReadPanelStringInfo, nullptr, 0},
        {0xE2, Sets::New, false, &M::ReadPanelStrings, nullptr, 0},
        {0x200, Sets::New, false, nullptr, nullptr, 0},    // imprinter inquiry
        {0x201, Sets::New, false, nullptr, nullptr, 0},    // imprinter information
        {0x20B, Sets::New, false, nullptr, nullptr, 0},    // imprinter NVM data
        {0x20F, Sets::New, false, nullptr, nullptr, 0},    // ink remaining
        // SEND
        {0x60, Sets::New, true, &M::StartCalibration, CalibrationStartWellFormed, 0},
        {0x81, Sets::Both, true, &M::StoreBlock, GammaWellFormed, 0},
        {0x83, Sets::Both, true, &M::StoreBlock, MatrixWellFormed, 0},
        {0x85, Sets::Both, true, &M::WriteNvram, nullptr, 0},
        {0x86, Sets::Both, true, &M::StoreFlash, FlashWellFormed, 0},
        {0x8B, Sets::Both, true, &M::StoreBlock, JpegTablesWellFormed, 0},
        {0x8E, Sets::New, true, &M::StoreBlock, SensorsWellFormed, 0},
        {0x95, Sets::Both, true, &M::StoreBlock, TruncationWellFormed, 0},
        {0x96, Sets::Both, true, &M::StoreBlock, TruncationWellFormed, 0},
        {0x98, Sets::New, true, &M::StoreBlock, ImageProcessingWellFormed, 0},
        {0x99, Sets::New, true, &M::StoreBlock, RewindWellFormed, 0},
        {0xA0, Sets::Scsi, true, &M::StoreBlock, LampWellFormed, 0},
        {0xA2, Sets::Scsi, true, &M::StorePowerTime, TimeWellFormed, 0},
        {0xA4, Sets::Both, true, &M::StoreLedNumber, LedWellFormed, 0},
        {0xA9, Sets::Scsi, true, &M::StorePowerTime, TimeWellFormed, 0},
        {0xD5, Sets::New, true, &M::SetTrayHeight, TrayHeightWellFormed, 0},
        {0xE2, Sets::New, true, &M::StorePanelString, PanelStringWellFormed, 0},
        {0xF0, Sets::New, true, &M::StorePanelImage, PanelImageWellFormed, 0},
        {0xFF, Sets::New, true, &M::ClearDoubleFeedDecision, DecisionResetWellFormed, 0},
        {0x105, Sets::New, true, &M::StorePowerTime, TimeWellFormed, 0},
        {0x106, Sets::New, true, &M::StorePowerTime, TimeWellFormed, 0},
        {0x10F, Sets::New, true, &M::StorePowerTime, TimeWellFormed, 0},
        {0x202, Sets::New, true, &M::StoreBlock, ImprinterParametersWellFormed, 0},
        {0x203, Sets::New, true, &M::StoreBlock, ImprinterBlockWellFormed, 0},
        {0x204, Sets::New, true, &M::StoreBlock, ImprinterBlockWellFormed, 0},
        {0x205, Sets::New, true, &M::StoreBlock, ImprinterBlockWellFormed, 0},
        {0x206, Sets::New, true, &M::StoreBlock, ImprinterBlockWellFormed, 0},
        {0x207, Sets::New, true, &M::StoreBlock, ImprinterBlockWellFormed, 0},
        {0x20C, Sets::New, true, &M::StoreBlock, ImprinterCommandWellFormed, 0},
        {0x20D, Sets::New, true, &M::StoreBlock, ImprinterCommandWellFormed, 0},
        {0x211, Sets::New, true, &M::StoreBlock, ImprinterCommandWellFormed, 0},
    };
    for (const auto& type : kTypes)
        if (type.dataType == dataType && type.send == send && InSet(type.sets, set))
            return &type;
    return nullptr;
}

ScannerModel::Answer ScannerModel::ReadRecordAnswer(const Transfer& t)
{
    const DataType* type = FindDataType(t.set, false, t.dataType);
    std::vector<std::uint8_t> answer(t.set == CommandSet::New ? type->newPrefix : 0, 0);
    const auto& record = records_[t.dataType];
    answer.insert(answer.end(), record.begin(), record.end());
    return Answer::Good(std::move(answer));
}

// Mid-image the asked length; at the end what is left, then CHECK CONDITION whose sense counts
// the valid bytes and gives the image's final size.
ScannerModel::Answer ScannerModel::ReadImage(const Transfer& t)
{
    if (feeder_->InUse()) {
        auto chunk = feeder_->Read(t.length);
        if (!chunk)
            return Answer::Check(kAdfEmpty);
        if (chunk->end) {
            CountMediumFault(*chunk->end);
            return Answer::Check(*chunk->end, std::move(chunk->data));
        }
        return Answer::Good(std::move(chunk->data));
    }
    if (!image_)
        return Answer::Check(kAdfEmpty);
    const auto& data = image_->data;
    const std::size_t left = data.size() - imageOffset_;
    const auto from = data.begin() + static_cast<std::ptrdiff_t>(imageOffset_);
    if (left > t.length) {
        imageOffset_ += t.length;
        return Answer::Good(std::vector<std::uint8_t>(from, from + t.length));
    }
    SenseData end{0x3, 0x80, image_->endAscq};
    end.information = static_cast<std::uint32_t>(left);
    end.imageWidth = image_->width;
    end.imageLength = image_->lines;
    end.imageExtra = image_->extra;
    std::vector<std::uint8_t> rest(from, data.end());
    image_.reset();
    imageOffset_ = 0;
    return Answer::Check(end, std::move(rest));
}

ScannerModel::Answer ScannerModel::ReadNvram(const Transfer& t)
{
    if (t.set == CommandSet::New)
        return Answer::Good(NewSetNvramReadBlock(nvram_));
    return Answer::Good(std::vector<std::uint8_t>(nvram_.begin(), nvram_.end()));
}

ScannerModel::Answer ScannerModel::ReadCalibrationState(const Transfer&)
{
    if (failCalibrationAt_ != 0 && ++calibrationStateReads_ == failCalibrationAt_) {
        failCalibrationAt_ = 0;
        calibrationPollsLeft_ = 0;
        return Answer::Check(kCalibrationFailed);
    }
    std::vector<std::uint8_t> state(8, 0);
    if (calibrationPollsLeft_ > 0) {
        state[4] = 1;
        --calibrationPollsLeft_;
    }
    return Answer::Good(std::move(state));
}

// Bytes 4-7 are the hexadecimal digits of the number of polls.
ScannerModel::Answer ScannerModel::ReadCalibrationTime(const Transfer&)
{
    std::vector<std::uint8_t> time(8, 0);
    for (int digit = 0; digit < 4; ++digit)
        time[4 + digit] = static_cast<std::uint8_t>(calibrationPolls_ >> (12 - 4 * digit) & 0x0F);
    return Answer::Good(std::move(time));
}

ScannerModel::Answer ScannerModel::ReadBackgroundRaster(const Transfer& t)
{
    return Answer::Good(std::vector<std::uint8_t>(t.length, backgroundLevel_));
}

// While the variant's lamp warms up: off at the first read, warming up at the others; then the
// stored record (lamp on unless the rig set another).
ScannerModel::Answer ScannerModel::ReadLampStatus(const Transfer& t)
{
    if (lampReadsLeft_ == 0)
        return ReadRecordAnswer(t);
    const std::uint8_t status = lampReadsLeft_ == variant_.lampWarmUpReads ? 0 : 2;
    --lampReadsLeft_;
    std::vector<std::uint8_t> answer(t.set == CommandSet::New ? 4 : 0, 0);
    answer.push_back(status);
    return Answer::Good(std::move(answer));
}

// Fourteen 16-bit values; the last is the tray's height.
ScannerModel::Answer ScannerModel::ReadTrayAbility(const Transfer&)
{
    std::vector<std::uint8_t> block = records_[0xD5];
    block.resize(32, 0);
    PutBE16(block, 30, trayHeight_);
    return Answer::Good(std::move(block));
}

ScannerModel::Answer ScannerModel::ReadPanelStringInfo(const Transfer&)
{
    std::vector<std::uint8_t> info(20, 0);
    PutBE16(info, 8, static_cast<std::uint32_t>(panelStrings_.size()));
    return Answer::Good(std::move(info));
}

// Every stored string as a 260-byte entry behind a 7-byte header with the total length.
ScannerModel::Answer ScannerModel::ReadPanelStrings(const Transfer&)
{
    std::vector<std::uint8_t> block(7, 0);
    for (const auto& [number, entry] : panelStrings_)
        block.insert(block.end(), entry.begin(), entry.end());
    PutBE32(block, 3, static_cast<std::uint32_t>(block.size()));
    return Answer::Good(std::move(block));
}

// The gamma tables are kept by their index (the SCSI qualifier, New bytes 5-6).
ScannerModel::Answer ScannerModel::StoreBlock(const Transfer& t)
{
    std::uint16_t index = 0;
    if (t.dataType == 0x81)
        index = t.set == CommandSet::Scsi ? t.qualifier : static_cast<std::uint16_t>(GetBE16(t.data, 5));
    sent_[{t.dataType, index}] = std::vector<std::uint8_t>(t.data.begin(), t.data.end());
    ImprinterCommand(t.dataType, t.data);
    return Answer::Good();
}

// Start (1) and stop (2) of 0x20D, enable (1) and disable (0) of 0x20C, at byte 7.
void ScannerModel::ImprinterCommand(std::uint16_t dataType, std::span<const std::uint8_t> block)
{
    if (block.size() < 8) return;
    if (dataType == 0x20C) imprinter_.enabled = block[7] != 0;
    if (dataType != 0x20D) return;
    if (block[7] == 1 && !imprinter_.running) {
        const auto parameters = sent_.find({0x202, 0});
        imprinterCounter_ = parameters != sent_.end() && parameters->second.size() >= 11 ? GetBE32(parameters->second, 7) : 0;
    }
    if (block[7] == 1) imprinter_.running = true;
    if (block[7] == 2) imprinter_.running = false;
}

// A sheet goes in: a running, enabled imprinter whose page setting prints (flag bit 0) prints
// its counter.
void ScannerModel::ImprintSheet()
{
    const auto page = sent_.find({0x203, 0});
    const bool printing = page != sent_.end() && page->second.size() > 7 && (page->second[7] & 0x01);
    if (imprinter_.running && imprinter_.enabled && printing) imprinter_.printed.push_back(imprinterCounter_++);
}

// A power-saving, power-off or ERP time goes into the NVRAM record, where the host reads it back.
ScannerModel::Answer ScannerModel::StorePowerTime(const Transfer& t)
{
    std::size_t field = kNvramPowerSavingTime;
    if (t.dataType == 0xA9 || t.dataType == 0x106)
        field = kNvramPowerOffTime;
    else if (t.dataType == 0x10F)
        field = kNvramErpTime;
    PutBE16(nvram_, field, GetBE16(t.data, t.set == CommandSet::Scsi ? 0 : 4));
    if (!SaveNvram())
        return Answer::Check(kNvramWriteFailed);
    return StoreBlock(t);
}

ScannerModel::Answer ScannerModel::WriteNvram(const Transfer& t)
{
    if (t.set == CommandSet::New) {
        auto record = RecordFromNewSetNvramBlock(t.data);
        if (!record)
            return Answer::Check(t.data.size() < kNewSetNvramSendSize ? kInvalidListLength : kInvalidField);
        nvram_ = *record;
    } else {
        if (t.qualifier != 0x0012)
            return Answer::Check(kInvalidCdbField);
        if (t.data.size() != kNvramRecordSize)
            return Answer::Check(kInvalidListLength);
        std::copy(t.data.begin(), t.data.end(), nvram_.begin());
    }
    if (!SaveNvram())
        return Answer::Check(kNvramWriteFailed);
    return Answer::Good();
}

ScannerModel::Answer ScannerModel::StartCalibration(const Transfer& t)
{
    calibrationPollsLeft_ = calibrationPolls_;
    calibrationStateReads_ = 0;
    return StoreBlock(t);
}

ScannerModel::Answer ScannerModel::ClearDoubleFeedDecision(const Transfer& t)
{
    doubleFeedButton_ = 0;
    return StoreBlock(t);
}

// A string is kept by its number (bytes 5-6) as the read hands it back: bytes 5-264.
ScannerModel::Answer ScannerModel::StorePanelString(const Transfer& t)
{
    panelStrings_[static_cast<std::uint16_t>(GetBE16(t.data, 5))] =
        std::vector<std::uint8_t>(t.data.begin() + 5, t.data.end());
    return StoreBlock(t);
}

ScannerModel::Answer ScannerModel::SetTrayHeight(const Transfer& t)
{
    trayHeight_ = static_cast<std::uint16_t>(GetBE16(t.data, 4));
    return StoreBlock(t);
}

void ScannerModel::SetPanelFunction(std::uint8_t function)
{
    constexpr std::size_t kFunctionByte = 6;
    auto& status = records_[0xA1];
    if (status.size() <= kFunctionByte)
        status.resize(16, 0);
    status[kFunctionByte] = function;
}

ScannerModel::Answer ScannerModel::StoreLedNumber(const Transfer& t)
{
    SetPanelFunction(t.set == CommandSet::New ? t.data[4] : t.data[0]);
    return StoreBlock(t);
}

// Images are kept by their slot (bytes 7-8), without the header.
ScannerModel::Answer ScannerModel::StorePanelImage(const Transfer& t)
{
    panelImages_[static_cast<std::uint16_t>(GetBE16(t.data, 7))] =
        std::vector<std::uint8_t>(t.data.begin() + 10, t.data.end());
    return StoreBlock(t);
}

// Each image must be followed by its 10-byte checksum record: the byte sum (32 bits,
// little-endian), then the image's first six bytes. A record that does not match, or one with
// no image before it, is refused and the image is not flashed.
ScannerModel::Answer ScannerModel::StoreFlash(const Transfer& t)
{
    constexpr std::size_t kNewFlashHeader = 9, kRecordSize = 10;
    const auto payload = t.set == CommandSet::New ? t.data.subspan(kNewFlashHeader) : t.data;
    if (payload.size() != kRecordSize) {
        pendingFlash_.emplace(payload.begin(), payload.end());
        return StoreBlock(t);
    }
    if (!pendingFlash_)
        return Answer::Check(kInvalidField);
    const auto& image = *pendingFlash_;
    std::uint32_t sum = 0;
    for (std::uint8_t byte : image)
        sum += byte;
    bool matches = image.size() >= 6;
    for (std::size_t i = 0; matches && i < 4; ++i)
        matches = payload[i] == static_cast<std::uint8_t>(sum >> (8 * i));
    for (std::size_t i = 0; matches && i < 6; ++i)
        matches = payload[4 + i] == image[i];
    if (!matches) {
        pendingFlash_.reset();
        return Answer::Check(kInvalidField);
    }
    flashed_.push_back(std::move(*pendingFlash_));
    pendingFlash_.reset();
    return StoreBlock(t);
}

} // namespace emulator
