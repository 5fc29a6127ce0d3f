#include "kernels.h"

#include <math.h>

#include <new>

#include "tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define PX_VECTOR 1
#define PX_SSSE3 __attribute__((target("ssse3")))
#endif

// The vector kernels compute the table entries by arithmetic that gives the
// same integers as the lookups:
//   bilinear w = 0 ... 9: floor(w * min(v + 1, 255) / 10) = (min(v + 1, 255) * (w * 6554)) >> 16
//                         (exact for every w * min(v + 1, 255) below 16384);
//   bilinear w = 10:      v, plus 1 for v = 222 ... 229;
//   cubic row r:          (v * K_r + 16384) >> 15 with K_r its 16-bit fixed-point weight.

namespace pixresize {

namespace {

bool detectVector()
{
#if defined(PX_VECTOR)
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

bool g_vector = detectVector();

}  // namespace

void setVectorKernels(bool on)
{
    g_vector = on && detectVector();
}

bool vectorKernels()
{
    return g_vector;
}

int64_t truncClamp(double v)
{
    if (!(v == v)) return 0;
    if (v >= 4.0e18) return (int64_t)4000000000000000000LL;
    if (v <= -4.0e18) return -(int64_t)4000000000000000000LL;
    return (int64_t)v;
}

// Plans the groups of eight interpolated samples whose taps all lie within 16
// bytes that can be loaded without leaving the source row.
static void planGroups(ColumnMap& map)
{
    const int taps = map.kind == kCubic ? 4 : (map.kind == kBilinear ? 2 : 0);
    map.taps = taps;
    map.groupBase.clear();
    map.groupMasks.clear();
    map.groupWeights.clear();
    if (!taps) return;
    const int bpp = map.bpp, rowBytes = map.srcWidth * bpp;
    const int first = map.firstSample(), end = map.endSample();
    const int groups = end > first ? (end - first) / 8 : 0;
    map.groupBase.assign((size_t)groups, -1);
    map.groupMasks.assign((size_t)groups * 16, 0x80);
    map.groupWeights.assign((size_t)groups * taps * 8, 0);
    const int lowTap = taps == 4 ? -1 : 0;
    const Tables& t = tables();
    for (int g = 0; g < groups; ++g) {
        const int k0 = first + 8 * g;
        // Channels of a pixel interleave, so the lowest tap need not be the first.
        int lowest = map.index[k0], highest = map.index[k0];
        for (int i = 1; i < 8; ++i) {
            if (map.index[k0 + i] < lowest) lowest = map.index[k0 + i];
            if (map.index[k0 + i] > highest) highest = map.index[k0 + i];
        }
        // Tap t of the group loads 16 bytes at base + t * bpp; one mask picks
        // every lane's byte from each of those loads.
        const int base = lowest + lowTap * bpp;
        if (base < 0 || highest - lowest > 15 || base + (taps - 1) * bpp + 16 > rowBytes) continue;
        map.groupBase[g] = base;
        uint8_t* mask = &map.groupMasks[(size_t)g * 16];
        for (int i = 0; i < 8; ++i) mask[2 * i] = (uint8_t)(map.index[k0 + i] - lowest);
        for (int tap = 0; tap < taps; ++tap) {
            int16_t* w = &map.groupWeights[((size_t)g * taps + tap) * 8];
            for (int i = 0; i < 8; ++i) {
                const int k = k0 + i;
                const int f = map.frac[k];
                if (taps == 4)
                    w[i] = (int16_t)cubicFixedWeight(t.cubicWeights[f][tap]);
                else  // w * 6554 for the division by 10; the weight 10 (f = 0) is its own row
                    w[i] = (int16_t)(uint16_t)(f == 0 ? 0 : (tap == 0 ? 10 - f : f) * 6554);
            }
        }
    }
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
        planGroups(map);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool RowCache::reset(int samples)
{
    try {
        for (int i = 0; i < 4; ++i) {
            key_[i] = -1;
            buf_[i].resize((size_t)samples + 16);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

static inline int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

static inline void bilinearSample(const ColumnMap& map, const uint8_t* src, int k, uint8_t* out)
{
    const Tables& t = tables();
    const uint8_t* p = src + map.index[k];
    const int w1 = map.frac[k];
    out[k] = (uint8_t)(t.bilinear[10 - w1][p[0]] + t.bilinear[w1][p[map.bpp]]);
}

static inline void cubicSample(const ColumnMap& map, const uint8_t* src, int k, uint8_t* out)
{
    const Tables& t = tables();
    const int bpp = map.bpp;
    const uint8_t* p = src + map.index[k];
    const uint8_t* w = t.cubicWeights[map.frac[k]];
    int sum = t.cubic[w[0]][p[-bpp]] + t.cubic[w[1]][p[0]] + t.cubic[w[2]][p[bpp]] + t.cubic[w[3]][p[2 * bpp]];
    out[k] = (uint8_t)clamp255(sum);
}

#if defined(PX_VECTOR)
// w * m / 10 rounded down for m = min(v + 1, 255) (16-bit lanes) and
// w6554 = w * 6554, w = 0 ... 9.
static inline __m128i tenths(__m128i m, __m128i w6554)
{
    return _mm_mulhi_epu16(m, w6554);
}

// The weight-10 row: v, and v + 1 for 222 ... 229.
static inline __m128i whole(__m128i v)
{
    __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(222));
    __m128i in = _mm_and_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(-1)), _mm_cmpgt_epi16(_mm_set1_epi16(8), d));
    return _mm_sub_epi16(v, in);
}

PX_SSSE3 static void bilinearGroups(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int groups = (int)map.groupBase.size();
    const int first = map.firstSample();
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    for (int g = 0; g < groups; ++g) {
        const int k0 = first + 8 * g;
        const int base = map.groupBase[g];
        if (base < 0) {
            for (int k = k0; k < k0 + 8; ++k) bilinearSample(map, src, k, out);
            continue;
        }
        const __m128i m = _mm_loadu_si128((const __m128i*)&map.groupMasks[(size_t)g * 16]);
        __m128i v = _mm_loadu_si128((const __m128i*)(src + base));
        __m128i vb = _mm_loadu_si128((const __m128i*)(src + base + map.bpp));
        __m128i a = _mm_shuffle_epi8(v, m);
        __m128i wa = _mm_loadu_si128((const __m128i*)&map.groupWeights[(size_t)g * 16]);
        __m128i wb = _mm_loadu_si128((const __m128i*)&map.groupWeights[(size_t)g * 16 + 8]);
        // min(v + 1, 255) before the weights
        __m128i sum = _mm_add_epi16(tenths(_mm_shuffle_epi8(_mm_adds_epu8(v, one), m), wa),
                                    tenths(_mm_shuffle_epi8(_mm_adds_epu8(vb, one), m), wb));
        __m128i atZero = _mm_cmpeq_epi16(wb, zero);
        __m128i top = _mm_or_si128(_mm_and_si128(atZero, whole(a)), _mm_andnot_si128(atZero, sum));
        _mm_storel_epi64((__m128i*)(out + k0), _mm_packus_epi16(top, top));
    }
}

PX_SSSE3 static void cubicGroups(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int groups = (int)map.groupBase.size();
    const int first = map.firstSample();
    for (int g = 0; g < groups; ++g) {
        const int k0 = first + 8 * g;
        const int base = map.groupBase[g];
        if (base < 0) {
            for (int k = k0; k < k0 + 8; ++k) cubicSample(map, src, k, out);
            continue;
        }
        const __m128i m = _mm_loadu_si128((const __m128i*)&map.groupMasks[(size_t)g * 16]);
        const __m128i* w = (const __m128i*)&map.groupWeights[(size_t)g * 32];
        const int bpp = map.bpp;
        // _mm_mulhrs_epi16 is (x * k + 16384) >> 15: one cubic table entry per lane.
        __m128i s = _mm_setzero_si128();
        for (int tap = 0; tap < 4; ++tap) {
            __m128i v = _mm_loadu_si128((const __m128i*)(src + base + tap * bpp));
            s = _mm_add_epi16(s, _mm_mulhrs_epi16(_mm_shuffle_epi8(v, m), _mm_loadu_si128(w + tap)));
        }
        _mm_storel_epi64((__m128i*)(out + k0), _mm_packus_epi16(s, s));
    }
}

// Cubic vertical pass over samples [k, end) in steps of 16; returns where it stopped.
PX_SSSE3 static int cubicVertical(const uint8_t* const h[4], const int16_t weight[4], int k, int end, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i w[4];
    for (int t = 0; t < 4; ++t) w[t] = _mm_set1_epi16(weight[t]);
    for (; k + 16 <= end; k += 16) {
        __m128i lo = zero, hi = zero;
        for (int t = 0; t < 4; ++t) {
            __m128i x = _mm_loadu_si128((const __m128i*)(h[t] + k));
            lo = _mm_add_epi16(lo, _mm_mulhrs_epi16(_mm_unpacklo_epi8(x, zero), w[t]));
            hi = _mm_add_epi16(hi, _mm_mulhrs_epi16(_mm_unpackhi_epi8(x, zero), w[t]));
        }
        _mm_storeu_si128((__m128i*)(out + k), _mm_packus_epi16(lo, hi));
    }
    return k;
}
#endif

static void horizontal(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const bool cubic = map.kind == kCubic;
    int k = map.firstSample();
    const int end = map.endSample();
#if defined(PX_VECTOR)
    if (g_vector && !map.groupBase.empty()) {
        if (cubic)
            cubicGroups(map, src, out);
        else
            bilinearGroups(map, src, out);
        k += 8 * (int)map.groupBase.size();
    }
#endif
    for (; k < end; ++k) {
        if (cubic)
            cubicSample(map, src, k, out);
        else
            bilinearSample(map, src, k, out);
    }
}

const uint8_t* RowCache::get(const ColumnMap& map, int64_t row, const uint8_t* src)
{
    int slot = (int)(row & 3);
    if (key_[slot] != row) {
        horizontal(map, src, buf_[slot].data());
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
    int k = map.firstSample();
    const int end = map.endSample();
#if defined(PX_VECTOR)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    const __m128i wa = _mm_set1_epi16((short)(uint16_t)((10 - g) * 6554)), wb = _mm_set1_epi16((short)(g * 6554));
    for (; g_vector && k + 16 <= end; k += 16) {
        __m128i x = _mm_loadu_si128((const __m128i*)(h0 + k));
        __m128i lo, hi;
        if (g == 0) {
            lo = whole(_mm_unpacklo_epi8(x, zero));
            hi = whole(_mm_unpackhi_epi8(x, zero));
        } else {
            __m128i x1 = _mm_adds_epu8(x, one);
            __m128i y1 = _mm_adds_epu8(_mm_loadu_si128((const __m128i*)(h1 + k)), one);
            lo = _mm_add_epi16(tenths(_mm_unpacklo_epi8(x1, zero), wa), tenths(_mm_unpacklo_epi8(y1, zero), wb));
            hi = _mm_add_epi16(tenths(_mm_unpackhi_epi8(x1, zero), wa), tenths(_mm_unpackhi_epi8(y1, zero), wb));
        }
        _mm_storeu_si128((__m128i*)(out + k), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; k < end; ++k) out[k] = (uint8_t)(a[h0[k]] + b[h1[k]]);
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
    int k = first;
#if defined(PX_VECTOR)
    if (g_vector) {
        const int16_t weight[4] = {(int16_t)cubicFixedWeight(w[0]), (int16_t)cubicFixedWeight(w[1]),
                                   (int16_t)cubicFixedWeight(w[2]), (int16_t)cubicFixedWeight(w[3])};
        k = cubicVertical(h, weight, k, end, out);
    }
#endif
    for (; k < end; ++k) out[k] = (uint8_t)clamp255(c0[h0[k]] + c1[h1[k]] + c2[h2[k]] + c3[h3[k]]);
    averageTail(map, end > first ? end : first, s0, s1, out);
}

}  // namespace pixresize
