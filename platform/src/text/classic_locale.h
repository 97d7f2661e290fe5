// The process's shared "C" locale object for locale-explicit number formatting and parsing (not exported).
#pragma once

#include <locale.h>

namespace platform::text_detail {

// The classic locale, created once and kept for the life of the process; (locale_t)0 only
// when it could not be created (memory exhausted).
locale_t ClassicLocale();

// Makes the classic locale the calling thread's locale until destroyed, when asked to;
// otherwise leaves the thread on its current locale.
class ScopedThreadLocale {
public:
    explicit ScopedThreadLocale(bool useClassic);
    ~ScopedThreadLocale();
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

    // False when the classic locale was asked for and could not be made current.
    bool ok() const { return ok_; }

private:
    locale_t previous_ = nullptr;
    bool ok_ = true;
};

} // namespace platform::text_detail
