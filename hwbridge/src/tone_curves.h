// Tone curves for VRS gamma: the brightness and contrast curve, this model's fixed curve, and
// the optional bend of ApplyTuneGammaForVRS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hwbridge {

// The generic curve: `length` entries (below 65536: 256 of 8 bits; else 65536 of 16 bits).
bool BuildGenericToneCurve(std::int32_t intensity, std::int32_t contrast, void* curve, std::size_t length);
// This model's fixed 256-entry curve.
bool BuildModelToneCurve(void* curve, std::size_t length);
// One level bent by brightness, gamma and contrast (0..255 each but gamma).
int ToneCurvePoint(int input, int brightness, double gamma, int contrast);
// Rewrites a 256-entry curve when HKLM "SOFTWARE\Corvane\Pushlet 4.0\Global\TuneGammaForVRS"
// value Enabled (64-bit view) is the DWORD 1.
void ApplyTuneGammaForVRS(std::uint8_t (&curve)[256], std::int32_t intensity, std::int32_t contrast);

} // namespace hwbridge
