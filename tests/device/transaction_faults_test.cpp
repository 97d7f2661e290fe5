// The command transaction against a scripted device: phase failures and what they reset, short
// and odd answers, the direction fix, BUSY, the New-set inquiry length, and the release pair.
#include "lld/device/engine_interface.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "scripted_scanner.h"

using device_testing::Bytes;
using device_testing::ScriptedTransaction;
using device_testing::kGood;
using platform::UsbPipe;

namespace {

// A scanner that let a phase's time-out pass would let each pipe control's pass too: the next
// transaction cancels and resets both pipes before its command, once.
TEST_F(ScriptedTransaction, DataPhaseTimeOutSkipsTheStatusAndLeavesThePipeRecoveryToTheNextTransaction)
{
    engine_.m_ulCommandTimeout = 200; // the command block is taken, nothing more comes
    Bytes buffer(16, 0xEE);
    EXPECT_FALSE(ReadCommand(buffer));
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_TIMEOUT);
    EXPECT_EQ(buffer, Bytes(16, 0)) << "no stale bytes are left for the caller";
    EXPECT_EQ(engine_.m_byLastStatus, 0);
    for (UsbPipe pipe : {UsbPipe::BulkIn, UsbPipe::BulkOut}) {
        EXPECT_EQ(Cancels(pipe), 0u);
        EXPECT_EQ(Resets(pipe), 0u);
    }

    AnswerEveryCommand({{1, 2}, kGood});
    for (int transaction = 0; transaction < 2; ++transaction) {
        EXPECT_TRUE(ReadCommand(buffer));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{1, 2}));
        for (UsbPipe pipe : {UsbPipe::BulkIn, UsbPipe::BulkOut}) {
            EXPECT_EQ(Cancels(pipe), 1u) << "transaction " << transaction;
            EXPECT_EQ(Resets(pipe), 1u) << "transaction " << transaction;
        }
    }
}

TEST_F(ScriptedTransaction, OddAnswersEndInTheirCodes)
{
    struct Case {
        const char* what;
        std::vector<Bytes> units;
        BYTE statusBefore; // left by the transaction before
        BOOL result;
        DWORD code;
        BYTE status;
        Bytes data; // first four bytes of a 16-byte read
    };
    const Case cases[] = {
        {"short data, then GOOD", {{1, 2}, kGood}, 0, TRUE, 0, 0, {1, 2, 0, 0}},
        {"BUSY counts as done", {{7}, {0, 0, 8}}, 0, TRUE, 0, 8, {7, 0, 0, 0}},
        {"empty data unit", {{}, kGood}, 0, FALSE, SCANNER_ERR_UNKNOWN, 0, {0, 0, 0, 0}},
        {"short status", {{1}, {0, 0}}, 0, FALSE, SCANNER_ERR_UNKNOWN, 0, {1, 0, 0, 0}},
        // The failed status read sets the status from its zeroed buffer: no sense is asked of a
        // device that just failed, and the interface error stays.
        {"short status after CHECK CONDITION", {{1}, {0, 2}}, 2, FALSE, SCANNER_ERR_UNKNOWN, 0, {1, 0, 0, 0}},
        // A phase longer than its read overflows it: the read fails and nothing of it is left
        // for the next read, so the cases after these run in step.
        {"data longer than the read", {Bytes(20, 1), kGood}, 0, FALSE, LLD_ERR_CANNOT_CONNECT, 0, {0, 0, 0, 0}},
        {"status longer than the read", {{1}, {0, 0, 0, 0}}, 0, FALSE, LLD_ERR_CANNOT_CONNECT, 0, {1, 0, 0, 0}},
        {"in step again", {{3}, kGood}, 0, TRUE, 0, 0, {3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AnswerEveryCommand(c.units);
        engine_.m_byLastStatus = c.statusBefore;
        const std::size_t requests = scanner_.ControlRequests().size();
        Bytes buffer(16, 0xEE);
        EXPECT_EQ(ReadCommand(buffer), c.result) << c.what;
        EXPECT_EQ(engine_.m_ulLastError, c.code) << c.what;
        EXPECT_EQ(engine_.m_byLastStatus, c.status) << c.what;
        EXPECT_EQ(scanner_.ControlRequests().size(), requests + 1) << c.what << ": no automatic sense";
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), c.data) << c.what;
        EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.end()), Bytes(12, 0)) << c.what;
    }
}

TEST_F(ScriptedTransaction, StatusTimeOutAfterCheckConditionKeepsTheTimeOut)
{
    AnswerEveryCommand({{1}}); // data, then no status at all
    engine_.m_byLastStatus = kStatusCheckCondition;
    engine_.m_ulCommandTimeout = 200;
    Bytes buffer(4);
    EXPECT_FALSE(ReadCommand(buffer));
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_TIMEOUT);
    EXPECT_EQ(engine_.m_byLastStatus, 0);
    EXPECT_EQ(scanner_.ControlRequests().size(), 1u);
}

// The sense of an image end with `validBytes` bytes of the last read valid and a line of 600 pixels.
Bytes ImageEndSense(DWORD validBytes)
{
    Bytes sense(44, 0);
    sense[5] = 3;
    sense[7] = 0x80;
    sense[8] = 0x04;
    sense[9] = static_cast<BYTE>(validBytes >> 24);
    sense[10] = static_cast<BYTE>(validBytes >> 16);
    sense[11] = static_cast<BYTE>(validBytes >> 8);
    sense[12] = static_cast<BYTE>(validBytes);
    sense[21] = 0x02; // width 0x258 = 600
    sense[22] = 0x58;
    return sense;
}

// Every image end leaves CHECK CONDITION as the last status: the next command that fails
// before its status phase reports its own failure, and no sense is asked for the old status.
TEST_F(ScriptedTransaction, DataPhaseTimeOutAfterAnImageEndReportsTheTimeOut)
{
    scanner_.SetAnswer([](const Bytes& block) {
        if (block[0] == 0xE3)
            return std::vector<Bytes>{ImageEndSense(10), kGood};
        return std::vector<Bytes>{Bytes(10, 9), {0, 0, 2}};
    });
    Bytes image(100);
    DWORD count = 0, width = 0, lines = 0, extra = 0, moved = 0;
    BOOL end = FALSE;
    ASSERT_TRUE(engine_.ReadImageData(image.data(), 100, count, end, width, lines, extra, moved));
    ASSERT_TRUE(end);
    ASSERT_EQ(engine_.m_byLastStatus, kStatusCheckCondition);

    scanner_.SetAnswer(nullptr); // the command block is taken, nothing more comes
    engine_.m_ulCommandTimeout = 200;
    const std::size_t requests = scanner_.ControlRequests().size();
    Bytes buffer(16);
    EXPECT_FALSE(ReadCommand(buffer));
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_TIMEOUT);
    EXPECT_EQ(scanner_.ControlRequests().size(), requests + 1) << "no automatic sense";
}

// An image read whose sense counts more valid bytes than arrived, or than were asked for.
TEST_F(ScriptedTransaction, ImageEndCountsNoMoreThanArrivedOrWasAsked)
{
    struct Case {
        const char* what;
        Bytes data;      // the data unit before CHECK CONDITION
        DWORD info;      // the sense's count of valid bytes
        BOOL endBefore;
        DWORD count;
    };
    const Case cases[] = {
        {"valid bytes", Bytes(60, 9), 40, FALSE, 40},
        {"more than asked", Bytes(100, 9), 500, FALSE, 100},
        {"more than arrived", Bytes(30, 9), 80, FALSE, 30},
        {"residue with the end flag in", Bytes(100, 9), 30, TRUE, 70},
    };
    for (const Case& c : cases) {
        const Bytes sense = ImageEndSense(c.info);
        scanner_.SetAnswer([&](const Bytes& block) {
            if (block[0] == 0xE3)
                return std::vector<Bytes>{sense, kGood};
            return std::vector<Bytes>{c.data, {0, 0, 2}};
        });
        Bytes buffer(100);
        DWORD count = 0, width = 0, lines = 0, extra = 0, moved = 0;
        BOOL end = c.endBefore;
        EXPECT_TRUE(engine_.ReadImageData(buffer.data(), 100, count, end, width, lines, extra, moved)) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(moved, c.data.size()) << c.what;
        EXPECT_TRUE(end) << c.what;
        EXPECT_EQ(width, 600u) << c.what;
    }
}

// A chunk answered GOOD with fewer bytes than asked counts the bytes that came.
TEST_F(ScriptedTransaction, AShortImageChunkAnsweredGoodCountsWhatArrived)
{
    AnswerEveryCommand({Bytes(30, 9), kGood});
    Bytes buffer(100);
    DWORD count = 0, width = 0, lines = 0, extra = 0, moved = 0;
    BOOL end = FALSE;
    EXPECT_TRUE(engine_.ReadImageData(buffer.data(), 100, count, end, width, lines, extra, moved));
    EXPECT_EQ(count, 30u);
    EXPECT_FALSE(end);
}

// A MEDIA CHECK that finds no paper asks the unit why; when that request fails, its own code
// stays (a time-out here), not the "no sense" of the empty record it leaves.
TEST_F(ScriptedTransaction, NewMediaCheckKeepsTheCodeOfAFailedFollowUpSense)
{
    engine_.m_ulCommandTimeout = 200;
    scanner_.SetAnswer([](const Bytes& block) {
        if (block[0] == 0xE8)
            return std::vector<Bytes>{Bytes(5, 0), kGood}; // no paper
        return std::vector<Bytes>{}; // the unit-ready sense never comes
    });
    BYTE status = 0xEE;
    EXPECT_FALSE(engine_.MediaCheckNew(status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_TIMEOUT);
}

// A USB layer that claims far more bytes than a data phase's buffer holds (the three-byte
// status reads stay true).
class OverclaimingDevice : public CUSBDevice {
public:
    DWORD Read(void* buffer, DWORD size, BOOL retry) override
    {
        const DWORD moved = CUSBDevice::Read(buffer, size, retry);
        return moved && size > 3 ? 1000000 : moved;
    }
    DWORD Write(const void* buffer, DWORD size, BOOL retry) override
    {
        return CUSBDevice::Write(buffer, size, retry) ? 1000000 : 0;
    }
};

struct MovedCountVisible : CEngineInterface {
    using CEngineInterface::m_ulBytesMoved;
};

TEST_F(ScriptedTransaction, BytesMovedNeverExceedTheCallersBlock)
{
    OverclaimingDevice device;
    device.SetUniqueName(path_);
    ASSERT_TRUE(device.Open());
    MovedCountVisible engine;
    engine.m_bNewCommandSet = true;
    ASSERT_TRUE(engine.CScannerBase::SetDevice(&device, 0));
    const BYTE block[12] = {0xA8};
    AnswerEveryCommand({{1, 2, 3, 4}, kGood});
    Bytes buffer(16);
    EXPECT_TRUE(engine.DoSCSICommand(block, 12, buffer.data(), 16, kDataIn));
    EXPECT_EQ(engine.m_ulBytesMoved, 16u);

    AnswerEveryCommand({kGood});
    Bytes data{1, 2, 3};
    EXPECT_TRUE(engine.DoSCSICommand(block, 12, data.data(), 3, kDataOut));
    EXPECT_EQ(engine.m_ulBytesMoved, 3u);
    device.Close();
}

TEST_F(ScriptedTransaction, DataDirectionWithoutDataRunsWithoutADataPhase)
{
    AnswerEveryCommand({kGood});
    const BYTE block[12] = {0xFF};
    EXPECT_TRUE(engine_.DoSCSICommand(block, 12, nullptr, 0, kDataIn));
    Bytes none;
    EXPECT_TRUE(engine_.DoSCSICommand(block, 12, none.data(), 0, kDataOut));
    EXPECT_TRUE(scanner_.BulkOutUnits().empty());

    // Only twelve command bytes are ever sent.
    const BYTE longBlock[16] = {0xE7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_TRUE(engine_.DoSCSICommand(longBlock, 16, nullptr, 0, kDataNone));
    EXPECT_EQ(scanner_.ControlRequests().back(), Bytes(longBlock, longBlock + 12));
}

TEST_F(ScriptedTransaction, WriteDataPhaseFailureResetsWritePipeFirst)
{
    AnswerEveryCommand({kGood});
    host_.StallPipe(UsbPipe::BulkOut);
    Bytes data{1, 2, 3};
    const BYTE block[12] = {0xAA};
    EXPECT_FALSE(engine_.DoSCSICommand(block, 12, data.data(), 3, kDataOut));
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_CANNOT_CONNECT);
    EXPECT_EQ(Resets(UsbPipe::BulkOut), 1u);
    EXPECT_EQ(Resets(UsbPipe::BulkIn), 1u);
    // The pipes are clean again: the next transaction goes through.
    scanner_.SetAnswer([](const Bytes&) { return std::vector<Bytes>{{9}, {0, 0, 0}}; });
    Bytes buffer(4);
    EXPECT_TRUE(ReadCommand(buffer));
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(ScriptedTransaction, NewInquiryAsksForNoMoreThanOneByteCanSay)
{
    std::vector<Bytes> asked;
    scanner_.SetAnswer([&asked](const Bytes& block) {
        if (block[0] != 0xE2)
            return std::vector<Bytes>{{0}, {0, 0, 0}};
        asked.push_back(block);
        Bytes answer(block[10], 0);
        if (answer.size() >= 5)
            answer[3] = 0x01, answer[4] = 0x2C; // claims 300 bytes
        if (answer.size() > 5)
            answer[5] = 6;
        return std::vector<Bytes>{answer, {0, 0, 0}};
    });
    EngineInq record{};
    EXPECT_TRUE(engine_.InquiryNew(record));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1][10], 255);
    EXPECT_EQ(record.ProductQualifier, 6);

    // A length of five or less: no second inquiry, the record is left as it was.
    scanner_.SetAnswer([](const Bytes&) { return std::vector<Bytes>{{0, 0, 0, 0, 5}, {0, 0, 0}}; });
    record.ProductQualifier = 0x33;
    EXPECT_TRUE(engine_.InquiryNew(record));
    EXPECT_EQ(record.ProductQualifier, 0x33);
    EXPECT_EQ(scanner_.ControlRequests().size(), 3u);
}

TEST_F(ScriptedTransaction, ReleaseAfterCancelEndsTheJobInTheNewSet)
{
    AnswerEveryCommand({kGood});
    EXPECT_TRUE(engine_.ReleaseUnitAuto(1));
    EXPECT_TRUE(engine_.ReleaseUnitAuto(0));
    const auto requests = scanner_.ControlRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (Bytes{0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(requests[1][11], 2);
    EXPECT_EQ(requests[2][11], 0);

    engine_.m_bNewCommandSet = false;
    AnswerEveryCommand({{0}});
    EXPECT_TRUE(engine_.ReleaseUnitAuto(1));
    EXPECT_EQ(scanner_.BulkOutUnits(), (std::vector<Bytes>{{0x17, 0, 0, 0, 0, 1, 0, 0, 0, 0}}));
}

TEST_F(ScriptedTransaction, WaitUnitReadyOnAStallingNewDeviceTriesTenTimes)
{
    scanner_.StallControlRequests();
    EXPECT_EQ(engine_.WaitUnitReady(), LLD_ERR_CANNOT_CONNECT);
    EXPECT_EQ(scanner_.ControlRequests().size(), 10u);
    EXPECT_EQ(engine_.m_ulCommandTimeout, CEngineInterface::kDefaultCommandTimeout);
}

} // namespace
