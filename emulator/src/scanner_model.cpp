// The emulated Q480's command protocol: framing of both command sets and a table-driven dispatcher.
#include "emulator/scanner_model.h"

#include <algorithm>
#include <cstdio>

#include "bytes.h"
#include "feeder.h"
#include "model_internals.h"
#include "scanner_records.h"
#include "platform/files.h"

namespace emulator {
namespace {

// The New set's command block arrives as this vendor request: host to device, vendor, device.
constexpr std::uint8_t kVendorRequestType = 0x40;
constexpr std::uint8_t kCommandRequest = 4;
constexpr std::size_t kNewCdbSize = 12;
constexpr std::size_t kScsiCdbSize = 10;
constexpr std::size_t kMaxLogEntries = 100000;
constexpr std::size_t kMaxLogBytes = 16u << 20;
constexpr std::size_t kLogEntryOverhead = 64; // an entry's own size, roughly

std::vector<std::uint8_t> LoggedPart(std::span<const std::uint8_t> data)
{
    return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), kLoggedDataBytes))};
}

std::size_t LoggedSize(const LoggedCommand& entry)
{
    return kLogEntryOverhead + entry.cdb.size() + entry.dataOut.size() + entry.dataIn.size();
}

std::vector<std::uint8_t> StatusUnit(CommandSet set, std::uint8_t status)
{
    if (set == CommandSet::New)
        return {0, 0, status};
    return {status};
}

// The data type and transfer length a READ or SEND block names.
std::uint32_t DataTypeOf(CommandSet set, const std::vector<std::uint8_t>& cdb)
{
    return set == CommandSet::New ? GetBE16(cdb, 3) : cdb[2];
}

std::uint32_t TransferLengthOf(CommandSet set, const std::vector<std::uint8_t>& cdb)
{
    return set == CommandSet::New ? GetBE32(cdb, 7) : GetBE24(cdb, 6);
}

} // namespace

enum class Direction { None, In, Out };

// One row of the dispatcher: a command of one set, its data phase and its handler.
struct ScannerModel::Command {
    CommandSet set;
    std::uint8_t opcode;
    Direction direction;
    // Bytes of the data phase the block asks for (allocation length or transfer length).
    std::uint32_t (*dataLength)(const std::vector<std::uint8_t>& cdb);
    Answer (ScannerModel::*handler)(CommandSet, const std::vector<std::uint8_t>&, std::span<const std::uint8_t>);
    bool isRequestSense; // refused on purpose only in the New set's unit-ready mode
};

namespace {

std::uint32_t NoData(const std::vector<std::uint8_t>&) { return 0; }
std::uint32_t Byte4(const std::vector<std::uint8_t>& cdb) { return cdb[4]; }
std::uint32_t Byte8(const std::vector<std::uint8_t>& cdb) { return cdb[8]; }
std::uint32_t Byte10(const std::vector<std::uint8_t>& cdb) { return cdb[10]; }
std::uint32_t NewTransferLength(const std::vector<std::uint8_t>& cdb) { return TransferLengthOf(CommandSet::New, cdb); }
std::uint32_t ScsiTransferLength(const std::vector<std::uint8_t>& cdb) { return TransferLengthOf(CommandSet::Scsi, cdb); }

} // namespace

// The command table. The New set's TEST UNIT READY is a REQUEST SENSE in unit-ready mode, and
// its MEDIA CHECK also reads the double-feed buttons; the SCSI set's reset is a TEST UNIT READY
// with byte 5 = 1.
const ScannerModel::Command* ScannerModel::FindCommand(CommandSet set, std::uint8_t opcode)
{
    using M = ScannerModel;
    static const Command kCommands[] = {
        {CommandSet::New, 0xE3, Direction::In, Byte10, &M::RequestSense, true},
        {CommandSet::New, 0xE2, Direction::In, Byte10, &M::Inquiry, false},
        {CommandSet::New, 0xE8, Direction::In, Byte10, &M::MediaCheck, false},
        {CommandSet::New, 0xE6, Direction::None, NoData, &M::ReserveOrRelease, false},
        {CommandSet::New, 0xE7, Direction::None, NoData, &M::ReserveOrRelease, false},
        {CommandSet::New, 0xE4, Direction::Out, Byte10, &M::SetWindow, false},
        {CommandSet::New, 0xA8, Direction::In, NewTransferLength, &M::ReadData, false},
        {CommandSet::New, 0xAA, Direction::Out, NewTransferLength, &M::SendData, false},
        {CommandSet::New, 0xFF, Direction::None, NoData, &M::Reset, false},
        {CommandSet::Scsi, 0x00, Direction::None, NoData, &M::TestUnitReady, false},
        {CommandSet::Scsi, 0x03, Direction::In, Byte4, &M::RequestSense, true},
        {CommandSet::Scsi, 0x08, Direction::In, Byte4, &M::MediaCheck, false},
        {CommandSet::Scsi, 0x12, Direction::In, Byte4, &M::Inquiry, false},
        {CommandSet::Scsi, 0x16, Direction::None, NoData, &M::ReserveOrRelease, false},
        {CommandSet::Scsi, 0x17, Direction::None, NoData, &M::ReserveOrRelease, false},
        {CommandSet::Scsi, 0x1B, Direction::None, NoData, &M::Scan, false},
        {CommandSet::Scsi, 0x24, Direction::Out, Byte8, &M::SetWindow, false},
        {CommandSet::Scsi, 0x28, Direction::In, ScsiTransferLength, &M::ReadData, false},
        {CommandSet::Scsi, 0x2A, Direction::Out, ScsiTransferLength, &M::SendData, false},
        {CommandSet::Scsi, 0x31, Direction::None, NoData, &M::ObjectPosition, false},
    };
    for (const auto& command : kCommands)
        if (command.set == set && command.opcode == opcode)
            return &command;
    return nullptr;
}

ScannerModel::ScannerModel(ModelConfig config) : config_(std::move(config)), feeder_(std::make_unique<Feeder>())
{
    nvram_ = DefaultNvram(config_.serialNumber);
    records_ = DefaultReadRecords();
    if (config_.nvramFile.empty())
        return;
    // The record's folder is opened once: a link or folder put on its path later cannot steer
    // the saves to another file.
    nvramFolder_ = std::make_unique<platform::FolderOpenedOnce>(config_.nvramFile.parent_path());
    if (!nvramFolder_->problem().empty())
        std::fprintf(stderr, "emulator: the NVRAM record cannot be kept: %s\n", nvramFolder_->problem().c_str());
    if (const auto stored = nvramFolder_->Read(config_.nvramFile.filename().string(), kNvramRecordSize))
        std::copy(stored->begin(), stored->end(), nvram_.begin());
}

ScannerModel::~ScannerModel() = default;

Reaction ScannerModel::ControlRequest(const platform::UsbSetupPacket& setup, std::span<const std::uint8_t> dataOut)
{
    if (setup.requestType != kVendorRequestType || setup.request != kCommandRequest || setup.length != kNewCdbSize ||
        dataOut.size() != kNewCdbSize)
        return {platform::UsbReply::Stall, {}};
    std::lock_guard lock(mutex_);
    waitingCdb_.clear(); // a new command block ends whatever waited for data
    return StartCommand(CommandSet::New, dataOut);
}

Reaction ScannerModel::BulkOut(std::span<const std::uint8_t> unit)
{
    std::lock_guard lock(mutex_);
    if (!waitingCdb_.empty()) {
        std::vector<std::uint8_t> cdb;
        cdb.swap(waitingCdb_);
        return FinishCommand(waitingCommand_, waitingSet_, cdb, unit);
    }
    if (unit.size() != kScsiCdbSize)
        return {platform::UsbReply::Stall, {}}; // neither a command block nor awaited data
    return StartCommand(CommandSet::Scsi, unit);
}

void ScannerModel::AbortTransaction()
{
    std::lock_guard lock(mutex_);
    waitingCdb_.clear();
}

Reaction ScannerModel::StartCommand(CommandSet set, std::span<const std::uint8_t> block)
{
    std::vector<std::uint8_t> cdb(block.begin(), block.end());
    const Command* command = FindCommand(set, cdb[0]);
    if (command && command->direction == Direction::Out && command->dataLength(cdb) > 0) {
        waitingCdb_ = std::move(cdb);
        waitingSet_ = set;
        waitingCommand_ = command;
        return {};
    }
    return FinishCommand(command, set, cdb, {});
}

// Runs the command and posts its data-in phase and status. A data-in phase is never empty: a
// command refused before it had data sends one padding byte, so the host stays in step.
Reaction ScannerModel::FinishCommand(const Command* command, CommandSet set, const std::vector<std::uint8_t>& cdb,
                                     std::span<const std::uint8_t> dataOut)
{
    Answer answer;
    if (!command) {
        answer = Answer::Check(kInvalidOpcode);
    } else if (const auto refused = RefusalFor(*command, set, cdb)) {
        answer = *refused;
    } else {
        answer = (this->*command->handler)(set, cdb, dataOut);
    }

    Reaction reaction;
    LoggedCommand entry{set, cdb, LoggedPart(dataOut), {}, static_cast<std::uint32_t>(dataOut.size()), 0, answer.status};
    if (command && command->direction == Direction::In) {
        const std::uint32_t wanted = command->dataLength(cdb);
        if (wanted > 0) {
            std::vector<std::uint8_t> data = std::move(answer.dataIn);
            if (data.size() > wanted)
                data.resize(wanted);
            if (data.empty())
                data.push_back(0);
            entry.dataIn = LoggedPart(data);
            entry.dataInLength = static_cast<std::uint32_t>(data.size());
            reaction.bulkIn.push_back(std::move(data));
        }
    }
    if (answer.status == kStatusCheckCondition)
        pendingSense_ = answer.sense;
    reaction.bulkIn.push_back(StatusUnit(set, answer.status));
    LogLocked(std::move(entry));
    return reaction;
}

ScannerModel::Answer ScannerModel::TestUnitReady(CommandSet, const std::vector<std::uint8_t>& cdb,
                                                 std::span<const std::uint8_t>)
{
    if (cdb[5] == 1)
        return Reset(CommandSet::Scsi, cdb, {});
    if (cdb[5] != 0)
        return Answer::Check(kInvalidCdbField);
    if (unitCondition_.key != kSenseNone)
        return Answer::Check(unitCondition_);
    return Answer::Good();
}

// A real REQUEST SENSE reports (and clears) the sense of the last CHECK CONDITION, or the unit's
// condition when there is none; the New set's unit-ready mode (byte 11 = 1) reports the condition only.
ScannerModel::Answer ScannerModel::RequestSense(CommandSet set, const std::vector<std::uint8_t>& cdb,
                                                std::span<const std::uint8_t>)
{
    const bool unitReadyMode = set == CommandSet::New && cdb[11] == 1;
    SenseData sense = unitCondition_;
    if (!unitReadyMode) {
        if (pendingSense_ != SenseData{})
            sense = pendingSense_;
        else
            sense.asByte = feeder_->LineBytes(); // the cropped width of the side being read
        pendingSense_ = {};
    }
    if (set == CommandSet::New)
        return Answer::Good(NewSetSenseBlock(sense));
    return Answer::Good(ScsiSenseData(sense, cdb[4]));
}

ScannerModel::Answer ScannerModel::Inquiry(CommandSet set, const std::vector<std::uint8_t>&,
                                           std::span<const std::uint8_t>)
{
    if (set == CommandSet::Scsi)
        return Answer::Good(ScsiInquiryRecord());
    std::vector<std::uint8_t> block = NewSetInquiryBlock();
    if (postImprinter_)
        block[97] |= 0x04; // a post-imprinter
    if (variant_.keepsWindow)
        block[88] |= 0x08;
    if (variant_.makesJpegHeader)
        block[96] |= 0x01;
    return Answer::Good(std::move(block));
}

// The ADF status (MEDIA CHECK) or, New set with byte 9 = 3, the double-feed decision buttons.
ScannerModel::Answer ScannerModel::MediaCheck(CommandSet set, const std::vector<std::uint8_t>& cdb,
                                              std::span<const std::uint8_t>)
{
    if (set == CommandSet::Scsi)
        return Answer::Good({adfStatus_});
    if (cdb[9] == 3) {
        std::vector<std::uint8_t> buttons(36, 0);
        buttons[4] = doubleFeedButton_;
        return Answer::Good(std::move(buttons));
    }
    if (cdb[9] != 0)
        return Answer::Check(kInvalidCdbField);
    std::vector<std::uint8_t> status(5, 0);
    status[4] = adfStatus_;
    if (feeder_->InUse()) {
        status[4] = feeder_->HasPaper() ? 0x01 : 0x00;
        // A jam or misfeed of the last sheet: the status shows paper, then CHECK CONDITION.
        if (auto fault = feeder_->TakeAfterSheetFault()) {
            CountMediumFault(*fault);
            status[4] = 0x01;
            return Answer::Check(*fault, std::move(status));
        }
    }
    return Answer::Good(std::move(status));
}

// With sheets in the feeder, RESERVE UNIT 0 feeds one and RELEASE UNIT 0 ejects it; a release
// with another code (cancel, end of job) drops the sheet in the scanner.
ScannerModel::Answer ScannerModel::ReserveOrRelease(CommandSet set, const std::vector<std::uint8_t>& cdb,
                                                    std::span<const std::uint8_t>)
{
    if (!feeder_->InUse())
        return Answer::Good();
    const bool reserve = cdb[0] == 0xE6 || cdb[0] == 0x16;
    const std::uint8_t code = set == CommandSet::New ? cdb[11] : cdb[5];
    if (reserve) {
        if (code != 0)
            return Answer::Good();
        const auto window = window_ ? ParseNewWindow(*window_) : std::nullopt;
        if (!window)
            return Answer::Check(IllegalRequest(0x2C, 0x02)); // no window set
        std::vector<std::uint8_t> tables;
        if (auto sent = sent_.find({0x8B, 0}); sent != sent_.end() && sent->second.size() >= 4)
            tables.assign(sent->second.begin() + 4, sent->second.end());
        if (!feeder_->FeedSheet(*window, records_[0xB2], tables))
            return Answer::Check(kAdfEmpty);
        ImprintSheet();
        CountFedSheet(window->duplex);
        return Answer::Good();
    }
    if (code != 0) {
        feeder_->ClearSheet();
        return Answer::Good();
    }
    const auto fault = feeder_->EjectSheet();
    if (feeder_->TakeCoverOpened())
        unitCondition_ = {kSenseNotReady, 0x80, 0x02};
    if (fault) {
        CountMediumFault(*fault);
        return Answer::Check(*fault);
    }
    return Answer::Good();
}

ScannerModel::Answer ScannerModel::Scan(CommandSet, const std::vector<std::uint8_t>& cdb, std::span<const std::uint8_t>)
{
    if (cdb[5] != 0x80)
        return Answer::Check(kInvalidCdbField);
    if (!window_)
        return Answer::Check(IllegalRequest(0x2C, 0x02)); // no window set
    return Answer::Good();
}

ScannerModel::Answer ScannerModel::ObjectPosition(CommandSet, const std::vector<std::uint8_t>&,
                                                  std::span<const std::uint8_t>)
{
    return Answer::Good();
}

// Ends whatever was under way: the image, the double-feed decision, a self-calibration.
ScannerModel::Answer ScannerModel::Reset(CommandSet, const std::vector<std::uint8_t>&, std::span<const std::uint8_t>)
{
    image_.reset();
    imageOffset_ = 0;
    feeder_->ClearSheet();
    doubleFeedButton_ = 0;
    calibrationPollsLeft_ = 0;
    return Answer::Good();
}

// The New set's window is its 96-byte block with a known image composition; the SCSI set's is
// the parameter list whose descriptor length matches what came.
ScannerModel::Answer ScannerModel::SetWindow(CommandSet set, const std::vector<std::uint8_t>& cdb,
                                             std::span<const std::uint8_t> data)
{
    const std::uint32_t asked = set == CommandSet::New ? cdb[10] : cdb[8];
    if (data.size() != asked)
        return Answer::Check(kInvalidListLength);
    if (set == CommandSet::New) {
        if (data.size() != 96 || data[2] != 2 || GetBE16(data, 3) != 96)
            return Answer::Check(kInvalidListLength);
        switch (GetBE32(data, 39)) {
        case 1: case 2: case 4: case 16: case 128: break;
        default: return Answer::Check(kInvalidField); // no such image composition
        }
    } else if (data.size() < 8 || GetBE16(data, 6) + 8u != data.size()) {
        return Answer::Check(kInvalidListLength);
    }
    window_.emplace(data.begin(), data.end());
    return Answer::Good();
}

ScannerModel::Answer ScannerModel::ReadData(CommandSet set, const std::vector<std::uint8_t>& cdb,
                                            std::span<const std::uint8_t>)
{
    const DataType* type = FindDataType(set, false, static_cast<std::uint16_t>(DataTypeOf(set, cdb)));
    if (!type)
        return Answer::Check(kInvalidCdbField);
    Transfer transfer{set, type->dataType, static_cast<std::uint16_t>(GetBE16(cdb, 4)), TransferLengthOf(set, cdb), {}};
    if (!type->handler)
        return ReadRecordAnswer(transfer);
    return (this->*type->handler)(transfer);
}

ScannerModel::Answer ScannerModel::SendData(CommandSet set, const std::vector<std::uint8_t>& cdb,
                                            std::span<const std::uint8_t> data)
{
    const DataType* type = FindDataType(set, true, static_cast<std::uint16_t>(DataTypeOf(set, cdb)));
    if (!type)
        return Answer::Check(kInvalidCdbField);
    const Transfer transfer{set, type->dataType, static_cast<std::uint16_t>(GetBE16(cdb, 4)),
                            TransferLengthOf(set, cdb), data};
    if (data.size() != transfer.length)
        return Answer::Check(kInvalidListLength);
    if (type->wellFormed && !type->wellFormed(transfer))
        return Answer::Check(kInvalidField);
    return (this->*type->handler)(transfer);
}

// A fed sheet wears every roller and the pad and counts towards the next cleaning.
void ScannerModel::CountFedSheet(bool duplex)
{
    for (std::size_t field : {kNvramPadScanCount, duplex ? kNvramDuplexScanCount : kNvramSimplexScanCount,
                              kNvramRollerCount, kNvramReverseRollerCount, kNvramPickupRollerCount,
                              kNvramFrictionRollerCount, kNvramCleanCounter})
        AddToNvramCount(field);
    SaveNvram();
}

// A jam (in the image, or found by the media check after the sheet) or a double feed.
void ScannerModel::CountMediumFault(const SenseData& sense)
{
    const bool jam = sense.key == 0x3 && ((sense.asc == 0x80 && sense.ascq == 0x01) || (sense.asc == 0 && sense.ascq == 0));
    const bool doubleFeed = sense.key == 0x3 && sense.asc == 0x80 && sense.ascq == 0x05;
    if (!jam && !doubleFeed)
        return;
    AddToNvramCount(jam ? kNvramJamCount : kNvramMultifeedCount);
    SaveNvram();
}

void ScannerModel::AddToNvramCount(std::size_t field)
{
    PutBE32(nvram_, field, GetBE32(nvram_, field) + 1);
}

// Written as a new file renamed into place in the folder opened at the start, so a crash never
// leaves half a record and no link at the name is written through.
bool ScannerModel::SaveNvram() const
{
    if (!nvramFolder_)
        return true;
    return nvramFolder_->Write(config_.nvramFile.filename().string(), nvram_, 0644).empty();
}

void ScannerModel::SetUnitCondition(const SenseData& condition)
{
    std::lock_guard lock(mutex_);
    unitCondition_ = condition;
}

void ScannerModel::FailNextCommand(const SenseData& sense) { FailCommands(sense, 0, 1); }

void ScannerModel::FailCommands(const SenseData& sense, std::uint32_t skip, std::uint32_t count)
{
    std::lock_guard lock(mutex_);
    refusal_ = {sense, skip, count};
}

// The answer of a command refused on purpose; nullopt when this one runs. A REQUEST SENSE proper
// is never refused (it reports the refusal); the New set's unit-ready mode, its TEST UNIT READY,
// reports the sense as the unit's condition.
std::optional<ScannerModel::Answer> ScannerModel::RefusalFor(const Command& command, CommandSet set,
                                                             const std::vector<std::uint8_t>& cdb)
{
    const bool unitReadySense = command.isRequestSense && set == CommandSet::New && cdb[11] == 1;
    if (refusal_.count == 0 || (command.isRequestSense && !unitReadySense))
        return std::nullopt;
    if (refusal_.skip > 0) {
        --refusal_.skip;
        return std::nullopt;
    }
    --refusal_.count;
    if (unitReadySense)
        return Answer::Good(NewSetSenseBlock(refusal_.sense));
    return Answer::Check(refusal_.sense);
}

SenseData ScannerModel::PendingSense() const
{
    std::lock_guard lock(mutex_);
    return pendingSense_;
}

void ScannerModel::LogLocked(LoggedCommand entry)
{
    loggedBytes_ += LoggedSize(entry);
    log_.push_back(std::move(entry));
    while (log_.size() > kMaxLogEntries || loggedBytes_ > kMaxLogBytes) {
        loggedBytes_ -= LoggedSize(log_.front());
        log_.pop_front();
    }
}

std::vector<LoggedCommand> ScannerModel::CommandLog() const
{
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

void ScannerModel::ClearCommandLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
    loggedBytes_ = 0;
}

NvramRecord ScannerModel::Nvram() const
{
    std::lock_guard lock(mutex_);
    return nvram_;
}

void ScannerModel::SetNvram(const NvramRecord& record)
{
    std::lock_guard lock(mutex_);
    nvram_ = record;
    SaveNvram();
}

std::optional<std::vector<std::uint8_t>> ScannerModel::Sent(BlockKey key) const
{
    std::lock_guard lock(mutex_);
    auto found = sent_.find(key);
    if (found == sent_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::vector<std::uint8_t>> ScannerModel::Window() const
{
    std::lock_guard lock(mutex_);
    return window_;
}

void ScannerModel::SetReadRecord(std::uint16_t dataType, std::vector<std::uint8_t> record)
{
    std::lock_guard lock(mutex_);
    records_[dataType] = std::move(record);
}

void ScannerModel::SetTransferMode(const TransferMode& mode)
{
    std::vector<std::uint8_t> record(7, 0);
    record[4] = mode.mode;
    PutBE16(record, 5, mode.lines);
    SetReadRecord(0xB2, std::move(record));
}

std::vector<std::uint8_t> ScannerModel::ReadRecord(std::uint16_t dataType) const
{
    std::lock_guard lock(mutex_);
    auto found = records_.find(dataType);
    return found == records_.end() ? std::vector<std::uint8_t>{} : found->second;
}

void ScannerModel::SetPostImprinter(bool present)
{
    std::lock_guard lock(mutex_);
    postImprinter_ = present;
}

void ScannerModel::SetVariant(const ModelVariant& variant)
{
    std::lock_guard lock(mutex_);
    variant_ = variant;
    lampReadsLeft_ = variant.lampWarmUpReads;
    feeder_->SetVariant(variant);
}

ModelVariant ScannerModel::Variant() const
{
    std::lock_guard lock(mutex_);
    return variant_;
}

void ScannerModel::SetAdfStatus(std::uint8_t status)
{
    std::lock_guard lock(mutex_);
    adfStatus_ = status;
}

void ScannerModel::SetDoubleFeedButton(std::uint8_t state)
{
    std::lock_guard lock(mutex_);
    doubleFeedButton_ = state;
}

void ScannerModel::SetCalibrationPolls(std::uint16_t polls)
{
    std::lock_guard lock(mutex_);
    calibrationPolls_ = polls;
}

void ScannerModel::SetBackgroundLevel(std::uint8_t level)
{
    std::lock_guard lock(mutex_);
    backgroundLevel_ = level;
}

bool ScannerModel::LoadSheets(std::vector<Sheet> sheets)
{
    if (std::any_of(sheets.begin(), sheets.end(),
                    [](const Sheet& sheet) { return sheet.length != 0 && sheet.length < kShortestSheetLength; }))
        return false;
    std::lock_guard lock(mutex_);
    feeder_->Load(std::move(sheets));
    imprinter_.printed.clear();
    return true;
}

ImprinterState ScannerModel::Imprinter() const
{
    std::lock_guard lock(mutex_);
    return imprinter_;
}

std::vector<DeliveredSide> ScannerModel::DeliveredSides() const
{
    std::lock_guard lock(mutex_);
    return feeder_->Delivered();
}

void ScannerModel::ReadDeliveredSides(
    const std::function<void(std::uint32_t changes, std::span<const DeliveredSideRef> sides)>& read) const
{
    std::lock_guard lock(mutex_);
    read(feeder_->DeliveredChanges(), feeder_->DeliveredRefs());
}

void ScannerModel::LoadImage(ImageSide side)
{
    std::lock_guard lock(mutex_);
    image_ = std::move(side);
    imageOffset_ = 0;
}

std::vector<std::uint8_t> ScannerModel::ButtonPress(std::span<const std::uint8_t> indexes, bool longPress,
                                                    std::uint8_t function)
{
    constexpr std::size_t kMaxIndexes = 5;
    const std::size_t count = std::min(indexes.size(), kMaxIndexes);
    std::vector<std::uint8_t> record(16, 0);
    record[0] = static_cast<std::uint8_t>(0x80 | (longPress ? 0x40 : 0) | count);
    std::copy_n(indexes.begin(), count, record.begin() + 1);
    record[6] = function;
    std::lock_guard lock(mutex_);
    SetPanelFunction(function);
    return record;
}

std::uint8_t ScannerModel::PanelFunction() const
{
    std::lock_guard lock(mutex_);
    auto found = records_.find(0xA1);
    return found != records_.end() && found->second.size() > 6 ? found->second[6] : 0;
}

void ScannerModel::FailCalibrationAtPoll(std::uint16_t poll)
{
    std::lock_guard lock(mutex_);
    failCalibrationAt_ = poll;
}

std::optional<std::vector<std::uint8_t>> ScannerModel::PanelString(std::uint16_t number) const
{
    std::lock_guard lock(mutex_);
    auto found = panelStrings_.find(number);
    if (found == panelStrings_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::vector<std::uint8_t>> ScannerModel::PanelImage(std::uint16_t slot) const
{
    std::lock_guard lock(mutex_);
    auto found = panelImages_.find(slot);
    if (found == panelImages_.end())
        return std::nullopt;
    return found->second;
}

PanelBitmaps ScannerModel::PanelImagesAsBmp() const
{
    constexpr std::size_t kFileHeaderSize = 14;
    std::lock_guard lock(mutex_);
    PanelBitmaps files;
    for (const auto& [slot, data] : panelImages_) {
        std::size_t size = data.size();
        if (size >= kFileHeaderSize && data[0] == 'B' && data[1] == 'M') {
            const std::size_t fileSize = data[2] | data[3] << 8 | data[4] << 16 | static_cast<std::size_t>(data[5]) << 24;
            if (fileSize >= kFileHeaderSize && fileSize <= size)
                size = fileSize;
        }
        files.emplace(slot, std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)));
    }
    return files;
}

std::vector<std::vector<std::uint8_t>> ScannerModel::FlashedImages() const
{
    std::lock_guard lock(mutex_);
    return flashed_;
}

} // namespace emulator
