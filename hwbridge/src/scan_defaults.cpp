// This model's default scan information record.
#include "scan_defaults.h"

namespace hwbridge {

// Builds the record that FinalConstruct stores as the scanner's default and GetDefaults later
// copies out; fields not assigned here keep their value-initialised state.
KPSCANINFO DefaultScanInfo()
{
    KPSCANINFO info{};
    info.ADF = 2;
    info.OpticalXResolution = info.OpticalYResolution = 600;
    info.MaxBitDepthPerPixel = 16;
    info.BedWidth = 8500;
    info.BedHeight = 14000;
    info.ADFBedWidth = 12130;
    info.ADFBedHeight = 240000;
    info.ADFMaxPages = 50;
    info.SupportedCompressionType = KPSCANMODE_SUPPORT_JPEG;
    // FinalConstruct tests the multi-scanner bit of this mask to decide whether to look for the
    // device.
    info.SupportedDataTypes = static_cast<std::int32_t>(0x38222807u);
    info.WidthPixels = 2550;
    info.WidthBytes = 319;
    info.Lines = 3300;
    info.DataType = KPSCANMODE_COLOR;
    info.PixelBits = 24;
    info.Intensity = info.Contrast = info.Threshold = 50;
    info.Xresolution = info.Yresolution = 300;
    info.RedGamma = info.GreenGamma = info.BlueGamma = 185;
    // At 300 dpi, 2550 x 3300 pixels is 8.5 x 11 inches.
    info.Window = {0, 0, 2550, 3300};
    info.ScanHardware = KPSCANHRDW_ADF;
    info.Duplex = 1;
    info.RawPixelOrder = 1;
    info.bNeedDataAlignment = 1;
    info.MaxBufferSize = 64000;
    return info;
}

} // namespace hwbridge
