// TW_FIX32 conversions with the data source's rounding:
// n = truncate(value * 65536 + 0.5); Whole = n >> 16, Frac = n & 0xFFFF.
#pragma once

#include <stdint.h>

namespace px {

struct Fix32Parts {
    int16_t whole;
    uint16_t frac;
};

inline Fix32Parts FloatToFix32Parts(double value)
{
    double scaled = value * 65536.0 + 0.5;
    // Out-of-range values saturate instead of invoking an undefined conversion.
    if (!(scaled > -2147483648.0)) scaled = -2147483648.0;
    if (scaled > 2147483647.0) scaled = 2147483647.0;
    int32_t n = static_cast<int32_t>(scaled);  // truncates toward zero
    Fix32Parts p;
    p.whole = static_cast<int16_t>(n >> 16);  // arithmetic shift
    p.frac = static_cast<uint16_t>(n & 0xFFFF);
    return p;
}

inline double Fix32PartsToFloat(int16_t whole, uint16_t frac)
{
    return static_cast<double>(whole) + static_cast<double>(frac) / 65536.0;
}

}  // namespace px
