// The settings window as a person uses it, under Xvfb: this program is a TWAIN application that
// enables the installed data source with its user interface through our TWAIN_32.DLL, with the
// virtual PX-4470R loaded into the process. The window is driven with real mouse input (xdotool
// when the machine has it, else the system's input queue) and with messages to its real controls;
// the pages that arrive are compared with the sheet fed to the virtual scanner. Screenshots of
// every page of the window land in ui_screens\ beside this program.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "px/settings_path.h"

using namespace e2e;

namespace {

const int32_t kBedWidth = 1680, kBedHeight = 2340;  // the bed at 200 dpi
// Control identifiers of the settings window.
enum {
    kPreview = 1041, kPageBasic = 1122, kPageAdjust = 1119, kPageService = 1013, kPageInfo = 1118,
    kPreviewButton = 1137, kScan = 1120, kClose = 2, kResolution = 1003, kImageType = 1121, kPaper = 1127,
    kUnit = 1027, kXPos = 1128, kYPos = 1129, kWidth = 1017, kHeight = 1016, kCalibrate = 1028
};

// ---- finding the window and its controls

BOOL CALLBACK CollectMain(HWND hwnd, LPARAM lp)
{
    if (GetDlgItem(hwnd, kPreview) && IsWindowVisible(hwnd)) *reinterpret_cast<HWND*>(lp) = hwnd;
    return TRUE;
}

HWND SettingsWindow()
{
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), CollectMain, reinterpret_cast<LPARAM>(&found));
    return found;
}

struct FindId {
    int id;
    HWND found;
};
BOOL CALLBACK FindChild(HWND hwnd, LPARAM lp)
{
    auto* f = reinterpret_cast<FindId*>(lp);
    if (GetDlgCtrlID(hwnd) != f->id) return TRUE;
    f->found = hwnd;
    return FALSE;
}

HWND Control(HWND main, int id)
{
    FindId f = {id, nullptr};
    EnumChildWindows(main, FindChild, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

std::string Text(HWND main, int id)
{
    char text[64] = "";
    GetWindowTextA(Control(main, id), text, sizeof text);
    return text;
}

// A list choice as a user makes it: the list's selection, then its notification to the page.
void Choose(HWND main, int id, int index)
{
    HWND list = Control(main, id);
    SendMessageA(list, CB_SETCURSEL, index, 0);
    SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

// ---- real mouse input

bool HaveXdotool()
{
    static const bool have = GetFileAttributesA("Z:\\usr\\bin\\xdotool") != INVALID_FILE_ATTRIBUTES;
    return have;
}

// Starts xdotool (a program of the host) with the arguments; it runs on its own.
bool Xdotool(const std::string& args)
{
    std::string line = "/usr/bin/xdotool " + args;
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

void SendMouse(DWORD flags, POINT p = {0, 0})
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        in.mi.dx = MulDiv(p.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
        in.mi.dy = MulDiv(p.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    }
    SendInput(1, &in, sizeof in);
}

// Presses the left button at a screen position once a scan is under way (the window
// disables its Scan button while scanning), half a second into it.
struct PressDuringScan {
    POINT at;
    HWND scanButton;
};
DWORD WINAPI PressLater(void* arg)
{
    auto* p = static_cast<PressDuringScan*>(arg);
    for (int i = 0; i < 3000 && IsWindowEnabled(p->scanButton); ++i) Sleep(10);
    Sleep(500);
    if (HaveXdotool()) {
        Xdotool("mousemove " + std::to_string(p->at.x) + " " + std::to_string(p->at.y) + " click 1");
    } else {
        SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, p->at);
        SendMouse(MOUSEEVENTF_LEFTDOWN);
        Sleep(50);
        SendMouse(MOUSEEVENTF_LEFTUP);
    }
    return 0;
}

// ---- the application around the window

class SettingsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartAnsweringMessageBoxes();
        folder_ = TempFolder();
        page_ = MakeInvoicePage(kBedWidth, kBedHeight, 3);
        // A solid dark block: black and white must keep it black, in the preview as in the scan.
        for (int32_t y = 1500; y < 1900; ++y)
            for (int32_t x = 200; x < 700; ++x) memset(&page_.rgb[(static_cast<size_t>(y) * kBedWidth + x) * 3], 20, 3);
        pagePath_ = folder_ + "window_sheet.bmp";
        ASSERT_TRUE(WritePageBmp(pagePath_, page_));
        savedSettings_ = ReadSettingsFile();
        char exe[MAX_PATH];
        GetModuleFileNameA(nullptr, exe, sizeof exe);
        *strrchr(exe, '\\') = '\0';
        screens_ = std::string(exe) + "\\ui_screens\\";
        CreateDirectoryA(screens_.c_str(), nullptr);
    }
    static void TearDownTestSuite() { RestoreSettingsFile(savedSettings_); }
    void TearDown() override
    {
        app_.CloseAll();
        TakeMessageBoxTexts();
    }

    // Feeds the sheet, writes the settings (grey, 200 dpi, A4, the unit given), opens the source
    // and enables it with the settings window.
    HWND Open(const std::string& scanner = "", int sheets = 1, int unit = 1)
    {
        std::string config = "pages=" + pagePath_ + ";sheets=" + std::to_string(sheets) + ";block=64" + scanner;
        std::string error;
        EXPECT_TRUE(VirtualScannerConfigure(config, &error)) << error;
        ScanSetup s;
        s.resolution = 200;
        s.pixelType = 1;
        s.width = kBedWidth;
        s.height = kBedHeight;
        s.blackWhite = 4;  // the package's automatic threshold
        EXPECT_TRUE(WriteSettings(s));
        std::string ini = SettingsPath();
        WritePrivateProfileStringA("Scan Settings", "PaperType", "3", ini.c_str());
        WritePrivateProfileStringA("Scan Settings", "Unit", std::to_string(unit).c_str(), ini.c_str());
        WritePrivateProfileStringA("PICADJUST", "RGBSelect", "0", ini.c_str());
        EXPECT_TRUE(app_.OpenManager());
        EXPECT_TRUE(app_.OpenSource());
        EXPECT_TRUE(app_.EnableWithUi());
        Serve(300);
        HWND main = SettingsWindow();
        EXPECT_NE(main, nullptr);
        return main;
    }

    // The application's message loop for ms milliseconds: a page announced by the source is
    // transferred natively at once, as an application does.
    void Serve(int ms)
    {
        DWORD end = GetTickCount() + static_cast<DWORD>(ms);
        do {
            for (TW_UINT16 m : app_.Pump(10, false)) {
                if (m == MSG_CLOSEDSREQ) ++closeRequests_;
                if (m != MSG_XFERREADY) continue;
                Image page;
                lastTransfer_ = app_.Native(&page);
                if (lastTransfer_ == TWRC_XFERDONE) pages_.push_back(page);
                int count = 0;
                app_.EndXfer(&count);
            }
        } while (static_cast<int>(end - GetTickCount()) > 0);
    }

    // Pumps until the condition holds (at most ms milliseconds).
    template <typename Condition>
    bool ServeUntil(Condition done, int ms = 5000)
    {
        DWORD end = GetTickCount() + static_cast<DWORD>(ms);
        while (!done()) {
            if (static_cast<int>(end - GetTickCount()) <= 0) return false;
            Serve(10);
        }
        return true;
    }

    // The screen position of a point of a control's client area.
    static POINT At(HWND control, int x, int y)
    {
        POINT p = {x, y};
        ClientToScreen(control, &p);
        return p;
    }
    static POINT Middle(HWND control)
    {
        RECT r;
        GetClientRect(control, &r);
        return At(control, r.right / 2, r.bottom / 2);
    }

    void MoveTo(POINT p)
    {
        if (HaveXdotool())
            Xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y));
        else
            SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, p);
        // The pointer may be held back (a confined cursor): then it stops short.
        ServeUntil([&] {
            POINT now;
            GetCursorPos(&now);
            return now.x == p.x && now.y == p.y;
        }, 1000);
        Serve(30);
    }
    void Button(bool down)
    {
        if (HaveXdotool())
            Xdotool(down ? "mousedown 1" : "mouseup 1");
        else
            SendMouse(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
        ServeUntil([&] { return ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0) == down; }, 1000);
        Serve(50);
    }
    void ClickAt(POINT p)
    {
        MoveTo(p);
        Button(true);
        Button(false);
    }
    void Press(HWND main, int id) { ClickAt(Middle(Control(main, id))); }

    // Pixels of the preview to screen positions (the bed spans 0 … 275 by 0 … 390 of them).
    POINT Bed(HWND main, int x, int y) { return At(Control(main, kPreview), x, y); }

    // The scan area in scan pixels, as the basic page shows it with the unit "pixels".
    struct Area {
        int x, y, width, height;
    };
    Area ShownArea(HWND main)
    {
        return {atoi(Text(main, kXPos).c_str()), atoi(Text(main, kYPos).c_str()), atoi(Text(main, kWidth).c_str()),
                atoi(Text(main, kHeight).c_str())};
    }

    // A screenshot of the window, as the screen shows it, to ui_screens\<locale>-<name>.bmp.
    void Screenshot(HWND window, const std::string& name)
    {
        Serve(200);
        RECT r;
        GetWindowRect(window, &r);
        int w = r.right - r.left, h = r.bottom - r.top;
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        HDC screen = GetDC(nullptr);
        HBITMAP shot = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, shot);
        BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
        GdiFlush();
        DWORD stride = (3 * w + 3) / 4 * 4, pixels = stride * h;
        BITMAPFILEHEADER fh = {0x4D42, static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader + pixels), 0, 0,
                               static_cast<DWORD>(sizeof fh + sizeof bi.bmiHeader)};
        std::string path = screens_ + (GetACP() == 936 ? "zh-" : "en-") + name + ".bmp";
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fwrite(&fh, sizeof fh, 1, f);
            fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
            fwrite(bits, 1, pixels, f);
            fclose(f);
        }
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(shot);
        ReleaseDC(nullptr, screen);
    }

    // The sheet as a scan of the area must deliver it.
    void ExpectPageOf(const Area& a, const Image& got, int pixelType = 1)
    {
        ScanSetup s;
        s.resolution = 200;
        s.pixelType = pixelType;
        s.x = a.x, s.y = a.y, s.width = a.width, s.height = a.height;
        s.blackWhite = 4;
        Image expected;
        std::string error;
        ASSERT_TRUE(ExpectedScan(page_, s, &expected, &error)) << error;
        EXPECT_EQ("", Compare(expected, got));
    }

    static SourcePage page_;
    static std::string folder_, pagePath_, savedSettings_, screens_;
    TwainApp app_;
    std::vector<Image> pages_;
    TW_UINT16 lastTransfer_ = 0;
    int closeRequests_ = 0;
};

SourcePage SettingsWindowTest::page_;
std::string SettingsWindowTest::folder_, SettingsWindowTest::pagePath_, SettingsWindowTest::savedSettings_,
    SettingsWindowTest::screens_;

TEST_F(SettingsWindowTest, ScansTheAreaDrawnWithTheMouse)
{
    HWND main = Open();
    ASSERT_NE(main, nullptr);
    Screenshot(main, "basic");

    // A new rectangle drawn beside the cheque's area (85, 0 - 189, 223) with the button held down.
    Choose(main, kPaper, 0);
    MoveTo(Bed(main, 20, 240));
    Button(true);
    MoveTo(Bed(main, 120, 300));
    MoveTo(Bed(main, 220, 370));
    Button(false);
    EXPECT_EQ(SendMessageA(Control(main, kPaper), CB_GETCURSEL, 0, 0), 10);  // custom size
    Area a = ShownArea(main);
    EXPECT_EQ(a.x, 20 * kBedWidth / 275);
    EXPECT_EQ(a.y, 240 * kBedHeight / 390);
    EXPECT_EQ(a.width, 200 * kBedWidth / 275);
    EXPECT_EQ(a.height, 130 * kBedHeight / 390);
    Screenshot(main, "area");

    Press(main, kScan);
    ASSERT_TRUE(ServeUntil([&] { return !pages_.empty(); }, 20000)) << "no page arrived";
    ASSERT_EQ(lastTransfer_, TWRC_XFERDONE);
    ExpectPageOf(a, pages_[0]);
    Serve(200);
    EXPECT_EQ(SettingsWindow(), main);  // the window stays for the next sheet
    EXPECT_EQ(closeRequests_, 0);

    // Close asks the application to close the source.
    Press(main, kClose);
    EXPECT_TRUE(ServeUntil([&] { return closeRequests_ == 1; }));
}

TEST_F(SettingsWindowTest, AreaStaysOnTheBedWhereverItIsDragged)
{
    HWND main = Open();
    ASSERT_NE(main, nullptr);
    HWND preview = Control(main, kPreview);
    // The starting area, chosen through the paper list: A6 (69, 0 - 206, 197).
    Choose(main, kPaper, 7);
    struct Drag {
        const char* what;
        POINT from;       // in the bed's pixels, relative to the A6 area
        POINT to;         // far beyond an edge
    } drags[] = {
        {"move left and up", {137, 100}, {-300, -300}},
        {"move right and down", {137, 100}, {700, 900}},
        {"left edge", {69, 100}, {-400, 100}},
        {"right edge", {206, 100}, {800, 100}},
        {"top edge", {137, 0}, {137, -400}},
        {"bottom edge", {137, 197}, {137, 900}},
        {"top-left corner", {69, 0}, {-400, -400}},
        {"top-right corner", {206, 0}, {800, -400}},
        {"bottom-left corner", {69, 197}, {-400, 900}},
        {"bottom-right corner", {206, 197}, {800, 900}},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        Choose(main, kPaper, 7);
        MoveTo(Bed(main, d.from.x, d.from.y));
        Button(true);
        // The real pointer goes as far as the screen lets it; messages then carry it beyond
        // any edge, as a pointer that no confinement holds back would.
        POINT outside = Bed(main, d.to.x, d.to.y);
        MoveTo(outside);
        POINT beyond = {d.to.x, d.to.y};
        MapWindowPoints(preview, main, &beyond, 1);
        SendMessageA(main, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(beyond.x, beyond.y));
        Button(false);
        Area a = ShownArea(main);
        EXPECT_GE(a.x, 0);
        EXPECT_GE(a.y, 0);
        EXPECT_LE(a.x + a.width, kBedWidth);
        EXPECT_LE(a.y + a.height, kBedHeight);
        EXPECT_GT(a.width, 0);
        EXPECT_GT(a.height, 0);
    }
    Screenshot(main, "dragged");

    // The last area (the A6 corner pulled to the bed's far corner) scans as shown; position and
    // size are truncated to whole pixels each, so the far edge may fall one pixel short.
    Area a = ShownArea(main);
    EXPECT_GE(a.x + a.width, kBedWidth - 1);
    EXPECT_GE(a.y + a.height, kBedHeight - 1);
    Press(main, kScan);
    ASSERT_TRUE(ServeUntil([&] { return !pages_.empty(); }, 20000)) << "no page arrived";
    ExpectPageOf(a, pages_[0]);
}

// Stop (the Close button while scanning) aborts the page; the window stays open and idle.
TEST_F(SettingsWindowTest, StopDuringAScanEndsThePageAndKeepsTheWindow)
{
    HWND main = Open(";pace=300");  // about eight seconds a sheet
    ASSERT_NE(main, nullptr);
    // Pressed while the transfer runs: the source's progress calls keep the window alive.
    PressDuringScan stop = {Middle(Control(main, kClose)), Control(main, kScan)};
    HANDLE presser = CreateThread(nullptr, 0, PressLater, &stop, 0, nullptr);
    Press(main, kScan);
    ASSERT_TRUE(ServeUntil([&] { return lastTransfer_ != 0; }, 30000)) << "the transfer did not end";
    WaitForSingleObject(presser, 5000);
    CloseHandle(presser);
    EXPECT_EQ(lastTransfer_, TWRC_CANCEL);
    EXPECT_TRUE(pages_.empty());
    Serve(500);
    EXPECT_EQ(closeRequests_, 0);
    ASSERT_EQ(SettingsWindow(), main);
    EXPECT_TRUE(IsWindowEnabled(Control(main, kScan)));  // idle again

    // Idle, Close closes.
    Press(main, kClose);
    EXPECT_TRUE(ServeUntil([&] { return closeRequests_ == 1; }));
}

// Every page of the window, a preview and a calibration, each in a screenshot.
TEST_F(SettingsWindowTest, EveryPageThePreviewAndACalibration)
{
    HWND main = Open(";calib=0,1", 2, 0);
    ASSERT_NE(main, nullptr);

    // A black-and-white preview shows what the scan gives: the solid dark block stays black.
    Choose(main, kImageType, 0);
    Press(main, kPreviewButton);
    ASSERT_TRUE(ServeUntil([&] { return IsWindowEnabled(Control(main, kScan)) != 0; }, 20000));
    Serve(300);
    HWND preview = Control(main, kPreview);
    RECT r;
    GetClientRect(preview, &r);
    HDC dc = GetDC(preview);
    // The block's middle (450, 1700 of 1680 x 2340) on the preview.
    COLORREF block = GetPixel(dc, 450 * r.right / kBedWidth, 1700 * r.bottom / kBedHeight);
    ReleaseDC(preview, dc);
    EXPECT_EQ(block, RGB(0, 0, 0));
    Screenshot(main, "preview-bw");
    Choose(main, kImageType, 1);
    Press(main, kPreviewButton);
    ASSERT_TRUE(ServeUntil([&] { return IsWindowEnabled(Control(main, kScan)) != 0; }, 20000));
    Screenshot(main, "preview-grey");

    Press(main, kPageAdjust);
    Screenshot(main, "adjust");
    Press(main, kPageInfo);
    Screenshot(main, "info");
    Press(main, kPageService);
    Screenshot(main, "service");

    // A calibration (the scanner ready for it, two 3-second rounds): while it runs nothing else
    // starts and Stop does not close the window.
    std::string error;
    ASSERT_TRUE(VirtualScannerConfigure("pages=" + pagePath_ + ";state=calibready;calib=0,1", &error)) << error;
    Press(main, kCalibrate);
    Serve(1200);
    EXPECT_FALSE(IsWindowEnabled(Control(main, kScan)));
    Screenshot(main, "calibrating");
    Press(main, kClose);
    Serve(300);
    EXPECT_EQ(closeRequests_, 0);
    ASSERT_TRUE(ServeUntil([&] { return IsWindowEnabled(Control(main, kScan)) != 0; }, 20000));
    std::vector<std::string> boxes = TakeMessageBoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "200DPI校正成功");
    Press(main, kPageBasic);
    EXPECT_EQ(closeRequests_, 0);
}

// Top-level windows of other processes whose title begins with the model name: the help
// viewer's (its title is the help file's, read in the system's code page).
struct HelpWindows {
    std::vector<HWND> found;
    std::vector<std::wstring> titles;
};
BOOL CALLBACK CollectHelp(HWND hwnd, LPARAM lp)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t title[128] = L"";
    GetWindowTextW(hwnd, title, 128);
    if (pid != GetCurrentProcessId() && IsWindowVisible(hwnd) && wcsncmp(title, L"PX-4470R", 8) == 0) {
        auto* h = reinterpret_cast<HelpWindows*>(lp);
        h->found.push_back(hwnd);
        h->titles.push_back(title);
    }
    return TRUE;
}
HelpWindows FindHelpWindows()
{
    HelpWindows h;
    EnumWindows(CollectHelp, reinterpret_cast<LPARAM>(&h));
    return h;
}

TEST_F(SettingsWindowTest, F1OpensTheHelpFile)
{
    char path[MAX_PATH + 16];
    ASSERT_TRUE(px::DriverDirectory(path, MAX_PATH));
    lstrcatA(path, "Guide.chm");
    ASSERT_NE(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES) << path << " is not installed";
    HWND main = Open();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(FindHelpWindows().found.empty());

    // The user clicks into the window (on the basic page's labels) and presses F1.
    ClickAt(At(Control(main, kXPos), -40, 8));
    auto pressF1 = [&] {
        if (HaveXdotool()) {
            Xdotool("key F1");
        } else {
            keybd_event(VK_F1, 0, 0, 0);
            keybd_event(VK_F1, 0, KEYEVENTF_KEYUP, 0);
        }
    };
    pressF1();
    ASSERT_TRUE(ServeUntil([] { return !FindHelpWindows().found.empty(); }, 15000)) << "no help window";
    Serve(500);
    HelpWindows help = FindHelpWindows();
    EXPECT_EQ(help.found.size(), 1u);
    if (GetACP() == 936) {
        // The help file's own title; F1 again brings that window forward instead of a second one.
        EXPECT_TRUE(help.titles[0] == L"PX-4470R 税务发票扫描仪帮助文档");
        ClickAt(At(Control(main, kXPos), -40, 8));
        pressF1();
        Serve(2000);
        EXPECT_EQ(FindHelpWindows().found.size(), 1u);
    }
    for (HWND w : FindHelpWindows().found) PostMessageW(w, WM_CLOSE, 0, 0);
    ServeUntil([] { return FindHelpWindows().found.empty(); }, 5000);
}

}  // namespace
