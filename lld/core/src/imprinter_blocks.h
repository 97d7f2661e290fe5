// The imprinter blocks of one set-up: page setting, digit and separator fonts, the print text,
// the date and time and the print positions, built from the imprinter's parameters.
#pragma once

#include <optional>
#include <vector>

#include "lld/device/engine_interface.h"
#include "platform/time.h"
#include "settings/imprinter_parameters.h"

namespace imprinter {

inline constexpr WORD kTypeSeparatorFont = 0x204;
inline constexpr WORD kTypeDigitFont = 0x205;
inline constexpr WORD kTypePrintOutData = 0x206;
inline constexpr WORD kTypeDateTime = 0x207;

// Print positions, 1/1200 inch from the sheet's leading edge.
struct PrintPositions {
    DWORD counter = 0;
    DWORD text = 0;
    DWORD dateTime = 0;
};

struct ImprinterBlocks {
    // Bytes 3-6 hold the length in host order, as SetImprPageSettingNew takes it.
    std::vector<BYTE> pageSetting;
    // The rest in their wire form (length big-endian); the fonts only when something uses them.
    std::optional<std::vector<BYTE>> digitFont;
    std::vector<BYTE> printOutData;
    std::optional<std::vector<BYTE>> dateTime;
    std::optional<std::vector<BYTE>> separatorFont;
    PrintPositions positions;
    // Values in host order, as SetImprParameterNew takes them.
    ImprinterParameterBlock parameters{};
};

// Renders the texts and lays out the blocks; localTime is what the date and time block carries.
ImprinterBlocks BuildImprinterBlocks(const ImprinterParameters& parameters, const SYSTEMTIME& localTime);

} // namespace imprinter
