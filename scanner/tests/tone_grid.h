// A digest of the tone tables over a grid of curve settings that spans every
// slider's range: the 32-bit build must give the same tables as the native one.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include "tone.h"

namespace pxtest {

// FNV-1a over the tables of: every GAMMA 1 ... 40 with Shadow -255 ... 255 in
// steps of 5 and HighLight -255 ... 255 in steps of 51; and every GAMMA with
// Contrast -255 ... 255 and Light -255, 0 and 120.
inline uint64_t ToneGridDigest()
{
    uint64_t h = 1469598103934665603ull;
    auto add = [&](const pxscan::ToneCurve& c) {
        uint8_t t[256];
        pxscan::BuildToneTable(c, t);
        for (int i = 0; i < 256; ++i) {
            h ^= t[i];
            h *= 1099511628211ull;
        }
    };
    for (int g = 1; g <= 40; ++g) {
        for (int sh = -255; sh <= 255; sh += 5)
            for (int hi = -255; hi <= 255; hi += 51) add(pxscan::ToneCurve{0, sh, hi, g, 0});
        for (int ct = -255; ct <= 255; ++ct)
            for (int l : {-255, 0, 120}) add(pxscan::ToneCurve{l, 0, 0, g, ct});
    }
    return h;
}

// The digest of the native build (x86-64, SSE2 arithmetic).
const uint64_t kToneGridDigest = 0x2e7464f8bf5fbafcull;

}  // namespace pxtest
