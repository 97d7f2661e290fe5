// The test-rig interface: wire forms of its requests and answers, and the client.
#include "emulator/control.h"

#include <algorithm>

namespace emulator {
namespace {

// Turns the rig's records into little-endian byte strings and back, and sends the rig's requests.
// Encoders append fields in a fixed order; the decoders built on Reader take them in the same
// order and refuse input that ends early or has bytes left over, so a field added to one half of a
// pair must be added at the same place in the other. ControlClient's methods encode their
// arguments and pass them through Call, which puts the operation byte in front and takes the
// status byte off the answer. Delivered sides travel in pages, which RangeWriter cuts and the
// client joins again.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The block is preceded by its length in four bytes, so AA BB becomes 02 00 00 00 AA BB.
// Reader::Bytes depends on that prefix.
void PutBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes)
{
    PutU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads fields in order; any read past the end marks the whole input as malformed.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t U8()
    {
        // A failed read returns zero and leaves offset_ where it was. Decoders can therefore read
        // a whole record and test ok() once at the end.
        if (!Has(1))
            return 0;
        return bytes_[offset_++];
    }

    std::uint32_t U32()
    {
        if (!Has(4))
            return 0;
        // The lowest byte comes first: 01 02 00 00 gives 0x0201, which is 513.
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(bytes_[offset_++]) << (8 * i);
        return value;
    }

    std::vector<std::uint8_t> Bytes()
    {
        const std::uint32_t size = U32();
        // The length is checked against the bytes left before anything is allocated, so a huge
        // false length costs nothing. If U32 itself failed, size is 0, but Has still returns false
        // because ok_ is already cleared.
        if (!Has(size))
            return {};
        std::vector<std::uint8_t> bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                        bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + size));
        offset_ += size;
        return bytes;
    }

    bool ok() const { return ok_; }
    // Needed together with ok(): a read that fails exactly at the end leaves AtEnd() true, and a
    // good read of too long an input leaves ok() true.
    bool AtEnd() const { return offset_ == bytes_.size(); }

private:
    bool Has(std::size_t size)
    {
        // offset_ never passes the size, so the subtraction cannot wrap, and no sum of offset and
        // length is formed that could. ok_ is never set back to true, so after one failure even a
        // read that would fit is refused.
        if (bytes_.size() - offset_ < size)
            ok_ = false;
        return ok_;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

} // namespace

std::vector<std::uint8_t> EncodeSense(const SenseData& sense)
{
    // The encoding is always 24 bytes: four single bytes, then five 32-bit values. DecodeSense
    // accepts exactly that length.
    std::vector<std::uint8_t> out = {sense.key, sense.asc, sense.ascq, static_cast<std::uint8_t>(sense.incorrectLength)};
    for (std::uint32_t value : {sense.information, sense.imageWidth, sense.imageLength, sense.imageExtra, sense.asByte})
        PutU32(out, value);
    return out;
}

std::optional<SenseData> DecodeSense(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    SenseData sense;
    sense.key = in.U8();
    sense.asc = in.U8();
    sense.ascq = in.U8();
    sense.incorrectLength = in.U8() != 0;
    sense.information = in.U32();
    sense.imageWidth = in.U32();
    sense.imageLength = in.U32();
    sense.imageExtra = in.U32();
    sense.asByte = in.U32();
    if (!in.ok() || !in.AtEnd())
        return std::nullopt;
    return sense;
}

std::vector<std::uint8_t> EncodeCommandLog(const std::vector<LoggedCommand>& log)
{
    std::vector<std::uint8_t> out;
    PutU32(out, static_cast<std::uint32_t>(log.size()));
    for (const auto& entry : log) {
        out.push_back(static_cast<std::uint8_t>(entry.set));
        out.push_back(entry.status);
        PutBytes(out, entry.cdb);
        PutBytes(out, entry.dataOut);
        PutBytes(out, entry.dataIn);
        // The two lengths are fields of their own and are not compared with the sizes of the
        // blocks sent above, here or in DecodeCommandLog.
        PutU32(out, entry.dataOutLength);
        PutU32(out, entry.dataInLength);
    }
    return out;
}

std::optional<std::vector<LoggedCommand>> DecodeCommandLog(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    const std::uint32_t count = in.U32();
    std::vector<LoggedCommand> log;
    // Testing ok() here ends the loop as soon as the bytes run out, whatever count claims. The
    // last entry may then be half filled, but the check after the loop discards the whole list.
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        LoggedCommand entry;
        // Zero is read as New and any other byte as Scsi, so an unexpected value is not refused
        // here, unlike a sheet's fault in DecodeSheets.
        entry.set = in.U8() == 0 ? CommandSet::New : CommandSet::Scsi;
        entry.status = in.U8();
        entry.cdb = in.Bytes();
        entry.dataOut = in.Bytes();
        entry.dataIn = in.Bytes();
        entry.dataOutLength = in.U32();
        entry.dataInLength = in.U32();
        log.push_back(std::move(entry));
    }
    if (!in.ok() || !in.AtEnd())
        return std::nullopt;
    return log;
}

namespace {

void PutSide(std::vector<std::uint8_t>& out, const SheetSide& side)
{
    out.push_back(side.blank ? 1 : 0);
    PutU32(out, side.lines);
    PutU32(out, side.width);
    PutBytes(out, side.pixels);
}

SheetSide ReadSide(Reader& in)
{
    // The reader is shared with the caller, so its position moves on past this side. A short input
    // gives zeros and an empty block, which DecodeSheets notices through ok().
    SheetSide side;
    side.blank = in.U8() != 0;
    side.lines = in.U32();
    side.width = in.U32();
    side.pixels = in.Bytes();
    return side;
}

} // namespace

std::vector<std::uint8_t> EncodeSheets(const std::vector<Sheet>& sheets)
{
    std::vector<std::uint8_t> out;
    PutU32(out, static_cast<std::uint32_t>(sheets.size()));
    for (const auto& sheet : sheets) {
        PutU32(out, sheet.lines);
        out.push_back(static_cast<std::uint8_t>(sheet.fault));
        PutU32(out, sheet.length);
        PutSide(out, sheet.front);
        PutSide(out, sheet.back);
    }
    return out;
}

std::optional<std::vector<Sheet>> DecodeSheets(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    const std::uint32_t count = in.U32();
    std::vector<Sheet> sheets;
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        Sheet sheet;
        sheet.lines = in.U32();
        const std::uint8_t fault = in.U8();
        // Compared before the cast, so a byte above the last known fault never becomes a
        // SheetFault. A new fault value has to be covered by kLastSheetFault or its sheets are
        // refused.
        if (fault > static_cast<std::uint8_t>(kLastSheetFault))
            return std::nullopt;
        sheet.fault = static_cast<SheetFault>(fault);
        sheet.length = in.U32();
        sheet.front = ReadSide(in);
        sheet.back = ReadSide(in);
        sheets.push_back(std::move(sheet));
    }
    if (!in.ok() || !in.AtEnd())
        return std::nullopt;
    return sheets;
}

namespace {

// Keeps the bytes of an encoding that fall into [from, from + length) and counts them all.
class RangeWriter {
public:
    // The range is half open: the byte at from is kept, the one at from + length is not.
    RangeWriter(std::uint64_t from, std::size_t length) : from_(from), to_(from + length) {}

    void Put(std::span<const std::uint8_t> bytes)
    {
        const std::uint64_t end = written_ + bytes.size();
        // Only the overlap of this piece with the range is copied. With the range [10, 20) and 6
        // bytes already written, a piece of 8 covers 6 to 14: first is 4 and last is 8, so its
        // bytes 4 to 7 are kept.
        if (end > from_ && written_ < to_) {
            const std::size_t first = static_cast<std::size_t>(std::max(from_, written_) - written_);
            const std::size_t last = static_cast<std::size_t>(std::min(to_, end) - written_);
            kept_.insert(kept_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first),
                         bytes.begin() + static_cast<std::ptrdiff_t>(last));
        }
        // Advances even when nothing was kept, so Written() ends as the length of the whole
        // encoding whatever the range is.
        written_ = end;
    }
    void PutU8(std::uint8_t value) { Put(std::span(&value, 1)); }
    void PutU32(std::uint32_t value)
    {
        std::vector<std::uint8_t> bytes;
        // The qualified name is needed because the member PutU32 hides the function of the same
        // name.
        emulator::PutU32(bytes, value);
        Put(bytes);
    }
    void PutBytes(std::span<const std::uint8_t> bytes)
    {
        PutU32(static_cast<std::uint32_t>(bytes.size()));
        Put(bytes);
    }

    std::uint64_t Written() const { return written_; }
    // The reference is writable so that EncodeDeliveredSides can move the bytes out instead of
    // copying them.
    std::vector<std::uint8_t>& Kept() { return kept_; }

private:
    const std::uint64_t from_;
    const std::uint64_t to_;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> kept_;
};

void WriteDeliveredSides(RangeWriter& out, std::span<const DeliveredSideRef> sides)
{
    out.PutU32(static_cast<std::uint32_t>(sides.size()));
    for (const DeliveredSideRef& ref : sides) {
        // The pointer is not checked, so each ref must point to a side that lives until the
        // writing ends. The pixels come from the ref's own field, while the JPEG bytes come from
        // the side.
        const DeliveredSide& side = *ref.side;
        out.PutU32(side.sheet);
        out.PutU8(side.back ? 1 : 0);
        out.PutU32(side.width);
        out.PutU32(side.lines);
        out.PutBytes(ref.pixels);
        out.PutBytes(side.jpeg);
    }
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    // The low half goes first, so the eight bytes are little-endian as a whole, as GetU64 expects.
    PutU32(out, static_cast<std::uint32_t>(value));
    PutU32(out, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t GetU32(std::span<const std::uint8_t> bytes)
{
    // Unlike Reader, this checks no length: the caller must pass at least four bytes.
    // DeliveredSides compares the page with the header size first.
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
}

std::uint64_t GetU64(std::span<const std::uint8_t> bytes)
{
    return GetU32(bytes) | static_cast<std::uint64_t>(GetU32(bytes.subspan(4))) << 32;
}

constexpr std::size_t kDeliveredPageHeader = 12; // the encoding's length, the list's changes
// How often a list that changed while its pages were read is read again.
constexpr int kDeliveredReadAttempts = 5;

} // namespace

std::vector<std::uint8_t> EncodeDeliveredSides(const std::vector<DeliveredSide>& sides)
{
    std::vector<DeliveredSideRef> refs;
    // Each ref points into the caller's list, so no side is copied to build the refs.
    for (const DeliveredSide& side : sides)
        refs.push_back({&side, side.pixels});
    RangeWriter out(0, SIZE_MAX);
    WriteDeliveredSides(out, refs);
    return std::move(out.Kept());
}

std::vector<std::uint8_t> EncodeDeliveredSidesPage(std::uint32_t changes, std::span<const DeliveredSideRef> sides,
                                                   std::uint64_t offset)
{
    // The whole list passes through the writer for each page, but only the bytes of this page are
    // stored. An offset at or beyond the end gives a page that is just the header.
    RangeWriter out(offset, kDeliveredPageBytes);
    WriteDeliveredSides(out, sides);
    std::vector<std::uint8_t> page;
    page.reserve(kDeliveredPageHeader + out.Kept().size());
    // The total length is known only after the list has been written, so the header is put
    // together last: eight bytes of length, then four of the change counter.
    PutU64(page, out.Written());
    PutU32(page, changes);
    page.insert(page.end(), out.Kept().begin(), out.Kept().end());
    return page;
}

std::optional<std::vector<DeliveredSide>> DecodeDeliveredSides(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    const std::uint32_t count = in.U32();
    std::vector<DeliveredSide> sides;
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        DeliveredSide side;
        side.sheet = in.U32();
        side.back = in.U8() != 0;
        side.width = in.U32();
        side.lines = in.U32();
        side.pixels = in.Bytes();
        side.jpeg = in.Bytes();
        sides.push_back(std::move(side));
    }
    if (!in.ok() || !in.AtEnd())
        return std::nullopt;
    return sides;
}

std::vector<std::uint8_t> EncodePanelImages(const PanelBitmaps& images)
{
    std::vector<std::uint8_t> out;
    PutU32(out, static_cast<std::uint32_t>(images.size()));
    for (const auto& [slot, image] : images) {
        PutU32(out, slot);
        PutBytes(out, image);
    }
    return out;
}

std::optional<PanelBitmaps> DecodePanelImages(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    const std::uint32_t count = in.U32();
    PanelBitmaps images;
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        const std::uint32_t slot = in.U32();
        // The slot takes four bytes on the wire but the key has 16 bits. Without this test 0x10001
        // would be cut to slot 1 and could replace another image.
        if (slot > 0xFFFF)
            return std::nullopt;
        images[static_cast<std::uint16_t>(slot)] = in.Bytes();
    }
    // A repeated slot overwrites the earlier image and leaves the map smaller than count: two
    // images for slot 5 give a size of 1, and the input is refused.
    if (!in.ok() || !in.AtEnd() || images.size() != count)
        return std::nullopt;
    return images;
}

// Four bytes: keeps the window, makes the JPEG header, lamp warm-up reads, short sheets.
std::vector<std::uint8_t> EncodeVariant(const ModelVariant& variant)
{
    return {static_cast<std::uint8_t>(variant.keepsWindow), static_cast<std::uint8_t>(variant.makesJpegHeader),
            variant.lampWarmUpReads, static_cast<std::uint8_t>(variant.shortSheets)};
}

std::optional<ModelVariant> DecodeVariant(std::span<const std::uint8_t> bytes)
{
    // The three flags must be exactly 0 or 1, while the number of warm-up reads in the third byte
    // may be anything from 0 to 255.
    if (bytes.size() != 4 || bytes[0] > 1 || bytes[1] > 1 || bytes[3] > 1)
        return std::nullopt;
    // Filled by position, so the order must follow the declaration of ModelVariant's members.
    return ModelVariant{bytes[0] != 0, bytes[1] != 0, bytes[2], bytes[3] != 0};
}

std::optional<ModelVariant> ParseVariantNames(const std::string& names)
{
    ModelVariant variant;
    std::size_t from = 0;
    // Equality is allowed so that an empty last name is still looked at and refused:
    // "keep-window," leaves from equal to the size after the comma. After a proper last name from
    // is one past the size and the loop ends. An empty string is refused in the same way.
    while (from <= names.size()) {
        const std::size_t comma = std::min(names.find(',', from), names.size());
        const std::string name = names.substr(from, comma - from);
        if (name == "keep-window")
            variant.keepsWindow = true;
        else if (name == "jpeg-header")
            variant.makesJpegHeader = true;
        else if (name == "lamp-warming")
            variant.lampWarmUpReads = 2;
        else if (name == "short-sheets")
            variant.shortSheets = true;
        else
            return std::nullopt;
        from = comma + 1;
    }
    return variant;
}

std::optional<TransferMode> ParseTransferMode(const std::string& text)
{
    const std::size_t colon = text.find(':');
    // Without a colon, substr gets npos as its length and takes the whole text.
    const std::string mode = text.substr(0, colon);
    if (mode.size() != 1 || std::string("03567").find(mode[0]) == std::string::npos)
        return std::nullopt;
    TransferMode parsed{static_cast<std::uint8_t>(mode[0] - '0')};
    if (colon == std::string::npos)
        return parsed;
    const std::string lines = text.substr(colon + 1);
    // Only mode 3 takes a line count, so "5:16" is refused, and so is "3:" with nothing after the
    // colon. At most five digits keeps std::stoul from overflowing; "65536" passes here and is
    // stopped by the range check below.
    if (parsed.mode != 3 || lines.empty() || lines.size() > 5 || lines.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long count = std::stoul(lines);
    if (count == 0 || count > 0xFFFF)
        return std::nullopt;
    parsed.lines = static_cast<std::uint16_t>(count);
    return parsed;
}

std::optional<std::vector<std::uint8_t>> ControlClient::Call(ControlOp op, std::vector<std::uint8_t> arguments)
{
    // The operation byte goes in front of the arguments, which are this method's own copy.
    arguments.insert(arguments.begin(), static_cast<std::uint8_t>(op));
    auto answer = platform::SendTestControl(instance_, arguments);
    // No answer, an empty answer and any status but kControlDone all become nullopt, so callers
    // cannot tell a refusal from an emulator that isn't there. An answer of the status byte alone
    // gives an empty vector, which Do counts as success.
    if (!answer || answer->empty() || (*answer)[0] != kControlDone)
        return std::nullopt;
    answer->erase(answer->begin());
    return answer;
}

bool ControlClient::Do(ControlOp op, std::vector<std::uint8_t> arguments)
{
    return Call(op, std::move(arguments)).has_value();
}

bool ControlClient::Plug() { return Do(ControlOp::Plug); }
bool ControlClient::Unplug() { return Do(ControlOp::Unplug); }
bool ControlClient::Reenumerate() { return Do(ControlOp::Reenumerate); }

bool ControlClient::StallPipe(platform::UsbPipe pipe)
{
    std::vector<std::uint8_t> arguments;
    PutU32(arguments, static_cast<std::uint32_t>(pipe));
    return Do(ControlOp::StallPipe, std::move(arguments));
}

bool ControlClient::SetSilent(bool silent) { return Do(ControlOp::SetSilent, {static_cast<std::uint8_t>(silent)}); }

bool ControlClient::SetEndlessBulkIn(bool endless)
{
    return Do(ControlOp::SetEndlessBulkIn, {static_cast<std::uint8_t>(endless)});
}

bool ControlClient::SetCompletionDelay(std::chrono::milliseconds delay)
{
    std::vector<std::uint8_t> arguments;
    // The delay is sent as 32 bits of milliseconds, so it must be neither negative nor above
    // 4294967295.
    PutU32(arguments, static_cast<std::uint32_t>(delay.count()));
    return Do(ControlOp::SetCompletionDelay, std::move(arguments));
}

bool ControlClient::SetUnitCondition(const SenseData& condition)
{
    return Do(ControlOp::SetUnitCondition, EncodeSense(condition));
}

bool ControlClient::FailNextCommand(const SenseData& sense) { return Do(ControlOp::FailNextCommand, EncodeSense(sense)); }

std::optional<std::vector<LoggedCommand>> ControlClient::CommandLog()
{
    auto answer = Call(ControlOp::ReadCommandLog);
    if (!answer)
        return std::nullopt;
    return DecodeCommandLog(*answer);
}

bool ControlClient::ClearCommandLog() { return Do(ControlOp::ClearCommandLog); }

std::optional<NvramRecord> ControlClient::Nvram()
{
    auto answer = Call(ControlOp::ReadNvram);
    // The size has to match before the copy, which fills the record without any check of its own.
    if (!answer || answer->size() != kNvramRecordSize)
        return std::nullopt;
    NvramRecord record;
    std::copy(answer->begin(), answer->end(), record.begin());
    return record;
}

bool ControlClient::Shutdown() { return Do(ControlOp::Shutdown); }

// Answers with a presence byte (1: the block follows) so an empty block and none differ.
std::optional<std::vector<std::uint8_t>> ControlClient::Sent(BlockKey key)
{
    std::vector<std::uint8_t> arguments;
    // The type takes the low half and the index the high half: type 0x12 with index 3 makes
    // 0x00030012 and is sent as 12 00 03 00.
    PutU32(arguments, static_cast<std::uint32_t>(key.dataType) | static_cast<std::uint32_t>(key.index) << 16);
    auto answer = Call(ControlOp::ReadSent, std::move(arguments));
    if (!answer || answer->empty() || (*answer)[0] != 1)
        return std::nullopt;
    return std::vector<std::uint8_t>(answer->begin() + 1, answer->end());
}

std::optional<std::vector<std::uint8_t>> ControlClient::Window()
{
    auto answer = Call(ControlOp::ReadWindow);
    // The same presence byte as in Sent: a window with no bytes gives an empty vector. A window
    // that was never set and a failed call both give nullopt.
    if (!answer || answer->empty() || (*answer)[0] != 1)
        return std::nullopt;
    return std::vector<std::uint8_t>(answer->begin() + 1, answer->end());
}

bool ControlClient::SetReadRecord(std::uint16_t dataType, const std::vector<std::uint8_t>& record)
{
    // The data type goes low byte first. The record follows without a length, being all the rest
    // of the arguments, so an empty record is just the two type bytes.
    std::vector<std::uint8_t> arguments{static_cast<std::uint8_t>(dataType), static_cast<std::uint8_t>(dataType >> 8)};
    arguments.insert(arguments.end(), record.begin(), record.end());
    return Do(ControlOp::SetReadRecord, std::move(arguments));
}

bool ControlClient::SetAdfStatus(std::uint8_t status) { return Do(ControlOp::SetAdfStatus, {status}); }
bool ControlClient::SetDoubleFeedButton(std::uint8_t state) { return Do(ControlOp::SetDoubleFeedButton, {state}); }
bool ControlClient::SetBackgroundLevel(std::uint8_t level) { return Do(ControlOp::SetBackgroundLevel, {level}); }

bool ControlClient::SetUsbSerialNumber(const std::string& serial)
{
    return Do(ControlOp::SetUsbSerialNumber, std::vector<std::uint8_t>(serial.begin(), serial.end()));
}

bool ControlClient::PressButton(std::uint8_t index, bool longPress, std::uint8_t function)
{
    return Do(ControlOp::PressButton, {index, static_cast<std::uint8_t>(longPress), function});
}

bool ControlClient::FailCalibrationAtPoll(std::uint16_t poll)
{
    std::vector<std::uint8_t> arguments;
    PutU32(arguments, poll);
    return Do(ControlOp::FailCalibrationAtPoll, std::move(arguments));
}

std::optional<PanelBitmaps> ControlClient::PanelImages()
{
    auto answer = Call(ControlOp::ReadPanelImages);
    if (!answer)
        return std::nullopt;
    return DecodePanelImages(*answer);
}

bool ControlClient::SetCalibrationPolls(std::uint16_t polls)
{
    std::vector<std::uint8_t> arguments;
    PutU32(arguments, polls);
    return Do(ControlOp::SetCalibrationPolls, std::move(arguments));
}

bool ControlClient::LoadSheets(const std::vector<Sheet>& sheets) { return Do(ControlOp::LoadSheets, EncodeSheets(sheets)); }

std::optional<std::vector<DeliveredSide>> ControlClient::DeliveredSides()
{
    // Each attempt starts with an empty buffer and asks for the page at the number of bytes it has
    // so far. An encoding of 100 bytes in pages of 60 would be read at offsets 0 and 60. If the
    // change counter moves between pages, everything read is dropped and the next attempt begins.
    for (int attempt = 0; attempt < kDeliveredReadAttempts; ++attempt) {
        std::vector<std::uint8_t> encoding;
        // Empty until the first page has come, so that page can never count as changed.
        std::optional<std::uint32_t> changes;
        std::uint64_t length = 0;
        bool changed = false;
        do {
            std::vector<std::uint8_t> offset;
            PutU64(offset, encoding.size());
            const auto page = Call(ControlOp::ReadDeliveredSides, std::move(offset));
            if (!page || page->size() < kDeliveredPageHeader)
                return std::nullopt;
            // The counter follows the eight bytes of length in the page header.
            const std::uint32_t pageChanges = GetU32(std::span(*page).subspan(8));
            // A sheet fed between two pages: those read so far are of another list.
            changed = changes && pageChanges != *changes;
            if (changed)
                break;
            changes = pageChanges;
            length = GetU64(*page);
            const std::size_t pageBytes = page->size() - kDeliveredPageHeader;
            // An empty page before the end would make the loop ask for the same offset forever,
            // and a page reaching beyond the stated length contradicts its own header. Both end
            // the read without another attempt.
            if ((pageBytes == 0 && encoding.size() < length) || encoding.size() + pageBytes > length)
                return std::nullopt;
            encoding.insert(encoding.end(), page->begin() + kDeliveredPageHeader, page->end());
        } while (encoding.size() < length);
        // The loop is left with changed true only through the break, so here the buffer holds the
        // encoding of a single state of the list.
        if (!changed)
            return DecodeDeliveredSides(encoding);
    }
    // The list changed during every attempt. The caller sees the same nullopt as for a failed
    // call.
    return std::nullopt;
}

bool ControlClient::SetVariant(const ModelVariant& variant)
{
    return Do(ControlOp::SetVariant, EncodeVariant(variant));
}

bool ControlClient::SetTransferMode(const TransferMode& mode)
{
    // The mode comes first, then the lines with the low byte first: 300 lines are sent as 2C 01.
    return Do(ControlOp::SetTransferMode,
              {mode.mode, static_cast<std::uint8_t>(mode.lines), static_cast<std::uint8_t>(mode.lines >> 8)});
}

} // namespace emulator
