// The shipped PixResize.dll timed in its own process: enlargement by 1.5 block
// by block and black-and-white conversion, each beside a copy of the bytes it
// writes (the bandwidth limit). Several DLLs given on the command line run
// side by side, case by case, so that their figures share one machine state.
// Wall clock, best of many runs: on a machine busy with other work the best
// run is the one that was not interrupted.
//   pixresize_dll_bench [--only text] [dll ...]   (default: PixResize.dll beside the program;
//   --only runs the cases whose name holds the text)
#include <emmintrin.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_page.h"
#include "pixresize/pixresize.h"

using namespace pxbench;

namespace {

struct Dll {
    std::string path;
    PixResizeMemModeProc memMode = nullptr;
    AppendImageBlockExProc appendEx = nullptr;
    LastImageBlockProc last = nullptr;
    GrayToBlackWhiteProc grayToBw = nullptr;
};

template <typename T>
T bind(HMODULE m, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

double now()
{
    static LARGE_INTEGER f = [] {
        LARGE_INTEGER v;
        QueryPerformanceFrequency(&v);
        return v;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

double best(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// The reference copy: plain 16-byte loads and stores, as a C runtime's memcpy
// does it (the one of the runtime at hand may be an emulation's).
void copy16(uint8_t* dst, const uint8_t* src, size_t n)
{
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_loadu_si128((const __m128i*)(src + i)), b = _mm_loadu_si128((const __m128i*)(src + i + 16));
        __m128i c = _mm_loadu_si128((const __m128i*)(src + i + 32)), d = _mm_loadu_si128((const __m128i*)(src + i + 48));
        _mm_storeu_si128((__m128i*)(dst + i), a);
        _mm_storeu_si128((__m128i*)(dst + i + 16), b);
        _mm_storeu_si128((__m128i*)(dst + i + 32), c);
        _mm_storeu_si128((__m128i*)(dst + i + 48), d);
    }
    memcpy(dst + i, src + i, n - i);
}

const std::vector<uint8_t>& source(int bpp)
{
    static const std::vector<uint8_t> grey = page(kWidth, kHeight, 1), colour = page(kWidth, kHeight, 3);
    return bpp == 1 ? grey : colour;
}

const std::vector<uint8_t>& bigGrey()
{
    static const std::vector<uint8_t> p = page(kOutWidth, kOutHeight, 1);
    return p;
}

int outStride(int bpp)
{
    return ((kOutWidth * bpp + 3) / 4) * 4;
}

// One 200-to-300-dpi page in blocks of kBlockRows rows, as the scanner library feeds it.
bool enlarge(const Dll& d, int kind, int bpp, std::vector<uint8_t>& out)
{
    const std::vector<uint8_t>& src = source(bpp);
    ImageBlock t{};
    t.width = kOutWidth;
    t.bits = 8 * bpp;
    t.stride = outStride(bpp);
    t.data = out.data();
    if (!d.memMode(&t, 1.5, 1.5, kind)) return false;
    return feedPage(src.data(), bpp, d.appendEx, d.last);
}

bool threshold(const Dll& d, int method, std::vector<uint8_t>& out)
{
    const int bwStride = ((kOutWidth + 31) / 32) * 4;
    ImageBlock s{kOutWidth, kOutHeight, 8, kOutWidth * kOutHeight, kOutWidth, nullptr,
                 const_cast<uint8_t*>(bigGrey().data())};
    ImageBlock t{kOutWidth, kOutHeight, 1, bwStride * kOutHeight, bwStride, nullptr, out.data()};
    return d.grayToBw(&s, &t, method) == 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Dll> dlls;
    std::vector<std::string> paths;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else
            paths.push_back(argv[i]);
    }
    auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
    if (paths.empty()) paths.push_back("PixResize.dll");
    for (const std::string& p : paths) {
        // Each copy under its own name would be one module; load by full path.
        HMODULE m = LoadLibraryA(p.c_str());
        Dll d;
        d.path = p;
        if (m) {
            d.memMode = bind<PixResizeMemModeProc>(m, "PixResizeMemMode");
            d.appendEx = bind<AppendImageBlockExProc>(m, "AppendImageBlockEx");
            d.last = bind<LastImageBlockProc>(m, "LastImageBlock");
            d.grayToBw = bind<GrayToBlackWhiteProc>(m, "GrayToBlackWhite");
        }
        if (!d.memMode || !d.appendEx || !d.last || !d.grayToBw) {
            fprintf(stderr, "cannot load %s\n", p.c_str());
            return 1;
        }
        dlls.push_back(d);
    }
    const int reps = 25;
    std::vector<uint8_t> out((size_t)outStride(3) * (kOutHeight + 2), 0), copy(out.size(), 1);
    source(1), source(3), bigGrey();

    auto copyTime = [&](size_t bytes) {
        std::vector<double> t;
        for (int i = 0; i < reps * 2; ++i) {
            double a = now();
            copy16(out.data(), copy.data(), bytes);
            t.push_back(now() - a);
        }
        return best(t);
    };
    printf("Wall time per page, best of %d (ms), and the ratio to a copy of the bytes written\n"
           "(enlargements) or to one pass over the grey page (thresholds):\n", reps);
    printf("%-26s %9s", "case", "reference");
    for (size_t i = 0; i < dlls.size(); ++i) printf("  %10s %6s", ("dll" + std::to_string(i + 1)).c_str(), "ratio");
    printf("\n");

    const char* kinds[] = {"", "nearest", "bilinear", "cubic"};
    for (int bpp : {1, 3})
        for (int kind = 1; kind <= 3; ++kind) {
            const std::string name = std::string(kinds[kind]) + (bpp == 1 ? " grey" : " colour");
            if (!wanted(name)) continue;
            const double ref = copyTime((size_t)outStride(bpp) * kOutHeight);
            std::vector<std::vector<double>> t(dlls.size());
            for (int i = 0; i < reps; ++i)
                for (size_t d = 0; d < dlls.size(); ++d) {
                    double a = now();
                    if (!enlarge(dlls[d], kind, bpp, out)) {
                        fprintf(stderr, "%s: scaling refused\n", dlls[d].path.c_str());
                        return 1;
                    }
                    t[d].push_back(now() - a);
                }
            printf("%-26s %9.2f", name.c_str(), ref);
            for (auto& v : t) printf("  %10.2f %6.2f", best(v), best(v) / ref);
            printf("\n");
        }
    // Thresholds against one pass over the grey page (a copy of it).
    const char* methods[] = {"fixed 128", "moment", "variance ratio", "iterative", "between-class", "entropy"};
    for (int m = 0; m <= 5; ++m) {
        if (!wanted(std::string("threshold ") + methods[m])) continue;
        std::vector<double> ref;
        for (int i = 0; i < reps; ++i) {
            double a = now();
            copy16(out.data(), bigGrey().data(), bigGrey().size());
            ref.push_back(now() - a);
        }
        std::vector<std::vector<double>> t(dlls.size());
        for (int i = 0; i < reps; ++i)
            for (size_t d = 0; d < dlls.size(); ++d) {
                double a = now();
                if (!threshold(dlls[d], m == 0 ? 128 : m, out)) {
                    fprintf(stderr, "%s: threshold refused\n", dlls[d].path.c_str());
                    return 1;
                }
                t[d].push_back(now() - a);
            }
        printf("%-26s %9.2f", (std::string("threshold ") + methods[m]).c_str(), best(ref));
        for (auto& v : t) printf("  %10.2f %6.2f", best(v), best(v) / best(ref));
        printf("\n");
    }
    for (size_t d = 0; d < dlls.size(); ++d) printf("dll%zu: %s\n", d + 1, dlls[d].path.c_str());
    return 0;
}
