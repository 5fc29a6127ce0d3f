#include "kernels.h"

#include <math.h>

#include <new>

#include "tables.h"

namespace pixresize {

int64_t truncClamp(double v)
{
    if (!(v == v)) return 0;
    if (v >= 4.0e18) return (int64_t)4000000000000000000LL;
    if (v <= -4.0e18) return -(int64_t)4000000000000000000LL;
    return (int64_t)v;
}

bool buildColumnMap(ColumnMap& map, int kind, int bpp, int srcWidth, int tgtWidth,
                    const std::vector<double>& position, int firstColumn, int lastColumn)
{
    map.kind = kind;
    map.bpp = bpp;
    map.srcWidth = srcWidth;
    map.tgtWidth = tgtWidth;
    map.firstColumn = firstColumn;
    map.lastColumn = lastColumn;
    try {
        map.index.assign((size_t)tgtWidth * bpp, 0);
        map.frac.assign((size_t)tgtWidth * bpp, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int j = 0; j < tgtWidth; ++j) {
        double e = position[j];
        int64_t p = truncClamp(e);
        if (p < 0) p = 0;
        if (p > srcWidth - 1) p = srcWidth - 1;
        int f = (int)(truncClamp(e * 10.0) % 10);
        if (f < 0) f = 0;
        for (int c = 0; c < bpp; ++c) {
            map.index[(size_t)j * bpp + c] = (int32_t)(p * bpp + c);
            map.frac[(size_t)j * bpp + c] = (uint8_t)f;
        }
    }
    return true;
}

bool RowCache::reset(int samples)
{
    try {
        for (int i = 0; i < 4; ++i) {
            key_[i] = -1;
            buf_[i].resize((size_t)samples);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

static void bilinearHorizontal(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const Tables& t = tables();
    const int bpp = map.bpp;
    const int end = map.endSample();
    for (int k = map.firstSample(); k < end; ++k) {
        const uint8_t* p = src + map.index[k];
        int w1 = map.frac[k];
        out[k] = (uint8_t)(t.bilinear[10 - w1][p[0]] + t.bilinear[w1][p[bpp]]);
    }
}

static inline int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

static void cubicHorizontal(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const Tables& t = tables();
    const int bpp = map.bpp;
    const int end = map.endSample();
    for (int k = map.firstSample(); k < end; ++k) {
        const uint8_t* p = src + map.index[k];
        const uint8_t* w = t.cubicWeights[map.frac[k]];
        int sum = t.cubic[w[0]][p[-bpp]] + t.cubic[w[1]][p[0]] + t.cubic[w[2]][p[bpp]] +
                  t.cubic[w[3]][p[2 * bpp]];
        out[k] = (uint8_t)clamp255(sum);
    }
}

const uint8_t* RowCache::get(const ColumnMap& map, int64_t row, const uint8_t* src)
{
    int slot = (int)(row & 3);
    if (key_[slot] != row) {
        if (map.kind == kCubic)
            cubicHorizontal(map, src, buf_[slot].data());
        else
            bilinearHorizontal(map, src, buf_[slot].data());
        key_[slot] = row;
    }
    return buf_[slot].data();
}

void nearestRow(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int n = map.samples();
    const int32_t* idx = map.index.data();
    if (map.bpp == 3) {
        for (int k = 0; k < n; k += 3) {
            const uint8_t* p = src + idx[k];
            out[k] = p[0];
            out[k + 1] = p[1];
            out[k + 2] = p[2];
        }
    } else {
        for (int k = 0; k < n; ++k) out[k] = src[idx[k]];
    }
}

// Columns after lastColumn: the average of the two source rows at the
// position reached.
static void averageTail(const ColumnMap& map, int from, const uint8_t* s0, const uint8_t* s1, uint8_t* out)
{
    const int n = map.samples();
    for (int k = from < 0 ? 0 : from; k < n; ++k) {
        int i = map.index[k];
        out[k] = (uint8_t)((s0[i] + s1[i]) / 2);
    }
}

void bilinearRow(const ColumnMap& map, const uint8_t* h0, const uint8_t* h1, const uint8_t* s0,
                 const uint8_t* s1, int g, uint8_t* out)
{
    const Tables& t = tables();
    const uint8_t* a = t.bilinear[10 - g];
    const uint8_t* b = t.bilinear[g];
    const int end = map.endSample();
    for (int k = map.firstSample(); k < end; ++k) out[k] = (uint8_t)(a[h0[k]] + b[h1[k]]);
    averageTail(map, end, s0, s1, out);
}

void bilinearSingleRow(const ColumnMap& map, const uint8_t* h, const uint8_t* s, uint8_t* out)
{
    const int n = map.samples();
    const int end = map.endSample();
    for (int k = map.firstSample(); k < end; ++k) out[k] = h[k];
    for (int k = end < 0 ? 0 : end; k < n; ++k) out[k] = s[map.index[k]];
}

void cubicRow(const ColumnMap& map, const uint8_t* const h[4], const uint8_t* s0, const uint8_t* s1,
              int g, uint8_t* out)
{
    const Tables& t = tables();
    const uint8_t* w = t.cubicWeights[g];
    const int16_t* c0 = t.cubic[w[0]];
    const int16_t* c1 = t.cubic[w[1]];
    const int16_t* c2 = t.cubic[w[2]];
    const int16_t* c3 = t.cubic[w[3]];
    const int bpp = map.bpp;
    const int first = map.firstSample() < map.samples() ? map.firstSample() : map.samples();
    // Columns before firstColumn: the average of the two rows at source column 0.
    for (int k = 0; k < first; ++k) {
        int c = k % bpp;
        out[k] = (uint8_t)((s0[c] + s1[c]) / 2);
    }
    const int end = map.endSample();
    const uint8_t *h0 = h[0], *h1 = h[1], *h2 = h[2], *h3 = h[3];
    for (int k = first; k < end; ++k) out[k] = (uint8_t)clamp255(c0[h0[k]] + c1[h1[k]] + c2[h2[k]] + c3[h3[k]]);
    averageTail(map, end > first ? end : first, s0, s1, out);
}

}  // namespace pixresize
