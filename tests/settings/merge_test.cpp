// Settings requests: merge results per setting family, range and frame corrections, table and
// matrix parsing, power time-outs, and that a failed request changes nothing.
#include <gtest/gtest.h>

#include "fake_settings.h"
#include "lld/device/engine_interface.h" // the driver core uses both: one set of result codes
#include "platform/text.h"
#include "temp_machine_root.h"

using namespace settings_testing;

namespace {

std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

// A request for settings of the front colour stream (or of the image source when stream is false);
// it keeps both image sources set, as a list merge unsets the items a request leaves out.
std::u16string FrontRequest(const std::u16string& body, bool stream = true)
{
    // Color1 is named without IsSet. A stream list in which nothing is set falls back to the item
    // set by default, which is Color1, so the stream stays in use while its settings are merged.
    std::u16string inner = stream ? u"<Streams><List><Item ID='Color1'>" + body + u"</Item></List></Streams>" : body;
    return u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources><List>"
           u"<Item ID='Front1' IsSet='true'>" +
           inner + u"</Item><Item ID='Back1' IsSet='true'/></List></ImageSources></Item></List></DocumentSources></Scanner>";
}

// The imprinter list belongs to the image source and not to a stream, hence the false. The item is
// not marked as set; its values are merged all the same.
std::u16string ImprinterRequest(const std::u16string& body)
{
    return FrontRequest(u"<Imprinters><List><Item ID='TopBefore'>" + body + u"</Item></List></Imprinters>", false);
}

// Builds one setting with a range value. DependsOnValue picks one of several settings of the same
// name, such as the "Main" one, and is left out when depends is null.
std::u16string RangeValue(const char16_t* name, const std::u16string& value, const char16_t* depends = nullptr)
{
    std::u16string attribute = depends ? u" DependsOnValue='" + std::u16string(depends) + u"'" : u"";
    return u"<" + std::u16string(name) + attribute + u"><Range><Value>" + value + u"</Value></Range></" + name + u">";
}

// Builds a table text in which each token is its own position. 256 tokens make a complete table
// and 255 one that is an entry short; beyond 256 the tokens would grow to three digits.
std::u16string Identity(int tokens)
{
    std::u16string text;
    for (int i = 0; i < tokens; ++i) {
        std::u16string token;
        platform::FormatWide(token, platform::NumberLocale::Classic, u"0x%02X", i);
        text += (i ? u" " : u"") + token;
    }
    return text;
}

// Each test gets its own settings object, reset before the body runs. Most tests send a request
// with SetCurrent, then read the stored result from the supported document and often from the
// current one as well.
class SettingsMergeTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override { ASSERT_TRUE(settings_.Reset()); }

    // Parses the text as it is at this moment. The store does not follow later requests, so tests
    // fetch a new one after every SetCurrent.
    std::unique_ptr<MSXML6StoreBSTR> Supported() { return Parse(settings_.Supported()); }

    // Runs a request that must fail and checks that both documents stayed as they were.
    void ExpectRefusedUnchanged(const std::u16string& request, DWORD expected)
    {
        // Whole texts are compared, so a value merged before the request failed would be noticed
        // wherever it sits.
        std::u16string supported = settings_.Supported();
        std::u16string current = settings_.Current();
        EXPECT_EQ(settings_.SetCurrent(request.c_str()), expected) << Narrow(request);
        EXPECT_EQ(settings_.Supported(), supported);
        EXPECT_EQ(settings_.Current(), current);
        // No time-out may have been passed on, which also means that a caller must not have sent a
        // successful time-out request on the same object before.
        EXPECT_TRUE(settings_.timeouts.empty());
    }

    FakeSettings settings_;
};

// A value outside the range goes to the nearest limit, one between two steps goes down to the step
// below, and both are reported as adjusted. A value that is already allowed keeps the text it was
// sent with.
TEST_F(SettingsMergeTest, RangesAreCorrectedToAllowedValues)
{
    struct Case {
        std::u16string request;
        const char16_t* path;
        const char16_t* stored;
        DWORD result;
    };
    const char16_t* topOffset = u"//TopOffset/Range/Value";
    const char16_t* gamma = u"//Item[@ID='Color1']//GammaCorrection[@DependsOnValue='Main']/Range/Value";
    const char16_t* sleep = u"//SleepTimeout/Range/Value";
    // The time-outs sit under HardwareSettings at the top of the document, outside the document
    // sources, so FrontRequest is not used for them.
    auto sleepRequest = [](const char16_t* value) {
        return u"<Scanner><HardwareSettings>" + RangeValue(u"SleepTimeout", value) + u"</HardwareSettings></Scanner>";
    };
    // A corrected offset is written with six decimals and a corrected gamma with one. 0.4 and 16.4
    // have no exact binary form, so the step check must allow for a tiny remainder or it would
    // push them down a step. Text that is not a number ends at the minimum of 5, and huge
    // exponents end at the limits instead of overflowing.
    const Case cases[] = {
        {ImprinterRequest(RangeValue(u"TopOffset", u"26.0")), topOffset, u"25.900000", LLD_ERR_VALUE_ADJUSTED},
        {ImprinterRequest(RangeValue(u"TopOffset", u"0.45")), topOffset, u"0.400000", LLD_ERR_VALUE_ADJUSTED},
        {ImprinterRequest(RangeValue(u"TopOffset", u"0.4")), topOffset, u"0.4", LLD_SETTINGS_OK},
        {ImprinterRequest(RangeValue(u"TopOffset", u"16.4")), topOffset, u"16.4", LLD_SETTINGS_OK},
        {FrontRequest(u"<ImageQuality>" + RangeValue(u"GammaCorrection", u"4.5", u"Main") + u"</ImageQuality>"), gamma,
         u"4.0", LLD_ERR_VALUE_ADJUSTED},
        {FrontRequest(u"<ImageQuality>" + RangeValue(u"GammaCorrection", u"1.05", u"Main") + u"</ImageQuality>"),
         gamma, u"1.0", LLD_ERR_VALUE_ADJUSTED},
        {FrontRequest(u"<ImageQuality>" + RangeValue(u"GammaCorrection", u"0.3", u"Main") + u"</ImageQuality>"), gamma,
         u"0.5", LLD_ERR_VALUE_ADJUSTED},
        {FrontRequest(u"<ImageQuality>" + RangeValue(u"GammaCorrection", u"2.2", u"Main") + u"</ImageQuality>"), gamma,
         u"2.2", LLD_SETTINGS_OK},
        // Without DependsOnValue the first of the tone settings ("Main") is reached.
        {FrontRequest(u"<ImageQuality>" + RangeValue(u"GammaCorrection", u"2.5") + u"</ImageQuality>"), gamma, u"2.5",
         LLD_SETTINGS_OK},
        {sleepRequest(u"130"), sleep, u"120", LLD_ERR_VALUE_ADJUSTED},
        {sleepRequest(u"4"), sleep, u"5", LLD_ERR_VALUE_ADJUSTED},
        {sleepRequest(u"7.5"), sleep, u"7", LLD_ERR_VALUE_ADJUSTED},
        {sleepRequest(u"nan"), sleep, u"5", LLD_ERR_VALUE_ADJUSTED},
        {sleepRequest(u"1e300"), sleep, u"120", LLD_ERR_VALUE_ADJUSTED},
        {sleepRequest(u"-1e300"), sleep, u"5", LLD_ERR_VALUE_ADJUSTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.request));
        // The cases share one object and each writes its own value, so none depends on the result
        // of the one before.
        EXPECT_EQ(settings_.SetCurrent(c.request.c_str()), c.result);
        auto supported = Supported();
        EXPECT_EQ(Narrow(ValueOf(*supported, c.path)), Narrow(c.stored));
        // The current document shows the stored value too.
        auto current = Parse(settings_.Current());
        EXPECT_EQ(Narrow(ValueOf(*current, c.path)), Narrow(c.stored));
    }
}

// The rows show a right limit of 12130, a smallest width of 1970, a smallest length of 2560 and a
// bottom limit of 240000. The start of the frame is corrected first, and the size then gets what
// room is left.
TEST_F(SettingsMergeTest, FramesAreKeptInsideTheSourceLimits)
{
    struct Case {
        const char16_t* top;
        const char16_t* left;
        const char16_t* width;
        const char16_t* length;
        const char* stored; // Top Left Width Length
        DWORD result;
    };
    // With left at 10200 the smallest width would end at 12170, past 12130, so left goes back to
    // 0. Left 1000 with width 12000 keeps its start and is cut to 12130 - 1000 = 11130. Top 1000
    // leaves 240000 - 1000 = 239000 for the length. The number with twenty digits does not fit 64
    // bits: as a length it counts as too long, as a top it is dropped to 0.
    const Case cases[] = {
        {u"100", u"200", u"8000", u"10000", "100 200 8000 10000", LLD_SETTINGS_OK},
        {u"-5", u"0", u"8500", u"11000", "0 0 8500 11000", LLD_ERR_VALUE_ADJUSTED},
        {u"0", u"10200", u"1970", u"11000", "0 0 1970 11000", LLD_ERR_VALUE_ADJUSTED},
        {u"0", u"0", u"13000", u"11000", "0 0 12130 11000", LLD_ERR_VALUE_ADJUSTED},
        {u"0", u"1000", u"12000", u"11000", "0 1000 11130 11000", LLD_ERR_VALUE_ADJUSTED},
        {u"0", u"0", u"1000", u"11000", "0 0 1970 11000", LLD_ERR_VALUE_ADJUSTED},
        // A length correction alone does not count as an adjustment.
        {u"0", u"0", u"8500", u"300000", "0 0 8500 240000", LLD_SETTINGS_OK},
        {u"1000", u"0", u"8500", u"239500", "1000 0 8500 239000", LLD_SETTINGS_OK},
        {u"0", u"0", u"8500", u"100", "0 0 8500 2560", LLD_SETTINGS_OK},
        {u"1000", u"0", u"8500", u"99999999999999999999", "1000 0 8500 239000", LLD_SETTINGS_OK},
        {u"99999999999999999999", u"0", u"8500", u"11000", "0 0 8500 11000", LLD_ERR_VALUE_ADJUSTED},
    };
    for (const Case& c : cases) {
        std::u16string frame = u"<Frame><Top>" + std::u16string(c.top) + u"</Top><Left>" + c.left + u"</Left><Width>" +
                               c.width + u"</Width><Length>" + c.length + u"</Length></Frame>";
        SCOPED_TRACE(Narrow(frame));
        EXPECT_EQ(settings_.SetCurrent(FrontRequest(frame).c_str()), c.result);
        auto supported = Supported();
        std::u16string stored;
        // The four edges are joined into one text, so a failure shows the whole frame and not just
        // one number.
        for (const char16_t* edge : {u"Top", u"Left", u"Width", u"Length"}) {
            std::u16string path = u"//Item[@ID='Color1']/Frame/" + std::u16string(edge);
            if (!stored.empty()) stored += u' ';
            stored += ValueOf(*supported, path.c_str());
        }
        EXPECT_EQ(Narrow(stored), c.stored);
    }
}

// An unknown word is replaced by Auto, and that replacement does not count as an adjustment: the
// request still returns LLD_SETTINGS_OK. Length carries no attribute at all and reads Off.
TEST_F(SettingsMergeTest, FrameOverScanTakesKnownValues)
{
    std::u16string frame = u"<Frame><Top OverScan=''>0</Top><Left OverScan='On'>0</Left>"
                           u"<Width OverScan='Sideways'>8500</Width><Length>11000</Length></Frame>";
    EXPECT_EQ(settings_.SetCurrent(FrontRequest(frame).c_str()), LLD_SETTINGS_OK);
    auto supported = Supported();
    EXPECT_EQ(AttributeOf(*supported, u"//Item[@ID='Color1']/Frame/Top", u"OverScan"), u"Off");
    EXPECT_EQ(AttributeOf(*supported, u"//Item[@ID='Color1']/Frame/Left", u"OverScan"), u"On");
    EXPECT_EQ(AttributeOf(*supported, u"//Item[@ID='Color1']/Frame/Width", u"OverScan"), u"Auto");
    EXPECT_EQ(AttributeOf(*supported, u"//Item[@ID='Color1']/Frame/Length", u"OverScan"), u"Off");
}

// The first known value marked as current wins. Known values after it make the result an
// adjustment, while unknown ones ahead of it are skipped silently, as with Thick before Fragile.
TEST_F(SettingsMergeTest, EnumsTakeOneKnownValue)
{
    struct Case {
        const char16_t* values;
        const char16_t* current;
        DWORD result;
    };
    // Names are compared with case, so "fragile" is unknown. The last two rows follow one that
    // stored Fragile, yet they end at Normal: a request without a usable value falls back and does
    // not keep the earlier choice.
    const Case cases[] = {
        {u"<Value IsCurrent='true'>Fragile</Value>", u"Fragile", LLD_SETTINGS_OK},
        {u"<Value IsCurrent='true'>Fragile</Value><Value IsCurrent='true'>Normal</Value>", u"Fragile",
         LLD_ERR_VALUE_ADJUSTED},
        {u"<Value IsCurrent='true'>Thick</Value><Value IsCurrent='true'>Fragile</Value>", u"Fragile", LLD_SETTINGS_OK},
        {u"<Value IsCurrent='true'>fragile</Value>", u"Normal", LLD_ERR_VALUE_ADJUSTED},
        {u"<Value>Fragile</Value>", u"Normal", LLD_ERR_VALUE_ADJUSTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.values));
        std::u16string request = u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><PaperHandling><Enum>" +
                  std::u16string(c.values) + u"</Enum></PaperHandling></Item></List></DocumentSources></Scanner>";
        EXPECT_EQ(settings_.SetCurrent(request.c_str()), c.result);
        auto supported = Supported();
        // Exactly one value may carry the mark, so the old mark has to be removed when a new one
        // is set.
        EXPECT_EQ(CountOf(*supported, u"//PaperHandling/Enum/Value[@IsCurrent='true']"), 1);
        EXPECT_EQ(Narrow(ValueOf(*supported, u"//PaperHandling/Enum/Value[@IsCurrent='true']")), Narrow(c.current));
    }
}

TEST_F(SettingsMergeTest, ListsSetTheNamedItems)
{
    // Gray1 is switched on and Color1 off in the same list. IsSelected is sent along and must
    // arrive in the current document too.
    std::u16string request = FrontRequest(u"<Streams><List><Item Name='Stream' ID='Gray1' IsSet='true' IsSelected='true'/>"
                           u"<Item Name='Stream' ID='Color1' IsSet='false'/></List></Streams>",
                           false);
    EXPECT_EQ(settings_.SetCurrent(request.c_str()), LLD_SETTINGS_OK);
    auto current = Parse(settings_.Current());
    EXPECT_EQ(CountOf(*current, u"//Item[@ID='Gray1'][@IsSelected='true']"), 1);
    // The current document holds only items that are set, so a stream switched off is gone from it
    // altogether.
    EXPECT_EQ(CountOf(*current, u"//Item[@ID='Color1']"), 0);
    // The back source's streams are untouched.
    EXPECT_EQ(CountOf(*current, u"//Item[@ID='Color2']"), 1);

    // A list in which nothing is set falls back to the item set by default.
    request = FrontRequest(u"<Streams><List><Item Name='Stream' ID='Gray1'/></List></Streams>", false);
    EXPECT_EQ(settings_.SetCurrent(request.c_str()), LLD_SETTINGS_OK);
    // Gray1 was set by the request before, but being named without IsSet now turns it off again.
    // Earlier choices in a list do not carry over.
    current = Parse(settings_.Current());
    EXPECT_EQ(CountOf(*current, u"//Item[@ID='Color1']"), 1);
    EXPECT_EQ(CountOf(*current, u"//Item[@ID='Gray1']"), 0);
}

// Two kinds of refusal are told apart. Broken or unexpected structure, an unknown or missing item
// ID and a range without a value give LLD_ERR_INVALID_XML; a table or matrix whose text cannot be
// read gives LLD_ERR_INVALID_XML_VALUE.
TEST_F(SettingsMergeTest, UnmergeableRequestsChangeNothing)
{
    std::u16string longGamma = Identity(256);
    struct Case {
        std::u16string request;
        DWORD result;
    };
    // In the row with Red and Blue the red table is good and only the blank in front of the blue
    // one is refused, so the red table must not be kept. The matrix row fails because a tab and a
    // blank stand between its first two numbers.
    const Case cases[] = {
        {u"<Scanner><PaperHandling>", LLD_ERR_INVALID_XML},
        {u"", LLD_ERR_INVALID_XML},
        {u"<Scanner><UiUnits><Enum/></UiUnits></Scanner>", LLD_ERR_INVALID_XML},
        {u"<Scanner><UiUnits><Enum><Unit IsCurrent='true'>TWUN_PIXELS</Unit></Enum></UiUnits></Scanner>",
         LLD_ERR_INVALID_XML},
        {FrontRequest(u"<Streams><List><Item Name='Stream' ID='Color9' IsSet='true'/></List></Streams>", false),
         LLD_ERR_INVALID_XML},
        {FrontRequest(u"<Streams><List><Item Name='Stream' IsSet='true'/></List></Streams>", false),
         LLD_ERR_INVALID_XML},
        {ImprinterRequest(u"<TopOffset><Range><Value/></Range></TopOffset>"), LLD_ERR_INVALID_XML},
        {FrontRequest(u"<ImageQuality><Gamma><EightBit><Red>" + Identity(255) + u"</Red></EightBit></Gamma></ImageQuality>"),
         LLD_ERR_INVALID_XML_VALUE},
        {FrontRequest(u"<ImageQuality><Gamma><EightBit><Red>" + longGamma + u"</Red><Blue> " + longGamma +
                      u"</Blue></EightBit></Gamma></ImageQuality>"),
         LLD_ERR_INVALID_XML_VALUE},
        {FrontRequest(u"<ImageQuality><Matrix><TwelveBitMatrix>0x400\t 0x000 0x000 0x000 0x400 0x000 0x000 0x000 "
                      u"0x400</TwelveBitMatrix></Matrix></ImageQuality>"),
         LLD_ERR_INVALID_XML_VALUE},
        // A good value ahead of the failure is not kept either.
        {u"<Scanner><HardwareSettings>" + RangeValue(u"SleepTimeout", u"30") +
             u"</HardwareSettings><UiUnits><Enum/></UiUnits></Scanner>",
         LLD_ERR_INVALID_XML},
    };
    // All cases run on one object. That works because each is checked to leave the documents as
    // they were.
    for (const Case& c : cases) ExpectRefusedUnchanged(c.request, c.result);
}

TEST_F(SettingsMergeTest, TablesAndTextsAreStoredAsSent)
{
    std::u16string inverted;
    // Counts down from 0xFF to 0x00 with line breaks as separators and none after the last token.
    // Both the reversed order and the breaks make it easy to see whether the text was rebuilt or
    // kept.
    for (int i = 255; i >= 0; --i) {
        std::u16string token;
        platform::FormatWide(token, platform::NumberLocale::Classic, u"0x%02X", i);
        inverted += token + (i ? u"\n" : u"");
    }
    const char16_t* matrix = u"0x3FF 0x001 0x000 0x000 0x400 0x000 0x000 0x000 0x400";
    std::u16string request =
        FrontRequest(u"<ImageQuality><Gamma><EightBit><Green>" + inverted + u"</Green></EightBit></Gamma>"
                     u"<Matrix><TwelveBitMatrix>" + matrix + u"</TwelveBitMatrix></Matrix></ImageQuality>");
    EXPECT_EQ(settings_.SetCurrent(request.c_str()), LLD_SETTINGS_OK);
    // This second request does not mention the stream. The tables sent before are read only after
    // it, so they must outlast a request that leaves them out.
    EXPECT_EQ(settings_.SetCurrent(ImprinterRequest(u"<PrinterEscString>{#d}Batch {FN}</PrinterEscString>").c_str()),
              LLD_SETTINGS_OK);
    auto current = Parse(settings_.Current());
    EXPECT_EQ(ValueOf(*current, u"//Item[@ID='Color1']//Green"), inverted);
    // Red was not sent and still has the identity table, so storing one channel leaves the others
    // alone.
    EXPECT_EQ(ValueOf(*current, u"//Item[@ID='Color1']//Red"), Identity(256));
    EXPECT_EQ(ValueOf(*current, u"//Item[@ID='Color1']//TwelveBitMatrix"), matrix);
    // The escapes and {FN} are stored unresolved; replacing them is left to the conversion into
    // imprinter parameters.
    EXPECT_EQ(ValueOf(*current, u"//PrinterEscString"), u"{#d}Batch {FN}");
}

// An off time-out shorter than the sleep time-out is raised to it, so 3 with a sleep of 15 becomes
// 15. Zero is exempt and stays 0. The raise is not reported: the result is still LLD_SETTINGS_OK.
TEST_F(SettingsMergeTest, OffTimeoutIsNeverShorterThanSleep)
{
    struct Case {
        const char16_t* sleep;
        const char16_t* off;
        DWORD storedOff;
    };
    const Case cases[] = {{u"15", u"3", 15}, {u"15", u"0", 0}, {u"10", u"60", 60}};
    for (const Case& c : cases) {
        // SetSleepTimeout and the other setters append to this list, so it is emptied before each
        // case.
        settings_.timeouts.clear();
        std::u16string request = u"<Scanner><HardwareSettings>" + RangeValue(u"SleepTimeout", c.sleep) +
                                 RangeValue(u"OffTimeout", c.off) + u"</HardwareSettings></Scanner>";
        EXPECT_EQ(settings_.SetCurrent(request.c_str()), LLD_SETTINGS_OK);
        auto supported = Supported();
        EXPECT_EQ(ValueOf(*supported, u"//OffTimeout/Range/Value"), platform::FromUtf8(std::to_string(c.storedOff)));
        DWORD sleep = platform::ParseULongW(c.sleep);
        // The vector compares order as well as values: sleep is passed on before off, each exactly
        // once, and off already has its corrected value.
        std::vector<std::pair<std::u16string, DWORD>> expected{{u"Sleep", sleep}, {u"Off", c.storedOff}};
        EXPECT_EQ(settings_.timeouts, expected);
    }
}

TEST_F(SettingsMergeTest, TimeoutsAreNotStoredWhenTheCommitFails)
{
    // Switched only now, because the reset in SetUp has already run with a conversion that
    // succeeds.
    settings_.conversionSucceeds = false;
    std::u16string request =
        u"<Scanner><HardwareSettings>" + RangeValue(u"SleepTimeout", u"30") + u"</HardwareSettings></Scanner>";
    std::u16string current = settings_.Current();
    const DWORD result = settings_.SetCurrent(request.c_str());
    // The value 30 is valid and merges well; it is the conversion afterwards that fails. Time-outs
    // are therefore passed on only once the conversion has succeeded, and the current document
    // goes back to what it was.
    EXPECT_EQ(result, LLD_ERR_CRASHED);
    EXPECT_EQ(GetScannerErrorString(result), u"Driver Crashed");
    EXPECT_TRUE(settings_.timeouts.empty());
    EXPECT_EQ(settings_.Current(), current);
}

TEST_F(SettingsMergeTest, LongLengthSettingReachesEverySource)
{
    // The element is found below an element of any name, here Any, and directly below Scanner in
    // the requests further down.
    EXPECT_EQ(settings_.SetCurrent(u"<Scanner><Any><LongLengthEnabled SetLength='30000'/></Any></Scanner>"),
              LLD_SETTINGS_OK);
    auto supported = Supported();
    EXPECT_EQ(AttributeOf(*supported, u"//LongLengthEnabled", u"SetLength"), u"30000");
    // -1 is accepted but changes nothing, so the 30000 from before stays. The refusals below start
    // at -2 and include 0.
    EXPECT_EQ(settings_.SetCurrent(u"<Scanner><LongLengthEnabled SetLength='-1'/></Scanner>"), LLD_SETTINGS_OK);
    EXPECT_EQ(AttributeOf(*Supported(), u"//LongLengthEnabled", u"SetLength"), u"30000");
    // A length of 0 or below would make an empty or wrapped window, one beyond the long-length
    // limit (240000) a wrapped line count: the request is refused whole.
    for (const char16_t* length : {u"0", u"-2", u"240001", u"2000000000"}) {
        const std::u16string request = std::u16string(u"<Scanner><LongLengthEnabled SetLength='") + length +
                                       u"'/></Scanner>";
        EXPECT_EQ(settings_.SetCurrent(request.c_str()), LLD_ERR_INVALID_XML_VALUE);
        EXPECT_EQ(AttributeOf(*Supported(), u"//LongLengthEnabled", u"SetLength"), u"30000");
    }
    // The limit itself is still allowed; 240001 above was the first value beyond it.
    EXPECT_EQ(settings_.SetCurrent(u"<Scanner><LongLengthEnabled SetLength='240000'/></Scanner>"), LLD_SETTINGS_OK);
    EXPECT_EQ(AttributeOf(*Supported(), u"//LongLengthEnabled", u"SetLength"), u"240000");
}

// A document with two document sources, module elements, an eject direction and a stream option.
constexpr const char16_t* kTraySettings =
    u"<Scanner><Extension ModuleID='7'><Inner ModuleID='8'/></Extension>"
    u"<DocumentSources><List>"
    u"<Item Name='DocumentSource' ID='ADF' Type='ADF' IsSet='true' IsSetByDefault='true'>"
    u"<ClarivoStreamRequestOption><Mode>A</Mode></ClarivoStreamRequestOption></Item>"
    u"<Item Name='DocumentSource' ID='Tray' Type='Tray'><EjectDirection><Enum>"
    u"<Value IsCurrent='true' IsDefault='true'>Front</Value><Value>Back</Value></Enum></EjectDirection>"
    u"<Gauge><Range><Value Minimum='0' Maximum='10' Step='0'>5</Value></Range></Gauge></Item>"
    u"</List></DocumentSources></Scanner>";

TEST(SettingsMergeExtensions, TrayEjectModuleElementsStreamOptionsAndZeroSteps)
{
    testing_support::TempMachineRoot root;
    // Uses the short document above in place of the embedded resource, which is only loaded by the
    // reset that follows.
    FakeSettings settings(kTraySettings);
    ASSERT_TRUE(settings.Reset());

    // Two sources set, the first ejecting to the back: the tray is forced to eject to the front.
    const char16_t* eject =
        u"<Scanner><DocumentSources><List><Item Name='DocumentSource' ID='ADF' IsSet='true'>"
        u"<EjectDirection><Enum><Value IsCurrent='true'>Back</Value></Enum></EjectDirection></Item>"
        u"<Item Name='DocumentSource' ID='Tray' Type='Tray' IsSet='true'><EjectDirection><Enum>"
        u"<Value>Front</Value><Value IsCurrent='true'>Back</Value></Enum></EjectDirection></Item>"
        u"</List></DocumentSources></Scanner>";
    EXPECT_EQ(settings.SetCurrent(eject), LLD_ERR_VALUE_ADJUSTED);
    auto supported = Parse(settings.Supported());
    // In the supported document only the tray has an eject direction, so the path can mean no
    // other item. The ADF item of the request brings one that the document does not know, and this
    // does not fail the request.
    EXPECT_EQ(ValueOf(*supported, u"//EjectDirection/Enum/Value[@IsCurrent='true']"), u"Front");
    EXPECT_EQ(CountOf(*supported, u"//Item[@Name='DocumentSource'][@IsSet='true']"), 2);
    // Both the outer module element and the one nested in it are gone.
    EXPECT_EQ(CountOf(*supported, u"//*[@ModuleID]"), 0);

    // The option is taken over as a whole: Extra is accepted although the supported document does
    // not have it. The old element is replaced and not joined by a second one, which the count of
    // 1 below checks.
    const char16_t* option = u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ClarivoStreamRequestOption>"
                             u"<Mode>B</Mode><Extra/></ClarivoStreamRequestOption></Item></List></DocumentSources></Scanner>";
    EXPECT_EQ(settings.SetCurrent(option), LLD_SETTINGS_OK);
    supported = Parse(settings.Supported());
    EXPECT_EQ(ValueOf(*supported, u"//ClarivoStreamRequestOption/Mode"), u"B");
    EXPECT_EQ(CountOf(*supported, u"//ClarivoStreamRequestOption/Extra"), 1);
    EXPECT_EQ(CountOf(*supported, u"//ClarivoStreamRequestOption"), 1);

    // A zero step only bounds the value.
    auto gauge = [&](const char16_t* value) {
        // The tray is named without being set, and its gauge is merged all the same. ADF is set so
        // that the list still has a source in use.
        std::u16string request = u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'/><Item ID='Tray'>"
                                 u"<Gauge><Range><Value>" +
                                 std::u16string(value) + u"</Value></Range></Gauge></Item></List></DocumentSources></Scanner>";
        return settings.SetCurrent(request.c_str());
    };
    EXPECT_EQ(gauge(u"7.3"), LLD_SETTINGS_OK);
    EXPECT_EQ(ValueOf(*Parse(settings.Supported()), u"//Gauge/Range/Value"), u"7.3");
    // 11 is above the maximum of 10 and is brought down to it, whereas 7.3 kept its text because
    // there is no step to round to.
    EXPECT_EQ(gauge(u"11"), LLD_ERR_VALUE_ADJUSTED);
    EXPECT_EQ(ValueOf(*Parse(settings.Supported()), u"//Gauge/Range/Value"), u"10");
}

// Parsing needs no loaded document, so there is neither a reset nor a machine root here.
class GammaParseTest : public ::testing::Test {
protected:
    FakeSettings settings_;
};

TEST_F(GammaParseTest, ReadsTokensInEitherTableForm)
{
    std::u16string text = Identity(256);
    // A token and its blank take five characters, so the blanks stand at 4, 9, 14 and so on. Steps
    // of 40 turn every eighth one into a tab.
    for (std::size_t at = 4; at < text.size(); at += 40) text[at] = u'\t';
    // The blank before 0x20 is at 159, which the loop did not touch, so the search still finds it.
    // It becomes a line break with two more blanks: between gamma tokens a run of separators is
    // allowed.
    text.replace(text.find(u" 0x20"), 1, u"\r\n  ");
    text += u" trailing words";

    BYTE table[512];
    ASSERT_TRUE(settings_.ParseGamma(text.c_str(), table));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
    // The table was not initialised, so these zeros were written by ParseGamma: the short form
    // also clears the second half of the 512 bytes.
    for (int i = 256; i < 512; ++i) ASSERT_EQ(table[i], 0);

    settings_.longGammaTables = true;
    ASSERT_TRUE(settings_.ParseGamma(text.c_str(), table));
    for (int i = 0; i < 256; ++i) {
        // In the long form each entry takes two bytes, with 0 in the first and the value in the
        // second.
        ASSERT_EQ(table[2 * i], 0);
        ASSERT_EQ(table[2 * i + 1], i);
    }
}

// The strict points are exactly two digits, a small x in the prefix, hexadecimal digits only, at
// least 256 tokens and no blank in front. Null for the text or for the table is refused as well.
TEST_F(GammaParseTest, RefusesMalformedTexts)
{
    std::u16string good = Identity(256);
    std::u16string singleDigit = good;
    singleDigit.replace(singleDigit.find(u"0x05"), 4, u"0x5");
    std::u16string noPrefix = good;
    noPrefix.replace(noPrefix.find(u"0x80"), 4, u"0X80");
    std::u16string notHex = good;
    notHex.replace(notHex.find(u"0x80"), 4, u"0xG0");
    BYTE table[512];
    // The fill makes a write visible. Several of the texts start with good tokens, yet the first
    // byte must still be 0xAA after all the refusals.
    std::fill(std::begin(table), std::end(table), 0xAA);
    for (const std::u16string& text : {Identity(255), u" " + good, singleDigit, noPrefix, notHex, std::u16string()})
        EXPECT_FALSE(settings_.ParseGamma(text.c_str(), table)) << Narrow(text.substr(0, 30));
    EXPECT_FALSE(settings_.ParseGamma(nullptr, table));
    EXPECT_FALSE(settings_.ParseGamma(good.c_str(), nullptr));
    EXPECT_EQ(table[0], 0xAA);
}

TEST_F(GammaParseTest, MatrixTokensHaveUpToThreeDigits)
{
    WORD matrix[9] = {};
    // Small hexadecimal digits are accepted, and a carriage return with its line feed counts as a
    // single separator. 0xFFF is the largest number three digits can hold.
    ASSERT_TRUE(settings_.ParseMatrix(u"0x12B 0x24b\r\n0x072 0x12B 0x24B 0x072 0x12B 0x24B 0xFFF", matrix));
    const WORD expected[9] = {0x12B, 0x24B, 0x072, 0x12B, 0x24B, 0x072, 0x12B, 0x24B, 0xFFF};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), matrix));

    // Unlike the gamma tables, a matrix does not allow two tabs in a row between its numbers.
    for (const char16_t* bad : {u"0x12B 0x24B 0x072 0x12B 0x24B 0x072 0x12B 0x24B", // eight tokens
                                u"0x12B\t\t0x24B 0x072 0x12B 0x24B 0x072 0x12B 0x24B 0x072",
                                u"0x12B 0x24B 0x072 0x12B 0xZZZ 0x072 0x12B 0x24B 0x072"})
        EXPECT_FALSE(settings_.ParseMatrix(bad, matrix)) << Narrow(bad);
    EXPECT_FALSE(settings_.ParseMatrix(u"0x12B 0x24B 0x072 0x12B 0x24B 0x072 0x12B 0x24B 0x072", nullptr));
}

TEST_F(GammaParseTest, AccessorsFollowTheImageSourceInUse)
{
    // The two sets of tables get different first numbers, so the matrix read back tells which set
    // was used.
    settings_.m_MainTables.matrix[0] = 1;
    settings_.m_SecondTables.matrix[0] = 2;
    settings_.m_strDocumentSourceID = u"ADF";
    settings_.m_strSecondSourceID = u"Tray";
    BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
    WORD size = 0;
    settings_.GetGammaTable(&red, &green, &blue, &size);
    EXPECT_EQ(red, settings_.m_MainTables.gamma.data());
    // The three tables lie 512 bytes apart even in the short form, so blue starts at 1024 while
    // the reported size is 256. The size gives the bytes in use, not the distance to the next
    // table.
    EXPECT_EQ(blue, settings_.m_MainTables.gamma.data() + 1024);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(settings_.GetMartix()[0], 1);
    EXPECT_EQ(settings_.GetActiveDocumentSourceID(), u"ADF");

    // This one flag switches the gamma tables, the matrix and the document source ID together. The
    // long form changes only the reported size, and green is still found at 512.
    settings_.m_bSecondImageSource = true;
    settings_.longGammaTables = true;
    settings_.GetGammaTable(&red, &green, &blue, &size);
    EXPECT_EQ(green, settings_.m_SecondTables.gamma.data() + 512);
    EXPECT_EQ(size, 512);
    EXPECT_EQ(settings_.GetMartix()[0], 2);
    EXPECT_EQ(settings_.GetActiveDocumentSourceID(), u"Tray");
}

} // namespace
