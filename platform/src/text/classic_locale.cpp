// The shared "C" locale object and the per-thread switch to it.
#include "classic_locale.h"

namespace platform::text_detail {

locale_t ClassicLocale()
{
    // Never freed: other threads may still be formatting while static objects are destroyed.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return classic;
}

ScopedThreadLocale::ScopedThreadLocale(bool useClassic)
{
    if (!useClassic)
        return;
    const locale_t classic = ClassicLocale();
    previous_ = classic ? uselocale(classic) : static_cast<locale_t>(0);
    ok_ = previous_ != static_cast<locale_t>(0);
}

ScopedThreadLocale::~ScopedThreadLocale()
{
    if (previous_)
        uselocale(previous_);
}

} // namespace platform::text_detail
