// The sink's connection to the configuration-changed events, kept apart from the sink itself.
#pragma once

#include "platform/com/unknown.h"

namespace support {

// A new event sink object (one reference, for the caller) answering _ICvnDiagConfigEvents.
// It holds no pointer to the diagnostics sink: the server may keep it, and call it, after the
// diagnostics sink is gone; each event goes to the process's current sink, if any.
IUnknown* NewDiagEventsSink();

// The configuration-changed event: applies the configuration to the published sink.
void OnDiagConfigChanged();

} // namespace support
