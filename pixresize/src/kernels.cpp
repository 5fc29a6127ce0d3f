/*
 * Implements the row kernels the scaling code calls. buildColumnMap turns each target column's
 * source position into a byte index and a tenth weight per sample, then plans vector groups
 * (bilinear, cubic) or 16-sample chunks (nearest) and a repeating period among them. RowCache::get
 * runs the horizontal pass for a source row into one of four slots and reuses it while that row
 * stays cached; bilinearRow and cubicRow then blend two or four cached rows vertically, and
 * nearestRow copies samples directly. One shared vector level, detected at start-up and lowerable,
 * picks each kernel's path; the table lookups are the scalar reference the vector arithmetic
 * reproduces.
 */
#include "kernels.h"

#include <math.h>
#include <string.h>

#include <new>

#include "tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#define PX_VECTOR 1
#define PX_SSSE3 __attribute__((target("ssse3")))
#define PX_AVX2 __attribute__((target("avx2")))
#endif

// The vector kernels compute the table entries by arithmetic that gives the
// same integers as the lookups:
//   bilinear w = 0 ... 9: floor(w * min(v + 1, 255) / 10) = (min(v + 1, 255) * (w * 6554)) >> 16
//                         (exact for every w * min(v + 1, 255) below 16384);
//   bilinear w = 10:      v, plus 1 for v = 222 ... 229;
//   cubic row r:          (v * K_r + 16384) >> 15 with K_r its 16-bit fixed-point weight.

namespace pixresize {

namespace {

VectorLevel detectLevel()
{
#if defined(PX_VECTOR)
    // Compiled with SSE2, so SSE2 is the floor; AVX2 and SSSE3 are chosen only when the running
    // processor reports them.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return kAvx2;
    if (__builtin_cpu_supports("ssse3")) return kSsse3;
    return kSse2;
#else
    return kScalar;
#endif
}

// Detected once during static initialisation; g_level is the level the kernels actually use and
// starts equal to it.
const VectorLevel g_detected = detectLevel();
VectorLevel g_level = g_detected;

}  // namespace

VectorLevel detectedVectorLevel()
{
    return g_detected;
}

VectorLevel setVectorLevel(VectorLevel level)
{
    // A request above what the processor supports is lowered to the detected level; the level in
    // force is returned.
    g_level = level < g_detected ? level : g_detected;
    return g_level;
}

VectorLevel vectorLevel()
{
    return g_level;
}

void setVectorKernels(bool on)
{
    // Off means the scalar table path everywhere; on restores the full detected level.
    g_level = on ? g_detected : kScalar;
}

bool vectorKernels()
{
    // True only from SSSE3 on, the level at which the horizontal group and nearest chunk kernels
    // run; SSE2 alone runs only the vertical passes.
    return g_level >= kSsse3;
}

int64_t truncClamp(double v)
{
    // NaN fails v == v and maps to 0; values beyond 4e18 either way are clamped so the cast cannot
    // overflow int64. Otherwise truncates toward zero: 2.9 gives 2, -0.7 gives 0.
    if (!(v == v)) return 0;
    if (v >= 4.0e18) return (int64_t)4000000000000000000LL;
    if (v <= -4.0e18) return -(int64_t)4000000000000000000LL;
    return (int64_t)v;
}

// The leading entries (source offset and a blob of `blobBytes` bytes each)
// that repeat the first `period` entries, each repetition `advance` source
// bytes further on. Tries periods that are multiples of `unit` up to 64 and
// keeps the one that covers most entries; *covered is a whole number of periods.
static void findPeriod(const std::vector<int32_t>& base, const uint8_t* blob, size_t blobBytes, int unit,
                       int* period, int* advance, int* covered)
{
    *period = *advance = *covered = 0;
    const int n = (int)base.size();
    // Periods are tried from unit upward while two whole periods fit into the n entries.
    for (int p = unit; p <= 64 && 2 * p <= n; p += unit) {
        const int s = base[p] - base[0];
        // The source advance must be positive for the repeats to move forward along the row.
        if (s <= 0) continue;
        int e = 0;
        for (; e < n; ++e) {
            // An unplanned entry (-1) ends the periodic run, so the repeated part needs no
            // per-entry check.
            if (base[e] < 0) break;
            // Entry e must sit exactly s bytes after entry e - p and carry the same blob, so the
            // first period's data serves every repeat.
            if (e >= p && (base[e] != base[e - p] + s ||
                           memcmp(blob + (size_t)e * blobBytes, blob + (size_t)(e - p) * blobBytes, blobBytes)))
                break;
        }
        // Rounds down to whole periods and needs at least two; only a strictly larger cover wins,
        // so ties keep the shorter period. Example: offsets 0, 6, 12, 18, 24, 30, 40 with equal
        // blobs and p = 2 give s = 12, e stops at 6, covered 6.
        const int whole = e / p * p;
        if (whole >= 2 * p && whole > *covered) {
            *period = p;
            *advance = s;
            *covered = whole;
        }
    }
}

// Plans the groups of eight interpolated samples whose taps all lie within 16
// bytes that can be loaded without leaving the source row.
static void planGroups(ColumnMap& map)
{
    // Cubic samples use four taps, bilinear two; nearest has no groups and leaves every group plan
    // empty.
    const int taps = map.kind == kCubic ? 4 : (map.kind == kBilinear ? 2 : 0);
    map.taps = taps;
    map.groupBase.clear();
    map.groupMasks.clear();
    map.groupWeights.clear();
    map.periodGroups = map.periodSource = map.periodicGroups = 0;
    if (!taps) return;
    const int bpp = map.bpp, rowBytes = map.srcWidth * bpp;
    const int first = map.firstSample(), end = map.endSample();
    // Only whole groups of eight are planned; the samples left after the last group are done one
    // at a time by horizontal.
    const int groups = end > first ? (end - first) / 8 : 0;
    map.groupBase.assign((size_t)groups, -1);
    // 0x80 in a byte-shuffle mask yields zero, so every odd mask byte zero-extends the picked byte
    // into a 16-bit lane.
    map.groupMasks.assign((size_t)groups * 16, 0x80);
    map.groupWeights.assign((size_t)groups * taps * 8, 0);
    // Cubic taps start one pixel before the sample's own pixel.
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
        // A group stays -1 (scalar) unless its eight indices span at most 16 bytes and every tap's
        // 16-byte load ends inside the row. Example: cubic, bpp 3, lowest 30: base 27, the last
        // load covers bytes 36 ... 51, so rowBytes must be at least 52.
        if (base < 0 || highest - lowest > 15 || base + (taps - 1) * bpp + 16 > rowBytes) continue;
        map.groupBase[g] = base;
        uint8_t* mask = &map.groupMasks[(size_t)g * 16];
        // Lane i picks byte index - lowest from each tap's load; the odd bytes stay 0x80.
        for (int i = 0; i < 8; ++i) mask[2 * i] = (uint8_t)(map.index[k0 + i] - lowest);
        for (int tap = 0; tap < taps; ++tap) {
            int16_t* w = &map.groupWeights[((size_t)g * taps + tap) * 8];
            for (int i = 0; i < 8; ++i) {
                const int k = k0 + i;
                const int f = map.frac[k];
                // Cubic lanes get the 16-bit fixed-point weight of their tenth for this tap.
                if (taps == 4)
                    w[i] = (int16_t)cubicFixedWeight(t.cubicWeights[f][tap]);
                else  // w * 6554 for the division by 10; the weight 10 (f = 0) is its own row
                    w[i] = (int16_t)(uint16_t)(f == 0 ? 0 : (tap == 0 ? 10 - f : f) * 6554);
            }
        }
    }
    // One group's mask and weights side by side, to compare groups as wholes.
    const size_t blobBytes = 16 + (size_t)taps * 16;
    // This allocation may throw; buildColumnMap catches bad_alloc around the whole plan.
    std::vector<uint8_t> blob((size_t)groups * blobBytes);
    for (int g = 0; g < groups; ++g) {
        memcpy(&blob[(size_t)g * blobBytes], &map.groupMasks[(size_t)g * 16], 16);
        memcpy(&blob[(size_t)g * blobBytes + 16], &map.groupWeights[(size_t)g * taps * 8], (size_t)taps * 16);
    }
    // Unit 2 keeps the period even, which the AVX2 loops rely on when they take groups in pairs.
    findPeriod(map.groupBase, blob.data(), blobBytes, 2, &map.periodGroups, &map.periodSource, &map.periodicGroups);
}

// Plans a nearest row as chunks of 16 samples whose sources lie within 16
// bytes that can be loaded without leaving the source row.
static void planChunks(ColumnMap& map)
{
    map.chunkBase.clear();
    map.chunkMasks.clear();
    map.periodChunks = map.periodChunkSource = map.periodicChunks = 0;
    if (map.kind != kNearest) return;
    const int rowBytes = map.srcWidth * map.bpp;
    // Nearest chunks cover 16 samples each from sample 0; samples after the last whole chunk are
    // copied by nearestRow's scalar loop.
    const int chunks = map.samples() / 16;
    map.chunkBase.assign((size_t)chunks, -1);
    map.chunkMasks.assign((size_t)chunks * 16, 0x80);
    for (int c = 0; c < chunks; ++c) {
        const int k0 = 16 * c;
        int lowest = map.index[k0], highest = map.index[k0];
        for (int i = 1; i < 16; ++i) {
            if (map.index[k0 + i] < lowest) lowest = map.index[k0 + i];
            if (map.index[k0 + i] > highest) highest = map.index[k0 + i];
        }
        // A chunk is planned only if its 16 indices span at most 16 bytes and a 16-byte load from
        // the lowest stays inside the row.
        if (highest - lowest > 15 || lowest + 16 > rowBytes) continue;
        map.chunkBase[c] = lowest;
        for (int i = 0; i < 16; ++i) map.chunkMasks[(size_t)c * 16 + i] = (uint8_t)(map.index[k0 + i] - lowest);
    }
    // The chunk masks alone form the blob, 16 bytes per chunk.
    findPeriod(map.chunkBase, map.chunkMasks.data(), 16, 2, &map.periodChunks, &map.periodChunkSource,
               &map.periodicChunks);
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
        // One index and one tenth per sample, that is per channel of each target column.
        map.index.assign((size_t)tgtWidth * bpp, 0);
        map.frac.assign((size_t)tgtWidth * bpp, 0);
        for (int j = 0; j < tgtWidth; ++j) {
            double e = position[j];
            int64_t p = truncClamp(e);
            // The source column is clamped to 0 ... srcWidth - 1. Example: e = 2.37, bpp 3 gives
            // column 2, indices 6, 7, 8 and tenth 3.
            if (p < 0) p = 0;
            if (p > srcWidth - 1) p = srcWidth - 1;
            int f = (int)(truncClamp(e * 10.0) % 10);
            // A negative position gives a negative remainder (e = -0.3 gives -3), which is clamped
            // to weight 0.
            if (f < 0) f = 0;
            for (int c = 0; c < bpp; ++c) {
                map.index[(size_t)j * bpp + c] = (int32_t)(p * bpp + c);
                map.frac[(size_t)j * bpp + c] = (uint8_t)f;
            }
        }
        planGroups(map);
        planChunks(map);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool RowCache::reset(int samples)
{
    try {
        for (int i = 0; i < 4; ++i) {
            // -1 marks a slot empty so no row index matches it.
            key_[i] = -1;
            // Each buffer holds one row's samples plus 16 bytes more.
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
    // The left pixel is weighted by 10 - w1 tenths, the same channel of the next pixel by w1;
    // p[bpp] stays in the row because only columns up to lastColumn reach here.
    out[k] = (uint8_t)(t.bilinear[10 - w1][p[0]] + t.bilinear[w1][p[map.bpp]]);
}

static inline void cubicSample(const ColumnMap& map, const uint8_t* src, int k, uint8_t* out)
{
    const Tables& t = tables();
    const int bpp = map.bpp;
    const uint8_t* p = src + map.index[k];
    const uint8_t* w = t.cubicWeights[map.frac[k]];
    // Taps at pixels p - 1 ... p + 2; the caller's first and last columns keep all four inside the
    // row. The weighted sum can leave 0 ... 255, hence the clamp.
    int sum = t.cubic[w[0]][p[-bpp]] + t.cubic[w[1]][p[0]] + t.cubic[w[2]][p[bpp]] + t.cubic[w[3]][p[2 * bpp]];
    out[k] = (uint8_t)clamp255(sum);
}

#if defined(PX_VECTOR)
// w * m / 10 rounded down for m = min(v + 1, 255) (16-bit lanes) and
// w6554 = w * 6554, w = 0 ... 9.
static inline __m128i tenths(__m128i m, __m128i w6554)
{
    // The high 16 bits of m x w x 6554 give floor(w x m / 10) by the identity stated at the top.
    return _mm_mulhi_epu16(m, w6554);
}

// The weight-10 row: v, and v + 1 for 222 ... 229.
static inline __m128i whole(__m128i v)
{
    __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(222));
    // Lanes with 0 <= v - 222 < 8 become all ones (-1), so subtracting adds 1 exactly for v = 222
    // ... 229.
    __m128i in = _mm_and_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(-1)), _mm_cmpgt_epi16(_mm_set1_epi16(8), d));
    return _mm_sub_epi16(v, in);
}

// One group of eight bilinear horizontal samples: p is the source at the
// group's base, w its two taps' weights.
PX_SSSE3 static inline void bilinearGroup(const uint8_t* p, int bpp, const uint8_t* mask, const int16_t* w, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    const __m128i m = _mm_loadu_si128((const __m128i*)mask);
    __m128i v = _mm_loadu_si128((const __m128i*)p);
    __m128i vb = _mm_loadu_si128((const __m128i*)(p + bpp));
    // Odd mask bytes are 0x80, so each 16-bit lane holds one zero-extended source byte.
    __m128i a = _mm_shuffle_epi8(v, m);
    __m128i wa = _mm_loadu_si128((const __m128i*)w);
    __m128i wb = _mm_loadu_si128((const __m128i*)(w + 8));
    // min(v + 1, 255) before the weights
    __m128i sum = _mm_add_epi16(tenths(_mm_shuffle_epi8(_mm_adds_epu8(v, one), m), wa),
                                tenths(_mm_shuffle_epi8(_mm_adds_epu8(vb, one), m), wb));
    // wb is zero only when the tenth is 0; those lanes take the weight-10 row of the left tap
    // instead of the sum.
    __m128i atZero = _mm_cmpeq_epi16(wb, zero);
    __m128i top = _mm_or_si128(_mm_and_si128(atZero, whole(a)), _mm_andnot_si128(atZero, sum));
    // Packing saturates to bytes; the eight results are stored.
    _mm_storel_epi64((__m128i*)out, _mm_packus_epi16(top, top));
}

// One group of eight cubic horizontal samples.
PX_SSSE3 static inline void cubicGroup(const uint8_t* p, int bpp, const uint8_t* mask, const int16_t* w, uint8_t* out)
{
    const __m128i m = _mm_loadu_si128((const __m128i*)mask);
    // _mm_mulhrs_epi16 is (x * k + 16384) >> 15: one cubic table entry per lane.
    __m128i s = _mm_setzero_si128();
    for (int tap = 0; tap < 4; ++tap) {
        __m128i v = _mm_loadu_si128((const __m128i*)(p + tap * bpp));
        // Tap t loads 16 bytes at base + t x bpp; the same mask fits every tap because each load
        // is the previous one shifted by one pixel.
        s = _mm_add_epi16(s, _mm_mulhrs_epi16(_mm_shuffle_epi8(v, m), _mm_loadu_si128((const __m128i*)(w + 8 * tap))));
    }
    // Unsigned saturation in the pack does what clamp255 does on the scalar path.
    _mm_storel_epi64((__m128i*)out, _mm_packus_epi16(s, s));
}

// Two 16-byte loads side by side in one 256-bit value.
PX_AVX2 static inline __m256i load2(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)low)),
                                   _mm_loadu_si128((const __m128i*)high), 1);
}

PX_AVX2 static inline __m256i whole256(__m256i v)
{
    __m256i d = _mm256_sub_epi16(v, _mm256_set1_epi16(222));
    __m256i in = _mm256_and_si256(_mm256_cmpgt_epi16(d, _mm256_set1_epi16(-1)), _mm256_cmpgt_epi16(_mm256_set1_epi16(8), d));
    return _mm256_sub_epi16(v, in);
}

// The low eight bytes of each 128-bit half, in order: 16 result bytes.
PX_AVX2 static inline void storePacked(uint8_t* out, __m256i s)
{
    // Packing works within each 128-bit half, leaving the two groups' eight bytes in qwords 0 and
    // 2; 0x08 moves qword 2 next to qword 0.
    __m256i r = _mm256_permute4x64_epi64(_mm256_packus_epi16(s, s), 0x08);
    _mm_storeu_si128((__m128i*)out, _mm256_castsi256_si128(r));
}

// Two neighbouring groups at once (masks side by side, weights of each group).
PX_AVX2 static inline void bilinearPair(const uint8_t* p0, const uint8_t* p1, int bpp, const uint8_t* mask,
                                        const int16_t* w0, const int16_t* w1, uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    // 32 mask bytes: the two groups' masks lie next to each other in groupMasks.
    const __m256i m = _mm256_loadu_si256((const __m256i*)mask);
    __m256i v = load2(p0, p1), vb = load2(p0 + bpp, p1 + bpp);
    __m256i a = _mm256_shuffle_epi8(v, m);
    __m256i wa = load2(w0, w1), wb = load2(w0 + 8, w1 + 8);
    __m256i sum = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_shuffle_epi8(_mm256_adds_epu8(v, one), m), wa),
                                   _mm256_mulhi_epu16(_mm256_shuffle_epi8(_mm256_adds_epu8(vb, one), m), wb));
    __m256i atZero = _mm256_cmpeq_epi16(wb, zero);
    // The compare fills whole 16-bit lanes, so the byte blend selects per lane.
    storePacked(out, _mm256_blendv_epi8(sum, whole256(a), atZero));
}

PX_AVX2 static inline void cubicPair(const uint8_t* p0, const uint8_t* p1, int bpp, const uint8_t* mask,
                                     const int16_t* w0, const int16_t* w1, uint8_t* out)
{
    const __m256i m = _mm256_loadu_si256((const __m256i*)mask);
    __m256i s = _mm256_setzero_si256();
    for (int tap = 0; tap < 4; ++tap) {
        __m256i v = load2(p0 + tap * bpp, p1 + tap * bpp);
        s = _mm256_add_epi16(s, _mm256_mulhrs_epi16(_mm256_shuffle_epi8(v, m), load2(w0 + 8 * tap, w1 + 8 * tap)));
    }
    storePacked(out, s);
}

// Groups g ... of a row one by one (those whose taps leave the row sample by sample).
template <bool Cubic>
PX_SSSE3 static void groupsFrom(const ColumnMap& map, const uint8_t* src, uint8_t* out, int g)
{
    const int groups = (int)map.groupBase.size(), per = map.taps * 8, bpp = map.bpp, first = map.firstSample();
    const int32_t* base = map.groupBase.data();
    for (; g < groups; ++g) {
        const uint8_t* mask = &map.groupMasks[(size_t)16 * g];
        const int16_t* w = &map.groupWeights[(size_t)per * g];
        // Unplanned groups (-1) use the scalar sample functions for their eight samples.
        if (base[g] < 0) {
            for (int k = first + 8 * g, e = k + 8; k < e; ++k) {
                if (Cubic)
                    cubicSample(map, src, k, out);
                else
                    bilinearSample(map, src, k, out);
            }
        } else if (Cubic) {
            // Each group writes eight samples at firstSample + 8g.
            cubicGroup(src + base[g], bpp, mask, w, out + first + 8 * g);
        } else {
            bilinearGroup(src + base[g], bpp, mask, w, out + first + 8 * g);
        }
    }
}

// The groups of a row: the repeated pattern first, then the rest.
template <bool Cubic>
PX_SSSE3 static void groupsSsse3(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int per = map.taps * 8, bpp = map.bpp, pg = map.periodGroups;
    const int32_t* base = map.groupBase.data();
    const uint8_t* masks = map.groupMasks.data();
    const int16_t* weights = map.groupWeights.data();
    // Repeat rep reuses the first pg groups' offsets, masks and weights, shifted by rep advances
    // of source, as findPeriod proved them equal. Example: pg 2, periodSource 12, periodicGroups 6
    // give three repeats, and repeat 2 reads group 1 at src + 24 + base[1].
    for (int rep = 0; pg && rep < map.periodicGroups / pg; ++rep) {
        const uint8_t* s = src + (size_t)rep * map.periodSource;
        uint8_t* o = out + map.firstSample() + (size_t)rep * pg * 8;
        for (int i = 0; i < pg; ++i) {
            if (Cubic)
                cubicGroup(s + base[i], bpp, masks + 16 * i, weights + per * i, o + 8 * i);
            else
                bilinearGroup(s + base[i], bpp, masks + 16 * i, weights + per * i, o + 8 * i);
        }
    }
    groupsFrom<Cubic>(map, src, out, map.periodicGroups);
}

// The same two groups at a time.
template <bool Cubic>
PX_AVX2 static void groupsAvx2(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int groups = (int)map.groupBase.size(), per = map.taps * 8, bpp = map.bpp, pg = map.periodGroups;
    const int32_t* base = map.groupBase.data();
    const uint8_t* masks = map.groupMasks.data();
    const int16_t* weights = map.groupWeights.data();
    // out now points at the first interpolated sample; it is moved back before groupsFrom, which
    // adds firstSample itself.
    out += map.firstSample();
    // The period holds an even number of groups.
    for (int rep = 0; pg && rep < map.periodicGroups / pg; ++rep) {
        const uint8_t* s = src + (size_t)rep * map.periodSource;
        uint8_t* o = out + (size_t)rep * pg * 8;
        for (int i = 0; i < pg; i += 2) {
            if (Cubic)
                cubicPair(s + base[i], s + base[i + 1], bpp, masks + 16 * i, weights + per * i,
                          weights + per * (i + 1), o + 8 * i);
            else
                bilinearPair(s + base[i], s + base[i + 1], bpp, masks + 16 * i, weights + per * i,
                             weights + per * (i + 1), o + 8 * i);
        }
    }
    int g = map.periodicGroups;
    // Pairs continue only while both groups are planned; from the first unplanned one, groupsFrom
    // finishes every remaining group singly.
    for (; g + 1 < groups && base[g] >= 0 && base[g + 1] >= 0; g += 2) {
        if (Cubic)
            cubicPair(src + base[g], src + base[g + 1], bpp, masks + 16 * g, weights + per * g,
                      weights + per * (g + 1), out + 8 * g);
        else
            bilinearPair(src + base[g], src + base[g + 1], bpp, masks + 16 * g, weights + per * g,
                         weights + per * (g + 1), out + 8 * g);
    }
    groupsFrom<Cubic>(map, src, out - map.firstSample(), g);
}

// Bilinear vertical pass over samples [k, end); returns where it stopped.
static int bilinearVerticalSse2(const uint8_t* h0, const uint8_t* h1, int g, int k, int end, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    // Row weights 10 - g and g tenths in the same 6554 scaling; g is a tenth 0 ... 9.
    const __m128i wa = _mm_set1_epi16((short)(uint16_t)((10 - g) * 6554)), wb = _mm_set1_epi16((short)(g * 6554));
    for (; k + 16 <= end; k += 16) {
        __m128i x = _mm_loadu_si128((const __m128i*)(h0 + k));
        __m128i lo, hi;
        // g = 0 is the weight-10 row of h0 alone, as in the table.
        if (g == 0) {
            lo = whole(_mm_unpacklo_epi8(x, zero));
            hi = whole(_mm_unpackhi_epi8(x, zero));
        } else {
            // Saturating +1 before widening gives min(v + 1, 255).
            __m128i x1 = _mm_adds_epu8(x, one);
            __m128i y1 = _mm_adds_epu8(_mm_loadu_si128((const __m128i*)(h1 + k)), one);
            lo = _mm_add_epi16(tenths(_mm_unpacklo_epi8(x1, zero), wa), tenths(_mm_unpacklo_epi8(y1, zero), wb));
            hi = _mm_add_epi16(tenths(_mm_unpackhi_epi8(x1, zero), wa), tenths(_mm_unpackhi_epi8(y1, zero), wb));
        }
        _mm_storeu_si128((__m128i*)(out + k), _mm_packus_epi16(lo, hi));
    }
    // Returns the first sample not done so the next, narrower pass continues from there.
    return k;
}

PX_AVX2 static int bilinearVerticalAvx2(const uint8_t* h0, const uint8_t* h1, int g, int k, int end, uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    const __m256i wa = _mm256_set1_epi16((short)(uint16_t)((10 - g) * 6554)), wb = _mm256_set1_epi16((short)(g * 6554));
    // Unpacking and packing stay within each 128-bit half, so the order holds.
    for (; k + 32 <= end; k += 32) {
        __m256i x = _mm256_loadu_si256((const __m256i*)(h0 + k));
        __m256i lo, hi;
        if (g == 0) {
            lo = whole256(_mm256_unpacklo_epi8(x, zero));
            hi = whole256(_mm256_unpackhi_epi8(x, zero));
        } else {
            __m256i x1 = _mm256_adds_epu8(x, one);
            __m256i y1 = _mm256_adds_epu8(_mm256_loadu_si256((const __m256i*)(h1 + k)), one);
            lo = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(x1, zero), wa),
                                  _mm256_mulhi_epu16(_mm256_unpacklo_epi8(y1, zero), wb));
            hi = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(x1, zero), wa),
                                  _mm256_mulhi_epu16(_mm256_unpackhi_epi8(y1, zero), wb));
        }
        _mm256_storeu_si256((__m256i*)(out + k), _mm256_packus_epi16(lo, hi));
    }
    return k;
}

// (x * k + 16384) >> 15 for x = 0 ... 255 in 16-bit lanes without SSSE3:
// pairs (x, 1) times (k, 16384) summed in 32 bits.
static inline __m128i mulRound15(__m128i x, __m128i kRound)
{
    const __m128i one = _mm_set1_epi16(1);
    // Pairs (x, 1) times (k, 16384) summed by madd give x x k + 16384; the arithmetic shift keeps
    // the sign of negative weights.
    __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, one), kRound), 15);
    __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, one), kRound), 15);
    return _mm_packs_epi32(lo, hi);
}

// Cubic vertical pass over samples [k, end) in steps of 16; returns where it stopped.
static int cubicVerticalSse2(const uint8_t* const h[4], const int16_t weight[4], int k, int end, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i w[4];
    // Each 32-bit lane holds the weight in its low half and 16384 in its high half, matching the
    // (x, 1) pairs.
    for (int t = 0; t < 4; ++t) w[t] = _mm_set1_epi32((int)(((uint32_t)16384 << 16) | (uint16_t)weight[t]));
    for (; k + 16 <= end; k += 16) {
        __m128i lo = zero, hi = zero;
        for (int t = 0; t < 4; ++t) {
            __m128i x = _mm_loadu_si128((const __m128i*)(h[t] + k));
            lo = _mm_add_epi16(lo, mulRound15(_mm_unpacklo_epi8(x, zero), w[t]));
            hi = _mm_add_epi16(hi, mulRound15(_mm_unpackhi_epi8(x, zero), w[t]));
        }
        _mm_storeu_si128((__m128i*)(out + k), _mm_packus_epi16(lo, hi));
    }
    return k;
}

PX_SSSE3 static int cubicVerticalSsse3(const uint8_t* const h[4], const int16_t weight[4], int k, int end, uint8_t* out)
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

PX_AVX2 static int cubicVerticalAvx2(const uint8_t* const h[4], const int16_t weight[4], int k, int end, uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w0 = _mm256_set1_epi16(weight[0]), w1 = _mm256_set1_epi16(weight[1]);
    const __m256i w2 = _mm256_set1_epi16(weight[2]), w3 = _mm256_set1_epi16(weight[3]);
    const uint8_t *h0 = h[0], *h1 = h[1], *h2 = h[2], *h3 = h[3];
    for (; k + 32 <= end; k += 32) {
        __m256i x0 = _mm256_loadu_si256((const __m256i*)(h0 + k)), x1 = _mm256_loadu_si256((const __m256i*)(h1 + k));
        __m256i x2 = _mm256_loadu_si256((const __m256i*)(h2 + k)), x3 = _mm256_loadu_si256((const __m256i*)(h3 + k));
        __m256i lo = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_unpacklo_epi8(x0, zero), w0),
                             _mm256_mulhrs_epi16(_mm256_unpacklo_epi8(x1, zero), w1)),
            _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_unpacklo_epi8(x2, zero), w2),
                             _mm256_mulhrs_epi16(_mm256_unpacklo_epi8(x3, zero), w3)));
        __m256i hi = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_unpackhi_epi8(x0, zero), w0),
                             _mm256_mulhrs_epi16(_mm256_unpackhi_epi8(x1, zero), w1)),
            _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_unpackhi_epi8(x2, zero), w2),
                             _mm256_mulhrs_epi16(_mm256_unpackhi_epi8(x3, zero), w3)));
        _mm256_storeu_si256((__m256i*)(out + k), _mm256_packus_epi16(lo, hi));
    }
    return k;
}

// Chunks c ... of a nearest row one by one. Returns the samples done.
PX_SSSE3 static int nearestFrom(const ColumnMap& map, const uint8_t* src, uint8_t* out, int c)
{
    const int chunks = (int)map.chunkBase.size();
    for (; c < chunks; ++c) {
        const int base = map.chunkBase[c];
        if (base < 0) {
            // Unplanned chunk: sample by sample.
            for (int k = 16 * c; k < 16 * c + 16; ++k) out[k] = src[map.index[k]];
        } else {
            _mm_storeu_si128((__m128i*)(out + 16 * c),
                             _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(src + base)),
                                              _mm_loadu_si128((const __m128i*)&map.chunkMasks[(size_t)16 * c])));
        }
    }
    // Every whole chunk, planned or not, has been written; the caller copies the samples after
    // them.
    return 16 * chunks;
}

// A nearest row: the repeated pattern first, then the rest.
PX_SSSE3 static int nearestSsse3(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int pc = map.periodChunks;
    // As in the group kernels, repeats reuse the first period's offsets and masks shifted by
    // periodChunkSource per repeat.
    for (int rep = 0; pc && rep < map.periodicChunks / pc; ++rep) {
        const uint8_t* s = src + (size_t)rep * map.periodChunkSource;
        uint8_t* o = out + (size_t)rep * pc * 16;
        for (int i = 0; i < pc; ++i)
            _mm_storeu_si128((__m128i*)(o + 16 * i),
                             _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + map.chunkBase[i])),
                                              _mm_loadu_si128((const __m128i*)&map.chunkMasks[(size_t)16 * i])));
    }
    return nearestFrom(map, src, out, map.periodicChunks);
}

// The same, the pattern two chunks at a time (the period holds an even number).
PX_AVX2 static int nearestAvx2(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int pc = map.periodChunks;
    for (int rep = 0; pc && rep < map.periodicChunks / pc; ++rep) {
        const uint8_t* s = src + (size_t)rep * map.periodChunkSource;
        uint8_t* o = out + (size_t)rep * pc * 16;
        // Chunks i and i + 1 share one 32-byte shuffle; the shuffle works within each 128-bit
        // half, so each chunk uses its own mask.
        for (int i = 0; i < pc; i += 2)
            _mm256_storeu_si256((__m256i*)(o + 16 * i),
                                _mm256_shuffle_epi8(load2(s + map.chunkBase[i], s + map.chunkBase[i + 1]),
                                                    _mm256_loadu_si256((const __m256i*)&map.chunkMasks[(size_t)16 * i])));
    }
    return nearestFrom(map, src, out, map.periodicChunks);
}
#endif

static void horizontal(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const bool cubic = map.kind == kCubic;
    int k = map.firstSample();
    const int end = map.endSample();
#if defined(PX_VECTOR)
    // Group kernels need SSSE3 shuffles and a plan with at least one group; otherwise every sample
    // takes the scalar loop.
    if (g_level >= kSsse3 && !map.groupBase.empty()) {
        if (g_level >= kAvx2) {
            if (cubic)
                groupsAvx2<true>(map, src, out);
            else
                groupsAvx2<false>(map, src, out);
        } else if (cubic) {
            groupsSsse3<true>(map, src, out);
        } else {
            groupsSsse3<false>(map, src, out);
        }
        // Every group, vector or scalar, has been written, so only the samples after the last
        // whole group remain.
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
    // Four slots indexed by row & 3: any four consecutive rows fit without evicting one another.
    int slot = (int)(row & 3);
    if (key_[slot] != row) {
        // Only samples firstSample ... endSample of the slot are written; the rest of the buffer
        // is left as it was.
        horizontal(map, src, buf_[slot].data());
        key_[slot] = row;
    }
    return buf_[slot].data();
}

void nearestRow(const ColumnMap& map, const uint8_t* src, uint8_t* out)
{
    const int n = map.samples();
    const int32_t* idx = map.index.data();
    int k = 0;
#if defined(PX_VECTOR)
    if (g_level >= kAvx2)
        k = nearestAvx2(map, src, out);
    else if (g_level >= kSsse3)
        k = nearestSsse3(map, src, out);
#endif
    // When no vector chunk was written on a 3-byte image, copies one pixel per step; otherwise the
    // remainder goes byte by byte.
    if (map.bpp == 3 && k == 0) {
        for (; k < n; k += 3) {
            const uint8_t* p = src + idx[k];
            out[k] = p[0];
            out[k + 1] = p[1];
            out[k + 2] = p[2];
        }
    } else {
        for (; k < n; ++k) out[k] = src[idx[k]];
    }
}

// Columns after lastColumn: the average of the two source rows at the
// position reached.
static void averageTail(const ColumnMap& map, int from, const uint8_t* s0, const uint8_t* s1, uint8_t* out)
{
    const int n = map.samples();
    for (int k = from < 0 ? 0 : from; k < n; ++k) {
        int i = map.index[k];
        // Integer average rounds down: 100 and 101 give 100.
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
    // AVX2 takes 32 samples at a time, SSE2 then takes 16 from where it stopped, and the table
    // loop finishes the rest.
    if (g_level >= kAvx2) k = bilinearVerticalAvx2(h0, h1, g, k, end, out);
    if (g_level >= kSse2) k = bilinearVerticalSse2(h0, h1, g, k, end, out);
#endif
    // Table lookups on the horizontally interpolated rows, the same values the vector passes
    // compute.
    for (; k < end; ++k) out[k] = (uint8_t)(a[h0[k]] + b[h1[k]]);
    // Columns from endSample on average the two source rows directly at their clamped source
    // index.
    averageTail(map, end, s0, s1, out);
}

void bilinearSingleRow(const ColumnMap& map, const uint8_t* h, const uint8_t* s, uint8_t* out)
{
    const int n = map.samples();
    const int end = map.endSample();
    // On the last source row the horizontal result is copied as it is; columns past lastColumn
    // copy the source sample at their index.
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
    // first is capped at the sample count so the edge loop cannot run past the row.
    const int first = map.firstSample() < map.samples() ? map.firstSample() : map.samples();
    // Columns before firstColumn: the average of the two rows at source column 0.
    for (int k = 0; k < first; ++k) {
        int c = k % bpp;
        // Channel k % bpp of source pixel 0 in both rows.
        out[k] = (uint8_t)((s0[c] + s1[c]) / 2);
    }
    const int end = map.endSample();
    const uint8_t *h0 = h[0], *h1 = h[1], *h2 = h[2], *h3 = h[3];
    int k = first;
#if defined(PX_VECTOR)
    if (g_level >= kSse2) {
        // The vertical weights of tenth g in the 16-bit fixed-point form the vector passes
        // multiply by.
        const int16_t weight[4] = {(int16_t)cubicFixedWeight(w[0]), (int16_t)cubicFixedWeight(w[1]),
                                   (int16_t)cubicFixedWeight(w[2]), (int16_t)cubicFixedWeight(w[3])};
        if (g_level >= kAvx2) k = cubicVerticalAvx2(h, weight, k, end, out);
        if (g_level >= kSsse3) k = cubicVerticalSsse3(h, weight, k, end, out);
        // SSE2 always runs last at this level, picking up where SSSE3 or AVX2 stopped.
        k = cubicVerticalSse2(h, weight, k, end, out);
    }
#endif
    for (; k < end; ++k) out[k] = (uint8_t)clamp255(c0[h0[k]] + c1[h1[k]] + c2[h2[k]] + c3[h3[k]]);
    // The tail starts at the later of end and first, so no column is written twice.
    averageTail(map, end > first ? end : first, s0, s1, out);
}

}  // namespace pixresize
