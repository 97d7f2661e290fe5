// Extended image information: page number and side for every application, and the result
// block with page data, printer text and barcodes for applications that take source data.
#include <cstring>
#include <string>
#include <vector>

#include "application_address.h"
#include "ext_image_info.h"
#include "platform/com/runtime.h"
#include "platform/global_memory.h"
#include "platform/text.h"
#include "settings/narrow_text.h"
#include "twain_wrap.h"

namespace hwbridge {

using namespace twain;

namespace {

// Offsets of the application's result block.
constexpr std::size_t kPrinterTextOffset = 45;
constexpr std::size_t kDetailOffset = 304;
constexpr std::size_t kListOffset = 308;
constexpr std::size_t kPageItem2Offset = 312;
constexpr std::size_t kPageItem3Offset = 316;
// A source's barcode count is its word: no page carries more than this.
constexpr std::uint32_t kMaxBarcodes = 1024;

// A TW_EXTIMAGEINFO request and its answers.
class InfoSet {
public:
    explicit InfoSet(const std::vector<std::uint16_t>& ids) : bytes_(4 + 12 * ids.size(), 0)
    {
        const auto count = static_cast<std::uint32_t>(ids.size());
        std::memcpy(bytes_.data(), &count, 4);
        for (std::size_t i = 0; i < ids.size(); ++i)
            std::memcpy(bytes_.data() + 4 + 12 * i, &ids[i], 2);
    }
    // Frees the text handles of every answer that was not taken.
    ~InfoSet()
    {
        for (std::size_t i = 0; i < Count(); ++i)
            if (HandleAt(i))
                GlobalFree(reinterpret_cast<HGLOBAL>(Info(i).Item));
    }
    InfoSet(const InfoSet&) = delete;
    InfoSet& operator=(const InfoSet&) = delete;

    void* Data() { return bytes_.data(); }
    std::size_t Count() const { return (bytes_.size() - 4) / 12; }
    TW_INFO Info(std::size_t i) const
    {
        TW_INFO info;
        std::memcpy(&info, bytes_.data() + 4 + 12 * i, sizeof(info));
        return info;
    }
    bool Answered(std::size_t i) const { return Info(i).ReturnCode == TWRC_SUCCESS; }
    std::uint32_t Item(std::size_t i) const { return Answered(i) ? static_cast<std::uint32_t>(Info(i).Item) : 0; }
    // The 8-bit text behind an answered handle, read within the block; the handle is freed.
    bool TakeText(std::size_t i, std::string& text)
    {
        if (!HandleAt(i))
            return false;
        auto handle = reinterpret_cast<HGLOBAL>(Info(i).Item);
        text.clear();
        if (const auto* bytes = static_cast<const char*>(GlobalLock(handle))) {
            text.assign(bytes, strnlen(bytes, GlobalSize(handle)));
            GlobalUnlock(handle);
        }
        GlobalFree(handle);
        TW_INFO cleared = Info(i);
        cleared.Item = 0;
        std::memcpy(bytes_.data() + 4 + 12 * i, &cleared, sizeof(cleared));
        return true;
    }

private:
    bool HandleAt(std::size_t i) const
    {
        const TW_INFO info = Info(i);
        return info.ReturnCode == TWRC_SUCCESS && info.ItemType == TWTY_HANDLE && info.Item != 0;
    }
    std::vector<std::uint8_t> bytes_;
};

// Writes a 32-bit field when it fits the block whole.
void PutField(std::uint8_t* block, std::size_t size, std::size_t offset, std::int32_t value)
{
    if (offset + 4 <= size)
        std::memcpy(block + offset, &value, 4);
}

std::int32_t WholeValue(CapValue value) { return value.ToInt32(); }

bool IsUtf8BarcodeType(std::uint32_t type)
{
    return type == TWBT_PDF417 || type == TWBT_QRCODE || type == 0x8003 || type == 0x8004;
}

// Asks for the barcodes and puts their list in the block; the list's address, 0 when none.
std::int32_t CollectBarcodes(DsConnection& session, std::uint8_t* block, std::int32_t detail, std::uint32_t count,
                             bool longForm)
{
    std::vector<std::uint16_t> ids;
    const std::vector<std::uint16_t> kinds = longForm
        ? std::vector<std::uint16_t>{TWEI_BARCODETYPE, TWEI_BARCODETEXT, CUSTTWEI_BARCODEITEM1, CUSTTWEI_BARCODEITEM2,
                                     TWEI_BARCODEX, TWEI_BARCODEY}
        : std::vector<std::uint16_t>{TWEI_BARCODETYPE, TWEI_BARCODETEXT};
    for (std::uint16_t kind : kinds)
        ids.insert(ids.end(), count, kind);
    InfoSet answers(ids);
    if (session.GetExtImageInfo(answers.Data()) != 0)
        return 0;

    // Barcode i is the i-th answer of each kind; one whose type or text is missing or empty is
    // left out whole, so the others keep their own types.
    std::vector<Barcode> barcodes;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text;
        const bool hasText = answers.TakeText(count + i, text);
        if (!answers.Answered(i) || !hasText)
            continue;
        Barcode barcode;
        barcode.type = static_cast<std::int32_t>(answers.Item(i));
        if (IsUtf8BarcodeType(answers.Item(i))) {
            if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
                text.erase(0, 3);
            text = Utf8ToAnsi(text);
        }
        if (text.empty())
            continue;
        barcode.text = text;
        if (longForm) {
            auto numeric = [&](std::size_t block) {
                const std::size_t index = block * count + i;
                return answers.Answered(index) ? static_cast<std::int32_t>(answers.Item(index)) : -1;
            };
            barcode.item1 = numeric(2);
            barcode.item2 = numeric(3);
            barcode.x = numeric(4);
            barcode.y = numeric(5);
        }
        barcodes.push_back(std::move(barcode));
    }
    if (barcodes.empty())
        return 0;
    void* list = BuildBarcodeResultList(detail, barcodes);
    if (!list)
        return 0;
    const auto address = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(list));
    std::memcpy(block + kListOffset, &address, 4);
    return address;
}

// The result block from the answers; the address of the barcode list put in it, 0 when none.
std::int32_t FillResultBlock(DsConnection& session, InfoSet& infos, std::uint8_t* block, std::size_t size,
                             const PageValues& values)
{
    // Answers in request order: document, paper count, page, side, frame, flavour, patch code,
    // chapter, page item 1, printer text, barcode count, page item 2, page item 3.
    PutField(block, size, 0, static_cast<std::int32_t>(infos.Item(0)));
    PutField(block, size, 4, static_cast<std::int32_t>(infos.Item(1)));
    PutField(block, size, 8, static_cast<std::int32_t>(infos.Item(2)));
    PutField(block, size, 12, infos.Item(3) == TWCS_BOTTOM ? 1 : 0);
    PutField(block, size, 16, static_cast<std::int32_t>(infos.Item(4)));
    PutField(block, size, 20, infos.Item(5) == TWPF_VANILLA ? 1 : 0);
    PutField(block, size, 24, static_cast<std::int32_t>(infos.Item(6)));
    if (size < kDetailOffset)
        return 0;
    PutField(block, size, 28, static_cast<std::int32_t>(infos.Item(7)));
    PutField(block, size, 32, static_cast<std::int32_t>(infos.Answered(8) ? infos.Item(8) : infos.Item(2)));
    PutField(block, size, 36, WholeValue(values.pageValue));
    PutField(block, size, 40, WholeValue(values.supportedSizes));
    block[44] = values.orientation.Raw() != 0 ? 1 : 0;
    std::string printerText;
    if (infos.TakeText(9, printerText)) {
        // The text must end before the detail level: cut it to the room there is.
        const std::size_t room = kDetailOffset - kPrinterTextOffset - 1;
        printerText.resize(std::min(printerText.size(), room));
        std::memcpy(block + kPrinterTextOffset, printerText.c_str(), printerText.size() + 1);
    }
    if (size < kListOffset + 4)
        return 0;
    std::int32_t detail = 0;
    std::memcpy(&detail, block + kDetailOffset, 4);
    if (detail >= 2) {
        PutField(block, size, kPageItem2Offset, infos.Answered(11) ? static_cast<std::int32_t>(infos.Item(11)) : -1);
        PutField(block, size, kPageItem3Offset, !infos.Answered(12) ? -1 : infos.Item(12) == 1 ? 1 : 0);
    }
    const std::uint32_t count = infos.Answered(10) ? infos.Item(10) : 0;
    if (detail < 1 || count == 0)
        return 0;
    return CollectBarcodes(session, block, detail, std::min(count, kMaxBarcodes), detail >= 2 && infos.Answered(11));
}

} // namespace

std::string Utf8ToAnsi(const std::string& text) { return ToNarrowString(platform::FromUtf8(text)); }

void* BuildBarcodeResultList(std::int32_t detail, const std::vector<Barcode>& barcodes)
{
    const std::size_t perBarcode = detail >= 2 ? 24 : 8;
    std::size_t size = 8;
    for (const Barcode& barcode : barcodes)
        size += perBarcode + barcode.text.size() + 1;
    auto* list = static_cast<std::uint8_t*>(CoTaskMemAlloc(size));
    if (!list)
        return nullptr;
    std::uint8_t* at = list;
    auto put = [&](std::int32_t value) {
        std::memcpy(at, &value, 4);
        at += 4;
    };
    put(detail);
    put(static_cast<std::int32_t>(barcodes.size()));
    for (const Barcode& barcode : barcodes) {
        put(barcode.type);
        put(static_cast<std::int32_t>(barcode.text.size() + 1));
        std::memcpy(at, barcode.text.c_str(), barcode.text.size() + 1);
        at += barcode.text.size() + 1;
        if (detail >= 2) {
            put(barcode.x);
            put(barcode.y);
            put(barcode.item1);
            put(barcode.item2);
        }
    }
    return list;
}

void FreeBarcodeList(std::int32_t list)
{
    CoTaskMemFree(ApplicationAddress(list));
}

std::int32_t CollectExtImageInfo(DsConnection& session, KPSCANINFO& record, const PageValues& values)
{
    const bool sourceData = (static_cast<std::uint32_t>(record.SupportedDataTypes) & KPSCANMODE_SUPPORT_DSDATA) != 0;
    std::vector<std::uint16_t> ids{TWEI_PAGENUMBER, TWEI_PAGESIDE};
    if (sourceData)
        ids = {TWEI_DOCUMENTNUMBER, TWEI_PAPERCOUNT, TWEI_PAGENUMBER, TWEI_PAGESIDE, TWEI_FRAMENUMBER,
               TWEI_PIXELFLAVOR, TWEI_PATCHCODE, TWEI_CHAPTERNUMBER, CUSTTWEI_PAGEITEM1, TWEI_PRINTERTEXT,
               TWEI_BARCODECOUNT, CUSTTWEI_PAGEITEM2, CUSTTWEI_PAGEITEM3};
    InfoSet infos(ids);
    if (session.GetExtImageInfo(infos.Data()) != 0)
        return 0;
    // A page number or side the source leaves unanswered keeps the record's own (the side the
    // adapter turned for a duplex page).
    const std::size_t page = sourceData ? 2 : 0;
    if (infos.Answered(page))
        record.PagesScanned = static_cast<std::int32_t>(infos.Item(page));
    if (infos.Answered(page + 1))
        record.ActiveSide = infos.Item(page + 1) == TWCS_BOTTOM ? 1 : 0;
    auto* block = static_cast<std::uint8_t*>(ApplicationAddress(record.Value));
    if (!sourceData || !block || record.TPA <= 0)
        return 0;
    return FillResultBlock(session, infos, block, static_cast<std::size_t>(record.TPA), values);
}

} // namespace hwbridge
