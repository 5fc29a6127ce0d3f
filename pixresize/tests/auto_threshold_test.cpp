// The automatic thresholds and the edge strength on hand-worked histograms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "pixresize/pixresize.h"
#include "threshold.h"
#include "util.h"

namespace {

std::vector<uint64_t> histogram(const std::vector<int>& levels)
{
    std::vector<uint64_t> h(256, 0);
    for (int v : levels) ++h[v];
    return h;
}

TEST(AutoThreshold, Methods)
{
    struct Case {
        std::vector<int> levels;
        int want[5];  // methods 1 ... 5
    } cases[] = {
        // 1: p0 = 0.7486, closest cumulative 0.75 at 105. 2: ratio 70.6 from 105 to 194,
        // the later t wins. 3: 125 -> (102 + 195 + 1) / 2 = 149 -> 149. 4: 3 * 1 * 93.3^2 at
        // 105 beats 2 * 2 * 50^2 at 100. 5: entropy ln 2 at 100 beats 0.637 at 105.
        {{100, 100, 105, 195}, {105, 194, 149, 105, 100}},
        // 1: p0 = 0.491, cumulative 0.5 at 150. 2: 1.409e-3 on 60 ... 149. 3: 153 -> 154 -> 154.
        // 4: 174050 at 60. 5: 1.7351 at 150 beats 1.7329 at 60.
        {{50, 60, 150, 160, 250, 250}, {150, 149, 154, 60, 150}},
        // 1: lands on 20, outside 100 ... 180: 160.
        {{10, 10, 20, 200}, {160, 199, 107, 20, 10}},
        // One level: nothing to split; 4 keeps its initial 1, 3 settles below the level.
        {{7, 7, 7}, {160, 160, 4, 1, 160}},
        // Empty image.
        {{}, {160, 160, 130, 160, 160}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> h = histogram(c.levels);
        for (int m = 1; m <= 5; ++m)
            EXPECT_EQ(c.want[m - 1], pixresize::autoThreshold(m, h.data()))
                << "method " << m << " on " << (c.levels.empty() ? -1 : c.levels[0]);
    }
}

TEST(AutoThreshold, HistogramCountsTheRowPadding)
{
    Image img(2, 2, 8, 3);
    const uint8_t px[6] = {1, 2, 9, 3, 4, 9};
    std::copy(px, px + 6, img.pixels.begin());
    ImageBlock b = img.block();
    uint64_t h[256];
    pixresize::greyHistogram(&b, h);
    EXPECT_EQ(2u, h[9]);
    EXPECT_EQ(1u, h[4]);
}

TEST(AutoThreshold, EdgeStrength)
{
    struct Case {
        const char* what;
        std::vector<std::vector<int>> rows;
        int want;
    } cases[] = {
        {"gradients 40, 30, 50, 20: mean of 40 and 50",
         {{0, 0, 0, 7}, {0, 10, 30, 0}, {0, 50, 20, 0}, {0, 0, 0, 0}},
         45},
        {"flat interior", {{0, 0, 0}, {5, 5, 5}, {9, 5, 9}}, 0},
        {"two rows: no interior row", {{0, 255, 0}, {255, 0, 255}}, 0},
        {"two columns: no interior pixel", {{0, 255}, {255, 0}, {0, 255}}, 0},
        // Gradients 0, 100, 200: bins 100 ... 200 count, (100 + 200) / 2 = 150.
        {"mean of the upper half", {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 100, 200, 0}}, 150},
    };
    for (const Case& c : cases) {
        Image img = grey(c.rows);
        ImageBlock b = img.block();
        EXPECT_EQ(c.want, pixresize::edgeStrength(&b)) << c.what;
    }
}

}  // namespace

namespace {

// The edge strength and the packed bits of wide random images against a plain
// rendering of the rules (a 256-bin histogram of the edge values).
TEST(AutoThreshold, VectorPathsMatchPlainRules)
{
    std::mt19937 rng(7);
    for (int rep = 0; rep < 60; ++rep) {
        const int w = 1 + (int)(rng() % 90), h = 1 + (int)(rng() % 9);
        Image img(w, h, 8, w + (int)(rng() % 3));
        const int spread = 1 + (int)(rng() % 256);
        for (auto& v : img.pixels) v = (uint8_t)(100 + rng() % spread);
        uint64_t count[256] = {0};
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                int p = img.row(y)[x], r = img.row(y)[x + 1], d = img.row(y + 1)[x];
                ++count[std::max(std::abs(r - p), std::abs(d - p))];
            }
        int a = 256, b = -1;
        for (int i = 0; i < 256; ++i)
            if (count[i]) a = std::min(a, i), b = i;
        uint64_t s = 0, c = 0;
        for (int i = (a + b) / 2; b >= a && i <= b; ++i) s += i * count[i], c += count[i];
        ImageBlock blk = img.block();
        EXPECT_EQ(c ? (int)(s / c) : 0, pixresize::edgeStrength(&blk)) << w << "x" << h;
        uint64_t hist[256], plain[256] = {0};
        for (uint8_t v : img.pixels) ++plain[v];
        pixresize::greyHistogram(&blk, hist);
        EXPECT_TRUE(std::equal(plain, plain + 256, hist)) << "histogram of " << w << "x" << h << " stride " << img.stride;

        int t = (int)(rng() % 300) - 20;
        if (t >= 1 && t <= 5) t += 10;  // 1 ... 5 name the automatic methods
        const int stride = (w + 7) / 8 + 1;
        std::vector<uint8_t> out((size_t)stride * h, 0xAA), want((size_t)stride * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (img.row(y)[x] >= t) want[(size_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        ImageBlock o{w, h, 1, (int32_t)out.size(), stride, nullptr, out.data()};
        ASSERT_EQ(1, GrayToBlackWhite(&blk, &o, t));
        EXPECT_EQ(want, out) << "threshold " << t << " on " << w << "x" << h;
    }
}

}  // namespace

namespace {

// Images of a megabyte and more are counted another way; odd strides leave a
// last byte per row.
TEST(AutoThreshold, LargeImageHistogram)
{
    std::mt19937 rng(3);
    Image img(1100, 960, 8, 1101);
    for (auto& v : img.pixels) v = (uint8_t)(rng() % 7 == 0 ? rng() : 200 + rng() % 9);
    uint64_t hist[256], plain[256] = {0};
    for (uint8_t v : img.pixels) ++plain[v];
    ImageBlock b = img.block();
    pixresize::greyHistogram(&b, hist);
    EXPECT_TRUE(std::equal(plain, plain + 256, hist));
}

}  // namespace
