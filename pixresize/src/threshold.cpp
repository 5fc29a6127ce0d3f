// Grey to black and white: a fixed threshold or one of five automatic
// thresholds corrected by the edge strength of the image.

#include "threshold.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "pixresize/pixresize.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

int maximumEntropy(const uint64_t h[256], const Moments& mo)
{
    const double n = (double)mo.total;
    uint64_t n0 = 0;
    double best = -1.0;
    int t0 = 160;
    for (int t = mo.lo; t <= mo.hi; ++t) {
        n0 += h[t];
        if (n0 >= mo.total) break;
        const double w0 = (double)n0 / n, w1 = 1.0 - w0;
        double h0 = 0, h1 = 0;
        for (int i = mo.lo; i <= mo.hi; ++i) {
            if (!h[i]) continue;
            double p = (double)h[i] / n;
            if (i <= t) {
                double q = p / w0;
                h0 -= q * log(q);
            } else {
                double q = p / w1;
                h1 -= q * log(q);
            }
        }
        if (h0 + h1 > best) {
            best = h0 + h1;
            t0 = t;
        }
    }
    return t0;
}

// Set bits for the pixels >= t, most significant bit first.
void packRow(const uint8_t* src, int width, int t, uint8_t* out)
{
    if (t <= 0) {
        for (int x = 0; x < width / 8; ++x) out[x] = 0xFF;
        if (width % 8) out[width / 8] = (uint8_t)(0xFF00 >> (width % 8));
        return;
    }
    if (t > 255) return;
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

void greyHistogram(const ImageBlock* source, uint64_t hist[256])
{
    // Four partial histograms keep runs of equal bytes from stalling on one counter.
    uint32_t part[4][256];
    memset(part, 0, sizeof part);
    memset(hist, 0, 256 * sizeof(uint64_t));
    const int64_t n = source->stride;
    for (int32_t r = 0; r < source->height; ++r) {
        const uint8_t* p = source->data + (int64_t)r * source->stride;
        int64_t x = 0;
        for (; x + 4 <= n; x += 4) {
            ++part[0][p[x]];
            ++part[1][p[x + 1]];
            ++part[2][p[x + 2]];
            ++part[3][p[x + 3]];
        }
        for (; x < n; ++x) ++part[0][p[x]];
        // Flush before a counter could overflow.
        if ((r & 255) == 255 || r == source->height - 1) {
            for (int i = 0; i < 256; ++i) {
                hist[i] += (uint64_t)part[0][i] + part[1][i] + part[2][i] + part[3][i];
                part[0][i] = part[1][i] = part[2][i] = part[3][i] = 0;
            }
        }
    }
}

int edgeStrength(const ImageBlock* source)
{
    uint64_t count[256] = {0};
    const int w = source->width;
    for (int32_t y = 1; y + 1 < source->height; ++y) {
        const uint8_t* p = source->data + (int64_t)y * source->stride;
        const uint8_t* d = p + source->stride;
        // Interior pixels: columns 1 ... width - 2.
        for (int x = 1; x + 1 < w; ++x) {
            int v = p[x];
            int gr = abs(p[x + 1] - v), gd = abs(d[x] - v);
            ++count[gr > gd ? gr : gd];
        }
    }
    int a = -1, b = -1;
    for (int i = 0; i < 256; ++i) {
        if (!count[i]) continue;
        if (a < 0) a = i;
        b = i;
    }
    if (a < 0) return 0;
    uint64_t s = 0, c = 0;
    for (int i = (a + b) / 2; i <= b; ++i) {
        s += (uint64_t)i * count[i];
        c += count[i];
    }
    return (int)(s / c);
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
        greyHistogram(source, hist);
        t = autoThreshold(method, hist);
        if (source->height > 0) t -= (int)(0.12 * edgeStrength(source));
    }
    if (target->byteCount > 0) memset(target->data, 0, (size_t)target->byteCount);
    for (int32_t r = 0; r < source->height; ++r)
        packRow(source->data + (int64_t)r * source->stride, source->width, t,
                target->data + (int64_t)r * target->stride);
    return 1;
}
