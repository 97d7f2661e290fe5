// CapValue: a capability value as a 64-bit integer or a fixed-point number with 16 fraction
// bits, with the arithmetic the data-source session does on capability values.
#pragma once

#include <cstdint>

#include "twain/twain.h"

namespace hwbridge {

class CapValue {
public:
    constexpr CapValue() = default;
    static constexpr CapValue Integer(std::int64_t value) { return CapValue(value, false); }
    // raw holds the number times 65536.
    static constexpr CapValue FixedRaw(std::int64_t raw) { return CapValue(raw, true); }
    static constexpr CapValue FromFix32(twain::TW_FIX32 value)
    {
        return FixedRaw(static_cast<std::int64_t>(value.Whole) * 65536 + value.Frac);
    }

    constexpr std::int64_t Raw() const { return raw_; }
    constexpr bool IsFixed() const { return fixed_; }

    // A fixed-point value rounded to a whole number (add one half, shift with sign); an
    // integer truncated to the width.
    constexpr std::int32_t ToInt32() const
    {
        return fixed_ ? static_cast<std::int32_t>((raw_ + 0x8000) >> 16) : static_cast<std::int32_t>(raw_);
    }
    constexpr std::int16_t ToInt16() const { return static_cast<std::int16_t>(ToInt32()); }
    // A value beyond TW_FIX32's range (a long frame in twips, say) becomes its nearest end
    // rather than wrapping round to a short or negative one.
    constexpr twain::TW_FIX32 ToFix32() const
    {
        constexpr std::int64_t kLowest = INT32_MIN, kHighest = INT32_MAX; // raw, 16 fraction bits
        const std::int64_t raw = fixed_ ? raw_ : raw_ < INT16_MIN ? kLowest : raw_ > INT16_MAX ? kHighest : raw_ * 65536;
        const std::int64_t clamped = raw < kLowest ? kLowest : raw > kHighest ? kHighest : raw;
        return {static_cast<std::int16_t>(clamped >> 16), static_cast<std::uint16_t>(clamped & 0xFFFF)};
    }
    // The value as a fixed-point number (an integer shifted into place).
    constexpr CapValue AsFixed() const { return fixed_ ? *this : FixedRaw(Shifted(raw_, 16)); }

    friend constexpr CapValue operator+(CapValue a, CapValue b)
    {
        Align(a, b);
        return CapValue(a.raw_ + b.raw_, a.fixed_ || b.fixed_);
    }
    friend constexpr CapValue operator-(CapValue a, CapValue b)
    {
        Align(a, b);
        return CapValue(a.raw_ - b.raw_, a.fixed_ || b.fixed_);
    }
    friend constexpr CapValue operator*(CapValue a, CapValue b)
    {
        const std::int64_t product = a.raw_ * b.raw_;
        return CapValue(a.fixed_ && b.fixed_ ? product >> 16 : product, a.fixed_ || b.fixed_);
    }
    // Division by zero gives zero (of the quotient's kind) rather than a fault.
    friend constexpr CapValue operator/(CapValue a, CapValue b)
    {
        const bool fixed = a.fixed_ || b.fixed_;
        if (b.raw_ == 0)
            return CapValue(0, fixed);
        std::int64_t dividend = a.raw_;
        if (b.fixed_)
            dividend = Shifted(dividend, a.fixed_ ? 16 : 32);
        return CapValue(dividend / b.raw_, fixed);
    }
    // Comparisons look at the raw integers only, whatever the flags.
    friend constexpr bool operator<(CapValue a, CapValue b) { return a.raw_ < b.raw_; }
    friend constexpr bool operator>(CapValue a, CapValue b) { return a.raw_ > b.raw_; }
    friend constexpr bool operator==(CapValue a, CapValue b) = default;

private:
    constexpr CapValue(std::int64_t raw, bool fixed) : raw_(raw), fixed_(fixed) {}
    static constexpr std::int64_t Shifted(std::int64_t value, int bits)
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << bits);
    }
    // A mixed pair: the integer is shifted into fixed point first.
    static constexpr void Align(CapValue& a, CapValue& b)
    {
        if (a.fixed_ != b.fixed_) {
            a = a.AsFixed();
            b = b.AsFixed();
        }
    }

    std::int64_t raw_ = 0;
    bool fixed_ = false;
};

} // namespace hwbridge
