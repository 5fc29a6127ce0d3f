// Transport, commands, status, programming, paper wait, maintenance.
#include "expected_texts.h"
#include "tone_grid.h"
#include "scan_fixture.h"
#include "texts.h"

namespace pxtest {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace pxscan;

// Runs an encoder that takes no arguments besides the buffer and wraps the length it returns as a
// byte vector.
Bytes Enc(size_t (*f)(uint8_t*), uint8_t* buf) { return Bytes(buf, buf + f(buf)); }

TEST(Commands, EveryCommandHasItsBytes)
{
    uint8_t b[16];
    // Each of the four values goes out as two little-endian bytes after 1A 52: 300 = 0x012C as 2C
    // 01, 1000 = 0x03E8 as E8 03, 2 as 02 00, 0x1234 as 34 12.
    EXPECT_EQ(Bytes(b, b + EncodeSetWindow(b, 300, 1000, 2, 0x1234)),
              (Bytes{0x1A, 0x52, 0x2C, 0x01, 0xE8, 0x03, 0x02, 0x00, 0x34, 0x12}));
    // Mode 2 alone sets the third byte; the fourth is 1 for mode 0 and 8 otherwise; the last byte
    // is the second argument. Mode 3 or a second argument of 2 yields length 0.
    EXPECT_EQ(Bytes(b, b + EncodeSetColourMode(b, 0, 0)), (Bytes{0x1A, 0x53, 0, 1, 0}));
    EXPECT_EQ(Bytes(b, b + EncodeSetColourMode(b, 1, 1)), (Bytes{0x1A, 0x53, 0, 8, 1}));
    EXPECT_EQ(Bytes(b, b + EncodeSetColourMode(b, 2, 0)), (Bytes{0x1A, 0x53, 1, 8, 0}));
    EXPECT_EQ(EncodeSetColourMode(b, 3, 0), 0u);
    EXPECT_EQ(EncodeSetColourMode(b, 1, 2), 0u);
    // Channels 0 to 2 each set one of three flag bytes; channel 3 sets all three.
    EXPECT_EQ(Bytes(b, b + EncodeSetChannel(b, 0)), (Bytes{0x1A, 0x54, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(b, b + EncodeSetChannel(b, 1)), (Bytes{0x1A, 0x54, 0, 1, 0, 0}));
    EXPECT_EQ(Bytes(b, b + EncodeSetChannel(b, 2)), (Bytes{0x1A, 0x54, 0, 0, 1, 0}));
    EXPECT_EQ(Bytes(b, b + EncodeSetChannel(b, 3)), (Bytes{0x1A, 0x54, 1, 1, 1, 0}));
    EXPECT_EQ(Bytes(b, b + EncodeSetOpticalMode(b, 8)), (Bytes{0x1A, 0x55, 8, 0}));
    EXPECT_EQ(Bytes(b, b + EncodeSetOpticalMode(b, 16)), (Bytes{0x1A, 0x55, 16, 0}));
    EXPECT_EQ(Enc(EncodeStartFeed, b), (Bytes{0x1A, 0x40, 0x01}));
    // Unlike the other commands, calibration start carries five leading bytes before 1A 41 01.
    EXPECT_EQ(Enc(EncodeStartCalibration, b), (Bytes{0x03, 0xCC, 0x33, 0x33, 0xCC, 0x1A, 0x41, 0x01}));
    EXPECT_EQ(Enc(EncodeAbort, b), (Bytes{0x1B, 0x41}));
    EXPECT_EQ(Enc(EncodeCalibrationState, b), (Bytes{0x1B, 0x45}));
    EXPECT_EQ(Enc(EncodeFirmwareVersion, b), (Bytes{0x1B, 0x49}));
    // Values that do not fit two bytes are not sent.
    EXPECT_EQ(EncodeSetWindow(b, 65536, 1, 1, 1), 0u);
    // A negative value is refused just as one above 65535.
    EXPECT_EQ(EncodeSetWindow(b, 0, -1, 1, 1), 0u);
}

TEST(Status, DecodeSwapsBytesTwoAndThreeAndReadsCountLittleEndian)
{
    // State and error come from the first two bytes, progress and reserved from the next two, and
    // available from the last four, little-endian: 10 27 01 02 reads as 0x02012710.
    const uint8_t raw[8] = {0x28, 0x04, 0x06, 0x99, 0x10, 0x27, 0x01, 0x02};
    DeviceStatus s = DecodeStatus(raw);
    EXPECT_EQ(s.state, 0x28);
    EXPECT_EQ(s.error, 0x04);
    EXPECT_EQ(s.progress, 0x06);
    EXPECT_EQ(s.reserved, 0x99);
    EXPECT_EQ(s.available, 0x02012710u);
}

TEST(Texts, MessagesAreCodePage936)
{
    // The message constants must equal the expected texts byte for byte.
    EXPECT_EQ(std::string(kMsgNoPaper), "\xC8\xB1\xD6\xBD");
    const std::pair<const char*, const char*> all[] = {
        {kMsgNoScanner, kNoScanner},       {kMsgNoPaper, kNoPaper},
        {kMsgCoverOpen, kCoverOpen},       {kMsgPaperJam, kPaperJam},
        {kMsgDoubleFeed, kDoubleFeed},     {kMsgSheetInPath, kSheetInPath},
        {kMsgCommError, kCommError},       {kMsgNoWindowsDir, kNoWindowsDir},
        {kMsgLoadPixResize, kLoadPixResize}, {kMsgOutOfMemory, kOutOfMemory},
        {kMsgMemModeFailed, kMemModeFailed}, {kMsgLastBlockFailed, kLastBlockFailed},
        {kMsgAppendFailed, kAppendFailed}};
    for (auto& p : all) EXPECT_STREQ(p.first, p.second);
}

using Transport = ScanFixture;

TEST_F(Transport, DeviceSearchTakesTheLowestScannerAndSkipsOtherProducts)
{
    // Each comma-separated entry is one device slot. Only "px" slots count as the scanner, so the
    // expectation is the index of the first "px"; a "-" slot or an entry with another identifier
    // is skipped.
    struct Case {
        const char* devices;
        int expected;  // device number, -1 none
    } cases[] = {
        {"px", 0},
        {"px,px", 0},
        {"-,154F:9999,px,px", 2},
        {"04B8:2015,-,-,px", 3},
        {"154F:2016,154F:2016", -1},
        {"-", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        Configure(std::string("devices=") + c.devices);
        // The open counter is reset per case so the failing cases can count every probe.
        host.opens = 0;
        bool ok = UsbOpen(host, lib.pipes);
        EXPECT_EQ(ok, c.expected >= 0);
        if (ok) {
            EXPECT_EQ(host.model.DeviceOf(lib.pipes.commandPipe), c.expected);
            EXPECT_EQ(host.model.DeviceOf(lib.pipes.imagePipe), c.expected);
            // Four handles stay open, all on the chosen device.
            EXPECT_EQ(host.model.OpenHandles(), 4);  // others closed again
        } else {
            EXPECT_EQ(host.opens, 100);  // \\.\Usbscan0 .. \\.\Usbscan99
            EXPECT_EQ(host.model.OpenHandles(), 0);
        }
        UsbClose(host, lib.pipes);
        EXPECT_EQ(host.model.OpenHandles(), 0);
    }
}

TEST_F(Transport, StatusKeepsTheSecondReadAndFailsZeroedOnAShortOne)
{
    ASSERT_TRUE(UsbOpen(host, lib.pipes));
    // Each status query makes two reads and keeps only the second, so the state 0x02 reply is
    // dropped.
    host.model.QueueStatus({0x02, 0, 0, 0, 0, 0, 0, 0});
    host.model.QueueStatus({0x08, 0x00, 0x02, 0x00, 0x40, 0x00, 0x00, 0x00});
    DeviceStatus s;
    ASSERT_EQ(GetBSStatus(lib, &s), 1);
    EXPECT_EQ(s.state, 0x08);
    EXPECT_EQ(s.available, 0x40u);

    // A full first read does not rescue a short second one.
    host.model.QueueStatus({0x08, 0, 0, 0, 1, 0, 0, 0});
    // This second reply is seven bytes, one short.
    host.model.QueueStatus({0x08, 0, 0, 0, 1, 0, 0});
    memset(&s, 0xFF, sizeof s);
    EXPECT_EQ(GetBSStatus(lib, &s), 0);
    const DeviceStatus zero{};
    EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0);
    // The failed read closes the status pipe alone; the command pipe stays open.
    EXPECT_EQ(lib.pipes.statusPipe, 0);  // the failed pipe is closed
    EXPECT_NE(lib.pipes.commandPipe, 0);
    // With the status pipe gone, paper is reported empty.
    EXPECT_EQ(ScanPaperEmpty(lib), 1);   // no status pipe any more
}

TEST_F(Transport, StatusSucceedsWhenOnlyTheFirstReadFails)
{
    struct Case {
        int failing;                 // leading Read calls that fail
        std::vector<uint8_t> second;  // what the read after them delivers
        bool ok;
    } cases[] = {
        {1, {0x08, 0x00, 0x02, 0x00, 0x40, 0x00, 0x00, 0x00}, true},
        {1, {0x08, 0x00, 0x02, 0x00, 0x40, 0x00, 0x00}, false},
        {2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        ASSERT_TRUE(UsbOpen(host, lib.pipes));
        if (!c.second.empty()) host.model.QueueStatus(c.second);
        // With one failure the queued reply arrives on the second read; with two, both reads fail
        // and nothing is queued.
        host.failReads = c.failing;
        DeviceStatus s;
        memset(&s, 0xFF, sizeof s);
        EXPECT_EQ(GetBSStatus(lib, &s), c.ok ? 1 : 0);
        // The counter reaching 0 shows the second read is attempted even after the first failed.
        EXPECT_EQ(host.failReads, 0);  // the second read was made
        EXPECT_EQ(s.state, c.ok ? 0x08 : 0);
        EXPECT_EQ(s.available, c.ok ? 0x40u : 0u);
        EXPECT_EQ(lib.pipes.statusPipe != 0, c.ok);
        UsbClose(host, lib.pipes);
    }
}

TEST_F(Transport, EveryCommandIsFollowedByTenMilliseconds)
{
    ASSERT_TRUE(UsbOpen(host, lib.pipes));
    // Pauses made while opening are dropped, so only the command's own pause is seen.
    host.sleeps.clear();
    EXPECT_TRUE(SendAbort(host, lib.pipes));
    EXPECT_EQ(host.sleeps, (std::vector<uint32_t>{10}));
    // Once the device is gone the write fails and the command pipe is closed.
    host.model.Vanish();
    EXPECT_FALSE(SendAbort(host, lib.pipes));
    EXPECT_EQ(lib.pipes.commandPipe, 0);
}

// ---- ScanStart -------------------------------------------------------------

using Start = ScanFixture;

TEST_F(Start, ProgramsModeColourChannelAndWindow)
{
    // The expected window bytes show positions and sizes in 200 dpi units at 300 and 600 dpi
    // (scaled by 2/3) but unscaled at 200 and 400 dpi, with x offset by 30 at 300 dpi and below
    // and by 58 above. The optical mode byte is 8 below 400 dpi and 16 from 400 up, and pixel type
    // 2 selects colour byte 1.
    struct Case {
        int res, pixelType, channel, x, y, w, h;
        Bytes mode, colour, window;
        bool sendsChannel;
    } cases[] = {
        {200, 1, 1, 0, 0, 1680, 2340, {0x1A, 0x55, 8, 0}, {0x1A, 0x53, 0, 8, 0},
         {0x1A, 0x52, 30, 0, 0x90, 0x06, 0, 0, 0x24, 0x09}, true},
        // 300 dpi: x 90 -> 60 + 30, width 1500 -> 1000.
        {300, 0, 2, 90, 30, 1500, 300, {0x1A, 0x55, 8, 0}, {0x1A, 0x53, 0, 8, 0},
         {0x1A, 0x52, 90, 0, 0xE8, 0x03, 20, 0, 200, 0}, true},
        {400, 2, 0, 0, 10, 300, 40, {0x1A, 0x55, 16, 0}, {0x1A, 0x53, 1, 8, 0},
         {0x1A, 0x52, 58, 0, 0x2C, 0x01, 10, 0, 40, 0}, false},
        {600, 1, 3, 300, 3, 600, 90, {0x1A, 0x55, 16, 0}, {0x1A, 0x53, 0, 8, 0},
         {0x1A, 0x52, 0x02, 0x01, 0x90, 0x01, 2, 0, 60, 0}, true},  // x = 200 + 58
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.res);
        Configure("pages=@test:50x50");
        // The settings file is emptied so UseSettings alone drives each case.
        host.ini.clear();
        PageSetup s;
        s.resolution = c.res, s.pixelType = c.pixelType, s.channel = c.channel;
        s.x = c.x, s.y = c.y, s.width = c.w, s.height = c.h;
        UseSettings(s);
        ASSERT_EQ(ScanStart(lib), 0) << Message();
        std::vector<Bytes> expected{c.mode, c.colour};
        // The channel command is expected only where the case asks for it; the 400 dpi colour case
        // has none.
        if (c.sendsChannel) {
            uint8_t b[8];
            expected.emplace_back(b, b + EncodeSetChannel(b, c.channel));
        }
        expected.push_back(c.window);
        expected.push_back(Bytes{0x1A, 0x40, 0x01});
        EXPECT_EQ(Commands(), expected);
        EXPECT_FALSE(lib.abortFlag);
        EXPECT_EQ(lib.info.bytesTransferred, 0);
        // The image size follows the requested height, not the height in the window command.
        EXPECT_EQ(lib.info.imageBytes, lib.info.bytesPerLine * c.h);
        ScanAbort(lib);
        ScanStop(lib);
    }
}

TEST_F(Start, SettingsDefaultsAndTheAlternativeWindow)
{
    host.settingsReadable = false;
    ASSERT_EQ(ScanStart(lib), 0);
    // Compared byte for byte with the defaults: fields 4 to 6 hold pixel type 1, bit depth 8 and
    // 200 dpi, fields 9 and 10 width 1680 and height 2340.
    const ScanParams d{318, 38, 560, 376, 1, 8, 200, 0, 0, 1680, 2340, 0};
    EXPECT_EQ(memcmp(&lib.params, &d, sizeof d), 0);
    EXPECT_EQ(lib.info.bytesPerLine, 1680);
    ScanAbort(lib);

    host.settingsReadable = true;
    Configure("pages=@test:50x50");
    // Flag 1 selects the keys ending in 1, so xPosInPixel 500 is ignored and 7 is used.
    host.Set("AreaInPixel", "Flag", 1);
    host.Set("AreaInPixel", "xPosInPixel", 500);
    host.Set("AreaInPixel", "xPosInPixel1", 7);
    host.Set("AreaInPixel", "widthInPixel1", 33);
    host.Set("AreaInPixel", "heightInPixel1", 44);
    host.Set("RECT", "RIGHT", 99);
    ASSERT_EQ(ScanStart(lib), 0);
    EXPECT_EQ(lib.params.xPosInPixel, 7);
    EXPECT_EQ(lib.params.widthInPixel, 33);
    EXPECT_EQ(lib.params.heightInPixel, 44);
    EXPECT_EQ(lib.params.right, 99);
    // A present file with missing keys: the package's values for those keys alone.
    EXPECT_EQ(lib.params.resolution, 200);
    EXPECT_EQ(lib.params.pixelType, 1);
    EXPECT_EQ(lib.params.bitDepth, 8);
    EXPECT_EQ(lib.params.left, 318);
    // Windows directory unavailable: no scan.
    host.windowsDir = false;
    // A missing Windows directory makes ScanStart return 1.
    EXPECT_EQ(ScanStart(lib), 1);
}

TEST_F(Start, PaperWaitOutcomes)
{
    struct Case {
        const char* text;
        int result;
        std::vector<std::string> messages;
    } cases[] = {
        {"pages=@test:40x40;sheets=0", 1, {kNoPaper}},
        {"pages=@test:40x40;state=cover", 1, {kCoverOpen}},
        {"pages=@test:40x40;state=jam", 1, {kPaperJam}},
        {"pages=@test:40x40;state=doublefeed", 1, {kDoubleFeed}},
        {"pages=@test:40x40;state=stuck", 1, {kSheetInPath}},
        {"pages=@test:40x40;state=busy:8", 0, {}},
        {"pages=@test:40x40;state=transient:3", 0, {}},
        {"pages=@test:40x40;state=busy:100000", 1, {kCommError}},
        {"pages=@test:40x40;devices=-", 1, {kNoScanner}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Configure(c.text);
        // The notify log is reset so each case sees only its own messages.
        g_notify = NotifyLog();
        host.sleeps.clear();
        EXPECT_EQ(ScanStart(lib), c.result);
        EXPECT_EQ(g_notify.Messages(), c.messages);
        // abortFlag is set exactly when the start fails.
        EXPECT_EQ(lib.abortFlag, c.result != 0);
        if (c.result == 0) {

            EXPECT_EQ(Commands().back(), (Bytes{0x1A, 0x40, 0x01}));
        }
        if (std::string(c.text).find("busy:8") != std::string::npos) {
            EXPECT_EQ(host.SleptMs(5), 3);  // two busy replies went to the status read after set window
        }
        ScanAbort(lib);
        ScanStop(lib);
    }
}

TEST_F(Start, ErrorWhileTheFeedStartsIsReported)
{
    Configure("pages=@test:40x40");
    // Programming reads 4 statuses (2 reads each), the paper wait one more;
    // then the feed poll sees a jam.
    for (int i = 0; i < 8; ++i) host.model.QueueStatus({0x08, 0, 0, 0, 0, 0, 0, 0});
    // Both reads of the feed poll's status return the jam, so the kept second one reports it.
    host.model.QueueStatus({0x80, 0x04, 0, 0, 0, 0, 0, 0});
    host.model.QueueStatus({0x80, 0x04, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ScanStart(lib), 1);
    EXPECT_EQ(g_notify.Messages(), std::vector<std::string>{kPaperJam});
    EXPECT_TRUE(lib.abortFlag);
}

// ---- Interface ---------------------------------------------------------------

TEST_F(Transport, SetScanParamsComputesByteCounts)
{
    // Expected lines are padded to four bytes: 33 one-bit pixels need 5 bytes and give 8, 7 colour
    // pixels need 21 and give 24. A negative width gives 0, and a huge one is capped at
    // 0x7FFFFFFF.
    struct Case {
        int pixelType, width, height, bpl;
    } cases[] = {{0, 1, 10, 4}, {2, 1, 10, 4}, {1, 5, 3, 8}, {1, 1680, 2340, 1680}, {0, 33, 2, 8},
                 {2, 7, 1, 24}, {1, -5, 10, 0}, {2, 2000000000, 2000000000, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        // Pixel type, bit depth and resolution sit in fields 4 to 6, width and height in 9 and 10.
        const int32_t f[12] = {0, 0, 0, 0, c.pixelType, 8, 200, 0, 0, c.width, c.height, 0};
        EXPECT_EQ(ScanSetScanParams(lib, f, RecordNotify), 0);
        EXPECT_EQ(lib.info.bytesPerLine, c.bpl) << c.pixelType << " " << c.width;
        // For the huge case the product cannot be represented, so only a non-negative size is
        // required.
        if (c.width < 1000000) {

            EXPECT_EQ(lib.info.imageBytes, c.bpl * c.height);
        }
        EXPECT_GE(lib.info.imageBytes, 0);
        ScanParams p;
        ScanGetScanParams(lib, &p);
        EXPECT_EQ(p.widthInPixel, c.width);
    }
}

TEST_F(Transport, Capabilities)
{
    int values[8], count = -1, arg = 0;
    // Capabilities 0 and 1 both list the same four resolutions.
    for (int capId : {0, 1}) {
        EXPECT_EQ(ScanGetCapability(lib, capId, nullptr, values, &count), 0);
        EXPECT_EQ((std::vector<int>(values, values + count)), (std::vector<int>{200, 300, 400, 600})) << capId;
    }
    EXPECT_EQ(ScanGetCapability(lib, 2, nullptr, values, &count), 0);
    EXPECT_EQ((std::vector<int>(values, values + count)), (std::vector<int>{0, 1}));
    arg = 0;
    // Capability 3 maps the pixel type passed in arg to a bit depth: 0 gives 1, 1 gives 8, and 2
    // fails with count 0.
    EXPECT_EQ(ScanGetCapability(lib, 3, &arg, values, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0], 1);
    arg = 1;
    ScanGetCapability(lib, 3, &arg, values, &count);
    EXPECT_EQ(values[0], 8);
    arg = 2;
    EXPECT_EQ(ScanGetCapability(lib, 3, &arg, values, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ScanGetCapability(lib, 4, nullptr, values, &count), 0);
    EXPECT_EQ(values[0], 1680);
    EXPECT_EQ(ScanGetCapability(lib, 5, nullptr, values, &count), 0);
    EXPECT_EQ(values[0], 3510);  // 2340 lines at 200 dpi, enlarged by 1.5
    // An unknown capability fails with count 0 and leaves the values array untouched, as the
    // surviving 77 shows.
    values[0] = 77;
    EXPECT_EQ(ScanGetCapability(lib, 9, nullptr, values, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values[0], 77);
}

// ---- Calibration, status, firmware ------------------------------------------

using Maintenance = ScanFixture;

TEST_F(Maintenance, CalibrationPaths)
{
    // Result 3 means not ready and 10 means no scanner or a calibration that never finished. Mode
    // 1 sends optical mode 8, mode 0 sends 16.
    struct Case {
        const char* text;
        int mode;
        int result;
        int rounds;  // calibration-state queries
    } cases[] = {
        {"state=noready", 1, 3, 0},
        {"state=calibready;calib=0,3,1", 1, 0, 3},
        {"state=calibready;calib=3,2", 0, 1, 2},
        {"state=calibready;calib=7", 0, 0, 1},
        {"devices=-", 1, 10, 0},
        {"state=calibready;calib=0", 1, 10, 100},  // never done: given up after 100 rounds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Configure(c.text);
        host.sleeps.clear();
        EXPECT_EQ(ScanCalibration(lib, c.mode), c.result);
        // The no-scanner case sends nothing, so the command checks are skipped for it.
        if (c.result == 10 && c.rounds == 0) continue;
        std::vector<Bytes> cmds = Commands();
        ASSERT_FALSE(cmds.empty());
        EXPECT_EQ(cmds[0], (Bytes{0x1A, 0x55, uint8_t(c.mode ? 8 : 16), 0}));
        int queries = 0;
        // Counts the calibration-state queries, bytes 1B 45.
        for (auto& b : cmds) queries += b == Bytes{0x1B, 0x45};
        EXPECT_EQ(queries, c.rounds);
        // Each query is paired with one 3000 ms pause.
        EXPECT_EQ(host.SleptMs(3000), c.rounds);  // the pause goes through the host
        if (c.rounds) {

            EXPECT_EQ(cmds[1], (Bytes{0x03, 0xCC, 0x33, 0x33, 0xCC, 0x1A, 0x41, 0x01}));
        }
        // A successful calibration closes every handle; a failed one leaves four open, which
        // UsbClose below releases.
        EXPECT_EQ(host.model.OpenHandles(), c.result == 0 ? 0 : 4);
        UsbClose(host, lib.pipes);
    }
}

TEST_F(Maintenance, ReplyReadFailsWhenNothingComes)
{
    Configure("state=calibready");
    host.model.QueueStatus({0x13, 0, 0, 0, 0, 0, 0, 0});
    // A reply that never comes: the response pipe delivers nothing.
    ASSERT_TRUE(UsbOpen(host, lib.pipes));
    uint8_t reply[19];
    EXPECT_FALSE(UsbReadReply(host, lib.pipes, 19, reply));
    EXPECT_EQ(lib.pipes.responsePipe, 0);
    // A zero-length request also fails once the response pipe is closed.
    EXPECT_FALSE(UsbReadReply(host, lib.pipes, 0, reply));
}

TEST_F(Maintenance, FirmwareTextAndDownload)
{
    Configure("fw=ABCDEFGHIJKLMNOPQRS");
    char text[32];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(GetFWVersion(lib, text), 1);
    // Of the 19 characters supplied, only 15 are kept, followed by a terminator.
    EXPECT_STREQ(text, "ABCDEFGHIJKLMNO");  // 15 characters
    EXPECT_EQ(Commands().back(), (Bytes{0x1B, 0x49}));
    EXPECT_EQ(host.model.OpenHandles(), 0);

    const Bytes image{0x1A, 0x5B, 0x7D, 0x00, 0x01, 0xFF, 0x42};
    // The firmware image reaches the device unchanged.
    EXPECT_EQ(UpdataOnline(lib, image.data(), int(image.size())), 1);
    EXPECT_EQ(host.model.Firmware(), image);
    EXPECT_EQ(host.model.OpenHandles(), 0);

    // With no device, version and download return 0 while GetDevStatus returns 1, the reverse
    // sense.
    Configure("devices=-");
    EXPECT_EQ(GetFWVersion(lib, text), 0);
    EXPECT_EQ(UpdataOnline(lib, image.data(), int(image.size())), 0);
    DeviceStatus s;
    EXPECT_EQ(GetDevStatus(lib, &s), 1);
}

TEST_F(Maintenance, DeviceStatusAndPaper)
{
    Configure("pages=@test:40x40");
    DeviceStatus s;
    // GetDevStatus returns 0 on success and opens and closes its own handles.
    EXPECT_EQ(GetDevStatus(lib, &s), 0);
    EXPECT_EQ(s.state, 0x08);
    EXPECT_EQ(host.model.OpenHandles(), 0);
    EXPECT_EQ(IsPaperEmpty(lib), 0);
    Configure("pages=@test:40x40;sheets=0");
    host.sleeps.clear();
    EXPECT_EQ(IsPaperEmpty(lib), 1);
    // An empty tray is polled 50 times with a 10 ms pause each before being reported empty.
    EXPECT_EQ(host.SleptMs(10), 50);  // polled 50 times
    Configure("pages=@test:40x40;state=jam");
    host.sleeps.clear();
    EXPECT_EQ(IsPaperEmpty(lib), 1);
    EXPECT_EQ(host.SleptMs(10), 0);  // a jam stops the poll at once
    EXPECT_EQ(host.model.OpenHandles(), 0);
}

// ---- Tone tables ---------------------------------------------------------------

TEST(Tone, TablesMatchHandWorkedValues)
{
    // The first field lifts the middle of the curve while the ends stay fixed: 20 turns 49, 127
    // and 205 into 69, 147 and 225, and index 255 stays 255.
    struct Case {
        ToneCurve curve;
        std::vector<std::pair<int, int>> entries;  // index, value
    } cases[] = {
        {{0, 0, 0, 10, 0}, {{0, 0}, {1, 0}, {64, 49}, {128, 127}, {192, 205}, {255, 255}}},
        {{20, 0, 0, 10, 0}, {{0, 0}, {1, 0}, {64, 69}, {128, 147}, {192, 225}, {255, 255}}},
        {{0, 10, 0, 10, 0}, {{0, 0}, {1, 0}, {2, 0}}},
        {{0, 128, 128, 10, 0}, {{0, 0}, {64, 0}, {128, 0}, {255, 0}}},
    };
    for (const Case& c : cases) {
        uint8_t t[256];
        BuildToneTable(c.curve, t);
        for (auto& e : c.entries) EXPECT_EQ(t[e.first], e.second) << "i=" << e.first;
    }
    // The all-zero case is all zero everywhere.
    uint8_t t[256];
    BuildToneTable({0, 128, 128, 10, 0}, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 0);
    // Contrast 235 and more saturate the cosine amplitude at 255.
    uint8_t a[256], b[256];
    // Contrast 235 and 100000 give identical tables with ends 0 and 255.
    BuildToneTable({0, 0, 0, 10, 235}, a);
    BuildToneTable({0, 0, 0, 10, 100000}, b);
    EXPECT_EQ(memcmp(a, b, 256), 0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[255], 255);
}

TEST(Tone, NonsenseSettingsGiveDefinedTables)
{
    // GAMMA 0 is taken as the linear curve (GAMMA 10).
    uint8_t g0[256], g10[256];
    BuildToneTable({0, 0, 0, 0, 0}, g0);
    BuildToneTable({0, 0, 0, 10, 0}, g10);
    EXPECT_EQ(memcmp(g0, g10, 256), 0);
    // Each set uses extreme or negative values in every field; building the tables must simply
    // complete.
    const ToneCurve extremes[] = {{INT32_MAX, INT32_MAX, INT32_MIN, -5, INT32_MIN},
                                  {INT32_MIN, -100, -100, 1, INT32_MAX},
                                  {0, 0, 0, INT32_MAX, 0},
                                  {0, 255, 0, 1, 0},
                                  {0, -1000000, 0, 3, 0}};
    for (const ToneCurve& c : extremes) BuildToneTable(c, g0);  // no UB (sanitizers watch)
}

}  // namespace
}  // namespace pxtest

namespace pxtest {
namespace {

// The tables over the whole range of every slider, as a digest that the
// 32-bit build's test checks too.
TEST(ToneTable, GridOfCurveSettingsGivesTheReferenceTables)
{
    // Tables built over a grid of every slider's range are reduced to one digest and compared with
    // the stored reference.
    EXPECT_EQ(ToneGridDigest(), kToneGridDigest);
}

}  // namespace
}  // namespace pxtest
