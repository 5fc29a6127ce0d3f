// Whole-image scaling.
#include <gtest/gtest.h>

#include <random>

#include "api.h"
#include "util.h"

namespace {

// Scales the whole of src into a new tw by th image with one fileMode call. When result is given,
// the return code goes to the caller instead of being expected to be 1, so a test can check a
// refusal itself. Either way both records must come back with no row table attached.
Image scaleFile(Image src, int tw, int th, int kind, int* result = nullptr)
{
    // Rows are padded to a multiple of four bytes: 3 pixels at 8 bits give (3 + 3) / 4 * 4 = 4,
    // and 9 bytes at 24 bits give 12.
    Image tgt(tw, th, src.bits, ((tw * src.bits / 8 + 3) / 4) * 4);
    ImageBlock s = src.block(), t = tgt.block();
    int r = pix().fileMode(&s, &t, kind);
    if (result) *result = r;
    else EXPECT_EQ(1, r);
    EXPECT_EQ(nullptr, s.rowTable);
    EXPECT_EQ(nullptr, t.rowTable);
    return tgt;
}

TEST(FileMode, NearestPositions)
{
    // Enlarging 2 -> 3: columns j * 2 / 3 + 0.5 = 0.5, 1.17, 1.83 give 0, 1, 1.
    EXPECT_EQ((std::vector<std::vector<int>>{{10, 20, 20}}), scaleFile(grey({{10, 20}}), 3, 1, 1).rows());
    // Shrinking 4 -> 2: columns and rows j * 4 / 2 + 0.5 give 0 and 2.
    Image src = grey({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 3}, {9, 11}}), scaleFile(src, 2, 2, 1).rows());
}

// With factors of 1.5 the whole-image positions j * w / (1.5 w) equal the
// block-wise j / 1.5: both modes give the same image for every kind and depth.
TEST(FileMode, MatchesTheBlockWiseRunAtOnePointFive)
{
    // A fixed seed keeps the random sizes and pixels the same on every run.
    std::mt19937 rng(17);
    for (int kind = 1; kind <= 3; ++kind) {
        for (int bits : {8, 24}) {
            for (int rep = 0; rep < 4; ++rep) {
                // Even sizes from 2 to 24 make w * 3 / 2 exact, so the target is exactly 1.5 times
                // the source: w 10 gives 15.
                const int w = 2 * (1 + (int)(rng() % 12)), h = 2 * (1 + (int)(rng() % 12));
                Image src(w, h, bits);
                for (auto& v : src.pixels) v = (uint8_t)rng();
                const int tw = w * 3 / 2, th = h * 3 / 2;
                Image whole = scaleFile(src, tw, th, kind);

                // The block-wise target takes the stride of the whole-image result so the two row
                // lists line up byte for byte.
                Image mem(tw, th, bits, whole.stride);
                ImageBlock t{};
                t.width = tw;
                t.bits = bits;
                t.stride = mem.stride;
                t.data = mem.pixels.data();
                ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, kind));
                ImageBlock b = src.block();
                // The whole source goes in as one final block, which ends the run and sets the
                // target height.
                ASSERT_EQ(1, pix().last(&b));
                ASSERT_EQ(th, t.height);
                EXPECT_EQ(mem.rows(), whole.rows()) << "kind " << kind << " bits " << bits << " " << w << "x" << h;
            }
        }
    }
}

TEST(FileMode, Refusals)
{
    Image src = grey({{1, 2}, {3, 4}});
    Image tgt(3, 3, 8, 4);
    struct Case {
        const char* what;
        void (*breakIt)(ImageBlock& s, ImageBlock& t, int& kind);
    } cases[] = {
        {"1-bit source", [](ImageBlock& s, ImageBlock&, int&) { s.bits = 1; }},
        {"kind 0", [](ImageBlock&, ImageBlock&, int& k) { k = 0; }},
        {"kind 4", [](ImageBlock&, ImageBlock&, int& k) { k = 4; }},
        {"target width 0", [](ImageBlock&, ImageBlock& t, int&) { t.width = 0; }},
        {"negative target height", [](ImageBlock&, ImageBlock& t, int&) { t.height = -3; }},
        {"target stride shorter than a row", [](ImageBlock&, ImageBlock& t, int&) { t.stride = 2; }},
        {"no target data", [](ImageBlock&, ImageBlock& t, int&) { t.data = nullptr; }},
        {"source width 0", [](ImageBlock& s, ImageBlock&, int&) { s.width = 0; }},
        {"source stride shorter than a row", [](ImageBlock& s, ImageBlock&, int&) { s.stride = 1; }},
        {"target bytes beyond 32 bits", [](ImageBlock&, ImageBlock& t, int&) { t.height = 0x40000000; }},
    };
    // Each case starts from fresh valid records with kind 2 and breaks one thing, so a 0 can come
    // only from that one input.
    for (const Case& c : cases) {
        ImageBlock s = src.block(), t = tgt.block();
        int kind = 2;
        c.breakIt(s, t, kind);
        EXPECT_EQ(0, pix().fileMode(&s, &t, kind)) << c.what;
    }
    ImageBlock s = src.block(), t = tgt.block();
    // A missing source or target record is refused as well.
    EXPECT_EQ(0, pix().fileMode(nullptr, &t, 1));
    EXPECT_EQ(0, pix().fileMode(&s, nullptr, 1));
}

}  // namespace
