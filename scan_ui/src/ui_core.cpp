/*
 * Pure helpers behind the scan settings window, holding no state of their own. They convert a scan
 * area drawn in a preview frame of W by H pixels into scanner-bed pixels, unit text and an
 * image-size estimate for the chosen resolution index. They also place paper presets, hit-test and
 * track mouse drags on the area, scale a preview DIB into a 3-byte-per-pixel canvas, build tone
 * tables and split a firmware image into chunks. LoadUiSettings turns stored keys into indices and
 * FillScanParams writes them back, each through the store the caller passes.
 */
#include "ui_core.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace pxui {
namespace {

// Saturates rather than wrapping, so an out-of-range product or parsed number becomes INT_MAX or
// INT_MIN.
int ClampToInt(long long v)
{
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

long long Abs(long long v) { return v < 0 ? -v : v; }

// value * numerator / denominator truncated toward zero, without overflow.
int Scale(long long value, long long numerator, long long denominator)
{
    // A zero or negative frame size gives 0 instead of dividing by it. The operands come from int
    // values, so their product fits in long long. Example: Scale(840, 1680, 420) = 3360.
    if (denominator <= 0) return 0;
    return ClampToInt(value * numerator / denominator);
}

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// Half-open: the right and bottom edges are outside.
bool Inside(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void Format(char* out, size_t size, const char* format, double value) { snprintf(out, size, format, value); }

}  // namespace

// Indices 0 to 3 pair with the 200, 300, 400 and 600 dpi of DpiForResolutionIndex; any other index
// takes the default pair.
BedSize BedForResolutionIndex(int index)
{
    switch (index) {
    case 0: return {1680, 2340};
    case 1: return {2520, 3564};
    case 2: return {3360, 4752};
    case 3: return {5040, 7128};
    default: return {1680, 2376};
    }
}

int DpiForResolutionIndex(int index)
{
    switch (index) {
    case 1: return 300;
    case 2: return 400;
    case 3: return 600;
    default: return 200;
    }
}

// Any dpi not listed, including 0 from a missing key, maps to index 0, the 200 dpi entry.
int ResolutionIndexForDpi(int dpi)
{
    switch (dpi) {
    case 300: return 1;
    case 400: return 2;
    case 600: return 3;
    default: return 0;
    }
}

// Used by FillScanParams when the whole bed is scanned instead of the drawn area.
BedSize FullBedForResolutionIndex(int index)
{
    switch (index) {
    case 1: return {2520, 3510};
    case 2: return {3360, 4752};
    case 3: return {5040, 7128};
    default: return {1680, 2340};
    }
}

// An index outside 0 to 9, such as the custom-size entry at 10, leaves the area as it was. Index 3
// fills the frame. Other papers are scaled, centred across and placed at the top. Example: W =
// 420, H = 585, index 0 gives w = 420 * 8 / 21 = 160, h = 585 * 17 / 29.7 = 334, left = 130.
Rect PaperArea(int paperIndex, int W, int H, const Rect& current)
{
    // Width and height of each paper relative to the frame.
    struct Ratio {
        double wNum, wDen, hNum, hDen;
    };
    // The first two entries are fractions of a 21 by 29.7 bed and the rest fractions of 1680 by
    // 2340. Entry 3 is never read because of the early return.
    static const Ratio kRatios[10] = {
        {8, 21.0, 17, 29.7},        {14, 21.0, 24, 29.7},       {1440, 1680, 1892, 2340},
        {1, 1, 1, 1},               {1184, 1680, 1680, 2340},   {1456, 1680, 2056, 2340},
        {1296, 1680, 1832, 2340},   {840, 1680, 1184, 2340},    {1024, 1680, 1456, 2340},
        {912, 1680, 1296, 2340},
    };
    if (paperIndex < 0 || paperIndex >= 10) return current;
    if (paperIndex == 3) return {0, 0, W, H};
    const Ratio& r = kRatios[paperIndex];
    int w = static_cast<int>(W * r.wNum / r.wDen);
    int h = static_cast<int>(H * r.hNum / r.hDen);
    int left = (W - w) / 2;
    if (paperIndex == 1) left -= 3;  // the invoice sits 3 pixels left of centre
    return {left, 0, left + w, h};
}

// Keeps the width and the vertical extent and only recentres across the frame; nothing is clamped.
Rect CentreArea(const Rect& area, int W)
{
    int width = area.right - area.left;
    int left = (W - width) / 2;
    return {left, area.top, left + width, area.bottom};
}

// Swaps width and height and centres the result in the frame both ways. Only the new width is
// checked, and on failure *turned is left untouched.
bool TurnArea(const Rect& area, int W, int H, Rect* turned)
{
    int newWidth = area.bottom - area.top;
    int newHeight = area.right - area.left;
    if (newWidth > W) return false;
    int left = (W - newWidth) / 2;
    int top = (H - newHeight) / 2;
    *turned = {left, top, left + newWidth, top + newHeight};
    return true;
}

// The area may be inverted: spans use absolute differences and the origin is the smaller corner.
// Example: bed index 0 (1680 wide), W = 420, left 310, right 100: spanX 210 gives width 840 and x
// 400.
void ComputeAreaFields(const Rect& area, int W, int H, int resolutionIndex, int unitIndex, int typeIndex,
                       AreaFields* out)
{
    memset(out, 0, sizeof *out);
    BedSize bed = BedForResolutionIndex(resolutionIndex);
    long long spanX = Abs(static_cast<long long>(area.right) - area.left);
    long long spanY = Abs(static_cast<long long>(area.bottom) - area.top);
    long long minX = area.left < area.right ? area.left : area.right;
    long long minY = area.top < area.bottom ? area.top : area.bottom;
    out->width = Scale(spanX, bed.width, W);
    out->height = Scale(spanY, bed.height, H);
    out->x = Scale(minX, bed.width, W);
    out->y = Scale(minY, bed.height, H);

    if (unitIndex == kUnitPixels) {
        Format(out->xText, sizeof out->xText, "%.0f", out->x);
        Format(out->yText, sizeof out->yText, "%.0f", out->y);
        Format(out->widthText, sizeof out->widthText, "%.0f", out->width);
        Format(out->heightText, sizeof out->heightText, "%.0f", out->height);
    } else {
        // Unit text comes straight from frame pixels against a fixed 21 by 29.7 cm or 8.5 by 11.7
        // in bed, not from the bed pixels above. Example: spanX 210 of W 420 in centimetres reads
        // 10.50.
        double bedW = unitIndex == kUnitInches ? 8.5 : 21.0;
        double bedH = unitIndex == kUnitInches ? 11.7 : 29.7;
        double fw = W > 0 ? static_cast<double>(W) : 0, fh = H > 0 ? static_cast<double>(H) : 0;
        Format(out->widthText, sizeof out->widthText, "%.2f", fw > 0 ? spanX * bedW / fw : 0.0);
        Format(out->heightText, sizeof out->heightText, "%.2f", fh > 0 ? spanY * bedH / fh : 0.0);
        Format(out->xText, sizeof out->xText, "%.2f", fw > 0 ? minX * bedW / fw : 0.0);
        Format(out->yText, sizeof out->yText, "%.2f", fh > 0 ? minY * bedH / fh : 0.0);
    }

    // Row length in integers, the product in double: exact for any real bed, defined for any area.
    long long w = out->width, h = out->height, row;
    // Rows follow the BMP rule of padding to 4 bytes. The header is the 54-byte file and info
    // header plus the palette: 256 entries of 4 bytes for grey (1078), 2 for one-bit (62), none
    // for colour. Example: colour width 841 gives row 2524.
    double header;
    if (typeIndex == kTypeGrey) {
        row = (w + 3) / 4 * 4;
        header = 1078;
    } else if (typeIndex == kTypeColour) {
        row = (3 * w + 3) / 4 * 4;
        header = 54;
    } else {
        row = ((w + 7) / 8 + 3) / 4 * 4;
        header = 62;
    }
    double bytes = static_cast<double>(row) * static_cast<double>(h) + header;
    // Kilobytes, switching to megabytes above 1024 K. Example: row 2524, height 100 gives 252454
    // bytes, shown as 246.54 K.
    float k = static_cast<float>(bytes) / 1024;
    if (k > 1024)
        Format(out->sizeText, sizeof out->sizeText, "%.2f M", k / 1024);
    else
        Format(out->sizeText, sizeof out->sizeText, "%.2f K", k);
}

Rect Normalised(const Rect& r)
{
    Rect n = r;
    if (n.left > n.right) { n.left = r.right; n.right = r.left; }
    if (n.top > n.bottom) { n.top = r.bottom; n.bottom = r.top; }
    return n;
}

// The inner test runs first, so a point more than 2 pixels inside every edge moves the area. The
// 4-pixel ring around the edges resizes, choosing a corner when the point is within 4 pixels of
// two edges. Anywhere else in the frame starts a new area.
int HitTestDragMode(const Rect& area, const Rect& frame, Point p)
{
    Rect inner = {area.left + 2, area.top + 2, area.right - 2, area.bottom - 2};
    Rect outer = {area.left - 2, area.top - 2, area.right + 2, area.bottom + 2};
    if (Inside(inner, p)) return kDragMove;
    if (Inside(outer, p)) {
        bool nearTop = abs(p.y - area.top) <= 4, nearBottom = abs(p.y - area.bottom) <= 4;
        if (abs(p.x - area.left) <= 4) return nearTop ? kDragTopLeft : nearBottom ? kDragBottomLeft : kDragLeft;
        if (abs(p.x - area.right) <= 4)
            return nearTop ? kDragTopRight : nearBottom ? kDragBottomRight : kDragRight;
        return nearTop ? kDragTop : kDragBottom;
    }
    if (Inside(frame, p)) return kDragNew;
    return kDragNone;
}

// Greedy, left to right. Each label is pulled back to end inside length and held at 0 or more. It
// is dropped as -1 if it would start before the previous label's end plus gap. Example: length
// 100, gap 4, want {0, 10, 95}, sizes 20 each gives {0, -1, 80}.
std::vector<int> PlaceRulerLabels(const std::vector<int>& want, const std::vector<int>& size, int length, int gap)
{
    std::vector<int> at(want.size(), -1);
    int free = 0;  // the first position the next label may take
    for (size_t k = 0; k < want.size() && k < size.size(); ++k) {
        int start = want[k];
        if (start + size[k] > length) start = length - size[k];
        if (start < 0) start = 0;
        if (start < free || start + size[k] > length) continue;
        at[k] = start;
        free = start + size[k] + gap;
    }
    return at;
}

// Negative frame sizes count as 0. After normalising and clamping, an area narrower or shorter
// than 5 pixels becomes the whole frame. Example: {-10, 0, 3, 100} with W 420 clamps to width 3
// and returns {0, 0, W, H}.
Rect ClampAreaToBed(const Rect& area, int W, int H)
{
    if (W < 0) W = 0;
    if (H < 0) H = 0;
    Rect r = Normalised(area);
    r.left = Clamp(r.left, 0, W);
    r.right = Clamp(r.right, 0, W);
    r.top = Clamp(r.top, 0, H);
    r.bottom = Clamp(r.bottom, 0, H);
    if (r.right - r.left < 5 || r.bottom - r.top < 5) return {0, 0, W, H};
    return r;
}

// For a move, the distances from the grab point to each edge are kept so the area keeps its size.
// moveClip is the rectangle the cursor may roam while the area stays inside the frame. Example:
// area {100, 50, 300, 250}, frame {0, 0, 420, 585}, p (150, 100) gives {50, 50, 370, 435}.
DragState BeginDrag(const Rect& area, const Rect& frame, Point p, Rect* moveClip)
{
    DragState d = {};
    d.mode = HitTestDragMode(area, frame, p);
    d.anchor = p;
    d.maxX = frame.right > 0 ? frame.right : 0;
    d.maxY = frame.bottom > 0 ? frame.bottom : 0;
    if (d.mode == kDragMove) {
        d.toLeft = p.x - area.left;
        d.toTop = p.y - area.top;
        d.toRight = area.right - p.x;
        d.toBottom = area.bottom - p.y;
        if (moveClip)
            *moveClip = {p.x - area.left, p.y - area.top, frame.right + p.x - area.right,
                         frame.bottom + p.y - area.bottom};
    }
    return d;
}

// Corner and edge modes change only their own edges, so *t must hold the current area on entry;
// kDragNew rebuilds it from the anchor. The result can come out inverted, which Normalised and
// ClampAreaToBed accept.
bool TrackDrag(const DragState& d, Point p, Rect* t)
{
    if (d.mode == kDragNone) return false;
    if (d.mode == kDragMove) {
        // The whole area shifts; against an edge it stops there, keeping its size.
        int width = d.toLeft + d.toRight, height = d.toTop + d.toBottom;
        // Example: width 200, maxX 420, cursor at 400 with toLeft 50 gives 350, clamped to 220 so
        // the area ends at the frame edge.
        int left = Clamp(p.x - d.toLeft, 0, d.maxX - width > 0 ? d.maxX - width : 0);
        int top = Clamp(p.y - d.toTop, 0, d.maxY - height > 0 ? d.maxY - height : 0);
        *t = {left, top, left + width, top + height};
        return true;
    }
    p.x = Clamp(p.x, 0, d.maxX);
    p.y = Clamp(p.y, 0, d.maxY);
    switch (d.mode) {
    case kDragNew: *t = {d.anchor.x, d.anchor.y, p.x, p.y}; break;
    case kDragTopLeft: t->left = p.x; t->top = p.y; break;
    case kDragTopRight: t->right = p.x; t->top = p.y; break;
    case kDragBottomLeft: t->left = p.x; t->bottom = p.y; break;
    case kDragBottomRight: t->right = p.x; t->bottom = p.y; break;
    case kDragLeft: t->left = p.x; break;
    case kDragRight: t->right = p.x; break;
    case kDragTop: t->top = p.y; break;
    case kDragBottom: t->bottom = p.y; break;
    default: return false;
    }
    return true;
}

// Nearest-neighbour scaling of a DIB laid out as a 40-byte info header, a palette (2 entries for 1
// bit, 256 for 8, none otherwise) and 4-byte-padded rows. Any depth other than 1 or 8 is read as
// 24-bit, whose three bytes are copied as stored. Rows are taken in stored order.
bool CopyPreviewToCanvas(const uint8_t* dib, size_t dibBytes, int bitDepth, int sw, int sh, uint8_t* canvas,
                         int cw, int ch, int canvasStride)
{
    if (!dib || !canvas || sw <= 0 || sh <= 0 || cw <= 0 || ch <= 0 || canvasStride < 3LL * cw) return false;
    size_t palette = bitDepth == 1 ? 2 * 4 : bitDepth == 8 ? 256 * 4 : 0;
    size_t rowBytes = bitDepth == 1   ? (static_cast<size_t>(sw) + 31) / 32 * 4
                      : bitDepth == 8 ? (static_cast<size_t>(sw) + 3) / 4 * 4
                                      : (3 * static_cast<size_t>(sw) + 3) / 4 * 4;
    size_t offset = 40 + palette;
    // Dividing instead of multiplying keeps the row count check from overflowing; rowBytes is
    // nonzero because sw is positive.
    if (dibBytes < offset || (dibBytes - offset) / rowBytes < static_cast<size_t>(sh)) return false;
    const uint8_t* pixels = dib + offset;
    for (int r = 0; r < ch; ++r) {
        // Example: sh 2340, ch 585: canvas row 1 reads source row 4.
        const uint8_t* src = pixels + static_cast<size_t>(static_cast<long long>(sh) * r / ch) * rowBytes;
        uint8_t* dst = canvas + static_cast<size_t>(r) * canvasStride;
        for (int c = 0; c < cw; ++c) {
            size_t sc = static_cast<size_t>(static_cast<long long>(sw) * c / cw);
            uint8_t* px = dst + 3 * c;
            if (bitDepth == 1) {
                // The most significant bit is the leftmost pixel. A set bit is drawn white and the
                // palette is not consulted.
                uint8_t v = (src[sc / 8] >> (7 - sc % 8)) & 1 ? 255 : 0;
                px[0] = px[1] = px[2] = v;
            } else if (bitDepth == 8) {
                px[0] = px[1] = px[2] = src[sc];
            } else {
                memcpy(px, src + 3 * sc, 3);
            }
        }
    }
    return true;
}

// Inputs are treated as 12-bit levels (x = 16 * i). Below the shadow level, entries are 0.
// Otherwise a power curve with exponent 10 / gamma maps the span left after shadow and highlight
// to 0 to 255, light is added, and a cosine term weighted by contrast is subtracted. It pulls the
// low end down and the high end up. Example: gamma 10, all else 0, i = 128 gives 127.
void ToneTable(int light, int contrast, int highLight, int shadow, int gamma, uint8_t table[256])
{
    const double kPi = 3.14159265358979323846;
    if (gamma < 1) gamma = 1;  // a zero or negative exponent divisor from a bad settings file
    double exponent = 10.0 / gamma;
    double span = 4096.0 - 4.0 * shadow - 4.0 * highLight;
    // A span of zero or less gives scale 0, leaving only light and the cosine term.
    double scale = span > 0 ? 255.0 / pow(span, exponent) : 0;
    double amplitude = contrast >= 235 ? 255 : contrast + 20.0;
    for (int i = 0; i < 256; ++i) {
        double x = 16.0 * i;
        // A highlight and shadow summing to 256 or more zeroes the whole table.
        if (x < 4.0 * shadow || static_cast<long long>(highLight) + shadow >= 256) {
            table[i] = 0;
            continue;
        }
        double v = trunc(pow(x - 4.0 * shadow, exponent) * scale) + light - cos(kPi * x / 4096) * amplitude;
        // Written as a negated test so a NaN result also becomes 0.
        if (!(v >= 0))
            table[i] = 0;
        else if (v > 255)
            table[i] = 255;
        else
            table[i] = static_cast<uint8_t>(trunc(v + 0.5));
    }
}

// Accepts only a 24-bit BMP whose pixels follow the 54-byte header directly; its pixel offset
// field is not read. Bytes are stored blue, green, red, so tables are indexed red, green, blue, in
// the order of kCurveSections. Any rejection gives an empty vector, and bytes after the pixels are
// dropped.
std::vector<uint8_t> ToneSamplePicture(const uint8_t* file, size_t size, const uint8_t tables[3][256])
{
    const size_t kHeader = 54;
    auto le32 = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8 |
                                    static_cast<uint32_t>(file[at + 2]) << 16 |
                                    static_cast<uint32_t>(file[at + 3]) << 24);
    };
    if (!file || size < kHeader || file[0] != 'B' || file[1] != 'M') return {};
    int32_t width = le32(18), height = le32(22);
    int bits = file[28] | file[29] << 8;
    // The 32768 limits keep row times height well inside size_t.
    if (bits != 24 || width <= 0 || width > 32768 || height <= 0 || height > 32768) return {};
    size_t row = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
    size_t pixels = row * static_cast<size_t>(height);
    // size was checked against kHeader above, so this subtraction cannot wrap.
    if (size - kHeader < pixels) return {};
    std::vector<uint8_t> out(file, file + kHeader + pixels);
    for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
        uint8_t* p = out.data() + kHeader + r * row;
        for (int32_t c = 0; c < width; ++c, p += 3) {
            p[0] = tables[2][p[0]];
            p[1] = tables[1][p[1]];
            p[2] = tables[0][p[2]];
        }
    }
    return out;
}

bool IsFirmwareImage(const uint8_t* data, size_t size)
{
    return data && size >= 3 && data[0] == 0x1A && data[1] == 0x5B && data[2] == 0x7D;
}

// Ten equal tenths, plus a last chunk with the remainder if any. Example: 1005 bytes gives ten
// chunks of 100 and {1000, 5}. Below 10 bytes the tenths are empty and the remainder carries
// everything.
std::vector<Chunk> FirmwareChunks(size_t size)
{
    std::vector<Chunk> chunks;
    size_t tenth = size / 10;
    for (size_t i = 0; i < 10; ++i) chunks.push_back({i * tenth, tenth});
    if (size % 10) chunks.push_back({10 * tenth, size % 10});
    return chunks;
}

const char* const kToneKeys[kToneCount] = {"Light", "Contrast", "HighLight", "Shadow", "GAMMA"};
// The index c into UiSettings::tone follows this order, red to blue.
const char* const kCurveSections[3] = {"RCURVE", "GCURVE", "BCURVE"};

// Base 10 with optional leading spaces and sign, stopping at the first non-digit. Text with no
// digits gives 0, and values past int range saturate. Example: "12abc" gives 12.
int ParseDecimal(const char* text)
{
    if (!text) return 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    return ClampToInt(v);
}

// Only the resolution is translated, through ResolutionIndexForDpi. All other indices and the area
// are taken as stored, without range checks.
UiSettings LoadUiSettings(SettingsStore& store)
{
    UiSettings s = {};
    s.resolutionIndex = ResolutionIndexForDpi(store.ReadInt("Scan Settings", "res"));
    s.typeIndex = store.ReadInt("Scan Settings", "PictureType");
    s.dropoutIndex = store.ReadInt("PICADJUST", "ScanChannel");
    s.paperIndex = store.ReadInt("Scan Settings", "PaperType");
    s.unitIndex = store.ReadInt("Scan Settings", "Unit");
    s.area.left = store.ReadInt("RECTAREA", "LEFT");
    s.area.top = store.ReadInt("RECTAREA", "TOP");
    s.area.right = store.ReadInt("RECTAREA", "RIGHT");
    s.area.bottom = store.ReadInt("RECTAREA", "BOTTOM");
    s.channelIndex = store.ReadInt("PICADJUST", "RGBSelect");
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < kToneCount; ++k) s.tone[c][k] = store.ReadInt(kCurveSections[c], kToneKeys[k]);
    return s;
}

void FillScanParams(const UiSettings& s, const AreaFields& fields, const char* sizeText, bool fullBed,
                    SettingsStore& store, ScanParams* params)
{
    // 16 bytes hold any int in decimal with its sign and terminator.
    char text[16];
    auto writeInt = [&](const char* section, const char* key, int value) {
        snprintf(text, sizeof text, "%d", value);
        store.Write(section, key, text);
    };

    params->resolution = DpiForResolutionIndex(s.resolutionIndex);
    writeInt("Scan Settings", "res", params->resolution);

    if (s.typeIndex == kTypeGrey) {
        params->pixelType = 1;
        params->bitDepth = 8;
    } else if (s.typeIndex == kTypeColour) {
        params->pixelType = 2;
        params->bitDepth = 24;
    } else {
        params->pixelType = 0;
        params->bitDepth = 1;
    }
    writeInt("Scan Settings", "PictureType", params->pixelType);
    writeInt("Scan Settings", "pixelType", params->pixelType);
    writeInt("Scan Settings", "bitDepth", params->bitDepth);

    writeInt("Scan Settings", "PaperType", s.paperIndex);
    writeInt("RECTAREA", "TOP", s.area.top);
    writeInt("RECTAREA", "LEFT", s.area.left);
    writeInt("RECTAREA", "RIGHT", s.area.right);
    writeInt("RECTAREA", "BOTTOM", s.area.bottom);

    params->scanChannel = s.dropoutIndex;
    writeInt("PICADJUST", "ScanChannel", s.dropoutIndex);

    // The whole-bed size replaces the drawn area, and fields is ignored.
    if (fullBed) {
        BedSize bed = FullBedForResolutionIndex(s.resolutionIndex);
        params->xPosInPixel = 0;
        params->yPosInPixel = 0;
        params->widthInPixel = bed.width;
        params->heightInPixel = bed.height;
    } else {
        params->xPosInPixel = fields.x;
        params->yPosInPixel = fields.y;
        params->widthInPixel = fields.width;
        params->heightInPixel = fields.height;
    }
    store.Write("AREAINPIXEL", "Flag", "0");
    writeInt("AREAINPIXEL", "xPosInPixel", params->xPosInPixel);
    writeInt("AREAINPIXEL", "yPosInPixel", params->yPosInPixel);
    writeInt("AREAINPIXEL", "widthInPixel", params->widthInPixel);
    writeInt("AREAINPIXEL", "heightInPixel", params->heightInPixel);

    int unit = s.unitIndex == kUnitPixels ? 1 : s.unitIndex == kUnitInches ? 2 : 0;
    writeInt("Scan Settings", "Unit", unit);
    // A null size text is stored as an empty value.
    store.Write("Scan Settings", "Size", sizeText ? sizeText : "");

    // Any channel outside 1 to 3 is stored as 0.
    int channel = s.channelIndex >= 1 && s.channelIndex <= 3 ? s.channelIndex : 0;
    writeInt("PICADJUST", "RGBSelect", channel);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < kToneCount; ++k) writeInt(kCurveSections[c], kToneKeys[k], s.tone[c][k]);
}

}  // namespace pxui
