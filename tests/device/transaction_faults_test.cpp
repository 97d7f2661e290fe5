// The command transaction against a scripted device: phase failures and what they reset, short
// and odd answers, the direction fix, BUSY, the New-set inquiry length, and the release pair.
#include "lld/device/avision_interface.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "scripted_scanner.h"

using device_testing::Bytes;
using platform::UsbPipe;

namespace {

const Bytes kGood{0, 0, 0};

class ScriptedTransaction : public device_testing::ScriptedDeviceTest {
protected:
    void SetUp() override
    {
        ScriptedDeviceTest::SetUp();
        device_.SetUniqueName(path_);
        ASSERT_TRUE(device_.Open());
        avision_.m_bNewCommandSet = true;
        ASSERT_TRUE(avision_.CScannerBase::SetDevice(&device_, 0));
    }
    void TearDown() override
    {
        device_.Close();
        ScriptedDeviceTest::TearDown();
    }

    // Every command gets these units back.
    void AnswerEveryCommand(std::vector<Bytes> units)
    {
        scanner_.SetAnswer([units](const Bytes&) { return units; });
    }

    BOOL ReadCommand(Bytes& buffer)
    {
        const BYTE block[12] = {0xA8};
        return avision_.DoSCSICommand(block, 12, buffer.data(), static_cast<DWORD>(buffer.size()), kDataIn);
    }

    CUSBDevice device_;
    CAvisionInterface avision_;
};

TEST_F(ScriptedTransaction, DataPhaseTimeOutResetsBothPipesAndSkipsTheStatus)
{
    avision_.m_ulCommandTimeout = 200; // the command block is taken, nothing more comes
    Bytes buffer(16, 0xEE);
    EXPECT_FALSE(ReadCommand(buffer));
    EXPECT_EQ(avision_.m_ulLastError, LLD_ERR_TIMEOUT);
    EXPECT_EQ(buffer, Bytes(16, 0)) << "no stale bytes are left for the caller";
    EXPECT_EQ(Resets(UsbPipe::BulkIn), 1u) << "a status phase would have reset again";
    EXPECT_EQ(Resets(UsbPipe::BulkOut), 1u);
    EXPECT_EQ(Cancels(UsbPipe::BulkIn), 1u);
    EXPECT_EQ(Cancels(UsbPipe::BulkOut), 1u);
    EXPECT_EQ(avision_.m_byLastStatus, 0);
}

TEST_F(ScriptedTransaction, OddAnswersEndInTheirCodes)
{
    struct Case {
        const char* what;
        std::vector<Bytes> units;
        BOOL result;
        DWORD code;
        BYTE status;
        Bytes data; // first four bytes of a 16-byte read
    };
    const Case cases[] = {
        {"short data, then GOOD", {{1, 2}, kGood}, TRUE, 0, 0, {1, 2, 0, 0}},
        {"BUSY counts as done", {{7}, {0, 0, 8}}, TRUE, 0, 8, {7, 0, 0, 0}},
        {"empty data unit", {{}, kGood}, FALSE, SCANNER_ERR_UNKNOWN, 0, {0, 0, 0, 0}},
        {"short status", {{1}, {0, 0}}, FALSE, SCANNER_ERR_UNKNOWN, 0, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AnswerEveryCommand(c.units);
        avision_.m_byLastStatus = 0;
        Bytes buffer(16, 0xEE);
        EXPECT_EQ(ReadCommand(buffer), c.result) << c.what;
        EXPECT_EQ(avision_.m_ulLastError, c.code) << c.what;
        EXPECT_EQ(avision_.m_byLastStatus, c.status) << c.what;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), c.data) << c.what;
        EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.end()), Bytes(12, 0)) << c.what;
    }
}

TEST_F(ScriptedTransaction, DataDirectionWithoutDataRunsWithoutADataPhase)
{
    AnswerEveryCommand({kGood});
    const BYTE block[12] = {0xFF};
    EXPECT_TRUE(avision_.DoSCSICommand(block, 12, nullptr, 0, kDataIn));
    Bytes none;
    EXPECT_TRUE(avision_.DoSCSICommand(block, 12, none.data(), 0, kDataOut));
    EXPECT_TRUE(scanner_.BulkOutUnits().empty());

    // Only twelve command bytes are ever sent.
    const BYTE longBlock[16] = {0xE7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_TRUE(avision_.DoSCSICommand(longBlock, 16, nullptr, 0, kDataNone));
    EXPECT_EQ(scanner_.ControlRequests().back(), Bytes(longBlock, longBlock + 12));
}

TEST_F(ScriptedTransaction, WriteDataPhaseFailureResetsWritePipeFirst)
{
    AnswerEveryCommand({kGood});
    host_.StallPipe(UsbPipe::BulkOut);
    Bytes data{1, 2, 3};
    const BYTE block[12] = {0xAA};
    EXPECT_FALSE(avision_.DoSCSICommand(block, 12, data.data(), 3, kDataOut));
    EXPECT_EQ(avision_.m_ulLastError, LLD_ERR_CANNOT_CONNECT);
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
    AvisionInq record{};
    EXPECT_TRUE(avision_.InquiryNew(record));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1][10], 255);
    EXPECT_EQ(record.ProductQualifier, 6);

    // A length of five or less: no second inquiry, the record is left as it was.
    scanner_.SetAnswer([](const Bytes&) { return std::vector<Bytes>{{0, 0, 0, 0, 5}, {0, 0, 0}}; });
    record.ProductQualifier = 0x33;
    EXPECT_TRUE(avision_.InquiryNew(record));
    EXPECT_EQ(record.ProductQualifier, 0x33);
    EXPECT_EQ(scanner_.ControlRequests().size(), 3u);
}

TEST_F(ScriptedTransaction, ReleaseAfterCancelEndsTheJobInTheNewSet)
{
    AnswerEveryCommand({kGood});
    EXPECT_TRUE(avision_.ReleaseUnitAuto(1));
    EXPECT_TRUE(avision_.ReleaseUnitAuto(0));
    const auto requests = scanner_.ControlRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (Bytes{0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(requests[1][11], 2);
    EXPECT_EQ(requests[2][11], 0);

    avision_.m_bNewCommandSet = false;
    AnswerEveryCommand({{0}});
    EXPECT_TRUE(avision_.ReleaseUnitAuto(1));
    EXPECT_EQ(scanner_.BulkOutUnits(), (std::vector<Bytes>{{0x17, 0, 0, 0, 0, 1, 0, 0, 0, 0}}));
}

TEST_F(ScriptedTransaction, WaitUnitReadyOnAStallingNewDeviceTriesTenTimes)
{
    scanner_.StallControlRequests();
    EXPECT_EQ(avision_.WaitUnitReady(), LLD_ERR_CANNOT_CONNECT);
    EXPECT_EQ(scanner_.ControlRequests().size(), 10u);
    EXPECT_EQ(avision_.m_ulCommandTimeout, CAvisionInterface::kDefaultCommandTimeout);
}

} // namespace
