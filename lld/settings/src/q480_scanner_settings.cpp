// The Q480 model's settings class.
#include "settings/q480_scanner_settings.h"

#include "current_node_paths.h"
#include "settings/window_arithmetic.h"
#include "support/func_trace.h"

namespace {

// Adapts the common settings conversion to one scanner model. The supported document is edited
// before the base class applies the device data, and a source whose mono stream is set can be
// handed out as gray, with the threshold passed along in the metadata. The window is corrected
// after the base class has filled it, in a fixed order: colour mode and compression first, then
// width and length, because bytes per line and line alignment depend on them.
constexpr DWORD kLongPageLength = 21300; // 1/1200 inch; longer pages always go as JPEG
constexpr std::size_t kFillToLength = 0; // Reserved2[0]: length detection off on an uncompressed window
constexpr BYTE kImageCompGray = 2;
constexpr BYTE kImageCompColour = 5;

// The JPEG compression type: 3 when the page is filled to its length (then no longer flagged).
void UseJpeg(EngineWindow& window, BYTE compressArg, BYTE quality)
{
    window.CompressArg = compressArg;
    window.JpegQuality = quality;
    // The flag chooses the type and is cleared on the next line, so it has to be read first.
    window.CompressType = window.Reserved2[kFillToLength] != 0 ? 3 : 2;
    window.Reserved2[kFillToLength] = 0;
}

BYTE PixelBound(const EngineWindow& window, const EngineInq& inquiry)
{
    if (window.ImageComp == kImageCompColour) return inquiry.ColorPixelBound;
    if (window.ImageComp == kImageCompGray) return inquiry.GrayPixelBound;
    // Every other composition value is bounded like line art.
    return inquiry.LineartPixelBound;
}

// Lines the scanner delivers per page at a resolution.
unsigned long long LineLimit(WORD resolution)
{
    // At 200 lines per inch this gives 48000 lines, or 240 inches; at 300 the limit is 65400
    // lines, or 218 inches; at 600 it is 35400 lines, or 59 inches.
    if (resolution < 300) return resolution * 240ULL;
    if (resolution == 300) return 65400;
    return resolution * 59ULL;
}

} // namespace

CQ480ScannerSettings::CQ480ScannerSettings(SettingsCoreInputs inputs) : CScannerSettings_Eng(std::move(inputs)) {}

bool CQ480ScannerSettings::ApplyNvData()
{
    bool result = false;
    CFuncTraceHolder trace(*this, u"CQ480ScannerSettings::ApplyNvData");
    trace.ReturnBool(&result);
    // Without this ability bit the two buttons leave the supported document, and the current and
    // default marks of the ultrasonic action move from StopAndContinue to Stop.
    if ((m_pDeviceData->inquiry.Get().AbilityEx8 & 0x80) == 0) {
        for (const char16_t* button : {u"//Item[@ID=\"Button7\"]", u"//Item[@ID=\"Button8\"]"}) {
            m_SupportedStore.SelectRoot();
            if (m_SupportedStore.SelectNode(button)) m_SupportedStore.RemoveNode();
        }
        m_SupportedStore.SelectRoot();
        if (m_SupportedStore.SelectNode(u"//Item[@ID=\"Ultrasonic\"]/Action/Enum/Value[.=\"Stop\"]")) {
            m_SupportedStore.SetAttribute(u"IsCurrent", u"true");
            m_SupportedStore.SetAttribute(u"IsDefault", u"true");
        }
        m_SupportedStore.SelectRoot();
        if (m_SupportedStore.SelectNode(u"//Item[@ID=\"Ultrasonic\"]/Action/Enum/Value[.=\"StopAndContinue\"]")) {
            m_SupportedStore.RemoveAttribute(u"IsCurrent");
            m_SupportedStore.RemoveAttribute(u"IsDefault");
        }
    }
    // Runs after the edits, so the base class already works on the adjusted document.
    result = CScannerSettings_Eng::ApplyNvData();
    return result;
}

// Each early exit returns a plain copy of the current settings and leaves the metadata untouched;
// only the full switch from mono to gray adds the threshold.
BSTR CQ480ScannerSettings::GetCurrentForSource(const std::u16string& documentSourceId,
                                               const std::u16string& imageSourceType, MSXML6StoreBSTR& metadata)
{
    CFuncTraceHolder trace(*this, u"CQ480ScannerSettings::GetCurrentForSource");
    // The IDs come from the driver's own document; one with a quote cannot name a source.
    if (documentSourceId.find(u'\'') != std::u16string::npos || imageSourceType.find(u'\'') != std::u16string::npos) {
        return m_strCurrentSettings.Copy();
    }
    const std::u16string source = u"//Item[@Name='DocumentSource'][@ID='" + documentSourceId +
                                  u"']/.//Item[@Name='ImageSource'][@Type='" + imageSourceType + u"']";
    const std::u16string monoStream = source + u"/.//Item[@Name='Stream'][@IsSet='true'][@Type='Mono']";
    const std::u16string grayStream = source + u"/.//Item[@Name='Stream'][@Type='Gray']";

    bool monoSet = false;
    {
        // The inner scope puts the shared store's cursor back as soon as the test is done.
        ReleaseStoreContext restore(m_SupportedStore, m_SupportedStore.SaveContext());
        monoSet = m_SupportedStore.SelectNode(monoStream.c_str());
    }
    if (!monoSet) return m_strCurrentSettings.Copy();

    MSXML6StoreBSTR working;
    // The streams are switched in a copy, so the supported document keeps its mono stream set.
    if (!m_SupportedStore.SelectRoot() || !working.LoadCopyOf(m_SupportedStore) ||
        !working.SelectNode(monoStream.c_str())) {
        return m_strCurrentSettings.Copy();
    }
    CComBSTR thresholdText;
    if (!working.GetValue(u".//ImageQuality/Threshold/Range/Value", thresholdText)) return m_strCurrentSettings.Copy();
    // Read before the cursor moves on to the gray stream, since the path is relative to the mono
    // one.
    const int threshold = settings_paths::IntOr(thresholdText.View(), 128);
    working.SetAttribute(u"IsSet", u"false");
    if (!working.SelectNode(grayStream.c_str())) return m_strCurrentSettings.Copy();
    working.SetAttribute(u"IsSet", u"true");

    CComBSTR text;
    if (!working.GetXML(text)) return m_strCurrentSettings.Copy();
    if (metadata.AddElement(u"ConvertToBWThreshold")) metadata.SetTextInt(static_cast<unsigned>(threshold));
    metadata.SelectRoot();
    return text.Copy();
}

bool CQ480ScannerSettings::ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, EngineWindow& window,
                                                         ImageSourceTables& tables, TruncLengths& truncation)
{
    bool result = CScannerSettings_Eng::ConvertXmlToSettingsForSource(store, window, tables, truncation);
    CFuncTraceHolder trace(*this, u"CQ480ScannerSettings::ConvertXmlToSettingsForSource");
    trace.ReturnBool(&result);
    if (result && window.ImageComp == 0) ScanBilevelAsGray(window);
    // Called even when the base conversion failed. A window just turned to gray already has a JPEG
    // type and passes through unchanged.
    CompressLongPage(window);
    if (!result) return result;
    FitWidthAtHighResolution(window);
    FitLengthAtHighResolution(window, truncation);
    return result;
}

// The scanner sends black and white as 8-bit gray JPEG; the receiver applies the threshold.
void CQ480ScannerSettings::ScanBilevelAsGray(EngineWindow& window)
{
    window.ImageComp = kImageCompGray;
    window.BitsPerChannel = 8;
    UseJpeg(window, 4, m_byMaxJpegQuality);
    // The width is in 1/1200 inch and becomes mils before it becomes pixels: 10200 gives 8500
    // mils, and at 300 dpi 2550 pixels. At 8 bits of gray that is also the byte count, before
    // rounding up to the bound.
    const unsigned long long pixels = static_cast<unsigned long long>(window.Width) * 10 / 12 * window.XRes / 1000;
    SetBytesPerLine(window, RoundUpToBound(pixels, m_pDeviceData->inquiry.Get().GrayPixelBound));
}

void CQ480ScannerSettings::CompressLongPage(EngineWindow& window)
{
    const bool uncompressed = window.CompressType == 0;
    // Exactly 21300, or 17.75 inches, is not yet long. An uncompressed window with the low
    // rotation bit set counts as long whatever its length.
    const bool longPage = window.Length > kLongPageLength || (uncompressed && (window.Rotation & 0x01) != 0);
    if (!longPage || !uncompressed || window.ImageComp == 0) return;
    UseJpeg(window, window.ImageComp == kImageCompColour ? 3 : 4, m_byMaxJpegQuality);
}

void CQ480ScannerSettings::FitWidthAtHighResolution(EngineWindow& window)
{
    if (window.XRes <= 300) return;
    // The two bits are dropped together above 300 dpi, even when the width needs no cut.
    if (window.UseTrans & 0x40) {
        window.UseTrans &= ~0x40;
        window.SetCapEx1 &= ~0x80;
    }
    const EngineInq inquiry = m_pDeviceData->inquiry.Get();
    const DWORD maxWidth = inquiry.ADFMaxWidth; // 1/300 inch
    // Dividing by 4 turns 1/1200 inch into the 1/300 inch of the limit.
    if (window.Width / 4 <= maxWidth) return;
    // A limit of 2592 gives 8640 mils, a window width of 10368 and, at 600 dpi, 5184 pixels before
    // rounding to the bound. Colour then takes three bytes a pixel, gray one, and line art one
    // bit, which makes 15552, 5184 or 648 bytes.
    const unsigned long long mils = maxWidth * 40ULL / 12;
    window.Width = static_cast<DWORD>(mils * 12 / 10);
    unsigned long long pixels = RoundUpToBound(window.XRes * mils / 1000, PixelBound(window, inquiry));
    if (window.ImageComp == kImageCompColour) {
        pixels *= 3;
    } else if (window.ImageComp != kImageCompGray) {
        pixels = (pixels + 7) / 8;
    }
    SetBytesPerLine(window, pixels);
    // The window now takes the full feed width, so a start offset would push its right edge beyond
    // it.
    window.XStart = 0;
}

// Pages with vertical overscan longer than the scanner delivers are cut to its line limit.
void CQ480ScannerSettings::FitLengthAtHighResolution(EngineWindow& window, TruncLengths& truncation)
{
    const bool duplex = (window.SetCapEx1 & 0x10) != 0;
    unsigned long long limit = LineLimit(window.YRes);
    // The line count of a duplex window covers both sides, while the limit is for one.
    const unsigned long long lines = LineCount(window) / (duplex ? 2 : 1);
    if (lines <= limit || truncation.ulLead == 0) return;

    truncation.ulLead = truncation.ulTrail = 20;
    const bool uncompressed = window.CompressType == 0;
    if (duplex) {
        // The alignment table holds duplex then simplex for uncompressed windows at 0 and 1, and
        // the same pair for compressed ones at 2 and 3.
        limit = AlignLinesDown(2 * limit, true, m_aulLineAlign[uncompressed ? 0 : 2]);
    } else {
        limit = AlignLinesDown(limit, false, m_aulLineAlign[uncompressed ? 1 : 3]);
    }
    SetLineCount(window, limit);
    // Computed from the aligned line count so that both agree: 35400 simplex lines at 600 per inch
    // give 70800, or 59 inches. A duplex count is halved because the length is that of one side.
    window.Length = static_cast<DWORD>(limit * 1200 / window.YRes / (duplex ? 2 : 1));
}
