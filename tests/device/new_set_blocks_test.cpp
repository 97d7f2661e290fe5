// The New set's own blocks against the emulated scanner: image processing, double-feed buttons
// and sensors, imprinter, panel strings and images, input tray, and what is refused unsent.
#include <cstring>
#include <functional>

#include "emulated_device.h"

using device_testing::EmulatedDevice;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds the 12-byte command block a send is expected to produce: opcode 0xAA, the type high byte
// first in bytes 3-4 and the data length high byte first in bytes 7-10. Type 0x203 with 8 bytes
// gives AA 00 00 02 03 00 00 00 00 00 08 00.
Bytes NewSend(WORD type, DWORD length)
{
    return {0xAA, 0, 0, static_cast<BYTE>(type >> 8), static_cast<BYTE>(type), 0, 0,
            static_cast<BYTE>(length >> 24), static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 8),
            static_cast<BYTE>(length), 0};
}

// One row of the send table. Wrapping the call in a function taking the engine lets calls with
// different arguments share one loop; type and the size of data together give the expected
// command.
struct SendCase {
    const char* what;
    std::function<BOOL(CEngineInterface&)> run;
    WORD type;
    Bytes data;
};

TEST_F(EmulatedDevice, EachBlockGoesOutAsTheScannerReadsIt)
{
    ImageProcessingBlock ip{};
    ip.fill(0x11);
    ip[0] = 0xAB;
    Bytes ipWire(ip.begin(), ip.end());
    // Bytes 2-5 are filled in on the way out, so the 0x11 placed there must vanish, while 0xAB at
    // byte 0 and 0x11 elsewhere must pass through untouched.
    ipWire[2] = 0x02, ipWire[3] = 0x44, ipWire[4] = 0, ipWire[5] = 0;
    ImprinterParameterBlock parameters{};
    parameters[7] = 1; // host order: the first value is 1
    parameters[38] = 0x5A;
    Bytes parametersWire(39, 0);
    // The 1 stored low byte first at byte 7 must leave at byte 10, the end of a big-endian 32-bit
    // field. Byte 6 carries 0x27, which is 39, the size of the whole block, and byte 38 is a
    // single byte that does not move.
    parametersWire[2] = 1, parametersWire[6] = 0x27, parametersWire[10] = 1, parametersWire[38] = 0x5A;

    const SendCase cases[] = {
        {"image processing", [&ip](auto& a) { return a.SendIPNew(ip); }, 0x98, ipWire},
        {"decision reset", [](auto& a) { return a.SendResetDFDSelectionNew(); }, 0xFF,
         {0, 0, 1, 0x0C, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"ultrasonic sensors", [](auto& a) { return a.SendControlIndividualUltrasonicSensorNew({1, 0, 1}); }, 0x8E,
         {0, 0, 1, 7, 1, 0, 1}},
        {"page setting", [](auto& a) {
             // The block is local to the call because the length field is converted in place: the
             // 8 at byte 3 goes out at byte 6.
             BYTE block[8] = {0, 0, 1, 8, 0, 0, 0, 0}; // length 8 in host order
             return a.SetImprPageSettingNew(block, sizeof block);
         }, 0x203, {0, 0, 1, 0, 0, 0, 8, 0}},
        {"clean", [](auto& a) { return a.CleanImprinterNew(); }, 0x211, {0, 0, 1, 0, 0, 0, 8, 1}},
        {"start", [](auto& a) { return a.StartImprinterNew(); }, 0x20D, {0, 0, 1, 0, 0, 0, 8, 1}},
        {"stop", [](auto& a) { return a.StopImprinterNew(); }, 0x20D, {0, 0, 1, 0, 0, 0, 8, 2}},
        {"enable", [](auto& a) { return a.EnableImprinterNew(); }, 0x20C, {0, 0, 1, 0, 0, 0, 8, 1}},
        {"disable", [](auto& a) { return a.DisableImprinterNew(); }, 0x20C, {0, 0, 1, 0, 0, 0, 8, 0}},
        {"parameters", [&parameters](auto& a) { return a.SetImprParameterNew(parameters); }, 0x202, parametersWire},
        {"tray height", [](auto& a) { return a.SendTrayHeight(300); }, 0xD5, {0, 0, 0, 6, 1, 0x2C}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Binding again for each case keeps the cases apart; the check below expects exactly one
        // logged command per case.
        Bind(true);
        EXPECT_TRUE(c.run(engine_)) << engine_.m_ulLastError;
        const auto log = Log();
        // Must be an assertion that stops the test, since log[0] is read next.
        ASSERT_EQ(log.size(), 1u);
        // The length in the command is taken from the expected data, so a command that announces a
        // different size than it sends fails here.
        EXPECT_EQ(log[0].cdb, NewSend(c.type, static_cast<DWORD>(c.data.size())));
        EXPECT_EQ(log[0].dataOut, c.data);
    }
    EXPECT_EQ(ip[2], 0x11) << "the caller's block is not changed";
    TrayAbility tray{};
    // Relies on tray height being the last case and on no new binding after it. The 300 went out
    // as 01 2C and must read back as a host value.
    ASSERT_TRUE(engine_.ReadInputTrayAbility(tray));
    EXPECT_EQ(tray.back(), 300) << "the height the scanner was given";
}

TEST_F(EmulatedDevice, DoubleFeedButtonsAreMediaChecksOperationCode)
{
    Bind(true);
    scanner_->model().SetDoubleFeedButton(3);
    BYTE state = 0;
    ASSERT_TRUE(engine_.GetDFDButtonNew(state));
    EXPECT_EQ(state, 3) << "stop";
    // The button is set directly on the model, so the read is the first logged command.
    EXPECT_EQ(Log().at(0).cdb, (Bytes{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x24, 0}));
    // The reset has to change what the scanner holds, not just go out: the next read returns 0
    // instead of 3.
    ASSERT_TRUE(engine_.SendResetDFDSelectionNew());
    ASSERT_TRUE(engine_.GetDFDButtonNew(state));
    EXPECT_EQ(state, 0);
}

TEST_F(EmulatedDevice, PanelImageHeaderCountsItsPieces)
{
    Bind(true);
    // A 10-byte header plus 34 pieces of 1086 bytes makes 36934, or 0x9046, which is the length
    // expected in header bytes 3-6. The piece count in byte 9 must agree with this size.
    const DWORD size = 34 * 1086 + 10;
    std::vector<BYTE> block(size, 0x5C);
    block[7] = 0xA1, block[8] = 0x0F; // slot 4001, host order
    block[9] = 34;
    ASSERT_TRUE(engine_.SendLCDDisplayData(block.data(), size));
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb, NewSend(0xF0, 36934));
    EXPECT_EQ(Bytes(log[0].dataOut.begin(), log[0].dataOut.begin() + 10),
              (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x90, 0x46, 0x0F, 0xA1, 0x22}));
    EXPECT_EQ(log[0].dataOutLength, 36934u);
    // A caller that reuses the buffer has to put the slot back in host order before sending it
    // again.
    EXPECT_EQ(block[7], 0x0F) << "the slot is left big-endian in the caller's block";

    // A block too small for the pieces it counts, or for its header, is refused unsent.
    scanner_->model().ClearCommandLog();
    // One byte short of the header and the 34 pieces counted in byte 9.
    EXPECT_FALSE(engine_.SendLCDDisplayData(block.data(), size - 1));
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_INVALID_PARAMETER);
    // Nine bytes end just before the piece count at byte 9, so the size has to be checked before
    // the count is read.
    EXPECT_FALSE(engine_.SendLCDDisplayData(block.data(), 9));
    BYTE page[8] = {0, 0, 1, 9, 0, 0, 0, 0}; // says 9 bytes in an 8-byte block
    EXPECT_FALSE(engine_.SetImprPageSettingNew(page, sizeof page));
    // Six bytes cut through the length field in bytes 3-6, so there is no complete length to
    // compare.
    EXPECT_FALSE(engine_.SetImprPageSettingNew(page, 6));
    EXPECT_TRUE(Log().empty());
}

TEST_F(EmulatedDevice, PanelStringsComeBackInHostOrderAsFarAsTheyArrived)
{
    Bind(true);
    // Stores two strings so that the reads below have two entries to convert, numbered 1 and 2.
    for (WORD number : {1, 2}) {
        PanelStringBlock block{};
        block[0] = 0x34, block[1] = 0x12; // a 16-bit value, host order
        block[5] = static_cast<BYTE>(number);
        block[8] = 4; // text length
        std::memcpy(block.data() + 11, "SCAN", 4);
        ASSERT_TRUE(engine_.SendLCDSpecifyStringDataNew(block));
        // The send converts the caller's block in place: 0x1234 becomes 12 34, bytes 2-4 are
        // filled in, and the number moves from byte 5 to byte 6.
        EXPECT_EQ(Bytes(block.begin(), block.begin() + 7), (Bytes{0x12, 0x34, 0x02, 0x01, 0x09, 0, static_cast<BYTE>(number)}));
    }
    PanelStringInfoBlock info{};
    ASSERT_TRUE(engine_.ReadLCDStringInfoHeaderNew(info));
    EXPECT_EQ(info[8] | info[9] << 8, 2) << "two strings, host order";

    // 527 is a 7-byte header plus two entries of 260 bytes, so the entries start at 7 and 267. An
    // entry begins with its number, and its text follows 6 bytes in.
    std::vector<BYTE> all(527, 0xEE);
    ASSERT_TRUE(engine_.ReadLCDSpecifyStringDataAllNew(all.data(), 527));
    EXPECT_EQ(all[3] | all[4] << 8 | all[5] << 16 | all[6] << 24, 527) << "the total in host order";
    EXPECT_EQ(all[7] | all[8] << 8, 1) << "first entry's number converted";
    EXPECT_EQ(all[267] | all[268] << 8, 2) << "second entry's number converted";
    EXPECT_EQ(std::string(all.begin() + 7 + 6, all.begin() + 7 + 10), "SCAN");

    // One byte short of the header and the first entry (7 + 260 = 267), so the entry's number must
    // stay high byte first.
    std::vector<BYTE> part(266, 0xEE);
    ASSERT_TRUE(engine_.ReadLCDSpecifyStringDataAllNew(part.data(), 266));
    EXPECT_EQ(part[7] << 8 | part[8], 1) << "no whole entry: left as it came";
    // Four bytes end inside the total at bytes 3-6, so that field cannot be converted either; the
    // read still succeeds.
    std::vector<BYTE> tiny(4, 0xEE);
    ASSERT_TRUE(engine_.ReadLCDSpecifyStringDataAllNew(tiny.data(), 4)) << "nothing past the buffer is touched";
}

TEST_F(EmulatedDevice, ImprinterRecordsArriveInHostOrder)
{
    Bind(true);
    Bytes information(71, 0);
    information[2] = 1, information[6] = 71;     // bytes 3-6: block length
    information[23] = 0x01, information[24] = 0x02; // a 16-bit field
    scanner_->model().SetReadRecord(0x201, information);
    Bytes inquiry(71, 0);
    inquiry[17] = 0x2A; // the 32-bit field at 14
    scanner_->model().SetReadRecord(0x200, inquiry);
    Bytes nvm(521, 0);
    // The marker is expected back at byte 56, because reversing the bytes of its field moves it by
    // one.
    nvm[55] = 0xAB;
    scanner_->model().SetReadRecord(0x20B, nvm);

    ImprinterInfoBlock info{}, inq{};
    ImprinterNvmBlock data{};
    ASSERT_TRUE(engine_.GetImprInfoNew(info));
    // The wire length 00 00 00 47 in bytes 3-6 is reversed, which brings 71 to byte 3.
    EXPECT_EQ(info[3], 71);
    EXPECT_EQ(info[23] | info[24] << 8, 0x0102);
    ASSERT_TRUE(engine_.GetImprInquiry(inq));
    EXPECT_EQ(inq[14], 0x2A);
    ASSERT_TRUE(engine_.GetImprNVMDataNew(data));
    EXPECT_EQ(data[56], 0xAB);
    BYTE first = 0, second = 0;
    ASSERT_TRUE(engine_.ReadImprInkRemainingNew(first, second));
    EXPECT_EQ(first, 100);
    EXPECT_EQ(second, 100);
}

TEST_F(EmulatedDevice, NewOnlyOperationsRefuseTheScsiSet)
{
    Bind(false);
    // Plants a recognisable error so that a refusal that overwrites it shows up.
    engine_.m_ulLastError = SCANNER_ERR_PAPER_JAM;
    // The length matches the block, so the command set is the only reason left to refuse it.
    BYTE page[8] = {0, 0, 1, 8, 0, 0, 0, 0};
    EXPECT_FALSE(engine_.SendIPNew(ImageProcessingBlock{}));
    EXPECT_FALSE(engine_.SetImprPageSettingNew(page, sizeof page));
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_PAPER_JAM) << "the previous reason stays";
    // A conversion before the refusal would have moved the 8 to byte 6.
    EXPECT_EQ(page[3], 8) << "nothing converted";
    EXPECT_TRUE(Log().empty());
}

} // namespace
