// Tone curves: 256-entry lookup tables built from the curve settings.
#pragma once

#include <stdint.h>

namespace pxscan {

struct ToneCurve {
    int light = 0;      // additive offset
    int shadow = 0;     // black point, 0..255 scale
    int highLight = 0;  // white-point distance from the top
    int gamma = 0;      // tenths: exponent 10 / gamma
    int contrast = 0;   // amplitude of the cosine term
};

void BuildToneTable(const ToneCurve& c, uint8_t table[256]);

}  // namespace pxscan
