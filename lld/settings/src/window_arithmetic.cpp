// Integer arithmetic of the window descriptors.
#include "settings/window_arithmetic.h"

#include <algorithm>
#include <cstdint>

// Picks which document source fills which window record, turns a frame into window coordinates,
// and packs counts and levels into the narrow engine fields. Frame sizes come in mils and leave in
// 1/1200 inch, so the factor 12/10 and its inverse recur. Line and pixel counts are first rounded
// to the engine's granules, then split into a low word and a high byte. The functions keep no
// state between calls; results go back by value or into the window passed in. With two or three
// sources, a source tested as a feeder takes the last place only when no later index qualifies.
SourceRoles ChooseSourceRoles(std::size_t count, const std::function<std::u16string(std::size_t)>& typeOf,
                              const std::function<std::u16string(std::size_t)>& idOf)
{
    const auto feeder = [&](std::size_t i) { return typeOf(i) == u"Feeder"; };
    const auto rearTray = [&](std::size_t i) { return idOf(i) == u"RearTray"; };
    if (count <= 1) return SourceRoles{0, std::nullopt, std::nullopt};
    if (count == 2) return feeder(1) ? SourceRoles{1, 0, std::nullopt} : SourceRoles{0, 1, std::nullopt};
    if (!feeder(2)) return rearTray(1) ? SourceRoles{0, 1, 2} : SourceRoles{1, 0, 2};
    if (!feeder(1)) return rearTray(2) ? SourceRoles{0, 2, 1} : SourceRoles{2, 0, 1};
    return rearTray(1) ? SourceRoles{2, 1, 0} : SourceRoles{1, 2, 0};
}

FrameWindow ComputeFrameWindow(const FrameGeometry& frame)
{
    FrameWindow out;
    // Window fields are 32-bit unsigned; the centring rule wraps as they do.
    std::uint32_t xStart = static_cast<std::uint32_t>(static_cast<long long>(frame.left) * 12 / 10);
    // The product is formed in 64 bits, then narrowed; 1000 mils become 1200 units.
    std::uint32_t yStart = static_cast<std::uint32_t>(static_cast<long long>(frame.top) * 12 / 10);
    long long width = frame.width;
    const long long margin = frame.margin;
    const std::uint32_t margin1200 = static_cast<std::uint32_t>(margin * 12 / 10);

    const auto centreOnFeeder = [&] {
        if (frame.flatbed || !frame.centre) return;
        if (xStart == 0) {
            // maxWidth counts 1/300 inch, hence the factor 4: maxWidth 2550 and width 4000 mils
            // give (10200 - 4800) / 2 = 2700.
            xStart = (4U * frame.maxWidth - static_cast<std::uint32_t>(width * 12 / 10)) / 2;
        } else if (frame.overscanOffset != 0) {
            xStart += frame.overscanOffset;
        }
    };
    if (frame.horizontal) {
        // Centring comes before widening, so the margin is taken off an already centred start.
        centreOnFeeder();
        width += 2 * margin;
        if (xStart < margin1200) {
            // Less than a margin is free on the left, so only that part is added there: margin
            // 100, xStart 60 and width 4000 give 4200 - 100 + 50 = 4150.
            width = width - margin + xStart * 10LL / 12;
            xStart = 1;
        } else {
            xStart -= margin1200;
        }
    }
    // Converts 1/300 inch to mils: 2550 gives 8500.
    const long long limit = frame.maxWidth * 40LL / 12;
    out.requestedWidth = width;
    if (width > limit) {
        const DWORD widest =
            (frame.horizontal && frame.overscanMaxWidth != 0) ? frame.overscanMaxWidth : frame.maxWidth;
        width = widest * 40LL / 12;
        xStart = 1;
        out.widthClipped = true;
    } else {
        centreOnFeeder();
    }

    long long length = frame.length;
    if (frame.vertical) {
        if (frame.adf) {
            // Lead and trail count 1/600 inch: 60 + 60 adds 200 mils. The feeder path leaves
            // yStart alone.
            length += (static_cast<long long>(frame.lead) + frame.trail) * 10 / 6;
        } else if (yStart < margin1200) {
            // Above the frame only yStart is available: margin 100 and yStart 60 add 100 + 50
            // mils.
            length += margin + yStart * 10LL / 12;
            yStart = 0;
        } else {
            length += 2 * margin;
            yStart -= margin1200;
        }
    }
    if (frame.flatbed) {
        const long long maxLength = frame.maxLength * 40LL / 12;
        if (yStart + length > maxLength) {
            if (yStart < 4LL * frame.maxLength) {
                length = (4LL * frame.maxLength - yStart) * 10 / 12;
            } else {
                length = maxLength;
                yStart = 0;
            }
        }
    }
    if (frame.setLength != -1) length = frame.setLength; // the merge admits no other value of 0 or below

    out.xStart = xStart;
    out.yStart = yStart;
    out.widthMils = width;
    out.width = static_cast<DWORD>(width * 12 / 10);
    out.length = static_cast<DWORD>(length * 12 / 10);
    // Mils times dpi over 1000: 11000 mils at 300 dpi are 3300 lines.
    out.expectedLines = static_cast<DWORD>(length * frame.resolution / 1000);
    return out;
}

// Rounds up. A duplex count holds both sides, so the doubled granule keeps each half a multiple of
// align: 1001 lines with align 8 become 1008.
unsigned long long AlignLines(unsigned long long lines, bool duplex, DWORD align)
{
    if (align <= 1) return lines;
    const unsigned long long granule = duplex ? 2ULL * align : align;
    return (lines + granule - 1) / granule * granule;
}

// Same granule as AlignLines, but rounding down: 1001 duplex lines with align 8 become 992.
unsigned long long AlignLinesDown(unsigned long long lines, bool duplex, DWORD align)
{
    if (align <= 1) return lines;
    const unsigned long long granule = duplex ? 2ULL * align : align;
    return lines / granule * granule;
}

// Bounds 0 and 1 mean no rounding, which also avoids dividing by zero; 2550 with bound 32 gives
// 2560.
unsigned long long RoundUpToBound(unsigned long long pixels, DWORD bound)
{
    if (bound <= 1) return pixels;
    return (pixels + bound - 1) / bound * bound;
}

// Holds 24 bits; higher ones are dropped. 70000 is stored as 4464 and high byte 1.
void SetBytesPerLine(EngineWindow& window, unsigned long long bytes)
{
    window.PixelNum = static_cast<WORD>(bytes & 0xFFFF);
    window.HiBytePixelNum = static_cast<BYTE>(bytes >> 16);
}

void SetLineCount(EngineWindow& window, unsigned long long lines)
{
    window.LineNum = static_cast<WORD>(lines & 0xFFFF);
    window.HiByteLineNum = static_cast<BYTE>(lines >> 16);
}

// Reverses the split made by SetLineCount.
unsigned long long LineCount(const EngineWindow& window)
{
    return window.LineNum + (static_cast<unsigned long long>(window.HiByteLineNum) << 16);
}

// Two straight pieces meet at ratio 50. With limits 20 and 90, ratio 25 gives 35 and ratio 75
// gives 70; larger results stop at the maximum.
BYTE JpegQuality(BYTE ratio, BYTE minimum, BYTE maximum)
{
    const int r = ratio;
    const int low = minimum;
    const int high = maximum;
    int quality = r <= 50 ? low + (50 - low) * r / 50 : (high - 50) * (r - 50) / 50 + 50;
    quality = std::max(low, std::min(quality, high));
    // A compressed window must never ask for quality 0.
    return static_cast<BYTE>(std::clamp(quality, 1, 100));
}

// Scales percent to 0..255, so 50 gives 127. Zero or less gives 1, because 0 in the window means
// that discarding is off.
BYTE BlankPageLevel(int thresholdPercent)
{
    const long long level = static_cast<long long>(thresholdPercent) * 255 / 100;
    return level <= 0 ? 1 : static_cast<BYTE>(std::min<long long>(level, 255));
}

// Masks 1 to 15 spread over 17 to 255; zero and negative masks count as 1.
BYTE FilterLevel(int mask) { return static_cast<BYTE>(std::max(mask, 1) * 17); }

BYTE ColorDropoutBits(const std::u16string& dropout)
{
    if (dropout == u"Red") return 0x08;
    if (dropout == u"Green") return 0x10;
    if (dropout == u"Blue") return 0x18;
    return 0x30;
}
