// Driver objects of one process used from several threads at once on one emulated scanner, as
// the HAL service's client objects and its poll thread use them: each thread opens its own
// object; one locks and reads a job while another waits for the lock and gets it after the
// unlock and a further object is opened, and a third thread polls status, information and
// settings and sends session events to every object meanwhile.
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "driver_fixture.h"
#include "platform/time.h"

using namespace driver_testing;

namespace {

constexpr std::size_t kChunkCapacity = 24 * 1024;
constexpr int kSheetsPerJob = 2;
constexpr DWORD kHolderLockTimeoutMs = 20000;
constexpr DWORD kWaiterLockTimeoutMs = 120000; // the holder's whole job, under ThreadSanitizer too
constexpr DWORD kWtsSessionLock = 7;
constexpr DWORD kWtsSessionUnlock = 8;

constexpr char16_t kSimplexRaw[] =
    u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources><List>"
    u"<Item ID='Front1' IsSet='true'><AutoCrop><Enum><Value IsCurrent='true'>Off</Value></Enum></AutoCrop>"
    u"<Straighten><Enum><Value IsCurrent='true'>Off</Value></Enum></Straighten>"
    u"<Streams><List><Item ID='Color1' IsSet='true'><Format><Compressions><Enum>"
    u"<Value IsCurrent='true'>None</Value></Enum></Compressions><JPEGTransfer><Enum>"
    u"<Value IsCurrent='true'>Off</Value></Enum></JPEGTransfer></Format>"
    u"<Frame><Top>0</Top><Left>0</Left><Width>2000</Width><Length>2600</Length></Frame>"
    u"<Resolutions><Enum><Value IsCurrent='true'>100</Value></Enum></Resolutions></Item></List></Streams></Item>"
    u"<Item ID='Back1' IsSet='false'/></List></ImageSources></Item></List></DocumentSources></Scanner>";

class ConcurrentObjectsTest : public DriverTest {
protected:
    // Opens the scanner for the calling thread; the thread closes it itself.
    void* OpenHere(const char* who)
    {
        void* handle = nullptr;
        const ControlResult result =
            Call(nullptr, LLD_CC_OPEN_SCANNER, identity_.interfacePath.c_str(), nullptr, 0, &handle, sizeof handle);
        EXPECT_TRUE(result.ok) << who << "'s open answered " << Answer(result) << " (a failed open names no object)";
        return result.ok ? handle : nullptr;
    }

    // Closes the thread's object; a session-state code another thread sends it meanwhile is
    // waited for.
    void CloseHere(void* handle, const char* who)
    {
        if (!handle) return;
        const ControlResult closed = Call(handle, LLD_CC_CLOSE_SCANNER);
        EXPECT_TRUE(closed.ok) << who << "'s close answered " << Answer(closed);
    }

    bool LockHere(void* handle, DWORD timeout, const char* who)
    {
        const ControlResult locked = Call(handle, LLD_CC_LOCK_SCANNER, nullptr, &timeout, sizeof timeout);
        EXPECT_TRUE(locked.ok) << who << "'s lock with a time-out of " << timeout << " ms answered " << Answer(locked);
        return locked.ok;
    }

    void UnlockHere(void* handle, const char* who)
    {
        const ControlResult unlocked = Call(handle, LLD_CC_UNLOCK_SCANNER);
        EXPECT_TRUE(unlocked.ok) << who << "'s unlock answered " << Answer(unlocked);
    }

    void ExpectOpenStatus(void* handle, const char* who)
    {
        DWORD status = 0xFFFF;
        const ControlResult answer = Call(handle, LLD_CC_STATUS, nullptr, nullptr, 0, &status, sizeof status);
        EXPECT_EQ(status, LLD_STATUS_OPEN) << who << "'s status code answered " << Answer(answer);
    }

    void Configure(void* handle, const char* who)
    {
        const ControlResult set = Call(handle, LLD_CC_SET_CURRENT, kSimplexRaw);
        ASSERT_TRUE(set.ok || ResultCode(set.error) == static_cast<int>(LLD_ERR_VALUE_ADJUSTED))
            << who << "'s settings answered " << Answer(set);
    }

    // The front sides of one job, sheet by sheet, until the job boundary; empty on a failed read.
    std::vector<std::vector<BYTE>> ReadJob(void* handle, const char* who)
    {
        std::vector<std::vector<BYTE>> sheets(1);
        std::vector<BYTE> chunk(kChunkCapacity);
        for (int i = 0; i < 2000; ++i) {
            std::size_t size = chunk.size();
            CComBSTR meta;
            DWORD boundary = 0;
            const BOOL ok = driver_.read()(handle, chunk.data(), &size, &meta, &boundary);
            if (!ok) {
                ADD_FAILURE() << who << "'s read " << i << " answered FALSE, code " << ResultCode(meta) << ": "
                              << platform::ToUtf8(meta.View());
                return {};
            }
            sheets.back().insert(sheets.back().end(), chunk.begin(), chunk.begin() + static_cast<long>(size));
            if (boundary == LLD_BOUNDARY_JOB_END) return sheets;
            if (boundary == LLD_BOUNDARY_SHEET_END) sheets.emplace_back();
        }
        ADD_FAILURE() << who << "'s job never ended";
        return {};
    }

    // Configures and reads a job on a locked object: its sheets are the ones the scanner
    // delivered since its sheets were loaded.
    void ScanJob(void* handle, const char* who)
    {
        ASSERT_NO_FATAL_FAILURE(Configure(handle, who));
        const auto job = ReadJob(handle, who);
        ASSERT_EQ(job.size(), static_cast<std::size_t>(kSheetsPerJob)) << who << "'s job";
        const auto delivered = scanner_->model().DeliveredSides();
        ASSERT_EQ(job.size(), delivered.size());
        for (std::size_t sheet = 0; sheet < job.size(); ++sheet)
            EXPECT_TRUE(job[sheet] == delivered[sheet].pixels)
                << who << "'s sheet " << sheet << " holds other bytes: " << job[sheet].size() << " for "
                << delivered[sheet].pixels.size();
    }

    void SendSessionState(void* handle, DWORD state)
    {
        if (handle) Call(handle, LLD_CC_SESSION_STATE_CHANGED, nullptr, &state, sizeof state);
    }
};

TEST_F(ConcurrentObjectsTest, ThreadsShareTheScannerOneLockAfterAnotherWhileEventsArrive)
{
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(kSheetsPerJob));
    std::atomic<void*> holderHandle{nullptr};
    std::atomic<void*> waiterHandle{nullptr};
    std::atomic<bool> unlocking{false};
    std::atomic<int> jobsDone{0};
    // While the waiter waits for the lock its USB handle may be closed by a device arrival; the
    // gate keeps arrivals off its job once the lock is granted.
    std::mutex arrivalGate;
    bool waiterWaits = false;
    std::latch opened(3);
    std::latch holderLocked(1);

    std::thread holder([&] {
        void* handle = OpenHere("the holder");
        holderHandle = handle;
        opened.count_down();
        opened.wait();
        const bool locked = handle && LockHere(handle, kHolderLockTimeoutMs, "the holder");
        holderLocked.count_down();
        if (locked) ScanJob(handle, "the holder");
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(kSheetsPerJob)); // the waiter's sheets
        unlocking = true;
        if (locked) UnlockHere(handle, "the holder");
        ++jobsDone;
        holderHandle = nullptr;
        CloseHere(handle, "the holder");
    });
    std::thread waiter([&] {
        void* handle = OpenHere("the waiter");
        waiterHandle = handle;
        opened.count_down();
        holderLocked.wait();
        {
            std::lock_guard gate(arrivalGate);
            waiterWaits = true;
        }
        const bool locked = handle && LockHere(handle, kWaiterLockTimeoutMs, "the waiter");
        {
            std::lock_guard gate(arrivalGate);
            waiterWaits = false;
        }
        if (locked) {
            EXPECT_TRUE(unlocking) << "the waiter's lock was granted while the holder held the scanner";
            ScanJob(handle, "the waiter");
            UnlockHere(handle, "the waiter");
        }
        ++jobsDone;
        waiterHandle = nullptr;
        CloseHere(handle, "the waiter");
    });
    // The poll thread's own object: status, information and settings, and session events sent to
    // every object, the busy ones included (that code runs beside their calls).
    std::thread poller([&] {
        void* handle = OpenHere("the poller");
        opened.count_down();
        for (int round = 0; jobsDone < 2; ++round) {
            ExpectOpenStatus(handle, "the poller");
            Call(handle, round % 2 ? LLD_CC_INFO : LLD_CC_GET_CURRENT);
            SendSessionState(handle, round % 3 ? kWtsSessionLock : LLD_SESSION_DEVICE_ARRIVAL);
            SendSessionState(holderHandle, round % 2 ? kWtsSessionUnlock : LLD_SESSION_RESUME);
            {
                std::lock_guard gate(arrivalGate);
                const DWORD waiterEvent = round % 2 ? LLD_SESSION_RESUME : kWtsSessionUnlock;
                SendSessionState(waiterHandle, waiterWaits && round % 3 == 0 ? LLD_SESSION_DEVICE_ARRIVAL : waiterEvent);
            }
            Sleep(2);
        }
        CloseHere(handle, "the poller");
    });
    // An open while the holder scans waits for its unlock, or opens without the scanner from the
    // device data the process has read.
    holderLocked.wait();
    void* late = OpenHere("the late opener");
    ExpectOpenStatus(late, "the late opener");
    CloseHere(late, "the late opener");
    holder.join();
    waiter.join();
    poller.join();
}

} // namespace
