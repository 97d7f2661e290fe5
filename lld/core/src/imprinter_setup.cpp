// The imprinter set-up: texts drawn into one-bit glyph strips and the imprinter blocks.
#include "driver_objects.h"

void CZNRAVisionLLD::SendImprinterSetup() {}
