// The shipped 4470RScan.dll under Wine, attached to the virtual scanner by
// PxVirtualScanner.dll, with PixResize.dll from the driver directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "page_expect.h"
#include "px/scan_records.h"
#include "px/settings_path.h"
#include "tone.h"
#include "tone_grid.h"

namespace pxtest {
namespace {

// Resolves an export by name and casts it to the pointer type F through void*. A missing export
// gives a null pointer, which is not checked here.
template <typename F>
F Bind(HMODULE m, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Entry points of 4470RScan.dll, one per export, filled by SetUpTestSuite. Calls go straight
// through these pointers, so each signature must match its export.
struct ScanDll {
    int (*SetScanParams)(int, int, int, int, int, int, int, int, int, int, int, int, ScanNotifyProc);
    int (*GetScanParams)(ScanParams*);
    int (*GetScanInfo)(ScanInfo*);
    int (*GetCapability)(int, int*, int*, int*);
    int (*Start)();
    int (*Read)(unsigned char*, unsigned*, int);
    int (*Stop)();
    int (*Abort)();
    int (*IsPaperEmpty)();
    int (*PaperEmpty)();
    int (*GetBSStatus)(DeviceStatus*);
    int (*GetDevStatus)(DeviceStatus*);
    int (*Calibration)(int);
    int (*GetFWVersion)(char*);
    int (*UpdataOnline)(unsigned char*, int);
};

// Control and inspection exports of PxVirtualScanner.dll: configuration text, the last error, the
// logged command bytes, sheets left, whether the hook attached, and the firmware bytes it kept.
struct Hook {
    int (*Configure)(const char*);
    int (*LastError)(char*, int);
    int (*CommandCount)();
    int (*Command)(int, unsigned char*, int);
    void (*ClearLog)();
    int (*SheetsLeft)();
    int (*Attached)();
    int (*Firmware)(unsigned char*, int);
};

// Kept global because the notify callback is a plain function pointer with no context argument.
std::vector<std::string> g_messages;
ScanDll g_dll;
// On code 0 the library's current ScanInfo message is recorded; other codes are ignored. Tests
// expect an empty list after a clean page and exactly one message after a jam, missing paper or a
// missing scanner.
int CountNotify(int code)
{
    if (code == 0) {
        ScanInfo info;
        g_dll.GetScanInfo(&info);
        g_messages.push_back(info.message);
    }
    return 0;
}

class DllTest : public ::testing::Test {
protected:
    // Loaded once for the whole suite and shared by every test.
    static HMODULE scan, hook, pixresize;
    static Hook h;
    // ini is the settings file the library reads. savedIni and hadIni keep its content from before
    // the suite so TearDownTestSuite can restore it.
    static std::string ini, savedIni;
    static bool hadIni;
    static pxscan::PixResizeApi px;

    // An ASSERT failure here returns from this function early, leaving the later pointers unbound.
    static void SetUpTestSuite()
    {
        // The device library first, the hook afterwards: the hook finds it loaded.
        scan = LoadLibraryA("4470RScan.dll");
        ASSERT_NE(scan, nullptr);
        hook = LoadLibraryA("PxVirtualScanner.dll");
        ASSERT_NE(hook, nullptr);
        ScanDll& d = g_dll;
        d.SetScanParams = Bind<decltype(d.SetScanParams)>(scan, "ScanSetScanParams");
        d.GetScanParams = Bind<decltype(d.GetScanParams)>(scan, "ScanGetScanParams");
        d.GetScanInfo = Bind<decltype(d.GetScanInfo)>(scan, "ScanGetScanInfo");
        d.GetCapability = Bind<decltype(d.GetCapability)>(scan, "ScanGetCapability");
        d.Start = Bind<decltype(d.Start)>(scan, "ScanStart");
        d.Read = Bind<decltype(d.Read)>(scan, "ScanRead");
        d.Stop = Bind<decltype(d.Stop)>(scan, "ScanStop");
        d.Abort = Bind<decltype(d.Abort)>(scan, "ScanAbort");
        d.IsPaperEmpty = Bind<decltype(d.IsPaperEmpty)>(scan, "IsPaperEmpty");
        d.PaperEmpty = Bind<decltype(d.PaperEmpty)>(scan, "ScanPaperEmpty");
        d.GetBSStatus = Bind<decltype(d.GetBSStatus)>(scan, "GetBSStatus");
        d.GetDevStatus = Bind<decltype(d.GetDevStatus)>(scan, "GetDevStatus");
        d.Calibration = Bind<decltype(d.Calibration)>(scan, "ScanCalibration");
        d.GetFWVersion = Bind<decltype(d.GetFWVersion)>(scan, "GetFWVersion");
        d.UpdataOnline = Bind<decltype(d.UpdataOnline)>(scan, "UpdataOnline");
        h.Configure = Bind<decltype(h.Configure)>(hook, "PxVScanConfigure");
        h.LastError = Bind<decltype(h.LastError)>(hook, "PxVScanLastError");
        h.CommandCount = Bind<decltype(h.CommandCount)>(hook, "PxVScanCommandCount");
        h.Command = Bind<decltype(h.Command)>(hook, "PxVScanCommand");
        h.ClearLog = Bind<decltype(h.ClearLog)>(hook, "PxVScanClearLog");
        h.SheetsLeft = Bind<decltype(h.SheetsLeft)>(hook, "PxVScanSheetsLeft");
        h.Attached = Bind<decltype(h.Attached)>(hook, "PxVScanAttached");
        h.Firmware = Bind<decltype(h.Firmware)>(hook, "PxVScanFirmware");

        // Backs up the existing settings file, because WriteSettings and the shipped-settings test
        // overwrite or delete it.
        char path[MAX_PATH + 64];
        ASSERT_TRUE(px::SettingsFilePath(path, sizeof path, false));
        ini = path;
        std::ifstream in(ini, std::ios::binary);
        hadIni = bool(in);
        if (hadIni) {
            std::ostringstream s;
            s << in.rdbuf();
            savedIni = s.str();
        }
        char dir[MAX_PATH + 64];
        ASSERT_TRUE(px::BinaryDirectory(dir, sizeof dir));
        // PixResize.dll is loaded from the driver directory; its four entry points go into px for
        // the expected-page builders.
        pixresize = LoadLibraryA((std::string(dir) + "PixResize.dll").c_str());
        ASSERT_NE(pixresize, nullptr) << "PixResize.dll in the driver directory";
        px.memMode = Bind<PixResizeMemModeProc>(pixresize, "PixResizeMemMode");
        px.appendEx = Bind<AppendImageBlockExProc>(pixresize, "AppendImageBlockEx");
        px.last = Bind<LastImageBlockProc>(pixresize, "LastImageBlock");
        px.grayToBlackWhite = Bind<GrayToBlackWhiteProc>(pixresize, "GrayToBlackWhite");
    }
    // Restores the settings file byte for byte, or deletes it if none existed before the suite.
    static void TearDownTestSuite()
    {
        if (hadIni) {
            std::ofstream out(ini, std::ios::binary | std::ios::trunc);
            out << savedIni;
        } else {
            DeleteFileA(ini.c_str());
        }
    }
    // Every test starts with no collected messages and with CountNotify registered through a fixed
    // parameter set.
    void SetUp() override
    {
        g_messages.clear();
        g_dll.SetScanParams(0, 0, 0, 0, 1, 8, 200, 0, 0, 100, 100, 0, CountNotify);
    }
    // Every configuration gets "sleep=fast;" in front. An ASSERT failure here returns only from
    // this helper, not from the calling test.
    void Configure(const std::string& text)
    {
        ASSERT_EQ(h.Configure(("sleep=fast;" + text).c_str()), 1) << text;
    }
    // Stores the integer as its decimal text under section and key.
    static void Put(const char* section, const char* key, int v)
    {
        WritePrivateProfileStringA(section, key, std::to_string(v).c_str(), ini.c_str());
    }
    // Deleting the file first leaves only the keys written below. The final all-null call flushes
    // the profile cache so the library reads what was written.
    void WriteSettings(const PageSetup& s)
    {
        DeleteFileA(ini.c_str());
        Put("Scan Settings", "res", s.resolution);
        Put("Scan Settings", "pixelType", s.pixelType);
        Put("Scan Settings", "bitDepth", s.pixelType == 2 ? 24 : s.pixelType == 1 ? 8 : 1);
        Put("AreaInPixel", "Flag", 0);
        Put("AreaInPixel", "xPosInPixel", s.x);
        Put("AreaInPixel", "yPosInPixel", s.y);
        Put("AreaInPixel", "widthInPixel", s.width);
        Put("AreaInPixel", "heightInPixel", s.height);
        Put("PICADJUST", "ScanChannel", s.channel);
        Put("IMAGE", "Insert", 1);
        Put("IMAGE", "BlackWhite", s.threshold);
        Put("RCURVE", "GAMMA", 10);
        Put("RCURVE", "Light", 15);
        Put("GCURVE", "GAMMA", 12);
        Put("GCURVE", "Contrast", 40);
        Put("BCURVE", "GAMMA", 9);
        Put("BCURVE", "Shadow", 12);
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());  // flush
    }
    // Rebuilds tone tables from the curve keys in the settings file, with 0 for absent keys.
    // Colour gives three tables in R, G, B order; otherwise there is one table, from GCURVE for
    // channel 1, BCURVE for channel 2 and RCURVE for anything else.
    Tables ToneFor(const PageSetup& s)
    {
        auto curve = [&](const char* sec) {
            pxscan::ToneCurve c;
            c.light = int(GetPrivateProfileIntA(sec, "Light", 0, ini.c_str()));
            c.shadow = int(GetPrivateProfileIntA(sec, "Shadow", 0, ini.c_str()));
            c.highLight = int(GetPrivateProfileIntA(sec, "HighLight", 0, ini.c_str()));
            c.gamma = int(GetPrivateProfileIntA(sec, "GAMMA", 0, ini.c_str()));
            c.contrast = int(GetPrivateProfileIntA(sec, "Contrast", 0, ini.c_str()));
            std::vector<uint8_t> t(256);
            pxscan::BuildToneTable(c, t.data());
            return t;
        };
        if (s.pixelType == 2) return {curve("RCURVE"), curve("GCURVE"), curve("BCURVE")};
        return {curve(s.channel == 1 ? "GCURVE" : s.channel == 2 ? "BCURVE" : "RCURVE")};
    }
    static ScanInfo Info()
    {
        ScanInfo i;
        g_dll.GetScanInfo(&i);
        return i;
    }
    // Fills the page with 0xEE so unwritten bytes show, then calls Read at offset bytesTransferred
    // until it returns nonzero, and returns that result. It gives -1 after 100000 zero results. n
    // starts at 0xFFFFFFFF so a Read that never sets it fails the bound check.
    int ReadPage(std::vector<uint8_t>* page, int rgbOrder)
    {
        page->assign(size_t(Info().imageBytes), 0xEE);
        for (int i = 0; i < 100000; ++i) {
            ScanInfo info = Info();
            unsigned owed = unsigned(info.imageBytes - info.bytesTransferred);
            unsigned n = 0xFFFFFFFF;
            int r = g_dll.Read(page->data() + info.bytesTransferred, &n, rgbOrder);
            EXPECT_LE(n, owed);
            if (r != 0) return r;
        }
        return -1;
    }
    // Command with a null buffer returns the logged command's length; the second call copies its
    // bytes.
    std::vector<std::vector<uint8_t>> Commands()
    {
        std::vector<std::vector<uint8_t>> out;
        for (int i = 0; i < h.CommandCount(); ++i) {
            std::vector<uint8_t> b(size_t(h.Command(i, nullptr, 0)));
            h.Command(i, b.data(), int(b.size()));
            out.push_back(b);
        }
        return out;
    }
};

// Out-of-class definitions of the suite's static members.
HMODULE DllTest::scan, DllTest::hook, DllTest::pixresize;
Hook DllTest::h;
std::string DllTest::ini, DllTest::savedIni;
bool DllTest::hadIni;
pxscan::PixResizeApi DllTest::px;

// The 32-bit build's tone tables equal the native build's over the range of
// every curve slider.
TEST(Tone32, GridOfCurveSettingsGivesTheReferenceTables)
{
    // A digest of tone tables over a grid of curve settings must equal the stored reference value.
    EXPECT_EQ(ToneGridDigest(), kToneGridDigest);
}

TEST_F(DllTest, HookAttachesAndOtherFilesPassThrough)
{
    // With devices=- no scanner is present and GetDevStatus returns 1. Once a page is configured
    // it returns 0 with state 0x08.
    EXPECT_EQ(h.Attached(), 1);
    Configure("devices=-");
    DeviceStatus s;
    EXPECT_EQ(g_dll.GetDevStatus(&s), 1);
    Configure("pages=@test:60x60");
    EXPECT_EQ(g_dll.GetDevStatus(&s), 0);
    EXPECT_EQ(s.state, 0x08);
    // The settings file is read through the untouched file calls.
    WriteSettings(PageSetup());
    ASSERT_EQ(g_dll.Start(), 0);
    ScanParams p;
    g_dll.GetScanParams(&p);
    EXPECT_EQ(p.widthInPixel, 64);
    g_dll.Abort();
    g_dll.Stop();
    // Unparsable configuration is rejected with 0 and leaves a nonempty error text.
    EXPECT_EQ(h.Configure("nonsense"), 0);
    char err[200];
    EXPECT_GT(h.LastError(err, sizeof err), 0);
}

TEST_F(DllTest, ProgrammingBytesOnTheWire)
{
    Configure("pages=@test:200x200");
    PageSetup s;
    s.resolution = 300, s.pixelType = 1, s.channel = 2, s.x = 90, s.y = 30, s.width = 1500, s.height = 60;
    WriteSettings(s);
    ASSERT_EQ(g_dll.Start(), 0);
    using B = std::vector<uint8_t>;
    // Expected order: optical mode, colour mode (grey: 0, 8), channel (2: 0, 0, 1), window, start
    // feed. In the window x = 90 is sent as 90. Width 1500, y 30 and height 60 arrive as 1000 (E8
    // 03), 20 and 40, two thirds of the settings at 300 dpi.
    EXPECT_EQ(Commands(), (std::vector<B>{{0x1A, 0x55, 8, 0},
                                          {0x1A, 0x53, 0, 8, 0},
                                          {0x1A, 0x54, 0, 0, 1, 0},
                                          {0x1A, 0x52, 90, 0, 0xE8, 0x03, 20, 0, 40, 0},
                                          {0x1A, 0x40, 0x01}}));
    g_dll.Abort();
    g_dll.Stop();
}

TEST_F(DllTest, PagesAtEveryResolutionAndType)
{
    // Resolution, pixel type, area, channel, RGB order, threshold and the virtual scanner's block
    // size. Each colour case appears twice so that order 1 and order 2 are both read.
    struct Case {
        int res, type, x, y, w, h, channel, order, threshold, block;
    } cases[] = {
        {200, 1, 4, 3, 61, 40, 1, 2, 128, 7},   {200, 2, 0, 0, 50, 30, 0, 1, 128, 9},
        {200, 2, 0, 0, 50, 30, 0, 2, 128, 9},   {200, 0, 1, 0, 70, 33, 2, 2, 100, 8},
        {400, 1, 20, 10, 90, 60, 0, 2, 128, 16}, {400, 2, 0, 0, 77, 41, 1, 1, 128, 11},
        {400, 2, 0, 0, 77, 41, 1, 2, 128, 11}, {400, 0, 5, 5, 95, 50, 1, 2, 140, 13},
        {300, 1, 30, 9, 90, 60, 1, 2, 128, 7},  {300, 2, 0, 0, 91, 45, 0, 1, 128, 6},
        {300, 2, 0, 0, 91, 45, 0, 2, 128, 6},  {300, 0, 3, 3, 100, 72, 1, 2, 120, 10},
        {600, 1, 60, 30, 120, 90, 2, 2, 128, 12}, {600, 2, 0, 0, 120, 60, 1, 1, 128, 9},
        {600, 2, 0, 0, 120, 60, 1, 2, 128, 9}, {600, 0, 6, 0, 150, 96, 0, 2, 90, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.res) + " dpi type " + std::to_string(c.type) + " order " +
                     std::to_string(c.order));
        Configure("pages=@test:180x150;block=" + std::to_string(c.block));
        PageSetup s;
        s.resolution = c.res, s.pixelType = c.type, s.x = c.x, s.y = c.y, s.width = c.w, s.height = c.h;
        s.channel = c.channel, s.rgbOrder = c.order, s.threshold = c.threshold;
        WriteSettings(s);
        ASSERT_EQ(g_dll.Start(), 0);
        std::vector<uint8_t> page;
        // Result 2 marks a completed page.
        ASSERT_EQ(ReadPage(&page, c.order), 2) << Info().message;
        g_dll.Stop();
        std::vector<uint8_t> expected = ExpectedPage(vscan::GenerateTestPage(180, 150, 0), s, ToneFor(s), px);
        ASSERT_EQ(page.size(), expected.size());
        size_t bpl = size_t(Info().bytesPerLine);
        // Comparing row by row lets a failure name the first differing row.
        for (size_t row = 0; row * bpl < page.size(); ++row)
            ASSERT_TRUE(std::equal(page.begin() + row * bpl, page.begin() + (row + 1) * bpl,
                                   expected.begin() + row * bpl))
                << "row " << row;
        // A clean page raises no code-0 notification.
        EXPECT_TRUE(g_messages.empty());
    }
}

// A representative part of the native reference table through the shipped
// DLLs: each page, scanned from the package's own settings file, equals row
// for row the whole page run at once (black and white with the shipped
// automatic method: the grey page converted in the rows each read delivered).
TEST_F(DllTest, PagesFromTheShippedSettingsEqualTheWholePageReference)
{
    // kBwFixed thresholds at 128. kBwShipped keeps the shipped BlackWhite value 4, whose result
    // depends on how rows were grouped per read.
    enum Kind { kBwFixed, kBwShipped, kGrey, kColour };
    struct Case {
        int res, kind, insert;
        // Comma-separated block sizes passed to the virtual scanner as block=.
        const char* blocks;
        int height = 300;  // 299 and 301: not a whole number of device lines
    } cases[] = {
        {300, kBwFixed, 2, "64"},        {300, kBwShipped, 2, "1,64"},    {600, kBwFixed, 3, "5,1,90,2,17,3,64"},
        {600, kBwShipped, 3, "2,64"},    {200, kBwShipped, 2, "64"},      {400, kBwFixed, 1, "100000"},
        {300, kGrey, 2, "200,1"},        {600, kGrey, 3, "1,64"},         {300, kColour, 3, "2,64"},
        {600, kColour, 2, "200,1"},      {400, kColour, 3, "64"},         {200, kGrey, 2, "5,1,90,2,17,3,64"},
        {300, kBwFixed, 2, "64", 301},   {600, kGrey, 3, "1,64", 299},    {300, kColour, 2, "200,1", 299},
        {600, kBwShipped, 2, "5,1,90,2,17,3,64", 301},
    };
    // Wine's Z: drive reaches the host file system, where PX_SHIPPED_INI lies.
    const std::string shipped = std::string("Z:") + PX_SHIPPED_INI;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.res) + " dpi kind " + std::to_string(c.kind) + " Insert " +
                     std::to_string(c.insert) + " blocks " + c.blocks + " rows " + std::to_string(c.height));
        ASSERT_TRUE(CopyFileA(shipped.c_str(), ini.c_str(), FALSE)) << shipped;
        // The kBwShipped cases rely on the shipped file carrying BlackWhite=4.
        ASSERT_EQ(GetPrivateProfileIntA("IMAGE", "BlackWhite", 0, ini.c_str()), 4u);
        PageSetup s;
        s.resolution = c.res;
        s.pixelType = c.kind == kColour ? 2 : c.kind == kGrey ? 1 : 0;
        // Position, width and channel come from the shipped file. Only resolution, type, bit
        // depth, height, Insert and BlackWhite are overwritten below.
        s.x = int(GetPrivateProfileIntA("AreaInPixel", "xPosInPixel", 0, ini.c_str()));
        s.y = int(GetPrivateProfileIntA("AreaInPixel", "yPosInPixel", 0, ini.c_str()));
        s.width = int(GetPrivateProfileIntA("AreaInPixel", "widthInPixel", 0, ini.c_str()));
        s.height = c.height;
        s.channel = int(GetPrivateProfileIntA("PICADJUST", "ScanChannel", 0, ini.c_str()));
        s.rgbOrder = 2;
        s.insert = c.insert;
        s.threshold = c.kind == kBwFixed ? 128 : 4;
        Put("Scan Settings", "res", s.resolution);
        Put("Scan Settings", "pixelType", s.pixelType);
        Put("Scan Settings", "bitDepth", c.kind == kColour ? 24 : c.kind == kGrey ? 8 : 1);
        Put("AreaInPixel", "heightInPixel", s.height);
        Put("IMAGE", "Insert", s.insert);
        Put("IMAGE", "BlackWhite", s.threshold);
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
        Configure(std::string("pages=@test:1680x400;block=") + c.blocks);
        ASSERT_EQ(g_dll.Start(), 0);
        const size_t bpl = size_t(Info().bytesPerLine);
        std::vector<uint8_t> page(size_t(Info().imageBytes), 0xEE);
        std::vector<int> rowsPerRead;
        int r = 0;
        // n starts at 0 here, and the loop ends at the first nonzero result.
        for (int i = 0; i < 100000 && r == 0; ++i) {
            ScanInfo info = Info();
            unsigned n = 0;
            r = g_dll.Read(page.data() + info.bytesTransferred, &n, s.rgbOrder);
            ASSERT_LE(n, unsigned(info.imageBytes - info.bytesTransferred));
            // Records rows per read; for example a read of 3 * bpl bytes records 3.
            // ThresholdInGroups converts the grey reference over these same groups.
            if (n) rowsPerRead.push_back(int(n / bpl));
        }
        ASSERT_EQ(r, 2) << Info().message;
        EXPECT_EQ(Info().bytesTransferred, Info().imageBytes);
        g_dll.Stop();
        const vscan::Image sheet = vscan::GenerateTestPage(1680, 400, 0);
        // For kBwShipped the reference is the grey page thresholded in the recorded groups; every
        // other kind uses the whole-page reference.
        std::vector<uint8_t> expected = c.kind == kBwShipped
                                            ? ThresholdInGroups(ExpectedGrey(sheet, s, ToneFor(s), px), s, rowsPerRead, px)
                                            : ExpectedPage(sheet, s, ToneFor(s), px);
        ASSERT_EQ(page.size(), expected.size());
        // Counts mismatched rows rather than stopping at the first, so the report shows how many
        // rows differ.
        int wrong = 0;
        for (size_t row = 0; row * bpl < page.size(); ++row)
            wrong += !std::equal(page.begin() + row * bpl, page.begin() + (row + 1) * bpl, expected.begin() + row * bpl);
        EXPECT_EQ(wrong, 0) << "of " << page.size() / bpl << " rows";
        EXPECT_TRUE(g_messages.empty());
    }
}

TEST_F(DllTest, AbortAndErrorMidPage)
{
    PageSetup s;
    s.resolution = 300, s.pixelType = 0, s.width = 90, s.height = 90;
    WriteSettings(s);
    Configure("pages=@test:100x100,@test:100x100;block=6");
    ASSERT_EQ(g_dll.Start(), 0);
    std::vector<uint8_t> buf(size_t(Info().imageBytes));
    unsigned n;
    // One Read inside the first page returns 0, so more data is still owed.
    ASSERT_EQ(g_dll.Read(buf.data(), &n, 2), 0);
    EXPECT_EQ(g_dll.Abort(), 0);
    // After Abort, IsPaperEmpty reports 1 and the next Read returns 3.
    EXPECT_EQ(g_dll.IsPaperEmpty(), 1);
    EXPECT_EQ(g_dll.Read(buf.data() + Info().bytesTransferred, &n, 2), 3);
    g_dll.Stop();
    // After Stop, with the second sheet still loaded, IsPaperEmpty returns 0.
    EXPECT_EQ(g_dll.IsPaperEmpty(), 0);

    // A jam at block 4 makes ReadPage return 1 and raise one kPaperJam message.
    Configure("pages=@test:100x100;block=6;fault=jam@block4");
    ASSERT_EQ(g_dll.Start(), 0);
    std::vector<uint8_t> page;
    EXPECT_EQ(ReadPage(&page, 2), 1);
    EXPECT_EQ(g_messages, std::vector<std::string>{kPaperJam});
    EXPECT_EQ(g_dll.IsPaperEmpty(), 1);  // the abort flag is set
    EXPECT_EQ(g_dll.Read(page.data(), &n, 2), 3);
    g_dll.Stop();

    g_messages.clear();
    Configure("pages=@test:100x100;sheets=0");
    // With no sheets Start returns 1 with one kNoPaper message; with no device it reports
    // kNoScanner.
    EXPECT_EQ(g_dll.Start(), 1);
    EXPECT_EQ(g_messages, std::vector<std::string>{kNoPaper});
    g_dll.Stop();
    g_messages.clear();
    Configure("devices=-");
    EXPECT_EQ(g_dll.Start(), 1);
    EXPECT_EQ(g_messages, std::vector<std::string>{kNoScanner});
}

TEST_F(DllTest, CalibrationFirmwareAndStatus)
{
    Configure("state=noready");
    // Without the ready state Calibration(1) returns 3, yet the first logged command is still
    // optical mode 8.
    EXPECT_EQ(g_dll.Calibration(1), 3);
    EXPECT_EQ(Commands().at(0), (std::vector<uint8_t>{0x1A, 0x55, 8, 0}));
    Configure("state=calibready;calib=0,3,1");
    EXPECT_EQ(g_dll.Calibration(0), 0);
    int rounds = 0;
    // Counts the logged calibration-state queries; with calib=0,3,1 there must be three.
    for (auto& c : Commands()) rounds += c == std::vector<uint8_t>{0x1B, 0x45};
    EXPECT_EQ(rounds, 3);

    Configure("fw=PX4470R V9.87 build");
    char text[16];
    EXPECT_EQ(g_dll.GetFWVersion(text), 1);
    // A firmware text longer than the buffer comes back cut to 15 characters plus the terminator.
    EXPECT_STREQ(text, "PX4470R V9.87 b");
    unsigned char data[] = {0x1A, 0x5B, 0x7D, 1, 2, 3, 4};
    EXPECT_EQ(g_dll.UpdataOnline(data, sizeof data), 1);
    unsigned char kept[16];
    // The hook keeps the bytes handed to UpdataOnline; Firmware returns their count, 7, and copies
    // them out.
    ASSERT_EQ(h.Firmware(kept, sizeof kept), int(sizeof data));
    EXPECT_EQ(memcmp(kept, data, sizeof data), 0);

    int values[4], count;
    // Capability 4 with a null first pointer returns 0 and puts 1680 in the first value.
    EXPECT_EQ(g_dll.GetCapability(4, nullptr, values, &count), 0);
    EXPECT_EQ(values[0], 1680);
}

}  // namespace
}  // namespace pxtest
