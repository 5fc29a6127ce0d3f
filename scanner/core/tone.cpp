#include "tone.h"

#include <math.h>

namespace pxscan {

void BuildToneTable(const ToneCurve& c, uint8_t table[256])
{
    const double kPi = 3.1415926536;
    // Wide integers: the settings file may hold any int.
    const int64_t sh4 = int64_t(c.shadow) * 4;
    const int64_t base = 4096 - sh4 - int64_t(c.highLight) * 4;
    // A gamma of 0 (or below) has no exponent; it is taken as the linear curve.
    const double e = c.gamma > 0 ? 10.0 / c.gamma : 1.0;
    const double k = base > 0 ? 255.0 / pow(double(base), e) : 0.0;
    const double ce = int64_t(c.contrast) + 20 < 255 ? double(int64_t(c.contrast) + 20) : 255.0;
    const bool empty = int64_t(c.shadow) + c.highLight >= 256;

    for (int i = 0; i < 256; ++i) {
        const int64_t v = int64_t(i) * 4096 / 255;
        if (empty || v < sh4) {
            table[i] = 0;
            continue;
        }
        double p = trunc(k * pow(double(v - sh4), e));
        double y = double(c.light) - ce * cos(kPi * double(v) / 4096.0) + p;
        // Comparisons are false for NaN, which therefore maps to 0.
        if (!(y >= 0)) table[i] = 0;
        else if (y > 255) table[i] = 255;
        else table[i] = uint8_t(trunc(y + 0.5));
    }
}

}  // namespace pxscan
