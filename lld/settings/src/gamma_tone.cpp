// Gamma tables of a source: loading them, reading the tone values, and shaping the tables.
#include "settings/gamma_tone.h"

#include <algorithm>
#include <cmath>

#include "current_node_paths.h"
#include "settings/scanner_settings_eng.h"

namespace {

// Reads a source's gamma tables, colour matrix and tone values from the settings document, and
// reshapes the tables in place. The loader fills three table slots even for gray, and the tone
// reader likewise yields one tone per slot, so the shaping step can treat gray and colour alike.
// Shaping takes the loaded entries as its input and overwrites them, so the tables must be loaded
// first and shaped once: a second pass would apply the tone again.
constexpr int kEntries = 256;
constexpr int kMaxKnee = 150;
constexpr int kKneeBelowThreshold = 30;

// Entry e of table t in either form.
BYTE& Entry(BYTE* gamma, std::size_t table, int e, bool longTables)
{
    // The stride between tables is the same in both forms. With long tables only the second byte
    // of each two-byte entry is reached, and the first keeps its content.
    BYTE* base = gamma + table * kGammaTableBytes;
    return longTables ? base[2 * e + 1] : base[e];
}

BYTE ClampByte(int value) { return static_cast<BYTE>(std::clamp(value, 0, 255)); }

} // namespace

ChannelTone CombineChannelTone(int mainBrightness, int mainContrast, double mainGamma, int brightness, int contrast,
                               double gamma)
{
    // 128 is neutral for brightness and contrast, so only the offsets add up: main 148 with
    // channel 118 gives 138. Sums outside 0..255 are clamped, while the gammas multiply unclamped.
    return ChannelTone{ClampByte(mainBrightness - 128 + brightness), ClampByte(mainContrast - 128 + contrast),
                       mainGamma * gamma};
}

void ShapeGammaTables(BYTE* gamma, bool colour, bool longTables, BYTE whiteLevel, BYTE blackLevel,
                      const ToneValues& tone)
{
    // A white level of 255 leaves the loaded curve without a ramp; tone and black level still
    // apply.
    const bool ramp = whiteLevel != 255;
    int knee = kEntries; // no entry above the knee without a ramp
    std::array<float, kGammaTableCount> slope{1.0F, 1.0F, 1.0F};
    std::array<float, kGammaTableCount> kneeValue{}; // the loaded value each ramp starts from

    if (ramp) {
        const BYTE threshold = static_cast<BYTE>(whiteLevel - 10);
        const std::size_t searched = colour ? kGammaTableCount : 1;
        std::array<int, kGammaTableCount> reach{-1, -1, -1}; // first entry at the threshold
        knee = kMaxKnee;
        for (std::size_t t = 0; t < searched; ++t) {
            for (int e = 0; e < kEntries && reach[t] < 0; ++e) {
                if (Entry(gamma, t, e, longTables) >= threshold) reach[t] = e;
            }
            // The earliest table to reach the threshold sets one knee for all three. With white
            // level 210 and a table where entry e holds e, the threshold 200 is reached at entry
            // 200, and the knee stays at its cap of 150; with level 180 it moves to 140.
            if (reach[t] >= 0) knee = std::min(knee, reach[t] - kKneeBelowThreshold);
        }
        // A table reaching the threshold early would put the knee before the first entry.
        knee = std::max(knee, 0);
        // Taken before the final loop, which overwrites the knee entry with its toned value.
        for (std::size_t t = 0; t < kGammaTableCount; ++t) kneeValue[t] = Entry(gamma, t, knee, longTables);
        for (std::size_t t = 0; t < searched; ++t) {
            if (reach[t] < 0) continue;
            // The ramp hits 255 where the table reached the threshold: from 150 at knee 150 to
            // entry 200 the slope is 105 / 50 = 2.1. The minimum distance of 1 prevents a division
            // by zero when entry 0 already reaches it.
            slope[t] = (255.0F - kneeValue[t]) / static_cast<float>(std::max(1, reach[t] - knee));
        }
    }

    // The ramp continues the loaded curve from the knee and the tone is applied once to the whole
    // curve (a ramp from the knee's toned value, toned again, would jump at the knee).
    for (std::size_t t = 0; t < kGammaTableCount; ++t) {
        for (int e = 0; e < kEntries; ++e) {
            BYTE& entry = Entry(gamma, t, e, longTables);
            int value = entry;
            if (e > knee) {
                value = static_cast<int>(
                    std::roundf(std::min(255.0F, kneeValue[t] + static_cast<float>(e - knee) * slope[t])));
            }
            value = ToneCurveValue(ClampByte(value), tone[t].brightness, tone[t].contrast, tone[t].gamma);
            // The black level is compared with the toned value: at level 16, a result of 15
            // becomes 0 and 16 stays.
            if (value < blackLevel) value = 0;
            entry = ClampByte(value);
        }
    }
}

bool CScannerSettings_Eng::LoadSourceTables(MSXML6StoreBSTR& store, bool colour, ImageSourceTables& tables)
{
    using settings_paths::TextBelow;
    struct Table {
        const char16_t* path;
        const char16_t* missing;
        const char16_t* unparsable;
    };
    static constexpr Table kColourTables[] = {
        {u"Gamma/EightBit/Red", u"ConvertXmlToSettings cannot find red gamma table",
         u"ConvertXmlToSettings failed to parse red gamma table"},
        {u"Gamma/EightBit/Green", u"ConvertXmlToSettings cannot find green gamma table",
         u"ConvertXmlToSettings failed to parse green gamma table"},
        {u"Gamma/EightBit/Blue", u"ConvertXmlToSettings cannot find blue gamma table",
         u"ConvertXmlToSettings failed to parse blue gamma table"},
    };
    static constexpr Table kGrayTable = {u"Gamma/EightBit/Gray", u"ConvertXmlToSettings cannot find gray gamma table",
                                         u"ConvertXmlToSettings failed to parse gray gamma table"};

    for (std::size_t t = 0; t < kGammaTableCount; ++t) {
        // For gray, the same text is parsed into all three slots. A failure returns at once,
        // leaving the slots already parsed filled.
        const Table& table = colour ? kColourTables[t] : kGrayTable;
        const auto text = TextBelow(store, table.path);
        if (!text) {
            Q480_LOG_ERROR(table.missing);
            return false;
        }
        if (!ParseGamma(text->c_str(), tables.gamma.data() + t * kGammaTableBytes)) {
            Q480_LOG_ERROR(table.unparsable);
            return false;
        }
    }

    // The matrix is required for gray sources too.
    const auto matrix = TextBelow(store, u"Matrix/TwelveBitMatrix");
    if (!matrix) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find 3x3 matrix");
        return false;
    }
    if (!ParseMatrix(matrix->c_str(), tables.matrix.data())) {
        Q480_LOG_ERROR(u"ConvertXmlToSettings failed to parse 3x3 matrix");
        return false;
    }
    return true;
}

bool CScannerSettings_Eng::ReadToneValues(MSXML6StoreBSTR& store, bool colour, ToneValues& tone)
{
    using settings_paths::Below;
    // Brightness, contrast and gamma of one channel (the element suffix selects it).
    auto readChannel = [&](const std::u16string& suffix, ChannelTone& out) {
        // A suffix such as [@DependsOnValue='Red'] goes between the element name and /Range/Value.
        // The fallback of -1 makes a missing value fail like a negative one.
        const int brightness = store.GetValueInt(Below(store, u"Brightness" + suffix + u"/Range/Value").c_str(), -1);
        if (brightness < 0) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Brightness value");
            return false;
        }
        const int contrast = store.GetValueInt(Below(store, u"Contrast" + suffix + u"/Range/Value").c_str(), -1);
        if (contrast < 0) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Contrast value");
            return false;
        }
        const auto gamma = settings_paths::TextBelow(store, u"GammaCorrection" + suffix + u"/Range/Value");
        if (!gamma) {
            Q480_LOG_ERROR(u"ConvertXmlToSettings failed to find current Gamma value");
            return false;
        }
        out = ChannelTone{ClampByte(brightness), ClampByte(contrast), ParseDoubleC(gamma->c_str())};
        return true;
    };

    tone = ToneValues{};
    // Only the presence of a channel selection matters here, not its value. Without one, a colour
    // source takes the single tone below.
    if (colour && settings_paths::TextBelow(store, u"RGBChannel/Enum/Value")) {
        std::array<ChannelTone, 4> read{}; // Main, Red, Green, Blue
        static constexpr const char16_t* kChannels[] = {u"Main", u"Red", u"Green", u"Blue"};
        for (std::size_t n = 0; n < read.size(); ++n) {
            if (!readChannel(std::u16string(u"[@DependsOnValue='") + kChannels[n] + u"']", read[n])) return false;
        }
        // Index 0 holds Main, hence the shift by one. The result is written only after all four
        // reads succeed, so a failure leaves the default tones.
        for (std::size_t c = 0; c < kGammaTableCount; ++c) {
            tone[c] = CombineChannelTone(read[0].brightness, read[0].contrast, read[0].gamma, read[c + 1].brightness,
                                         read[c + 1].contrast, read[c + 1].gamma);
        }
        return true;
    }
    ChannelTone single;
    if (!readChannel(u"", single)) return false;
    tone = {single, single, single};
    return true;
}
