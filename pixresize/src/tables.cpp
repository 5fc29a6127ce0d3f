#include "tables.h"

#include <math.h>

namespace pixresize {

const double kCubicWeights[20] = {
    -0.147, -0.144, -0.128, -0.125, -0.096, -0.081, -0.063, -0.032, -0.009, 0.0,
    0.109,  0.232,  0.363,  0.496,  0.625,  0.744,  0.847,  0.928,  0.981,  1.0,
};

static const uint8_t kCubicWeightRows[11][4] = {
    {9, 19, 9, 9},   {5, 18, 10, 8}, {2, 17, 11, 7}, {0, 16, 12, 6}, {1, 15, 13, 4}, {3, 14, 14, 3},
    {4, 13, 15, 1},  {6, 12, 16, 0}, {7, 11, 17, 2}, {8, 10, 18, 5}, {9, 9, 19, 9},
};

// The weight 1.0 is held as 32767/32768, which still gives v exactly for every
// byte value and keeps all weights within 16 bits.
int cubicFixedWeight(int row)
{
    long k = lround(kCubicWeights[row] * 32768.0);
    return (int)(k > 32767 ? 32767 : k);
}

static Tables build()
{
    Tables t;
    for (int w = 0; w <= 10; ++w) {
        for (int v = 0; v < 256; ++v) {
            if (w == 10) {
                t.bilinear[w][v] = (uint8_t)(v >= 222 && v <= 229 ? v + 1 : v);
            } else {
                int vv = v + 1 < 255 ? v + 1 : 255;
                t.bilinear[w][v] = (uint8_t)(w * vv / 10);
            }
        }
    }
    // Each entry is weight x v rounded to the nearest integer through a
    // 1/32768 fixed-point weight: the weight 1.0 gives v, the weight 0 gives 0.
    for (int r = 0; r < 20; ++r) {
        int k = cubicFixedWeight(r);
        for (int v = 0; v < 256; ++v) t.cubic[r][v] = (int16_t)((v * k + 16384) >> 15);
    }
    for (int f = 0; f <= 10; ++f)
        for (int m = 0; m < 4; ++m) t.cubicWeights[f][m] = kCubicWeightRows[f][m];
    return t;
}

const Tables& tables()
{
    static const Tables t = build();
    return t;
}

}  // namespace pixresize
