// The scanner's self-calibration through the driver: the worker's steps and progress, a failing
// poll, runs one after another, the refusals, and a close while the worker runs.
#include <set>

#include "periphery_fixture.h"

using namespace driver_testing;

namespace {

bool Contains(const CComBSTR& text, std::u16string_view piece) { return text.View().find(piece) != std::u16string_view::npos; }

// The Progress element's value, or -1 without one.
int Progress(const CComBSTR& document)
{
    const std::u16string_view text = document.View();
    const std::size_t at = text.find(u"<Progress>");
    if (at == std::u16string_view::npos) return -1;
    int value = 0;
    for (std::size_t i = at + 10; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = value * 10 + (text[i] - u'0');
    return value;
}

class CalibrationTest : public LockedDriverTest {
protected:
    ValueResult Query(std::size_t capacity = sizeof(DWORD))
    {
        const DWORD unused = 0;
        return ValueCall(LLD_CC_GET_CALIBRATION_STATUS, nullptr, capacity, &unused, sizeof unused);
    }

    // Queries until the run has ended; the progress values that the running state showed.
    ValueResult WaitForEnd(std::set<int>& progress)
    {
        ValueResult status;
        EXPECT_TRUE(Eventually([&] {
            status = Query();
            if (status.value == 4) progress.insert(Progress(status.out));
            return status.value != 2 && status.value != 4;
        }));
        return status;
    }
};

TEST_F(CalibrationTest, ARunReportsEachStepThenCompletes)
{
    scanner_->model().SetCalibrationPolls(2);
    ControlResult started = Call(device_, LLD_CC_START_CALIBRATION);
    ASSERT_TRUE(started.ok);
    EXPECT_EQ(started.out.View(),
              u"<ZNRMaintenanceStatus Code=\"2\"><CancelAbility>Off</CancelAbility>\n<ScannerName>Norvy Q480 "
              u"Scanner</ScannerName>\n<OperationText>Scanner Calibration</OperationText>\n<MaintenanceText>The "
              u"scanner needs to be calibrated.\nThe calibration process has started automatically.\nCalibration is "
              u"finished when the status light is blue.</MaintenanceText>\n<StatusText>Waiting for scanner "
              u"initialization to complete ...</StatusText>\n</ZNRMaintenanceStatus>");
    EXPECT_EQ(Status(device_), LLD_STATUS_CALIBRATING);

    std::set<int> progress;
    const ValueResult done = WaitForEnd(progress);
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.size, sizeof(DWORD));
    ASSERT_EQ(done.value, 5u);
    EXPECT_EQ(done.out.View(), u"<ZNRMaintenanceStatus Code=\"5\">\n<Status>Calibration Complete</Status>\n"
                               u"<StatusText>Calibration completed successfully</StatusText>\n</ZNRMaintenanceStatus>");
    progress.erase(0); // shown between the step count's read and the first poll
    EXPECT_EQ(progress, (std::set<int>{50, 99}));
    EXPECT_EQ(Status(device_), LLD_STATUS_LOCKED);
    EXPECT_EQ(SendsOf(0x60), 1u) << "one start block";

    const ValueResult idle = Query();
    EXPECT_EQ(idle.value, 1u);
    EXPECT_TRUE(Contains(idle.out, u"<Status>Calibrated</Status>"));

    // The scanner still reported its calibration running at the last poll: the next run starts
    // one all the same, and its steps begin again.
    scanner_->model().SetCalibrationPolls(1);
    ASSERT_TRUE(Call(device_, LLD_CC_START_CALIBRATION).ok);
    progress.clear();
    EXPECT_EQ(WaitForEnd(progress).value, 5u);
    progress.erase(0);
    EXPECT_EQ(progress, (std::set<int>{99}));
    EXPECT_EQ(SendsOf(0x60), 2u);
}

TEST_F(CalibrationTest, AFailingPollEndsTheRunWithTheScannersError)
{
    scanner_->model().SetCalibrationPolls(3);
    scanner_->model().FailCalibrationAtPoll(2);
    ASSERT_TRUE(Call(device_, LLD_CC_START_CALIBRATION).ok);
    std::set<int> progress;
    const ValueResult failed = WaitForEnd(progress);
    ASSERT_EQ(failed.value, 6u);
    EXPECT_EQ(failed.out.View(),
              u"<ZNRMaintenanceStatus Code=\"6\">\n<Status>Calibration Complete With Error</Status>\n"
              u"<ErrorCode>40</ErrorCode>\n<ErrorDescription>The scanner lamp cannot be turned on.</ErrorDescription>\n"
              u"<StatusText>An error occurred during the calibration.\nPlease run the calibration again.</StatusText>\n"
              u"</ZNRMaintenanceStatus>");
    EXPECT_EQ(Query().value, 0u) << "not calibrated after a failed run";
}

TEST_F(CalibrationTest, RefusalsOfStartQueryAndRead)
{
    EXPECT_EQ(Query(3).code, static_cast<int>(LLD_ERR_INVALID_PARAMETER));
    EXPECT_EQ(Query(3).size, 0u);
    scanner_->model().SetCalibrationPolls(100);
    ASSERT_TRUE(Call(device_, LLD_CC_START_CALIBRATION).ok);
    EXPECT_EQ(Code(Call(device_, LLD_CC_START_CALIBRATION)), static_cast<int>(LLD_ERR_WRONG_SEQUENCE))
        << "a worker is held";
    EXPECT_EQ(Code(Call(device_, LLD_CC_LOCK_SCANNER, nullptr, "\0\0\0\0", 4)),
              static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
    // A Read is refused too, and the run keeps its status and its queries.
    std::vector<BYTE> buffer(4096);
    std::size_t size = buffer.size();
    BSTR meta = nullptr;
    DWORD boundary = LLD_BOUNDARY_JOB_END;
    EXPECT_FALSE(driver_.read()(device_, buffer.data(), &size, &meta, &boundary));
    EXPECT_EQ(ResultCode(CComBSTR(meta ? meta : u"")), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
    SysFreeString(meta);
    EXPECT_EQ(Status(device_), LLD_STATUS_CALIBRATING);
    EXPECT_EQ(Query().code, 0);

    // Unlocking ends the run: neither a query nor a start until the object locks again.
    ASSERT_TRUE(Call(device_, LLD_CC_UNLOCK_SCANNER).ok);
    EXPECT_EQ(Query().code, static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
    EXPECT_EQ(Code(Call(device_, LLD_CC_START_CALIBRATION)), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
    ASSERT_TRUE(Lock(device_));
    EXPECT_EQ(Query().value, 0u);
    EXPECT_TRUE(Call(device_, LLD_CC_START_CALIBRATION).ok);
}

// An unlock or a close ends the worker before the scanner is given up: another object that locks
// it at once meets no poll of the run (the worker polls every second).
TEST_F(CalibrationTest, UnlockingOrClosingEndsARunningWorker)
{
    for (const DWORD code : {LLD_CC_UNLOCK_SCANNER, LLD_CC_CLOSE_SCANNER}) {
        SCOPED_TRACE(code == LLD_CC_UNLOCK_SCANNER ? "unlock" : "close");
        scanner_->model().SetCalibrationPolls(100);
        ASSERT_TRUE(Call(device_, LLD_CC_START_CALIBRATION).ok);
        ASSERT_TRUE(Eventually([&] { return Query().value == 4; }));
        EXPECT_TRUE(Call(device_, code).ok);
        void* other = Open();
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(Lock(other));
        scanner_->model().ClearCommandLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_TRUE(scanner_->model().CommandLog().empty()) << "a poll while another object holds the scanner";
        EXPECT_TRUE(Call(other, LLD_CC_CLOSE_SCANNER).ok);
        Forget(other);
        if (code == LLD_CC_CLOSE_SCANNER) {
            Forget(device_);
            continue;
        }
        ASSERT_TRUE(Lock(device_));
        EXPECT_EQ(Query().value, 0u) << "the run ended unfinished";
    }
}

} // namespace
