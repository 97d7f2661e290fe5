// Extended image information: the page fields every application gets, and the result block,
// printer text and barcode list of applications that take source data.
#include <cstring>
#include <vector>

#include "bridge_fixture.h"
#include "platform/com/runtime.h"
#include "platform/global_memory.h"
#include "scan_defaults.h"

namespace {

using namespace hwbridge;
using namespace twain;

// A scripted numeric answer; the item type stays at the default of the answer structure.
twainds::ExtInfoAnswer Number(std::uint32_t item)
{
    twainds::ExtInfoAnswer answer;
    answer.item = item;
    return answer;
}
// Text is answered as a handle to global memory, which the reader has to free. That is why several
// tests end by counting the global blocks.
twainds::ExtInfoAnswer Text(const std::string& text)
{
    twainds::ExtInfoAnswer answer;
    answer.itemType = TWTY_HANDLE;
    answer.text = text;
    return answer;
}

// The bytes are copied because fields in the barcode list need not be aligned; some sit at offsets
// such as 18 and 22.
std::int32_t Field(const std::vector<std::uint8_t>& block, std::size_t offset)
{
    std::int32_t value = 0;
    std::memcpy(&value, block.data() + offset, 4);
    return value;
}

// SetUp scripts one page with mostly distinct values, so a number written at the wrong offset is
// likely to be noticed. A test may add to page_ and then starts the scan, which hands the source a
// copy; changes made after that have no effect.
class ExtImageInfoTest : public bridge_testing::BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        page_.extInfo = {
            {TWEI_DOCUMENTNUMBER, {Number(11)}}, {TWEI_PAPERCOUNT, {Number(12)}}, {TWEI_PAGENUMBER, {Number(3)}},
            {TWEI_PAGESIDE, {Number(TWCS_BOTTOM)}}, {TWEI_FRAMENUMBER, {Number(1)}},
            {TWEI_PIXELFLAVOR, {Number(TWPF_VANILLA)}}, {TWEI_PATCHCODE, {Number(6)}},
            {TWEI_CHAPTERNUMBER, {Number(2)}}, {TWEI_PRINTERTEXT, {Text("IMPRINT 0001")}},
        };
    }

    // Starts a page of the scripted source with the block as the record's result block.
    void StartWithBlock(std::vector<std::uint8_t>& block, std::int32_t detail)
    {
        Ds().SetPages({page_});
        // The bridge reads the detail level from the block itself, at byte 304, so it must be in
        // place before the scan. The check leaves a block too short for that field untouched.
        if (block.size() >= 308)
            std::memcpy(block.data() + 304, &detail, 4);
        record_.SupportedDataTypes |= KPSCANMODE_SUPPORT_DSDATA;
        // The flag, the address and the size together announce the block. The record keeps only
        // the address, so the vector must not be resized or destroyed while the scan may write to
        // it.
        record_.Value = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(block.data()));
        record_.TPA = static_cast<std::int32_t>(block.size());
        ASSERT_EQ(wrap_.Open(bridge_testing::DataSourcePath()), 0u);
        ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    }
    void AddBarcodes(std::vector<twainds::ExtInfoAnswer> types, std::vector<twainds::ExtInfoAnswer> texts)
    {
        // The count follows the types, and types and texts belong together by index. A test that
        // wants another count overwrites it afterwards.
        page_.extInfo[TWEI_BARCODECOUNT] = {Number(static_cast<std::uint32_t>(types.size()))};
        page_.extInfo[TWEI_BARCODETYPE] = std::move(types);
        page_.extInfo[TWEI_BARCODETEXT] = std::move(texts);
    }
    // The barcode list written at 308, copied out and freed as the application frees it.
    std::vector<std::uint8_t> TakeList(const std::vector<std::uint8_t>& block, std::size_t size)
    {
        // The address is stored in a signed field. Going through uint32_t first keeps an address
        // above 0x7FFFFFFF from being sign-extended where pointers are wider.
        auto* list = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(Field(block, 308))));
        if (!list)
            return {};
        // The size is the one the test expects, not one read from the list, so it must not exceed
        // what was really written.
        std::vector<std::uint8_t> bytes(list, list + size);
        CoTaskMemFree(list);
        return bytes;
    }

    twainds::Page page_;
    KPSCANINFO record_ = DefaultScanInfo();
    CTWAINwrap wrap_;
};

TEST_F(ExtImageInfoTest, PageNumberAndSideWithoutSourceData)
{
    Ds().SetPages({page_});
    // Even with source data switched off, the page number 3 and the bottom side, as 1, must reach
    // the record.
    record_.SupportedDataTypes &= ~static_cast<std::int32_t>(KPSCANMODE_SUPPORT_DSDATA);
    ASSERT_EQ(wrap_.Open(bridge_testing::DataSourcePath()), 0u);
    ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    EXPECT_EQ(record_.PagesScanned, 3);
    EXPECT_EQ(record_.ActiveSide, 1);
}

TEST_F(ExtImageInfoTest, SmallBlockReceivesOnlyTheFirstSevenFields)
{
    // Seven fields of 4 bytes end at byte 28. The 0xCC fill shows that nothing from there on is
    // touched, as the block is too short to hold a detail level.
    std::vector<std::uint8_t> block(300, 0xCC);
    StartWithBlock(block, 0);
    EXPECT_EQ(Field(block, 0), 11);
    EXPECT_EQ(Field(block, 4), 12);
    EXPECT_EQ(Field(block, 8), 3);
    EXPECT_EQ(Field(block, 12), 1);
    EXPECT_EQ(Field(block, 20), 1);
    EXPECT_EQ(Field(block, 24), 6);
    EXPECT_TRUE(std::all_of(block.begin() + 28, block.end(), [](std::uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(platform::GlobalBlockCount(), 0u); // the unread printer text was freed too
}

TEST_F(ExtImageInfoTest, FullBlockCarriesPageValuesAndPrinterText)
{
    std::vector<std::uint8_t> block(320, 0);
    StartWithBlock(block, 0);
    EXPECT_EQ(Field(block, 28), 2);
    EXPECT_EQ(Field(block, 32), 3); // no page item 1: the page number
    EXPECT_EQ(Field(block, 36), 7); // the source's page value
    EXPECT_EQ(Field(block, 40), 1);
    EXPECT_EQ(block[44], 0);
    // The text begins at byte 45, after a byte at 44 that stays 0.
    EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 45), "IMPRINT 0001");
    EXPECT_EQ(Field(block, 308), 0); // detail 0: no barcode list
}

TEST_F(ExtImageInfoTest, LongPrinterTextStopsBeforeTheDetailLevel)
{
    page_.extInfo[TWEI_PRINTERTEXT] = {Text(std::string(400, 'P'))};
    std::vector<std::uint8_t> block(320, 0);
    StartWithBlock(block, 1);
    // The text may use bytes 45 to 303: 258 characters and the NUL. One more would overwrite the
    // detail level at 304, which is checked next.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(block.data() + 45)), 258u);
    EXPECT_EQ(Field(block, 304), 1);
}

TEST_F(ExtImageInfoTest, ShortBarcodeListByteForByte)
{
    AddBarcodes({Number(4), Number(0)}, {Text("A1"), Text("B")});
    // 312 bytes is the smallest block with room for the list's address at 308 to 311.
    std::vector<std::uint8_t> block(312, 0);
    StartWithBlock(block, 1);
    // The lengths include the NUL, so "A1" counts 3. Entries follow each other without padding:
    // the first takes 4 + 4 + 3 = 11 bytes, so the second starts at offset 19. A type of 0 is a
    // type like the others and is kept.
    const std::vector<std::uint8_t> expected{1, 0, 0, 0, 2, 0, 0, 0,           // detail, count
                                             4, 0, 0, 0, 3, 0, 0, 0, 'A', '1', 0, // type, length, text
                                             0, 0, 0, 0, 2, 0, 0, 0, 'B', 0};
    EXPECT_EQ(TakeList(block, expected.size()), expected);
    EXPECT_EQ(platform::GlobalBlockCount(), 0u);
}

TEST_F(ExtImageInfoTest, QrTextLosesItsByteOrderMarkAndComesInTheCodePage)
{
    // The literal is split because a hex escape takes as many hex digits as follow, and c, a and f
    // are hex digits. The two UTF-8 bytes C3 A9 become the single byte E9.
    AddBarcodes({Number(TWBT_QRCODE)}, {Text("\xEF\xBB\xBF" "caf\xC3\xA9")});
    std::vector<std::uint8_t> block(312, 0);
    StartWithBlock(block, 1);
    const std::vector<std::uint8_t> list = TakeList(block, 8 + 8 + 5);
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list[12], 5); // "caf\xE9" and its NUL
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data() + 16)), "caf\xE9");
}

TEST_F(ExtImageInfoTest, BarcodeWithoutTextIsLeftOutWhole)
{
    AddBarcodes({Number(4), Number(7), Number(9)}, {Text("A"), Text(""), Text("C")});
    std::vector<std::uint8_t> block(312, 0);
    StartWithBlock(block, 1);
    // Each remaining barcode takes 4 bytes of type, 4 of length and 2 of text. The second
    // therefore starts at 18, and its text at 26.
    const std::vector<std::uint8_t> list = TakeList(block, 8 + 10 + 10);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[4], 2);  // two barcodes
    EXPECT_EQ(list[8], 4);  // "A" keeps type 4
    EXPECT_EQ(list[18], 9); // "C" keeps type 9, not the empty one's 7
    EXPECT_EQ(list[26], 'C');
    EXPECT_EQ(platform::GlobalBlockCount(), 0u);
}

TEST_F(ExtImageInfoTest, DetailTwoWithoutPageItemTwoGivesMinusOnes)
{
    AddBarcodes({Number(4)}, {Text("A")});
    std::vector<std::uint8_t> block(320, 0);
    StartWithBlock(block, 2);
    EXPECT_EQ(Field(block, 312), -1);
    EXPECT_EQ(Field(block, 316), -1);
    // The four position fields come after the text, so their offset depends on its length: 8 for
    // the list's head, 8 for type and length and 2 for "A" give 18.
    const std::vector<std::uint8_t> list = TakeList(block, 8 + 24 + 2);
    ASSERT_EQ(list.size(), 34u);
    EXPECT_EQ(list[0], 2);
    for (std::size_t offset : {18u, 22u, 26u, 30u})
        EXPECT_EQ(Field(list, offset), -1) << offset;
}

TEST_F(ExtImageInfoTest, DetailTwoLongFormCarriesPositions)
{
    AddBarcodes({Number(4)}, {Text("A")});
    // Page items 2 and 3 fill the block at 312 and 316. In the list the barcode's x, y and item 1
    // follow its text in that order.
    page_.extInfo[CUSTTWEI_PAGEITEM2] = {Number(5)};
    page_.extInfo[CUSTTWEI_PAGEITEM3] = {Number(1)};
    page_.extInfo[TWEI_BARCODEX] = {Number(100)};
    page_.extInfo[TWEI_BARCODEY] = {Number(200)};
    page_.extInfo[CUSTTWEI_BARCODEITEM1] = {Number(7)};
    std::vector<std::uint8_t> block(320, 0);
    StartWithBlock(block, 2);
    EXPECT_EQ(Field(block, 312), 5);
    EXPECT_EQ(Field(block, 316), 1);
    const std::vector<std::uint8_t> list = TakeList(block, 8 + 24 + 2);
    EXPECT_EQ(Field(list, 18), 100);
    EXPECT_EQ(Field(list, 22), 200);
    EXPECT_EQ(Field(list, 26), 7);
    EXPECT_EQ(Field(list, 30), -1); // item 2 not answered
}

TEST_F(ExtImageInfoTest, AbsurdBarcodeCountIsBounded)
{
    AddBarcodes({Number(4)}, {Text("A")});
    // This replaces the count of 1 that AddBarcodes has just set, so it has to come after that
    // call. Only one type and one text are answered, and the list must hold just that one barcode.
    page_.extInfo[TWEI_BARCODECOUNT] = {Number(0xFFFFFFFF)};
    std::vector<std::uint8_t> block(312, 0);
    StartWithBlock(block, 1);
    const std::vector<std::uint8_t> list = TakeList(block, 8 + 10);
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(list[4], 1);
}

} // namespace
