// One block or many blocks of random heights: the same target image (restart
// 0) and the same rows (restart 1), for every kind, depth and a range of factors.
#include <gtest/gtest.h>

#include <random>

#include "api.h"
#include "util.h"

namespace {

// Finished rows joined with their padding dropped, so runs that write into differently placed
// buffers compare byte for byte; height counts those rows.
struct Result {
    std::vector<uint8_t> rows;  // finished rows, row bytes only
    int height = 0;
};

// Feeds `src` in blocks of the given heights; every block lives in its own
// buffer that is released after the call, as a scanner block would be.
Result run(const Image& src, int tgtWidth, double x, double y, int kind, const std::vector<int>& heights,
           int restart)
{
    const int bpp = src.bits / 8;
    const int rowBytes = tgtWidth * bpp;
    const int stride = ((rowBytes + 3) / 4) * 4;
    // Room for every row the factor implies plus two: h 7 at y 1.3 gives 9 + 2 = 11 rows. The 0xCD
    // fill marks bytes no call wrote.
    const int maxRows = (int)(src.height * y) + 2;
    std::vector<uint8_t> whole((size_t)stride * maxRows, 0xCD);
    ImageBlock t{};
    t.width = tgtWidth;
    t.bits = src.bits;
    t.stride = stride;
    t.data = whole.data();
    EXPECT_EQ(1, pix().memMode(&t, x, y, kind));
    Result res;
    int done = 0, at = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
        // Copies this block's rows so the data the call reads is released with the iteration.
        std::vector<uint8_t> piece(src.pixels.begin() + (size_t)at * src.stride,
                                   src.pixels.begin() + (size_t)(at + heights[i]) * src.stride);
        at += heights[i];
        ImageBlock b{};
        b.width = src.width;
        b.height = heights[i];
        b.bits = src.bits;
        b.stride = src.stride;
        b.byteCount = src.stride * heights[i];
        b.data = piece.data();
        std::vector<uint8_t> fresh((size_t)stride * maxRows, 0xCD);
        // With restart 1 each call is pointed at a new buffer and writes its newly finished rows
        // from its start.
        if (restart) t.data = fresh.data();
        const bool last = i + 1 == heights.size();
        EXPECT_EQ(1, last ? pix().last(&b) : pix().appendEx(&b, restart));
        // The height follows every source row fed so far: 5 rows at y 1.3 give 6.
        EXPECT_EQ((int)((double)at * y), t.height);
        // byteCount counts finished rows over the whole run: it must be whole rows and never go
        // back.
        int rows = t.byteCount / stride;
        EXPECT_EQ(0, t.byteCount % stride);
        EXPECT_GE(rows, done);
        if (restart) {
            // Only rows - done rows are new in this call, and they sit at the start of fresh.
            for (int r = 0; r < rows - done; ++r)
                res.rows.insert(res.rows.end(), fresh.begin() + (size_t)r * stride,
                                fresh.begin() + (size_t)r * stride + rowBytes);
        }
        done = rows;
    }
    res.height = done;
    // With restart 0 every finished row is in the one buffer, read once at the end.
    if (!restart) {
        for (int r = 0; r < done; ++r)
            res.rows.insert(res.rows.end(), whole.begin() + (size_t)r * stride,
                            whole.begin() + (size_t)r * stride + rowBytes);
    }
    // Puts the restart setting back to 0 for whatever runs next.
    pix().appendEx(nullptr, 0);
    return res;
}

TEST(MemModeProperty, BlockSplitDoesNotChangeTheImage)
{
    // Enlargements, the identity and shrinking factors, with x and y often differing.
    const double factors[][2] = {{1.5, 1.5}, {1.0, 1.0}, {2.0, 2.5}, {1.1, 1.3}, {0.75, 0.6}, {3.7, 0.3}, {1.5, 4.0}};
    std::mt19937 rng(4470);
    int cases = 0;
    for (int kind = 1; kind <= 3; ++kind) {
        for (int bits : {8, 24}) {
            for (const auto& f : factors) {
                for (int rep = 0; rep < 6; ++rep) {
                    const int w = 1 + (int)(rng() % 23), h = 1 + (int)(rng() % 40);
                    const int bpp = bits / 8;
                    // Up to two padding bytes make the source stride differ from its row bytes.
                    Image src(w, h, bits, w * bpp + (int)(rng() % 3));
                    for (auto& v : src.pixels) v = (uint8_t)rng();
                    // The target width the factor implies, sometimes a little more.
                    int tw = (int)(w * f[0]);
                    if (tw < 1) tw = 1;
                    // Every third repetition widens the target two columns past the implied width.
                    if (rep % 3 == 2) tw += 2;
                    std::vector<int> heights;
                    // Blocks of 1 to 6 rows, the last clipped to what is left, summing to h.
                    for (int left = h; left > 0;) {
                        int n = 1 + (int)(rng() % 6);
                        if (n > left) n = left;
                        heights.push_back(n);
                        left -= n;
                    }
                    SCOPED_TRACE(::testing::Message() << "kind " << kind << " bits " << bits << " x " << f[0] << " y "
                                                      << f[1] << " " << w << "x" << h << " -> width " << tw
                                                      << ", blocks " << heights.size());
                    // The single-block run is the baseline; it finishes trunc(h * y) rows.
                    Result one = run(src, tw, f[0], f[1], kind, {h}, 0);
                    ASSERT_EQ((int)(h * f[1]), one.height);
                    Result many = run(src, tw, f[0], f[1], kind, heights, 0);
                    ASSERT_EQ(one.height, many.height);
                    ASSERT_EQ(one.rows, many.rows);
                    Result fresh = run(src, tw, f[0], f[1], kind, heights, 1);
                    ASSERT_EQ(one.rows, fresh.rows);
                    ++cases;
                }
            }
        }
    }
    // Makes sure the loops ran at least once.
    EXPECT_GT(cases, 0);
}

}  // namespace
