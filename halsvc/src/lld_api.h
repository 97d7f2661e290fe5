// What the service uses of the driver's C interface, from the driver's own public header.
#pragma once

#include "scanlld/scanlld.h"

namespace halsvc {

using LldControlFunction = ScanLldControlFn;
using LldReadFunction = ScanLldReadFn;

} // namespace halsvc
