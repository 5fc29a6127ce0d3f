// ScanRead's processing (tone, interleave, enlargement, thresholding) for
// whole pages fed by recorded blocks of the virtual scanner, beside a plain
// copy of the page's bytes and the PixResize calls alone on the same data.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "pixresize/pixresize.h"
#include "scan_lib.h"
#include "vscan/model.h"

namespace {

using Block = std::vector<uint8_t>;

// One page setup: res is the dpi, pixelType picks colour (2, 24-bit), grey (1, 8-bit) or
// black-and-white (0, 1-bit), as Page's bitDepth setting maps it, and width/height are the
// delivered page size in pixels.
struct Scenario {
    const char* name;
    int res, pixelType, width, height;
};

// bw300 and colour600 are enlarged pages, so the device scans 2/3 of their size: colour600 asks it
// for 2000 x 2000 and PixResize brings that back to 3000 x 3000.
const Scenario kGrey200{"grey200", 200, 1, 1680, 2340};
const Scenario kColour600{"colour600", 600, 2, 3000, 3000};
const Scenario kBw300{"bw300", 300, 0, 2520, 3510};
// Lines per block the virtual scanner delivers; each recorded block is one status/image round
// trip.
const int kBlockLines = 128;

// Only 300 and 600 dpi pages are scanned smaller and enlarged by 1.5; 200 dpi pages pass at their
// own size.
bool Enlarged(const Scenario& s) { return s.res == 300 || s.res == 600; }

// The device's blocks for a scenario, taken from the virtual scanner.
std::vector<Block> Record(const Scenario& s)
{
    vscan::Model m;
    std::string err;
    m.Configure("pages=@test;block=" + std::to_string(kBlockLines), &err);
    // Command, image (…\3) and status (…\2) pipes of the same device, used below in that order.
    intptr_t cmd = m.Open("\\\\.\\Usbscan0");
    intptr_t image = m.Open("\\\\.\\Usbscan0\\3");
    intptr_t status = m.Open("\\\\.\\Usbscan0\\2");
    // Writes one command to the command pipe; the written count is ignored.
    auto send = [&](std::vector<uint8_t> b) {
        uint32_t n;
        m.Write(cmd, b.data(), uint32_t(b.size()), &n);
    };
    // 600 dpi (like 400) selects 16 in the 0x55 command and the left offset 58; other resolutions
    // use 8 and 30.
    const bool mode400 = s.res == 400 || s.res == 600;
    // For bw300, 2520 x 3510 becomes 1680 x 2340 requested from the device.
    int w = Enlarged(s) ? s.width * 2 / 3 : s.width;
    int h = Enlarged(s) ? s.height * 2 / 3 : s.height;
    send({0x1A, 0x55, uint8_t(mode400 ? 16 : 8), 0});
    send({0x1A, 0x53, uint8_t(s.pixelType == 2 ? 1 : 0), 8, 0});
    send({0x1A, 0x54, 0, 1, 0, 0});
    int x = mode400 ? 58 : 30;
    // Left offset, width, a zero field and height, each as two little-endian bytes.
    send({0x1A, 0x52, uint8_t(x), uint8_t(x >> 8), uint8_t(w), uint8_t(w >> 8), 0, 0, uint8_t(h), uint8_t(h >> 8)});
    // The same three bytes are what ReplayHost::Write watches for to start feeding.
    send({0x1A, 0x40, 0x01});
    std::vector<Block> blocks;
    for (;;) {
        uint8_t raw[8];
        uint32_t n;
        m.Read(status, raw, 8, &n);
        // Bytes 4..7 of the status are the little-endian count of image bytes ready; zero ends the
        // page.
        uint32_t avail = uint32_t(raw[4] | raw[5] << 8 | raw[6] << 16 | raw[7] << 24);
        if (!avail) break;
        Block b(avail);
        m.Read(image, b.data(), avail, &n);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// Serves recorded blocks as the still-image driver would; settings in memory;
// PixResize linked in.
class ReplayHost : public pxscan::ScanHost {
public:
    // Replayed in recorded order, one per image read.
    std::vector<Block> blocks;
    // Keyed "section/key", the form ReadInt builds.
    std::map<std::string, int> ini;
    // Index of the block the next image read hands out; Page::Scan rewinds it to 0.
    size_t next = 0;
    // Set only by the start command, so status reads before it report no data.
    bool feeding = false;
    std::chrono::duration<double> transferTime{0};

    // Every pipe gets handle 1, so Read can tell status from image reads only by the 8-byte
    // length.
    pxscan::DevHandle Open(const char*) override { return 1; }
    bool Read(pxscan::DevHandle h, void* buf, uint32_t len, uint32_t* got) override
    {
        if (h == 1 && len == 8) {  // status (every pipe has the same fake handle)
            uint8_t* r = static_cast<uint8_t*>(buf);
            memset(r, 0, 8);
            // While blocks remain: 0x20 in byte 0, 0x02 in byte 2 plus 0x04 on the last block, and
            // the block size in bytes 4..7; otherwise 0x08 and 0x02 with size 0.
            if (feeding && next < blocks.size()) {
                uint32_t a = uint32_t(blocks[next].size());
                r[0] = 0x20;
                r[2] = uint8_t(0x02 | (next + 1 == blocks.size() ? 0x04 : 0));
                memcpy(r + 4, &a, 4);
            } else {
                r[0] = 0x08;
                r[2] = 0x02;
            }
            *got = 8;
            return true;
        }
        // The copy stands in for the transfer from the scanner: it is timed
        // here so that the pipeline's own processing can be told apart.
        const auto t0 = std::chrono::steady_clock::now();
        // Hands out the next block whole and advances next; len is not consulted, so the caller's
        // buffer has to hold the block.
        const Block& b = blocks[next++];
        memcpy(buf, b.data(), b.size());
        *got = uint32_t(b.size());
        transferTime += std::chrono::steady_clock::now() - t0;
        return true;
    }
    bool Write(pxscan::DevHandle, const void* b, uint32_t len, uint32_t* done) override
    {
        // Page::Scan clears this again before each page.
        if (len == 3 && memcmp(b, "\x1A\x40\x01", 3) == 0) feeding = true;
        *done = len;
        return true;
    }
    // Whatever the control code, the same fixed 8 bytes are returned.
    bool Ioctl(pxscan::DevHandle, uint32_t, void*, uint32_t, void* out, uint32_t, uint32_t* got) override
    {
        const uint8_t d[8] = {0x4F, 0x15, 0x15, 0x20, 0, 1, 9, 4};
        memcpy(out, d, 8);
        *got = 8;
        return true;
    }
    void Close(pxscan::DevHandle) override {}
    void Sleep(uint32_t) override {}
    // The path is only a name; settings come from the ini map through ReadInt.
    bool SettingsPath(std::string* p) override
    {
        *p = "PX-4470R.ini";
        return true;
    }
    bool SettingsReadable(const std::string&) override { return true; }
    // The path argument is ignored; an absent key returns false and leaves value unchanged.
    bool ReadInt(const char* section, const char* key, const std::string&, int* value) override
    {
        auto it = ini.find(std::string(section) + "/" + key);
        if (it == ini.end()) return false;
        *value = it->second;
        return true;
    }
    // Points the API table at the linked-in PixResize functions, so loading always reports
    // kLoadOk.
    pxscan::LoadResult LoadPixResize(pxscan::PixResizeApi* api) override
    {
        api->memMode = PixResizeMemMode;
        api->appendEx = AppendImageBlockEx;
        api->last = LastImageBlock;
        api->grayToBlackWhite = GrayToBlackWhite;
        api->saveBmp = SaveBmpToFile;
        return pxscan::kLoadOk;
    }
    void UnloadPixResize() override {}
};

struct Page {
    // host is declared before lib, so it is constructed before lib takes its address.
    ReplayHost host;
    pxscan::ScanLib lib{&host};
    std::vector<uint8_t> out;
    explicit Page(const Scenario& s)
    {
        // Recording runs once per Page, outside any timed loop.
        host.blocks = Record(s);
        auto& ini = host.ini;
        ini["Scan Settings/res"] = s.res;
        ini["Scan Settings/pixelType"] = s.pixelType;
        ini["Scan Settings/bitDepth"] = s.pixelType == 2 ? 24 : s.pixelType == 1 ? 8 : 1;
        ini["AreaInPixel/widthInPixel"] = s.width;
        ini["AreaInPixel/heightInPixel"] = s.height;
        ini["PICADJUST/ScanChannel"] = 1;
        ini["IMAGE/Insert"] = 1;
        // The same threshold 128 that PixResizeAlone passes to GrayToBlackWhite.
        ini["IMAGE/BlackWhite"] = 128;
        for (const char* c : {"RCURVE", "GCURVE", "BCURVE"}) ini[std::string(c) + "/GAMMA"] = 12;
    }
    size_t InputBytes() const
    {
        size_t n = 0;
        for (auto& b : host.blocks) n += b.size();
        return n;
    }
    // Rewinds the replay so one Page can be scanned again and again; ScanRead writes at
    // bytesTransferred into a page sized from imageBytes, and the loop ends on its first nonzero
    // result, which is 2 for a finished page and -1 here if ScanStart fails.
    int Scan()
    {
        host.next = 0;
        host.feeding = false;
        if (pxscan::ScanStart(lib) != 0) return -1;
        out.resize(size_t(lib.info.imageBytes));
        int r = 0;
        while (r == 0) {
            uint32_t n = 0;
            r = pxscan::ScanRead(lib, out.data() + lib.info.bytesTransferred, &n, 2);
        }
        return r;
    }
};

void Pipeline(benchmark::State& state, const Scenario* s)
{
    Page page(*s);
    // Only copies made inside the timed loop are counted.
    page.host.transferTime = {};
    for (auto _ : state) {
        if (page.Scan() != 2) state.SkipWithError("page did not complete");
        benchmark::DoNotOptimize(page.out.data());
    }
    // Throughput is counted on the delivered page size, which for enlarged pages exceeds the
    // recorded input.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.out.size()));
    state.counters["page_MB"] = double(page.out.size()) / 1e6;
    // Milliseconds per page spent in the stand-in driver's block copies.
    state.counters["transfer_ms"] = page.host.transferTime.count() * 1e3 / double(state.iterations());
}

void PlainCopy(benchmark::State& state, const Scenario* s)
{
    Page page(*s);
    // Scanned once only to learn the page size; the copy uses its own buffers of that size.
    page.Scan();
    std::vector<uint8_t> src(page.out.size(), 1), dst(page.out.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        // Keeps the copy from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// The stand-in still-image driver's block copies on their own, into one hot
// buffer (inside Pipeline they are timed as transfer_ms).
void DeviceRead(benchmark::State& state, const Scenario* s)
{
    Page page(*s);
    size_t largest = 0;
    // One buffer big enough for any block, reused for all of them.
    for (auto& b : page.host.blocks) largest = std::max(largest, b.size());
    std::vector<uint8_t> buf(largest);
    for (auto _ : state) {
        for (auto& b : page.host.blocks) {
            memcpy(buf.data(), b.data(), b.size());
            benchmark::ClobberMemory();
        }
    }
    // Recorded device bytes, 2/3 of each dimension for enlarged pages.
    state.counters["input_MB"] = double(page.InputBytes()) / 1e6;
}

// The enlargement (and thresholding) of the same blocks, straight into one
// buffer, as the pipeline asks PixResize for it.
void PixResizeAlone(benchmark::State& state, const Scenario* s)
{
    Page page(*s);
    page.Scan();
    const bool colour = s->pixelType == 2;
    // Device width k, its row bytes, and output rows padded to 4 bytes; colour600 gives 2000, 6000
    // and 9000, bw300 gives 1680, 1680 and 2520, and bwStride for bw300 is (2520 + 31) / 32 * 4 =
    // 316 bytes.
    const int k = s->width * 2 / 3;
    const int inStride = colour ? 3 * k : k;
    const int stride = colour ? (3 * s->width + 3) / 4 * 4 : (s->width + 3) / 4 * 4;
    const int bwStride = (s->width + 31) / 32 * 4;
    std::vector<Block> blocks = page.host.blocks;  // planes as they come: PixResize's cost is the same
    std::vector<uint8_t> target(size_t(stride) * (s->height + 8));
    std::vector<uint8_t> bw(size_t(bwStride) * (s->height + 8));
    for (auto _ : state) {
        ImageBlock t{s->width, 0, colour ? 24 : 8, 0, stride, nullptr, target.data()};
        // Sets the target block and a 1.5 scale in both directions before each page.
        PixResizeMemMode(&t, 1.5, 1.5, 1);
        int produced = 0;
        size_t bwOff = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            bool last = i + 1 == blocks.size();
            // The last block goes with one row fewer, and if that leaves no rows LastImageBlock
            // gets nullptr.
            int rows = int(blocks[i].size()) / inStride - (last ? 1 : 0);
            ImageBlock in{k, rows, colour ? 24 : 8, rows * inStride, inStride, nullptr, blocks[i].data()};
            t.data = target.data() + size_t(stride) * produced;
            if (last) rows > 0 ? LastImageBlock(&in) : LastImageBlock(nullptr);
            else AppendImageBlockEx(&in, 1);
            // byteCount is taken as all bytes written into target so far, so now counts rows from
            // the page top.
            int now = t.byteCount / stride;
            // Black-and-white pages threshold only the rows new since the previous block,
            // appending them at bwOff.
            if (s->pixelType == 0 && now > produced) {
                ImageBlock g{s->width, now - produced, 8, (now - produced) * stride, stride, nullptr, t.data};
                ImageBlock o{s->width, now - produced, 1, (now - produced) * bwStride, bwStride, nullptr,
                             bw.data() + bwOff};
                GrayToBlackWhite(&g, &o, 128);
                bwOff += size_t(o.byteCount);
            }
            produced = now;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::DoNotOptimize(bw.data());
    }
}

BENCHMARK_CAPTURE(Pipeline, grey200, &kGrey200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCopy, grey200, &kGrey200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeviceRead, grey200, &kGrey200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pipeline, colour600, &kColour600)->Unit(benchmark::kMillisecond);
// PixResizeAlone is registered for the enlarged scenarios only; grey200 has no enlargement.
BENCHMARK_CAPTURE(PixResizeAlone, colour600, &kColour600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCopy, colour600, &kColour600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeviceRead, colour600, &kColour600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pipeline, bw300, &kBw300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PixResizeAlone, bw300, &kBw300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlainCopy, bw300, &kBw300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeviceRead, bw300, &kBw300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
