// The in-process HAL's control codes, binding of a service instance, and forwarding of locks,
// control codes and reads, against a fake service.
#include <tuple>

#include "inproc_fixture.h"
#include "platform/process_identity.h"

namespace {

using BindingTest = InProcTest;

// The class list as the platform's hosts read it: one line, 31 blanks before each element.
std::u16string ExpectedClassList()
{
    // The position in this array becomes the ID digit below, so reordering the entries changes the
    // expected document.
    const char16_t* ids[] = {
        u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}", u"{437FEF66-1CDD-42F5-9F90-620D1EB35167}",
        u"{2BA343FF-7851-4FEC-BCC9-88FE917BCB3C}", u"{D4F391B4-AD3E-4167-8258-5557E46EAF29}",
        u"{F78DEB37-D2A5-42EE-B079-D430878E81DD}", u"{82B85E50-15FC-4AA1-A70B-63CF52E41FD8}",
        u"{63769E3F-9047-414E-A99A-A2D9B5EDFEF3}", u"{DD126B73-60A7-4BC5-81CC-95BC29CFE9AC}",
        u"{7C6F92AD-06CE-4434-92D4-7A2E7DC116BD}", u"{C831DF3A-FDAD-4BE1-8152-20D4A41E1ACD}",
    };
    const std::u16string blanks(31, u' ');
    std::u16string xml = u"<HALIDList ScannerModel=\"Q480\">";
    // The digit is cast back because u'0' + digit is an int; entry 3, for instance, is written
    // with ID="3". One character per ID is enough for ten entries.
    for (int digit = 0; digit < 10; ++digit)
        xml += blanks + u"<HALGUID ID=\"" + char16_t(u'0' + digit) + u"\">" + ids[digit] + u"</HALGUID>";
    return xml + blanks + u"</HALIDList>";
}

TEST_F(BindingTest, CodeZeroAnswersTheClassListWhateverTheValueBitsBoundOrNot)
{
    // All three words have a zero low byte and differ only in the bits above it, so each must be
    // taken as code 0.
    for (LONG lCC : {0x00000000, 0x00123400, 0x7F000000}) {
        std::u16string answer;
        EXPECT_EQ(Control(lCC, nullptr, &answer), S_OK);
        EXPECT_EQ(answer, ExpectedClassList()) << std::hex << lCC;
    }
    ASSERT_EQ(Bind(), S_OK);
    std::u16string answer;
    EXPECT_EQ(Control(ZNRHAL_CC_GET_SCANNERS, nullptr, &answer), S_OK);
    EXPECT_EQ(answer, ExpectedClassList());
    // Binding itself logged control calls, so the log is not empty here. The mask strips the value
    // bits, so code 0 would be noticed with other bits set too.
    for (const auto& call : Service().CallsOf("Control"))
        EXPECT_NE(call.number & 0xFF, 0) << "code 0 reached the service";
}

TEST_F(BindingTest, BeforeBindingNothingIsForwarded)
{
    // Extended codes have bit 31 set, which a positive LONG cannot hold, hence the casts.
    const std::tuple<LONG, HRESULT> cases[] = {
        {ZNRHAL_CC_GET_CURRENT, E_NOTIMPL},
        {ZNRHAL_CC_CLOSE_SCANNER, E_NOTIMPL},
        {LONG(0x80000004), E_FAIL},    // extended: no service opened
        {LONG(0xC0000004), E_NOTIMPL}, // extended with bit 30: never passed on
    };
    for (const auto& [lCC, expected] : cases)
        EXPECT_EQ(Control(lCC), expected) << std::hex << lCC;
    // The pid is nonzero and the status pointer valid, so the refusal comes from the missing
    // binding and not from the argument check.
    LONG status = 0;
    EXPECT_EQ(hal_->raw_LockScanner(1234, &status, 500), E_NOTIMPL);
    EXPECT_EQ(Unlock(), E_FAIL);
    EXPECT_EQ(Read(), ZNRHAL_E_NOT_LOCKED);
    EXPECT_EQ(HalAs<IZNRMemMgr>()->raw_CreateMMFile(CComBSTR(u"Raster"), 1000), E_NOTIMPL);
    // The fixture creates the fake's service object up front, so its log can be read although no
    // binding has activated it.
    EXPECT_TRUE(Service().calls.empty());

    VARIANT in;
    VariantInit(&in);
    CComBSTR out;
    // Each of these calls lacks one out-pointer, first the output VARIANT and then the answer
    // string. Code 0 needs no service, but it still fails without both.
    EXPECT_EQ(hal_->raw_Control(ZNRHAL_CC_GET_SCANNERS, nullptr, &out, &in, nullptr), E_FAIL);
    EXPECT_EQ(hal_->raw_Control(ZNRHAL_CC_GET_SCANNERS, nullptr, nullptr, &in, &in), E_FAIL);
}

TEST_F(BindingTest, BindingTellsTheServiceThisProcessThenForwardsTheOpen)
{
    // Only the open gets a scripted answer. The process id call answers S_OK, so an in-use result
    // can only be the open's own answer passed back.
    Service().controlAnswers[ZNRHAL_CC_OPEN_SCANNER] = ZNRHAL_S_IN_USE;
    const std::u16string request = BindRequest(kServiceClasses[0]);
    EXPECT_EQ(Control(ZNRHAL_CC_OPEN_SCANNER, request.c_str()), ZNRHAL_S_IN_USE);

    const auto calls = Service().CallsOf("Control");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].number, ZNRHAL_CC_SET_PROCESS_ID);
    EXPECT_EQ(calls[0].text, u"(null)");
    // The process id travels in the input VARIANT as a VT_UI4, with no request text beside it.
    EXPECT_EQ(calls[0].inType, VT_UI4);
    EXPECT_EQ(calls[0].inValue, GetCurrentProcessId());
    EXPECT_EQ(calls[1].number, ZNRHAL_CC_OPEN_SCANNER);
    EXPECT_EQ(calls[1].text, request);
}

TEST_F(BindingTest, ABoundObjectForwardsEveryCodeButTheListAndLocalExtendedOnes)
{
    ASSERT_EQ(Bind(), S_OK);
    // One special success and one failure are scripted, to show that both reach the caller
    // unchanged. The fake looks answers up by low byte, so 0x80000004 is looked up as 4, finds
    // nothing and answers S_OK.
    Service().controlAnswers[ZNRHAL_CC_SET_CURRENT] = ZNRHAL_S_DRIVER_FAILED;
    Service().controlAnswers[ZNRHAL_CC_GET_CURRENT] = E_OUTOFMEMORY;
    const std::tuple<LONG, HRESULT, bool> cases[] = {
        {ZNRHAL_CC_SET_CURRENT, ZNRHAL_S_DRIVER_FAILED, true},
        {ZNRHAL_CC_GET_CURRENT, E_OUTOFMEMORY, true},
        {ZNRHAL_CC_CLOSE_SCANNER, S_OK, true},
        {LONG(0x80000004), S_OK, true},
        {LONG(0xC0000004), E_NOTIMPL, false},
    };
    for (const auto& [lCC, expected, forwarded] : cases) {
        // Clearing drops the two calls made by Bind and those of the previous case, so the log
        // holds exactly one call or none.
        Service().calls.clear();
        std::u16string answer;
        EXPECT_EQ(Control(lCC, u"<In/>", &answer), expected) << std::hex << lCC;
        ASSERT_EQ(Service().calls.size(), forwarded ? 1u : 0u) << std::hex << lCC;
        if (forwarded) {
            EXPECT_EQ(Service().calls[0].number, lCC);
            EXPECT_EQ(Service().calls[0].text, u"<In/>");
            EXPECT_EQ(answer, u"<Answer/>");
        }
    }
}

TEST_F(BindingTest, TheObjectStaysWithItsFirstService)
{
    // The second class is really registered, so an object that wrongly bound again would succeed
    // and show up in this class object's count instead of failing unnoticed.
    RegisteredFakeService other(kServiceClasses[1]);
    ASSERT_EQ(Bind(), S_OK);
    ASSERT_EQ(Control(ZNRHAL_CC_CLOSE_SCANNER), S_OK);
    // The request names the other class, yet it is forwarded to the service bound first, even
    // after a close.
    EXPECT_EQ(Control(ZNRHAL_CC_OPEN_SCANNER, BindRequest(kServiceClasses[1]).c_str()), S_OK);
    // The class id is still parsed when a service is already bound, so a malformed request fails
    // locally.
    EXPECT_EQ(Control(ZNRHAL_CC_OPEN_SCANNER, u"<HAL_CLSID>not a class</HAL_CLSID>"), E_FAIL);
    EXPECT_EQ(fake_->Class().created, 1);
    EXPECT_EQ(other.Class().created, 0);
    const auto calls = Service().CallsOf("Control");
    ASSERT_EQ(calls.size(), 4u); // 35, 14, 15, 14: the unparsable request went nowhere
    EXPECT_EQ(calls[3].number, ZNRHAL_CC_OPEN_SCANNER);
}

TEST_F(BindingTest, UnusableRequestsAndFailedCreationsLeaveTheObjectUnbound)
{
    // In turn: no text, empty text, an element with nothing after its opening tag, a class id
    // without braces and the rest of its digits, and an empty element.
    const char16_t* requests[] = {nullptr, u"", u"<HAL_CLSID>", u"<HAL_CLSID>8AB65351</HAL_CLSID>",
                                  u"<HAL_CLSID/>"};
    for (const char16_t* request : requests)
        EXPECT_EQ(Control(ZNRHAL_CC_OPEN_SCANNER, request), E_FAIL) << (request ? platform::ToUtf8(request) : "null");
    // This request parses, but the fixture registers only class 0, so activation fails and its
    // error is passed on.
    EXPECT_EQ(Control(ZNRHAL_CC_OPEN_SCANNER, BindRequest(kServiceClasses[5]).c_str()), REGDB_E_CLASSNOTREG);
    fake_->Class().createAnswer = CO_E_SERVER_EXEC_FAILURE;
    EXPECT_EQ(Bind(), CO_E_SERVER_EXEC_FAILURE);
    // E_NOTIMPL is the answer of an unbound object; a half-finished binding would have forwarded
    // this code.
    EXPECT_EQ(Control(ZNRHAL_CC_GET_CURRENT), E_NOTIMPL);
    EXPECT_TRUE(Service().calls.empty());
}

TEST_F(BindingTest, AServiceThatRefusesTheProcessIdStaysBoundWithoutTheOpen)
{
    Service().controlAnswers[ZNRHAL_CC_SET_PROCESS_ID] = E_FAIL;
    EXPECT_EQ(Bind(), E_FAIL);
    EXPECT_EQ(Service().CallsOf("Control").size(), 1u); // code 14 not forwarded
    // The refusal of code 35 is still scripted here, so S_OK also proves that the process id was
    // not sent again.
    EXPECT_EQ(Bind(), S_OK);
    const auto calls = Service().CallsOf("Control");
    ASSERT_EQ(calls.size(), 2u); // the second 14 goes straight to the service, without a second 35
    EXPECT_EQ(calls[1].number, ZNRHAL_CC_OPEN_SCANNER);
}

TEST_F(BindingTest, LockArgumentsAreCheckedBoundOrNot)
{
    LONG status = 0;
    // A zero pid and a missing status pointer are refused by the object itself, before it matters
    // whether a service is bound.
    EXPECT_EQ(hal_->raw_LockScanner(0, &status, 500), E_INVALIDARG);
    EXPECT_EQ(hal_->raw_LockScanner(1234, nullptr, 500), E_INVALIDARG);
    EXPECT_EQ(hal_->raw_UnlockScanner(nullptr), E_INVALIDARG);
    ASSERT_EQ(Bind(), S_OK);
    EXPECT_EQ(hal_->raw_LockScanner(0, &status, 500), E_INVALIDARG);
    EXPECT_EQ(Unlock(), E_FAIL); // not locked, though bound
    EXPECT_TRUE(Service().CallsOf("Lock").empty());
    EXPECT_TRUE(Service().CallsOf("Unlock").empty());
}

TEST_F(BindingTest, ARefusedLockStillLetsReadAndUnlockThroughToTheService)
{
    ASSERT_EQ(Bind(), S_OK);
    Service().lockAnswer = ZNRHAL_S_IN_USE;
    // The fake answers with the same code the object uses for its own refusal, so only the logged
    // Read below shows that the call got through.
    Service().onRead = [](BSTR, BSTR, LONG) { return ZNRHAL_E_NOT_LOCKED; };
    LONG status = -1;
    EXPECT_EQ(hal_->raw_LockScanner(4321, &status, 500), ZNRHAL_S_IN_USE);
    EXPECT_EQ(status, 2); // what the service wrote
    EXPECT_EQ(Read(), ZNRHAL_E_NOT_LOCKED);
    EXPECT_EQ(Unlock(), S_OK);
    ASSERT_EQ(Service().CallsOf("Lock").size(), 1u);
    EXPECT_EQ(Service().CallsOf("Lock")[0].number, 4321);
    EXPECT_EQ(Service().CallsOf("Read").size(), 1u);
    EXPECT_EQ(Service().CallsOf("Unlock").size(), 1u);
    // The fake would still answer S_OK, so this failure comes from the object itself.
    EXPECT_EQ(Unlock(), E_FAIL); // the successful unlock cleared the flag
}

TEST_F(BindingTest, AFailedUnlockKeepsTheObjectLocked)
{
    ASSERT_EQ(Bind(), S_OK);
    ASSERT_EQ(Lock(), S_OK);
    // E_UNEXPECTED differs from the E_FAIL an unlocked object answers, so it must come from the
    // service. The second unlock is forwarded only because the failed one left the flag set.
    Service().unlockAnswer = E_UNEXPECTED;
    EXPECT_EQ(Unlock(), E_UNEXPECTED);
    Service().unlockAnswer = S_OK;
    EXPECT_EQ(Unlock(), S_OK);
    EXPECT_EQ(Service().CallsOf("Unlock").size(), 2u);
}

TEST_F(BindingTest, ReadChecksTheLockAndTheBoundaryBeforeTheService)
{
    ASSERT_EQ(Bind(), S_OK);
    // Both boundaries are out of range, yet the answer is about the lock: the lock is checked
    // first.
    for (LONG boundary : {0, 7})
        EXPECT_EQ(Read(boundary), ZNRHAL_E_NOT_LOCKED) << boundary;
    ASSERT_EQ(Lock(), S_OK);
    // Valid boundaries run from 1 to 6 inclusive; these values lie just outside both ends, and the
    // loop below takes the ends themselves.
    for (LONG boundary : {0, 7, -1})
        EXPECT_EQ(Read(boundary), ZNRHAL_E_INVALID_BOUNDARY) << boundary;
    EXPECT_TRUE(Service().CallsOf("Read").empty());
    for (LONG boundary : {1, 6})
        EXPECT_EQ(Read(boundary), S_OK) << boundary;
    const auto reads = Service().CallsOf("Read");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].text, u"Raster|None");
}

} // namespace
