// Enlargement by 1.5 block by block and black-and-white conversion, beside
// OpenCV's one-threaded equivalents and a memcpy of the output.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_page.h"
#include "pixresize/pixresize.h"

namespace {

using namespace pxbench;

const std::vector<uint8_t>& source(int bpp)
{
    static const std::vector<uint8_t> grey = page(kWidth, kHeight, 1), colour = page(kWidth, kHeight, 3);
    return bpp == 1 ? grey : colour;
}

// Times one whole page per iteration. Each iteration opens a fresh run with PixResizeMemMode,
// setting only the target's width, bits, stride and data, then feeds the 200-dpi page through
// feedPage. range(0) is the kind (1 nearest, 2 bilinear, 3 cubic, as registered in main) and
// range(1) is bytes per pixel.
void enlarge(benchmark::State& state)
{
    const int kind = (int)state.range(0), bpp = (int)state.range(1);
    const std::vector<uint8_t>& src = source(bpp);
    // Output rows are rounded up to a multiple of 4 bytes; 2520 grey and 7560 colour bytes already
    // are, so no padding is added here.
    const int stride = ((kOutWidth * bpp + 3) / 4) * 4;
    // Holds two rows more than the 3510 the page fills at 1.5 (2340 × 1.5).
    std::vector<uint8_t> out((size_t)stride * (kOutHeight + 2));
    for (auto _ : state) {
        ImageBlock t{};
        t.width = kOutWidth;
        t.bits = 8 * bpp;
        t.stride = stride;
        t.data = out.data();
        // SkipWithError does not leave the loop, so feedPage is still called in this iteration
        // even after a refused start.
        if (!PixResizeMemMode(&t, 1.5, 1.5, kind)) state.SkipWithError("PixResizeMemMode");
        if (!feedPage(src.data(), bpp, AppendImageBlockEx, LastImageBlock)) state.SkipWithError("append");
        benchmark::DoNotOptimize(out.data());
    }
}

// OpenCV counterpart. range(0) is an OpenCV interpolation flag mapped from the kind in main. The
// source Mat wraps the shared page without copying, and dst is allocated once with the final size
// and type, so resize can reuse it.
void opencvResize(benchmark::State& state)
{
    const int interp = (int)state.range(0), bpp = (int)state.range(1);
    cv::Mat src(kHeight, kWidth, bpp == 1 ? CV_8UC1 : CV_8UC3, const_cast<uint8_t*>(source(bpp).data()));
    cv::Mat dst(kOutHeight, kOutWidth, src.type());
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kOutWidth, kOutHeight), 0, 0, interp);
        benchmark::DoNotOptimize(dst.data);
    }
}

// Bandwidth reference: copies range(0) bytes, one output page, from a filled buffer. ClobberMemory
// keeps the stores from being treated as dead.
void copyOutput(benchmark::State& state)
{
    const size_t bytes = (size_t)state.range(0);
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

const std::vector<uint8_t>& bigGrey()
{
    static const std::vector<uint8_t> p = page(kOutWidth, kOutHeight, 1);
    return p;
}

// Bytes per row of the packed 1-bit output, rounded up to 4: (2520 + 31) / 32 = 79 words, so 316
// bytes where 315 would hold the pixels.
const int kBwStride = ((kOutWidth + 31) / 32) * 4;

// range(0) goes straight to GrayToBlackWhite: 128 for the fixed case and 1 to 5 for the others.
// Both descriptors are built once, outside the timed loop.
void threshold(benchmark::State& state)
{
    const int method = (int)state.range(0);
    std::vector<uint8_t> out((size_t)kBwStride * kOutHeight);
    ImageBlock s{kOutWidth, kOutHeight, 8, kOutWidth * kOutHeight, kOutWidth, nullptr,
                 const_cast<uint8_t*>(bigGrey().data())};
    ImageBlock t{kOutWidth, kOutHeight, 1, (int32_t)out.size(), kBwStride, nullptr, out.data()};
    for (auto _ : state) {
        // Any nonzero result counts as success here.
        if (!GrayToBlackWhite(&s, &t, method)) state.SkipWithError("GrayToBlackWhite");
        benchmark::DoNotOptimize(out.data());
    }
}

// With range(0) set, Otsu picks the level and the 0 passed is not used; otherwise it is a plain
// binary at level 0. The output keeps one byte per pixel.
void opencvOtsu(benchmark::State& state)
{
    cv::Mat src(kOutHeight, kOutWidth, CV_8UC1, const_cast<uint8_t*>(bigGrey().data()));
    cv::Mat dst(kOutHeight, kOutWidth, CV_8UC1);
    for (auto _ : state) {
        cv::threshold(src, dst, 0, 255, state.range(0) ? cv::THRESH_BINARY | cv::THRESH_OTSU : cv::THRESH_BINARY);
        benchmark::DoNotOptimize(dst.data);
    }
}

// Keeps each benchmark's CPU time per iteration (milliseconds; the median
// when repeated) for the ratio table.
class Collector : public benchmark::ConsoleReporter {
public:
    // Values are in each run's time unit, which is milliseconds for every registration in main,
    // keyed by the registered name.
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            // Without repetitions only the iteration run arrives and is kept. With repetitions,
            // the median overwrites it and, once recorded, blocks later iteration results for that
            // name.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                ns[name] = r.GetAdjustedCPUTime();
            else if (r.run_type == Run::RT_Iteration && !median_.count(name))
                ns[name] = r.GetAdjustedCPUTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") median_[name] = true;
        }
        // Everything is still passed on, so the console shows the usual table.
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, bool> median_;
};

}  // namespace

int main(int argc, char** argv)
{
    // One thread, so that OpenCV's figures are one-threaded.
    cv::setNumThreads(1);
    const char* kinds[] = {"", "nearest", "bilinear", "cubic"};
    // Indexed like kinds; entry 0 is only a filler so that 1 to 3 line up with the PixResize kind
    // numbers.
    const int interp[] = {0, cv::INTER_NEAREST, cv::INTER_LINEAR, cv::INTER_CUBIC};
    for (int bpp : {1, 3}) {
        const char* depth = bpp == 1 ? "grey" : "colour";
        for (int k = 1; k <= 3; ++k) {
            benchmark::RegisterBenchmark((std::string("PixResize/") + kinds[k] + "/" + depth).c_str(), enlarge)
                ->Args({k, bpp})
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("OpenCV/resize/") + kinds[k] + "/" + depth).c_str(), opencvResize)
                ->Args({interp[k], bpp})
                ->Unit(benchmark::kMillisecond);
        }
        // One padded output page: 2520 × 3510 = 8,845,200 bytes grey, and 7560 × 3510 = 26,535,600
        // bytes colour.
        benchmark::RegisterBenchmark((std::string("memcpy/") + depth).c_str(), copyOutput)
            ->Arg(((kOutWidth * bpp + 3) / 4) * 4 * kOutHeight)
            ->Unit(benchmark::kMillisecond);
    }
    const char* methods[] = {"fixed", "moment", "variance-ratio", "iterative", "between-class", "entropy"};
    // Method 0 is registered with 128, the fixed level; 1 to 5 pass through unchanged.
    for (int m = 0; m <= 5; ++m)
        benchmark::RegisterBenchmark((std::string("GrayToBlackWhite/") + methods[m]).c_str(), threshold)
            ->Arg(m == 0 ? 128 : m)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OpenCV/threshold/fixed", opencvOtsu)->Arg(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OpenCV/threshold/otsu", opencvOtsu)->Arg(1)->Unit(benchmark::kMillisecond);
    // 316 × 3510 = 1,109,160 bytes, one packed black-and-white page.
    benchmark::RegisterBenchmark("memcpy/bw", copyOutput)->Arg(kBwStride * kOutHeight)->Unit(benchmark::kMillisecond);

    // Initialize consumes benchmark flags such as a filter, so a filtered run leaves some names
    // out of ns.
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    auto& ns = collector.ns;
    // Prints one row: our time, then ours divided by the OpenCV and memcpy times. A missing
    // reference prints a 0.00 ratio, and a missing entry of ours skips the row.
    auto ratio = [&](const std::string& ours, const std::string& cv, const std::string& copy) {
        if (!ns.count(ours)) return;
        printf("%-34s %8.2f ms  x%-5.2f of %-31s x%-5.2f of %s\n", ours.c_str(), ns[ours],
               ns.count(cv) ? ns[ours] / ns[cv] : 0.0, cv.c_str(), ns.count(copy) ? ns[ours] / ns[copy] : 0.0,
               copy.c_str());
    };
    printf("\nRatios of CPU time per page, medians when repeated (ours / the other; below 1 is faster):\n");
    for (const char* depth : {"grey", "colour"})
        for (int k = 1; k <= 3; ++k)
            ratio(std::string("PixResize/") + kinds[k] + "/" + depth, std::string("OpenCV/resize/") + kinds[k] + "/" + depth,
                  std::string("memcpy/") + depth);
    ratio("GrayToBlackWhite/fixed", "OpenCV/threshold/fixed", "memcpy/bw");
    // All five computed-level methods are compared against Otsu.
    for (int m = 1; m <= 5; ++m)
        ratio(std::string("GrayToBlackWhite/") + methods[m], "OpenCV/threshold/otsu", "memcpy/bw");
    return 0;
}
