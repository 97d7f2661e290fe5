// The scan's settings request against the settings model itself: the request built from the
// supported settings merges cleanly and leaves the chosen sides, stream, resolution and
// compression current; values the scanner does not offer are named.
#include <gtest/gtest.h>

#include "fake_settings.h"
#include "platform/text.h"
#include "platform/xml/dom.h"
#include "settings_request.h"
#include "temp_machine_root.h"

namespace {

class SettingsRequestTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override { ASSERT_TRUE(settings_.Reset()); }

    std::u16string Request(const scan::ScanOptions& options)
    {
        auto request = scan::BuildSettingsRequest(settings_.Supported(), options);
        EXPECT_TRUE(std::holds_alternative<scan::SettingsRequest>(request))
            << std::get<scan::SettingsError>(request).message;
        return std::holds_alternative<scan::SettingsRequest>(request) ? std::get<scan::SettingsRequest>(request).xml
                                                                      : u"";
    }
    std::string Error(const scan::ScanOptions& options)
    {
        auto request = scan::BuildSettingsRequest(settings_.Supported(), options);
        return std::holds_alternative<scan::SettingsError>(request) ? std::get<scan::SettingsError>(request).message
                                                                    : "";
    }
    // The texts the path selects in the supported document after the request.
    std::vector<std::string> Selected(const std::u16string& path)
    {
        platform::xml::Document document;
        platform::xml::Node root;
        platform::xml::NodeList nodes;
        std::vector<std::string> texts;
        if (FAILED(platform::xml::Document::Create(document)) || document.LoadXml(settings_.Supported()) != S_OK ||
            document.GetDocumentElement(root) != S_OK || root.SelectNodes(path, nodes) != S_OK)
            return texts;
        for (platform::xml::Node node; nodes.NextNode(node) == S_OK;) {
            std::u16string text;
            node.GetText(text);
            texts.push_back(platform::ToUtf8(text));
        }
        return texts;
    }
    static std::u16string Side(const char16_t* type)
    {
        return u"DocumentSources/List/Item[@ID='ADF']/ImageSources/List/Item[@Type='" + std::u16string(type) + u"']";
    }

    settings_testing::FakeSettings settings_;
};

TEST_F(SettingsRequestTest, ADuplexGrayJpegRequestMergesAsSent)
{
    scan::ScanOptions options;
    options.duplex = true;
    options.mode = scan::ColourMode::Gray;
    options.format = scan::FileFormat::Jpeg;
    options.resolution = 200;
    ASSERT_EQ(settings_.SetCurrent(Request(options).c_str()), 0u);
    for (const char16_t* side : {u"Front", u"Back"}) {
        const std::u16string set = Side(side) + u"[@IsSet='true']";
        EXPECT_EQ(Selected(set + u"/@ID").size(), 1u) << platform::ToUtf8(side);
        EXPECT_EQ(Selected(set + u"/Streams/List/Item[@IsSet='true']/@Type"), (std::vector<std::string>{"Gray"}));
        const std::u16string stream = set + u"/Streams/List/Item[@Type='Gray']";
        EXPECT_EQ(Selected(stream + u"/Resolutions/Enum/Value[@IsCurrent='true']"), (std::vector<std::string>{"200"}));
        EXPECT_EQ(Selected(stream + u"/Format/Compressions/Enum/Value[@IsCurrent='true']"),
                  (std::vector<std::string>{"JPG"}));
        EXPECT_EQ(Selected(stream + u"/Format/JPEGTransfer/Enum/Value[@IsCurrent='true']"),
                  (std::vector<std::string>{"On"}));
    }
}

// The scanner's JPEG transfer, cropping and straightening are on by default, and its frame
// overscans: pages as fed, in PNG, need them off, so a page is the frame the settings name.
TEST_F(SettingsRequestTest, APngRequestSwitchesTheJpegTransferCroppingAndOverscanOff)
{
    scan::ScanOptions options;
    options.duplex = true;
    ASSERT_EQ(settings_.SetCurrent(Request(options).c_str()), 0u);
    for (const char16_t* side : {u"Front", u"Back"}) {
        SCOPED_TRACE(platform::ToUtf8(side));
        for (const char16_t* feature : {u"/AutoCrop", u"/Straighten"})
            EXPECT_EQ(Selected(Side(side) + feature + u"/Enum/Value[@IsCurrent='true']"),
                      (std::vector<std::string>{"Off"}));
        const std::u16string stream = Side(side) + u"[@IsSet='true']/Streams/List/Item[@Type='Color']";
        EXPECT_EQ(Selected(stream + u"/Format/Compressions/Enum/Value[@IsCurrent='true']"),
                  (std::vector<std::string>{"None"}));
        EXPECT_EQ(Selected(stream + u"/Format/JPEGTransfer/Enum/Value[@IsCurrent='true']"),
                  (std::vector<std::string>{"Off"}));
        // Top, Left, Width, Length: the frame, each edge without overscan; with length
        // detection on (the feeder's default) as long as the feeder allows.
        EXPECT_EQ(Selected(stream + u"/Frame/*"), (std::vector<std::string>{"0", "0", "8500", "17000"}));
        EXPECT_EQ(Selected(stream + u"/Frame/*/@OverScan"), (std::vector<std::string>(4, "Off")));
    }
}

// With length detection a page is its sheet's length up to the feeder's Limits/Length; without
// it the frame's own length is every page's.
TEST_F(SettingsRequestTest, TheFrameRunsToTheFeedersLimitOnlyWithLengthDetection)
{
    const std::u16string frame = Side(u"Front") + u"[@IsSet='true']/Streams/List/Item[@Type='Color']/Frame/Length";
    for (const bool detects : {false, true}) {
        SCOPED_TRACE(detects ? "detection on" : "detection off");
        scan::ScanOptions options;
        options.lengthDetection = detects;
        ASSERT_EQ(settings_.SetCurrent(Request(options).c_str()), 0u);
        EXPECT_EQ(Selected(frame), (std::vector<std::string>{detects ? "17000" : "11000"}));
    }
}

TEST_F(SettingsRequestTest, ASimplexRequestUnsetsTheBackSide)
{
    scan::ScanOptions duplex;
    duplex.duplex = true;
    ASSERT_EQ(settings_.SetCurrent(Request(duplex).c_str()), 0u);
    scan::ScanOptions simplex;
    simplex.mode = scan::ColourMode::Lineart;
    ASSERT_EQ(settings_.SetCurrent(Request(simplex).c_str()), 0u);
    EXPECT_TRUE(Selected(Side(u"Back") + u"[@IsSet='true']/@ID").empty());
    EXPECT_EQ(Selected(Side(u"Front") + u"/Streams/List/Item[@IsSet='true']/@Type"), (std::vector<std::string>{"Mono"}));
}

TEST_F(SettingsRequestTest, ValuesTheScannerDoesNotOfferAreNamed)
{
    scan::ScanOptions options;
    options.resolution = 250;
    EXPECT_EQ(Error(options), "invalid value '250' for --resolution (the scanner offers 100, 150, 200, 300, 400, 500, 600)");
    auto broken = scan::BuildSettingsRequest(u"<Scanner/>", scan::ScanOptions{});
    ASSERT_TRUE(std::holds_alternative<scan::SettingsError>(broken));
    EXPECT_EQ(std::get<scan::SettingsError>(broken).message, "the scanner offers no document feeder");
}

} // namespace
