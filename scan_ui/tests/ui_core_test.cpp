// Scan-area geometry, area fields, drag modes, preview copy, tone tables and
// the settings-file mapping of the settings window.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui_core.h"

using namespace pxui;

namespace {

// Far edges of the bed in preview pixels; kFrame begins at 1, and the drag tests expect presses at
// 0 and at W to fall outside it.
const int W = 275, H = 390;  // far edges of the preview frame
const Rect kFrame = {1, 1, W, H};

// Rectangles are compared as text so that a failing check prints all four coordinates at once.
std::string Str(const Rect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

TEST(PaperArea, EachPaperTypeSitsAtTheTopCentred)
{
    const Rect current = {5, 6, 70, 80};
    struct {
        int index;
        Rect expected;
    } cases[] = {
        {0, {85, 0, 189, 223}},  // cheque 104 x 223
        {1, {43, 0, 226, 315}},  // invoice 183 x 315, 3 pixels left of centre
        {3, {0, 0, W, H}},       // A4: the whole frame
        {7, {69, 0, 206, 197}},  // A6 137 x 197
        {10, current},           // custom size keeps the area
        {-1, current},           // no selection keeps it too
        {11, current},
    };
    // Centring works in whole pixels: (275 − 104) / 2 = 85.5 puts the cheque at 85 and (275 − 137)
    // / 2 = 69 the A6 sheet at 69, both at the top; indices 10, −1 and 11 hand back current
    // unchanged.
    for (const auto& c : cases) EXPECT_EQ(Str(PaperArea(c.index, W, H, current)), Str(c.expected)) << c.index;
}

TEST(PaperArea, CentreAndTurn)
{
    // (275 − 100) / 2 = 87.5 gives a left edge of 87; top and bottom stay as they were.
    EXPECT_EQ(Str(CentreArea({10, 20, 110, 220}, W)), Str({87, 20, 187, 220}));
    Rect turned = {};
    ASSERT_TRUE(TurnArea({10, 20, 110, 220}, W, H, &turned));  // 100 x 200 becomes 200 x 100
    // The turned area is centred on the whole bed, not on its old centre: (275 − 200) / 2 = 37
    // across and (390 − 100) / 2 = 145 down.
    EXPECT_EQ(Str(turned), Str({37, 145, 237, 245}));
    Rect untouched = {1, 2, 3, 4};
    EXPECT_FALSE(TurnArea({0, 0, 100, 300}, W, H, &untouched));  // 300 wide would not fit
    EXPECT_EQ(Str(untouched), Str({1, 2, 3, 4}));
}

TEST(AreaFields, A4AtEachResolutionCoversTheBed)
{
    struct {
        int resolutionIndex, width, height;
    } cases[] = {{0, 1680, 2340}, {1, 2520, 3564}, {2, 3360, 4752}, {3, 5040, 7128}, {-1, 1680, 2376}};
    // The whole frame maps onto the whole bed of each resolution; index 0 and no selection share
    // the 1680-pixel width but give 2340 and 2376 rows.
    for (const auto& c : cases) {
        AreaFields f;
        ComputeAreaFields({0, 0, W, H}, W, H, c.resolutionIndex, kUnitPixels, kTypeGrey, &f);
        EXPECT_EQ(f.x, 0);
        EXPECT_EQ(f.y, 0);
        EXPECT_EQ(f.width, c.width) << c.resolutionIndex;
        EXPECT_EQ(f.height, c.height) << c.resolutionIndex;
        EXPECT_EQ(std::string(f.widthText), std::to_string(c.width));
    }
}

TEST(AreaFields, TextsByUnitAndReversedCorners)
{
    // A rectangle dragged up and to the left reads like its normalised form.
    AreaFields f;
    // Normalised to {55, 39, 275, 390}: x is 55 / 275 of 1680 = 336 and y is 39 / 390 of 2340 =
    // 234, while the centimetre texts take the same fractions of 21.00 and 29.70, giving 4.20 and
    // 2.97.
    ComputeAreaFields({W, H, 55, 39}, W, H, 0, kUnitCentimetres, kTypeBlackWhite, &f);
    EXPECT_STREQ(f.xText, "4.20");
    EXPECT_STREQ(f.yText, "2.97");
    EXPECT_STREQ(f.widthText, "16.80");
    EXPECT_STREQ(f.heightText, "26.73");
    EXPECT_EQ(f.x, 336);
    EXPECT_EQ(f.y, 234);

    ComputeAreaFields({0, 0, W, H}, W, H, 0, kUnitInches, kTypeBlackWhite, &f);
    EXPECT_STREQ(f.widthText, "8.50");
    EXPECT_STREQ(f.heightText, "11.70");
    EXPECT_STREQ(f.xText, "0.00");

    // A list without a selection reads as centimetres.
    ComputeAreaFields({0, 0, W, H}, W, H, 0, -1, kTypeBlackWhite, &f);
    EXPECT_STREQ(f.widthText, "21.00");
}

TEST(AreaFields, ImageSizeByImageType)
{
    struct {
        int type;
        const char* text;
    } cases[] = {{kTypeBlackWhite, "484.51 K"}, {kTypeGrey, "3.75 M"}, {kTypeColour, "11.25 M"}, {-1, "484.51 K"}};
    // Grey is one byte a pixel, 1680 × 2340 = 3 931 200 bytes, about 3.75 M with M as 1 048 576;
    // colour is three times that, 11.25 M; with no type selected the black-and-white figure is
    // shown.
    for (const auto& c : cases) {
        AreaFields f;
        ComputeAreaFields({0, 0, W, H}, W, H, 0, kUnitPixels, c.type, &f);  // 1680 x 2340
        EXPECT_STREQ(f.sizeText, c.text) << c.type;
    }
}

TEST(AreaFields, DegenerateFrameAndExtremeAreasStayDefined)
{
    AreaFields f;
    ComputeAreaFields({0, 0, 100, 100}, 0, 0, 0, kUnitCentimetres, kTypeColour, &f);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_STREQ(f.widthText, "0.00");

    // Scaling the whole int range at index 3 would overflow, so the expected fields sit at the int
    // limits.
    ComputeAreaFields({INT_MIN, INT_MIN, INT_MAX, INT_MAX}, W, H, 3, kUnitPixels, kTypeColour, &f);
    EXPECT_EQ(f.width, INT_MAX);
    EXPECT_EQ(f.x, INT_MIN);
    EXPECT_NE(strchr(f.sizeText, 'M'), nullptr);
}

TEST(DragMode, PressesAroundTheArea)
{
    const Rect area = {50, 50, 150, 200};
    struct {
        Point p;
        int mode;
    } cases[] = {
        {{51, 100}, kDragLeft},         // 1 pixel inside the left edge
        {{53, 100}, kDragMove},         // 3 pixels inside
        {{148, 100}, kDragRight},       // 2 pixels inside the right edge
        {{48, 100}, kDragLeft},         // 2 pixels outside
        {{50, 50}, kDragTopLeft},       {{151, 48}, kDragTopRight}, {{49, 201}, kDragBottomLeft},
        {{150, 198}, kDragBottomRight}, {{100, 49}, kDragTop},      {{100, 201}, kDragBottom},
        {{20, 20}, kDragNew},           // elsewhere in the frame
        {{0, 0}, kDragNone},            // on the frame's border, outside it
        {{W, 100}, kDragNone},
    };
    // A press within 2 pixels of an edge, inside or outside, grabs that edge, as 48, 51 and 148
    // show, while 53, three inside, already moves the area; where two edges are within reach the
    // corner wins.
    for (const auto& c : cases)
        EXPECT_EQ(HitTestDragMode(area, kFrame, c.p), c.mode) << c.p.x << "," << c.p.y;
}

TEST(DragMode, MoveKeepsTheAreaInTheFrame)
{
    const Rect area = {50, 50, 150, 200};
    Rect clip = {};
    // Press at (100, 100) on the 100 x 150 area: 50 to the left, top and right edges and 100 to
    // the bottom, so the pointer may range from 50 to 275 − 50 = 225 across and 50 to 390 − 100 =
    // 290 down.
    DragState d = BeginDrag(area, kFrame, {100, 100}, &clip);
    ASSERT_EQ(d.mode, kDragMove);
    EXPECT_EQ(Str(clip), Str({50, 50, 225, 290}));  // the pointer range that keeps the area inside

    Rect track = area;
    ASSERT_TRUE(TrackDrag(d, {50, 60}, &track));  // to the frame's left edge
    // x = 50 puts the left edge at 50 − 50 = 0 and y = 60 the top at 10; one pixel further the
    // left edge would be −1, so the area stays at 0.
    EXPECT_EQ(Str(track), Str({0, 10, 100, 160}));
    ASSERT_TRUE(TrackDrag(d, {49, 60}, &track));  // beyond it: left as it was
    EXPECT_EQ(Str(track), Str({0, 10, 100, 160}));
}

TEST(DragMode, EdgesCornersAndNewRectangles)
{
    const Rect area = {50, 50, 150, 200};
    struct {
        Point press, to;
        Rect expected;
    } cases[] = {
        {{20, 20}, {5, 300}, {20, 20, 5, 300}},  // new: anchor to pointer, not normalised
        {{50, 50}, {40, 30}, {40, 30, 150, 200}},
        {{150, 200}, {160, 210}, {50, 50, 160, 210}},
        {{51, 100}, {70, 10}, {70, 50, 150, 200}},
        {{100, 201}, {0, 250}, {50, 50, 150, 250}},
    };
    // Each case starts from the same area. An edge follows only its own coordinate, so the
    // left-edge drag to y = 10 and the bottom-edge drag to x = 0 leave the other edges alone; a
    // corner moves two edges; a new rectangle runs from press to pointer even when that reverses
    // it.
    for (const auto& c : cases) {
        DragState d = BeginDrag(area, kFrame, c.press, nullptr);
        Rect track = area;
        ASSERT_TRUE(TrackDrag(d, c.to, &track));
        EXPECT_EQ(Str(track), Str(c.expected));
    }
    Rect track = area;
    // A press at (0, 0) lies outside the frame, so the drag has mode none and tracking reports
    // false.
    EXPECT_FALSE(TrackDrag(BeginDrag(area, kFrame, {0, 0}, nullptr), {9, 9}, &track));
    EXPECT_EQ(Str(Normalised({20, 300, 5, 20})), Str({5, 20, 20, 300}));
}

// Wherever the pointer goes, the rectangle stays on the bed 0 … W, 0 … H: every
// drag mode, pulled far beyond each edge and corner.
TEST(DragMode, EveryModeStaysOnTheBedBeyondEveryEdge)
{
    const Rect area = {50, 50, 150, 200};
    const Point far[] = {{-500, 100}, {900, 100}, {100, -500}, {100, 900},
                         {-500, -500}, {900, -500}, {-500, 900}, {900, 900}};
    struct {
        Point press;
        int mode;
    } starts[] = {
        {{100, 100}, kDragMove},      {{20, 20}, kDragNew},         {{50, 50}, kDragTopLeft},
        {{150, 50}, kDragTopRight},   {{50, 200}, kDragBottomLeft}, {{150, 200}, kDragBottomRight},
        {{50, 100}, kDragLeft},       {{150, 100}, kDragRight},     {{100, 50}, kDragTop},
        {{100, 200}, kDragBottom},
    };
    for (const auto& s : starts) {
        DragState d = BeginDrag(area, kFrame, s.press, nullptr);
        ASSERT_EQ(d.mode, s.mode);
        for (Point to : far) {
            Rect t = area;
            ASSERT_TRUE(TrackDrag(d, to, &t));
            // Checked after normalising, since a new rectangle or an edge pulled past its opposite
            // may leave the corners reversed.
            Rect n = Normalised(t);
            EXPECT_TRUE(n.left >= 0 && n.top >= 0 && n.right <= W && n.bottom <= H)
                << "mode " << s.mode << " to " << to.x << "," << to.y << ": " << Str(t);
            if (s.mode == kDragMove) {
                EXPECT_EQ(n.right - n.left, 100) << to.x << "," << to.y;  // keeps its size
            }
        }
    }
    // Exactly at the edges: a moved area lies against them, a dragged corner reaches them.
    Rect t = area;
    ASSERT_TRUE(TrackDrag(BeginDrag(area, kFrame, {100, 100}, nullptr), {900, 900}, &t));
    // At the far corner the 100 x 150 area lies against both edges: 275 − 100 = 175 and 390 − 150
    // = 240.
    EXPECT_EQ(Str(t), Str({W - 100, H - 150, W, H}));
    t = area;
    ASSERT_TRUE(TrackDrag(BeginDrag(area, kFrame, {50, 50}, nullptr), {-500, -500}, &t));
    EXPECT_EQ(Str(t), Str({0, 0, 150, 200}));
}

TEST(DragMode, StoredAreasAreBroughtOntoTheBed)
{
    struct {
        Rect stored, expected;
    } cases[] = {
        {{10, 20, 100, 200}, {10, 20, 100, 200}},         // on the bed: unchanged
        {{100, 200, 10, 20}, {10, 20, 100, 200}},         // reversed corners: normalised
        {{-40, -10, 300, 500}, {0, 0, W, H}},             // larger than the bed
        {{200, 300, 400, 600}, {200, 300, W, H}},         // partly off: what lies on the bed
        {{400, 500, 600, 700}, {0, 0, W, H}},             // wholly off: the whole bed
        {{INT_MAX, 0, INT_MIN, 0}, {0, 0, W, H}},         // garbage
        {{10, 10, 12, 100}, {0, 0, W, H}},                // too narrow to be a selection
    };
    // The narrow case is 2 pixels wide, under the 5-pixel minimum, so it becomes the whole bed;
    // the garbage case normalises to a height of 0 and goes the same way.
    for (const auto& c : cases) EXPECT_EQ(Str(ClampAreaToBed(c.stored, W, H)), Str(c.expected)) << Str(c.stored);
}

TEST(Ruler, LabelsNeverOverlapAndStayInside)
{
    // Pixel labels at 600 dpi on the 275-pixel ruler: a label every 32.7 pixels, each about
    // 30 wide; every other one has to go.
    std::vector<int> want, size;
    for (int i = 0; i <= 84; i += 10) {
        want.push_back(26 + i * 275 / 84 + 2);
        size.push_back(i == 0 ? 8 : 30);
    }
    // Wanted starts are 28, 60, 93, 126, 158, 191, 224, 257 and 289. Label 0 ends at 28 + 8 = 36,
    // so 60 stays and ends at 90; 93 is closer than 4 to that and goes, 126 stays, and so on.
    std::vector<int> at = PlaceRulerLabels(want, size, 301, 4);
    int end = -1000, shown = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        if (at[k] < 0) continue;
        ++shown;
        EXPECT_GE(at[k], end + 4) << k;
        EXPECT_LE(at[k] + size[k], 301) << k;
        end = at[k] + size[k];
    }
    EXPECT_EQ(at[0], want[0]);  // the first one always stays
    EXPECT_GE(shown, 4);

    // A label at the far end is moved back inside; one that cannot fit at all is left out.
    EXPECT_EQ(PlaceRulerLabels({95}, {10}, 100, 2), std::vector<int>{90});
    EXPECT_EQ(PlaceRulerLabels({0}, {120}, 100, 2), std::vector<int>{-1});
    EXPECT_EQ(PlaceRulerLabels({0, 5}, {10, 10}, 100, 2), (std::vector<int>{0, -1}));
}

// A zeroed packed DIB: 40 header bytes, 4 bytes per palette entry, then the rows; the tests leave
// header and palette zero and pass depth and sizes as arguments.
std::vector<uint8_t> Dib(int paletteEntries, int rowBytes, int rows)
{
    std::vector<uint8_t> dib(40 + 4 * paletteEntries + static_cast<size_t>(rowBytes) * rows, 0);
    return dib;
}

TEST(PreviewCopy, BitDepthsScaleIntoTheCanvas)
{
    // 1 bit, 16 x 2 at the canvas size: bits 7-c of byte c/8, white when set.
    std::vector<uint8_t> bw = Dib(2, 4, 2);
    bw[48] = 0xA0;  // bottom row: pixels 0 and 2 set
    bw[52 + 1] = 0x01;  // top row: pixel 15 set
    // Source rows are 2 bytes of bits padded to 4. Canvas rows follow the stored order: the first
    // stored row, the bottom one, fills canvas row 0, so canvas[0] is its pixel 0 and canvas[48 +
    // 45] is pixel 15 of the top row; the fill of 7 shows any byte left unwritten.
    std::vector<uint8_t> canvas(2 * 48, 7);
    ASSERT_TRUE(CopyPreviewToCanvas(bw.data(), bw.size(), 1, 16, 2, canvas.data(), 16, 2, 48));
    EXPECT_EQ(canvas[0], 255);
    EXPECT_EQ(canvas[3], 0);
    EXPECT_EQ(canvas[6 + 2], 255);
    EXPECT_EQ(canvas[48 + 45], 255);
    EXPECT_EQ(canvas[48 + 42], 0);

    // 8 bit, 3 x 2 enlarged to 6 x 4: rows and columns repeat, grey in all channels.
    std::vector<uint8_t> grey = Dib(256, 4, 2);
    // The palette is all zero yet the output holds 10, 20 and 30, so an 8-bit value is taken as
    // the grey level itself; rows of 3 bytes are padded to 4, and stride 20 leaves 2 spare bytes
    // after 6 × 3.
    const size_t px = 40 + 1024;
    grey[px + 0] = 10, grey[px + 1] = 20, grey[px + 2] = 30;
    grey[px + 4] = 40, grey[px + 5] = 50, grey[px + 6] = 60;
    std::vector<uint8_t> big(4 * 20, 0);
    ASSERT_TRUE(CopyPreviewToCanvas(grey.data(), grey.size(), 8, 3, 2, big.data(), 6, 4, 20));
    const uint8_t rows[4][6] = {{10, 10, 20, 20, 30, 30}, {10, 10, 20, 20, 30, 30},
                                {40, 40, 50, 50, 60, 60}, {40, 40, 50, 50, 60, 60}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(big[r * 20 + 3 * c + k], rows[r][c]) << r << "," << c;

    // 24 bit: the three bytes in their order.
    std::vector<uint8_t> colour = Dib(0, 8, 1);
    const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    memcpy(colour.data() + 40, pixels, 6);
    std::vector<uint8_t> small(8, 0);
    ASSERT_TRUE(CopyPreviewToCanvas(colour.data(), colour.size(), 24, 2, 1, small.data(), 2, 1, 8));
    EXPECT_EQ(0, memcmp(small.data(), pixels, 6));
}

TEST(PreviewCopy, ShortBlocksAndBadSizesAreRefused)
{
    std::vector<uint8_t> grey = Dib(256, 100, 10);
    // The grey block is 40 + 1024 + 100 × 10 = 2064 bytes; the 8 x 8 canvas of 3 bytes a pixel is
    // filled with 9 so any write would show.
    std::vector<uint8_t> canvas(3 * 8 * 8, 9), before = canvas;
    struct {
        size_t bytes;
        int depth, w, h;
    } cases[] = {
        {grey.size() - 1, 8, 100, 10},  // one byte short of the last row
        {30, 8, 100, 10},               // shorter than the header
        {grey.size(), 8, 0, 10},
        {grey.size(), 8, 100, -1},
        {grey.size(), 24, 100, 10},     // 24-bit rows would need three times the bytes
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(CopyPreviewToCanvas(grey.data(), c.bytes, c.depth, c.w, c.h, canvas.data(), 8, 8, 24));
        EXPECT_EQ(canvas, before);
    }
    // A stride of 23 is below the 8 × 3 = 24 bytes of a canvas row and is refused; 24 is just
    // enough.
    EXPECT_FALSE(CopyPreviewToCanvas(grey.data(), grey.size(), 8, 100, 10, canvas.data(), 8, 8, 23));
    EXPECT_TRUE(CopyPreviewToCanvas(grey.data(), grey.size(), 8, 100, 10, canvas.data(), 8, 8, 24));
}

TEST(ToneTable, WorkedCurves)
{
    uint8_t t[256];
    ToneTable(0, -20, 0, 0, 10, t);  // amplitude 0: a straight line
    // Contrast −20 with gamma 10 gives the straight line i × 255 / 256, so t[255] is 254, one
    // short of white.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i * 255 / 256) << i;

    ToneTable(0, 0, 0, 0, 10, t);  // the reset state: amplitude 20
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);

    ToneTable(0, -20, 0, 64, 10, t);  // shadow 64 cuts below x = 256
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], 0) << i;
    EXPECT_GT(t[17], 0);

    for (auto hs : {std::make_pair(128, 128), std::make_pair(255, 1), std::make_pair(0, 256)}) {
        // Each pair of highlight and shadow sums to 256, and then the whole table is 0 even with
        // light 50.
        ToneTable(50, 0, hs.first, hs.second, 10, t);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 0) << hs.first << "+" << hs.second;
    }

    ToneTable(255, 300, 0, 0, 10, t);  // large values saturate
    EXPECT_EQ(t[128], 255);

    for (int gamma : {0, -3}) {  // a bad stored gamma behaves as 1, never as a division by zero
        uint8_t g1[256];
        ToneTable(0, -20, 0, 0, 1, g1);
        ToneTable(0, -20, 0, 0, gamma, t);
        EXPECT_EQ(0, memcmp(t, g1, 256));
    }
}

std::vector<uint8_t> SampleBmp(int width, int height, int bits, size_t pixelBytes)
{
    // Only what the tests vary is set: the 'BM' mark, width at offset 18, height at 22 and the bit
    // count's low byte at 28. Each pixel byte holds the low byte of its offset, so neighbouring
    // bytes differ and a misplaced copy shows.
    std::vector<uint8_t> f(54 + pixelBytes, 0);
    f[0] = 'B', f[1] = 'M';
    auto put = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    };
    put(18, width);
    put(22, height);
    f[28] = static_cast<uint8_t>(bits);
    for (size_t i = 54; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i);
    return f;
}

TEST(ToneSample, EachByteGoesThroughTheTableOfItsColour)
{
    uint8_t tables[3][256];
    for (int i = 0; i < 256; ++i) {
        tables[0][i] = static_cast<uint8_t>(255 - i);  // red: inverted
        tables[1][i] = 0;                              // green: off
        tables[2][i] = static_cast<uint8_t>(i);        // blue: unchanged
    }
    // 3 pixels × 3 bytes = 9, padded to rows of 12; the 5 bytes after the second row are not part
    // of the picture, so the output is 54 + 24 bytes.
    std::vector<uint8_t> in = SampleBmp(3, 2, 24, 2 * 12 + 5);  // rows of 12 bytes, then trailing bytes
    std::vector<uint8_t> out = ToneSamplePicture(in.data(), in.size(), tables);
    ASSERT_EQ(out.size(), 54u + 24);
    EXPECT_EQ(0, memcmp(out.data(), in.data(), 54));
    // Table 0 acts on the third byte of each pixel and table 2 on the first, so a file's blue,
    // green and red bytes use tables 2, 1 and 0.
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 3; ++c) {
            size_t at = 54 + 12 * r + 3 * c;
            EXPECT_EQ(out[at], in[at]);
            EXPECT_EQ(out[at + 1], 0);
            EXPECT_EQ(out[at + 2], 255 - in[at + 2]);
        }
    EXPECT_EQ(out[54 + 9], in[54 + 9]);  // row padding is copied as it is
}

TEST(ToneSample, PicturesThatAreNotWholeAreRefused)
{
    uint8_t tables[3][256] = {};
    struct {
        std::vector<uint8_t> file;
        const char* why;
    } cases[] = {
        {SampleBmp(3, 2, 24, 23), "one byte short"},
        {SampleBmp(3, 2, 8, 24), "not 24-bit"},
        {SampleBmp(0, 2, 24, 24), "no width"},
        {SampleBmp(3, -2, 24, 24), "top-down"},
        {SampleBmp(100000, 1, 24, 24), "absurd width"},
        {std::vector<uint8_t>(20, 'B'), "shorter than the header"},
    };
    // One byte short means 23 of the 2 × 12 row bytes; a width of 100000 needs 300000 bytes a row
    // against the 24 given; a negative height marks a top-down picture.
    for (auto& c : cases) EXPECT_TRUE(ToneSamplePicture(c.file.data(), c.file.size(), tables).empty()) << c.why;
    std::vector<uint8_t> notBmp = SampleBmp(3, 2, 24, 24);
    notBmp[0] = 'X';
    EXPECT_TRUE(ToneSamplePicture(notBmp.data(), notBmp.size(), tables).empty());
    EXPECT_TRUE(ToneSamplePicture(nullptr, 0, tables).empty());
}

TEST(Firmware, SignatureAndChunks)
{
    const uint8_t good[] = {0x1A, 0x5B, 0x7D, 0};
    const uint8_t bad[] = {0x1A, 0x5B, 0x7C, 0};
    EXPECT_TRUE(IsFirmwareImage(good, 3));
    EXPECT_FALSE(IsFirmwareImage(good, 2));  // shorter than the signature
    EXPECT_FALSE(IsFirmwareImage(bad, 4));
    EXPECT_FALSE(IsFirmwareImage(nullptr, 3));

    std::vector<Chunk> chunks = FirmwareChunks(25);  // ten of 2 bytes, then 5
    ASSERT_EQ(chunks.size(), 11u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(chunks[i].offset, 2 * i);
        EXPECT_EQ(chunks[i].length, 2u);
    }
    EXPECT_EQ(chunks[10].offset, 20u);
    EXPECT_EQ(chunks[10].length, 5u);
    // 30 divides evenly, so no eleventh piece follows.
    EXPECT_EQ(FirmwareChunks(30).size(), 10u);
    chunks = FirmwareChunks(7);  // a tiny file: ten empty pieces, then all of it
    ASSERT_EQ(chunks.size(), 11u);
    EXPECT_EQ(chunks[0].length, 0u);
    EXPECT_EQ(chunks[10].length, 7u);
}

// An in-memory store: missing keys read 0, present ones go through ParseDecimal, and order keeps
// every Write in call sequence so a test can check which keys are written and in what order.
class MapStore : public SettingsStore {
public:
    std::map<std::pair<std::string, std::string>, std::string> values;
    std::vector<std::string> order;
    int ReadInt(const char* section, const char* key) override
    {
        auto it = values.find({section, key});
        return it == values.end() ? 0 : ParseDecimal(it->second.c_str());
    }
    void Write(const char* section, const char* key, const char* value) override
    {
        values[{section, key}] = value;
        order.push_back(std::string(section) + "/" + key + "=" + value);
    }
};

TEST(Settings, ParseDecimalReadsLikeAtoiAndClamps)
{
    struct {
        const char* text;
        int value;
    } cases[] = {{"300", 300}, {"  7", 7}, {"-12abc", -12}, {"abc", 0}, {"", 0},
                 {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"+5", 5}};
    // Reading stops at the first non-digit; values beyond int clamp to INT_MAX or INT_MIN.
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
    EXPECT_EQ(ParseDecimal(nullptr), 0);
}

TEST(Settings, LoadMapsKeysToListIndices)
{
    struct {
        const char* res;
        int index;
    } cases[] = {{"300", 1}, {"400", 2}, {"600", 3}, {"200", 0}, {"250", 0}, {"junk", 0}};
    // The stored dpi maps to a list index: 300, 400 and 600 to 1, 2 and 3, anything else,
    // unreadable text included, to 0.
    for (const auto& c : cases) {
        MapStore store;
        store.values[{"Scan Settings", "res"}] = c.res;
        EXPECT_EQ(LoadUiSettings(store).resolutionIndex, c.index) << c.res;
    }

    MapStore store;
    store.values[{"Scan Settings", "PictureType"}] = "2";
    store.values[{"PICADJUST", "ScanChannel"}] = "3";
    store.values[{"Scan Settings", "PaperType"}] = "10";
    store.values[{"Scan Settings", "Unit"}] = "77";
    store.values[{"RECTAREA", "LEFT"}] = "12";
    store.values[{"RECTAREA", "BOTTOM"}] = "300";
    store.values[{"PICADJUST", "RGBSelect"}] = "2";
    store.values[{"GCURVE", "GAMMA"}] = "25";
    store.values[{"BCURVE", "Shadow"}] = "-40";
    // ScanChannel feeds dropoutIndex and RGBSelect feeds channelIndex; GCURVE fills tone[1] and
    // BCURVE tone[2].
    UiSettings s = LoadUiSettings(store);
    EXPECT_EQ(s.typeIndex, 2);
    EXPECT_EQ(s.dropoutIndex, 3);
    EXPECT_EQ(s.paperIndex, 10);
    EXPECT_EQ(s.unitIndex, 77);  // out of range: the list shows no selection
    // The stored area comes back as it is, neither normalised nor clamped; only LEFT and BOTTOM
    // were set.
    EXPECT_EQ(Str(s.area), Str({12, 0, 0, 300}));
    EXPECT_EQ(s.channelIndex, 2);
    EXPECT_EQ(s.tone[1][kToneGamma], 25);
    EXPECT_EQ(s.tone[2][kToneShadow], -40);
    EXPECT_EQ(s.tone[0][kToneGamma], 0);  // missing keys read 0
}

UiSettings Sample()
{
    UiSettings s = {};
    s.resolutionIndex = 1;
    s.typeIndex = kTypeGrey;
    s.dropoutIndex = 2;
    s.paperIndex = 3;
    s.unitIndex = kUnitInches;
    s.area = {0, 0, W, H};
    s.channelIndex = 3;
    // Each tone value is 10 × channel + slot, so a written value such as GCURVE/Light=10 shows
    // which entry it came from.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < kToneCount; ++k) s.tone[c][k] = 10 * c + k;
    return s;
}

TEST(Settings, FillScanParamsForAScanWritesEveryKey)
{
    MapStore store;
    AreaFields fields = {};
    fields.x = 11, fields.y = 22, fields.width = 333, fields.height = 444;
    // The preview rectangle, 1 to 4, must survive; the other fields start at 9 so one left
    // unfilled shows.
    ScanParams p = {1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9};
    FillScanParams(Sample(), fields, "8.57 M", false, store, &p);

    // Grey gives pixel type 1 at 8 bits, index 1 gives 300 dpi, the area fields give x, y, width
    // and height, and the channel 2 comes from dropoutIndex, not from channelIndex 3.
    const ScanParams expected = {1, 2, 3, 4, 1, 8, 300, 11, 22, 333, 444, 2};
    EXPECT_EQ(0, memcmp(&p, &expected, sizeof p));
    const std::vector<std::string> keys = {
        "Scan Settings/res=300",      "Scan Settings/PictureType=1", "Scan Settings/pixelType=1",
        "Scan Settings/bitDepth=8",   "Scan Settings/PaperType=3",   "RECTAREA/TOP=0",
        "RECTAREA/LEFT=0",            "RECTAREA/RIGHT=275",          "RECTAREA/BOTTOM=390",
        "PICADJUST/ScanChannel=2",    "AREAINPIXEL/Flag=0",          "AREAINPIXEL/xPosInPixel=11",
        "AREAINPIXEL/yPosInPixel=22", "AREAINPIXEL/widthInPixel=333", "AREAINPIXEL/heightInPixel=444",
        "Scan Settings/Unit=2",       "Scan Settings/Size=8.57 M",   "PICADJUST/RGBSelect=3",
        "RCURVE/Light=0",             "RCURVE/Contrast=1",           "RCURVE/HighLight=2",
        "RCURVE/Shadow=3",            "RCURVE/GAMMA=4",              "GCURVE/Light=10",
        "GCURVE/Contrast=11",         "GCURVE/HighLight=12",         "GCURVE/Shadow=13",
        "GCURVE/GAMMA=14",            "BCURVE/Light=20",             "BCURVE/Contrast=21",
        "BCURVE/HighLight=22",        "BCURVE/Shadow=23",            "BCURVE/GAMMA=24",
    };
    // The whole sequence is compared, so writing the same keys in another order fails; the Size
    // value is the text passed in, not recomputed.
    EXPECT_EQ(store.order, keys);
}

TEST(Settings, FillScanParamsForAPreviewAndWithoutSelections)
{
    struct {
        int resolutionIndex;
        const char* res;
        int width, height;
    } beds[] = {{0, "200", 1680, 2340}, {1, "300", 2520, 3510}, {2, "400", 3360, 4752}, {-1, "200", 1680, 2340}};
    for (const auto& b : beds) {
        MapStore store;
        UiSettings s = Sample();
        s.resolutionIndex = b.resolutionIndex;
        ScanParams p = {};
        FillScanParams(s, AreaFields{}, "", true, store, &p);
        EXPECT_EQ(p.widthInPixel, b.width);
        EXPECT_EQ(p.heightInPixel, b.height);
        EXPECT_EQ(p.xPosInPixel, 0);
        EXPECT_EQ(store.values[std::make_pair(std::string("Scan Settings"), std::string("res"))], b.res);
        EXPECT_EQ((store.values[{"AREAINPIXEL", "widthInPixel"}]), std::to_string(b.width));
    }

    // Lists without a selection take their default branch.
    MapStore store;
    UiSettings s = Sample();
    s.typeIndex = -1;
    s.unitIndex = -1;
    s.channelIndex = 9;
    ScanParams p = {};
    FillScanParams(s, AreaFields{}, nullptr, false, store, &p);
    // No type selected falls to pixel type 0 at 1 bit; the out-of-range channel 9 writes RGBSelect
    // 0, and a null size text writes an empty Size.
    EXPECT_EQ(p.pixelType, 0);
    EXPECT_EQ(p.bitDepth, 1);
    EXPECT_EQ((store.values[{"Scan Settings", "PictureType"}]), "0");
    EXPECT_EQ((store.values[{"Scan Settings", "bitDepth"}]), "1");
    EXPECT_EQ((store.values[{"Scan Settings", "Unit"}]), "0");
    EXPECT_EQ((store.values[{"Scan Settings", "Size"}]), "");
    EXPECT_EQ((store.values[{"PICADJUST", "RGBSelect"}]), "0");
}

}  // namespace
