// The stored tables: the quoted entries and the kernel they sample.
#include <gtest/gtest.h>
#include <math.h>

#include "tables.h"

namespace {

using pixresize::tables;

// Each case reads the table as t[w][v], with the weight w in tenths from 0 to 10 and the pixel
// value v. The loop below also checks that a weight and its complement (w and 10 - w) together
// give at most 256 for every value.
TEST(Tables, BilinearEntries)
{
    const auto& t = tables().bilinear;
    struct {
        int w, v, want;
    } cases[] = {
        {5, 0, 0},     {5, 1, 1},     {5, 2, 1},     {5, 3, 2},     {5, 254, 127}, {5, 255, 127},
        {0, 200, 0},   {9, 255, 229}, {1, 9, 1},     {10, 0, 0},    {10, 221, 221}, {10, 222, 223},
        {10, 229, 230}, {10, 230, 230}, {10, 255, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, t[c.w][c.v]) << "w " << c.w << " v " << c.v;
    // Complementary weights never add past 255.
    for (int w = 0; w <= 10; ++w)
        for (int v = 0; v < 256; ++v) EXPECT_LE(t[w][v] + t[10 - w][v], 256) << w << " " << v;
}

// The cubic convolution kernel with a = -1, taken on |d|. It gives 1 at d = 0, 0 at d = 1 and 0
// from d = 2 on.
double kernel(double d)
{
    const double a = -1.0;
    d = fabs(d);
    if (d <= 1) return (a + 2) * d * d * d - (a + 3) * d * d + 1;
    if (d < 2) return a * d * d * d - 5 * a * d * d + 8 * a * d - 4 * a;
    return 0;
}

TEST(Tables, CubicWeightsSampleTheKernel)
{
    const auto& t = tables();
    for (int f = 0; f <= 10; ++f) {
        // These are the distances of the four taps from a point f tenths past the second tap. For
        // f = 3 they are 1.3, 0.3, 0.7 and 1.7. Each cubicWeights entry is an index into
        // kCubicWeights.
        const double d[4] = {1 + f / 10.0, f / 10.0, 1 - f / 10.0, 2 - f / 10.0};
        for (int m = 0; m < 4; ++m)
            EXPECT_NEAR(kernel(d[m]), pixresize::kCubicWeights[t.cubicWeights[f][m]], 5e-4) << f << " " << m;
    }
}

TEST(Tables, CubicProductsRoundWeightTimesValue)
{
    const auto& t = tables();
    for (int v = 0; v < 256; ++v) {
        // Row 19 must return v itself and row 9 must return zero for every v, so those rows act as
        // the weights one and zero.
        EXPECT_EQ(v, t.cubic[19][v]);
        EXPECT_EQ(0, t.cubic[9][v]);
        for (int r = 0; r < 20; ++r) {
            double exact = pixresize::kCubicWeights[r] * v;
            // Every product must lie within half a unit of the exact weight times value. The 1e-9
            // lets an exact half round either way.
            EXPECT_LE(fabs(t.cubic[r][v] - exact), 0.5 + 1e-9) << r << " " << v;
        }
    }
}

}  // namespace
