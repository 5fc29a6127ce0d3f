// Test stand-in for PixResize's block protocol: nearest neighbour at any
// zoom, restart semantics, target height and byte count as PixResize keeps
// them; a fixed-threshold GrayToBlackWhite.
#include <string.h>

#include <vector>

#include "model_host.h"

namespace pxtest {
namespace {

// State of the one run that MemMode opens and Last clears. rows keeps every source row appended so
// far, so each call can resample target rows from the whole page. nextRow is the first target row
// not yet written.
struct Run {
    bool open = false;
    ImageBlock* target = nullptr;
    double xZoom = 1, yZoom = 1;
    int width = 0, bits = 0, stride = 0;
    int nextRow = 0;
    uint8_t* base = nullptr;
    std::vector<std::vector<uint8_t>> rows;
} g_run;

int MemMode(ImageBlock* target, double xz, double yz, int kind)
{
    // A second MemMode while a run is open fails, as do negative zooms and any kind but 1. Success
    // wipes all state left from an earlier run.
    if (g_run.open || xz < 0 || yz < 0 || kind != 1) return 0;
    g_run = Run();
    g_run.open = true;
    g_run.target = target;
    g_run.xZoom = xz;
    g_run.yZoom = yz;
    return 1;
}

int Append(ImageBlock* b, bool final)
{
    Run& r = g_run;
    if (!r.open || (b->bits != 8 && b->bits != 24) || b->width <= 0 || b->height <= 0) return 0;
    // The first block fixes width, depth and stride; later blocks that differ are refused.
    if (r.rows.empty()) {
        r.width = b->width, r.bits = b->bits, r.stride = b->stride;
        r.base = r.target->data;
    } else if (b->width != r.width || b->bits != r.bits || b->stride != r.stride) {
        return 0;
    }
    for (int y = 0; y < b->height; ++y)
        r.rows.emplace_back(b->data + size_t(y) * b->stride, b->data + size_t(y) * b->stride + b->stride);
    ImageBlock* t = r.target;
    // The target height grows with every block and is truncated: 10 source rows at yZoom 1.5 give
    // 15 target rows.
    const int height = int(double(r.rows.size()) * r.yZoom);
    const int bpp = r.bits / 8;
    uint8_t* out = t->data;  // restart 1: the new rows go from the data pointer on
    for (int row = r.nextRow; row < height; ++row, out += t->stride) {
        // Nearest source row, rounded, then clamped to the last row: at yZoom 1.5, target row 14
        // reads source row int(9.33 + 0.5) = 9.
        size_t sy = size_t(row / r.yZoom + 0.5);
        if (sy >= r.rows.size()) sy = r.rows.size() - 1;
        for (int j = 0; j < t->width; ++j) {
            int sx = int(j / r.xZoom + 0.5);
            if (sx >= r.width) sx = r.width - 1;
            memcpy(out + size_t(j) * bpp, &r.rows[sy][size_t(sx) * bpp], size_t(bpp));
        }
    }
    r.nextRow = height;
    t->height = height;
    // byteCount covers the whole height so far, although only the new rows were written.
    t->byteCount = t->stride * height;
    (void)final;
    return 1;
}

int AppendEx(ImageBlock* b, int restart)
{
    if (restart != 1) return 0;  // the pipeline always writes from the data pointer
    return Append(b, false);
}

int Last(ImageBlock* b)
{
    // A null block appends nothing and returns 0, yet the run is still closed.
    int r = b ? Append(b, true) : 0;
    g_run = Run();
    return r;
}

int GrayToBw(ImageBlock* src, ImageBlock* dst, int method)
{
    // Methods 1 to 5 share threshold 128; any other value is used as the threshold itself.
    int t = (method >= 1 && method <= 5) ? 128 : method;
    // The output is cleared first, so only pixels at or above the threshold set a bit, most
    // significant bit first.
    memset(dst->data, 0, size_t(dst->byteCount));
    for (int y = 0; y < src->height; ++y)
        for (int x = 0; x < src->width; ++x)
            if (src->data[size_t(y) * src->stride + x] >= t)
                dst->data[size_t(y) * dst->stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return 1;
}

}  // namespace

pxscan::PixResizeApi StandInPixResize()
{
    pxscan::PixResizeApi api;
    api.memMode = MemMode;
    api.appendEx = AppendEx;
    api.last = Last;
    api.grayToBlackWhite = GrayToBw;
    api.saveBmp = [](ImageBlock*, const char*) { return 0; };
    return api;
}

pxscan::PixResizeApi RealPixResize()
{
    pxscan::PixResizeApi api;
    api.memMode = ::PixResizeMemMode;
    api.appendEx = ::AppendImageBlockEx;
    api.last = ::LastImageBlock;
    api.grayToBlackWhite = ::GrayToBlackWhite;
    api.saveBmp = ::SaveBmpToFile;
    return api;
}

}  // namespace pxtest
