// Block-wise scaling: hand-worked fixtures and refusals of bad input.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>

#include "api.h"
#include "util.h"

namespace {

using Rows = std::vector<std::vector<int>>;

// Scales `src` in one final block into a target `tgtWidth` pixels wide.
Rows scaleOnce(Image src, int tgtWidth, double x, double y, int kind, bool lastCall = true)
{
    const int bpp = src.bits / 8;
    Image tgt(tgtWidth, (int)(src.height * y) + 1, src.bits, ((tgtWidth * bpp + 3) / 4) * 4);
    ImageBlock t{};
    t.width = tgtWidth;
    t.bits = src.bits;
    t.stride = tgt.stride;
    t.data = tgt.pixels.data();
    EXPECT_EQ(1, pix().memMode(&t, x, y, kind));
    ImageBlock b = src.block();
    EXPECT_EQ(1, lastCall ? pix().last(&b) : pix().append(&b));
    if (!lastCall) pix().last(nullptr);
    tgt.height = lastCall ? t.height : t.byteCount / t.stride;
    EXPECT_EQ(t.byteCount, tgt.height * tgt.stride);
    return tgt.rows();
}

struct Fixture {
    const char* name;
    int kind;
    double x, y;
    int tgtWidth;
    Rows source, expected;
};

// Expected outputs worked out from the column and row rules by hand.
const Fixture kFixtures[] = {
    // Nearest: positions j / 1.5 + 0.5 = 0.5, 1.17, 1.83 give columns 0, 1, 1;
    // rows likewise 0, 1, 1.
    {"nearest p,q -> p,q,q", 1, 1.5, 1.5, 3, {{10, 20}, {30, 40}}, {{10, 20, 20}, {30, 40, 40}, {30, 40, 40}}},
    // Bilinear, columns e = 0, .667, 1.333, 2.0, 2.667, 3.333: tenths 0, 6, 3, 0, 6, 3 at
    // source columns 0, 0, 1, 2, 2, 3 (steps 0, 1, 1 for j = 1, 2, 3). Column 5 lies past
    // lastColumn (4): average of both rows. The last row ends the run: horizontal only,
    // the edge column copies the pixel.
    {"bilinear tenths 6,3,0",
     2,
     1.5,
     1.0,
     6,
     {{0, 100, 200, 250}, {50, 150, 250, 255}},
     {{0, 60, 130, 200, 230, 252}, {50, 110, 180, 250, 253, 255}}},
    // Bilinear vertical: rows at 0, .667 (tenth 6), 1.333 (ending row). 225 passes
    // twice through the weight-10 row, whose entries for 222 ... 229 are v + 1.
    {"bilinear vertical and the 222..229 entries", 2, 1.5, 1.5, 1, {{225, 0}, {100, 0}}, {{227}, {150}, {100}}},
    // Cubic 4x4 -> 6x6: rows 0, 1 (r <= 1.5) and 3 ... 5 (run ending) are nearest rows
    // at trunc(r / 1.5); row 2 (y 1.333, tenth 3) is cubic at column 2 (x 1.333,
    // tenth 3, weights -0.147, 0.847, 0.363, -0.063): horizontal 0, 0, 22, 19, then
    // 8 - 1 = 7. Columns 0, 1 average rows 1 and 2 at column 0; columns 3 ... 5 at the
    // positions reached (2, 2, 3).
    {"cubic 4x4",
     3,
     1.5,
     1.5,
     6,
     {{8, 0, 0, 16}, {20, 0, 0, 40}, {60, 0, 100, 80}, {90, 0, 100, 70}},
     {{8, 8, 0, 0, 0, 16},
      {8, 8, 0, 0, 0, 16},
      {40, 40, 7, 50, 50, 60},
      {60, 60, 0, 100, 100, 80},
      {60, 60, 0, 100, 100, 80},
      {90, 90, 0, 100, 100, 70}}},
};

TEST(MemMode, HandWorkedFixtures8Bit)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.expected, scaleOnce(grey(f.source), f.tgtWidth, f.x, f.y, f.kind));
    }
}

// At 24 bits every channel is scaled as its own 8-bit image.
TEST(MemMode, Fixtures24BitScaleEachChannelAlike)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        Rows ch[3];
        for (int c = 0; c < 3; ++c) {
            Rows src = f.source;
            for (auto& row : src)
                for (int& v : row) v = (v + 77 * c) % 256;
            ch[c] = scaleOnce(grey(src), f.tgtWidth, f.x, f.y, f.kind);
        }
        const int w = (int)f.source[0].size(), h = (int)f.source.size();
        Image colour(w, h, 24);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) colour.row(r)[3 * x + c] = (uint8_t)((f.source[r][x] + 77 * c) % 256);
        Rows out = scaleOnce(colour, f.tgtWidth, f.x, f.y, f.kind);
        ASSERT_EQ(ch[0].size(), out.size());
        for (size_t r = 0; r < out.size(); ++r)
            for (int x = 0; x < f.tgtWidth; ++x)
                for (int c = 0; c < 3; ++c) EXPECT_EQ(ch[c][r][x], out[r][3 * x + c]) << r << "," << x << "," << c;
    }
    // The nearest case written out: p, q -> p, q, q per pixel.
    Image pq(2, 1, 24);
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    std::copy(px, px + 6, pq.row(0));
    Rows out = scaleOnce(pq, 3, 1.5, 1.0, 1);
    EXPECT_EQ((Rows{{1, 2, 3, 4, 5, 6, 4, 5, 6}}), out);
}

// A block that is not the last finishes only the rows its source rows allow;
// the target's height and byte count follow.
TEST(MemMode, RowsFinishedBeforeTheLastBlock)
{
    struct Case {
        int kind;
        int height, finished;
    } cases[] = {
        {1, 6, 6},  // nearest: every implied row (row 5 reads source row 3)
        {2, 6, 5},  // bilinear: 4 - 1 > r / 1.5 gives rows 0 ... 4
        {3, 6, 3},  // cubic: (4 - 2) * 1.5 > r gives rows 0 ... 2
    };
    Image src(4, 4, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Image tgt(6, 8, 8, 8);
        ImageBlock t{};
        t.width = 6;
        t.bits = 8;
        t.stride = 8;
        t.data = tgt.pixels.data();
        ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, c.kind));
        ImageBlock b = src.block();
        ASSERT_EQ(1, pix().append(&b));
        EXPECT_EQ(c.height, t.height);
        EXPECT_EQ(c.finished * 8, t.byteCount);
        ASSERT_NE(nullptr, t.rowTable);
        uint8_t** rows = (uint8_t**)t.rowTable;
        EXPECT_EQ(tgt.pixels.data() + 5 * 8, rows[5]);
        EXPECT_EQ(0, pix().last(nullptr));
        EXPECT_EQ(nullptr, t.rowTable);
    }
}

// Restart 1: the rows of each call start at the target's data pointer.
TEST(MemMode, RestartWritesNewRowsFromTheDataPointer)
{
    Image src = grey({{10, 20}, {30, 40}, {50, 60}, {70, 80}});
    std::vector<uint8_t> first(64, 0xEE), second(64, 0xEE);
    ImageBlock t{};
    t.width = 3;
    t.bits = 8;
    t.stride = 4;
    t.data = first.data();
    ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, 1));
    Image top = grey({{10, 20}, {30, 40}});
    Image bottom = grey({{50, 60}, {70, 80}});
    ImageBlock b = top.block();
    ASSERT_EQ(1, pix().appendEx(&b, 1));
    EXPECT_EQ(3 * 4, t.byteCount);
    t.data = second.data();
    b = bottom.block();
    ASSERT_EQ(1, pix().last(&b));  // keeps restart 1
    EXPECT_EQ(6, t.height);
    EXPECT_EQ(6 * 4, t.byteCount);
    // Target rows 3, 4, 5 come from source rows trunc(r / 1.5 + 0.5) = 2, 3, 3.
    const uint8_t want[12] = {50, 60, 60, 0xEE, 70, 80, 80, 0xEE, 70, 80, 80, 0xEE};
    EXPECT_EQ(std::vector<uint8_t>(want, want + 12), std::vector<uint8_t>(second.begin(), second.begin() + 12));
    EXPECT_EQ(0xEE, second[12]);
    pix().appendEx(nullptr, 0);  // leave restart 0 for the other tests
}

// Past 5000 source rows and 6000 target rows both row tables grow; the target
// table keeps its progression from the data pointer.
TEST(MemMode, RowTablesGrow)
{
    const int rows = 5200, blockRows = 400;
    Image src(2, rows, 8);
    for (int r = 0; r < rows; ++r) src.row(r)[0] = src.row(r)[1] = (uint8_t)(r % 251);
    const int height = rows * 3 / 2;
    std::vector<uint8_t> out((size_t)4 * height, 0);
    ImageBlock t{};
    t.width = 3;
    t.bits = 8;
    t.stride = 4;
    t.data = out.data();
    ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, 1));
    for (int at = 0; at < rows; at += blockRows) {
        ImageBlock b = src.block();
        b.height = blockRows;
        b.byteCount = 2 * blockRows;
        b.data = src.row(at);
        if (at + blockRows < rows) {
            ASSERT_EQ(1, pix().append(&b));
        } else {
            // Before the run ends: the table reaches past 6000 rows in the same progression.
            ASSERT_EQ(1, pix().append(&b));
            uint8_t** table = (uint8_t**)t.rowTable;
            ASSERT_NE(nullptr, table);
            EXPECT_EQ(out.data() + 4 * 6000, table[6000]);
            EXPECT_EQ(out.data() + 4 * (height - 1), table[height - 1]);
            EXPECT_EQ(0, pix().last(nullptr));
        }
    }
    EXPECT_EQ(height, t.height);
    for (int r = 0; r < height; ++r) {
        const int s = (int)(r / 1.5 + 0.5);
        ASSERT_EQ(s % 251, out[(size_t)4 * r + 2]) << "row " << r;
    }
}

TEST(MemMode, OpenRefusals)
{
    Image tgt(4, 4, 8);
    ImageBlock t = tgt.block();
    const double nan = NAN;
    struct Case {
        const char* what;
        ImageBlock* target;
        double x, y;
        int kind;
    } cases[] = {
        {"no target", nullptr, 1.5, 1.5, 1}, {"negative x", &t, -1.5, 1.5, 1}, {"negative y", &t, 1.5, -0.5, 2},
        {"zero factor", &t, 0.0, 1.5, 3},    {"NaN factor", &t, nan, 1.5, 1},  {"infinite", &t, 1.5, INFINITY, 1},
        {"kind 0", &t, 1.5, 1.5, 0},         {"kind 4", &t, 1.5, 1.5, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(0, pix().memMode(c.target, c.x, c.y, c.kind)) << c.what;

    ASSERT_EQ(1, pix().memMode(&t, 1.0, 1.0, 1));
    EXPECT_EQ(0, pix().memMode(&t, 1.0, 1.0, 1)) << "a run is already open";
    EXPECT_EQ(0, pix().last(nullptr)) << "no block";
    EXPECT_EQ(1, pix().memMode(&t, 1.0, 1.0, 1)) << "LastImageBlock without a block ended the run";
    EXPECT_EQ(0, pix().last(nullptr));
    EXPECT_EQ(0, pix().append(nullptr)) << "no run open";
    Image src(2, 2, 8);
    ImageBlock b = src.block();
    EXPECT_EQ(0, pix().append(&b)) << "no run open";
    EXPECT_EQ(0, pix().last(&b)) << "no run open";
}

// Refused blocks return 0, write nothing and leave the run open: a good block
// afterwards still produces the right image.
TEST(MemMode, BadBlocksAreRefusedAndTheRunGoesOn)
{
    Image first = grey({{10, 20}, {30, 40}});
    Image good = grey({{50, 60}, {70, 80}});
    std::vector<uint8_t> out(256, 0xEE);
    ImageBlock t{};
    t.width = 3;
    t.bits = 8;
    t.stride = 4;
    t.byteCount = 6 * 4;  // what the target can hold
    t.data = out.data();
    ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, 1));

    auto refused = [&](const char* what, ImageBlock b) { EXPECT_EQ(0, pix().append(&b)) << what; };
    ImageBlock b = first.block();
    {
        ImageBlock bad = b;
        bad.bits = 1;
        refused("1 bit", bad);
        bad = b;
        bad.bits = 16;
        refused("16 bits", bad);
        bad = b;
        bad.width = 0;
        refused("width 0", bad);
        bad = b;
        bad.height = -1;
        refused("negative height", bad);
        bad = b;
        bad.stride = 1;
        refused("stride shorter than a row", bad);
        bad = b;
        bad.data = nullptr;
        refused("no data", bad);
        bad = b;
        bad.height = INT_MAX / 2 + 1;
        refused("byte count beyond 32 bits", bad);
    }
    ASSERT_EQ(1, pix().append(&b));
    {
        Image wide(2, 2, 8, 4);
        refused("different stride", wide.block());
        Image other(3, 2, 8);
        refused("different width", other.block());
        Image colour(2, 2, 24);
        refused("different bits", colour.block());
        Image tall(2, 4, 8);
        refused("target too small", tall.block());
    }
    EXPECT_EQ(3, t.height);
    ImageBlock g = good.block();
    ASSERT_EQ(1, pix().last(&g));
    EXPECT_EQ(6, t.height);
    const uint8_t want[24] = {10, 20, 20, 0xEE, 30, 40, 40, 0xEE, 30, 40, 40, 0xEE,
                              50, 60, 60, 0xEE, 70, 80, 80, 0xEE, 70, 80, 80, 0xEE};
    EXPECT_EQ(std::vector<uint8_t>(want, want + 24), std::vector<uint8_t>(out.begin(), out.begin() + 24));
    EXPECT_EQ(0xEE, out[24]);
}

// A target record reused for a taller page: the byte count the short page
// left in it does not limit the next run; a count the caller sets still does.
TEST(MemMode, ReusedTargetRecordTakesATallerPage)
{
    std::vector<uint8_t> out(64 * 8, 0xEE);
    ImageBlock t{};
    t.width = 3;
    t.bits = 8;
    t.stride = 4;
    t.data = out.data();
    Image shortPage = grey({{10, 20}, {30, 40}});
    ImageBlock b = shortPage.block();
    ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, 2));
    ASSERT_EQ(1, pix().last(&b));
    ASSERT_EQ(3 * 4, t.byteCount);

    Image tall(2, 20, 8);
    for (int r = 0; r < 20; ++r) tall.pixels[size_t(r) * tall.stride] = uint8_t(r * 10);
    ImageBlock tb = tall.block();
    for (int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, kind));
        ASSERT_EQ(1, pix().last(&tb));
        EXPECT_EQ(30, t.height);
        EXPECT_EQ(30 * 4, t.byteCount);
    }
    // The caller's own limit, different from what the run left, is kept.
    t.byteCount = 6 * 4;
    ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, 1));
    EXPECT_EQ(0, pix().last(&tb));
}

TEST(MemMode, TargetRefusals)
{
    Image src(4, 2, 24);
    ImageBlock b = src.block();
    std::vector<uint8_t> out(64);
    struct Case {
        const char* what;
        int width, stride;
        uint8_t* data;
    } cases[] = {
        {"target width 0", 0, 32, out.data()},
        {"target stride shorter than a row", 6, 12, out.data()},
        {"no target data", 6, 20, nullptr},
    };
    for (const Case& c : cases) {
        ImageBlock t{};
        t.width = c.width;
        t.stride = c.stride;
        t.bits = 24;
        t.data = c.data;
        ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.5, 2));
        EXPECT_EQ(0, pix().last(&b)) << c.what;
        EXPECT_EQ(nullptr, t.rowTable);
    }
    // A target height whose byte count passes 32 bits.
    ImageBlock t{};
    t.width = 6;
    t.stride = 20;
    t.bits = 24;
    t.data = out.data();
    ASSERT_EQ(1, pix().memMode(&t, 1.5, 1.0e9, 1));
    EXPECT_EQ(0, pix().last(&b));
}

}  // namespace
