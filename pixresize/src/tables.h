// Stored product tables of the scaling kernels. Weights are tenths of a
// pixel; every product the kernels need is one lookup in these tables.
#pragma once

#include <stdint.h>

namespace pixresize {

struct Tables {
    // bilinear[w][v]: w tenths of v, for w = 0 ... 10.
    uint8_t bilinear[11][256];
    // cubic[r][v]: kernel weight r times v, rounded.
    int16_t cubic[20][256];
    // cubicWeights[f]: rows of `cubic` for the taps at -1, 0, +1, +2 at tenth f.
    uint8_t cubicWeights[11][4];
};

const Tables& tables();

// The twenty kernel weights (cubic convolution, a = -1, distances in tenths)
// and their 1/32768 fixed-point form (16 bits) from which the cubic rows are built.
extern const double kCubicWeights[20];
int cubicFixedWeight(int row);

}  // namespace pixresize
