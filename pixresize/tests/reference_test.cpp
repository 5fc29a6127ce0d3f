// The library's kernels against a plain, lookup-by-lookup rendering of the
// scaling rules on random images wide enough for every vector path and tail.
#include <gtest/gtest.h>

#include <random>

#include "api.h"
#include "kernels.h"
#include "tables.h"
#include "util.h"

namespace {

using pixresize::tables;

int clamp255(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// One run with a single, final block.
Image reference(const Image& src, int tw, double x, double y, int kind)
{
    const auto& T = tables().bilinear;
    const auto& C = tables().cubic;
    const auto& W = tables().cubicWeights;
    const int bpp = src.bits / 8, sw = src.width, n = src.height;
    const int th = (int)(n * y);
    Image out(tw, th, src.bits);
    const double c = kind == 1 ? 0.5 : 0.0;
    std::vector<int> p(tw), f(tw);
    for (int j = 0; j < tw; ++j) {
        double e = j / x + c;
        p[j] = std::min((int)e, sw - 1);
        f[j] = (int)(e * 10) % 10;
    }
    int first = 0, last = tw - 1;
    if (kind == 2) {
        last = -1;
        for (int j = 0; j < tw; ++j)
            if (j / x < sw - 1) last = j;
    } else if (kind == 3) {
        first = 0;
        for (int j = 0; j < tw; ++j)
            if (j <= x) first = std::min(j + 1, tw);
        last = -1;
        for (int j = 0; j < tw; ++j)
            if ((sw - 2) * x > j) last = j;
    }
    auto px = [&](int row, int col, int ch) { return (int)src.row(row)[col * bpp + ch]; };
    auto horiz2 = [&](int row, int j, int ch) { return T[10 - f[j]][px(row, p[j], ch)] + T[f[j]][px(row, p[j] + 1, ch)]; };
    auto horiz3 = [&](int row, int j, int ch) {
        int s = 0;
        for (int m = 0; m < 4; ++m) s += C[W[f[j]][m]][px(row, p[j] - 1 + m, ch)];
        return clamp255(s);
    };
    const int firstRow = (int)y + 1;
    int lastCubic = -1;
    for (int r = 0; r < th; ++r)
        if ((n - 2) * y > r) lastCubic = r;
    for (int r = 0; r < th; ++r) {
        const double ry = r / y;
        const int s = (int)ry, g = (int)(ry * 10) % 10;
        for (int j = 0; j < tw; ++j)
            for (int ch = 0; ch < bpp; ++ch) {
                int v;
                if (kind == 1) {
                    v = px(std::min((int)(ry + 0.5), n - 1), p[j], ch);
                } else if (kind == 2) {
                    if (n - 1 > ry) {
                        if (j <= last) v = T[10 - g][horiz2(s, j, ch)] + T[g][horiz2(s + 1, j, ch)];
                        else v = (px(s, p[j], ch) + px(s + 1, p[j], ch)) / 2;
                    } else {
                        v = j <= last ? horiz2(s, j, ch) : px(s, p[j], ch);
                    }
                } else if (r < firstRow || r > lastCubic) {
                    v = px(s, p[j], ch);
                } else if (j < first) {
                    v = (px(s, 0, ch) + px(s + 1, 0, ch)) / 2;
                } else if (j <= last) {
                    int sum = 0;
                    for (int k = 0; k < 4; ++k) sum += C[W[g][k]][horiz3(s - 1 + k, j, ch)];
                    v = clamp255(sum);
                } else {
                    v = (px(s, p[j], ch) + px(s + 1, p[j], ch)) / 2;
                }
                out.row(r)[j * bpp + ch] = (uint8_t)v;
            }
    }
    return out;
}

TEST(Reference, KernelsMatchTheTablesLookupByLookup)
{
  for (bool vector : {true, false}) {
    SCOPED_TRACE(vector ? "vector kernels" : "scalar kernels");
    pixresize::setVectorKernels(vector);
    std::mt19937 rng(99);
    const double factors[][2] = {{1.5, 1.5}, {2.0, 2.0}, {1.25, 1.75}, {1.0, 1.0}, {3.0, 1.5}, {1.1, 2.5}};
    for (int kind = 1; kind <= 3; ++kind)
        for (int bits : {8, 24})
            for (const auto& fz : factors)
                for (int rep = 0; rep < 3; ++rep) {
                    const int bpp = bits / 8;
                    const int w = 4 + (int)(rng() % 140), h = 4 + (int)(rng() % 20);
                    Image src(w, h, bits, w * bpp + (int)(rng() % 4));
                    for (auto& v : src.pixels) v = (uint8_t)(rep == 2 ? 200 + rng() % 56 : rng());
                    const int tw = (int)(w * fz[0]);
                    Image want = reference(src, tw, fz[0], fz[1], kind);
                    Image got(tw, want.height, bits);
                    ImageBlock t{};
                    t.width = tw;
                    t.bits = bits;
                    t.stride = got.stride;
                    t.data = got.pixels.data();
                    ASSERT_EQ(1, pix().memMode(&t, fz[0], fz[1], kind));
                    ImageBlock b = src.block();
                    ASSERT_EQ(1, pix().last(&b));
                    ASSERT_EQ(want.height, t.height);
                    std::string at;
                    for (int r = 0; r < want.height && at.empty(); ++r)
                        for (int k = 0; k < tw * bpp; ++k)
                            if (want.row(r)[k] != got.row(r)[k]) {
                                at = "row " + std::to_string(r) + " sample " + std::to_string(k) + ": want " +
                                     std::to_string(want.row(r)[k]) + ", got " + std::to_string(got.row(r)[k]);
                                break;
                            }
                    ASSERT_EQ("", at) << "kind " << kind << " bits " << bits << " x " << fz[0] << " y " << fz[1] << " " << w << "x" << h;
                }
  }
  pixresize::setVectorKernels(true);
}

}  // namespace
