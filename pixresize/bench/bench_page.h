// The page both PixResize benchmarks scale: a 200-dpi sheet and its size at
// 300 dpi, drawn as a light background with darker strokes, shading and noise.
#pragma once

#include <stdint.h>

#include <vector>

#include "px/scan_records.h"

namespace pxbench {

const int kWidth = 1680, kHeight = 2340;        // 200 dpi page
const int kOutWidth = 2520, kOutHeight = 3510;  // the same at 300 dpi
const int kBlockRows = 100;

inline std::vector<uint8_t> page(int width, int height, int bpp)
{
    std::vector<uint8_t> p((size_t)width * height * bpp);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * bpp; ++x) {
            seed = seed * 1103515245u + 12345u;
            int v = 225 - (x / bpp + y) / 64 + (int)((seed >> 16) & 15);
            if (((x / bpp) / 9 + y / 23) % 7 == 0 && (y % 23) < 14) v -= 160;
            p[(size_t)y * width * bpp + x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return p;
}

// Feeds one page of `src` (kWidth x kHeight, bpp bytes a pixel) to an open
// scaling run in blocks of kBlockRows rows, the last through `last`, as the
// scanner library does. False when a call refuses.
template <typename Append, typename Last>
bool feedPage(const uint8_t* src, int bpp, Append append, Last last)
{
    for (int row = 0; row < kHeight; row += kBlockRows) {
        ImageBlock b{};
        b.width = kWidth;
        b.bits = 8 * bpp;
        b.stride = kWidth * bpp;
        b.height = row + kBlockRows < kHeight ? kBlockRows : kHeight - row;
        b.byteCount = b.stride * b.height;
        b.data = const_cast<uint8_t*>(src) + (size_t)row * b.stride;
        if (!(row + kBlockRows >= kHeight ? last(&b) : append(&b, 0))) return false;
    }
    return true;
}

}  // namespace pxbench
