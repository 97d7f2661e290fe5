// The scanner object against the test double of the driver: binding, open and close, client
// locks and the read-session mark, every control code, named mappings and the registry counters.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "hal_object.h"
#include "instance_identity.h"
#include "platform/com/connection_points.h"
#include "platform/com/peer_account.h"
#include "platform/com/remote.h"
#include "scanner_fixture.h"
#include "znr/znr_hal.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/process_identity.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sessions.h"
#include "platform/text.h"
#include "platform/shared_memory.h"
#include "scanner.h"
#include "support/utilities.h"
#include "child_process.h"
#include "other_user.h"
#include "registered_servers.h"
#include "temp_machine_root.h"

namespace {

using namespace halsvc_test;

using halsvc::CZNRHALScanner;
using halsvc::kHalBusy;
using halsvc::kHalDriverFailed;

using scanner_fixture::ScannerTest;

// Drives the scanner object through its control codes and lock calls, and checks both the caller's
// answer and the codes the driver double logged. The usual path is NewScanner, code 35, code 14
// and often the lock, then ClearLog so that only the calls under test are in the log. All scanners
// of a test share that log and one driver, which lets two objects compete for the lock. The
// read-session mark, the console session and the session user belong to the process and not to a
// scanner, so the tests that change them put them back.
TEST_F(ScannerTest, ControlCodeTable)
{
    auto scanner = NewScanner();
    IdentifyAndOpen(*scanner);
    Lock(*scanner); // the button codes and the tray height are the lock holder's

    // One array of three bytes serves all the array rows, hence their sizeIn of 3.
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
    struct Case {
        LONG word;
        VARTYPE inType;
        VARTYPE outType;
        HRESULT expected;
        DWORD driverCode; // 0: no driver call
        // What out.vt must be after the call. Code 3 turns a VT_BSTR into VT_UI4, code 30 turns
        // VT_EMPTY into a byte array, and code 5 leaves VT_I4 as it was.
        VARTYPE outTypeAfter;
        // Bytes of input the driver must receive, compared only where a driver call is expected: 4
        // for a VT_UI4, 8 for a VT_I8, 0 for VT_EMPTY. Code 40 is the exception, with the size of
        // a whole VARIANT although the value in it is a VT_UI4.
        std::size_t sizeIn;
        const char16_t* textIn = nullptr;
        int failWith = 0; // a result code the driver answers with, failing
    };
    // The rows run in order on one open and locked scanner, so a new row must leave it in that
    // state for those after it. The low bits of the word pick the code: 0x1204 ends in 04 and
    // makes the driver call of code 4, 0xA0000009. The top bit is not ignored in that way:
    // 0x80000004 is refused without a call.
    const Case cases[] = {
        {0, VT_EMPTY, VT_EMPTY, S_OK, 0x20000003, VT_EMPTY, 0},
        {1, VT_EMPTY, VT_EMPTY, E_NOTIMPL, 0, VT_EMPTY, 0}, // no function: refused
        {2, VT_EMPTY, VT_EMPTY, E_NOTIMPL, 0, VT_EMPTY, 0}, // no function: refused
        {41, VT_EMPTY, VT_EMPTY, E_NOTIMPL, 0, VT_EMPTY, 0}, // no function: refused
        {255, VT_EMPTY, VT_EMPTY, E_NOTIMPL, 0, VT_EMPTY, 0}, // no function: refused
        {static_cast<LONG>(0x80000004), VT_EMPTY, VT_EMPTY, E_NOTIMPL, 0, VT_EMPTY, 0},
        {0x1204, VT_EMPTY, VT_EMPTY, S_OK, 0xA0000009, VT_EMPTY, 0}, // value bits only logged
        {0x01000003, VT_EMPTY, VT_BSTR, S_OK, 0x88000008, VT_UI4, 0},  // a DWORD never lands on a pointer
        {5, VT_EMPTY, VT_BSTR, E_INVALIDARG, 0, VT_BSTR, 0},
        {5, VT_EMPTY, VT_I4, S_OK, 0xC800000A, VT_I4, 0, u"/s"},
        {6, VT_EMPTY, VT_EMPTY, S_OK, 0xA000000B, VT_EMPTY, 0},
        {8, VT_EMPTY, VT_EMPTY, kHalBusy, 0xC000000D, VT_EMPTY, 0, u"<x/>", 0x8008},
        {8, VT_EMPTY, VT_EMPTY, kHalDriverFailed, 0xC000000D, VT_EMPTY, 0, u"<x/>", 0x8006},
        {4, VT_EMPTY, VT_EMPTY, kHalDriverFailed, 0xA0000009, VT_EMPTY, 0, nullptr, 0x8008}, // "in use" is 170 only on 8, 14, 40
        {10, VT_EMPTY, VT_EMPTY, S_OK, 0x8000000F, VT_EMPTY, 0},
        {13, VT_EMPTY, VT_EMPTY, S_OK, 0xD0000012, VT_EMPTY, 0, u"<Firmware/>"},
        {17, VT_EMPTY, VT_EMPTY, S_OK, 0, VT_EMPTY, 0},
        {18, VT_I4, VT_EMPTY, E_FAIL, 0, VT_EMPTY, 0},
        {18, VT_UI4, VT_EMPTY, S_OK, 0xD0000016, VT_EMPTY, 4, u"/c"},
        {24, VT_UI4, VT_EMPTY, S_OK, 0xB8000019, VT_UI4, 4},
        {28, VT_UI4, VT_EMPTY, E_FAIL, 0, VT_EMPTY, 0},
        {28, VT_I8, VT_EMPTY, S_OK, 0x90000022, VT_EMPTY, 8},
        {29, VT_EMPTY, VT_EMPTY, E_FAIL, 0, VT_EMPTY, 0},
        {29, VT_ARRAY | VT_UI1, VT_EMPTY, S_OK, 0x90000023, VT_EMPTY, 3},
        {30, VT_ARRAY | VT_UI1, VT_EMPTY, kHalDriverFailed, 0, VT_EMPTY, 0, u"not three numbers"},
        {30, VT_ARRAY | VT_UI1, VT_EMPTY, S_OK, 0xE0000024, VT_ARRAY | VT_UI1, 3, u"0x00000001 0x00000000 0x00000002 "},
        {31, VT_EMPTY, VT_UI4, kHalDriverFailed, 0xC8000013, VT_UI4, 0, u"/b", 0x8006},
        {32, VT_UI4, VT_EMPTY, S_OK, 0xA000001B, VT_EMPTY, 4},
        {32, VT_EMPTY, VT_EMPTY, S_OK, 0xA000001B, VT_EMPTY, 0},
        {34, VT_EMPTY, VT_EMPTY, S_OK, 0, VT_EMPTY, 0},
        {35, VT_I4, VT_EMPTY, E_FAIL, 0, VT_EMPTY, 0},
        {37, VT_UI4, VT_EMPTY, S_OK, 0x90000026, VT_EMPTY, 4},
        {38, VT_EMPTY, VT_EMPTY, S_OK, 0x80000027, VT_EMPTY, 0, u"text"},
        {40, VT_UI4, VT_EMPTY, kHalBusy, 0x90000029, VT_EMPTY, sizeof(VARIANT), nullptr, 0x8008},
        {40, VT_UI4, VT_EMPTY, S_OK, 0x90000029, VT_EMPTY, sizeof(VARIANT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control word 0x" << std::hex << c.word << " in " << c.inType << " out "
                                        << c.outType);
        // Code 40 fails in one row and succeeds in the next, so neither the log nor a failure may
        // carry over between rows.
        driver_.ClearLog();
        if (c.failWith)
            driver_.Fail(c.driverCode, c.failWith);
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        in.vt = c.inType;
        if (c.inType == (VT_ARRAY | VT_UI1))
            in.parray = bytes;
        out.vt = c.outType;
        // Puts a real string behind VT_BSTR. If the object stored a number here and left the type
        // alone, the VariantClear below would free that number as a pointer.
        if (c.outType == VT_BSTR)
            out.bstrVal = SysAllocString(u"kept");
        CComBSTR textIn(c.textIn);
        EXPECT_EQ(Control(*scanner, c.word, &in, &out, textIn), c.expected);
        const auto calls = driver_.Calls();
        // Covers the refusals as well as codes 17 and 34, which succeed without the driver.
        if (c.driverCode == 0) {
            EXPECT_TRUE(calls.empty());
        } else {
            // ASSERT and not EXPECT, as calls[0] does not exist when the log is empty.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].code, c.driverCode);
            EXPECT_EQ(calls[0].sizeIn, c.sizeIn);
            // A row without a text must reach the driver with no text at all, not with an empty
            // one.
            EXPECT_EQ(calls[0].hadTextIn, c.textIn != nullptr);
        }
        EXPECT_EQ(out.vt, c.outTypeAfter);
        // Clearing an array VARIANT would destroy the shared array, which later rows still pass
        // and SafeArrayDestroy frees at the end. The output is cleared in each row, because code
        // 30 leaves an array of its own there.
        if (c.inType != (VT_ARRAY | VT_UI1))
            VariantClear(&in);
        VariantClear(&out);
        driver_.ClearLog();
    }
    SafeArrayDestroy(bytes);
}

// A text the code's request padded to `length` characters (blanks after its last element).
std::u16string Padded(std::u16string text, std::size_t length)
{
    // The blanks keep the XML well formed, so only the length can be the reason for a refusal. A
    // length below the text's own would cut off its end.
    text.resize(length, u' ');
    return text;
}

// Each code's text is bounded by what it carries: a settings document for the settings codes, a
// few hundred characters for the XPaths and the requests the service reads itself; a longer one
// is refused before anything parses it, however well formed.
TEST_F(ScannerTest, AControlTextLongerThanItsCodeCarriesIsRefusedBeforeAnythingParsesIt)
{
    // Codes 20 and 21 look a mapping up by name, so one must exist under the name in their
    // requests. The name lasts while a handle is open, hence the CloseHandle at the very end.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Q480Bounded");
    ASSERT_TRUE(mapping);
    auto scanner = NewScanner();
    IdentifyAndOpen(*scanner);
    // Without the lock code 40 is answered E_ACCESSDENIED, which would hide what the length does.
    Lock(*scanner);
    VARIANT zero = Ui4(0);
    const struct {
        LONG code;
        const char16_t* request;
        std::size_t longest;
        VARIANT* in;
        bool toDriver; // else the service itself parses it
    } cases[] = {
        {8, u"<Scanner/>", halsvc::kDocumentControlTextChars, nullptr, true},
        {40, u"<Scanner/>", halsvc::kDocumentControlTextChars, nullptr, true},
        {19, u"/ZNRScanner/CleanCounter", halsvc::kShortControlTextChars, &zero, true},
        {18, u"//Item[@ID='Lamp1']", halsvc::kShortControlTextChars, &zero, true},
        {20, u"<Parameters><MMFName>Q480Bounded</MMFName><ReqSize>1</ReqSize></Parameters>", halsvc::kShortControlTextChars,
         nullptr, false},
        {21, u"<Parameters><MMFName>Q480Bounded</MMFName></Parameters>", halsvc::kShortControlTextChars, nullptr, false},
    };
    for (const auto& c : cases) {
        // Both sides of the limit: the longest text still taken, and one character more.
        for (const std::size_t length : {c.longest, c.longest + 1}) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << ", " << length << " characters");
            driver_.ClearLog();
            CComBSTR textIn(Padded(c.request, length).c_str());
            const HRESULT answer = Control(*scanner, c.code, c.in, nullptr, textIn);
            // Compares two truths instead of expecting success. At the limit both sides are false,
            // whatever else the code answers; one character later both are true.
            EXPECT_EQ(answer == E_INVALIDARG, length > c.longest) << std::hex << answer;
            if (c.toDriver) {
                // One call for code 19 as well, since the registry counters are not switched on
                // here; with them on it would also fetch the information text.
                EXPECT_EQ(driver_.Calls().size(), length > c.longest ? 0u : 1u);
            }
        }
    }
    CloseHandle(mapping);
}

// Another user's text is charged to its account before it is parsed: with its share of texts
// being parsed spent, its request is refused (to be tried again) and nothing is kept for it.
TEST_F(ScannerTest, AnotherUsersTextIsChargedToItsAccountBeforeItIsParsed)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Q480Charged");
    ASSERT_TRUE(mapping);
    auto scanner = NewScanner();
    CComBSTR request(u"<Parameters><MMFName>Q480Charged</MMFName><ReqSize>1</ReqSize></Parameters>");
    constexpr std::uint32_t kOtherUser = 65534;
    // The caller's process is this one, whose mapping it is: only the user is another's.
    platform::CallerScope call(platform::CallerIdentity{GetCurrentProcessId(), kOtherUser});
    {
        // Takes all but 10 characters of the user's share for as long as the object lives. The
        // request is 75 characters long, so it no longer fits.
        platform::PeerCharge parsing = platform::PeerCharge::Take(
            kOtherUser, platform::PeerShare::ParsedCharacters,
            platform::LimitsOf(platform::PeerShare::ParsedCharacters).eachOtherUser - 10);
        ASSERT_TRUE(parsing);
        EXPECT_EQ(Control(*scanner, 20, nullptr, nullptr, request), platform::kPeerShareSpent);
    }
    // The end of the block gave the charge back. Any other answer will do, because what happens to
    // the request after the charge is not tested here.
    EXPECT_NE(Control(*scanner, 20, nullptr, nullptr, request), platform::kPeerShareSpent) << "the share is free again";
    CloseHandle(mapping);
}

TEST_F(ScannerTest, NullArgumentsAndMissingDriver)
{
    auto scanner = NewScanner();
    VARIANT v;
    VariantInit(&v);
    BSTR text = nullptr;
    // The three calls leave out the output text, the input VARIANT and the output VARIANT in turn.
    // The input text is null in all of them, which is allowed: many codes take none.
    EXPECT_EQ(scanner->raw_Control(4, nullptr, nullptr, &v, &v), E_FAIL);
    EXPECT_EQ(scanner->raw_Control(4, nullptr, &text, nullptr, &v), E_FAIL);
    EXPECT_EQ(scanner->raw_Control(4, nullptr, &text, &v, nullptr), E_FAIL);

    // A library that loads but lacks Read is freed again: the object has no driver.
    auto unbound = NewScanner(FAKE_LLD_NOREAD_FOLDER);
    EXPECT_FALSE(unbound->HasDriver());
    LONG status = 5;
    EXPECT_EQ(unbound->raw_LockScanner(1, &status, 100), E_FAIL);
    // Was 5: a lock that fails for lack of a driver still writes the status, unlike the argument
    // errors in LocksFollowTheConsoleSessionAndTheDriver, which leave it as it was.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Control(*unbound, 14), E_FAIL); // not 12
    EXPECT_EQ(Control(*unbound, 4), E_FAIL);
    // Closing, identifying and ending the button registration succeed without a driver.
    EXPECT_EQ(Control(*unbound, 15), S_OK);
    VARIANT pid = Ui4(GetCurrentProcessId());
    EXPECT_EQ(Control(*unbound, 35, &pid), S_OK);
    EXPECT_EQ(Control(*unbound, 34), S_OK);
}

TEST_F(ScannerTest, StatusNeedsAnOpenObject)
{
    auto scanner = NewScanner();
    // Starts at 99, so the 0 checked below must have been written by the failing call.
    VARIANT out = Ui4(99);
    EXPECT_EQ(Control(*scanner, 3, nullptr, &out), E_FAIL);
    EXPECT_EQ(out.ulVal, 0u);
    EXPECT_TRUE(driver_.Calls().empty());
}

TEST_F(ScannerTest, LocksFollowTheConsoleSessionAndTheDriver)
{
    auto first = NewScanner();
    auto second = NewScanner();
    LONG status = 7;
    // A process id of 0 or a null status pointer is refused before anything is written, so status
    // keeps its 7.
    EXPECT_EQ(first->raw_LockScanner(0, &status, 1000), E_INVALIDARG);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(first->raw_LockScanner(1, nullptr, 1000), E_INVALIDARG);
    EXPECT_EQ(first->raw_UnlockScanner(nullptr), E_INVALIDARG);

    // Without code 35 the client's session is unknown: in use.
    ASSERT_EQ(Control(*first, 14), S_OK);
    EXPECT_EQ(first->raw_LockScanner(GetCurrentProcessId(), &status, 1000), kHalBusy);

    // The first object is open already, so its code 14 changes nothing; what it gains here is the
    // client's id from code 35.
    IdentifyAndOpen(*first);
    IdentifyAndOpen(*second);
    driver_.ClearLog();
    EXPECT_EQ(first->raw_LockScanner(GetCurrentProcessId(), &status, 1234), S_OK);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(driver_.Calls().size(), 1u);
    DWORD timeout = 0;
    // The lock's input begins with the timeout the driver is given. It is copied out because the
    // log keeps plain bytes.
    std::memcpy(&timeout, driver_.Calls()[0].firstBytesIn, 4);
    EXPECT_GT(timeout, 0u);
    EXPECT_LE(timeout, 1234u); // a free lock is taken in the first of the wait's slices
    // Locked already: no driver call.
    EXPECT_EQ(first->raw_LockScanner(GetCurrentProcessId(), &status, 1000), S_OK);
    EXPECT_EQ(driver_.Calls().size(), 1u);
    // The driver's lock is taken: the other object is told "in use"; another failure is E_FAIL.
    EXPECT_EQ(second->raw_LockScanner(GetCurrentProcessId(), &status, 10), kHalBusy);
    // 0x90000001 is the driver's lock code. Its answer 0x8006 is not "in use", so the caller gets
    // E_FAIL instead of kHalBusy.
    driver_.Fail(0x90000001, 0x8006);
    EXPECT_EQ(second->raw_LockScanner(GetCurrentProcessId(), &status, 10), E_FAIL);
    // Leaves the two unlocks below alone in the log, where they must show up as a single
    // 0x80000002.
    driver_.ClearLog();

    EXPECT_EQ(first->raw_UnlockScanner(&status), S_OK);
    EXPECT_EQ(first->raw_UnlockScanner(&status), S_OK); // not locked: nothing sent
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{0x80000002});
    // The lock the second object was refused above is free once the first has given it up.
    EXPECT_EQ(second->raw_LockScanner(GetCurrentProcessId(), &status, 10), S_OK);

    // A session switch since code 35 refuses the lock.
    const DWORD console = WTSGetActiveConsoleSessionId();
    ASSERT_TRUE(platform::SetActiveConsoleSession(console + 1));
    EXPECT_EQ(first->raw_LockScanner(GetCurrentProcessId(), &status, 10), kHalBusy);
    // The console session is not part of the fixture, so it would stay changed for later tests.
    platform::SetActiveConsoleSession(console);
}

// A call that reaches an object once its release has begun (a dead client's call on its way, the
// object's calls abandoned by the release) ends before the driver, whatever it would wait for.
TEST_F(ScannerTest, ALockOrOpenOfAnAbandonedObjectEndsBeforeTheDriver)
{
    auto opened = NewScanner();
    IdentifyAndOpen(*opened);
    // This one is identified but not opened: an object that is open answers code 14 without the
    // driver anyway, so only a closed one can show that the open is stopped.
    auto closed = NewScanner();
    VARIANT pid = Ui4(GetCurrentProcessId());
    ASSERT_EQ(Control(*closed, 35, &pid), S_OK);
    opened->AbandonCalls();
    closed->AbandonCalls();
    driver_.ClearLog();
    LONG status = 0;
    // No wait, a second and an endless wait all end the same way: an abandoned object does not
    // begin to wait.
    for (DWORD timeout : {DWORD{0}, DWORD{1000}, DWORD{INFINITE}})
        EXPECT_EQ(opened->raw_LockScanner(GetCurrentProcessId(), &status, timeout), E_FAIL) << timeout;
    EXPECT_FALSE(opened->IsLocked());
    EXPECT_EQ(Control(*closed, 14), E_FAIL);
    EXPECT_FALSE(closed->IsOpen());
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{});
}

TEST_F(ScannerTest, ReadSessionMarkRefusesOpensUntilItsOwnerUnlocks)
{
    auto reader = NewScanner();
    auto other = NewScanner();
    IdentifyAndOpen(*reader);
    LONG status = 0;
    ASSERT_EQ(reader->raw_LockScanner(GetCurrentProcessId(), &status, 10), S_OK);
    // One state for all scanner objects of the process, which is how the other object learns of
    // the reader's session.
    auto& state = halsvc::ProcessState();
    state.readSessionMarked = true; // what a Read of the reader sets
    // The owner is the client that holds the lock. Its unlock is what clears the mark, so the id
    // must be the one given to raw_LockScanner.
    state.readSessionOwner = static_cast<LONG>(GetCurrentProcessId());
    driver_.ClearLog();
    // Refused by the mark alone, before the driver is asked.
    EXPECT_EQ(Control(*other, 14), kHalBusy);
    EXPECT_TRUE(driver_.Calls().empty());
    EXPECT_EQ(reader->raw_UnlockScanner(&status), S_OK);
    EXPECT_FALSE(state.readSessionMarked);
    // The same object now opens, so the earlier refusal left nothing behind in it.
    EXPECT_EQ(Control(*other, 14), S_OK);
}

TEST_F(ScannerTest, OpenCloseAndDestructionTalkToTheDriverOnlyWhenNeeded)
{
    auto scanner = NewScanner();
    IdentifyAndOpen(*scanner);
    EXPECT_EQ(Control(*scanner, 14), S_OK); // open already: no second driver object
    LONG status = 0;
    ASSERT_EQ(scanner->raw_LockScanner(GetCurrentProcessId(), &status, 10), S_OK);
    // The log was not cleared before this, so it also shows that code 35 sends nothing and that
    // the second code 14 added no call: one open, then one lock.
    EXPECT_EQ(driver_.Codes(), (std::vector<DWORD>{0x48000004, 0x90000001}));
    // Taken from the lock call, which runs on the opened device, and compared below with the
    // device the destructor closes.
    const auto device = driver_.Calls()[1].device;
    driver_.ClearLog();
    scanner.reset();
    const auto calls = driver_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The destructor unlocks first and closes second, so the lock is given up while its device is
    // still open.
    EXPECT_EQ(calls[0].code, 0x80000002u);
    EXPECT_EQ(calls[1].code, 0x80000005u);
    EXPECT_EQ(calls[1].device, device);

    auto closed = NewScanner();
    IdentifyAndOpen(*closed);
    driver_.ClearLog();
    EXPECT_EQ(Control(*closed, 15), S_OK);
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{0x80000005});
    // A second close and the destruction that follows find nothing open, so the log keeps its
    // single 0x80000005.
    EXPECT_EQ(Control(*closed, 15), S_OK);
    closed.reset();
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{0x80000005});

    // Failing opens are retried; the object stays closed.
    auto refused = NewScanner();
    // The driver answers the open code with 0x8008, "in use", which becomes kHalBusy; 0x8000 below
    // becomes E_FAIL. Code 35 is not sent, as an open does not depend on it.
    driver_.Fail(0x48000004, 0x8008);
    EXPECT_EQ(Control(*refused, 14), kHalBusy);
    driver_.Fail(0x48000004, 0x8000);
    EXPECT_EQ(Control(*refused, 14), E_FAIL);
    EXPECT_FALSE(refused->IsOpen());
}

TEST_F(ScannerTest, NamedMappingsAreTheCallersOwnAndKeptUntilReleased)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Q480Raster");
    ASSERT_TRUE(mapping);
    // Not identified and not opened: keeping and releasing mappings works on such an object too.
    auto scanner = NewScanner();
    auto request = [&](LONG code, const char16_t* xml) {
        CComBSTR text(xml);
        return Control(*scanner, code, nullptr, nullptr, text);
    };
    // 4096 is the whole mapping, the largest size that can be asked for; 8192 is refused further
    // down.
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Q480Raster</MMFName><ReqSize>4096</ReqSize></Parameters>"), S_OK);
    // A name can be kept only once at a time. The answer is Windows error 0x50, ERROR_FILE_EXISTS,
    // as an HRESULT.
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Q480Raster</MMFName><ReqSize>4096</ReqSize></Parameters>"),
              static_cast<HRESULT>(0x80070050));
    // Error 2, ERROR_FILE_NOT_FOUND: the object holds no mapping of that name. A second release of
    // the same name is answered alike.
    EXPECT_EQ(request(21, u"<Parameters><MMFName>Unknown</MMFName></Parameters>"), static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(request(21, u"<Parameters><MMFName>Q480Raster</MMFName></Parameters>"), S_OK);
    EXPECT_EQ(request(21, u"<Parameters><MMFName>Q480Raster</MMFName></Parameters>"), static_cast<HRESULT>(0x80070002));

    // The name was released above, so the refusals from here on come from the request itself and
    // not from a mapping already kept.
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Q480Raster</MMFName></Parameters>"), E_INVALIDARG); // no size
    // A name may not contain a step up to another folder, not even behind the Global prefix, which
    // is accepted on its own below.
    EXPECT_EQ(request(20, u"<Parameters><MMFName>..\\Q480Raster</MMFName><ReqSize>1</ReqSize></Parameters>"),
              E_INVALIDARG);
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Global\\..\\Q480Raster</MMFName><ReqSize>1</ReqSize></Parameters>"),
              E_INVALIDARG);
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Q480Raster</MMFName><ReqSize>8192</ReqSize></Parameters>"),
              E_ACCESSDENIED); // larger than the mapping
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Missing</MMFName><ReqSize>1</ReqSize></Parameters>"),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(request(20, u"not xml"), E_INVALIDARG);
    // No text at all counts as a bad request, just like a text that is not XML.
    EXPECT_EQ(Control(*scanner, 21), E_INVALIDARG);

    // A machine-wide name, as the memory manager gives its buffers so a service can reach them.
    HANDLE global = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\Q480Meta");
    ASSERT_TRUE(global);
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Global\\Q480Meta</MMFName><ReqSize>4096</ReqSize></Parameters>"), S_OK);
    EXPECT_EQ(request(21, u"<Parameters><MMFName>Global\\Q480Meta</MMFName></Parameters>"), S_OK);
    CloseHandle(global);

    // One kept at destruction is closed with the object: the mapping's last handle is then ours.
    EXPECT_EQ(request(20, u"<Parameters><MMFName>Q480Raster</MMFName><ReqSize>1</ReqSize></Parameters>"), S_OK);
    // The order matters. A mapping's name lives until its last handle is closed, so the scanner
    // goes first and the test's handle second; had the scanner kept its handle, the name could
    // still be opened below.
    scanner.reset();
    CloseHandle(mapping);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Q480Raster"), nullptr);
}

// As "nobody", as a hostile client: makes the mapping "Global\\held", keeps its file at the
// name though its last handle is closed, and holds a write lock on it until "Global\\held-done".
Q480_TEST_CHILD(write_lock_own_mapping)
{
    // Exit codes 20 to 24 tell which step failed.
    if (!testing_support::BecomeNobody())
        return 20;
    const std::filesystem::path folder = platform::MachineRoot() / "mappings" / "global";
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\held");
    if (!mapping)
        return 21;
    std::filesystem::path file;
    // The folder also holds the file of Global\owners, which the parent made as root before it
    // started this process. Write access tells this user's own file from that one.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && ::access(entry.path().c_str(), W_OK) == 0)
            file = entry.path();
    const std::filesystem::path aside = file.string() + ".aside";
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Zeroed, so start and length are 0, which locks the whole file, and the process id is 0, as
    // F_OFD_SETLK demands. Such a lock belongs to the open file and lasts as long as fd, here
    // until the process ends.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    // The conditions run from left to right and depend on that order: the file is moved aside
    // before the last handle is closed, so the close does not find it at its name, then moved back
    // and only then locked.
    if (fd < 0 || ::rename(file.c_str(), aside.c_str()) != 0 || !CloseHandle(mapping) ||
        ::rename(aside.c_str(), file.c_str()) != 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0)
        return 22;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\held-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\held-done");
    // Signalled only now, so the parent makes no request before the lock is in place.
    if (!ready || !done || !SetEvent(ready))
        return 23;
    // The limit keeps this process from staying behind for good if the parent fails before it sets
    // the event.
    return WaitForSingleObject(done, 60000) == WAIT_OBJECT_0 ? 0 : 24;
}

TEST_F(ScannerTest, AClientsLockedMappingIsRefusedWithoutAWaitAndAnotherUsersNotOpened)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    // The child runs as another user and has to signal the first event, so that one needs wider
    // rights. It only waits for the second, which is made without them.
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\held-ready");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\held-done");
    HANDLE owners = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\owners");
    ASSERT_TRUE(owners);
    // Comes before the child starts, since the child has to work in the mappings folder as another
    // user.
    root_.ShareWithOtherUsers();
    testing_support::ChildProcess client("write_lock_own_mapping");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << client.Wait(0);
    auto scanner = NewScanner();
    auto keep = [&](const char16_t* name) {
        CComBSTR text((u"<Parameters><MMFName>" + std::u16string(name) + u"</MMFName><ReqSize>1</ReqSize></Parameters>")
                          .c_str());
        return Control(*scanner, 20, nullptr, nullptr, text);
    };
    {
        // For this block the calls count as the child's, made by its process and its user id
        // 65534.
        platform::CallerScope call(platform::CallerIdentity{static_cast<DWORD>(client.pid()), 65534});
        // The locked file is treated as if it were not there, so the caller gets an answer without
        // waiting for the lock to go.
        EXPECT_EQ(keep(u"Global\\held"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            << "the client's own file, write-locked, is answered at once";
        EXPECT_EQ(keep(u"Global\\owners"), E_ACCESSDENIED) << "a mapping of another user's is not opened";
    }
    {
        // Same process id and same name as before, but user 1000: the user alone changes the
        // answer from "not found" to "access denied".
        platform::CallerScope call(platform::CallerIdentity{static_cast<DWORD>(client.pid()), 1000});
        EXPECT_EQ(keep(u"Global\\held"), E_ACCESSDENIED) << "nor the locked file of a third user";
    }
    // Outside both scopes the call is this process's own, and root made this mapping.
    EXPECT_EQ(keep(u"Global\\owners"), S_OK) << "the owner's own calls keep working";
    SetEvent(done);
    // 0 means that every step of the child worked, up to its wait for the event just set.
    EXPECT_EQ(client.Wait(), 0);
    scanner.reset();
    for (HANDLE h : {owners, ready, done})
        CloseHandle(h);
}

TEST_F(ScannerTest, ButtonRegistrationGoesToTheParent)
{
    auto scanner = NewScanner();
    VARIANT pid = Ui4(GetCurrentProcessId());
    EXPECT_EQ(Control(*scanner, 33, &pid), S_OK);
    VARIANT wrong;
    VariantInit(&wrong);
    wrong.vt = VT_I4;
    // The process id must come as VT_UI4; a VT_I4 is refused.
    EXPECT_EQ(Control(*scanner, 33, &wrong), E_FAIL);
    EXPECT_EQ(Control(*scanner, 34), S_OK);
    // Two registrations were asked for and one arrived: the one of the wrong type never reached
    // the parent.
    EXPECT_EQ(parent_.registered, std::vector<LONG>{static_cast<LONG>(GetCurrentProcessId())});
    EXPECT_EQ(parent_.unregistered, 1);
}

// Only a client of root, of the service's user or of the interactive user stops the service's
// button poll; another user's request is refused before it reaches the parent.
TEST_F(ScannerTest, ButtonRegistrationOfAnotherUserIsRefusedUnlessItIsTheInteractiveUser)
{
    constexpr DWORD kCaller = 4242; // the caller's process as its connection names it
    const struct {
        std::uint32_t user;
        bool interactive;
        HRESULT answer;
    } cases[] = {{0, false, S_OK}, {65534, false, E_ACCESSDENIED}, {65534, true, S_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "uid " << c.user << (c.interactive ? " at the console" : ""));
        if (c.interactive) {
            // Makes nobody the user of session 1. The caller's id, 65534, is the one refused in
            // the row before, so only this setting can turn the answer into S_OK.
            ASSERT_TRUE(platform::SetSessionUser(1, platform::SessionUser{u"nobody", u"S-1-5-21-1000-1000-1000-65534"}));
        }
        auto scanner = NewScanner();
        // The parent lives through all the rows, so its list would otherwise still hold the first
        // row's registration.
        parent_.registered.clear();
        platform::CallerScope call(platform::CallerIdentity{kCaller, c.user});
        // The id asked for is the caller's own process, which leaves the user as the only ground
        // for a refusal.
        VARIANT pid = Ui4(kCaller);
        EXPECT_EQ(Control(*scanner, 33, &pid), c.answer);
        EXPECT_EQ(parent_.registered.size(), c.answer == S_OK ? 1u : 0u);
        // Undone in each row, so that the session user does not reach the tests that follow.
        platform::ClearSessionUser(1);
    }
}

// The code table's lock rows: the panel's button codes are the lock holder's, and only a trusted
// user's (root here); a double-feed decision button is any lock holder's; the tray height is the
// lock holder's. A refused code reaches no driver.
TEST_F(ScannerTest, ButtonAndTrayHeightCodesNeedTheLockAndThePanelButtonsATrustedUser)
{
    constexpr DWORD kCaller = 4242;
    // Button2 is a panel button and Button9 a double-feed decision, told apart by their Type.
    // Button99 is not listed, so user 65534 is refused it even with the lock, as for a panel
    // button.
    constexpr char16_t kSupported[] =
        u"<Scanner><Buttons><List><Item Name=\"Button\" ID=\"Button2\" Type=\"Simplex\"/>"
        u"<Item Name=\"Button\" ID=\"Button9\" Type=\"DFDRetry\" SubType=\"DFD3Button\"/></List></Buttons></Scanner>";
    const struct {
        LONG code;
        const char16_t* text;
        std::uint32_t user;
        bool locked;
        HRESULT answer;
    } cases[] = {
        {32, nullptr, 0, false, E_ACCESSDENIED},
        {32, nullptr, 0, true, S_OK},
        {32, nullptr, 65534, true, E_ACCESSDENIED},
        {31, u"//Item[@ID=\"Button2\"]", 0, false, E_ACCESSDENIED},
        {31, u"//Item[@ID=\"Button2\"]", 0, true, S_OK},
        {31, u"//Item[@ID=\"Button2\"]", 65534, true, E_ACCESSDENIED},
        {31, u"//Item[@ID=\"Button9\"]", 65534, false, E_ACCESSDENIED},
        {31, u"//Item[@ID=\"Button9\"]", 65534, true, S_OK},
        {31, u"//Item[@ID=\"Button99\"]", 65534, true, E_ACCESSDENIED}, // no button: not a decision
        {40, nullptr, 65534, false, E_ACCESSDENIED},
        {40, nullptr, 65534, true, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << (c.text ? " on " : "")
                                        << (c.text ? platform::ToUtf8(c.text) : "") << ", uid " << c.user
                                        << (c.locked ? ", locked" : ""));
        // A new scanner for each row, since a lock left from one row would let the next one pass.
        auto scanner = NewScanner();
        IdentifyAndOpen(*scanner);
        if (c.locked)
            Lock(*scanner);
        driver_.ClearLog();
        // 0xA000000B is the driver call behind code 6. The text scripted for it is the list in
        // which the object looks up a button's ID.
        driver_.Script(0xA000000B, fake_lld::Answer{TRUE, 0, kSupported, 0});
        // Opened after the setup: identifying, opening and locking ran as the test's own process,
        // and only the control call below runs as the row's user.
        platform::CallerScope call(platform::CallerIdentity{kCaller, c.user});
        VARIANT in;
        VariantInit(&in);
        VARIANT out = Ui4(0);
        CComBSTR text(c.text);
        EXPECT_EQ(Control(*scanner, c.code, &in, &out, text), c.answer);
        bool served = false;
        // Reading the button list does not count as serving the request, because the object may
        // need the list before it can refuse.
        for (const auto& made : driver_.Calls())
            served = served || made.code != 0xA000000B;
        EXPECT_EQ(served, c.answer == S_OK);
    }
}

TEST_F(ScannerTest, RasterBlocksAreMadeByTheMemoryManagerAndNamed)
{
    // Code 16 gets its blocks from the memory manager, a COM server, so COM must be running and
    // the server registered before the first request.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
    {
        // The inner block destroys the scanner before CoUninitialize, so nothing it holds from the
        // memory manager is released after COM has gone.
        auto scanner = NewScanner();
        auto allocate = [&](const char16_t* xml) {
            CComBSTR text(xml);
            return Control(*scanner, 16, nullptr, nullptr, text);
        };
        EXPECT_EQ(allocate(u"<Allocate><MemSize>1000</MemSize><BlockSize>300</BlockSize></Allocate>"), S_OK);
        // rfind from position 0 asks whether the text starts with this.
        EXPECT_EQ(lastText_.rfind(u"<Buffer><Name>", 0), 0u);
        // Longer than the bare elements, so the name between them is not empty.
        EXPECT_GT(lastText_.size(), std::u16string_view(u"<Buffer><Name></Name></Buffer>").size());
        // A missing block size is accepted and names no buffer, while a block size of 0 is an
        // error.
        EXPECT_EQ(allocate(u"<Allocate><MemSize>1000</MemSize></Allocate>"), S_OK);
        EXPECT_TRUE(lastText_.empty());
        EXPECT_EQ(allocate(u"<Allocate><MemSize>1000</MemSize><BlockSize>0</BlockSize></Allocate>"), E_INVALIDARG);
        EXPECT_EQ(allocate(u"not xml"), E_INVALIDARG);
        EXPECT_EQ(Control(*scanner, 17), S_OK);
    }
    CoUninitialize();
}

// Adds the switch for the registry counters and a way to read back what was stored. Both tests
// write the switch before they make the scanner.
class CountersTest : public ScannerTest {
protected:
    void EnableCounters(bool enabled)
    {
        std::u16string folder;
        ASSERT_TRUE(GetModelFolder(u"Q480", folder));
        ASSERT_TRUE(CreateFolderTree(folder, false));
        // The file name is appended as it is, so the folder has to end with its separator.
        ASSERT_TRUE(WritePrivateProfileStringW(u"HAL", u"UpdateCountersInRegistry", enabled ? u"1" : u"0",
                                               (folder + u"HWProps.ini").c_str()));
    }
    // A missing key, a missing value and a value too large for a DWORD all give nullopt, so a
    // stored 0 stays distinct from nothing stored.
    static std::optional<DWORD> Stored(const std::u16string& key, const char16_t* name)
    {
        DWORD value = 0;
        DWORD size = sizeof value;
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS)
            return std::nullopt;
        const LSTATUS read = RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(opened);
        return read == ERROR_SUCCESS ? std::optional<DWORD>(value) : std::nullopt;
    }
};

TEST_F(CountersTest, CounterResetCopiesTheInformationTextsCountersUnderTheSerialNumber)
{
    EnableCounters(true);
    auto scanner = NewScanner();
    IdentifyAndOpen(*scanner);
    // 0xA0000009 is the driver call behind code 4. Code 19 makes it too when the counters are on,
    // and copies the numbers out of this text.
    driver_.Script(0xA0000009, fake_lld::Answer{TRUE, 0,
                                                u"<ZNRScanner><SerialNumber><![CDATA[SN\\42]]></SerialNumber>"
                                                u"<PickupRollerScanCount>9</PickupRollerScanCount>"
                                                u"<RollerScanCount> 12</RollerScanCount><ADFCount>4294967295</ADFCount>"
                                                u"<ADFJamCount>x</ADFJamCount></ZNRScanner>",
                                                0});
    VARIANT value = Ui4(0);
    CComBSTR counter(u"//PadScanCount");
    ASSERT_EQ(Control(*scanner, 19, &value, nullptr, counter), S_OK);
    // The text's serial number is SN\42. A backslash would start another level of keys, so it is
    // replaced.
    const std::u16string key = u"Software\\Corvane\\Q480\\Info\\SN_42"; // no '\' reaches the key path
    // The first occurrence of a name counts, inside a longer element name too.
    EXPECT_EQ(Stored(key, u"RollerScanCount"), 9u);
    // The text has no PadScanCount, and what it has for ADFJamCount is not a number: both are
    // stored as 0.
    EXPECT_EQ(Stored(key, u"PadScanCount"), 0u);
    EXPECT_EQ(Stored(key, u"ADFJamCount"), 0u);
    EXPECT_EQ(Stored(key, u"SeparationRollerScanCount"), 0u);
    // 0xFFFFFFFF equals the preset of a missing value, so it is not written.
    EXPECT_EQ(Stored(key, u"ADFCount"), std::nullopt);

    // Without a serial number the values go directly under Info. The 3 is stored although code 19
    // has just been sent for this counter, because the number is taken as the driver reports it.
    driver_.Script(0xA0000009, fake_lld::Answer{TRUE, 0, u"<ZNRScanner><PadScanCount>3</PadScanCount></ZNRScanner>", 0});
    ASSERT_EQ(Control(*scanner, 19, &value, nullptr, counter), S_OK);
    EXPECT_EQ(Stored(u"Software\\Corvane\\Q480\\Info", u"PadScanCount"), 3u);
}

TEST_F(CountersTest, SwitchedOffMeansNoInformationCall)
{
    EnableCounters(false);
    auto scanner = NewScanner();
    IdentifyAndOpen(*scanner);
    driver_.ClearLog();
    VARIANT value = Ui4(0);
    CComBSTR counter(u"//PadScanCount");
    ASSERT_EQ(Control(*scanner, 19, &value, nullptr, counter), S_OK);
    // Only the reset itself is sent; 0xA0000009 would appear here if the information text had been
    // fetched.
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{0xD0000017});
}

// Code 36 loads the utility library from the maker's folder under the common program files and
// hands it the two paths, when both lie inside the maker's folders.
TEST_F(ScannerTest, HelpExtractionReachesTheUtilityLibraryInTheMakersCommonFilesFolder)
{
    std::u16string folder;
    ASSERT_TRUE(GetCommonFilesFolder(folder));
    const auto host = platform::HostPath(folder);
    ASSERT_TRUE(host);
    std::filesystem::create_directories(*host);
    // The library has to lie in this folder before code 36 is sent, because that is where the
    // object loads it from.
    std::filesystem::copy_file(std::filesystem::path(FAKE_ZNRUTILS_FOLDER) / "ZNRUtils.so", *host / "ZNRUtils.so");
    auto scanner = NewScanner();
    const auto extract = [&](const std::u16string& source, const std::u16string& destination) {
        CComBSTR request(u"<Parameters><Src>" + source + u"</Src><Dst>" + destination + u"</Dst></Parameters>");
        return Control(*scanner, 36, nullptr, nullptr, request);
    };
    // The test's library writes the two paths it is given to this file, one on each line.
    const std::filesystem::path written = platform::MachineRoot() / "extract-help.txt";
    EXPECT_EQ(extract(folder + u"help.zip", folder + u"Help\\"), S_OK);
    std::ifstream file(written);
    std::string source, destination;
    std::getline(file, source);
    std::getline(file, destination);
    EXPECT_EQ(source, platform::ToUtf8(folder + u"help.zip"));
    EXPECT_EQ(destination, platform::ToUtf8(folder + u"Help\\"));

    // Removed first, so that a file found afterwards could come only from the next request.
    std::filesystem::remove(written);
    // The caller is told S_OK even though nothing was done, so the absent file is the only sign
    // that the paths were held back.
    EXPECT_EQ(extract(u"C:\\Windows\\help.zip", folder + u"Help\\"), S_OK); // outside: never handed on
    EXPECT_FALSE(std::filesystem::exists(written));
}

// The service's COM object names its one connection point, for IZNRHALEvents, when asked for all.
TEST_F(ScannerTest, TheObjectEnumeratesItsOneConnectionPoint)
{
    IClassFactory* factory = halsvc::ClassFactoryFor(halsvc::InstanceClassId(0));
    ASSERT_NE(factory, nullptr);
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
              S_OK);
    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so Next returns S_FALSE and fetched tells how many slots
    // were filled.
    EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    CComPtr<IConnectionPoint> point;
    // Next hands over a reference. Attach takes it without adding another, so the point is
    // released exactly once.
    point.Attach(found[0]);
    IID events{};
    EXPECT_EQ(point->GetConnectionInterface(&events), S_OK);
    EXPECT_TRUE(IsEqualIID(events, DIID_IZNRHALEvents));
    // The count may be null only when a single element is asked for.
    EXPECT_EQ(points->Next(1, found, nullptr), S_FALSE); // no second one
    EXPECT_EQ(points->Reset(), S_OK);
    CComPtr<IEnumConnectionPoints> copy;
    // Cloned right after the Reset, so the copy starts at the first element: one Skip succeeds and
    // the next runs past the end.
    ASSERT_EQ(points->Clone(&copy), S_OK);
    EXPECT_EQ(copy->Skip(1), S_OK);
    EXPECT_EQ(copy->Skip(1), S_FALSE);
    // The copy has a position of its own, so its two skips did not move this one.
    EXPECT_EQ(points->Next(1, found, nullptr), S_OK); // the original was reset
    CComPtr<IConnectionPoint> again;
    again.Attach(found[0]);
}

} // namespace
