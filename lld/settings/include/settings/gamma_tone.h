// Folding a source's tone (brightness, contrast, gamma, white and black level) into its gamma tables.
#pragma once

#include <array>
#include <cstddef>

#include "platform/types.h"

// The gamma area of one source: red, green and blue tables of 512 bytes. In the 8-bit form entry
// e is byte e (bytes 256-511 unused); in the 16-bit form it is the pair 2e, 2e+1, value second.
inline constexpr std::size_t kGammaTableBytes = 512;
inline constexpr std::size_t kGammaTableCount = 3;
inline constexpr std::size_t kGammaTablesUsedBytes = kGammaTableBytes * kGammaTableCount;

struct ChannelTone {
    BYTE brightness = 128;
    BYTE contrast = 128;
    double gamma = 1.0;
};
// Red, green, blue.
using ToneValues = std::array<ChannelTone, kGammaTableCount>;

// Per-channel tone from the main and the channel's own settings: brightness and contrast are
// main - 128 + channel, limited to 0..255; gamma is main x channel.
ChannelTone CombineChannelTone(int mainBrightness, int mainContrast, double mainGamma, int brightness, int contrast,
                               double gamma);

// Rewrites the three tables of gamma (kGammaTablesUsedBytes bytes): a ramp to full scale above a
// knee found from the white level (none at 255), then the tone curve, then values below the black
// level become 0. A colour source searches all three tables for the knee, others the red one.
void ShapeGammaTables(BYTE* gamma, bool colour, bool longTables, BYTE whiteLevel, BYTE blackLevel,
                      const ToneValues& tone);
