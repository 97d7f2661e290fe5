// The imprinter set-up. The glyph rendering and the imprinter blocks are not built yet: a scan
// with the imprinter enabled runs without them and says so in the log.
#include "driver_objects.h"

void CZNRAVisionLLD::SendImprinterSetup()
{
    Q480_LOG_WARN(u"SendImprinterSetup: the imprinter texts are not sent; this driver does not draw them yet");
}
