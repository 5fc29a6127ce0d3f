// Block-wise scaling in memory: the source arrives as blocks of rows and every
// target row is finished as soon as the source rows it depends on are in.

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "kernels.h"
#include "pixresize/pixresize.h"

namespace pixresize {
namespace {

const size_t kSourceTableInitial = 5000;
const size_t kTargetTableInitial = 6000;
const size_t kTableGrowth = 2000;

struct Run {
    int kind = -1;  // -1 idle
    double xZoom = 0, yZoom = 0;
    ImageBlock* target = nullptr;
    int64_t capacity = 0;  // target bytes available from data; 0 when not given

    // Source description from the first block.
    int srcWidth = 0, srcBits = 0, srcStride = 0, bpp = 0;
    int64_t rowsIn = 0;
    int64_t byteTotal = 0;
    std::vector<const uint8_t*> srcRows;

    // Target geometry fixed at the first block.
    int tgtWidth = 0, tgtStride = 0;
    int64_t tgtHeight = 0;
    uint8_t** tgtRows = nullptr;
    size_t tgtCapacity = 0;

    ColumnMap columns;
    RowCache cache;
    bool firstBlock = true;
    bool lastBlock = false;
    int64_t nextRow = 0, startRow = 0;
    int64_t nearestRows = 0;  // kind 3: rows 0 ... nearestRows-1 are nearest rows

    std::vector<uint8_t> history;
    int historyRows = 0;
};

Run g_run;
int g_restart = 0;  // as the last AppendImageBlockEx left it
// The byte count the last run left in its target record: the same record
// handed in again with that count is being reused, and the count is the
// last page's result, not the room of the buffer.
const ImageBlock* g_lastTarget = nullptr;
int32_t g_lastByteCount = 0;

double rowPosition(const Run& run, int64_t r)
{
    return (double)r / run.yZoom;
}

int rowTenth(double y)
{
    int g = (int)(truncClamp(y * 10.0) % 10);
    return g < 0 ? 0 : g;
}

void freeRun(Run& run)
{
    free(run.tgtRows);
    if (run.target && run.tgtRows) run.target->rowTable = nullptr;
    run = Run();
}

// Source rows needed before the current block: enough for the cubic taps and
// for the rows that the target height held back when shrinking.
int historyRowsFor(double yZoom)
{
    double need = ceil(1.0 / yZoom) + 3.0;
    if (need < 4.0) need = 4.0;
    if (need > 1.0e6) need = 1.0e6;
    return (int)need;
}

// Grows the target row table to hold `rows` entries, continuing the progression.
bool growTargetTable(Run& run, int64_t rows)
{
    if ((size_t)rows <= run.tgtCapacity && run.tgtRows) return true;
    size_t cap = run.tgtRows ? run.tgtCapacity : kTargetTableInitial;
    while (cap < (size_t)rows) cap += kTableGrowth;
    if (cap > SIZE_MAX / sizeof(uint8_t*)) return false;
    uint8_t** t = (uint8_t**)realloc(run.tgtRows, cap * sizeof(uint8_t*));
    if (!t) return false;
    size_t from = run.tgtRows ? run.tgtCapacity : 0;
    run.tgtRows = t;
    run.target->rowTable = t;
    uintptr_t p = from ? (uintptr_t)t[from - 1] + (uintptr_t)run.tgtStride
                       : (uintptr_t)run.target->data;
    for (size_t i = from; i < cap; ++i, p += (uintptr_t)run.tgtStride) t[i] = (uint8_t*)p;
    run.tgtCapacity = cap;
    return true;
}

// Entries from `row` on point at `data` and follow it by the target stride.
void restartTargetTable(Run& run, int64_t row, uint8_t* data)
{
    uintptr_t p = (uintptr_t)data;
    for (size_t i = (size_t)row; i < run.tgtCapacity; ++i, p += (uintptr_t)run.tgtStride)
        run.tgtRows[i] = (uint8_t*)p;
}

// The column table of a run: positions j / xZoom (+0.5 for nearest).
bool buildRunColumns(Run& run)
{
    const int w = run.tgtWidth, sw = run.srcWidth;
    std::vector<double> e;
    try {
        e.resize((size_t)w);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const double c = run.kind == kNearest ? 0.5 : 0.0;
    for (int j = 0; j < w; ++j) e[j] = (double)j / run.xZoom + c;
    int first = 0, last = w - 1;
    if (run.kind == kBilinear) {
        last = -1;
        for (int j = 0; j < w && e[j] < (double)(sw - 1); ++j) last = j;
    } else if (run.kind == kCubic) {
        first = 0;
        while (first < w && (double)first <= run.xZoom) ++first;
        last = -1;
        for (int j = 0; j < w && (double)(sw - 2) * run.xZoom > (double)j; ++j) last = j;
        // The four taps must lie inside the row.
        while (last >= first && truncClamp(e[last]) + 2 > sw - 1) --last;
    }
    return buildColumnMap(run.columns, run.kind, run.bpp, sw, w, e, first, last);
}

// Source row s (s >= 0 and s < rowsIn).
inline const uint8_t* srcRow(const Run& run, int64_t s)
{
    return run.srcRows[(size_t)s];
}

// The last row a block lets the kind produce (startRow - 1 when none).
int64_t lastProducibleRow(const Run& run, int64_t rowsIn, int64_t height, int64_t startRow)
{
    int64_t last = height - 1;
    if (run.kind == kNearest) {
        // Rows whose nearest source row has not arrived wait (factors of 2 and more).
        int64_t guess = truncClamp(((double)rowsIn - 0.5) * run.yZoom) + 2;
        if (guess < last) last = guess;
        while (last >= startRow && truncClamp(rowPosition(run, last) + 0.5) > rowsIn - 1) --last;
    } else if (run.kind == kBilinear) {
        int64_t guess = truncClamp((double)(rowsIn - 1) * run.yZoom) + 2;
        if (guess < last) last = guess;
        while (last >= startRow && !((double)(rowsIn - 1) > rowPosition(run, last))) --last;
    } else {
        double v = (double)(rowsIn - 2) * run.yZoom;
        int64_t r = v > 0 ? truncClamp(v) : -1;
        if (r >= 0 && (double)r >= v) --r;
        if (r < last) last = r;
        // The four tap rows must have arrived.
        while (last >= startRow && truncClamp(rowPosition(run, last)) + 2 > rowsIn - 1) --last;
    }
    if (last < startRow - 1) last = startRow - 1;
    return last;
}

void produceNearest(const Run& run, int64_t r, int64_t s)
{
    if (s > run.rowsIn - 1) s = run.rowsIn - 1;
    if (s < 0) s = 0;
    nearestRow(run.columns, srcRow(run, s), run.tgtRows[r]);
}

void produceRows(Run& run, int64_t from, int64_t to)
{
    for (int64_t r = from; r <= to; ++r) {
        double y = rowPosition(run, r);
        int64_t s = truncClamp(y);
        uint8_t* out = run.tgtRows[r];
        if (run.kind == kNearest) {
            produceNearest(run, r, truncClamp(y + 0.5));
        } else if (run.kind == kBilinear) {
            if (s + 1 <= run.rowsIn - 1) {
                const uint8_t* s0 = srcRow(run, s);
                const uint8_t* s1 = srcRow(run, s + 1);
                const uint8_t* h0 = run.cache.get(run.columns, s, s0);
                const uint8_t* h1 = run.cache.get(run.columns, s + 1, s1);
                bilinearRow(run.columns, h0, h1, s0, s1, rowTenth(y), out);
            } else {
                if (s > run.rowsIn - 1) s = run.rowsIn - 1;
                const uint8_t* s0 = srcRow(run, s);
                bilinearSingleRow(run.columns, run.cache.get(run.columns, s, s0), s0, out);
            }
        } else {
            if (r < run.nearestRows || s < 1 || s + 2 > run.rowsIn - 1) {
                produceNearest(run, r, s);
            } else {
                const uint8_t* h[4];
                for (int k = 0; k < 4; ++k) h[k] = run.cache.get(run.columns, s - 1 + k, srcRow(run, s - 1 + k));
                cubicRow(run.columns, h, srcRow(run, s), srcRow(run, s + 1), rowTenth(y), out);
            }
        }
    }
}

int append(ImageBlock* block, bool final)
{
    Run& run = g_run;
    if (run.kind < 0 || !block || !block->data) return 0;
    if (block->bits != 8 && block->bits != 24) return 0;
    if (block->width <= 0 || block->height <= 0 || block->stride <= 0) return 0;
    const int bpp = block->bits / 8;
    if ((int64_t)block->width * bpp > block->stride) return 0;
    if ((int64_t)block->stride * block->height > INT_MAX) return 0;
    if (!run.firstBlock &&
        (block->bits != run.srcBits || block->width != run.srcWidth || block->stride != run.srcStride))
        return 0;

    ImageBlock* target = run.target;
    const bool first = run.firstBlock;
    const bool restart = g_restart != 0;
    int tgtWidth = run.tgtWidth, tgtStride = run.tgtStride;
    if (first) {
        tgtWidth = target->width;
        tgtStride = target->stride;
        if (tgtWidth <= 0 || tgtStride <= 0 || (int64_t)tgtWidth * bpp > tgtStride) return 0;
    }
    uint8_t* data = target->data;
    if ((first || restart) && !data) return 0;

    // Rows this block brings and the rows it lets the kind finish.
    const int64_t rowsIn = run.rowsIn + block->height;
    const double h = (double)rowsIn * run.yZoom;
    if (!(h < 2147483647.0)) return 0;
    const int64_t height = truncClamp(h);
    if (height * (int64_t)tgtStride > INT_MAX) return 0;
    int64_t nextRow = run.nextRow, nearestRows = run.nearestRows;
    if (first && run.kind == kCubic) {
        int64_t firstRow = truncClamp(run.yZoom) + 1;  // the first row r > yZoom
        nearestRows = firstRow;
        nextRow = firstRow < height ? firstRow : height;
    }
    const int64_t last = lastProducibleRow(run, rowsIn, height, nextRow);
    const int64_t end = final ? height - 1 : last;  // the final block finishes every row
    const int64_t firstWritten = first ? 0 : run.nextRow;
    if (run.capacity > 0 && end >= firstWritten) {
        int64_t base = (first || restart) ? firstWritten : 0;
        if ((end - base) * (int64_t)tgtStride + (int64_t)tgtWidth * bpp > run.capacity) return 0;
    }

    if (first) {
        run.srcWidth = block->width;
        run.srcBits = block->bits;
        run.srcStride = block->stride;
        run.bpp = bpp;
        run.tgtWidth = tgtWidth;
        run.tgtStride = tgtStride;
        run.historyRows = historyRowsFor(run.yZoom);
        bool ok = buildRunColumns(run) && run.cache.reset(tgtWidth * bpp);
        try {
            if (ok) {
                run.srcRows.reserve(kSourceTableInitial);
                run.history.resize((size_t)run.historyRows * (size_t)block->stride);
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        free(run.tgtRows);
        run.tgtRows = nullptr;
        run.tgtCapacity = 0;
        if (ok) ok = growTargetTable(run, (int64_t)kTargetTableInitial);
        if (!ok) {
            free(run.tgtRows);
            run.tgtRows = nullptr;
            run.tgtCapacity = 0;
            target->rowTable = nullptr;
            return 0;
        }
    }

    // Source row table: history rows before the block, then the block's rows.
    const int64_t i = run.rowsIn;
    try {
        if (rowsIn > (int64_t)run.srcRows.capacity()) {
            size_t cap = run.srcRows.capacity() ? run.srcRows.capacity() : kSourceTableInitial;
            while (cap < (size_t)rowsIn) cap += kTableGrowth;
            run.srcRows.reserve(cap);
        }
        run.srcRows.resize((size_t)rowsIn);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!growTargetTable(run, height + 1)) return 0;
    for (int64_t k = 0; k < run.historyRows; ++k) {
        int64_t s = i - run.historyRows + k;
        if (s >= 0) run.srcRows[(size_t)s] = run.history.data() + k * (int64_t)run.srcStride;
    }
    for (int64_t k = 0; k < block->height; ++k)
        run.srcRows[(size_t)(i + k)] = block->data + k * (int64_t)run.srcStride;
    run.rowsIn = rowsIn;
    run.byteTotal += block->byteCount;
    run.tgtHeight = height;
    target->height = (int32_t)height;

    if (restart) restartTargetTable(run, first ? 0 : run.nextRow, data);
    run.nearestRows = nearestRows;

    run.cache.reset(tgtWidth * bpp);
    if (first && run.kind == kCubic && nextRow > 0) produceRows(run, 0, nextRow - 1);
    run.startRow = nextRow;
    produceRows(run, nextRow, last);
    if (final && last < height - 1) {
        // The run ends: the rows still open come from the rows that exist.
        if (run.kind == kBilinear) {
            for (int64_t r = last + 1; r < height; ++r) {
                int64_t s = truncClamp(rowPosition(run, r));
                if (s > run.rowsIn - 1) s = run.rowsIn - 1;
                const uint8_t* s0 = srcRow(run, s);
                bilinearSingleRow(run.columns, run.cache.get(run.columns, s, s0), s0, run.tgtRows[r]);
            }
        } else if (run.kind == kCubic) {
            for (int64_t r = last + 1; r < height; ++r) produceNearest(run, r, truncClamp(rowPosition(run, r)));
        } else {
            for (int64_t r = last + 1; r < height; ++r) produceNearest(run, r, truncClamp(rowPosition(run, r) + 0.5));
        }
    }
    run.nextRow = last + 1;

    if (!final) {
        // Keep the last source rows: later target rows still need them.
        const size_t rowBytes = (size_t)run.srcWidth * bpp;
        for (int64_t k = 0; k < run.historyRows; ++k) {
            int64_t s = rowsIn - run.historyRows + k;
            if (s < 0) continue;
            uint8_t* dst = run.history.data() + k * (int64_t)run.srcStride;
            memmove(dst, run.srcRows[(size_t)s], rowBytes);
            run.srcRows[(size_t)s] = dst;
        }
        target->byteCount = (int32_t)(run.tgtStride * run.nextRow);
    }
    run.firstBlock = false;
    return 1;
}

}  // namespace
}  // namespace pixresize

using namespace pixresize;

extern "C" int PixResizeMemMode(ImageBlock* target, double xZoom, double yZoom, int kind)
{
    if (g_run.kind >= 0) return 0;
    if (!target || kind < 1 || kind > 3) return 0;
    if (!(xZoom > 0.0) || !(yZoom > 0.0) || !isfinite(xZoom) || !isfinite(yZoom)) return 0;
    g_run = Run();
    g_run.kind = kind;
    g_run.xZoom = xZoom;
    g_run.yZoom = yZoom;
    g_run.target = target;
    const bool reused = target == g_lastTarget && target->byteCount == g_lastByteCount;
    g_run.capacity = target->byteCount > 0 && !reused ? target->byteCount : 0;
    return 1;
}

extern "C" int AppendImageBlockEx(ImageBlock* block, int restart)
{
    g_restart = restart;
    return append(block, false);
}

extern "C" int AppendImageBlock(ImageBlock* block)
{
    return append(block, false);
}

extern "C" int LastImageBlock(ImageBlock* block)
{
    if (g_run.kind < 0) return 0;
    g_run.lastBlock = true;
    int result = 0;
    if (block) {
        result = append(block, true);
        ImageBlock* t = g_run.target;
        t->byteCount = (int32_t)(result ? g_run.tgtStride * g_run.tgtHeight : g_run.tgtStride * g_run.nextRow);
        if (result) g_run.nextRow = g_run.tgtHeight;
    }
    g_lastTarget = g_run.target;
    g_lastByteCount = g_run.target ? g_run.target->byteCount : 0;
    freeRun(g_run);
    return result;
}
