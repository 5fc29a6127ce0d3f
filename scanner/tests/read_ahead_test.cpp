// Reading the next image block ahead (while the current one is worked on) changes when the
// library works, not what the scanner or the caller sees.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "model_host.h"
#include "scan_fixture.h"
#include "scan_lib.h"

namespace pxtest {
namespace {

using namespace pxscan;

// Logs, in order, every command written, every pause and every status and image read.
class LoggingHost : public ModelHost {
public:
    const UsbPipes* pipes = nullptr;
    std::vector<std::string> events;
    int readsAhead = 0;

    void BeginRead(DevHandle h, void* b, uint32_t n) override
    {
        ++readsAhead;
        ModelHost::BeginRead(h, b, n);
    }

    bool Read(DevHandle h, void* b, uint32_t n, uint32_t* got) override
    {
        bool ok = ModelHost::Read(h, b, n, got);
        if (pipes && h == pipes->statusPipe) events.push_back("status");
        if (pipes && h == pipes->imagePipe) events.push_back("image " + std::to_string(*got));
        return ok;
    }
    bool Write(DevHandle h, const void* b, uint32_t n, uint32_t* done) override
    {
        std::string e = "command";
        for (uint32_t i = 0; i < n; ++i) {
            char hex[4];
            snprintf(hex, sizeof hex, " %02X", static_cast<const uint8_t*>(b)[i]);
            e += hex;
        }
        events.push_back(e);
        return ModelHost::Write(h, b, n, done);
    }
    void Sleep(uint32_t ms) override
    {
        events.push_back("pause " + std::to_string(ms));
        ModelHost::Sleep(ms);
    }
};

// What one page looks like from both sides.
struct Trace {
    std::vector<std::string> events;  // the scanner's side
    std::vector<std::string> commandLog;
    std::vector<std::pair<int, std::string>> notifies;
    std::vector<int> results;
    std::vector<uint8_t> page;
    int readsAhead = 0;
    std::vector<uint32_t> announced;  // GetBSStatus: the bytes announced before each ScanRead
};

// The status and image reads aside: the commands and pauses, which are the protocol.
std::vector<std::string> CommandsAndPauses(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e.compare(0, 7, "command") == 0 || e.compare(0, 5, "pause") == 0) out.push_back(e);
    return out;
}

// askStatus: GetBSStatus before every ScanRead, as the data source waits for a block.
Trace ScanPage(int resolution, int pixelType, int blockLines, bool ahead, bool askStatus = false)
{
    LoggingHost host;
    host.api = RealPixResize();
    std::string error;
    EXPECT_TRUE(host.model.Configure("pages=@test:120x150;block=" + std::to_string(blockLines), &error)) << error;
    host.Set("Scan Settings", "res", resolution);
    host.Set("Scan Settings", "pixelType", pixelType);
    host.Set("Scan Settings", "bitDepth", pixelType == 2 ? 24 : pixelType == 1 ? 8 : 1);
    const int scale = resolution == 300 ? 3 : resolution == 400 ? 4 : resolution == 600 ? 6 : 2;
    host.Set("AreaInPixel", "widthInPixel", 100 * scale / 2);
    host.Set("AreaInPixel", "heightInPixel", 120 * scale / 2);
    host.Set("IMAGE", "Insert", 2);
    host.Set("IMAGE", "BlackWhite", 128);
    host.Set("RCURVE", "GAMMA", 12);

    ScanLib lib(&host);
    lib.readAhead = ahead;
    host.pipes = &lib.pipes;
    g_lib = &lib;
    g_notify = NotifyLog();
    g_abortAtNotify = 0;
    const int32_t f[12] = {0, 0, 0, 0, 1, 8, 200, 0, 0, 100, 100, 0};
    ScanSetScanParams(lib, f, RecordNotify);

    Trace t;
    t.results.push_back(ScanStart(lib));
    t.page.assign(size_t(lib.info.imageBytes), 0xEE);
    for (int i = 0; i < 100000; ++i) {
        uint32_t n = 0;
        if (askStatus) {
            DeviceStatus st;
            EXPECT_EQ(1, GetBSStatus(lib, &st));
            t.announced.push_back(st.available);
        }
        int r = ScanRead(lib, t.page.data() + lib.info.bytesTransferred, &n, 2);
        t.results.push_back(r);
        if (r != 0) break;
    }
    t.results.push_back(IsPaperEmpty(lib));
    t.results.push_back(ScanStop(lib));
    t.events = host.events;
    t.readsAhead = host.readsAhead;
    for (const auto& c : host.model.Commands()) {
        std::string e;
        for (uint8_t b : c) e += std::to_string(b) + " ";
        t.commandLog.push_back(e);
    }
    t.notifies = g_notify.calls;
    g_lib = nullptr;
    return t;
}

// In every mode, with blocks small enough for two block buffers and large enough for one:
// the same commands, pauses, status and image reads in the same order, the same command log,
// the same progress calls and results, and the same page.
TEST(ReadAhead, ScannerAndCallerSeeWhatTheySawBlockByBlock)
{
    for (int resolution : {200, 300, 400, 600})
        for (int pixelType : {0, 1, 2})
            for (int blockLines : {1, 7, 64}) {
                SCOPED_TRACE(std::to_string(resolution) + " dpi, type " + std::to_string(pixelType) + ", blocks of " +
                             std::to_string(blockLines));
                Trace ahead = ScanPage(resolution, pixelType, blockLines, true);
                Trace byBlock = ScanPage(resolution, pixelType, blockLines, false);
                ASSERT_EQ(2, ahead.results[ahead.results.size() - 3]);  // the page ended complete
                EXPECT_GT(ahead.readsAhead, 0);
                EXPECT_EQ(0, byBlock.readsAhead);
                EXPECT_EQ(byBlock.events, ahead.events);
                EXPECT_EQ(byBlock.commandLog, ahead.commandLog);
                EXPECT_EQ(byBlock.notifies, ahead.notifies);
                EXPECT_EQ(byBlock.results, ahead.results);
                EXPECT_TRUE(byBlock.page == ahead.page);
            }
}

// A caller that asks the status before each block, as the data source does, is told of the
// block its next ScanRead returns, not of the one the scanner announces after it; the
// commands and pauses stay those of the protocol.
TEST(ReadAhead, StatusBetweenBlocksTellsOfTheNextBlockReturned)
{
    for (int resolution : {200, 600})
        for (int pixelType : {0, 2})
            for (int blockLines : {1, 7}) {
                SCOPED_TRACE(std::to_string(resolution) + " dpi, type " + std::to_string(pixelType) + ", blocks of " +
                             std::to_string(blockLines));
                Trace ahead = ScanPage(resolution, pixelType, blockLines, true, true);
                Trace byBlock = ScanPage(resolution, pixelType, blockLines, false, true);
                EXPECT_GT(ahead.readsAhead, 0);
                EXPECT_EQ(byBlock.announced, ahead.announced);
                EXPECT_EQ(CommandsAndPauses(byBlock.events), CommandsAndPauses(ahead.events));
                EXPECT_EQ(byBlock.commandLog, ahead.commandLog);
                EXPECT_EQ(byBlock.notifies, ahead.notifies);
                EXPECT_EQ(byBlock.results, ahead.results);
                EXPECT_TRUE(byBlock.page == ahead.page);
            }
}

}  // namespace
}  // namespace pxtest
