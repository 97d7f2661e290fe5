// Firmware writing through the driver: an image located by the Firmware document goes to the
// emulated scanner's flash with a checksum record it checks; bad documents, places and identities
// send nothing; the model carries no default firmware.
#include <cstring>
#include <numeric>

#include "periphery_fixture.h"

using namespace driver_testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a byte ramp from 0xF0 with the text laid over it from offset 8. The size must be at least
// 8 plus the text's length, 23 for the default text, or the copy would run past the vector.
Bytes MasterImage(std::size_t size, const char* text = "master firmware")
{
    Bytes image(size, 0);
    std::iota(image.begin(), image.end(), static_cast<std::uint8_t>(0xF0)); // wraps: the sum overflows bytes
    std::copy(text, text + std::strlen(text), image.begin() + 8);
    return image;
}

// An empty argument leaves its attribute out altogether, which is how the missing-size and
// missing-offset cases are made. Values go in unescaped, so pass plain numbers.
std::u16string MasterDocument(const std::u16string& size, const std::u16string& offset)
{
    std::u16string master = u"<Master";
    if (!size.empty()) master += u" Size=\"" + size + u"\"";
    if (!offset.empty()) master += u" Offset=\"" + offset + u"\"";
    return u"<Firmware>" + master + u"/></Firmware>";
}

class FirmwareTest : public LockedDriverTest {
protected:
    // The length handed to the driver is the buffer's own, independent of the Size in the
    // document, so a test can make the two disagree.
    ControlResult Write(const std::u16string& document, const Bytes& buffer)
    {
        return Call(device_, LLD_CC_WRITE_FIRMWARE, document.c_str(), buffer.data(), buffer.size());
    }
};

TEST_F(FirmwareTest, AMasterImageIsFlashedWithItsChecksumRecord)
{
    const Bytes image = MasterImage(600);
    scanner_->model().ClearCommandLog();
    ControlResult written = Write(MasterDocument(u"600", u"0"), image);
    ASSERT_TRUE(written.ok) << platform::ToUtf8(std::u16string(written.error.View()));
    // Two sends for one image: the one looked up below as 0x86, 0 holds the checksum record.
    EXPECT_EQ(SendsOf(0x86), 2u);
    EXPECT_EQ(scanner_->model().FlashedImages(), std::vector<Bytes>{image});

    // For this image the sum is 71308, or 0x0001168C, so the record starts 8C 16 01 00. A sum kept
    // in 8 or 16 bits would lose the 01.
    DWORD sum = 0;
    for (std::uint8_t byte : image) sum += byte;
    const auto record = scanner_->model().Sent({0x86, 0});
    ASSERT_TRUE(record.has_value());
    // The sum goes lowest byte first, followed by the first six image bytes, F0 to F5.
    const Bytes expected{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                         static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24),
                         image[0], image[1], image[2], image[3], image[4], image[5]};
    EXPECT_EQ(Bytes(record->begin() + 9, record->end()), expected) << "behind the 9-byte flash header";
}

TEST_F(FirmwareTest, BadDocumentsPlacesAndIdentitiesSendNothing)
{
    struct Case {
        const char* what;
        std::u16string document;
        Bytes buffer;
    };
    // The size-32 buffer matches its document, so the size itself is refused, not a mismatch. In
    // the 300 and 300 case the range ends exactly at the buffer's 600 bytes, so the nonzero offset
    // is what fails.
    const Case cases[] = {
        {"size of 32", MasterDocument(u"32", u"0"), MasterImage(32)},
        {"missing offset", MasterDocument(u"600", u""), MasterImage(600)},
        {"missing size", MasterDocument(u"", u"0"), MasterImage(600)},
        {"negative offset", MasterDocument(u"600", u"-1"), MasterImage(600)},
        {"size short of the buffer", MasterDocument(u"599", u"0"), MasterImage(600)},
        {"size past the buffer", MasterDocument(u"601", u"0"), MasterImage(600)},
        {"image not at the start", MasterDocument(u"300", u"300"), MasterImage(600)},
        {"slave text in the master", MasterDocument(u"600", u"0"), MasterImage(600, "slave firmware")},
        {"no master element", u"<Firmware><Slave Size=\"600\" Offset=\"0\"/></Firmware>", MasterImage(600)},
        {"not XML", u"<Firmware", MasterImage(600)},
    };
    // Cleared once ahead of the loop, so the zero count after it covers all the cases together.
    scanner_->model().ClearCommandLog();
    for (const Case& c : cases)
        EXPECT_EQ(Code(Write(c.document, c.buffer)), static_cast<int>(LLD_ERR_INVALID_XML_VALUE)) << c.what;
    EXPECT_EQ(SendsOf(0x86), 0u);

    // The document and image below are the pair that the first test flashes. With the lock given
    // up, the same call is refused for its order.
    ASSERT_TRUE(Call(device_, LLD_CC_UNLOCK_SCANNER).ok);
    EXPECT_EQ(Code(Write(MasterDocument(u"600", u"0"), MasterImage(600))), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
}

TEST_F(FirmwareTest, TheModelMayNotUpdateToADefaultFirmware)
{
    scanner_->model().ClearCommandLog();
    EXPECT_EQ(Code(Call(device_, LLD_CC_WRITE_DEFAULT_FIRMWARE)), static_cast<int>(LLD_ERR_NOT_IMPLEMENTED));
    EXPECT_EQ(SendsOf(0x86), 0u);
}

} // namespace
