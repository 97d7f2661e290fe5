// The settings class of the Q480 model: its button and double-feed choices, black-and-white
// scanned as gray JPEG, and the fitting of long pages and high resolutions into the window.
#pragma once

#include "settings/scanner_settings_eng.h"

// Threading: as its base, no lock; the driver object serialises every call.
class CQ480ScannerSettings : public CScannerSettings_Eng {
    Q480_LOG_CLIENT(u"CQ480ScannerSettings LLD settings")

public:
    explicit CQ480ScannerSettings(SettingsCoreInputs inputs = DefaultCoreInputs());

    // Without the DFD buttons (inquiry AbilityEx8 bit 0x80 clear) buttons 7 and 8 go and the
    // double-feed action becomes Stop; then the base's device data.
    bool ApplyNvData() override;
    // For a set black-and-white stream: the supported settings with the gray stream set in its
    // place, and ConvertToBWThreshold added to the metadata; otherwise the current settings.
    BSTR GetCurrentForSource(const std::u16string& documentSourceId, const std::u16string& imageSourceType,
                             MSXML6StoreBSTR& metadata) override;
    // The base's conversion, then black and white as gray JPEG, long pages as JPEG, and width and
    // length limits at high resolutions.
    bool ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, EngineWindow& window, ImageSourceTables& tables,
                                       TruncLengths& truncation) override;

private:
    void ScanBilevelAsGray(EngineWindow& window);
    void CompressLongPage(EngineWindow& window);
    void FitWidthAtHighResolution(EngineWindow& window);
    void FitLengthAtHighResolution(EngineWindow& window, TruncLengths& truncation);
};
