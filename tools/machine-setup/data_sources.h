// The installation's TWAIN data sources: the stand-in data source placed where an installed
// scanner's device key names them, TWAIN_DS_PATH (the 32-bit one, which the button
// application's bridge loads) and TWAIN_64_PATH (the 64-bit one, whose version the driver reports).
#pragma once

#include <string>
#include <string_view>

namespace machine_setup {

struct DataSourcePlacement {
    std::string problem; // a data source that could not be written; empty on success
    std::string note;    // a data source that is not built, so nothing was placed for it
};

// Places both data sources of an installed instance: the 64-bit one from beside this tool, the
// 32-bit one from the 32-bit tree (the file Q480_TWAIN_DS32 names, when it is set).
DataSourcePlacement PlaceDataSources(std::u16string_view instance);

// Deletes the data-source files of an instance that no other installed scanner's key names
// (before the instance's key goes).
void RemoveDataSources(std::u16string_view instance);

} // namespace machine_setup
