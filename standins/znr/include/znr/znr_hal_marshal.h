// Makes IZNRHAL and its event interface cross processes (proxy and stub on the platform's
// marshalling kit). Every process that serves or calls IZNRHAL across processes calls it once
// before its first activation; later calls do nothing. Thread-safe.
#pragma once

namespace znr {

void RegisterHalMarshalling();

} // namespace znr
