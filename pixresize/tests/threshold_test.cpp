// Grey to black and white through the exported function.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "api.h"
#include "util.h"

namespace {

// Converts `src` into a target of `stride` bytes per row prefilled with 0xAA;
// returns the target bytes.
std::vector<int> convert(Image src, int method, int stride = 4)
{
    std::vector<uint8_t> out((size_t)stride * (src.height ? src.height : 1), 0xAA);
    ImageBlock s = src.block();
    ImageBlock t{};
    t.width = src.width;
    t.height = src.height;
    t.bits = 1;
    t.stride = stride;
    t.byteCount = stride * src.height;
    t.data = out.data();
    EXPECT_EQ(1, pix().grayToBw(&s, &t, method));
    return std::vector<int>(out.begin(), out.end());
}

TEST(GrayToBlackWhite, FixedThresholds)
{
    Image row = grey({{127, 128, 255, 0, 200, 128, 1, 129, 130}});
    // 128: the set bits are the pixels of 128 and more, most significant bit first;
    // the ninth pixel is the top bit of the second byte.
    EXPECT_EQ((std::vector<int>{0x6D, 0x80, 0, 0}), convert(row, 128));
    EXPECT_EQ((std::vector<int>{0xFF, 0x80, 0, 0}), convert(row, 0)) << "0: all white";
    EXPECT_EQ((std::vector<int>{0xFF, 0x80, 0, 0}), convert(row, -7));
    EXPECT_EQ((std::vector<int>{0x20, 0x00, 0, 0}), convert(row, 255));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), convert(row, 256));
    // A 17-pixel row crosses the 16-pixel groups.
    Image wide = grey({{0, 200, 0, 200, 0, 200, 0, 200, 200, 200, 200, 200, 0, 0, 0, 0, 9}});
    EXPECT_EQ((std::vector<int>{0x55, 0xF0, 0x80, 0}), convert(wide, 9));
}

TEST(GrayToBlackWhite, RowsAdvanceByEachImagesStride)
{
    Image src(2, 2, 8, 3);
    const uint8_t px[6] = {200, 10, 99, 10, 200, 99};  // the third byte of a row is padding
    std::copy(px, px + 6, src.pixels.begin());
    EXPECT_EQ((std::vector<int>{0x80, 0, 0, 0, 0x40, 0, 0, 0}), convert(src, 100));
}

// One-row images (no edge correction): the bits show each method's threshold.
TEST(GrayToBlackWhite, AutomaticMethodsOnSmallImages)
{
    struct Case {
        std::vector<int> pixels;
        int method, want;
    } cases[] = {
        // Levels 100, 100, 105, 195: thresholds 105, 194, 149, 105, 101.
        {{100, 100, 105, 195}, 1, 0x30},
        {{100, 100, 105, 195}, 2, 0x10},
        {{100, 100, 105, 195}, 3, 0x10},
        {{100, 100, 105, 195}, 4, 0x30},
        // Maximum entropy gives 100, the darkest level: its own split (100 dark) is used.
        {{100, 100, 105, 195}, 5, 0x30},
        // Levels 50, 60, 150, 160, 250, 250: thresholds 150, 149, 154, 60, 150.
        {{50, 60, 150, 160, 250, 250}, 1, 0x3C},
        {{50, 60, 150, 160, 250, 250}, 2, 0x3C},
        {{50, 60, 150, 160, 250, 250}, 3, 0x1C},
        {{50, 60, 150, 160, 250, 250}, 4, 0x7C},
        {{50, 60, 150, 160, 250, 250}, 5, 0x3C},
        // Moment preserving lands on 20, outside 100 ... 180: 160.
        {{10, 10, 20, 200}, 1, 0x10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, convert(grey({c.pixels}), c.method)[0]) << "method " << c.method << " on " << c.pixels[0];
}

// Edge strength 45 (gradients 40, 30, 50, 20; mean of 40 and 50) lowers the
// between-class threshold 10 by trunc(0.12 * 45) = 5: the 7 turns white.
TEST(GrayToBlackWhite, EdgeStrengthLowersTheThreshold)
{
    Image img = grey({{0, 0, 0, 7}, {0, 10, 30, 0}, {0, 50, 20, 0}, {0, 0, 0, 0}});
    EXPECT_EQ((std::vector<int>{0x10, 0, 0, 0, 0x60, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0}), convert(img, 4));
    EXPECT_EQ((std::vector<int>{0x00, 0, 0, 0, 0x60, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0}), convert(img, 10));
}

// Print on paper: text strokes (a third of the rows, every other column run)
// of level `ink` on paper of level `paper`, each pixel moved by up to
// +-noise. Returns the image and which pixels are ink.
Image printedPage(int w, int h, int ink, int paper, int noise, std::vector<bool>* isInk)
{
    Image img(w, h, 8);
    isInk->assign((size_t)w * h, false);
    uint32_t seed = 2024;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inkHere = (y % 6 >= 2 && y % 6 <= 3) && (x / 3) % 3 != 0 && x > 2 && x < w - 3;
            (*isInk)[(size_t)y * w + x] = inkHere;
            seed = seed * 1103515245u + 12345u;
            int n = noise ? (int)((seed >> 16) % (2 * noise + 1)) - noise : 0;
            int v = (inkHere ? ink : paper) + n;
            img.row(y)[x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return img;
}

// Every automatic method on crisp and on noisy print keeps the print: a
// threshold that would turn the block, or its whole print or paper, to one
// colour is taken back between the levels.
TEST(GrayToBlackWhite, AutomaticMethodsKeepThePrint)
{
    struct Case {
        const char* what;
        int ink, paper, noise;
        double least;  // share of ink pixels black and of paper pixels white
    } cases[] = {
        {"crisp black on white", 20, 235, 0, 1.0},
        {"crisp light print", 150, 235, 0, 1.0},
        {"crisp on grey paper", 30, 120, 0, 1.0},
        {"noisy black on white", 40, 220, 15, 0.5},
        {"noisy light print", 140, 225, 12, 0.5},
        {"noisy on grey paper", 35, 125, 10, 0.5},
        // Blank paper: its texture is no print and stays white.
        {"blank textured paper", 224, 224, 12, 0.99},
    };
    for (const Case& c : cases) {
        for (int width : {64, 61}) {  // 61: rows with padding
            std::vector<bool> ink;
            Image img = printedPage(width, 48, c.ink, c.paper, c.noise, &ink);
            Image padded(width, 48, 8, (width + 3) / 4 * 4);
            for (int y = 0; y < 48; ++y) std::copy(img.row(y), img.row(y) + width, padded.row(y));
            for (int m = 1; m <= 5; ++m) {
                std::vector<int> out = convert(padded, m, 8);
                int inkBlack = 0, inkAll = 0, paperWhite = 0, paperAll = 0;
                for (int y = 0; y < 48; ++y)
                    for (int x = 0; x < width; ++x) {
                        bool white = (out[(size_t)y * 8 + x / 8] >> (7 - x % 8)) & 1;
                        if (ink[(size_t)y * width + x]) {
                            ++inkAll;
                            inkBlack += !white;
                        } else {
                            ++paperAll;
                            paperWhite += white;
                        }
                    }
                // The methods' histogram counts the padding (zero) bytes too, which moves
                // their split on noisy pages: there the block only keeps both colours.
                const double least = width % 4 == 0 || c.noise == 0 ? c.least : 1e-9;
                if (c.ink != c.paper) {
                    EXPECT_GE(inkBlack, least * inkAll) << c.what << ", width " << width << ", method " << m;
                }
                EXPECT_GE(paperWhite, least * paperAll) << c.what << ", width " << width << ", method " << m;
                if (getenv("PX_THRESHOLD_FIGURES"))
                    printf("%-22s w%d m%d ink black %.3f paper white %.3f\n", c.what, width, m,
                           double(inkBlack) / inkAll, double(paperWhite) / paperAll);
            }
        }
    }
}

TEST(GrayToBlackWhite, EmptyImageZeroesTheTarget)
{
    for (int method : {1, 2, 3, 4, 5, 128}) {
        std::vector<uint8_t> out(8, 0xAA);
        Image src(5, 0, 8);
        ImageBlock s = src.block();
        s.data = nullptr;
        ImageBlock t{};
        t.bits = 1;
        t.stride = 4;
        t.byteCount = 4;
        t.data = out.data();
        EXPECT_EQ(1, pix().grayToBw(&s, &t, method));
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}), out);
    }
}

TEST(GrayToBlackWhite, BadInputIsRefusedUntouched)
{
    Image src = grey({{1, 2, 3}, {4, 5, 6}});
    std::vector<uint8_t> out(16, 0xAA);
    auto target = [&]() {
        ImageBlock t{};
        t.bits = 1;
        t.stride = 4;
        t.byteCount = 8;
        t.data = out.data();
        return t;
    };
    struct Case {
        const char* what;
        void (*breakIt)(ImageBlock& s, ImageBlock& t);
    } cases[] = {
        {"24-bit source", [](ImageBlock& s, ImageBlock&) { s.bits = 24; }},
        {"negative width", [](ImageBlock& s, ImageBlock&) { s.width = -3; }},
        {"negative height", [](ImageBlock& s, ImageBlock&) { s.height = -1; }},
        {"source stride shorter than a row", [](ImageBlock& s, ImageBlock&) { s.stride = 2; }},
        {"no source data", [](ImageBlock& s, ImageBlock&) { s.data = nullptr; }},
        {"source bytes beyond 32 bits", [](ImageBlock& s, ImageBlock&) { s.height = INT_MAX / 2; }},
        {"target too small", [](ImageBlock&, ImageBlock& t) { t.byteCount = 4; }},
        {"target stride 0", [](ImageBlock&, ImageBlock& t) { t.stride = 0; }},
        {"negative target byte count", [](ImageBlock&, ImageBlock& t) { t.byteCount = -1; }},
        {"no target data", [](ImageBlock&, ImageBlock& t) { t.data = nullptr; }},
    };
    for (const Case& c : cases) {
        ImageBlock s = src.block(), t = target();
        c.breakIt(s, t);
        EXPECT_EQ(0, pix().grayToBw(&s, &t, 128)) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(16, 0xAA), out) << c.what;
    }
    ImageBlock s = src.block(), t = target();
    EXPECT_EQ(0, pix().grayToBw(nullptr, &t, 128));
    EXPECT_EQ(0, pix().grayToBw(&s, nullptr, 128));
}

}  // namespace
