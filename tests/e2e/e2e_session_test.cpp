// Legal TWAIN call sequences end to end under Wine: buffers whose length changes at every
// strip, pages left unfinished in each way a TWAIN application may leave them, closing with the
// settings window open, cancelled pages and failed file transfers. This program is the TWAIN
// application; the installed data source drives the real device library against the virtual
// PX-4470R loaded into the process, and every page is compared byte for byte with the page
// computed from the sheet fed.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "e2e_support.h"

using namespace e2e;

namespace {

ScanSetup GreyPage()
{
    ScanSetup s;
    s.resolution = 200;
    s.pixelType = 1;
    s.x = 6, s.y = 3, s.width = 210, s.height = 150;  // 212 bytes a row
    return s;
}

class Session : public SheetsTest {
protected:
    // One MSG_GET of a memory page with a buffer of `length` bytes; the rows land in *page.
    TW_UINT16 MemoryStrip(uint32_t length, Image* page, TW_IMAGEMEMXFER* x)
    {
        std::vector<uint8_t> buffer(length + 64, 0xCD);
        memset(x, 0xEE, sizeof *x);
        x->Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        x->Memory.Length = length;
        x->Memory.TheMem = buffer.data();
        TW_UINT16 rc = app_.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, x);
        for (int k = 0; k < 64; ++k)
            if (buffer[length + k] != 0xCD) ADD_FAILURE() << "written past the application's buffer";
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return rc;
        for (uint32_t r = 0; r < x->Rows; ++r) {
            uint32_t y = x->YOffset + r;
            if (y >= static_cast<uint32_t>(page->height)) break;
            memcpy(page->Row(static_cast<int32_t>(y)), buffer.data() + static_cast<size_t>(r) * x->BytesPerRow,
                   std::min<uint32_t>(x->BytesPerRow, static_cast<uint32_t>(page->stride)));
        }
        return rc;
    }
};

std::string ReadWhole(const std::string& path)
{
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "(missing)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
}

}  // namespace

TEST_F(Session, MemoryBufferLengthChangingEveryStrip)
{
    // Lengths in bytes, used in turn (212 bytes a row; the device sends blocks of 32 lines).
    struct Case {
        const char* name;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {"growing", {212, 2 * 212, 3 * 212, 5 * 212, 8 * 212, 13 * 212}},
        {"shrinking", {40 * 212, 9 * 212, 212}},
        {"alternating small and whole blocks", {7 * 212, 65536}},
        {"not whole rows", {3 * 212 + 100, 212 + 211, 6 * 212 + 1}},
    };
    ScanSetup s = GreyPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Begin(s, {0}));
        Image got;
        got.Allocate(s.width, s.height, 8);
        uint32_t rowsSoFar = 0;
        TW_UINT16 rc = TWRC_SUCCESS;
        for (int i = 0; i < 1000 && rc == TWRC_SUCCESS; ++i) {
            TW_IMAGEMEMXFER x;
            rc = MemoryStrip(c.lengths[i % c.lengths.size()], &got, &x);
            ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
            EXPECT_EQ(rowsSoFar, x.YOffset) << "strip " << i;
            EXPECT_EQ(x.Rows * 212, x.BytesWritten);
            rowsSoFar += x.Rows;
        }
        EXPECT_EQ(TWRC_XFERDONE, rc);
        EXPECT_EQ(static_cast<uint32_t>(s.height), rowsSoFar);
        ExpectSheet(s, 0, got);
        app_.CloseAll();
    }
}

TEST_F(Session, SmallestBufferAdvertisedHoldsARowOfAWidePage)
{
    ScanSetup s = GreyPage();
    s.pixelType = 2;
    s.x = 0, s.width = 1600, s.height = 40;  // 4800 bytes a row
    ASSERT_NO_FATAL_FAILURE(Begin(s, {0}));
    TW_SETUPMEMXFER setup = {};
    ASSERT_EQ(TWRC_SUCCESS, app_.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup));
    EXPECT_EQ(4800u, setup.MinBufSize);
    EXPECT_LE(setup.MinBufSize, setup.Preferred);
    EXPECT_LE(setup.Preferred, setup.MaxBufSize);
    // An application that takes the smallest buffer receives the whole page.
    Image got;
    std::vector<TwainApp::Strip> strips;
    ASSERT_EQ(TWRC_XFERDONE, app_.Memory(setup.MinBufSize, &got, &strips));
    ExpectSheet(s, 0, got);
}

TEST_F(Session, PageLeftUnfinishedInEachWayThenTheNextSheetScans)
{
    enum Way { EndXfer, Reset, Disable, Close };
    const char* names[] = {"MSG_ENDXFER", "MSG_RESET", "MSG_DISABLEDS", "MSG_CLOSEDS"};
    ScanSetup s = GreyPage();
    for (Way way : {EndXfer, Reset, Disable, Close}) {
        SCOPED_TRACE(names[way]);
        ASSERT_NO_FATAL_FAILURE(Begin(s, {0, 1, 2}));
        // Ten one-row strips: the scanner is in the middle of the first sheet.
        Image partial;
        partial.Allocate(s.width, s.height, 8);
        for (int i = 0; i < 10; ++i) {
            TW_IMAGEMEMXFER x;
            ASSERT_EQ(TWRC_SUCCESS, MemoryStrip(212, &partial, &x));
        }
        switch (way) {
        case EndXfer: {
            int count = -1;
            ASSERT_EQ(TWRC_SUCCESS, app_.EndXfer(&count));
            EXPECT_EQ(1, count) << "two sheets are still in the feeder";
            break;
        }
        case Reset:
            ASSERT_EQ(TWRC_SUCCESS, app_.ResetXfers());
            ASSERT_EQ(TWRC_SUCCESS, app_.Disable());
            ASSERT_TRUE(app_.EnableWithoutUi());
            break;
        case Disable:
            ASSERT_EQ(TWRC_SUCCESS, app_.Disable());
            ASSERT_TRUE(app_.EnableWithoutUi());
            break;
        case Close:
            ASSERT_EQ(TWRC_SUCCESS, app_.CloseSource());
            ASSERT_TRUE(app_.OpenSource());
            ASSERT_TRUE(app_.EnableWithoutUi());
            break;
        }
        // The first sheet has left the path; the second scans whole.
        Image got;
        ASSERT_EQ(TWRC_XFERDONE, app_.Memory(65536, &got, nullptr));
        ExpectSheet(s, 1, got);
        int count = -1;
        EXPECT_EQ(TWRC_SUCCESS, app_.EndXfer(&count));
        EXPECT_EQ(1, count);
        EXPECT_EQ(1, VirtualScannerSheetsLeft());
        EXPECT_EQ(std::vector<std::string>(), TakeMessageBoxTexts());
        app_.CloseAll();
    }
}

namespace {

// The settings window of UI4470R.dll: a top-level dialog of this process that is not the
// source's progress window.
BOOL CALLBACK FindSettings(HWND window, LPARAM param)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (pid == GetCurrentProcessId() && lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(window) &&
        !GetDlgItem(window, 1026)) {
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindSettingsWindow()
{
    HWND found = nullptr;
    EnumWindows(FindSettings, reinterpret_cast<LPARAM>(&found));
    return found;
}

typedef int(__cdecl* TwainScanProc)();

}  // namespace

TEST_F(Session, CloseWithTheSettingsWindowOpenThenReopen)
{
    ScanSetup s = GreyPage();
    std::string error;
    ASSERT_TRUE(VirtualScannerConfigure("pages=" + pagePaths_[0] + "," + pagePaths_[1] + ";block=32", &error)) << error;
    ASSERT_TRUE(WriteSettings(s));
    ASSERT_TRUE(app_.OpenManager());
    ASSERT_TRUE(app_.OpenSource());
    TW_USERINTERFACE ui = {};
    ui.ShowUI = 1;
    ui.hParent = app_.Window();
    ASSERT_EQ(TWRC_SUCCESS, app_.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui));
    app_.Pump(200, false);
    HWND settings = FindSettingsWindow();
    ASSERT_NE(nullptr, settings);

    // Closed without MSG_DISABLEDS: the window goes with the session.
    ASSERT_EQ(TWRC_SUCCESS, app_.CloseSource());
    EXPECT_FALSE(IsWindow(settings));
    // Nothing left can put the source into a transfer state without an application.
    auto scan = reinterpret_cast<TwainScanProc>(
        reinterpret_cast<void*>(GetProcAddress(app_.SourceModule(), "TwainScan")));
    ASSERT_NE(nullptr, scan);
    EXPECT_EQ(1, scan());

    // Reopened without the window: the user-interface library is unloaded and the page scans.
    ASSERT_TRUE(app_.OpenSource());
    ASSERT_TRUE(app_.EnableWithoutUi());
    EXPECT_EQ(nullptr, GetModuleHandleA("UI4470R.dll"));
    Image got;
    ASSERT_EQ(TWRC_XFERDONE, app_.Native(&got));
    ExpectSheet(s, 0, got);
    app_.Pump(100, false);
    EXPECT_EQ(std::vector<std::string>(), TakeMessageBoxTexts());
}

TEST_F(Session, EveryCancelledPageSaysWhyInEveryMechanism)
{
    enum Mech { Native, Memory, File };
    const char* mechNames[] = {"native", "memory", "file"};
    struct Case {
        const char* fault;
        std::string message;  // the one message box of the page
    } cases[] = {
        {"absurd@block2", "通讯错误"},       // an absurd block size announced
        {"statusshort@block2", "通讯错误"},  // the status cannot be read
        {"jam@block2", "塞纸"},              // the scanner's own fault, told by the device library
    };
    ScanSetup s = GreyPage();
    std::string target = folder_ + "cancelled.bmp";
    for (const Case& c : cases) {
        for (Mech m : {Native, Memory, File}) {
            SCOPED_TRACE(testing::Message() << c.fault << ", " << mechNames[m]);
            ASSERT_NO_FATAL_FAILURE(Begin(s, {0}, std::string(";fault=") + c.fault));
            Image got;
            TW_UINT16 rc;
            if (m == Native) {
                rc = app_.Native(&got);
            } else if (m == Memory) {
                rc = app_.Memory(65536, &got, nullptr);
            } else {
                DeleteFileA(target.c_str());
                rc = app_.File(target, &got);
            }
            EXPECT_EQ(TWRC_CANCEL, rc);
            EXPECT_EQ(TWCC_OPERATIONERROR, app_.ConditionCode());
            std::vector<std::string> texts = TakeMessageBoxTexts();
            for (int i = 0; i < 40 && texts.empty(); ++i) {
                Sleep(50);
                texts = TakeMessageBoxTexts();
            }
            EXPECT_EQ(std::vector<std::string>{c.message}, texts);
            app_.CloseAll();
        }
    }
}

TEST_F(Session, FailedFileTransferLeavesTheRequestedNameAsItWas)
{
    ScanSetup s = GreyPage();
    std::string target = folder_ + "kept.bmp";
    struct Case {
        const char* fault;
        bool existing;
    } cases[] = {{"jam@block3", true}, {"jam@block3", false}, {"absurd@block2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fault << (c.existing ? ", earlier file" : ", no file"));
        DeleteFileA(target.c_str());
        if (c.existing) {
            FILE* f = fopen(target.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            fputs("an earlier page", f);
            fclose(f);
        }
        ASSERT_NO_FATAL_FAILURE(Begin(s, {0}, std::string(";fault=") + c.fault));
        EXPECT_EQ(TWRC_CANCEL, app_.File(target, nullptr));
        // DAT_SETUPFILEXFER creates a missing name empty; the page itself never lands there.
        EXPECT_EQ(c.existing ? "an earlier page" : "", ReadWhole(target));
        app_.CloseAll();
        TakeMessageBoxTexts();
    }
    // No temporary file is left beside it.
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder_ + "pxs*.tmp").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

TEST_F(Session, FileLaidOutFromTheWindowTheScanTakes)
{
    // A settings file asking for a window far wider than the scanner's: the scan brings it into
    // range, and the file is the page scanned, not one of the width asked for.
    ScanSetup asked = GreyPage();
    asked.x = 0;
    asked.width = 100000;
    asked.height = 20;
    ScanSetup scanned = asked;
    scanned.width = 16000;
    ASSERT_NO_FATAL_FAILURE(Begin(asked, {0}));
    std::string target = folder_ + "clamped.bmp";
    Image got;
    ASSERT_EQ(TWRC_XFERDONE, app_.File(target, &got));
    EXPECT_EQ(1078u + 16000u * 20, ReadWhole(target).size());
    ExpectSheet(scanned, 0, got);
}

TEST_F(Session, ScanningToolTakesAPageOfUnknownLengthInMemory)
{
    // A page length below zero (TWAIN's "not known before the transfer") reaches the scanning
    // tool through the image information: it takes the rows as they come instead of crashing.
    ScanSetup s = GreyPage();
    s.height = -5;
    ASSERT_TRUE(WriteSettings(s));
    std::string out = folder_ + "unknown-length1.bmp";
    DeleteFileA(out.c_str());
    std::string cmd =
        "pxvscan.exe --pages " + pagePaths_[0] + " -- pxscan.exe -q -d 4470R -x memory -o " + folder_ + "unknown-length%d.bmp";
    EXPECT_EQ(0, RunProgram(cmd));
    Image got;
    std::string error;
    ASSERT_TRUE(ReadBmpFile(out, &got, &error)) << error;
    EXPECT_EQ(s.width, got.width);
    EXPECT_GE(got.height, 1);
}
