// Small image helpers for the tests.
#pragma once

#include <stdint.h>

#include <vector>

#include "pixresize/pixresize.h"

struct Image {
    int width = 0, height = 0, bits = 8, stride = 0;
    std::vector<uint8_t> pixels;

    Image() = default;
    // A zero s gives an unpadded stride of w * b / 8: for example 300 pixels at 24 bits give 900
    // bytes. All stride * h bytes start at zero.
    Image(int w, int h, int b, int s = 0) : width(w), height(h), bits(b), stride(s ? s : w * b / 8)
    {
        pixels.assign((size_t)stride * h, 0);
    }
    uint8_t* row(int r) { return pixels.data() + (size_t)r * stride; }
    const uint8_t* row(int r) const { return pixels.data() + (size_t)r * stride; }
    // data points into pixels, so the block holds only while this Image lives and pixels is not
    // resized. byteCount counts the padding of every row.
    ImageBlock block()
    {
        ImageBlock b{};
        b.width = width;
        b.height = height;
        b.bits = bits;
        b.byteCount = stride * height;
        b.stride = stride;
        b.data = pixels.data();
        return b;
    }
    // Rows as vectors of their width * bits / 8 bytes (padding left out).
    std::vector<std::vector<int>> rows() const
    {
        std::vector<std::vector<int>> out;
        for (int r = 0; r < height; ++r) out.emplace_back(row(r), row(r) + width * bits / 8);
        return out;
    }
};

// The width comes from the first row, so rows must be non-empty and every row at least that long.
// Values are cut to their low 8 bits.
inline Image grey(const std::vector<std::vector<int>>& rows)
{
    Image img((int)rows[0].size(), (int)rows.size(), 8);
    for (int r = 0; r < img.height; ++r)
        for (int x = 0; x < img.width; ++x) img.row(r)[x] = (uint8_t)rows[r][x];
    return img;
}
