// Imprinter text escapes, names and parameters; gamma tables shaped by tone, white and black level.
#include <cmath>
#include <numeric>

#include "../support/recording_sink.h"
#include "engine_fixture.h"
#include "platform/processes.h"
#include "platform/sessions.h"
#include "platform/text.h"
#include "temp_machine_root.h"

using namespace settings_testing;

namespace {

std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

// Each row feeds one text to ParseImprinterEscapes and checks both the flags and what is left to
// print. The format number is 0 for a date, 1 for a time and 2 for both, and 3 higher when
// separators are given: "{#d-}x" gives 3 and "{#d/}{#t:}abc" gives 5. A text with neither also
// yields 0, so the number means a plain date only while dateOn is set.
TEST(ImprinterEscapes, LeadingDateAndTimeAndTrailingCounter)
{
    struct Case {
        const char16_t* text;
        bool date, time, counter;
        const char16_t* dateSeparator;
        const char16_t* timeSeparator;
        int format;
        const char16_t* printed;
    };
    const Case cases[] = {
        {u"{#d}{#t}Page {#0b}", true, true, true, u"", u"", 2, u"Page "},
        {u"{#d/}{#t:}abc", true, true, false, u"/", u":", 5, u"abc"},
        {u"{#d}", true, false, false, u"", u"", 0, u""},
        {u"{#t}", false, true, false, u"", u"", 1, u""},
        {u"{#d-}x", true, false, false, u"-", u"", 3, u"x"},
        {u"{#t.}x", false, true, false, u"", u".", 4, u"x"},
        {u"abc{#d}", false, false, false, u"", u"", 0, u"abc{#d}"},
        // Escapes elsewhere stay text; a cut-off escape is no escape; the counter counts only at the end.
        {u"{#d", false, false, false, u"", u"", 0, u"{#d"},
        {u"{#d}{#t", true, false, false, u"", u"", 0, u"{#t"},
        {u"{#0b}{#d", false, false, false, u"", u"", 0, u"{#0b}{#d"},
        {u"{#d}{#0b}", true, false, true, u"", u"", 0, u""},
        {u"x{#0b}y", false, false, false, u"", u"", 0, u"x{#0b}y"},
        {u"", false, false, false, u"", u"", 0, u""},
    };
    for (const Case& c : cases) {
        // The original text serves as the name of the row in every message, since a failed
        // comparison of flags alone would not show which row it came from.
        const ImprinterEscapes escapes = ParseImprinterEscapes(c.text);
        const std::string name = Narrow(c.text);
        EXPECT_EQ(escapes.dateOn, c.date) << name;
        EXPECT_EQ(escapes.timeOn, c.time) << name;
        EXPECT_EQ(escapes.counterOn, c.counter) << name;
        EXPECT_EQ(escapes.dateSeparator, c.dateSeparator) << name;
        EXPECT_EQ(escapes.timeSeparator, c.timeSeparator) << name;
        EXPECT_EQ(ImprinterDateTimeFormat(escapes), c.format) << name;
        EXPECT_EQ(Narrow(escapes.text), Narrow(c.printed)) << name;
    }
}

TEST(ImprinterNames, ReplacedEverywhereAndMachineKeptWhenUnknown)
{
    // The three names are given in the order friendly name, user, machine. Here {FN} becomes Q480,
    // and {User} is replaced at both of its places, not just the first.
    EXPECT_EQ(ResolveImprinterNames(u"{User}@{Mach} {FN} {User}", {u"Q480", u"anna", u"HOST"}),
              u"anna@HOST Q480 anna");
    // A machine name without a value leaves the token {Mach} standing in the text, so it is not
    // replaced by nothing.
    EXPECT_EQ(ResolveImprinterNames(u"{Mach}", {u"", u"", std::nullopt}), u"{Mach}");
    // The length of 7 is passed because the text holds a zero character, at which the constructor
    // without a length would stop. The conversion keeps U+00E9 as the one byte E9, turns the
    // character that does not fit a byte into a question mark and ends at the zero, so "cd" is
    // lost.
    EXPECT_EQ(ToNarrowString(std::u16string(u"ab\u00e9\u4e2d\0cd", 7)), "ab\xe9?");
    // The byte E9 must widen to U+00E9. Where char is signed, a plain cast would extend the sign
    // and give U+FFE9.
    EXPECT_EQ(FromNarrowString("ab\xe9"), u"ab\u00e9");
}

TEST(ImprinterNames, UserFallsBackFromConsoleToThreadToUSER)
{
    // The sources are shared by the whole process, so they are saved here and put back at the end.
    // The next test asks for the console user through the regular sources and would otherwise
    // still see the lambdas set below.
    const UserNameSources saved = CurrentUserNameSources();
    SetUserNameSources({});
    EXPECT_EQ(GetConsoleUserName(), u"USER");
    EXPECT_EQ(GetMachineName(), std::nullopt);
    // The sources stand in the order console, thread, machine. The console source answers here but
    // without a usable name, which has to count like a missing source, so the thread's name is
    // taken.
    SetUserNameSources({[]() -> std::optional<std::u16string> { return u""; },
                        []() -> std::optional<std::u16string> { return u"thread"; }, nullptr});
    EXPECT_EQ(GetConsoleUserName(), u"thread");
    // With a console name at hand the thread source is not needed and may be null.
    SetUserNameSources({[]() -> std::optional<std::u16string> { return u"console"; }, nullptr,
                        []() -> std::optional<std::u16string> { return u"HOST"; }});
    EXPECT_EQ(GetConsoleUserName(), u"console");
    EXPECT_EQ(GetMachineName(), u"HOST");
    SetUserNameSources(saved);
}

// The console source is the user of the active console session, not of the calling process.
TEST(ImprinterNames, ConsoleUserIsTheActiveConsoleSessionsUser)
{
    testing_support::TempMachineRoot root;
    ASSERT_TRUE(platform::SetSessionUser(3, platform::SessionUser{u"carla", u"S-1-5-21-1-2-3-1003"}));
    ASSERT_TRUE(platform::SetActiveConsoleSession(3));
    EXPECT_EQ(GetConsoleUserName(), u"carla");
    ASSERT_TRUE(platform::SetSessionUser(3, std::nullopt)); // nobody logged on: the thread's user
    // GetUserNameW takes the capacity in characters through size and overwrites it with the
    // length. The expected name is asked from the system because it differs from one machine to
    // the next.
    char16_t own[260];
    DWORD size = 260;
    ASSERT_TRUE(GetUserNameW(own, &size));
    EXPECT_EQ(GetConsoleUserName(), std::u16string(own));
}

// The supported document with the imprinter item changed by edit.
template <class Edit>
std::unique_ptr<MSXML6StoreBSTR> ImprinterDocument(Edit edit)
{
    // Every call loads and parses the resource afresh, so the edits made for one document do not
    // show up in the next.
    CComBSTR resource;
    EXPECT_TRUE(LoadEmbeddedSupportedSettings(resource));
    auto store = Parse(std::u16string(resource.View()));
    edit(*store);
    return store;
}

// One settings object goes through three conversions in a row: an enabled imprinter, one that is
// not set and one that lacks a required range. The second step relies on the values left by the
// first, so the order matters.
TEST_F(EngineSettingsTest, ImprinterParametersFromTheImprinterItem)
{
    auto settings = Make();
    // This name takes the place of {FN} in the printed text below.
    settings->m_Imprinter.m_strFriendlyName = "Q480 #1";
    // ASSERT_TRUE returns without a value, so the edit must be a function returning void. A failed
    // assertion leaves only the lambda, not the test.
    auto store = ImprinterDocument([](MSXML6StoreBSTR& s) {
        ASSERT_TRUE(s.SelectNode(u"//Item[@ID='TopBefore']"));
        s.SetAttribute(u"IsSet", u"true");
        SetEveryText(s, u"//Imprinters//PrinterEscString", u"{#d}{FN} {#0b}");
        SetEveryText(s, u"//Imprinters//TopOffset/Range/Value", u"1.5");
        // The counter start is larger than 4294967295, so it survives only if it is read as a
        // 64-bit number.
        SetEveryText(s, u"//Imprinters//CounterStart/Range/Value", u"123456789012");
        SetEveryText(s, u"//Imprinters//CounterDigits/Range/Value", u"6");
    });
    EXPECT_TRUE(settings->ConvertXmlToImprinterParam(*store));
    // This is a reference to the live member and not a copy, so the checks after the second
    // conversion see that conversion's result.
    const ImprinterParameters& p = settings->m_Imprinter;
    EXPECT_TRUE(p.m_bImprinterEnabled);
    EXPECT_TRUE(p.m_bDateOn);
    EXPECT_TRUE(p.m_bCounterOn);
    // The escapes for date and counter are taken out and {FN} is replaced: "{#d}{FN} {#0b}" leaves
    // "Q480 #1 " with the blank that stood before the counter.
    EXPECT_EQ(Narrow(p.m_strText), "Q480 #1 ");
    EXPECT_FLOAT_EQ(p.m_fTopOffset, 1.5F);
    EXPECT_EQ(p.m_llCounterStart, 123456789012LL);
    EXPECT_EQ(p.m_byCounterDigits, 6);
    EXPECT_EQ(p.m_lFontRotation, 270);
    EXPECT_EQ(p.m_byFontType, 0);
    EXPECT_FALSE(p.m_bFixedFont);
    EXPECT_FALSE(p.m_bCleaning);

    // An item that is not set changes nothing but the enabled flag.
    auto unset = ImprinterDocument([](MSXML6StoreBSTR&) {});
    // An imprinter that is not set is a success, not an error. The digits and the text checked
    // after it are still those of the first conversion.
    EXPECT_TRUE(settings->ConvertXmlToImprinterParam(*unset));
    EXPECT_FALSE(p.m_bImprinterEnabled);
    EXPECT_EQ(p.m_byCounterDigits, 6);
    EXPECT_EQ(Narrow(p.m_strText), "Q480 #1 ");

    // An enabled imprinter without a CounterDigits range fails the conversion.
    auto noDigits = ImprinterDocument([](MSXML6StoreBSTR& s) {
        // The item has to be set first. Otherwise the conversion would pass over it and return
        // true, as for the unset document above.
        ASSERT_TRUE(s.SelectNode(u"//Item[@ID='TopBefore']"));
        s.SetAttribute(u"IsSet", u"true");
        ASSERT_TRUE(s.SelectNode(u"//Imprinters//CounterDigits"));
        s.RemoveNode();
    });
    EXPECT_FALSE(settings->ConvertXmlToImprinterParam(*noDigits));
}

// Builds tables in which each entry holds its own number. A short table has one byte per entry; a
// long one has two, with the value in the second, so entry 100 lies at byte 100 or at byte 201 of
// its table. The distance between tables is the same in both forms, and the bytes not written stay
// 0.
std::array<BYTE, kGammaTablesUsedBytes> IdentityTables(bool longTables)
{
    std::array<BYTE, kGammaTablesUsedBytes> gamma{};
    for (std::size_t t = 0; t < kGammaTableCount; ++t) {
        for (int e = 0; e < 256; ++e) gamma[t * kGammaTableBytes + (longTables ? 2 * e + 1 : e)] = static_cast<BYTE>(e);
    }
    return gamma;
}

// Reads an entry with the same layout rule as IdentityTables; the two must change together.
BYTE EntryOf(const std::array<BYTE, kGammaTablesUsedBytes>& gamma, std::size_t table, int e, bool longTables)
{
    return gamma[table * kGammaTableBytes + (longTables ? 2 * e + 1 : e)];
}

TEST(GammaShaping, NeutralToneAndFullWhiteLeaveTheTables)
{
    for (bool longTables : {false, true}) {
        auto gamma = IdentityTables(longTables);
        // A full copy is compared afterwards, so the bytes outside the entries are covered too.
        const auto before = gamma;
        ShapeGammaTables(gamma.data(), true, longTables, 255, 0, ToneValues{});
        EXPECT_EQ(gamma, before);
    }
}

TEST(GammaShaping, WhiteLevelRampsAboveTheKnee)
{
    for (bool longTables : {false, true}) {
        auto gamma = IdentityTables(longTables);
        // The second argument is false for a gray source, and 235 is the white level. Above the
        // knee at 150 the expected values rise by 1.4 per entry: entry 200 gives 150 + 50 * 1.4 =
        // 220 and entry 224 gives 253.6, rounded to 254. From entry 225 on they are held at 255.
        ShapeGammaTables(gamma.data(), false, longTables, 235, 0, ToneValues{});
        const std::pair<int, int> red[] = {{0, 0}, {150, 150}, {151, 151}, {200, 220}, {224, 254}, {225, 255}, {255, 255}};
        for (const auto& [entry, value] : red) EXPECT_EQ(EntryOf(gamma, 0, entry, longTables), value) << entry;
        // A gray source searches the red table only; the others ramp with slope 1.
        for (int e : {100, 200, 255}) {
            EXPECT_EQ(EntryOf(gamma, 1, e, longTables), e);
            EXPECT_EQ(EntryOf(gamma, 2, e, longTables), e);
        }
        if (longTables) {
            // The first byte of each long entry must stay 0: a value running past 255 is cut off
            // and does not carry into it.
            for (int e = 0; e < 256; ++e) EXPECT_EQ(gamma[2 * e], 0) << e;
        }
    }
}

TEST(GammaShaping, BlackLevelAndAnEarlyKnee)
{
    auto gamma = IdentityTables(false);
    ShapeGammaTables(gamma.data(), true, false, 255, 10, ToneValues{});
    // The black level of 10 blanks what lies below it, while the level itself is kept: 9 becomes 0
    // and 10 stays 10.
    EXPECT_EQ(EntryOf(gamma, 2, 9, false), 0);
    EXPECT_EQ(EntryOf(gamma, 2, 10, false), 10);

    // A table at full scale from its first entry puts the knee at 0, without dividing by zero.
    std::array<BYTE, kGammaTablesUsedBytes> white{};
    white.fill(255);
    ShapeGammaTables(white.data(), true, false, 128, 0, ToneValues{});
    EXPECT_EQ(EntryOf(white, 0, 0, false), 255);
    EXPECT_EQ(EntryOf(white, 1, 100, false), 255);
}

// The text of a 256-entry gamma table.
template <class Value>
std::u16string GammaText(Value value)
{
    // Tokens are separated by one blank, with none in front, because ParseGamma refuses a leading
    // blank. The callback must return 0 to 255, or the token would not have two digits.
    std::u16string text;
    for (int e = 0; e < 256; ++e) {
        std::u16string token;
        platform::FormatWide(token, platform::NumberLocale::Classic, u"0x%02X", value(e));
        text += (e ? u" " : u"") + token;
    }
    return text;
}

// Per-channel tone over three different loaded tables: green reaches the white threshold first
// and puts the knee at 135 for all three. Each table is one smooth curve: the ramp continues the
// loaded curve and the tone is applied once, so no table jumps at the knee or falls after it.
TEST_F(EngineSettingsTest, ChannelToneShapesEachTableOnceIntoAMonotoneCurve)
{
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    auto store = Parse(Take(settings->GetCurrent()));
    // Main applies to every channel and is combined with the channel's own value. Blue brightness
    // therefore becomes 150 + 100 - 128 = 122, while red and green get the 150 of Main raised by
    // nothing else.
    const std::pair<const char16_t*, const char16_t*> values[] = {
        {u"Brightness[@DependsOnValue='Main']", u"150"}, {u"Contrast[@DependsOnValue='Green']", u"170"},
        {u"Brightness[@DependsOnValue='Blue']", u"100"}, {u"GammaCorrection[@DependsOnValue='Blue']", u"2.0"},
        {u"BlackLevel", u"12"},
    };
    for (const auto& [setting, value] : values) {
        const std::u16string path = u"//Item[@ID='Color1']//" + std::u16string(setting) + u"/Range/Value";
        SetEveryText(*store, path.c_str(), value);
    }
    const std::u16string red = GammaText([](int e) { return e; });
    // Green is red moved up by 60 and cut off at 255. It also passes the blue root curve from
    // entry 99 on, which is why green is the first to get near white.
    const std::u16string green = GammaText([](int e) { return std::min(255, e + 60); });
    const std::u16string blue = GammaText([](int e) { return static_cast<int>(255 * std::sqrt(e / 255.0)); });
    SetEveryText(*store, u"//Item[@ID='Color1']//Gamma/EightBit/Red", red.c_str());
    SetEveryText(*store, u"//Item[@ID='Color1']//Gamma/EightBit/Green", green.c_str());
    SetEveryText(*store, u"//Item[@ID='Color1']//Gamma/EightBit/Blue", blue.c_str());
    ASSERT_TRUE(settings->ConvertXmlToSettings(XmlOf(*store).c_str()));

    BYTE* tables[3] = {};
    WORD size = 0;
    settings->GetStreamGammaTables(&tables[0], &tables[1], &tables[2], &size);
    // A size of 256 means one byte per entry, so the entry number can be used directly as an index
    // below.
    ASSERT_EQ(size, 256);
    struct Expected {
        const char* table;
        std::vector<std::pair<int, int>> entries; // entry, value
    };
    // The pairs 135 and 136 sit on both sides of the knee, where red goes from 155 to 156 and
    // green from 223 to 225 without a jump. Blue entry 10 holds 110 although 10 is below the black
    // level of 12, so that level is no limit on entry numbers.
    const Expected expected[] = {
        {"red", {{0, 43}, {100, 126}, {135, 155}, {136, 156}, {200, 227}, {230, 255}, {255, 255}}},
        {"green", {{0, 80}, {100, 192}, {135, 223}, {136, 225}, {160, 252}, {255, 255}}},
        {"blue (black level)", {{0, 0}, {10, 110}, {135, 212}, {160, 226}, {200, 248}, {255, 248}}},
    };
    for (std::size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(expected[t].table);
        for (const auto& [entry, value] : expected[t].entries) EXPECT_EQ(tables[t][entry], value) << "entry " << entry;
        // ASSERT_GE stops at the first falling entry instead of reporting up to 255 of them.
        for (int e = 1; e < 256; ++e) ASSERT_GE(tables[t][e], tables[t][e - 1]) << "entry " << e;
    }
}

class GammaTraceTest : public testing_support::PublishedSinkTest {};

TEST_F(GammaTraceTest, ParseGammaDumpsTheTableAndGetGammaTableNamesItsArguments)
{
    SetLevel(u"ZNR ScannerSettingsBase", LEC_INFO);
    SetLevel(u"ZNR ScannerSettingsBase.Data", LEC_INFO);
    FakeSettings settings;
    BYTE table[512];
    ASSERT_TRUE(settings.ParseGamma(GammaText([](int e) { return e; }).c_str(), table));
    BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
    WORD size = 0;
    settings.GetGammaTable(&red, &green, &blue, &size);
    const auto lines = sink_->Lines(u"ZNR ScannerSettingsBase.Data");
    // Looks for a part of a line, so the check does not depend on what else a recorded line
    // contains.
    auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("ParseGamma: 0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09 (...)"));
    // Only the start is compared, because the pointer value after it changes from run to run.
    EXPECT_TRUE(has("GetGammaTable: ppbyRed = 0x"));
}

// Brightness and contrast are added around the neutral 128 and held within 0 to 255, while the
// gammas are multiplied. 150 + 140 - 128 gives 162, 20 + 50 - 128 = -58 becomes 0, 250 + 200 - 128
// = 322 becomes 255, and 2.0 * 0.5 gives 1.0.
TEST(GammaShaping, ChannelToneCombinesMainAndChannel)
{
    EXPECT_EQ(CombineChannelTone(150, 128, 1.0, 140, 128, 1.0).brightness, 162);
    EXPECT_EQ(CombineChannelTone(20, 128, 1.0, 50, 128, 1.0).brightness, 0);
    EXPECT_EQ(CombineChannelTone(128, 250, 1.0, 128, 200, 1.0).contrast, 255);
    EXPECT_DOUBLE_EQ(CombineChannelTone(128, 128, 2.0, 128, 128, 0.5).gamma, 1.0);
}

} // namespace
