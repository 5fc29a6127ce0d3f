// Banding of the automatic black-and-white thresholds: ScanRead thresholds
// each block it delivers on its own, so a band of the page may come out
// unlike the same grey page thresholded whole. A synthetic invoice (soft
// edges, paper texture, a red seal, light print, a blank band) goes through
// the pipeline with the real PixResize, and every page is compared with the
// whole grey page thresholded by the same method at once.
//
// Usage: thresholds_bench [paper [channel]]: paper 1 textured, 0 smooth;
// channel as ScanChannel (0 red, 1 green). Without arguments all four runs.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model_host.h"
#include "page_expect.h"
#include "scan_lib.h"
#include "tone.h"

namespace {

using pxtest::ModelHost;
using pxtest::PageSetup;

const int kSheetWidth = 1680, kSheetHeight = 2340;  // at 200 dpi
const int kBlankFrom = 1560, kBlankTo = 2000;        // sheet rows holding only paper
const int kGamma = 10;
const int kBlockLines = 64;

int SilentNotify(int) { return 0; }

// Coverage maps (0 paper … 1 full colour) of the invoice's three inks.
struct Coverage {
    int w, h;
    std::vector<float> ink, light, seal;
    Coverage(int w_, int h_) : w(w_), h(h_), ink(size_t(w_) * h_), light(ink), seal(ink) {}
    void Rect(std::vector<float>& m, int x0, int y0, int rw, int rh) const
    {
        for (int y = std::max(0, y0); y < std::min(h, y0 + rh); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x0 + rw); ++x) m[size_t(y) * w + x] = 1.f;
    }
    // Two passes of a 3-tap box, across then down: soft edges as a lens gives them.
    void Soften(std::vector<float>& m) const
    {
        std::vector<float> t(m.size());
        for (int pass = 0; pass < 2; ++pass) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float sum = 0;
                    int n = 0;
                    for (int d = -1; d <= 1; ++d) {
                        int xx = x + (pass ? 0 : d), yy = y + (pass ? d : 0);
                        if (xx >= 0 && xx < w && yy >= 0 && yy < h) {
                            sum += m[size_t(yy) * w + xx];
                            ++n;
                        }
                    }
                    t[size_t(y) * w + x] = sum / float(n);
                }
            m.swap(t);
        }
    }
};

// The invoice: a table with text lines (every third in light print) in its
// top two thirds, a blank band, a footer, a red seal over the text at the right.
vscan::Image Invoice(bool textured, unsigned seed)
{
    const int w = kSheetWidth, h = kSheetHeight;
    Coverage c(w, h);
    std::mt19937 rng(seed);
    for (int y = 150; y <= 1500; y += 150) c.Rect(c.ink, 80, y, w - 160, 2);
    for (int x : {80, 800, w - 82}) c.Rect(c.ink, x, 150, 2, 1350);
    for (int line = 0; line < 18; ++line) {
        const int y = 180 + line * 72;
        std::vector<float>& m = line % 3 == 2 ? c.light : c.ink;
        for (int x = 100; x < w - 120; x += 30) {
            // A word of characters, each a few strokes in a 12 x 16 box.
            const int len = 6 + int(rng() % 14);
            for (int k = 0; k < len && x < w - 120; ++k, x += 15) {
                c.Rect(m, x, y, 2, 16);
                c.Rect(m, x + 2, y + int(rng() % 14), 8, 2);
                if (rng() % 2) c.Rect(m, x + 9, y, 2, 16);
            }
        }
    }
    for (int line = 0; line < 3; ++line)
        for (int x = 100; x < 900; x += 15) {
            c.Rect(c.ink, x, 2050 + line * 60, 2, 16);
            c.Rect(c.ink, x + 2, 2057 + line * 60, 8, 2);
        }
    const int cx = 1300, cy = 1250, r0 = 150;
    for (int y = cy - r0 - 5; y < cy + r0 + 5; ++y)
        for (int x = cx - r0 - 5; x < cx + r0 + 5; ++x) {
            const double d = hypot(x - cx, y - cy);
            const bool ring = d > r0 - 8 && d < r0;
            const bool glyphs = d < r0 - 30 && (x / 6 + y / 9) % 5 == 0;
            if (ring || glyphs) c.seal[size_t(y) * w + x] = 1.f;
        }
    c.Soften(c.ink);
    c.Soften(c.light);
    c.Soften(c.seal);

    vscan::Image im;
    im.width = w;
    im.height = h;
    im.rgb.assign(size_t(w) * h * 3, 0);
    std::normal_distribution<float> noise(0.f, textured ? 5.f : 1.5f);
    const float ink3[3] = {35, 35, 60}, light3[3] = {150, 150, 155}, seal3[3] = {205, 50, 45};
    for (int y = 0; y < h; ++y) {
        const float fibre = textured ? 6.f * sinf(float(y) * 0.013f) : 0.f;
        const float paper[3] = {238.f + fibre, 236.f + fibre, 226.f + fibre};
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const float n = noise(rng);
            for (int k = 0; k < 3; ++k) {
                float v = paper[k];
                v = v * (1 - c.light[i]) + light3[k] * c.light[i];
                v = v * (1 - c.ink[i]) + ink3[k] * c.ink[i];
                v = v * (1 - c.seal[i] * 0.9f) + seal3[k] * c.seal[i] * 0.9f;
                v += n;
                im.rgb[i * 3 + k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    vscan::MakePlanes(&im);
    return im;
}

struct Figures {
    double differs = 0, worstBand = 0, blankBlack = 0;
    int bandsOver1 = 0, bands = 0;
};

bool Bit(const std::vector<uint8_t>& page, size_t bpl, int row, int x)
{
    return (page[size_t(row) * bpl + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

// One page at `res` with automatic method `method`. Each ScanRead's rows form
// a band; the page is compared with the whole grey page thresholded at once.
bool Measure(const vscan::Image& sheet, int res, int method, int channel, Figures* f)
{
    ModelHost host;
    host.api = pxtest::RealPixResize();
    pxscan::ScanLib lib(&host);
    std::string err;
    host.model.Configure("pages=@test;block=" + std::to_string(kBlockLines), &err);
    host.model.SetPages({sheet});
    PageSetup s;
    s.resolution = res;
    s.pixelType = 0;
    s.width = kSheetWidth;
    // 300 dpi takes the whole sheet; 600 dpi a band from sheet row 1200 over the blank paper.
    s.height = res == 300 ? kSheetHeight * 3 / 2 : kSheetHeight;
    s.y = res == 600 ? 3600 : 0;
    s.channel = channel;
    s.insert = 2;
    s.threshold = method;
    host.Set("Scan Settings", "res", res);
    host.Set("Scan Settings", "pixelType", 0);
    host.Set("Scan Settings", "bitDepth", 1);
    host.Set("AreaInPixel", "widthInPixel", s.width);
    host.Set("AreaInPixel", "heightInPixel", s.height);
    host.Set("AreaInPixel", "yPosInPixel", s.y);
    host.Set("PICADJUST", "ScanChannel", channel);
    for (const char* curve : {"RCURVE", "GCURVE", "BCURVE"}) host.Set(curve, "GAMMA", kGamma);
    host.Set("IMAGE", "Insert", s.insert);
    host.Set("IMAGE", "BlackWhite", method);
    const int32_t fields[12] = {0};  // ScanStart reads the parameters from the settings
    pxscan::ScanSetScanParams(lib, fields, SilentNotify);
    if (pxscan::ScanStart(lib) != 0) return false;
    std::vector<uint8_t> page(size_t(lib.info.imageBytes));
    const size_t bpl = size_t(lib.info.bytesPerLine);
    std::vector<int> rowsPerRead;
    int r = 0;
    while (r == 0) {
        uint32_t n = 0;
        r = pxscan::ScanRead(lib, page.data() + lib.info.bytesTransferred, &n, 2);
        if (n) rowsPerRead.push_back(int(n / bpl));
    }
    pxscan::ScanStop(lib);
    if (r != 2) return false;

    std::vector<uint8_t> tone(256);
    pxscan::ToneCurve curve;
    curve.gamma = kGamma;
    pxscan::BuildToneTable(curve, tone.data());
    const std::vector<uint8_t> grey = pxtest::ExpectedGrey(host.model.SheetImage(0), s, {tone}, host.api);
    const std::vector<int> whole{int(grey.size() / size_t((s.width + 3) / 4 * 4))};
    const std::vector<uint8_t> ref = pxtest::ThresholdInGroups(grey, s, whole, host.api);

    const int rows = int(page.size() / bpl);
    long differ = 0, all = 0, blankBlack = 0, blankAll = 0;
    int row = 0;
    *f = Figures();
    for (int k : rowsPerRead) {
        long bandDiffer = 0, bandAll = 0;
        for (int y = row; y < row + k && y < rows; ++y) {
            const int sheetRow = (s.y + y) * 200 / res;
            const bool blank = sheetRow > kBlankFrom && sheetRow < kBlankTo;
            for (int x = 0; x < s.width; ++x) {
                const bool white = Bit(page, bpl, y, x);
                bandDiffer += white != Bit(ref, bpl, y, x);
                ++bandAll;
                if (blank) {
                    blankBlack += !white;
                    ++blankAll;
                }
            }
        }
        differ += bandDiffer;
        all += bandAll;
        ++f->bands;
        const double share = bandAll ? double(bandDiffer) / double(bandAll) : 0;
        f->worstBand = std::max(f->worstBand, share);
        if (share > 0.01) ++f->bandsOver1;
        row += k;
    }
    f->differs = all ? double(differ) / double(all) : 0;
    f->blankBlack = blankAll ? double(blankBlack) / double(blankAll) : 0;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<int, int>> runs;  // paper textured, channel
    if (argc > 1)
        runs.push_back({atoi(argv[1]), argc > 2 ? atoi(argv[2]) : 0});
    else
        runs = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
    printf("| paper | channel | dpi | method | differs from whole page | worst band | bands > 1 %% off | "
           "blank paper black |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& run : runs) {
        const bool textured = run.first != 0;
        const int channel = run.second;
        const vscan::Image sheet = Invoice(textured, 7);
        for (int res : {200, 300, 600})
            for (int method = 1; method <= 5; ++method) {
                Figures f;
                if (!Measure(sheet, res, method, channel, &f)) {
                    fprintf(stderr, "page at %d dpi, method %d did not complete\n", res, method);
                    return 1;
                }
                printf("| %s | %s | %d | %d | %.2f %% | %.1f %% | %d of %d | %.2f %% |\n",
                       textured ? "textured" : "smooth", channel == 0 ? "red" : channel == 1 ? "green" : "other",
                       res, method, 100 * f.differs, 100 * f.worstBand, f.bandsOver1, f.bands,
                       100 * f.blankBlack);
                fflush(stdout);
            }
    }
    return 0;
}
