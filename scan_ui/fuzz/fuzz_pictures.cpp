// Pictures the settings window reads: a preview bitmap of any header, size and
// bit depth copied onto a canvas of any size, and the tone page's sample
// picture (any file) put through tone tables of any settings. The first input
// byte chooses which; every buffer is exactly as large as it claims to be.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "ui_core.h"

namespace {

std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

void Preview(FuzzedDataProvider& in)
{
    const int depths[] = {1, 8, 24, 0, 16, 32};
    int bitDepth = in.ConsumeBool() ? depths[in.ConsumeIntegralInRange(0, 5)] : in.ConsumeIntegral<int>();
    int sw = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 300) : in.ConsumeIntegral<int>();
    int sh = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 300) : in.ConsumeIntegral<int>();
    int cw = in.ConsumeIntegralInRange(-1, 80), ch = in.ConsumeIntegralInRange(-1, 80);
    int stride = 3 * (cw > 0 ? cw : 0) + in.ConsumeIntegralInRange(-3, 4);
    size_t canvasBytes = size_t(stride > 0 ? stride : 0) * size_t(ch > 0 ? ch : 0);
    std::vector<uint8_t> canvas(canvasBytes + 1, 0xA5);
    std::unique_ptr<uint8_t[]> exactCanvas(new uint8_t[canvasBytes + 1]);
    memcpy(exactCanvas.get(), canvas.data(), canvasBytes + 1);
    std::vector<uint8_t> dib = in.ConsumeRemainingBytes<uint8_t>();
    auto block = Exact(dib);
    bool ok = pxui::CopyPreviewToCanvas(block.get(), dib.size(), bitDepth, sw, sh, exactCanvas.get(), cw, ch, stride);
    if (!ok) pxfuzz::Check(memcmp(exactCanvas.get(), canvas.data(), canvasBytes + 1) == 0, "canvas untouched on failure");
}

void Sample(FuzzedDataProvider& in)
{
    uint8_t tables[3][256];
    for (auto& t : tables) {
        int v[pxui::kToneCount];
        for (int& x : v) x = in.ConsumeBool() ? in.ConsumeIntegralInRange(-300, 300) : in.ConsumeIntegral<int>();
        pxui::ToneTable(v[pxui::kToneLight], v[pxui::kToneContrast], v[pxui::kToneHighLight], v[pxui::kToneShadow],
                        v[pxui::kToneGamma], t);
    }
    std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();
    auto block = Exact(file);
    std::vector<uint8_t> out = pxui::ToneSamplePicture(block.get(), file.size(), tables);
    if (out.empty()) return;
    // What the page then reads of it: the picture's size from the header.
    pxfuzz::Check(out.size() >= 54 && out.size() <= file.size(), "sample picture within the file");
    int32_t w, h;
    memcpy(&w, &out[18], 4);
    memcpy(&h, &out[22], 4);
    pxfuzz::Check(w > 0 && h > 0 && (3 * size_t(w) + 3) / 4 * 4 * size_t(h) + 54 == out.size(), "sample picture size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    if (data[0] & 1) Sample(in);
    else Preview(in);
    return 0;
}
