// Scan configuration: the application's record and option text turned into the source's
// capabilities, layout and tone curves; and the source-data path with its read-backs.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "application_address.h"
#include "tone_curves.h"
#include "twain_wrap.h"

namespace hwbridge {

using namespace twain;

// The option text at the record's Value: "Key=number" options in any order, first one counts.
struct ScanOptions {
    // A private copy, at most kMaxOptionText bytes long. Empty text also has a meaning of its own:
    // BitonalSetUp then leaves the noise filter alone.
    std::string text;

    // The number after the key ("%d": blanks, a sign, digits); none when the key is missing;
    // `present` tells a key without a number from a missing one.
    std::optional<int> Number(const char* key, bool* present = nullptr) const
    {
        // Callers pass the key with its equals sign, so the number is expected right after the
        // match. The search is case-sensitive.
        const std::size_t at = text.find(key);
        if (present)
            *present = at != std::string::npos;
        if (at == std::string::npos)
            return std::nullopt;
        const char* cursor = text.c_str() + at + std::strlen(key);
        int value = 0;
        // Reading stops at the first character that is no digit: "BDR=3;AutoCrop=1" gives 3 for
        // "BDR=", while "BDR=x" gives none with `present` true.
        if (std::sscanf(cursor, "%d", &value) != 1)
            return std::nullopt;
        return value;
    }
    // The fallback covers both a missing key and a key without a number; callers that must tell
    // these apart use Number with `present`.
    int NumberOr(const char* key, int fallback) const { return Number(key).value_or(fallback); }
};

namespace {

// An application's option text is read up to this length.
constexpr std::size_t kMaxOptionText = 4096;

// Empty when Value is no address.
ScanOptions ReadOptions(const KPSCANINFO& record)
{
    ScanOptions options;
    // The copy ends at the first null or at the limit, so longer text is cut and options beyond
    // the limit count as missing.
    if (const auto* text = static_cast<const char*>(ApplicationAddress(record.Value)))
        options.text.assign(text, strnlen(text, kMaxOptionText));
    return options;
}

// Codes not listed fall back to black and white, so 16 gives grey but 8 gives TWPT_BW.
std::uint16_t WantedPixelType(std::int32_t dataType)
{
    switch (dataType) {
    case 2:
    case 16: return TWPT_GRAY;
    case 4:
    case 32: return TWPT_RGB;
    default: return TWPT_BW;
    }
}

// What one BDR= number means for the set-up. The halftone name goes with TWBR_HALFTONE.
// dynamicThreshold makes brightness and contrast relative to the source's own values, and
// greyNonColour picks grey for the pages that automatic colour detection finds to be without
// colour.
struct BitDepthReduction {
    std::uint16_t value = 0;
    const char* halftone = nullptr;
    bool dynamicThreshold = false;
    bool greyNonColour = false;
};

// No number gives no reduction, which differs from BDR=0: without one BitonalSetUp keeps the
// source's current reduction, while 0 or an unlisted number sets a plain threshold.
std::optional<BitDepthReduction> ReductionOf(const ScanOptions& options)
{
    const std::optional<int> number = options.Number("BDR=");
    if (!number)
        return std::nullopt;
    switch (*number) {
    case 1: return BitDepthReduction{TWBR_DIFFUSION};
    case 2: return BitDepthReduction{TWBR_DYNAMICTHRESHOLD, nullptr, true};
    case 3: return BitDepthReduction{TWBR_HALFTONE, "Bayer"};
    case 4: return BitDepthReduction{TWBR_HALFTONE, "Halftone"};
    case 5: return BitDepthReduction{TWBR_THRESHOLD, nullptr, false, true};
    default: return BitDepthReduction{TWBR_THRESHOLD};
    }
}

// The option text wins over the record. The record's field must match a pure colour exactly, with
// red in the lowest byte: 0xFF is red and 0xFF0000 is blue, but 0xFE gives no filter.
std::uint16_t DropOutFilter(const KPSCANINFO& record, const ScanOptions& options)
{
    if (const std::optional<int> number = options.Number("ColorDropout=")) {
        switch (*number) {
        case 1: return TWFT_RED;
        case 2: return TWFT_GREEN;
        case 3: return TWFT_BLUE;
        default: return TWFT_NONE;
        }
    }
    bool present = false;
    // No number was read at this point; asking again for presence tells "ColorDropout=" with
    // unreadable text, which switches the filter off, from a missing key, which lets the record
    // decide.
    options.Number("ColorDropout=", &present);
    if (present)
        return TWFT_NONE;
    switch (record.ColorDropOut) {
    case 0xFF: return TWFT_RED;
    case 0xFF00: return TWFT_GREEN;
    case 0xFF0000: return TWFT_BLUE;
    default: return TWFT_NONE;
    }
}

// x moved by d per mille towards +1000 or -1000 (whole numbers, quotients toward zero).
std::int32_t Relative(std::int32_t x, std::int32_t d)
{
    if (x == 0)
        return d;
    // With x = 200, d = 500 gives 200 + 800 * 500 / 1000 = 600, and d = -500 gives 200 - 1200 *
    // 500 / 1000 = -400. When both inputs lie within -1000..1000, so does the result.
    if (d > 0)
        return x + (1000 - x) * d / 1000;
    if (d < 0)
        return x + (x + 1000) * d / 1000;
    return x;
}

// Bits are first rounded up to whole bytes: 1701 pixels of 1 bit make 213 bytes before RoundUpTo4.
// The 64-bit parameters keep the product of two 32-bit fields from overflowing.
std::int32_t WidthBytesOf(std::int64_t pixels, std::int64_t bits) { return RoundUpTo4((pixels * bits + 7) / 8); }

// A percentage field of the record held to 0..100 before it is scaled.
std::int32_t Percent(std::int32_t value) { return std::clamp(value, 0, 100); }

// The low 16 bits must be exactly 1; the high 16 bits carry the JPEG quality and are masked off
// here.
std::uint16_t JpegCompressionOf(const KPSCANINFO& record)
{
    return (record.Compression & 0xFFFF) == 1 ? TWCP_JPEG : TWCP_NONE;
}
// Bit 0x4 asks for the JPEG transfer mode on its own: a Compression of 4 switches the mode on
// while ICAP_COMPRESSION is set to none.
bool WantsJpegTransfer(const KPSCANINFO& record)
{
    return JpegCompressionOf(record) == TWCP_JPEG || (record.Compression & 0x4) != 0;
}

CapValue Bool(bool value) { return CapValue::Integer(value ? 1 : 0); }
CapValue Whole(std::int64_t value) { return CapValue::Integer(value); }

// Length / resolution as inches in fixed point.
CapValue Inches(std::int64_t pixels, std::int32_t resolution)
{
    // Scaling by 65536 comes before the division to keep the fraction: 2550 pixels at 300 per inch
    // give 557056, which is 8.5 inches. The shift is done unsigned because the length may be
    // negative. The resolution must not be 0, which ConfigureScan checks before anything gets
    // here.
    return CapValue::FixedRaw(static_cast<std::int64_t>(static_cast<std::uint64_t>(pixels) << 16) / resolution);
}

// Indicators off; a source that has no indicators is taken as it is, as at its open.
std::uint32_t SetIndicatorsOff(DsConnection& session)
{
    const std::uint32_t result = session.SetCapOneValue(OneValue(CAP_INDICATORS, TWTY_BOOL, Bool(false)));
    return result == kResultCapUnsupported ? 0 : result;
}

bool IsFeeder(std::int32_t hardware) { return hardware == KPSCANHRDW_ADF || hardware == KPSCANHRDW_SHEETFED; }

// True when the read worked and the source answered with the expected type. `result` keeps the raw
// code so that callers can tell an exception from a capability that is merely missing; `value` is
// written either way and counts only after true.
bool ReadBool(DsConnection& session, std::uint16_t capability, bool& value, std::uint32_t& result)
{
    CapValue read;
    std::uint16_t type = 0;
    result = session.GetCapCurrent(capability, read, type);
    value = read.Raw() != 0;
    return result == 0 && type == TWTY_BOOL;
}

bool ReadUint16(DsConnection& session, std::uint16_t capability, std::int32_t& value, std::uint32_t& result)
{
    CapValue read;
    std::uint16_t type = 0;
    result = session.GetCapCurrent(capability, read, type);
    value = read.ToInt32();
    return result == 0 && type == TWTY_UINT16;
}

} // namespace

// The failure rules: "map" ends on a mapped error, "exception" only on the source's exception.
#define Q480_MAP(call)                                                      \
    do {                                                                    \
        const KPSTATUS mapped_ = MapTwainResult(call);                      \
        if (IsErrorStatus(mapped_))                                         \
            return mapped_;                                                 \
    } while (0)
// For settings a source may refuse: other failures are dropped and the set-up goes on with what
// the source has.
#define Q480_EXCEPTION(call)                                                \
    do {                                                                    \
        if ((call) == kResultBummer)                                        \
            return KPHARDWARE_STATUS_FAIL;                                  \
    } while (0)

namespace {

// JPEG transfer on, then the JPEG quality when one is given; a source that lacks either, or
// takes it only in another state, is taken as it is.
KPSTATUS SetJpegTransfer(DsConnection& session, std::optional<std::int32_t> quality)
{
    // The mode comes first in the list, and a tolerated refusal moves on to the next entry, so the
    // quality is still offered to a source that refused the mode.
    std::vector<CapabilityRecord> sets{OneValue(CUSTCAP_JPEGTRANSFER, TWTY_BOOL, Bool(true))};
    if (quality)
        sets.push_back(OneValue(ICAP_JPEGQUALITY, TWTY_INT16, Whole(*quality)));
    for (const CapabilityRecord& set : sets) {
        const std::uint32_t result = session.SetCapOneValue(set);
        const std::uint16_t condition = ConditionOf(result);
        if (ReturnCodeOf(result) == TWRC_FAILURE && (condition == TWCC_CAPUNSUPPORTED || condition == TWCC_CAPSEQERROR))
            continue;
        Q480_MAP(result);
    }
    return 0;
}

} // namespace

// Negotiates the capabilities one after another and stops at the first failure that its macro does
// not tolerate; what was set up to then stays set. The record is output as well as input: Duplex,
// the window and the line sizes are changed to what was sent to the source.
KPSTATUS CTWAINwrap::ConfigureScan(KPSCANINFO& record)
{
    DsConnection* found = Session();
    if (!found)
        return KPHARDWARE_STATUS_FAIL;
    if (record.Xresolution <= 0 || record.Yresolution <= 0)
        return KPHARDWARE_STATUS_FAIL; // lengths and the frame are divided by them
    DsConnection& session = *found;
    const ScanOptions options = ReadOptions(record);
    const int autoColour = options.NumberOr("AutoColorDetect=", 0);
    const std::uint16_t pixelType = WantedPixelType(record.DataType);
    // This flag switches to a different route: no bitonal set-up, neutral brightness and contrast,
    // automatic length detection, and tone curves sent at the end.
    const bool vrs = (static_cast<std::uint32_t>(record.SupportedDataTypes) & KPSCANMODE_USE_VRS_GAMMA) != 0;
    const std::uint16_t compression = JpegCompressionOf(record);
    // The quality sits in the high half of Compression: 0x004B0001 means JPEG with quality 75.
    // Values above 100 are cut to 100.
    std::int32_t quality = std::min((static_cast<std::uint32_t>(record.Compression) >> 16), 100u);
    if (quality == 0 && vrs)
        quality = 80;
    const std::optional<BitDepthReduction> reduction = ReductionOf(options);
    const std::uint16_t filter = DropOutFilter(record, options);

    Q480_MAP(SetIndicatorsOff(session));
    Q480_MAP(session.SetCapOneValue(OneValue(ICAP_XFERMECH, TWTY_UINT16, Whole(TWSX_MEMORY))));
    // Off just for a device with a flatbed and no ADF; in all other cases the source may sense
    // where the paper lies.
    Q480_EXCEPTION(session.SetCapOneValue(
        OneValue(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, Bool(!(record.Flatbed != 0 && record.ADF == 0)))));
    Q480_EXCEPTION(session.SetCapOneValue(
        OneValue(CAP_FEEDERENABLED, TWTY_BOOL, Bool(record.ScanHardware == KPSCANHRDW_ADF))));
    // -1 is TWAIN's way to ask for as many images as the source can deliver.
    Q480_MAP(session.SetCapOneValue(OneValue(CAP_XFERCOUNT, TWTY_INT16, Whole(-1))));
    // Duplex makes no sense without a feeder, so it is cleared in the caller's record too. For a
    // feeder the capability is set when ADF or Sheetfed is above 1; otherwise neither the source
    // nor record.Duplex is touched.
    if (!IsFeeder(record.ScanHardware))
        record.Duplex = 0;
    else if (record.ADF > 1 || record.Sheetfed > 1)
        Q480_MAP(session.SetCapOneValue(OneValue(CAP_DUPLEXENABLED, TWTY_BOOL, Bool(record.Duplex != 0))));

    // BitonalSetUp may still turn this on when the source already uses dynamic thresholding; the
    // brightness step further down depends on the final value.
    bool dynamicThreshold = reduction && reduction->dynamicThreshold;
    // Automatic colour also needs this, because pages without colour may be delivered in black and
    // white.
    if (!vrs && (pixelType == TWPT_BW || autoColour)) {
        const KPSTATUS bitonal = BitonalSetUp(session, record, options, dynamicThreshold);
        if (bitonal != 0)
            return bitonal;
    }
    // Must follow the bitonal set-up, which leaves the source at black and white. Automatic colour
    // detection works from RGB whatever DataType asks for.
    Q480_MAP(session.SetCapOneValue(OneValue(ICAP_PIXELTYPE, TWTY_UINT16, Whole(autoColour ? TWPT_RGB : pixelType))));
    Q480_MAP(session.SetCapOneValue(OneValue(ICAP_COMPRESSION, TWTY_UINT16, Whole(compression))));
    if (WantsJpegTransfer(record)) {
        if (const KPSTATUS jpeg = SetJpegTransfer(session, quality); jpeg != 0)
            return jpeg;
    }
    if (const KPSTATUS resolution = SetResolution(session, record); resolution != 0)
        return resolution;

    std::int32_t brightness = Percent(record.Intensity);
    std::int32_t contrast = Percent(record.Contrast);
    if (vrs) {
        // 50 is neutral and is sent as 0. For grey and colour, the record's Intensity and Contrast
        // go into the tone curves instead, so sending them here as well would apply them twice.
        brightness = contrast = 50;
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_VRSMODE, TWTY_UINT16, Whole(2))));
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_VRSGAMMA, TWTY_BOOL, Bool(true))));
    }
    CapValue height;
    std::uint16_t type = 0;
    Q480_MAP(session.GetCapCurrent(ICAP_PHYSICALHEIGHT, height, type));
    // yExtent is still an end position here; SetLayout later turns it into a length, so this test
    // has to come first. For example, 4500 lines at 300 per inch are 15 inches, which a source
    // with a physical height of 14 takes as a long document with the page length limit off.
    if (Inches(record.Window.yExtent, record.Yresolution) > height.AsFixed()) {
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_LONGDOCUMENT, TWTY_BOOL, Bool(true))));
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_PAGELENGTHLIMIT, TWTY_BOOL, Bool(false))));
    }
    if (const KPSTATUS layout = SetLayout(session, record); layout != 0)
        return layout;
    Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_MIRROR, TWTY_BOOL, Bool(record.Mirror != 0))));
    // Either of the two bits switches ultrasonic detection on. ScanDirection, despite its name,
    // decides here whether a double feed stops the scan or lets it continue.
    if (record.AutoBack & 0x300) {
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, Whole(TWDF_ULTRASONIC))));
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CAP_DOUBLEFEEDDETECTIONRESPONSE, TWTY_UINT16,
                                                       Whole(record.ScanDirection != 0 ? TWDP_STOP : TWDP_CONTINUE))));
    } else {
        Q480_EXCEPTION(session.SetCapOneValue({CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWON_ARRAY, true, Whole(0)}));
    }
    // Endorser carries the manual feed mode in this code. Automatic feeding is switched off before
    // the mode is set; 0 leaves the source's feed settings as they are.
    if (record.Endorser != 0) {
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CAP_AUTOFEED, TWTY_BOOL, Bool(false))));
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_MANUALFEED, TWTY_UINT16, Whole(record.Endorser))));
    }
    // The option overrules the record's bit in both directions: "AutoCrop=0" switches cropping off
    // even with 0x2 set. Deskew with 0x4 and blank page removal with 0x1000 work the same way.
    Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL,
                                                   Bool(options.NumberOr("AutoCrop=", record.AutoBack & 0x2) != 0))));
    // Without this option the capability is not touched, so the source keeps its own setting.
    const std::optional<int> multiCrop = options.Number("MultiCrop=");
    if (multiCrop)
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_MULTICROP, TWTY_BOOL, Bool(*multiCrop != 0))));
    // Sent in both cases, so a setting left over from an earlier scan is switched off when neither
    // condition holds.
    Q480_EXCEPTION(session.SetCapOneValue(
        OneValue(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, Bool(vrs || multiCrop.value_or(0) != 0))));
    Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_AUTOMATICDESKEW, TWTY_BOOL,
                                                   Bool(options.NumberOr("AutoDeskew=", record.AutoBack & 0x4) != 0))));
    Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, Bool(autoColour != 0))));
    if (autoColour) {
        // Grey needs BDR=5; any other reduction, or none, delivers pages without colour in black
        // and white.
        const bool grey = reduction && reduction->greyNonColour;
        Q480_EXCEPTION(session.SetCapOneValue(
            OneValue(ICAP_AUTOMATICCOLORNONCOLORPIXELTYPE, TWTY_UINT16, Whole(grey ? TWPT_GRAY : TWPT_BW))));
    }
    const bool discard = options.NumberOr("BlankPageRemoval=", record.AutoBack & 0x1000) != 0;
    Q480_EXCEPTION(session.SetCapOneValue(
        OneValue(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, Whole(discard ? TWBP_AUTO : TWBP_DISABLE))));
    Q480_EXCEPTION(session.SetCapOneValue(
        OneValue(CUSTCAP_EDGECLEANUP, TWTY_INT32, Whole(options.NumberOr("EdgeCleanup=", 0) != 0 ? 1 : 0))));
    // BitonalSetUp may have sent the same filter while the source was at black and white; this
    // sets it under the final pixel type.
    Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_FILTER, TWTY_UINT16, Whole(filter))));
    if (const KPSTATUS rotation = SetRotation(session, record, options); rotation != 0)
        return rotation;
    // Left out for plain black and white with dynamic thresholding, where BitonalSetUp has already
    // set values relative to the source's own and absolute ones would overwrite them. The scale
    // maps 0..100 to -1000..1000, so 75 becomes 500.
    if (!(dynamicThreshold && pixelType == TWPT_BW && !autoColour)) {
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_BRIGHTNESS, TWTY_FIX32, Whole((brightness - 50) * 20))));
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_CONTRAST, TWTY_FIX32, Whole((contrast - 50) * 20))));
    }
    if (vrs) {
        Q480_EXCEPTION(session.SetCapOneValue(
            OneValue(ICAP_OVERSCAN, TWTY_UINT16, Whole(record.AutoBack & 0x800 ? TWOV_AUTO : TWOV_NONE))));
        if (const KPSTATUS curves = SendToneCurves(session, record, pixelType); curves != 0)
            return curves;
    }
    // Repeats the value sent near the top, now that the settings in between are in place.
    Q480_EXCEPTION(session.SetCapOneValue(
        OneValue(CAP_FEEDERENABLED, TWTY_BOOL, Bool(record.ScanHardware == KPSCANHRDW_ADF))));
    return 0;
}

// Switches the source to black and white first, so that the reads and sets that follow apply to
// that pixel type. dynamicThreshold goes in as the option's wish and comes out true as well when
// the source already works that way.
KPSTATUS CTWAINwrap::BitonalSetUp(DsConnection& session, KPSCANINFO& record, const ScanOptions& options,
                                  bool& dynamicThreshold)
{
    const std::optional<BitDepthReduction> reduction = ReductionOf(options);
    Q480_MAP(session.SetCapOneValue(OneValue(ICAP_PIXELTYPE, TWTY_UINT16, Whole(TWPT_BW))));
    // With no reduction asked for, the source's current one decides. A failed read counts as no
    // dynamic thresholding and is not an error.
    if (!reduction) {
        CapValue current;
        std::uint16_t type = 0;
        if (session.GetCapCurrent(ICAP_BITDEPTHREDUCTION, current, type) == 0 && current.ToInt32() == TWBR_DYNAMICTHRESHOLD)
            dynamicThreshold = true;
    }
    // The mode is set before brightness and contrast are read, so the values read belong to it.
    // The record's percentages then shift them: an Intensity of 75 is a step of 500, which moves a
    // source value of 200 to 600.
    if (dynamicThreshold) {
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, Whole(TWBR_DYNAMICTHRESHOLD))));
        CapValue brightness, contrast;
        std::uint16_t type = 0;
        Q480_MAP(session.GetCapCurrent(ICAP_BRIGHTNESS, brightness, type));
        Q480_MAP(session.GetCapCurrent(ICAP_CONTRAST, contrast, type));
        const std::int32_t brightnessStep = (Percent(record.Intensity) - 50) * 20;
        const std::int32_t contrastStep = (Percent(record.Contrast) - 50) * 20;
        Q480_EXCEPTION(session.SetCapOneValue(
            OneValue(ICAP_BRIGHTNESS, TWTY_FIX32, Whole(Relative(brightness.ToInt32(), brightnessStep)))));
        Q480_EXCEPTION(session.SetCapOneValue(
            OneValue(ICAP_CONTRAST, TWTY_FIX32, Whole(Relative(contrast.ToInt32(), contrastStep)))));
    }
    if (reduction) {
        const std::uint32_t set =
            session.SetCapOneValue(OneValue(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, Whole(reduction->value)));
        Q480_EXCEPTION(set);
        // The pattern name is sent once the source has accepted halftoning; ReductionOf fills in a
        // name in both of its halftone cases, so the pointer is not null here.
        if (set == 0 && reduction->value == TWBR_HALFTONE)
            Q480_EXCEPTION(session.SetCapString(ICAP_HALFTONES, TWTY_STR32, reduction->halftone));
    }
    // Without any option text the noise filter stays as it is; with text that lacks "Despeckle="
    // it is switched off.
    if (!options.text.empty())
        Q480_EXCEPTION(session.SetCapOneValue(
            OneValue(ICAP_NOISEFILTER, TWTY_INT32, Whole(options.NumberOr("Despeckle=", 0) != 0 ? TWNF_AUTO : TWNF_NONE))));
    Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_FILTER, TWTY_UINT16, Whole(DropOutFilter(record, options)))));
    // A fixed threshold has no part in dynamic thresholding. The percentage is scaled to 0..255 in
    // whole numbers, so 50 becomes 127.
    if (!dynamicThreshold)
        Q480_EXCEPTION(
            session.SetCapOneValue(OneValue(ICAP_THRESHOLD, TWTY_FIX32, Whole(Percent(record.Threshold) * 255 / 100))));
    return 0;
}

// The wanted resolution, or, when the source refuses it as a bad value, the nearest it lists:
// the first above, else the first below (from the top of the list).
KPSTATUS CTWAINwrap::SetResolution(DsConnection& session, const KPSCANINFO& record)
{
    std::uint32_t result = session.SetCapOneValue(OneValue(ICAP_XRESOLUTION, TWTY_FIX32, Whole(record.Xresolution)));
    // With 200, 300 and 600 listed, a wish for 250 ends at 300 and one for 700 at 600. The list
    // has to ascend for the first value above to be the nearest. The record keeps the wanted
    // resolution, and SetLayout works out its inches from that.
    if (result == kResultBadValue) {
        std::vector<CapValue> values;
        std::uint16_t type = 0;
        Q480_MAP(session.GetCapValues(ICAP_XRESOLUTION, values, type));
        bool set = false;
        for (CapValue value : values) {
            if (value.ToInt32() > record.Xresolution) {
                result = session.SetCapOneValue(OneValue(ICAP_XRESOLUTION, TWTY_FIX32, value));
                // If the source refuses the higher value too, `set` stays false and the loop below
                // tries a lower one.
                set = result == 0;
                break;
            }
        }
        for (auto it = values.rbegin(); !set && it != values.rend(); ++it) {
            if (it->ToInt32() < record.Xresolution) {
                result = session.SetCapOneValue(OneValue(ICAP_XRESOLUTION, TWTY_FIX32, *it));
                break;
            }
        }
    }
    // Judges the last attempt. When no listed value lies above or below, the first refusal is
    // still in `result` and is mapped here.
    Q480_MAP(result);
    return 0;
}

// Enlarges the window to the source's minimum, moves it to the origin and sends it as a frame in
// inches. Going in, xExtent and yExtent are end positions; coming out they are sizes: an xPos of
// 100 with an xExtent of 2650 becomes 0 and 2550, or 8.5 inches at 300 per inch. A second call
// finds the positions at 0 and subtracts nothing.
KPSTATUS CTWAINwrap::SetLayout(DsConnection& session, KPSCANINFO& record)
{
    record.WidthBytes = RoundUpTo4(record.WidthBytes);
    CapValue minimum;
    std::uint16_t type = 0;
    // A source that does not report a minimum leaves the window as the application gave it.
    if (session.GetCapCurrent(ICAP_MINIMUMWIDTH, minimum, type) == 0) {
        // Raw holds inches times 65536, so 2.5 inches at 200 per inch are 163840 * 200 >> 16 = 500
        // pixels.
        const auto pixels = static_cast<std::int32_t>(minimum.AsFixed().Raw() * record.Xresolution >> 16);
        if (static_cast<std::int64_t>(record.Window.xExtent) - record.Window.xPos < pixels) {
            record.WidthPixels = pixels;
            record.Window.xExtent = Saturated(static_cast<std::int64_t>(record.Window.xPos) + pixels);
            // The new width needs a new line size; a width that was large enough keeps the
            // application's WidthBytes, rounded at the top.
            record.WidthBytes = WidthBytesOf(record.WidthPixels, record.PixelBits);
        }
    }
    if (session.GetCapCurrent(ICAP_MINIMUMHEIGHT, minimum, type) == 0) {
        const auto lines = static_cast<std::int32_t>(minimum.AsFixed().Raw() * record.Yresolution >> 16);
        if (static_cast<std::int64_t>(record.Window.yExtent) - record.Window.yPos < lines) {
            record.Lines = lines;
            record.Window.yExtent = Saturated(static_cast<std::int64_t>(record.Window.yPos) + lines);
        }
    }
    record.Window.xExtent = Saturated(static_cast<std::int64_t>(record.Window.xExtent) - record.Window.xPos);
    record.Window.yExtent = Saturated(static_cast<std::int64_t>(record.Window.yExtent) - record.Window.yPos);
    record.Window.xPos = record.Window.yPos = 0;
    TW_IMAGELAYOUT layout{};
    layout.Frame.Right = Inches(record.Window.xExtent, record.Xresolution).ToFix32();
    layout.Frame.Bottom = Inches(record.Window.yExtent, record.Yresolution).ToFix32();
    layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
    Q480_EXCEPTION(session.SetImageLayout(layout));
    return 0;
}

// For both settings the option, when present, overrules bit 0x4000 of AutoBack.
KPSTATUS CTWAINwrap::SetRotation(DsConnection& session, const KPSCANINFO& record, const ScanOptions& options)
{
    bool rotatePresent = false;
    const std::optional<int> rotate = options.Number("RotateImage=", &rotatePresent);
    // 4 leaves the orientation to the source, so neither a fixed angle nor the back side flip is
    // sent.
    if (rotate == 4) {
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_AUTOMATICROTATE, TWTY_BOOL, Bool(true))));
        return 0;
    }
    int angle = 0;
    // Presence alone decides: "RotateImage=" with no number or an unlisted one gives 0 degrees,
    // even when bit 0x4000 would ask for 90.
    if (rotatePresent)
        angle = rotate == 1 ? 90 : rotate == 2 ? 180 : rotate == 3 ? 270 : 0;
    else if (record.AutoBack & 0x4000)
        angle = 90;
    Q480_EXCEPTION(session.SetCapOneValue(OneValue(ICAP_ROTATION, TWTY_FIX32, Whole(angle))));
    bool flipPresent = false;
    const std::optional<int> flipNumber = options.Number("FlipBackSide=", &flipPresent);
    // A key without a number becomes -1, which leaves the source's flip setting alone; a missing
    // key takes the flip from bit 0x4000.
    const int flip = flipPresent ? flipNumber.value_or(-1) : (record.AutoBack & 0x4000 ? 1 : 0);
    if (flip >= 0)
        Q480_EXCEPTION(session.SetCapOneValue(OneValue(CUSTCAP_FLIPBACKSIDE, TWTY_BOOL, Bool(flip != 0))));
    return 0;
}

// Builds one curve for grey or three for colour, works the record's Intensity and Contrast into
// each and sends them as a single table. Black and white has no curves and returns success at
// once.
KPSTATUS CTWAINwrap::SendToneCurves(DsConnection& session, const KPSCANINFO& record, std::uint16_t pixelType)
{
    if (pixelType != TWPT_GRAY && pixelType != TWPT_RGB)
        return 0;
    std::uint8_t curves[3][256] = {};
    const int channels = pixelType == TWPT_GRAY ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
        // Channel 0 stands for the single grey curve, and 1 to 3 for the three colour curves.
        BuildToneCurve(pixelType == TWPT_GRAY ? 0 : c + 1, record, curves[c], 256);
        ApplyTuneGammaForVRS(curves[c], record.Intensity, record.Contrast);
    }
    TW_ELEMENT8 table[256];
    for (int i = 0; i < 256; ++i) {
        const int last = channels - 1;
        // Each entry is its index followed by three channel values. For grey, `last` is 0, so the
        // one curve fills all three; for colour, `last` is 2 and the curves go in order.
        table[i] = {static_cast<TW_UINT8>(i), curves[0][i], curves[std::min(1, last)][i], curves[last][i]};
    }
    Q480_EXCEPTION(pixelType == TWPT_GRAY ? session.SetGrayResponse(table) : session.SetRgbResponse(table));
    return 0;
}

// ---- the source-data path ----

namespace {

// A read that raised an exception ends a helper with FAIL; other failures mean "not readable".
#define Q480_READ_OR_FAIL(call)                                             \
    do {                                                                    \
        if ((call), readResult == kResultBummer)                            \
            return KPHARDWARE_STATUS_FAIL;                                  \
    } while (0)

// Finds out where the next page will come from and stores it in ScanHardware. Returning 0 early
// leaves the record's choice standing: for a device without any feeder, with the feeder switched
// off, or whose feeder state cannot be read. An empty feeder is an error just when neither the
// flatbed nor manual feeding can take over.
KPSTATUS SelectScanSource(DsConnection& session, KPSCANINFO& record)
{
    std::uint32_t readResult = 0;
    if (record.ADF == 0 && record.Sheetfed == 0)
        return 0;
    bool sensing = false;
    bool value = false;
    bool readable = false;
    if (record.Flatbed != 0) {
        Q480_READ_OR_FAIL(readable = ReadBool(session, CAP_AUTOMATICSENSEMEDIUM, value, readResult));
        if (readable && value) {
            sensing = true;
            // While sensing, the feeder is switched on so that its loaded state can be asked for
            // below. A refusal is not checked, since that read then decides.
            session.SetCapOneValue(OneValue(CAP_FEEDERENABLED, TWTY_BOOL, Bool(true)));
        }
    }
    if (!sensing) {
        Q480_READ_OR_FAIL(readable = ReadBool(session, CAP_FEEDERENABLED, value, readResult));
        // With the feeder off or unreadable there is no feeder state to look at, and the record's
        // ScanHardware is kept.
        if (!readable || !value)
            return 0;
    }
    std::string source;
    std::uint16_t type = 0;
    readResult = session.GetCapStringCurrent(CUSTCAP_SCANSOURCE, source, type);
    if (readResult == kResultBummer)
        return KPHARDWARE_STATUS_FAIL;
    // The feeder is in use but the selected source is the flatbed, so the first other source with
    // its camera enabled is selected instead.
    if (readResult == 0 && type == TWTY_STR255 && source.find("Flatbed") != std::string::npos) {
        std::vector<std::string> sources;
        int current = -1;
        if (session.GetCapStrings(CUSTCAP_SCANSOURCE, sources, current, type) == 0) {
            for (const std::string& name : sources) {
                if (name.find("Flatbed") != std::string::npos)
                    continue;
                session.SetCapString(CUSTCAP_SCANSOURCE, TWTY_STR255, name);
                // The state is read after the selection because it is asked of the source just
                // selected. Leaving the loop keeps that source selected.
                if (ReadBool(session, CAP_CAMERAENABLED, value, readResult) && value)
                    break;
            }
        }
    }
    bool loaded = false;
    Q480_READ_OR_FAIL(readable = ReadBool(session, CAP_FEEDERLOADED, loaded, readResult));
    if (!readable)
        return 0;
    // Paper in the feeder settles the matter; a sheet-fed device takes precedence over an ADF when
    // the record names both.
    if (loaded) {
        record.ScanHardware = record.Sheetfed != 0 ? KPSCANHRDW_SHEETFED : KPSCANHRDW_ADF;
        return 0;
    }
    bool autoFeed = true;
    bool manualFeed = false;
    Q480_READ_OR_FAIL(readable = ReadBool(session, CAP_AUTOFEED, autoFeed, readResult));
    // Automatic feeding switched off means that sheets are put in by hand. Endorser then takes the
    // mode, the same field from which ConfigureScan sends it.
    if (readable && !autoFeed) {
        manualFeed = true;
        std::int32_t manual = 0;
        Q480_READ_OR_FAIL(readable = ReadUint16(session, CUSTCAP_MANUALFEED, manual, readResult));
        if (readable)
            record.Endorser = manual;
    }
    // With sensing on, an empty feeder points to the flatbed, unless a sheet is still to be fed by
    // hand.
    if (record.Flatbed != 0 && sensing) {
        if (!manualFeed)
            record.ScanHardware = KPSCANHRDW_FLATBED;
        return 0;
    }
    return manualFeed ? 0 : KPHARDWARE_STATUS_ADF_EMPTY;
}

// The reverse of the double feed step in ConfigureScan. Both fields are cleared first, so a device
// other than an ADF, or a capability that cannot be read, reports detection off.
KPSTATUS ReadDoubleFeedState(DsConnection& session, KPSCANINFO& record)
{
    record.AutoBack &= ~0x300;
    record.ScanDirection = 0;
    if (record.ScanHardware != KPSCANHRDW_ADF)
        return 0;
    std::uint32_t readResult = 0;
    std::int32_t value = 0;
    bool readable = false;
    Q480_READ_OR_FAIL(readable = ReadUint16(session, CAP_DOUBLEFEEDDETECTION, value, readResult));
    if (readable && value == TWDF_ULTRASONIC) {
        record.AutoBack |= 0x100;
        Q480_READ_OR_FAIL(readable = ReadUint16(session, CAP_DOUBLEFEEDDETECTIONRESPONSE, value, readResult));
        if (readable && value == TWDP_STOP)
            record.ScanDirection = 1;
    }
    return 0;
}

// Fills the record from the source's own resolution, frame and pixel type. Failures other than an
// exception keep the record's values, and the line size is worked out from whatever then stands
// there.
KPSTATUS ReadScanGeometry(DsConnection& session, KPSCANINFO& record)
{
    CapValue resolution;
    std::uint16_t type = 0;
    const std::uint32_t read = session.GetCapCurrent(ICAP_XRESOLUTION, resolution, type);
    if (read == kResultBummer)
        return KPHARDWARE_STATUS_FAIL;
    if (read == 0 && type == TWTY_FIX32)
        record.Xresolution = record.Yresolution = resolution.ToInt32();
    TW_IMAGELAYOUT layout{};
    const std::uint32_t result = session.GetImageLayout(layout);
    if (result == kResultBummer)
        return KPHARDWARE_STATUS_FAIL;
    auto pixels = [&](TW_FIX32 edge) {
        // The fixed-point edge holds inches times 65536, so 8.5 inches at 300 per inch give 2550.
        // Top and bottom use Xresolution too, as a successful read above sets both resolutions
        // alike.
        return static_cast<std::int32_t>(CapValue::FromFix32(edge).Raw() * record.Xresolution / 65536);
    };
    if (result == 0) {
        record.Window = {pixels(layout.Frame.Left), pixels(layout.Frame.Top), pixels(layout.Frame.Right),
                         pixels(layout.Frame.Bottom)};
        // The window holds edges here, not sizes, so the width is right minus left and the line
        // count bottom minus top.
        record.WidthPixels = Saturated(static_cast<std::int64_t>(record.Window.xExtent) - record.Window.xPos);
        record.Lines = Saturated(static_cast<std::int64_t>(record.Window.yExtent) - record.Window.yPos);
    }
    CapValue pixelType;
    if (session.GetCapCurrent(ICAP_PIXELTYPE, pixelType, type) == 0 && type == TWTY_UINT16)
        record.PixelBits = pixelType.Raw() == TWPT_GRAY ? 8 : pixelType.Raw() == TWPT_RGB ? 24 : 1;
    // Has to come after both the width and the pixel type are known.
    record.WidthBytes = WidthBytesOf(record.WidthPixels, record.PixelBits);
    return 0;
}

KPSTATUS SetCompression(DsConnection& session, const KPSCANINFO& record)
{
    Q480_MAP(session.SetCapOneValue(OneValue(ICAP_COMPRESSION, TWTY_UINT16, Whole(JpegCompressionOf(record)))));
    // No quality is passed, so the source keeps the one it has.
    return WantsJpegTransfer(record) ? SetJpegTransfer(session, std::nullopt) : 0;
}

// JPEG set on every source but the monochrome ones; bit 0x1 of Compression cleared when none took it.
KPSTATUS ApplyCompressionToSources(DsConnection& session, KPSCANINFO& record)
{
    std::string first;
    std::uint16_t type = 0;
    // Without a readable scan source there is nothing to go through; clearing the bit turns a
    // Compression of 1 into 0, and the record no longer asks for JPEG.
    if (session.GetCapStringCurrent(CUSTCAP_SCANSOURCE, first, type) != 0 || type != TWTY_STR255) {
        record.Compression &= ~0x1;
        return 0;
    }
    std::vector<std::string> sources;
    int current = -1;
    session.GetCapStrings(CUSTCAP_SCANSOURCE, sources, current, type);
    bool taken = false;
    for (const std::string& name : sources) {
        if (name.find("Mono") != std::string::npos)
            continue;
        // The compression that follows goes to the source selected here, so the selection has to
        // come first in each round.
        session.SetCapString(CUSTCAP_SCANSOURCE, TWTY_STR255, name);
        if (const KPSTATUS status = SetCompression(session, record); status != 0)
            return status;
        taken = true;
    }
    // Puts back the source that was selected on entry; the reads that follow in ConfigureDsData
    // depend on it.
    session.SetCapString(CUSTCAP_SCANSOURCE, TWTY_STR255, first);
    if (!taken)
        record.Compression &= ~0x1;
    return 0;
}

// Sets the same bit that SetRotation takes for a 90 degree turn with a flipped back side. Other
// values leave the bit as it was.
KPSTATUS ReadBackSideRotation(DsConnection& session, KPSCANINFO& record)
{
    std::uint32_t readResult = 0;
    std::int32_t value = 0;
    bool readable = false;
    Q480_READ_OR_FAIL(readable = ReadUint16(session, CUSTCAP_BACKSIDEROTATION, value, readResult));
    if (readable && (value == 1 || value == 3))
        record.AutoBack |= 0x4000;
    return 0;
}

} // namespace

// Reads the state under the same conditions that ConfigureScan uses to set it. When the capability
// cannot be read, the record's Duplex stays.
KPSTATUS ReadDuplexState(DsConnection& session, KPSCANINFO& record)
{
    if (!IsFeeder(record.ScanHardware)) {
        record.Duplex = 0;
        return 0;
    }
    if (record.ADF > 1 || record.Sheetfed > 1) {
        std::uint32_t readResult = 0;
        bool duplex = false;
        bool readable = false;
        Q480_READ_OR_FAIL(readable = ReadBool(session, CAP_DUPLEXENABLED, duplex, readResult));
        if (readable)
            record.Duplex = duplex ? 1 : 0;
    }
    return 0;
}

// The opposite direction to ConfigureScan: the source's stored settings lead, and the record is
// filled in from them. A marker in Value says that Negative and Mirror carry the length and the
// address of a settings block to load first.
KPSTATUS CTWAINwrap::ConfigureDsData(KPSCANINFO& record)
{
    DsConnection* found = Session();
    if (!found)
        return KPHARDWARE_STATUS_FAIL;
    DsConnection& session = *found;
    record.Endorser = 0;
    const bool marked = record.Value == CUSTDSDATA_MARKER || record.Value == CUSTDSDATA_MARKER_DUPLEX;
    const bool duplexMarker = record.Value == CUSTDSDATA_MARKER_DUPLEX;
    if (marked) {
        // The marker is no address, while ReadOptions takes Value for one, so it is cleared before
        // anything else uses the record.
        record.Value = 0;
        if (record.Negative != 0 && record.Mirror != 0)
            Q480_MAP(session.SetCustomDsData(static_cast<std::uint32_t>(record.Negative),
                                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(
                                                 static_cast<std::uint32_t>(record.Mirror)))));
    }
    // These three come after the settings block, which could otherwise replace them with its own
    // values.
    Q480_MAP(SetIndicatorsOff(session));
    Q480_MAP(session.SetCapOneValue(OneValue(ICAP_XFERMECH, TWTY_UINT16, Whole(TWSX_MEMORY))));
    Q480_MAP(session.SetCapOneValue(OneValue(CAP_XFERCOUNT, TWTY_INT16, Whole(-1))));
    if (const KPSTATUS selected = SelectScanSource(session, record); selected != 0)
        return selected;
    // With the duplex marker the record's Duplex overrules the loaded settings; with the plain one
    // the settings win. A refusal is not checked here, since ReadDuplexState reads the real state
    // back afterwards.
    if (duplexMarker && IsFeeder(record.ScanHardware)) {
        std::uint32_t readResult = 0;
        bool duplex = false;
        bool readable = false;
        Q480_READ_OR_FAIL(readable = ReadBool(session, CAP_DUPLEXENABLED, duplex, readResult));
        if (readable && duplex != (record.Duplex != 0))
            session.SetCapOneValue(OneValue(CAP_DUPLEXENABLED, TWTY_BOOL, Bool(record.Duplex != 0)));
    }
    // Runs after SelectScanSource because the duplex and double feed steps depend on ScanHardware.
    // The first step that fails ends the call, and its status is returned.
    for (KPSTATUS (*step)(DsConnection&, KPSCANINFO&) :
         {ReadDuplexState, ReadDoubleFeedState, ApplyCompressionToSources, ReadScanGeometry, ReadBackSideRotation}) {
        if (const KPSTATUS status = step(session, record); status != 0)
            return status;
    }
    return 0;
}

} // namespace hwbridge
