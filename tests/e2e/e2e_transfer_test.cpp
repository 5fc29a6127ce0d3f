// The first scan end to end under Wine: this program is a TWAIN application; it talks to our
// TWAIN_32.DLL, which loads the installed 4470RTwain.ds, which drives the real 4470RScan.dll
// and PixResize.dll, whose USB traffic the virtual PX-4470R (loaded into this process) answers.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_support.h"

using namespace e2e;

namespace {

// The scan windows used for whole pages, per resolution (multiples of 3 at 300 and 600 dpi).
ScanSetup SetupFor(int resolution, int pixelType)
{
    ScanSetup s;
    s.resolution = resolution;
    s.pixelType = pixelType;
    switch (resolution) {
    case 300: s.x = 9, s.y = 6, s.width = 315, s.height = 225; break;
    case 400: s.x = 12, s.y = 6, s.width = 420, s.height = 300; break;
    case 600: s.x = 18, s.y = 9, s.width = 630, s.height = 450; break;
    default: s.x = 6, s.y = 3, s.width = 210, s.height = 150; break;
    }
    s.channel = 1;
    s.red.gamma = 10;
    s.green.gamma = 12;
    s.green.light = 5;
    s.blue.gamma = 8;
    s.blue.shadow = 4;
    return s;
}

enum class Mech { Native, Memory, File };
const char* MechName(Mech m) { return m == Mech::Native ? "native" : m == Mech::Memory ? "memory" : "file"; }

class EndToEnd : public SheetsTest {
protected:
    TW_UINT16 Transfer(Mech m, Image* out)
    {
        if (m == Mech::Native) return app_.Native(out);
        if (m == Mech::Memory) return app_.Memory(65536, out, nullptr);
        return app_.File(folder_ + "transfer.bmp", out);
    }
};

typedef int(__cdecl* TwainAbortProc)();
typedef int(__cdecl* TwainPreviewProc)(HGLOBAL*);

// Aborts the scan from inside the transfer once the progress bar passes a position, as the
// settings window's close button would.
WNDPROC g_barProc = nullptr;
TwainAbortProc g_abort = nullptr;
int g_abortAt = 0;
int g_aborts = 0;

LRESULT CALLBACK AbortingBar(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // Mid-page only: the end of the bar is no longer mid-page.
    if (m == PBM_SETPOS && static_cast<int>(w) >= g_abortAt && static_cast<int>(w) < 100 && g_aborts == 0) {
        ++g_aborts;
        g_abort();
    }
    return CallWindowProcW(g_barProc, h, m, w, l);
}

void AbortWhenBarReaches(HMODULE source, int position)
{
    HWND window = FindProgressWindow();
    ASSERT_NE(nullptr, window);
    HWND bar = GetDlgItem(window, 1026);
    g_abort = reinterpret_cast<TwainAbortProc>(reinterpret_cast<void*>(GetProcAddress(source, "TwainAbort")));
    ASSERT_NE(nullptr, g_abort);
    g_abortAt = position;
    g_aborts = 0;
    g_barProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AbortingBar)));
}

}  // namespace

TEST_F(EndToEnd, WholePagesAtEveryResolutionPixelTypeAndMechanism)
{
    for (int res : {200, 300, 400, 600}) {
        for (int type : {0, 1, 2}) {
            ScanSetup s = SetupFor(res, type);
            Image expected;
            std::string error;
            ASSERT_TRUE(ExpectedScan(pages_[0], s, &expected, &error)) << error;
            for (Mech m : {Mech::Native, Mech::Memory, Mech::File}) {
                SCOPED_TRACE(testing::Message() << res << " dpi, pixel type " << type << ", " << MechName(m));
                ASSERT_NO_FATAL_FAILURE(Begin(s, {0}));
                TW_IMAGEINFO info;
                ASSERT_EQ(TWRC_SUCCESS, app_.ImageInfo(&info));
                EXPECT_EQ(res, info.XResolution.Whole);
                EXPECT_EQ(s.width, info.ImageWidth);
                EXPECT_EQ(s.height, info.ImageLength);
                EXPECT_EQ(type, info.PixelType);
                Image got;
                ASSERT_EQ(TWRC_XFERDONE, Transfer(m, &got));
                EXPECT_EQ("", Compare(expected, got));
                HWND progress = FindProgressWindow();
                ASSERT_NE(nullptr, progress);
                EXPECT_EQ(std::string("传输模式 :   ") + (m == Mech::Native ? "Native" : m == Mech::Memory ? "Memory" : "File"),
                          WindowTextUtf8(GetDlgItem(progress, 1027)));
                EXPECT_FALSE(IsWindowVisible(progress));  // hidden at the end of the page
                int count = -1;
                EXPECT_EQ(TWRC_SUCCESS, app_.EndXfer(&count));
                EXPECT_EQ(0, count);
                EXPECT_TRUE(TakeMessageBoxTexts().empty());
                app_.CloseAll();
            }
        }
    }
}

TEST_F(EndToEnd, MemoryStripsOfTheTransferFigures)
{
    // 200 dpi grey, 1680 wide, 65536-byte buffer, blocks of 100 lines: 39, 39 and 22 rows.
    ScanSetup s = SetupFor(200, 1);
    s.x = 0, s.y = 0, s.width = 1680, s.height = 200;
    ASSERT_NO_FATAL_FAILURE(Begin(s, {0}, ";block=100"));
    Image got;
    std::vector<TwainApp::Strip> strips;
    ASSERT_EQ(TWRC_XFERDONE, app_.Memory(65536, &got, &strips));
    ASSERT_GE(strips.size(), 3u);
    uint32_t rows[3] = {39, 39, 22}, offsets[3] = {0, 39, 78};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i], strips[i].rows) << i;
        EXPECT_EQ(offsets[i], strips[i].yOffset) << i;
        EXPECT_EQ(rows[i] * 1680, strips[i].bytesWritten) << i;
        EXPECT_EQ(1680u, strips[i].bytesPerRow);
        EXPECT_EQ(1680u, strips[i].columns);
    }
    Image expected;
    std::string error;
    ASSERT_TRUE(ExpectedScan(pages_[0], s, &expected, &error)) << error;
    EXPECT_EQ("", Compare(expected, got));
}

TEST_F(EndToEnd, MemoryAtThreeHundredDpiGivesThreeRowsForTwoLines)
{
    // 2520 wide at 300 dpi: 1680 device bytes a line; each block of 100 lines becomes 150 rows.
    ScanSetup s = SetupFor(300, 1);
    s.x = 0, s.y = 0, s.width = 2520, s.height = 300;
    ASSERT_NO_FATAL_FAILURE(Begin(s, {0}, ";block=100"));
    Image got;
    std::vector<TwainApp::Strip> strips;
    ASSERT_EQ(TWRC_XFERDONE, app_.Memory(12240000, &got, &strips));
    uint32_t total = 0;
    for (const TwainApp::Strip& st : strips) {
        EXPECT_LE(st.rows, 150u + 4);
        total += st.rows;
    }
    EXPECT_EQ(300u, total);
    Image expected;
    std::string error;
    ASSERT_TRUE(ExpectedScan(pages_[0], s, &expected, &error)) << error;
    EXPECT_EQ("", Compare(expected, got));
}

TEST_F(EndToEnd, MemoryShortPageIsPaddedAndOneRowBuffersCountUp)
{
    // With no line beyond the window the device library drops the page's last line: the page
    // arrives one row short and the transfer pads it with a zero row.
    ScanSetup s = SetupFor(200, 1);
    s.height = 100;
    ASSERT_NO_FATAL_FAILURE(Begin(s, {0}, ";block=20;extra=0"));
    Image got;
    std::vector<TwainApp::Strip> strips;
    uint32_t row = 212;  // bytes per row of a 210-pixel grey row
    ASSERT_EQ(TWRC_XFERDONE, app_.Memory(row, &got, &strips));
    ASSERT_EQ(101u, strips.size());
    for (uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(1u, strips[i].rows) << i;
        EXPECT_EQ(i, strips[i].yOffset) << i;
        EXPECT_EQ(row, strips[i].bytesWritten) << i;
    }
    EXPECT_EQ(0u, strips[100].bytesWritten);
    EXPECT_EQ(0u, strips[100].rows);
    for (int32_t c = 0; c < 210; ++c) ASSERT_EQ(0, got.Row(99)[c]);
    Image expected;
    std::string error;
    ASSERT_TRUE(ExpectedScan(pages_[0], s, &expected, &error)) << error;
    EXPECT_EQ("", Compare(expected, got, 99));
}

TEST_F(EndToEnd, FeederOfThreeSheets)
{
    ScanSetup s = SetupFor(200, 1);
    ASSERT_NO_FATAL_FAILURE(Begin(s, {0, 1, 2}));
    for (int sheet = 0; sheet < 3; ++sheet) {
        SCOPED_TRACE(sheet);
        Image got, expected;
        std::string error;
        ASSERT_EQ(TWRC_XFERDONE, app_.Native(&got));
        ASSERT_TRUE(ExpectedScan(pages_[sheet], s, &expected, &error)) << error;
        EXPECT_EQ("", Compare(expected, got));
        HWND progress = FindProgressWindow();
        ASSERT_NE(nullptr, progress);
        EXPECT_EQ("第 " + std::to_string(sheet + 1) + "页", WindowTextUtf8(progress));
        int count = -1;
        ASSERT_EQ(TWRC_SUCCESS, app_.EndXfer(&count));
        EXPECT_EQ(sheet < 2 ? 1 : 0, count);
    }
    EXPECT_EQ(0, VirtualScannerSheetsLeft());
}

TEST_F(EndToEnd, AbortInMidPageCancelsAndAsksToClose)
{
    for (Mech m : {Mech::Native, Mech::Memory}) {
        SCOPED_TRACE(MechName(m));
        // A page at a scanner's pace, long enough for the bar to move (it repaints at most ten
        // times a second).
        ASSERT_NO_FATAL_FAILURE(Begin(SetupFor(200, 1), {0, 1}, ";pace=300"));
        AbortWhenBarReaches(app_.SourceModule(), 30);
        Image got;
        EXPECT_EQ(TWRC_CANCEL, Transfer(m, &got));
        EXPECT_EQ(1, g_aborts);
        std::vector<TW_UINT16> events = app_.Pump(300, false);
        bool closeRequest = false;
        for (TW_UINT16 e : events) closeRequest |= e == MSG_CLOSEDSREQ;
        // The native transfer asks the application to close the source after an abort.
        EXPECT_EQ(m == Mech::Native, closeRequest);
        app_.CloseAll();
    }
}

TEST_F(EndToEnd, DeviceErrorInMidPageThenTheNextPageScans)
{
    ScanSetup s = SetupFor(200, 1);
    ASSERT_NO_FATAL_FAILURE(Begin(s, {0, 1}, ";fault=jam@block2"));
    Image got;
    EXPECT_EQ(TWRC_CANCEL, app_.Native(&got));
    std::vector<std::string> texts = TakeMessageBoxTexts();
    for (int i = 0; i < 40 && texts.empty(); ++i) {
        Sleep(50);
        texts = TakeMessageBoxTexts();
    }
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("塞纸", texts[0]);  // paper jam
    // After a device error the feeder counts as empty until a new scan starts.
    int count = -1;
    EXPECT_EQ(TWRC_SUCCESS, app_.EndXfer(&count));
    EXPECT_EQ(0, count);

    // The user clears the jam; the sheet left in the feeder scans normally.
    std::string error;
    ASSERT_TRUE(VirtualScannerConfigure("pages=" + pagePaths_[1] + ";block=32", &error)) << error;
    EXPECT_EQ(TWRC_SUCCESS, app_.Disable());
    ASSERT_TRUE(app_.EnableWithoutUi());
    ASSERT_EQ(TWRC_XFERDONE, app_.Native(&got));
    Image expected;
    ASSERT_TRUE(ExpectedScan(pages_[1], s, &expected, &error)) << error;
    EXPECT_EQ("", Compare(expected, got));
    EXPECT_TRUE(TakeMessageBoxTexts().empty());
}

TEST_F(EndToEnd, SmoothingOnlyForGreyNativePagesAt300Dpi)
{
    struct Case {
        int res, type, smooth;
        Mech mech;
        bool smoothed;
    } cases[] = {
        {300, 1, 1, Mech::Native, true},  {300, 1, 2, Mech::Native, true},  {300, 1, 3, Mech::Native, true},
        {300, 1, 4, Mech::Native, true},  {300, 1, 0, Mech::Native, false}, {300, 1, 5, Mech::Native, false},
        {200, 1, 2, Mech::Native, false}, {300, 2, 1, Mech::Native, false}, {300, 0, 1, Mech::Native, false},
        {300, 1, 1, Mech::Memory, false}, {300, 1, 1, Mech::File, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.res << "/" << c.type << "/" << c.smooth << "/" << MechName(c.mech));
        ScanSetup s = SetupFor(c.res, c.type);
        s.smooth = c.smooth;
        Image expected;
        std::string error;
        ASSERT_TRUE(ExpectedScan(pages_[2], s, &expected, &error)) << error;
        if (c.smoothed) ReferenceSmooth(&expected, c.smooth);
        ASSERT_NO_FATAL_FAILURE(Begin(s, {2}));
        Image got;
        ASSERT_EQ(TWRC_XFERDONE, Transfer(c.mech, &got));
        EXPECT_EQ("", Compare(expected, got));
        app_.CloseAll();
    }
}

TEST_F(EndToEnd, FileNameInAMissingFolder)
{
    ASSERT_NO_FATAL_FAILURE(Begin(SetupFor(200, 1), {0}));
    TW_SETUPFILEXFER setup = {};
    std::string name = folder_ + "no-such-folder\\page.bmp";
    strcpy(setup.FileName, name.c_str());
    setup.Format = TWFF_BMP;
    EXPECT_EQ(TWRC_FAILURE, app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup));
    EXPECT_EQ(TWCC_BADVALUE, app_.ConditionCode());
    TW_SETUPFILEXFER current = {};
    EXPECT_EQ(TWRC_SUCCESS, app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &current));
    EXPECT_EQ(name, current.FileName);
    EXPECT_EQ(TWFF_BMP, current.Format);
    // The transfer to that name cannot create the file: the page is cancelled and the
    // source stays ready for a transfer.
    EXPECT_EQ(TWRC_CANCEL, app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(name.c_str()));
}

TEST_F(EndToEnd, PreviewAndCancelledPreview)
{
    ScanSetup s = SetupFor(300, 1);
    s.smooth = 3;  // a preview is never smoothed
    ASSERT_NO_FATAL_FAILURE(Begin(s, {0, 1}, ";pace=300"));  // slow enough for the bar to move
    auto preview = reinterpret_cast<TwainPreviewProc>(
        reinterpret_cast<void*>(GetProcAddress(app_.SourceModule(), "TwainPreview")));
    ASSERT_NE(nullptr, preview);
    HGLOBAL bitmap = nullptr;
    ASSERT_EQ(0, preview(&bitmap));
    ASSERT_NE(nullptr, bitmap);
    Image got, expected;
    std::string error;
    const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(bitmap));
    ASSERT_TRUE(ImageFromDib(dib, GlobalSize(bitmap), &got, &error)) << error;
    GlobalUnlock(bitmap);
    GlobalFree(bitmap);
    ASSERT_TRUE(ExpectedScan(pages_[0], s, &expected, &error)) << error;
    EXPECT_EQ("", Compare(expected, got));

    AbortWhenBarReaches(app_.SourceModule(), 20);
    HGLOBAL untouched = reinterpret_cast<HGLOBAL>(0x1234);
    EXPECT_EQ(3, preview(&untouched));
    EXPECT_EQ(reinterpret_cast<HGLOBAL>(0x1234), untouched);
}

TEST_F(EndToEnd, PagesWithoutRowsOrColumns)
{
    {
        // Height 0: imageBytes 0 reaches the progress callback; the transfer ends cleanly.
        ScanSetup s = SetupFor(200, 1);
        s.height = 0;
        ASSERT_NO_FATAL_FAILURE(Begin(s, {0}));
        Image got;
        TW_UINT16 rc = app_.Native(&got);
        EXPECT_TRUE(rc == TWRC_XFERDONE || rc == TWRC_CANCEL) << rc;
        app_.CloseAll();
    }
    {
        // Width 0 in the settings: whatever the device library makes of it, the memory transfer
        // ends without writing past the application's buffer.
        ScanSetup s = SetupFor(200, 1);
        s.width = 0;
        ASSERT_NO_FATAL_FAILURE(Begin(s, {0}));
        Image got;
        TW_UINT16 rc = app_.Memory(4096, &got, nullptr);
        EXPECT_TRUE(rc == TWRC_XFERDONE || rc == TWRC_CANCEL) << rc;
    }
}

TEST_F(EndToEnd, ScanningToolWritesEverySheetInEachMechanism)
{
    ScanSetup s = SetupFor(300, 2);
    ASSERT_TRUE(WriteSettings(s));
    std::string pages = pagePaths_[0] + "," + pagePaths_[1];
    for (const char* mech : {"native", "memory", "file"}) {
        SCOPED_TRACE(mech);
        std::string out = folder_ + "tool-" + mech;
        CreateDirectoryA(out.c_str(), nullptr);
        // The memory transfer as a TWAIN 2 application: the source manager hands its entry
        // points to the source, whose notifications go through them.
        std::string twain2 = std::string(mech) == "memory" ? " --twain2" : "";
        std::string cmd = "pxvscan.exe --pages " + pages + " -- pxscan.exe -q" + twain2 + " -d 4470R -x " + mech +
                          " -r 300 -m color -o " + out + "\\p%d.bmp";
        ASSERT_EQ(0, RunProgram(cmd));
        for (int sheet = 0; sheet < 2; ++sheet) {
            Image got, expected;
            std::string error;
            ASSERT_TRUE(ReadBmpFile(out + "\\p" + std::to_string(sheet + 1) + ".bmp", &got, &error)) << error;
            ASSERT_TRUE(ExpectedScan(pages_[sheet], s, &expected, &error)) << error;
            EXPECT_EQ("", Compare(expected, got));
        }
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((out + "\\p3.bmp").c_str()));
    }
    // Bad usage and a failed scan (no scanner at all) end with their exit codes.
    EXPECT_EQ(2, RunProgram("pxscan.exe --xfer carrier-pigeon"));
    EXPECT_EQ(1, RunProgram("pxvscan.exe --devices - -- pxscan.exe -q --timeout 5 -o " + folder_ + "none%d.bmp"));
}

// What the scanning tool prints: names as UTF-8 when its output is redirected (the source's
// code-page-936 product name included), what each source is, and why an open failed.
TEST_F(EndToEnd, ScanningToolListsTheSourcesAndSaysWhyAnOpenFailed)
{
    const std::string product = "\xe9\x9f\xa6\xe5\xb0\x94\xe7\x8e\x9b" "4470R"
                                "\xe7\xa8\x8e\xe5\x8a\xa1\xe5\x8f\x91\xe7\xa5\xa8\xe6\x89\xab\xe6\x8f\x8f\xe4\xbb\xaa";
    for (bool twain2 : {false, true}) {
        SCOPED_TRACE(twain2 ? "TWAIN 2" : "TWAIN 1.x");
        std::string out;
        ASSERT_EQ(0, RunProgram(std::string("pxscan.exe -L") + (twain2 ? " --twain2" : ""), 60000, &out));
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());  // text-mode line ends
        EXPECT_NE(out.find(product + "  (default)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("    made by TWAIN Working Group, family TWAIN\n"), std::string::npos) << out;
        EXPECT_NE(out.find("    version 1.603 (Version 1.01 01/05/2009), protocol 1.7, a TWAIN 2 source, images\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("source manager TWAIN_32.DLL (TWAIN 2 mode)\n") != std::string::npos, twain2) << out;
    }

    // A source that refuses to open, alone in a tree of its own.
    std::string tree = folder_ + "refusing";
    CreateDirectoryA(tree.c_str(), nullptr);
    std::string refusing = tree + "\\refuse.ds";
    ASSERT_TRUE(CopyFileA("dsm_fake_source.ds", refusing.c_str(), FALSE));
    SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", tree.c_str());
    std::string out;
    EXPECT_EQ(1, RunProgram("pxscan.exe -q", 60000, &out));
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", nullptr);
    DeleteFileA(refusing.c_str());
    RemoveDirectoryA(tree.c_str());
    EXPECT_EQ(out, "pxscan: cannot open the data source \"refuse.ds\": general failure (condition code 1)\n");
    EXPECT_EQ(out.find("success"), std::string::npos);
}

TEST_F(EndToEnd, TransferTripletsOutsideTheirStates)
{
    ASSERT_TRUE(WriteSettings(SetupFor(200, 1)));
    std::string error;
    ASSERT_TRUE(VirtualScannerConfigure("pages=" + pagePaths_[0], &error)) << error;
    ASSERT_TRUE(app_.OpenManager());
    ASSERT_TRUE(app_.OpenSource());  // state 4
    TW_IMAGEINFO info;
    EXPECT_EQ(TWRC_FAILURE, app_.ImageInfo(&info));
    EXPECT_EQ(TWCC_SEQERROR, app_.ConditionCode());
    TW_IMAGEMEMXFER mem = {};
    EXPECT_EQ(TWRC_FAILURE, app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mem));
    EXPECT_EQ(TWCC_SEQERROR, app_.ConditionCode());
    EXPECT_EQ(TWRC_FAILURE, app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr));
    EXPECT_EQ(TWCC_SEQERROR, app_.ConditionCode());

    // The file set-up before any name is set, its default, and an unserved message.
    TW_SETUPFILEXFER setup;
    memset(&setup, 'x', sizeof setup);
    EXPECT_EQ(TWRC_SUCCESS, app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup));
    EXPECT_STREQ("", setup.FileName);
    EXPECT_EQ(TWFF_BMP, setup.Format);
    EXPECT_EQ(0, setup.VRefNum);
    EXPECT_EQ(TWRC_SUCCESS, app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETDEFAULT, &setup));
    EXPECT_STREQ("c:\\twain.bmp", setup.FileName);
    EXPECT_EQ(TWRC_FAILURE, app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, &setup));
    EXPECT_EQ(TWCC_BADPROTOCOL, app_.ConditionCode());

    ASSERT_TRUE(app_.EnableWithoutUi());
    Image got;
    ASSERT_EQ(TWRC_XFERDONE, app_.Native(&got));  // state 7
    TW_UINTPTR handle = 0;
    EXPECT_EQ(TWRC_FAILURE, app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle));
    EXPECT_EQ(TWCC_SEQERROR, app_.ConditionCode());
    EXPECT_EQ(TWRC_FAILURE, app_.ImageInfo(&info));
    EXPECT_EQ(TWCC_SEQERROR, app_.ConditionCode());
    // The file transfer in state 7 answers success and writes nothing.
    std::string name = folder_ + "state7.bmp";
    DeleteFileA(name.c_str());
    memset(&setup, 0, sizeof setup);
    EXPECT_EQ(TWRC_FAILURE, app_.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup));  // refused in state 7
    EXPECT_EQ(TWRC_SUCCESS, app_.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(name.c_str()));
}

TEST_F(EndToEnd, NativeBitmapHeaderAndImageInformation)
{
    struct Case {
        int res, type;
        int bits, colours, pels, samples;
    } cases[] = {
        {200, 0, 1, 2, 7874, 1}, {400, 1, 8, 256, 7874, 1}, {600, 1, 8, 256, 11811, 1}, {300, 2, 24, 0, 11811, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.res << " dpi, pixel type " << c.type);
        ScanSetup s = SetupFor(c.res, c.type);
        ASSERT_NO_FATAL_FAILURE(Begin(s, {0}));
        TW_IMAGEINFO info;
        ASSERT_EQ(TWRC_SUCCESS, app_.ImageInfo(&info));
        EXPECT_EQ(c.bits, info.BitsPerPixel);
        EXPECT_EQ(c.samples, info.SamplesPerPixel);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(c.bits == 24 ? (i < 4 ? 8 : 0) : (i == 0 ? c.bits : 0), info.BitsPerSample[i]) << i;
        EXPECT_EQ(0, info.Planar);
        EXPECT_EQ(TWCP_NONE, info.Compression);

        TW_UINTPTR handle = 0;
        ASSERT_EQ(TWRC_XFERDONE, app_.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle));
        HGLOBAL block = reinterpret_cast<HGLOBAL>(handle);
        const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(block));
        ASSERT_NE(nullptr, dib);
        BITMAPINFOHEADER h;
        memcpy(&h, dib, sizeof h);
        EXPECT_EQ(40u, h.biSize);
        EXPECT_EQ(s.width, h.biWidth);
        EXPECT_EQ(s.height, h.biHeight);
        EXPECT_EQ(c.bits, h.biBitCount);
        EXPECT_EQ(static_cast<DWORD>(c.colours), h.biClrUsed);
        EXPECT_EQ(static_cast<DWORD>(c.colours), h.biClrImportant);
        EXPECT_EQ(c.pels, h.biXPelsPerMeter);
        EXPECT_EQ(c.pels, h.biYPelsPerMeter);
        int32_t stride = ((s.width * c.bits + 31) / 32) * 4;
        EXPECT_EQ(static_cast<DWORD>(stride * s.height), h.biSizeImage);
        if (c.colours == 2) {
            const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 255};
            EXPECT_EQ(0, memcmp(dib + 40, table, 8));
        }
        GlobalUnlock(block);
        GlobalFree(block);
        app_.CloseAll();
    }
}
