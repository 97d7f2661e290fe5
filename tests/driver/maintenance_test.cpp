// Counter resets, controls, sensors and the tray height through the driver, against the emulated
// scanner's NVRAM, feeder status and unit condition.
#include "emulator/scanner_model.h"
#include "periphery_fixture.h"

using namespace driver_testing;

namespace {

// Drives the driver's control codes on an open, locked device and compares both ends: the code the
// caller gets, and what the scanner model holds or was sent. The fixture's set-up opens and locks
// before each test; the test that counts sends clears the command log before its calls. Counters
// are read back as four bytes, high byte first, put together one by one because offsets such as 73
// are not aligned: 1009 is stored as 00 00 03 F1.
std::uint32_t NvramField(const emulator::NvramRecord& record, std::size_t offset)
{
    return static_cast<std::uint32_t>(record[offset]) << 24 | record[offset + 1] << 16 | record[offset + 2] << 8 |
           record[offset + 3];
}

class MaintenanceTest : public LockedDriverTest {
protected:
    // The new value goes as a full four-byte buffer, so the test of a wrong size calls the code
    // directly instead.
    ControlResult Reset(const std::u16string& counter, DWORD value)
    {
        return Call(device_, LLD_CC_RESET_SCANNER_COUNTER, counter.c_str(), &value, sizeof value);
    }
};

TEST_F(MaintenanceTest, EachCounterSetsItsNvramField)
{
    struct Case {
        const char16_t* counter;
        std::size_t offset;
    };
    // SeparationRollerScanCount names PadScanCount's field too, but the document has no such element.
    const Case cases[] = {{u"PadScanCount", 0},
                          {u"ADFSimplexCount", 4},      {u"ADFDuplexCount", 8},
                          {u"FlatbedScanCount", 12},    {u"RollerScanCount", 73},
                          {u"ADFMultifeedCount", 77},   {u"ADFJamCount", 81},
                          {u"ReverseRollerCount", 128}, {u"PickupRollerCount", 132},
                          {u"FrictionRollerCount", 154}, {u"CleanCounter", 163}};
    DWORD value = 1000;
    for (const Case& c : cases) {
        // Counted up before use, so each counter gets a number of its own and a write to the wrong
        // field shows: PadScanCount gets 1001 and PickupRollerCount, the ninth case, 1009, which
        // the document is searched for below.
        ++value;
        ControlResult reset = Reset(u"/ZNRScanner/" + std::u16string(c.counter), value);
        ASSERT_TRUE(reset.ok) << platform::ToUtf8(c.counter);
        EXPECT_EQ(NvramField(scanner_->model().Nvram(), c.offset), value) << platform::ToUtf8(c.counter);
    }
    // The document shows what the scanner now keeps.
    const CComBSTR info = Call(device_, LLD_CC_INFO).out;
    EXPECT_NE(info.View().find(u"<PickupRollerCount>1009</PickupRollerCount>"), std::u16string_view::npos);
    EXPECT_NE(info.View().find(u"<PadScanCount>1001</PadScanCount>"), std::u16string_view::npos);
}

TEST_F(MaintenanceTest, AResetKeepsWhatTheScannerCountedSinceTheOpen)
{
    emulator::NvramRecord counted = scanner_->model().Nvram();
    // The field at 4 runs to byte 7, its lowest byte, so with bytes 4 to 6 zero the field reads
    // 42. A reset that wrote back the record as it stood at the open would lose this count.
    counted[7] = 42; // ADFSimplexCount, advanced by the scanner after the open
    scanner_->model().SetNvram(counted);
    ASSERT_TRUE(Reset(u"/ZNRScanner/PickupRollerCount", 0).ok);
    const emulator::NvramRecord after = scanner_->model().Nvram();
    EXPECT_EQ(NvramField(after, 4), 42u);
    EXPECT_EQ(NvramField(after, 132), 0u);
}

TEST_F(MaintenanceTest, RefusedResetsWriteNothing)
{
    struct Case {
        const char16_t* counter;
        std::size_t size;
        DWORD code;
    };
    // The fourth case names a counter that can be reset but hands over two of the DWORD's four
    // bytes, so the size alone is wrong and gets a code of its own.
    const Case cases[] = {{u"/ZNRScanner/ADFCount", 4, LLD_ERR_INVALID_XML_VALUE},
                          {u"/ZNRScanner/NoSuchCounter", 4, LLD_ERR_INVALID_XML_VALUE},
                          {u"/ZNRScanner[", 4, LLD_ERR_INVALID_XML_VALUE},
                          {u"/ZNRScanner/PadScanCount", 2, LLD_ERR_INVALID_PARAMETER}};
    scanner_->model().ClearCommandLog();
    for (const Case& c : cases) {
        const DWORD value = 0;
        ControlResult refused = Call(device_, LLD_CC_RESET_SCANNER_COUNTER, c.counter, &value, c.size);
        EXPECT_EQ(Code(refused), static_cast<int>(c.code)) << platform::ToUtf8(c.counter);
    }
    EXPECT_EQ(SendsOf(0x85), 0u);
    // This goes last because the calls above need the lock; path and size are good here, so the
    // sequence code comes from the missing lock.
    ASSERT_TRUE(Call(device_, LLD_CC_UNLOCK_SCANNER).ok);
    EXPECT_EQ(Code(Reset(u"/ZNRScanner/PadScanCount", 0)), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
}

TEST_F(MaintenanceTest, ThisModelHasNoControls)
{
    const DWORD on = 1;
    for (const char16_t* control : {u"//Item[@Name='Control']", u"//Item[@ID='Segment1']", u"//Item[@ID='Cover1']"})
        EXPECT_EQ(Code(Call(device_, LLD_CC_EXEC_CONTROL, control, &on, sizeof on)),
                  static_cast<int>(LLD_ERR_INVALID_XML_VALUE))
            << platform::ToUtf8(control);
    EXPECT_EQ(Code(Call(device_, LLD_CC_EXEC_CONTROL, u"//Item", &on, 2)), static_cast<int>(LLD_ERR_INVALID_PARAMETER));
}

TEST_F(MaintenanceTest, SensorsReadTheFeederAndTheUnitCondition)
{
    struct Case {
        const char16_t* sensor;
        std::uint8_t adfStatus;
        emulator::SenseData condition;
        int code;
        DWORD state;
    };
    const emulator::SenseData ready{};
    const emulator::SenseData coverOpen{0x2, 0x80, 0x02};
    const emulator::SenseData noPaper{0x2, 0x80, 0x03};
    // Feeder status 0x01 reads as paper present; 0x11, with bit 0x10 added, reads as none. The
    // cover sensor answers from the unit condition: cover open gives 1, ready gives 0, and the
    // no-paper condition makes the poll fail with 7.
    const Case cases[] = {
        {u"//Item[@ID='PaperPresentADF']", 0x01, ready, 0, 1},
        {u"//Item[@ID='PaperPresentADF']", 0x11, ready, 0, 0}, // the paper lies in the rear tray
        {u"//Item[@ID='PaperPresentADF']", 0x00, ready, 0, 0},
        {u"//Item[@ID='Cover1']", 0x01, coverOpen, 0, 1},
        {u"//Item[@ID='Cover1']", 0x01, ready, 0, 0},
        {u"//Item[@ID='Cover1']", 0x00, noPaper, 7, 0},
        {u"//Item[@ID='Ultrasonic']", 0x01, ready, static_cast<int>(LLD_ERR_INVALID_XML_VALUE), 0},
        {u"//Item[@ID='Button2']", 0x01, ready, static_cast<int>(LLD_ERR_INVALID_XML_VALUE), 0},
    };
    for (const Case& c : cases) {
        // Both are set for every case, so no state carries over from the one before.
        scanner_->model().SetAdfStatus(c.adfStatus);
        scanner_->model().SetUnitCondition(c.condition);
        const ValueResult polled = ValueCall(LLD_CC_POLL_SENSOR, c.sensor);
        EXPECT_EQ(polled.code, c.code) << platform::ToUtf8(c.sensor) << " " << int(c.adfStatus);
        if (c.code == 0) {
            EXPECT_EQ(polled.value, c.state) << platform::ToUtf8(c.sensor) << " " << int(c.adfStatus);
        }
        EXPECT_EQ(polled.size, c.code == 0 ? sizeof(DWORD) : 0u);
    }
    // The last case left the scanner ready, so this poll is refused for its three-byte answer
    // buffer alone.
    EXPECT_EQ(ValueCall(LLD_CC_POLL_SENSOR, u"//Item[@ID='Cover1']", 3).code,
              static_cast<int>(LLD_ERR_INVALID_PARAMETER));
}

TEST_F(MaintenanceTest, TrayHeightTravelsInTheValueOfAVariant)
{
    BYTE variant[24] = {};
    // The height sits at byte 8, low byte first: 300 is 0x012C, so 0x2C goes here and 0x01 into
    // byte 9. The variant's type field stays zero and the call still succeeds.
    variant[8] = 300 & 0xFF;
    variant[9] = 300 >> 8;
    ASSERT_TRUE(Call(device_, LLD_CC_SET_TRAY_HEIGHT, nullptr, variant, sizeof variant).ok);
    // The scanner gets the height high byte first, the reverse of the caller's order.
    EXPECT_EQ(scanner_->model().Sent({0xD5, 0}), (std::vector<std::uint8_t>{0, 0, 0, 6, 0x01, 0x2C}));
    EXPECT_NE(Call(device_, LLD_CC_INFO).out.View().find(u"<TrayHeight>300</TrayHeight>"), std::u16string_view::npos);
    // Nine bytes end in the middle of the height.
    EXPECT_EQ(Code(Call(device_, LLD_CC_SET_TRAY_HEIGHT, nullptr, variant, 9)), static_cast<int>(LLD_ERR_INVALID_PARAMETER));
}

} // namespace
