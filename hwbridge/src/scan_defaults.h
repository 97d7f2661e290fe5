// This model's default scan information record (what GetDefaults hands out).
#pragma once

#include "hwbridge/hardware_interface.h"

namespace hwbridge {

KPSCANINFO DefaultScanInfo();

} // namespace hwbridge
