// Random scaling runs, conversions, whole-image scalings and BMP writes under
// AddressSanitizer and UndefinedBehaviorSanitizer. Every source block lives in
// its own heap buffer that is freed right after the call, and every target
// buffer is exactly as large as the rows it may receive.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pixresize/pixresize.h"

namespace {

// Returns 1.5 or 1.0 each 1 time in 8, any double 1 in 8, and a value from 0.05 to 6.0 the other 5
// in 8.
double factor(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return 1.5;
    case 1: return in.ConsumeFloatingPoint<double>();  // anything, NaN and negatives included
    case 2: return 1.0;
    default: return in.ConsumeFloatingPointInRange(0.05, 6.0);
    }
}

void scalingRun(FuzzedDataProvider& in)
{
    // Covers 0 and 4 as well as the kinds 1 to 3 the benchmarks use.
    const int kind = in.ConsumeIntegralInRange(0, 4);
    const double x = factor(in), y = factor(in);
    const int bits = in.ConsumeBool() ? 8 : 24, bpp = bits / 8;
    const int width = in.ConsumeIntegralInRange(1, 48);
    // Up to 5 padding bytes, so source rows need not be 4-byte aligned.
    const int stride = width * bpp + in.ConsumeIntegralInRange(0, 5);
    const int blocks = in.ConsumeIntegralInRange(1, 12);
    std::vector<int> heights;
    int total = 0;
    for (int i = 0; i < blocks; ++i) {
        heights.push_back(in.ConsumeIntegralInRange(1, 12));
        total += heights.back();
    }
    // Target: the width the factor implies, give or take; room for every row.
    double tw = x > 0 && x < 6.5 ? width * x : 4;
    // The width lies −1 to +3 from the implied one. For example, width 10 at 1.5 gives 14 to 18; a
    // factor of 0.05 on width 1 truncates to 0, so the width can reach −1.
    const int tgtWidth = in.ConsumeIntegralInRange(-1, 3) + (int)tw;
    // A nonpositive width counts as one pixel. The −1 can make the stride shorter than a row, or 0
    // for a one-pixel grey row.
    const int tgtStride = (tgtWidth > 0 ? tgtWidth : 1) * bpp + in.ConsumeIntegralInRange(-1, 3);
    // Source rows times y, plus 2 spare; for example, 20 rows at 1.5 gives 32.
    const double rowsD = y > 0 && y < 6.5 ? total * y + 2 : 2;
    const int tgtRows = (int)rowsD;
    const bool bounded = in.ConsumeBool();
    const size_t tgtBytes = (size_t)(tgtStride > 0 ? tgtStride : 1) * (size_t)tgtRows;

    std::vector<uint8_t*> buffers;
    uint8_t* target = (uint8_t*)malloc(tgtBytes);
    buffers.push_back(target);
    ImageBlock t{};
    t.width = tgtWidth;
    t.bits = bits;
    t.stride = tgtStride;
    // Unbounded runs are only safe when the factor cannot imply more rows.
    const bool sane = y > 0 && y < 6.5 && x > 0 && x < 6.5;
    // A byteCount of 0 is given only when unbounded was drawn and both factors lie in (0, 6.5);
    // otherwise the run is bounded by the exact buffer size.
    t.byteCount = bounded || !sane ? (int32_t)tgtBytes : 0;
    t.data = target;
    // Setting PIX_FUZZ_TRACE logs every run's parameters to stderr.
    if (getenv("PIX_FUZZ_TRACE")) fprintf(stderr, "kind %d x %.17g y %.17g bits %d w %d stride %d tw %d ts %d cap %d blocks %d\n", kind, x, y, bits, width, stride, tgtWidth, tgtStride, t.byteCount, blocks);
    // A refused start ends the case, and the target is freed.
    if (!PixResizeMemMode(&t, x, y, kind)) return (void)free(target);

    for (int i = 0; i < blocks; ++i) {
        ImageBlock b{};
        b.width = width;
        b.bits = bits;
        b.stride = stride;
        b.height = heights[i];
        // About one block in 16 is altered.
        if (in.ConsumeIntegralInRange(0, 15) == 0) {
            // Now and then a block that does not fit the run.
            switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: b.width += 1; break;
            case 1: b.stride += 4; break;
            case 2: b.bits = 32 - bits; break;
            default: b.height = -b.height; break;
            }
        }
        // bytes uses the unaltered height, so a negated height still gets a real buffer, plus 8
        // bytes of slack.
        const size_t bytes = (size_t)b.stride * heights[i] + 8;
        uint8_t* data = (uint8_t*)malloc(bytes);
        in.ConsumeData(data, bytes);
        b.data = data;
        // Computed from the altered values, so it is negative when the height was negated.
        b.byteCount = b.stride * b.height;
        const int restart = in.ConsumeIntegralInRange(0, 1);
        if (getenv("PIX_FUZZ_TRACE")) fprintf(stderr, " block %d h %d bits %d w %d s %d restart %d\n", i, b.height, b.bits, b.width, b.stride, restart);
        // A restart points t.data at a fresh buffer of the same size. The old one is kept in
        // buffers until the end rather than freed.
        if (restart) {
            uint8_t* fresh = (uint8_t*)malloc(tgtBytes);
            buffers.push_back(fresh);
            t.data = fresh;
        }
        // The final block is sent as an empty append carrying the restart flag, then passed to
        // LastImageBlock 7 times in 8 and replaced by null otherwise.
        if (i + 1 == blocks) {
            AppendImageBlockEx(nullptr, restart);
            LastImageBlock(in.ConsumeIntegralInRange(0, 7) ? &b : nullptr);
        } else {
            AppendImageBlockEx(&b, restart);
        }
        // Freed right after the call, so any later read of it is caught by AddressSanitizer.
        free(data);
    }
    if (t.rowTable) abort();  // the run must have ended
    for (uint8_t* p : buffers) free(p);
}

void conversion(FuzzedDataProvider& in)
{
    // Zero width and height are allowed. The extra source byte keeps the vector non-empty.
    const int width = in.ConsumeIntegralInRange(0, 80), height = in.ConsumeIntegralInRange(0, 40);
    const int stride = width + in.ConsumeIntegralInRange(0, 5);
    std::vector<uint8_t> src((size_t)stride * height + 1);
    in.ConsumeData(src.data(), src.size());
    const int outStride = (width + 7) / 8 + in.ConsumeIntegralInRange(0, 4);
    // At least one output row, even when the height is 0.
    std::vector<uint8_t> out((size_t)outStride * (height ? height : 1));
    ImageBlock s{width, height, 8, stride * height, stride, nullptr, src.data()};
    ImageBlock o{width, height, 1, (int32_t)out.size(), outStride, nullptr, out.data()};
    // −2 to 260 covers out-of-range values and fixed levels; half the time it is replaced by a
    // computed method from 1 to 5.
    int method = in.ConsumeIntegralInRange(-2, 260);
    if (in.ConsumeBool()) method = in.ConsumeIntegralInRange(1, 5);
    GrayToBlackWhite(&s, &o, method);
}

void wholeImage(FuzzedDataProvider& in)
{
    const int bits = in.ConsumeBool() ? 8 : 24, bpp = bits / 8;
    const int sw = in.ConsumeIntegralInRange(1, 40), sh = in.ConsumeIntegralInRange(1, 40);
    const int tw = in.ConsumeIntegralInRange(1, 90), th = in.ConsumeIntegralInRange(1, 90);
    // Strides are exactly width × bpp, with no padding in either buffer.
    std::vector<uint8_t> src((size_t)sw * bpp * sh), dst((size_t)tw * bpp * th);
    in.ConsumeData(src.data(), src.size());
    ImageBlock s{sw, sh, bits, (int32_t)src.size(), sw * bpp, nullptr, src.data()};
    ImageBlock d{tw, th, bits, (int32_t)dst.size(), tw * bpp, nullptr, dst.data()};
    PixResizeFileMode(&s, &d, in.ConsumeIntegralInRange(0, 4));
}

// BMP output of random descriptors into the null device; the buffer holds
// exactly the byte count the descriptor states.
void bmp(FuzzedDataProvider& in)
{
    // Descriptors may have negative or zero sizes, and bits of 16 or 0 besides 1, 8 and 24.
    ImageBlock b{};
    b.width = in.ConsumeIntegralInRange(-2, 40);
    b.height = in.ConsumeIntegralInRange(-2, 40);
    const int bitsChoice[] = {1, 8, 24, 16, 0};
    b.bits = bitsChoice[in.ConsumeIntegralInRange(0, 4)];
    b.stride = in.ConsumeIntegralInRange(-1, 130);
    b.byteCount = in.ConsumeIntegralInRange(-1, 6000);
    std::vector<uint8_t> data(b.byteCount > 0 ? (size_t)b.byteCount : 1);
    in.ConsumeData(data.data(), data.size());
    // Null data 1 time in 16.
    b.data = in.ConsumeIntegralInRange(0, 15) ? data.data() : nullptr;
    SaveBmpToFile(&b, "/dev/null");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Scaling runs get 2 draws in 5; each other case gets 1 in 5.
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
    case 1: scalingRun(in); break;
    case 2: conversion(in); break;
    case 3: wholeImage(in); break;
    default: bmp(in); break;
    }
    return 0;
}
