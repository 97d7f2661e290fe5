// The supported-settings resource, reset, the supported and current documents, document-source
// pruning by the registry, node paths and the tone curve.
#include <gtest/gtest.h>

#include <optional>

#include "fake_settings.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "temp_machine_root.h"

using namespace settings_testing;

namespace {

std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

// The stored bytes open with FF FE, the UTF-16 little-endian mark, while the loaded text starts
// straight at the root element.
TEST(SupportedSettingsResource, CarriesAByteOrderMarkWhichTheLoaderDrops)
{
    // An address inside the loader's own code picks the module, so the resource is looked up in
    // the binary that holds LoadEmbeddedSupportedSettings, which need not be the executable.
    HMODULE module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadEmbeddedSupportedSettings));
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(IDR_XML_SUPPORTED_SETTINGS), u"XML");
    ASSERT_NE(resource, nullptr);
    const BYTE* raw = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    ASSERT_GE(SizeofResource(module, resource), 2u);
    EXPECT_EQ(raw[0], 0xFF);
    EXPECT_EQ(raw[1], 0xFE);

    CComBSTR text;
    ASSERT_TRUE(LoadEmbeddedSupportedSettings(text));
    EXPECT_EQ(text.View().substr(0, 8), u"<Scanner");
    EXPECT_NE(text.View().find(u"\r\n"), std::u16string_view::npos);
    EXPECT_FALSE(LoadXmlResource(module, 111, text));
}

TEST(SupportedSettingsResource, ParsesWithItsItemsInDocumentOrder)
{
    CComBSTR text;
    ASSERT_TRUE(LoadEmbeddedSupportedSettings(text));
    auto store = Parse(std::u16string(text.View()));
    ASSERT_TRUE(store);
    // AttributesOf puts a space after each value, hence the trailing one. The string fixes order
    // as well as content, so an Item with an ID added to the resource must be added here at the
    // same place.
    EXPECT_EQ(Narrow(AttributesOf(*store, u"//Item[@ID]", u"ID")),
              "Segment1 Button2 Long1 Short1 Button3 Long2 Short2 Button7 Short7 Long7 Button8 Short8 Long8 "
              "Button9 Short9 Long9 ADF PaperPresentADF Cover1 Ultrasonic DFDSensorLeft DFDSensorCenter "
              "DFDSensorRight 100 150 200 300 400 500 600 Front1 TopBefore Color1 Gray1 Mono1 Back1 Color2 "
              "Gray2 Mono2 ");
    // The range texts decide how corrections are formatted.
    const char16_t* topOffset = u"//TopOffset/Range/Value";
    // Texts are compared, not numbers: "0" in place of "0.0" would fail.
    EXPECT_EQ(AttributeOf(*store, topOffset, u"Minimum"), u"0.0");
    EXPECT_EQ(AttributeOf(*store, topOffset, u"Maximum"), u"25.9");
    EXPECT_EQ(AttributeOf(*store, topOffset, u"Step"), u"0.1");
    EXPECT_EQ(ValueOf(*store, topOffset), u"0.4");
    EXPECT_EQ(AttributeOf(*store, u"//GammaCorrection/Range/Value", u"Minimum"), u"0.5");
    EXPECT_EQ(ValueOf(*store, u"//LongLength"), u"240000");
}

class SettingsResetTest : public testing_support::MachineRootTest {};

TEST_F(SettingsResetTest, CurrentDocumentHoldsOnlyTheChosenValues)
{
    FakeSettings settings;
    ASSERT_TRUE(settings.Reset());
    std::u16string current = settings.Current();
    EXPECT_EQ(settings.converted, current);
    auto store = Parse(current);
    ASSERT_TRUE(store);

    int enums = CountOf(*store, u"//Enum");
    // The lower bound keeps the next two checks from passing on a document with no Enum at all.
    EXPECT_GT(enums, 50);
    EXPECT_EQ(CountOf(*store, u"//Enum/Value"), enums);
    // Equal totals could hide one Enum with no Value beside another with two; this query rules
    // that out.
    EXPECT_EQ(CountOf(*store, u"//Enum[count(Value) != 1]"), 0);
    for (const char16_t* gone : {u"//Limits", u"//Indicators", u"//Buttons", u"//LongDocDependent",
                                 u"//ResolutionDependent", u"//Item[@ID='PaperPresentADF']", u"//Item[@ID='Cover1']",
                                 u"//Item[@ID='Gray1']", u"//Item[@ID='Mono1']", u"//Item[@ID='Gray2']",
                                 u"//Item[@ID='Mono2']"})
        EXPECT_EQ(CountOf(*store, gone), 0) << Narrow(gone);
    for (const char16_t* kept : {u"//Item[@ID='TopBefore']", u"//Item[@ID='Ultrasonic']", u"//Item[@ID='Color1']",
                                 u"//Item[@ID='Color2']", u"//Item[@ID='DFDSensorCenter']"})
        EXPECT_EQ(CountOf(*store, kept), 1) << Narrow(kept);
    // The pixel layout of each set stream stays: the chunk metadata reports it.
    EXPECT_EQ(CountOf(*store, u"//Pixels/Enum/Value[@IsCurrent='true']"), 2);
    EXPECT_EQ(ValueOf(*store, u"//PaperHandling/Enum/Value"), u"Normal");
    EXPECT_EQ(AttributeOf(*store, u"//SleepTimeout/Range/Value", u"Maximum"), u"120");
}

TEST_F(SettingsResetTest, SupportedDocumentIsTheResourceAndCopiesBelongToTheCaller)
{
    FakeSettings settings;
    ASSERT_TRUE(settings.Reset());
    CComBSTR resource;
    ASSERT_TRUE(LoadEmbeddedSupportedSettings(resource));
    // The resource goes through the same parse and serialization first, since the parser's output
    // may differ from the raw text, for example in line breaks.
    auto expected = Parse(std::u16string(resource.View()));
    CComBSTR expectedText;
    ASSERT_TRUE(expected->GetXML(expectedText));
    EXPECT_EQ(settings.Supported(), std::u16string(expectedText.View()));

    BSTR first = settings.GetCurrent();
    BSTR second = settings.GetCurrent();
    // Pointers are compared here and contents on the next line. Both strings are still allocated,
    // so equal addresses could only mean one shared buffer, which the two frees below would
    // release twice.
    EXPECT_NE(first, second);
    EXPECT_EQ(platform::BstrView(first), platform::BstrView(second));
    SysFreeString(first);
    SysFreeString(second);
}

TEST_F(SettingsResetTest, NothingIsServedWithoutDeviceData)
{
    FakeSettings settings;
    settings.deviceDataValid = false;
    EXPECT_FALSE(settings.Reset());
    EXPECT_EQ(settings.GetSupported(), nullptr);
    EXPECT_EQ(settings.GetCurrent(), nullptr);
}

TEST_F(SettingsResetTest, FailedConversionKeepsThePreviousCurrentText)
{
    FakeSettings settings;
    // This Reset must succeed so that there is a text to lose; UpdateCurrent and a full Reset then
    // both fail in conversion and have to leave it alone.
    ASSERT_TRUE(settings.Reset());
    std::u16string before = settings.Current();
    settings.conversionSucceeds = false;
    EXPECT_FALSE(settings.UpdateCurrent());
    EXPECT_FALSE(settings.Reset());
    EXPECT_EQ(settings.Current(), before);
}

TEST_F(SettingsResetTest, UnloadableOrBrokenResourceFails)
{
    // The first text is not well formed, because its element is never closed; the second parses
    // but has no document source. Each gets a fresh object, so no earlier text can be served.
    for (const char16_t* text : {u"<Scanner>", u"<Scanner><DocumentSources/></Scanner>"}) {
        FakeSettings settings(text);
        EXPECT_FALSE(settings.Reset()) << Narrow(text);
        EXPECT_EQ(settings.GetCurrent(), nullptr);
    }
}

// Two document sources and the source modes, to see which one DisableButtons removes.
std::u16string TwoSources(const char16_t* secondType)
{
    // FixedMultiSource starts as current and default, so a forced switch to SingleSource shows up
    // in the modes.
    return u"<Scanner><DocumentSourceModes><Enum><Value>SingleSource</Value>"
           u"<Value IsCurrent='true' IsDefault='true'>FixedMultiSource</Value></Enum></DocumentSourceModes>"
           u"<DocumentSources><List>"
           u"<Item Name='DocumentSource' ID='ADF' Type='ADF' IsSet='true'/>"
           u"<Item Name='DocumentSource' ID='Second' Type='" +
           std::u16string(secondType) + u"' IsSet='true'/></List></DocumentSources></Scanner>";
}

void SetDisableButtons(const std::u16string& model, DWORD value)
{
    HKEY key = nullptr;
    std::u16string path = u"Software\\Corvane\\" + model;
    // KEY_WOW64_32KEY selects the 32-bit registry view; on 64-bit Windows the value is found only
    // by a reader that opens the same view. A failed ASSERT leaves just this helper, not the
    // calling test.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"DisableButtons", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

TEST_F(SettingsResetTest, DisableButtonsRemovesOneOfTwoDocumentSources)
{
    struct Case {
        const char16_t* secondType;
        std::optional<DWORD> disableButtons;
        const char* remaining; // IDs of the document sources left
        bool singleSourceForced;
        bool adfAndFlatbed;
    };
    // Bit 0x8000 takes away the ADF and 0x4000 the other source if that is a Flatbed or a Tray,
    // while a RearTray stays. 0x3FFF has neither bit, so both sources remain. The last column is
    // true where a Flatbed or Transparency source is left beside the ADF.
    const Case cases[] = {
        {u"Flatbed", std::nullopt, "ADF Second ", false, true},
        {u"Flatbed", 0x8000, "Second ", true, false},
        {u"Flatbed", 0x4000, "ADF ", true, false},
        {u"Tray", 0x4000, "ADF ", true, false},
        {u"Transparency", 0x3FFF, "ADF Second ", false, true},
        {u"RearTray", 0x4000, "ADF Second ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.secondType) + " " + std::to_string(c.disableButtons.value_or(0)));
        // Declared inside the loop and before settings: each row gets its own root, and settings
        // is destroyed before that root is.
        testing_support::TempMachineRoot root;
        if (c.disableButtons) SetDisableButtons(u"Q480", *c.disableButtons);
        FakeSettings settings(TwoSources(c.secondType));
        // The model name must match the key written above and be in place before Reset, which does
        // the pruning.
        settings.m_strModelName = u"Q480";
        ASSERT_TRUE(settings.Reset());
        auto store = Parse(settings.Supported());
        EXPECT_EQ(Narrow(AttributesOf(*store, u"//Item[@Name='DocumentSource']", u"ID")), c.remaining);
        EXPECT_EQ(CountOf(*store, u"//Value[.='FixedMultiSource']"), c.singleSourceForced ? 0 : 1);
        EXPECT_EQ(AttributeOf(*store, u"//Value[.='SingleSource']", u"IsCurrent") == u"true", c.singleSourceForced);
        EXPECT_EQ(settings.m_bADFAndFlatbed, c.adfAndFlatbed);
    }
}

TEST_F(SettingsResetTest, DisableButtonsLeavesASingleSource)
{
    // The bit that removes the ADF beside a second source must not remove it when it is the only
    // one, or the document would have no source left.
    SetDisableButtons(u"Q480", 0x8000);
    FakeSettings settings;
    settings.m_strModelName = u"Q480";
    ASSERT_TRUE(settings.Reset());
    auto store = Parse(settings.Supported());
    EXPECT_EQ(CountOf(*store, u"//Item[@ID='ADF']"), 1);
}

TEST(SettingsNodePath, NamesIdsAndDependenciesAndKeepsThePosition)
{
    CComBSTR text;
    ASSERT_TRUE(LoadEmbeddedSupportedSettings(text));
    auto store = Parse(std::u16string(text.View()));
    ASSERT_TRUE(store->SelectNode(u"//Item[@ID='Color1']//Brightness/Range"));
    // ID and DependsOnValue turn into predicates with double quotes; steps without them, such as
    // List, stay bare.
    EXPECT_EQ(Narrow(std::u16string(GetCurrentNodeXPath(*store).View())),
              "/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]/ImageSources/List/Item[@ID=\"Front1\"]/Streams/List/"
              "Item[@ID=\"Color1\"]/ImageQuality/Brightness[@DependsOnValue=\"Main\"]/Range");
    CComBSTR name;
    // The path names every ancestor, yet the store must still stand on Range afterwards.
    ASSERT_TRUE(store->GetNodeName(name));
    EXPECT_EQ(name, u"Range");
    ASSERT_TRUE(store->SelectNode(u"/Scanner"));
    EXPECT_EQ(GetCurrentNodeXPath(*store), u"/Scanner");
}

TEST(SettingsHelpers, ToneCurve)
{
    // With 128, 128 and 1.0 the curve is the identity. A third argument of 0 flattens it to 127
    // whatever the input, and a last argument of 2.0 lifts that level to 180, as 255 * sqrt(127 /
    // 255) is about 180.
    for (int input = 0; input < 256; ++input) {
        ASSERT_EQ(ToneCurveValue(input, 128, 128, 1.0), input);
        ASSERT_EQ(ToneCurveValue(input, 128, 0, 1.0), 127);
        ASSERT_EQ(ToneCurveValue(input, 128, 0, 2.0), 180);
    }
    EXPECT_EQ(ToneCurveValue(0, 128, 128, 2.2), 0);
    EXPECT_EQ(ToneCurveValue(255, 128, 128, 2.2), 255);
    EXPECT_EQ(ToneCurveValue(0, 255, 128, 1.0), 253);
    EXPECT_EQ(ToneCurveValue(200, 128, 128, 0.0), 0);
}

TEST(SettingsHelpers, NumbersAndComparisons)
{
    EXPECT_DOUBLE_EQ(ParseDoubleC(u"25.9"), 25.9);
    // A unit after the number is ignored. Text without a number and null both give 0.0, so a
    // caller cannot tell them from a real zero.
    EXPECT_DOUBLE_EQ(ParseDoubleC(u"0.4mm"), 0.4);
    EXPECT_DOUBLE_EQ(ParseDoubleC(u"x"), 0.0);
    EXPECT_DOUBLE_EQ(ParseDoubleC(nullptr), 0.0);
    CComBSTR on(u"On");
    EXPECT_FALSE(BstrNotEqual(on, u"On"));
    EXPECT_TRUE(BstrNotEqual(on, u"on"));
    EXPECT_FALSE(BstrNotEqual(nullptr, nullptr));
    // A null BSTR counts as an empty string, the usual COM convention, while a difference in case
    // counts as inequality.
    EXPECT_FALSE(BstrNotEqual(nullptr, u""));
}

} // namespace
