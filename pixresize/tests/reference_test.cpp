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

// Every instruction set the processor has, down to plain code. Through the DLL
// the level cannot be chosen: its own detection decides, and the loop runs once.
std::vector<pixresize::VectorLevel> levels()
{
    std::vector<pixresize::VectorLevel> out;
#if defined(PX_TEST_DLL)
    out.push_back(pixresize::detectedVectorLevel());
#else
    for (int l = pixresize::detectedVectorLevel(); l >= pixresize::kScalar; --l) out.push_back((pixresize::VectorLevel)l);
#endif
    return out;
}

// One run over a random image, compared row by row with the reference.
void expectReference(std::mt19937& rng, int kind, int bits, double xz, double yz, int w, int h, bool bright)
{
    const int bpp = bits / 8;
    Image src(w, h, bits, w * bpp + (int)(rng() % 4));
    for (auto& v : src.pixels) v = (uint8_t)(bright ? 200 + rng() % 56 : rng());
    const int tw = (int)(w * xz);
    Image want = reference(src, tw, xz, yz, kind);
    Image got(tw, want.height, bits);
    ImageBlock t{};
    t.width = tw;
    t.bits = bits;
    t.stride = got.stride;
    t.data = got.pixels.data();
    ASSERT_EQ(1, pix().memMode(&t, xz, yz, kind));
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
    ASSERT_EQ("", at) << "kind " << kind << " bits " << bits << " x " << xz << " y " << yz << " " << w << "x" << h;
}

TEST(Reference, KernelsMatchTheTablesLookupByLookup)
{
  for (pixresize::VectorLevel level : levels()) {
    SCOPED_TRACE("vector level " + std::to_string((int)pixresize::setVectorLevel(level)));
    std::mt19937 rng(99);
    const double factors[][2] = {{1.5, 1.5}, {2.0, 2.0}, {1.25, 1.75}, {1.0, 1.0}, {3.0, 1.5}, {1.1, 2.5}};
    for (int kind = 1; kind <= 3; ++kind)
        for (int bits : {8, 24})
            for (const auto& fz : factors)
                for (int rep = 0; rep < 3; ++rep)
                    expectReference(rng, kind, bits, fz[0], fz[1], 4 + (int)(rng() % 140), 4 + (int)(rng() % 20),
                                    rep == 2);
  }
  pixresize::setVectorKernels(true);
}

// Rows wide enough that the kernels walk the repeating pattern of a fixed
// factor (two source pixels to three at 1.5) before the row's own tail; every
// width modulo the pattern's length meets the seam between the two.
TEST(Reference, RepeatingPatternOfFixedFactorsMatchesTheReference)
{
  for (pixresize::VectorLevel level : levels()) {
    SCOPED_TRACE("vector level " + std::to_string((int)pixresize::setVectorLevel(level)));
    std::mt19937 rng(7);
    const double factors[][2] = {{1.5, 1.5}, {2.0, 1.5}, {1.25, 1.0}};
    for (int kind = 1; kind <= 3; ++kind)
        for (int bits : {8, 24})
            for (const auto& fz : factors)
                for (int w = 160; w < 160 + 34; w += 1 + (int)(rng() % 5))
                    expectReference(rng, kind, bits, fz[0], fz[1], w, 6 + (int)(rng() % 6), w % 3 == 0);
  }
  pixresize::setVectorKernels(true);
}

}  // namespace

#if !defined(PX_TEST_DLL)
namespace {

// The enlargement by 1.5 of a 200-dpi row is one pattern of two source pixels
// to three target pixels from end to end: the kernels walk it (and not the
// row's own tables) for all but the last few groups.
TEST(Reference, EnlargementByOneAndAHalfRepeatsOnePattern)
{
    struct Case {
        int kind, bpp, groups, source;
    } cases[] = {{2, 1, 6, 32}, {3, 1, 6, 32}, {2, 3, 18, 96}, {3, 3, 18, 96}};
    for (const Case& c : cases) {
        std::vector<double> e(2520);
        for (int j = 0; j < 2520; ++j) e[j] = j / 1.5;
        pixresize::ColumnMap map;
        ASSERT_TRUE(pixresize::buildColumnMap(map, c.kind, c.bpp, 1680, 2520, e, c.kind == 3 ? 2 : 0, 2516));
        EXPECT_EQ(c.groups, map.periodGroups) << "kind " << c.kind << " bpp " << c.bpp;
        EXPECT_EQ(c.source, map.periodSource);
        EXPECT_GE(map.periodicGroups + 2 * c.groups, (int)map.groupBase.size());
    }
    std::vector<double> e(2520);
    for (int j = 0; j < 2520; ++j) e[j] = j / 1.5 + 0.5;
    for (int bpp : {1, 3}) {
        pixresize::ColumnMap map;
        ASSERT_TRUE(pixresize::buildColumnMap(map, 1, bpp, 1680, 2520, e, 0, 2519));
        EXPECT_EQ(bpp == 1 ? 6 : 18, map.periodChunks);
        EXPECT_GE(map.periodicChunks + 2 * map.periodChunks, (int)map.chunkBase.size());
    }
}

}  // namespace
#endif
