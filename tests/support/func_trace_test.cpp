// Tests of function tracing: which lines each level combination writes, exit and parameter formats.
#include "support/func_trace.h"

#include <functional>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "recording_sink.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::PublishedSinkTest;
using testing_support::RecordingSink;

// Checks the lines a function trace writes when it opens, while it is open and when it is
// destroyed. The scope tests run a traced member of Scanner, which takes its levels from the
// feature map and its sink from the global holder. The TraceTest cases build the trace on level
// words they own, so they can change a level while the trace is open. Results and output
// parameters are registered by address and read at destruction, so the variables must be declared
// before the trace and the expectations must come after its scope ends.
class Scanner : public LogClient {
    Q480_LOG_CLIENT(u"Test Scanner")
public:
    // A traced operation as every traced member opens it.
    HRESULT GetStatus(DWORD* status, bool fail = false)
    {
        // Declared before the trace so that it is destroyed after it: the trace's destructor still
        // reads hr to write the exit line.
        HRESULT hr = E_FAIL;
        CFuncTraceHolder trace(*this, u"Scanner::GetStatus");
        // Does two jobs: it registers hr for the exit line and writes the argument line at once,
        // which is why "DWORD* status = 7" comes before "asking device" in the expected output.
        trace.ReturnHRESULT(&hr, u"DWORD* status = %d", 7);
        // Registers the address only. The value is read at exit, so the line shows 0x0000002A,
        // stored further down, and comes after the message line.
        trace.TraceParams(u"*status = 0x%08X", status, TRACE_LONG);
        trace.TraceMessage(u"asking %s", u"device");
        *status = 0x2A;
        // Set before the throw, so the exit line shows 0x00000001 on both ways out instead of the
        // initial E_FAIL.
        hr = 1;
        if (fail) {
            throw std::runtime_error("device gone");
        }
        return hr;
    }
};

class ScopeTraceTest : public PublishedSinkTest {};

TEST_F(ScopeTraceTest, LinesFollowTheFeatureAndDataLevels)
{
    struct Case {
        std::uint32_t feature;
        std::uint32_t data;
        std::vector<std::string> lines;
    };
    // The feature's INFO bit governs the "Entered." line and the data feature's INFO bit governs
    // the data lines and the result. With data at ERROR the exit line is a bare "Exited."; with
    // feature 0 and data INFO there is no "Entered." line, yet the exit line appears with its
    // result. With INFO in neither word nothing is written.
    const std::vector<Case> cases = {
        {LEC_INFO, LEC_INFO,
         {"Test Scanner|4|Scanner::GetStatus Entered.", "Test Scanner.Data|4|Scanner::GetStatus: DWORD* status = 7",
          "Test Scanner.Data|4|Scanner::GetStatus: asking device",
          "Test Scanner.Data|4|Scanner::GetStatus: *status = 0x0000002A",
          "Test Scanner|4|Scanner::GetStatus Exited: (0x00000001)"}},
        {LEC_INFO | LEC_ERROR, LEC_ERROR,
         {"Test Scanner|4|Scanner::GetStatus Entered.", "Test Scanner|4|Scanner::GetStatus Exited."}},
        {0, LEC_INFO,
         {"Test Scanner.Data|4|Scanner::GetStatus: DWORD* status = 7",
          "Test Scanner.Data|4|Scanner::GetStatus: asking device",
          "Test Scanner.Data|4|Scanner::GetStatus: *status = 0x0000002A",
          "Test Scanner|4|Scanner::GetStatus Exited: (0x00000001)"}},
        {LEC_ERROR | LEC_WARNING, LEC_ERROR | LEC_WARNING, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "feature " << c.feature << " data " << c.data);
        SetLevel(u"Test Scanner", c.feature);
        SetLevel(u"Test Scanner.Data", c.data);
        // The sink is shared by the rounds, so the lines of the previous case must go before the
        // next comparison.
        sink_->Clear();
        Scanner scanner;
        DWORD status = 0;
        scanner.GetStatus(&status);
        EXPECT_THAT(sink_->AllLines(), ElementsAreArray(c.lines));
    }
}

TEST_F(ScopeTraceTest, NoSinkMeansNoTrace)
{
    SetLevel(u"Test Scanner", LEC_INFO);
    SetLevel(u"Test Scanner.Data", LEC_INFO);
    // The level words keep INFO after the sink is withdrawn, so it is the missing sink that leaves
    // the holder without a trace.
    GetGlobalLogObject()->Reset();
    Scanner scanner;
    CFuncTraceHolder trace(scanner, u"Scanner::Idle");
    EXPECT_FALSE(trace);
    trace.TraceParams(u"%d", &trace, TRACE_INT32); // does nothing untraced
}

TEST_F(ScopeTraceTest, ExceptionLeavingTheScopeStillWritesTheExitLine)
{
    SetLevel(u"Test Scanner", LEC_INFO);
    SetLevel(u"Test Scanner.Data", LEC_INFO);
    Scanner scanner;
    DWORD status = 0;
    // Unwinding destroys the holder inside GetStatus before the exception gets here, so the exit
    // line and the output parameter are already recorded.
    EXPECT_THROW(scanner.GetStatus(&status, true), std::runtime_error);
    const std::vector<std::string> lines = sink_->Lines(u"Test Scanner");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "4 Scanner::GetStatus Exited: (0x00000001)");
    EXPECT_THAT(sink_->Lines(u"Test Scanner.Data"), testing::Contains("4 Scanner::GetStatus: *status = 0x0000002A"));
}

// A trace built directly with words of the test's own.
class TraceTest : public testing::Test {
protected:
    // The level words are passed by address, so a test can change featureWord_ or dataWord_ and
    // affect a trace that is already open.
    std::unique_ptr<CFuncTrace> Open(const char16_t* operation)
    {
        return std::make_unique<CFuncTrace>(operation, sink_, &feature_, &featureWord_, &data_, &dataWord_);
    }

    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::u16string feature_ = u"F";
    std::u16string data_ = u"F.Data";
    FeatureFlagWord featureWord_{LEC_INFO};
    FeatureFlagWord dataWord_{LEC_INFO};
};

TEST_F(TraceTest, ExitLineShowsTheFirstRegisteredResultInItsFormat)
{
    HRESULT hr = 1;
    HRESULT failure = E_FAIL;
    bool yes = true;
    bool no = false;
    int count = -5;
    std::u16string text = u"done";
    void* pointer = reinterpret_cast<void*>(0x1234);
    DWORD five = 5;
    struct Case {
        std::function<void(CFuncTrace&)> registerResult;
        const char* exitLine;
    };
    // HRESULTs are padded with zeros to eight digits, pointers and DWORDs with spaces to a width
    // of eight: 0x1234 gives four spaces and 1234, 5 gives seven spaces and 5. In the row that
    // registers a DWORD and then an HRESULT, the exit line shows the HRESULT.
    const std::vector<Case> cases = {
        {[&](CFuncTrace& t) { t.ReturnHRESULT(&hr); }, "4 Op Exited: (0x00000001)"},
        {[&](CFuncTrace& t) { t.ReturnHRESULT(&failure); }, "4 Op Exited: (0x80004005)"},
        {[&](CFuncTrace& t) { t.ReturnBool(&yes); }, "4 Op Exited: (TRUE)"},
        {[&](CFuncTrace& t) { t.ReturnBool(&no); }, "4 Op Exited: (FALSE)"},
        {[&](CFuncTrace& t) { t.ReturnInt(&count); }, "4 Op Exited: (-5)"},
        {[&](CFuncTrace& t) { t.ReturnString(&text); }, "4 Op Exited: (done)"},
        {[&](CFuncTrace& t) { t.ReturnPointer(&pointer); }, "4 Op Exited: (0x    1234)"},
        {[&](CFuncTrace& t) { t.ReturnDWORD(&five); }, "4 Op Exited: (0x       5)"},
        {[&](CFuncTrace& t) { t.ReturnDWORD(&five), t.ReturnHRESULT(&hr); }, "4 Op Exited: (0x00000001)"},
        {[](CFuncTrace&) {}, "4 Op Exited."},
    };
    for (const Case& c : cases) {
        sink_->Clear();
        // The temporary trace lives until the end of this statement, so its exit line is written
        // before the expectation runs.
        c.registerResult(*Open(u"Op"));
        EXPECT_THAT(sink_->Lines(u"F"), ElementsAre("4 Op Entered.", c.exitLine));
    }
}

TEST_F(TraceTest, ExitLineIsWrittenWhateverTheWordsHoldOnceTheTraceExists)
{
    auto trace = Open(u"Op");
    // Clearing both words silences the message below, which checks its level when called, but not
    // the exit line: that was settled when the trace was created.
    featureWord_ = 0;
    dataWord_ = 0;
    trace->TraceMessage(u"dropped");
    trace.reset();
    EXPECT_THAT(sink_->AllLines(), ElementsAre("F|4|Op Entered.", "F|4|Op Exited."));
}

TEST_F(TraceTest, OutputParametersAreReadAtExitByTheirTypeCodes)
{
    // These live outside the inner block because the trace reads them through their addresses when
    // the block ends.
    bool flag = false;
    signed char letter = 0;
    BYTE byte = 0;
    WORD word = 0;
    int number = 0;
    short small = 0;
    LONG along = 0;
    float single = 0;
    double precise = 0;
    std::int64_t big = 0;
    std::intptr_t address = 0;
    std::u16string name;
    const char16_t* wide = nullptr;
    {
        auto trace = Open(u"Op");
        // Each parameter is a format, an address and a type code, and the null format ends the
        // list. The code decides how many bytes are read and how, so it must match the variable.
        // The code 13 matches no type, and its whole piece becomes "[Unknown Param Type]", without
        // the "u=" of its format.
        trace->TraceParams(u"b=%d", &flag, TRACE_BOOL, u"c=%d", &letter, TRACE_CHAR, u"y=%u", &byte, TRACE_BYTE,
                           u"w=%u", &word, TRACE_WORD, u"i=%d", &number, TRACE_INT32, u"s=%d", &small, TRACE_SHORT,
                           u"l=%d", &along, TRACE_LONG, u"f=%.1f", &single, TRACE_FLOAT, u"d=%.2f", &precise,
                           TRACE_DOUBLE, u"q=%I64d", &big, TRACE_INT64, u"p=%Id", &address, TRACE_INTPTR,
                           u"n=%s", &name, TRACE_WSTRING, u"t=%s", &wide, TRACE_WIDE_POINTER, u"u=%d", &number, 13,
                           nullptr);
        // Assigned after registration, so zeros in the line would mean the values were read too
        // early. 65535 and -3 show the sign handling, and 5000000000 does not fit in 32 bits.
        flag = true;
        letter = -3;
        byte = 200;
        word = 65535;
        number = -7;
        small = -2;
        along = 100000;
        single = 2.5f;
        precise = 0.25;
        big = 5000000000LL;
        address = -9;
        name = u"scanner";
        wide = u"bstr";
    }
    EXPECT_THAT(sink_->Lines(u"F.Data"),
                ElementsAre("4 Op: b=1, c=-3, y=200, w=65535, i=-7, s=-2, l=100000, f=2.5, d=0.25, q=5000000000, "
                            "p=-9, n=scanner, t=bstr, [Unknown Param Type]"));
}

TEST_F(TraceTest, ParametersEndAtANullFormatAndALaterListReplacesPositions)
{
    int first = 1;
    int second = 2;
    int third = 3;
    {
        auto trace = Open(u"Op");
        // The null format in third place ends the list, so the address and code after it are
        // ignored.
        trace->TraceParams(u"a=%d", &first, TRACE_INT32, u"b=%d", &second, TRACE_INT32, nullptr, &third,
                           TRACE_INT32);
        // A second list starts again at the first position: "c" replaces "a", while "b" in the
        // second position stays, giving "c=3, b=2".
        trace->TraceParams(u"c=%d", &third, TRACE_INT32);
    }
    EXPECT_THAT(sink_->Lines(u"F.Data"), ElementsAre("4 Op: c=3, b=2"));
}

TEST_F(TraceTest, UnformattableParameterEndsTheLineWithExceptionCaught)
{
    int first = 1;
    {
        auto trace = Open(u"Op");
        // The %n format is refused. The text built so far, "a=1", is kept, and the line goes out
        // at level 1 instead of 4; the exit line still follows.
        trace->TraceParams(u"a=%d", &first, TRACE_INT32, u"bad %n", &first, TRACE_INT32);
    }
    EXPECT_THAT(sink_->AllLines(), ElementsAre("F|4|Op Entered.", "F.Data|1|Op: a=1 Exception Caught.",
                                               "F|4|Op Exited."));
}

TEST_F(TraceTest, ArgumentLineNeedsTheDataLevel)
{
    HRESULT hr = S_OK;
    {
        auto trace = Open(u"Op");
        trace->ReturnHRESULT(&hr, u"LONG lPID = 0x%08X", 0x1234);
        // Turned off after the result was registered: the message is dropped, but the exit line
        // still shows 0x00000000 for S_OK.
        dataWord_ = 0;
        trace->TraceMessage(u"dropped");
    }
    EXPECT_THAT(sink_->AllLines(), ElementsAre("F|4|Op Entered.", "F.Data|4|Op: LONG lPID = 0x00001234",
                                               "F|4|Op Exited: (0x00000000)"));
}

} // namespace
