// Tone curves: generic brightness and contrast, the model's table, and the VRS bend.
#include "tone_curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/registry.h"
#include "twain_wrap.h"

namespace hwbridge {

namespace {

// Fills the lookup tables that map an input level to an output level. The CTWAINwrap adapter
// computes its table from the record's intensity and contrast, while CTWAINwrapOver copies the
// fixed table below and ignores the record. ApplyTuneGammaForVRS then works on a finished
// 256-entry table, rewriting it in place through ToneCurvePoint if the registry switch is on.
constexpr std::uint8_t kModelCurve[256] = {
    64,  64,  64,  64,  65,  67,  69,  70,  72,  73,  75,  76,  78,  79,  80,  82,
    83,  85,  86,  87,  89,  90,  91,  92,  94,  95,  96,  97,  98,  100, 101, 102,
    103, 104, 105, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 118, 119, 120,
    121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136,
    137, 138, 139, 139, 140, 141, 142, 143, 144, 145, 146, 146, 147, 148, 149, 150,
    151, 152, 152, 153, 154, 155, 157, 157, 158, 159, 160, 161, 161, 162, 163, 164,
    165, 165, 166, 167, 168, 169, 169, 170, 171, 172, 172, 173, 174, 175, 175, 176,
    177, 178, 178, 179, 180, 181, 181, 182, 183, 183, 184, 185, 186, 186, 187, 188,
    189, 190, 191, 191, 192, 193, 193, 194, 195, 195, 196, 197, 198, 198, 199, 200,
    200, 201, 202, 202, 203, 204, 204, 205, 206, 206, 207, 208, 208, 209, 209, 210,
    211, 211, 212, 213, 213, 214, 215, 215, 216, 217, 218, 218, 219, 220, 220, 221,
    222, 222, 223, 223, 224, 225, 225, 226, 226, 227, 228, 228, 229, 230, 230, 231,
    231, 232, 233, 233, 234, 234, 235, 236, 236, 237, 237, 238, 238, 239, 240, 240,
    241, 241, 242, 243, 244, 244, 245, 245, 246, 247, 247, 248, 248, 249, 249, 250,
    251, 251, 252, 252, 253, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

constexpr char16_t kTuneGammaKey[] = u"SOFTWARE\\Corvane\\Pushlet 4.0\\Global\\TuneGammaForVRS";

bool TuneGammaEnabled()
{
    HKEY key = nullptr;
    // KEY_WOW64_64KEY makes a 32-bit process read the same key as a 64-bit one. A key that cannot
    // be opened counts as switched off.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTuneGammaKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    // size goes in as the room available and comes back as the bytes stored, so the test below can
    // refuse a value of another type or length.
    const bool read = RegQueryValueExW(key, u"Enabled", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                      ERROR_SUCCESS;
    RegCloseKey(key);
    return read && type == REG_DWORD && size == sizeof(value) && value == 1;
}

// A percentage (held to 0..100) scaled to 0..255. 100 would give 256, which wraps in 8 bits and
// makes the curve divide by zero: it is held at 255.
int ScaledPercent(std::int32_t percent) { return std::min(std::clamp(percent, 0, 100) * 256 / 100, 255); }

} // namespace

bool BuildGenericToneCurve(std::int32_t intensity, std::int32_t contrast, void* curve, std::size_t length)
{
    if (length < 256)
        return false;
    // From 65536 up, 65536 entries of 16 bits are written, so the buffer needs 131072 bytes. Any
    // smaller length gets just 256 bytes written.
    const bool wide = length >= 65536;
    const std::size_t entries = wide ? 65536 : 256;
    const double maximum = wide ? 65535.0 : 255.0;
    const double b = std::clamp(intensity, 10, 90);
    // The limits keep the slope finite: contrast 100 would make r zero and divide by it, and 0
    // would take the tangent at a right angle.
    const double c = std::clamp(contrast, 10, 90);
    const float o = static_cast<float>(entries - 1);
    const float m = static_cast<float>(entries / 2);
    const double quarter = std::numbers::pi / 4;
    // r is the inverse slope: contrast 50 gives tan 45° = 1, and 90 gives tan 9°, about 0.16, a
    // steep curve.
    const double r = std::tan((50 - c) * 2 * quarter / 100 + quarter);
    const double t = m * r;
    const double u = m + t;
    // Intensity shifts the input: for 256 entries, 50 gives 0 and 90 gives 0.9 * 255 - 127.5 =
    // 102.
    const double v = b / 100 * o - o * 0.5;
    for (std::size_t i = 0; i < entries; ++i) {
        const double w = std::clamp(static_cast<double>(i) + v, 0.0, static_cast<double>(o));
        double a = 0;
        // Only the band of t either side of the middle slopes; below it the output is 0, above it
        // the maximum. With both settings at 50 the band spans the table and each entry equals its
        // index.
        if (w > m - t && w < u)
            a = (w - m) / r + m;
        else if (w >= u)
            a = o;
        // Just below u the line nears 256 in the 8-bit case, which would not fit the entry without
        // this limit.
        const double entry = std::min(std::trunc(a + 0.5), maximum);
        if (wide)
            static_cast<std::uint16_t*>(curve)[i] = static_cast<std::uint16_t>(entry);
        else
            static_cast<std::uint8_t*>(curve)[i] = static_cast<std::uint8_t>(entry);
    }
    return true;
}

bool BuildModelToneCurve(void* curve, std::size_t length)
{
    if (length < 256)
        return false;
    std::copy(std::begin(kModelCurve), std::end(kModelCurve), static_cast<std::uint8_t*>(curve));
    return true;
}

int ToneCurvePoint(int input, int brightness, double gamma, int contrast)
{
    const double e = (brightness - 128) / 128.0;
    const double f = input / 255.0;
    // Darkening scales the level towards 0, lightening moves it towards 1: level 0.4 with e = 0.5
    // becomes 0.7.
    const double g = e < 0 ? (e + 1) * f : (1 - f) * e + f;
    const double p = (contrast - 128) / 128.0;
    // The upper half is mirrored onto the lower, so one power curve bends both ends symmetrically
    // about 0.5.
    double h = g > 0.5 ? 1 - g : g;
    if (h < 0)
        h = 0;
    // Contrast 128 gives exponent 1, no change. Contrast 192 gives 2, so level 0.25 drops to
    // 0.125; contrast 0 gives 0, which flattens every level to 0.5. Contrast 256 would divide by
    // zero.
    const double k = p < 0 ? p + 1 : 1 / (1 - p);
    const double l = std::pow(2 * h, k) * 0.5;
    const double s = g > 0.5 ? 1 - l : l;
    return static_cast<int>(std::pow(s, 1 / gamma) * 255);
}

void ApplyTuneGammaForVRS(std::uint8_t (&curve)[256], std::int32_t intensity, std::int32_t contrast)
{
    if (!TuneGammaEnabled())
        return;
    // A setting of 50 becomes 128, the neutral point of ToneCurvePoint.
    const int brightness = ScaledPercent(intensity);
    const int steepness = ScaledPercent(contrast);
    // Each entry is its own input, so the bend adds to the curve already there, and a second call
    // would bend it again.
    for (std::uint8_t& entry : curve)
        entry = static_cast<std::uint8_t>(std::clamp(ToneCurvePoint(entry, brightness, 1.0, steepness), 0, 255));
}

bool CTWAINwrap::BuildToneCurve(int, const KPSCANINFO& record, void* curve, std::size_t length)
{
    return BuildGenericToneCurve(record.Intensity, record.Contrast, curve, length);
}

bool CTWAINwrapOver::BuildToneCurve(int, const KPSCANINFO&, void* curve, std::size_t length)
{
    return BuildModelToneCurve(curve, length);
}

} // namespace hwbridge
