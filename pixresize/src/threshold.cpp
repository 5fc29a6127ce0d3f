// Grey to black and white: a fixed threshold or one of five automatic
// thresholds corrected by the edge strength of the image.

#include "threshold.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "kernels.h"
#include "pixresize/pixresize.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace pixresize {
namespace {

struct Moments {
    uint64_t total = 0;
    int lo = 256, hi = -1;
};

Moments scan(const uint64_t h[256])
{
    Moments m;
    for (int i = 0; i < 256; ++i) {
        if (!h[i]) continue;
        m.total += h[i];
        if (m.lo > 255) m.lo = i;
        m.hi = i;
    }
    return m;
}

// Method 1: moment preserving.
int momentPreserving(const uint64_t h[256], const Moments& mo)
{
    const double n = (double)mo.total;
    double m1 = 0, m2 = 0, m3 = 0;
    for (int i = mo.lo; i <= mo.hi; ++i) {
        double p = (double)h[i] / n, d = (double)i;
        m1 += p * d;
        m2 += p * d * d;
        m3 += p * d * d * d;
    }
    const double den = m2 - m1 * m1;
    const double c0 = (m1 * m3 - m2 * m2) / den;
    const double c1 = (m1 * m2 - m3) / den;
    const double root = sqrt(c1 * c1 - 4.0 * c0);
    const double z1 = (root - c1) / 2.0;
    const double p0 = (z1 - m1) / root;
    int t0 = 0;
    double best = 2.0, cum = 0.0;
    for (int t = mo.lo; t <= mo.hi; ++t) {
        if (!h[t]) continue;
        cum += (double)h[t] / n;
        double d = fabs(cum - p0);
        if (d < best) {
            best = d;
            t0 = t;
        }
    }
    return (t0 > 180 || t0 < 100) ? 160 : t0;
}

// Class sums up to and above t, from running totals.
struct Classes {
    double n0, n1, s0, s1, q0, q1;  // counts, sums of i, sums of i^2
};

// Methods 2 and 4 walk the levels with running class sums; ω0 reaching 1
// (every pixel in class 0) ends the walk.
int varianceRatio(const uint64_t h[256], const Moments& mo)
{
    double sum = 0, sq = 0;
    for (int i = mo.lo; i <= mo.hi; ++i) {
        sum += (double)h[i] * i;
        sq += (double)h[i] * i * i;
    }
    const double n = (double)mo.total;
    uint64_t n0 = 0;
    double s0 = 0, q0 = 0, best = -1.0;
    int t0 = 160;
    for (int t = mo.lo; t <= mo.hi; ++t) {
        n0 += h[t];
        s0 += (double)h[t] * t;
        q0 += (double)h[t] * t * t;
        if (n0 >= mo.total) break;
        const double c0 = (double)n0, c1 = n - c0;
        const double w0 = c0 / n, w1 = c1 / n;
        const double mu0 = s0 / c0, mu1 = (sum - s0) / c1;
        const double v0 = q0 / c0 - mu0 * mu0, v1 = (sq - q0) / c1 - mu1 * mu1;
        const double d = mu0 - mu1;
        const double ratio = w0 * w1 * d * d / (w0 * v0 * v0 + w1 * v1 * v1);
        if (ratio >= best) {
            best = ratio;
            t0 = t;
        }
    }
    return t0;
}

int iterativeSelection(const uint64_t h[256], const Moments& mo)
{
    double sum = 0;
    for (int i = mo.lo; i <= mo.hi; ++i) sum += (double)h[i] * i;
    int t = (int)(sum / (double)mo.total + 0.5);
    // Converges within a few rounds; the bound only guards against a cycle.
    for (int round = 0; round < 256; ++round) {
        double nA = 0, sA = 0, nB = 0, sB = 0;
        for (int i = mo.lo; i <= mo.hi; ++i) {
            if (i <= t) {
                nA += (double)h[i];
                sA += (double)h[i] * i;
            } else {
                nB += (double)h[i];
                sB += (double)h[i] * i;
            }
        }
        // The mean of an empty class counts as 0.
        int a = nA > 0 ? (int)(sA / nA + 0.5) : 0;
        int b = nB > 0 ? (int)(sB / nB + 0.5) : 0;
        int next = (a + b + 1) / 2;
        if (next == t) break;
        t = next;
    }
    return t;
}

int betweenClassCounts(const uint64_t h[256], const Moments& mo)
{
    double sum = 0;
    for (int i = mo.lo; i <= mo.hi; ++i) sum += (double)h[i] * i;
    const double n = (double)mo.total;
    uint64_t n0 = 0;
    double s0 = 0, best = 0.0;
    int t0 = 1;
    for (int t = mo.lo; t <= mo.hi; ++t) {
        n0 += h[t];
        s0 += (double)h[t] * t;
        if (n0 >= mo.total) break;
        const double c0 = (double)n0, c1 = n - c0;
        const double d = s0 / c0 - (sum - s0) / c1;
        const double v = c0 * c1 * d * d;
        if (v > best) {
            best = v;
            t0 = t;
        }
    }
    return t0;
}

// H0 = -sum (p_i / w0) log(p_i / w0) is computed as log w0 - (sum p_i log p_i) / w0,
// with running sums of p_i log p_i (H1 likewise above t).
int maximumEntropy(const uint64_t h[256], const Moments& mo)
{
    const double n = (double)mo.total;
    double plogp[256] = {0}, all = 0;
    for (int i = mo.lo; i <= mo.hi; ++i) {
        if (!h[i]) continue;
        double p = (double)h[i] / n;
        plogp[i] = p * log(p);
        all += plogp[i];
    }
    uint64_t n0 = 0;
    double s0 = 0, best = -1.0;
    int t0 = 160;
    for (int t = mo.lo; t <= mo.hi; ++t) {
        n0 += h[t];
        s0 += plogp[t];
        if (n0 >= mo.total) break;
        const double w0 = (double)n0 / n, w1 = (double)(mo.total - n0) / n;
        const double e = (log(w0) - s0 / w0) + (log(w1) - (all - s0) / w1);
        if (e > best) {
            best = e;
            t0 = t;
        }
    }
    return t0;
}

#if defined(__SSE2__)
// Pixels x ... of a row in steps of 32: each group of eight is reversed, so
// that the byte mask comes out most significant bit first. Returns where it
// stopped.
__attribute__((target("ssse3"))) int packVector(const uint8_t* src, int width, int t, uint8_t* out)
{
    const __m128i vt = _mm_set1_epi8((char)t);
    const __m128i reverse = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(src + x)), reverse);
        __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(src + x + 16)), reverse);
        uint32_t m = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, vt), a)) |
                     (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(b, vt), b)) << 16;
        memcpy(out + x / 8, &m, 4);  // little-endian: byte k holds pixels 8k ... 8k + 7
    }
    return x;
}
#endif

// Set bits for the pixels >= t, most significant bit first.
void packRow(const uint8_t* src, int width, int t, uint8_t* out)
{
    if (t <= 0) {
        for (int x = 0; x < width / 8; ++x) out[x] = 0xFF;
        if (width % 8) out[width / 8] = (uint8_t)(0xFF00 >> (width % 8));
        return;
    }
    if (t > 255) {
        memset(out, 0, (size_t)(width + 7) / 8);
        return;
    }
    int x = 0;
#if defined(__SSE2__)
    static const uint8_t kReverse[256] = {
#define R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define R4(n) R2(n), R2(n + 2 * 16), R2(n + 1 * 16), R2(n + 3 * 16)
#define R6(n) R4(n), R4(n + 2 * 4), R4(n + 1 * 4), R4(n + 3 * 4)
        R6(0), R6(2), R6(1), R6(3)
#undef R2
#undef R4
#undef R6
    };
    if (vectorKernels()) x = packVector(src, width, t, out);
    const __m128i vt = _mm_set1_epi8((char)t);
    for (; x + 16 <= width; x += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(src + x));
        int m = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, vt), v));
        out[x / 8] = kReverse[m & 0xFF];
        out[x / 8 + 1] = kReverse[(m >> 8) & 0xFF];
    }
#endif
    for (; x + 8 <= width; x += 8) {
        const uint8_t* p = src + x;
        out[x / 8] = (uint8_t)((p[0] >= t) << 7 | (p[1] >= t) << 6 | (p[2] >= t) << 5 | (p[3] >= t) << 4 |
                               (p[4] >= t) << 3 | (p[5] >= t) << 2 | (p[6] >= t) << 1 | (p[7] >= t));
    }
    if (x < width) {
        uint8_t b = 0;
        for (int k = 0; x + k < width; ++k)
            if (src[x + k] >= t) b |= (uint8_t)(0x80 >> k);
        out[x / 8] = b;
    }
}

}  // namespace

int autoThreshold(int method, const uint64_t hist[256])
{
    Moments mo = scan(hist);
    if (mo.total == 0) return method == 3 ? 130 : 160;
    switch (method) {
    case 1: return momentPreserving(hist, mo);
    case 2: return varianceRatio(hist, mo);
    case 3: return iterativeSelection(hist, mo);
    case 4: return betweenClassCounts(hist, mo);
    default: return maximumEntropy(hist, mo);
    }
}

namespace {

// Adds one row's bytes to four partial histograms (runs of one grey level
// would otherwise wait on a single counter).
inline void countRow(const uint8_t* p, int64_t n, uint32_t part[4][256])
{
    int64_t x = 0;
    for (; x + 4 <= n; x += 4) {
        ++part[0][p[x]];
        ++part[1][p[x + 1]];
        ++part[2][p[x + 2]];
        ++part[3][p[x + 3]];
    }
    for (; x < n; ++x) ++part[0][p[x]];
}

// The edge value of pixel x of a row: the larger step to the right or down.
inline int edgeAt(const uint8_t* p, const uint8_t* d, int x)
{
    int v = p[x];
    int gr = abs(p[x + 1] - v), gd = abs(d[x] - v);
    return gr > gd ? gr : gd;
}

#if defined(__SSE2__)
inline __m128i edge16(const uint8_t* p, const uint8_t* d, int x)
{
    __m128i v = _mm_loadu_si128((const __m128i*)(p + x));
    __m128i r = _mm_loadu_si128((const __m128i*)(p + x + 1));
    __m128i w = _mm_loadu_si128((const __m128i*)(d + x));
    __m128i gr = _mm_or_si128(_mm_subs_epu8(r, v), _mm_subs_epu8(v, r));
    __m128i gd = _mm_or_si128(_mm_subs_epu8(w, v), _mm_subs_epu8(v, w));
    return _mm_max_epu8(gr, gd);
}
#endif

// What the first sweep learns of the edge values: their range, each row's
// highest value (rows whose highest value lies below the upper half add
// nothing to it), and a histogram of the strong values, which alone give the
// edge strength whenever the upper half starts at kStrongEdge or above.
const int kStrongEdge = 64;

struct EdgeScan {
    int lo = 256, hi = -1;
    std::vector<uint8_t> rowHigh;  // empty when it could not be kept
    uint64_t strong[256] = {0};
};

// Lowest and highest edge value over interior pixels 1 ... width - 2 of row y;
// strong values are counted.
void edgeRange(const ImageBlock* s, int32_t y, int& lo, int& hi, uint64_t strong[256])
{
    const uint8_t* p = s->data + (int64_t)y * s->stride;
    const uint8_t* d = p + s->stride;
    const int end = s->width - 1;
    int x = 1;
#if defined(__SSE2__)
    if (x + 16 <= end) {
        __m128i mn = _mm_set1_epi8((char)0xFF), mx = _mm_setzero_si128();
        const __m128i vs = _mm_set1_epi8((char)kStrongEdge);
        for (; x + 16 <= end; x += 16) {
            __m128i g = edge16(p, d, x);
            mn = _mm_min_epu8(mn, g);
            mx = _mm_max_epu8(mx, g);
            int m = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(g, vs), g));
            if (m) {
                uint8_t v[16];
                _mm_storeu_si128((__m128i*)v, g);
                for (; m; m &= m - 1) ++strong[v[__builtin_ctz((unsigned)m)]];
            }
        }
        uint8_t a[16], b[16];
        _mm_storeu_si128((__m128i*)a, mn);
        _mm_storeu_si128((__m128i*)b, mx);
        for (int i = 0; i < 16; ++i) {
            if (a[i] < lo) lo = a[i];
            if (b[i] > hi) hi = b[i];
        }
    }
#endif
    for (; x < end; ++x) {
        int g = edgeAt(p, d, x);
        if (g < lo) lo = g;
        if (g > hi) hi = g;
        if (g >= kStrongEdge) ++strong[g];
    }
}


// Sum and count of the interior edge values of at least `mid`.
void edgeUpper(const ImageBlock* s, int mid, const EdgeScan& e, uint64_t& sum, uint64_t& count)
{
    const int end = s->width - 1;
    for (int32_t y = 1; y + 1 < s->height; ++y) {
        if (!e.rowHigh.empty() && e.rowHigh[(size_t)y] < mid) continue;
        const uint8_t* p = s->data + (int64_t)y * s->stride;
        const uint8_t* d = p + s->stride;
        int x = 1;
#if defined(__SSE2__)
        const __m128i vm = _mm_set1_epi8((char)mid), one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
        __m128i vs = zero, vc = zero;
        for (; x + 16 <= end; x += 16) {
            __m128i g = edge16(p, d, x);
            __m128i keep = _mm_cmpeq_epi8(_mm_max_epu8(g, vm), g);
            vs = _mm_add_epi64(vs, _mm_sad_epu8(_mm_and_si128(g, keep), zero));
            vc = _mm_add_epi64(vc, _mm_sad_epu8(_mm_and_si128(keep, one), zero));
        }
        uint64_t a[2], b[2];
        _mm_storeu_si128((__m128i*)a, vs);
        _mm_storeu_si128((__m128i*)b, vc);
        sum += a[0] + a[1];
        count += b[0] + b[1];
#endif
        for (; x < end; ++x) {
            int g = edgeAt(p, d, x);
            if (g >= mid) {
                sum += (uint64_t)g;
                ++count;
            }
        }
    }
}

// Edge strength from the range of edge values: the mean of the values in the
// upper half of the range, [(lo + hi) / 2, hi]; 0 without interior pixels.
int edgeFromRange(const ImageBlock* s, const EdgeScan& e)
{
    if (e.hi < e.lo) return 0;
    const int mid = (e.lo + e.hi) / 2;
    uint64_t sum = 0, count = 0;
    if (mid >= kStrongEdge) {
        for (int i = mid; i <= e.hi; ++i) {
            sum += (uint64_t)i * e.strong[i];
            count += e.strong[i];
        }
    } else {
        edgeUpper(s, mid, e, sum, count);
    }
    return count ? (int)(sum / count) : 0;
}

// Counts one row's bytes in pairs: a 65536-entry table of byte pairs takes
// half the counter updates, and the few pairs a page really holds stay in
// the cache. An odd last byte goes to `single`.
inline void countPairs(const uint8_t* p, int64_t n, uint32_t* pairs, uint64_t single[256])
{
    int64_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint16_t a, b, c, d;
        memcpy(&a, p + x, 2);
        memcpy(&b, p + x + 2, 2);
        memcpy(&c, p + x + 4, 2);
        memcpy(&d, p + x + 6, 2);
        ++pairs[a];
        ++pairs[b];
        ++pairs[c];
        ++pairs[d];
    }
    for (; x + 2 <= n; x += 2) {
        uint16_t a;
        memcpy(&a, p + x, 2);
        ++pairs[a];
    }
    if (x < n) ++single[p[x]];
}

// One sweep over the rows: the grey histogram (stride bytes per row) and,
// when asked, what the edge strength needs.
void scan(const ImageBlock* source, uint64_t hist[256], EdgeScan* edges)
{
    memset(hist, 0, 256 * sizeof(uint64_t));
    // Pairs pay off from about a megabyte on; every count stays below 2^31
    // (the image holds at most INT_MAX bytes).
    const bool large = (int64_t)source->stride * source->height >= (1 << 20);
    uint32_t* pairs = large ? (uint32_t*)calloc(65536, sizeof(uint32_t)) : nullptr;
    uint32_t part[4][256];
    memset(part, 0, sizeof part);
    if (edges) {
        try {
            edges->rowHigh.assign((size_t)source->height, 0);
        } catch (const std::bad_alloc&) {
            edges->rowHigh.clear();
        }
    }
    for (int32_t r = 0; r < source->height; ++r) {
        const uint8_t* row = source->data + (int64_t)r * source->stride;
        if (pairs) {
            countPairs(row, source->stride, pairs, hist);
        } else {
            countRow(row, source->stride, part);
            // Flush before a counter could overflow.
            if ((r & 1023) == 1023 || r == source->height - 1) {
                for (int i = 0; i < 256; ++i) {
                    hist[i] += (uint64_t)part[0][i] + part[1][i] + part[2][i] + part[3][i];
                    part[0][i] = part[1][i] = part[2][i] = part[3][i] = 0;
                }
            }
        }
        if (edges && r >= 1 && r + 1 < source->height) {
            int lo = 256, hi = -1;
            edgeRange(source, r, lo, hi, edges->strong);
            if (lo < edges->lo) edges->lo = lo;
            if (hi > edges->hi) edges->hi = hi;
            if (!edges->rowHigh.empty()) edges->rowHigh[(size_t)r] = (uint8_t)(hi < 0 ? 0 : hi);
        }
    }
    if (pairs) {
        for (int i = 0; i < 65536; ++i) {
            if (!pairs[i]) continue;
            hist[i & 0xFF] += pairs[i];
            hist[i >> 8] += pairs[i];
        }
        free(pairs);
    }
}

// The histogram of the pixels alone: the padding bytes of each row, which
// the methods' histogram counts, are taken out again.
void pixelHistogram(const ImageBlock* s, const uint64_t hist[256], uint64_t out[256])
{
    memcpy(out, hist, 256 * sizeof(uint64_t));
    for (int32_t y = 0; y < s->height && s->stride > s->width; ++y) {
        const uint8_t* p = s->data + (int64_t)y * s->stride;
        for (int x = s->width; x < s->stride; ++x) --out[p[x]];
    }
}

// An image that holds two or more grey levels never comes out all white or
// all black, nor with most of one of the method's two classes (levels up to
// t0 and above it) turned over: a threshold that leaves less than half of
// either class on its side is set to the method's own split, t0 + 1. When
// that split leaves every pixel on one side, the classes are taken at the
// middle of the range of levels, and a threshold outside the range is set
// there.
//
// A block whose two classes lie less than kLeastContrast levels apart holds no
// print, only paper (or ink) and its texture: splitting it would scatter
// black specks over blank paper, block by block. It takes the method's
// threshold for an empty image instead (`none`), as a block without print
// should.
const int kLeastContrast = 24;

int separating(int t, int t0, int none, const uint64_t pix[256])
{
    int lo = 0, hi = 255;
    while (lo < 256 && !pix[lo]) ++lo;
    while (hi >= 0 && !pix[hi]) --hi;
    if (lo >= hi) return t;
    int split = t0 + 1;
    const bool methodSplits = split > lo && split <= hi;
    if (!methodSplits) split = (lo + hi + 1) / 2;
    uint64_t n0 = 0, n1 = 0;
    double sum0 = 0, sum1 = 0;
    for (int i = lo; i <= hi; ++i) {
        if (i < split) {
            n0 += pix[i];
            sum0 += (double)pix[i] * i;
        } else {
            n1 += pix[i];
            sum1 += (double)pix[i] * i;
        }
    }
    if (sum1 / (double)n1 - sum0 / (double)n0 < kLeastContrast) return none;
    if (!methodSplits) return (t > lo && t <= hi) ? t : split;
    // Black are the levels below t: at least half of the dark class when t is
    // above its median level m0; white likewise for the light class up to m1.
    int m0 = lo, m1 = hi;
    for (uint64_t c = 0; m0 < split; ++m0)
        if ((c += pix[m0]) * 2 >= n0) break;
    for (uint64_t c = 0; m1 >= split; --m1)
        if ((c += pix[m1]) * 2 >= n1) break;
    return (t > m0 && t <= m1) ? t : split;
}

}  // namespace

void greyHistogram(const ImageBlock* source, uint64_t hist[256])
{
    scan(source, hist, nullptr);
}

int edgeStrength(const ImageBlock* source)
{
    uint64_t hist[256];
    EdgeScan e;
    scan(source, hist, &e);
    return edgeFromRange(source, e);
}

}  // namespace pixresize

extern "C" int GrayToBlackWhite(ImageBlock* source, ImageBlock* target, int method)
{
    using namespace pixresize;
    if (!source || !target || source->bits != 8) return 0;
    if (source->width < 0 || source->height < 0 || target->byteCount < 0) return 0;
    const int rowBytes = (source->width + 7) / 8;
    if (source->height > 0) {
        if (source->width == 0 || !source->data || source->stride < source->width) return 0;
        if ((int64_t)source->stride * source->height > INT_MAX) return 0;
        // The target must hold every row it receives.
        if (!target->data || target->stride < rowBytes) return 0;
        if ((int64_t)target->stride * (source->height - 1) + rowBytes > target->byteCount) return 0;
    }
    if (target->byteCount > 0 && !target->data) return 0;

    int t = method;
    if (method >= 1 && method <= 5) {
        uint64_t hist[256];
        EdgeScan e;
        scan(source, hist, &e);
        const int t0 = autoThreshold(method, hist);
        t = t0;
        if (source->height > 0) {
            t -= (int)(0.12 * edgeFromRange(source, e));
            uint64_t pix[256];
            pixelHistogram(source, hist, pix);
            const uint64_t empty[256] = {0};
            t = separating(t, t0, autoThreshold(method, empty), pix);
        }
    }
    // Every one of the target's byteCount bytes is either a packed pixel byte
    // or zero: the rows are written whole and the rest is cleared.
    int64_t done = 0;
    for (int32_t r = 0; r < source->height; ++r) {
        uint8_t* out = target->data + (int64_t)r * target->stride;
        packRow(source->data + (int64_t)r * source->stride, source->width, t, out);
        int64_t rowEnd = (int64_t)r * target->stride + rowBytes;
        int64_t next = (int64_t)(r + 1) * target->stride;
        if (next > target->byteCount) next = target->byteCount;
        if (next > rowEnd) memset(target->data + rowEnd, 0, (size_t)(next - rowEnd));
        done = next > rowEnd ? next : rowEnd;
    }
    if (target->byteCount > done) memset(target->data + done, 0, (size_t)(target->byteCount - done));
    return 1;
}
