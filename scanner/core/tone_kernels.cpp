// Per-byte tone lookups and the colour interleave. Where the processor has
// byte permutes over 64-byte registers (AVX-512 VBMI), 64 samples go through a
// 256-entry table in four instructions; elsewhere, and for the tails, plain
// loops do the same work byte for byte.
#include "tone_kernels.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PX_TONE_VBMI 1
#endif

namespace pxscan {

namespace {

void MapScalar(const uint8_t* t, const uint8_t* src, uint8_t* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i) dst[i] = t[src[i]];
}

void InterleaveScalar(const uint8_t* a, const uint8_t* ta, const uint8_t* b, const uint8_t* tb, const uint8_t* c,
                      const uint8_t* tc, size_t k, uint8_t* out)
{
    for (size_t i = 0; i < k; ++i, out += 3) {
        out[0] = ta[a[i]];
        out[1] = tb[b[i]];
        out[2] = tc[c[i]];
    }
}

#ifdef PX_TONE_VBMI
#define PX_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool DetectVbmi()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

// The four 64-entry quarters of a table.
struct Table64 {
    __m512i q[4];
};

PX_VBMI inline Table64 LoadTable(const uint8_t* t)
{
    Table64 r;
    for (int i = 0; i < 4; ++i) r.q[i] = _mm512_loadu_si512(t + 64 * i);
    return r;
}

// t[v] for each of the 64 bytes of v: bit 6 picks the quarter within each
// half, bit 7 the half.
PX_VBMI inline __m512i Lookup(const Table64& t, __m512i v)
{
    __m512i low = _mm512_permutex2var_epi8(t.q[0], v, t.q[1]);
    __m512i high = _mm512_permutex2var_epi8(t.q[2], v, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

PX_VBMI void MapVbmi(const uint8_t* table, const uint8_t* src, uint8_t* dst, size_t n)
{
    const Table64 t = LoadTable(table);
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(dst + i, Lookup(t, _mm512_loadu_si512(src + i)));
    MapScalar(table, src + i, dst + i, n - i);
}

// Byte j of output vector v (0..2) of a 64-pixel group is channel (64v + j) % 3
// of pixel (64v + j) / 3. `ab` selects from the first two planes (index of the
// second plus 64), `c` from the third where bit j of `cMask` is set. Plain
// bytes, loaded unaligned: no static vector objects.
struct InterleaveIndex {
    uint8_t ab[3][64];
    uint8_t c[3][64];
    uint64_t cMask[3];
    InterleaveIndex()
    {
        for (int v = 0; v < 3; ++v) {
            cMask[v] = 0;
            for (int j = 0; j < 64; ++j) {
                const int q = 64 * v + j, pixel = q / 3, channel = q % 3;
                ab[v][j] = uint8_t(channel == 1 ? 64 + pixel : pixel);
                c[v][j] = uint8_t(pixel);
                if (channel == 2) cMask[v] |= uint64_t(1) << j;
            }
        }
    }
};

PX_VBMI void InterleaveVbmi(const uint8_t* a, const uint8_t* ta, const uint8_t* b, const uint8_t* tb,
                            const uint8_t* c, const uint8_t* tc, size_t k, uint8_t* out, bool identity)
{
    static const InterleaveIndex x;
    __m512i ab[3], cIndex[3];
    for (int v = 0; v < 3; ++v) {
        ab[v] = _mm512_loadu_si512(x.ab[v]);
        cIndex[v] = _mm512_loadu_si512(x.c[v]);
    }
    size_t i = 0;
    for (; i + 64 <= k; i += 64, out += 192) {
        __m512i va = _mm512_loadu_si512(a + i);
        __m512i vb = _mm512_loadu_si512(b + i);
        __m512i vc = _mm512_loadu_si512(c + i);
        if (!identity) {
            va = Lookup(LoadTable(ta), va);
            vb = Lookup(LoadTable(tb), vb);
            vc = Lookup(LoadTable(tc), vc);
        }
        for (int v = 0; v < 3; ++v) {
            __m512i o = _mm512_permutex2var_epi8(va, ab[v], vb);
            o = _mm512_mask_permutexvar_epi8(o, __mmask64(x.cMask[v]), cIndex[v], vc);
            _mm512_storeu_si512(out + 64 * v, o);
        }
    }
    InterleaveScalar(a + i, ta, b + i, tb, c + i, tc, k - i, out);
}
#endif

const uint8_t* IdentityTable()
{
    static const struct Table {
        uint8_t t[256];
        Table()
        {
            for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
        }
    } table;
    return table.t;
}

bool g_vectorAllowed = true;

}  // namespace

bool ToneVectorAvailable()
{
#ifdef PX_TONE_VBMI
    static const bool available = DetectVbmi();
    return available && g_vectorAllowed;
#else
    return false;
#endif
}

void SetToneVectorAllowed(bool allowed) { g_vectorAllowed = allowed; }

bool IsIdentityTable(const uint8_t table[256]) { return memcmp(table, IdentityTable(), 256) == 0; }

void MapTable(const uint8_t table[256], const uint8_t* src, uint8_t* dst, size_t n, bool vector)
{
    if (IsIdentityTable(table)) {
        if (dst != src) memmove(dst, src, n);
        return;
    }
#ifdef PX_TONE_VBMI
    if (vector && ToneVectorAvailable()) return MapVbmi(table, src, dst, n);
#else
    (void)vector;
#endif
    MapScalar(table, src, dst, n);
}

void ToneInterleave(const uint8_t* a, const uint8_t* ta, const uint8_t* b, const uint8_t* tb, const uint8_t* c,
                    const uint8_t* tc, size_t k, uint8_t* out, bool vector)
{
#ifdef PX_TONE_VBMI
    if (vector && ToneVectorAvailable()) {
        const bool identity = IsIdentityTable(ta) && IsIdentityTable(tb) && IsIdentityTable(tc);
        return InterleaveVbmi(a, ta, b, tb, c, tc, k, out, identity);
    }
#else
    (void)vector;
#endif
    InterleaveScalar(a, ta, b, tb, c, tc, k, out);
}

}  // namespace pxscan
