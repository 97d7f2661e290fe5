// The in-process HAL's module: the locks that keep the library loaded, and its registration.
#pragma once

#include "platform/com/object.h"

platform::ComModule& InProcModule();
