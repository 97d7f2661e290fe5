// The segment indicator, panel strings and panel images through the driver, against what the
// emulated scanner keeps; and the companion products' versions the open shows on the panel.
#include <cstring>

#include "periphery_fixture.h"
#include "platform/registry.h"

using namespace driver_testing;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Sends panel requests through the driver and checks the answer code together with what the
// scanner model stored. PanelTest works on a device its set-up has opened and locked, and wraps
// the requests that need a buffer built. The last test uses the plain fixture instead, since the
// registry must hold the product's entries before the open looks for them. The refusal test clears
// the command log first and looks at it before unlocking, so only the refused calls count.
constexpr char16_t kSegment[] = u"//Item[@ID='Segment1']";

class PanelTest : public LockedDriverTest {
protected:
    ControlResult SetIndicator(DWORD value, const char16_t* item = kSegment)
    {
        return Call(device_, LLD_CC_SET_INDICATOR, item, &value, sizeof value);
    }
    // LLD_CC_SEND_LCD_STRING: the number at byte 8, the text behind it.
    ControlResult SendString(WORD number, const std::u16string& text)
    {
        // Eight zero bytes and the two-byte number come before the text, which goes as UTF-16
        // without a terminator: five characters make a buffer of 20 bytes.
        Bytes buffer(10 + text.size() * 2, 0);
        std::memcpy(buffer.data() + 8, &number, sizeof number);
        std::memcpy(buffer.data() + 10, text.data(), text.size() * 2);
        return Call(device_, LLD_CC_SEND_LCD_STRING, nullptr, buffer.data(), buffer.size());
    }
    ControlResult WriteScreen(const char16_t* name, std::size_t size)
    {
        // One fill byte throughout, so the tests can tell how much of an image arrived, but not
        // which part of it.
        const Bytes image(size, 0x5A);
        return Call(device_, LLD_CC_WRITE_TO_LCD, name, image.data(), image.size());
    }
};

TEST_F(PanelTest, TheSegmentIndicatorIsSetAndReadBack)
{
    ASSERT_TRUE(SetIndicator(9).ok);
    // Should no block have been sent, at(4) on the empty vector throws and fails the test instead
    // of reading out of bounds.
    EXPECT_EQ(scanner_->model().Sent({0xA4, 0}).value_or(Bytes()).at(4), 9);
    const ValueResult read = ValueCall(LLD_CC_GET_INDICATOR, kSegment);
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(read.value, 9u);
    EXPECT_EQ(read.size, sizeof(DWORD));
}

TEST_F(PanelTest, IndicatorRefusals)
{
    scanner_->model().ClearCommandLog();
    EXPECT_EQ(ValueCall(LLD_CC_GET_INDICATOR, kSegment, 2).code, static_cast<int>(LLD_ERR_INVALID_PARAMETER));
    // Ten is one above the 9 accepted in the test before. Value and item faults share a code,
    // while a short buffer, in or out, gets the parameter code.
    EXPECT_EQ(Code(SetIndicator(10)), static_cast<int>(LLD_ERR_INVALID_XML_VALUE));
    EXPECT_EQ(Code(SetIndicator(1, u"//Item[@ID='Button2']")), static_cast<int>(LLD_ERR_INVALID_XML_VALUE));
    EXPECT_EQ(ValueCall(LLD_CC_GET_INDICATOR, u"//Item[@ID='Segment2']").code,
              static_cast<int>(LLD_ERR_INVALID_XML_VALUE));
    const DWORD two = 2;
    EXPECT_EQ(Code(Call(device_, LLD_CC_SET_INDICATOR, kSegment, &two, 2)), static_cast<int>(LLD_ERR_INVALID_PARAMETER));
    EXPECT_TRUE(scanner_->model().CommandLog().empty()) << "nothing was sent";

    ASSERT_TRUE(Call(device_, LLD_CC_UNLOCK_SCANNER).ok);
    EXPECT_EQ(Code(SetIndicator(1)), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
    EXPECT_EQ(ValueCall(LLD_CC_GET_INDICATOR, kSegment).code, static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
}

TEST_F(PanelTest, AStringIsStoredByItsNumberInTheCodePage)
{
    ASSERT_TRUE(SendString(5001, u"H\u00e9llo").ok);
    const auto entry = scanner_->model().PanelString(5001); // the block from its byte 5 on
    ASSERT_TRUE(entry.has_value());
    // The number comes high byte first, 5001 being 0x1389; byte 3 holds the text's length, 5, and
    // the text starts at byte 6, with U+00E9 as the single byte 0xE9.
    EXPECT_EQ(Bytes(entry->begin(), entry->begin() + 11), (Bytes{0x13, 0x89, 0, 5, 0, 0, 'H', 0xE9, 'l', 'l', 'o'}));

    // 254 characters are the longest text taken; one more is refused.
    EXPECT_TRUE(SendString(5002, std::u16string(254, u'x')).ok);
    EXPECT_EQ(Code(SendString(5002, std::u16string(255, u'x'))), static_cast<int>(LLD_ERR_INVALID_PARAMETER));
    // The number takes bytes 8 and 9, so nine bytes cut it in half.
    const Bytes tooShort(9, 0);
    EXPECT_EQ(Code(Call(device_, LLD_CC_SEND_LCD_STRING, nullptr, tooShort.data(), tooShort.size())),
              static_cast<int>(LLD_ERR_INVALID_PARAMETER));
}

TEST_F(PanelTest, ScreenNamesChooseTheSlotAndThePieces)
{
    struct Case {
        const char16_t* name;
        std::size_t size;
        DWORD code;
        std::uint16_t slot;
        std::size_t sent; // image bytes that reach the scanner
    };
    // An image goes in pieces of 1086 bytes. The number after F is added to 4000 for the slot, and
    // the one after N counts the pieces, one if absent: F2N34 puts 34 * 1086 = 36924 bytes into
    // slot 4002. The N256 buffer is large enough for its pieces, so there the count itself is
    // refused.
    const Case cases[] = {
        {u"F2N34", 36924, 0, 4002, 36924},
        {u"F3", 1086, 0, 4003, 1086},
        {u"F4N1", 2000, 0, 4004, 1086}, // data beyond the pieces stays behind
        {u"N5", 1086, LLD_ERR_NOT_IMPLEMENTED, 0, 0},
        {u"", 1086, LLD_ERR_NOT_IMPLEMENTED, 0, 0},
        {nullptr, 1086, LLD_ERR_NOT_IMPLEMENTED, 0, 0},
        {u"F2N34", 1000, LLD_ERR_INVALID_PARAMETER, 0, 0},
        {u"F2N0", 1086, LLD_ERR_INVALID_PARAMETER, 0, 0},
        {u"F2N256", 1086 * 256, LLD_ERR_INVALID_PARAMETER, 0, 0},
        {u"F-1N1", 1086, LLD_ERR_INVALID_PARAMETER, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string what = c.name ? platform::ToUtf8(c.name) : "(none)";
        EXPECT_EQ(Code(WriteScreen(c.name, c.size)), static_cast<int>(c.code)) << what;
        if (c.code != 0) continue;
        const auto image = scanner_->model().PanelImage(c.slot);
        ASSERT_TRUE(image.has_value()) << what;
        EXPECT_EQ(image->size(), c.sent) << what;
    }
    const auto last = scanner_->model().Sent({0xF0, 0});
    ASSERT_TRUE(last.has_value());
    // Bytes 7 and 8 are the slot, 0x0FA4 = 4004, of F4N1, the last accepted case. An image block
    // sent by a refused case after it would show here instead.
    EXPECT_EQ(Bytes(last->begin() + 7, last->begin() + 10), (Bytes{0x0F, 0xA4, 1}));
}

// The three companion products' versions: an installed one shows, missing ones send empty strings.
using PanelAtOpenTest = DriverTest;

TEST_F(PanelAtOpenTest, TheOpenShowsTheInstalledVersionsOfTheCompanionProducts)
{
    // Windows Installer lists products here by packed product code: the digits of the first three
    // GUID groups are reversed, the rest swapped in pairs. So 01234567 89AB CDEF 0123 becomes
    // 76543210-BA98-FEDC-1032, the start of the Uninstall key below. The two have to match for the
    // version to be found.
    const std::u16string codes = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, codes + u"5B7F9A10C3E24D8F9A61B2C4D5E6F708",
                                            u"0123456789ABCDEF0123456789ABCDEF", u""),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteString(
                  HKEY_LOCAL_MACHINE,
                  u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{76543210-BA98-FEDC-1032-547698BADCFE}",
                  u"DisplayVersion", u"2.5.1", REG_SZ, KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    ASSERT_NE(Open(), nullptr);
    const auto installed = scanner_->model().PanelString(5001);
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(Bytes(installed->begin() + 3, installed->begin() + 11), (Bytes{5, 0, 0, '2', '.', '5', '.', '1'}));
    // Products without registry entries still get their string, with length 0, so the entries
    // exist rather than being skipped.
    for (std::uint16_t missing : {5002, 5003}) {
        const auto empty = scanner_->model().PanelString(missing);
        ASSERT_TRUE(empty.has_value()) << missing;
        EXPECT_EQ(empty->at(3), 0) << missing;
    }
}

} // namespace
