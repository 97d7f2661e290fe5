// The service's COM class: one object per client, each with a scanner object of its own,
// serving IZNRHAL (with IDispatch and a connection point for IZNRHALEvents, never raised).
#pragma once

#include "platform/com/unknown.h"

namespace halsvc {

// The class object registered for the instance's class (one of the ten, which differ only by
// their class id); null for an id that is none of them.
IClassFactory* ClassFactoryFor(REFCLSID clsid);

} // namespace halsvc
