// UI4470R.dll under Wine with a test double of the data source beside it: the
// four UI… entry points, the window's Scan, Preview and Close buttons, the
// settings file it loads and writes, and its message boxes.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "px/settings_path.h"
#include "twain_double.h"

namespace {

typedef int(__cdecl* IntEntry)(int);
typedef int(__cdecl* MsgEntry)(MSG*);
typedef HRESULT(__stdcall* VoidCom)();
typedef HRESULT(__stdcall* ClassObjectCom)(const CLSID&, const IID&, void**);

const char kNotice[] = "\xCC\xE1\xCA\xBE";  // the message-box caption, code page 936

struct Ui {
    HMODULE module;
    IntEntry activate, callback, endScan;
    MsgEntry handleMessage;
} g_ui;

char g_settings[MAX_PATH + 32];

template <typename T>
T Entry(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

DoubleState& Double() { return *DoubleGetState(); }

void Pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

BOOL CALLBACK CollectMain(HWND hwnd, LPARAM lp)
{
    if (GetDlgItem(hwnd, 1041) && IsWindowVisible(hwnd)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> MainWindows()
{
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectMain, reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND MainWindow()
{
    std::vector<HWND> all = MainWindows();
    return all.size() == 1 ? all[0] : nullptr;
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

void Click(HWND main, int id)
{
    HWND button = Control(main, id);
    ASSERT_NE(button, nullptr) << id;
    SendMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

int Selection(HWND main, int id) { return static_cast<int>(SendMessageA(Control(main, id), CB_GETCURSEL, 0, 0)); }

std::string Text(HWND main, int id)
{
    char text[128] = "";
    GetWindowTextA(Control(main, id), text, sizeof text);
    return text;
}

int ProgressPos(HWND main) { return static_cast<int>(SendMessageA(Control(main, 1086), PBM_GETPOS, 0, 0)); }

std::string Ini(const char* section, const char* key)
{
    char text[128];
    GetPrivateProfileStringA(section, key, "<missing>", text, sizeof text, g_settings);
    return text;
}

void SetIni(const char* section, const char* key, const char* value)
{
    WritePrivateProfileStringA(section, key, value, g_settings);
}

// Code-page-936 bytes as the UTF-16 text a window must show for them.
std::wstring Wide936(const std::string& bytes)
{
    std::wstring wide(bytes.size() + 1, L'\0');
    int n = MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0],
                                static_cast<int>(wide.size()));
    wide.resize(n > 0 ? n : 0);
    return wide;
}

// Finds this process's message box with the caption, reads its text and presses OK.
// Caption and text are compared as UTF-16: the system's code page is not 936 here.
struct BoxWatch {
    std::wstring caption;
    std::wstring text;
    bool found = false;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM lp)
{
    auto* w = reinterpret_cast<BoxWatch*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[32] = "";
    wchar_t title[64] = L"";
    GetClassNameA(hwnd, cls, sizeof cls);
    GetWindowTextW(hwnd, title, 64);
    if (pid != GetCurrentProcessId() || strcmp(cls, "#32770") != 0 || w->caption != title) return TRUE;
    wchar_t text[1024] = L"";
    GetDlgItemTextW(hwnd, 0xFFFF, text, 1024);
    w->text = text;
    w->found = true;
    PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 500 && IsWindow(hwnd); ++i) Sleep(10);  // until the box has gone
    return FALSE;
}

DWORD WINAPI WatchForBox(void* arg)
{
    auto* w = static_cast<BoxWatch*>(arg);
    for (int i = 0; i < 200 && !w->found; ++i) {
        Sleep(50);
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(w));
    }
    return 0;
}

class UiWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A private settings file: the non-administrator location (the test build of the library
        // and of the settings glue) in a temporary folder of our own.
        char dir[MAX_PATH];
        GetModuleFileNameA(nullptr, dir, sizeof dir);
        *strrchr(dir, '\\') = '\0';
        lstrcatA(dir, "\\ui_settings_tmp");
        CreateDirectoryA(dir, nullptr);
        SetEnvironmentVariableA("TMP", dir);
        SetEnvironmentVariableA("TEMP", dir);
        ASSERT_TRUE(px::SettingsFilePath(g_settings, sizeof g_settings, false));

        g_ui.module = LoadLibraryA("UI4470R.dll");
        ASSERT_NE(g_ui.module, nullptr);
        g_ui.activate = Entry<IntEntry>(g_ui.module, "UIActivate");
        g_ui.callback = Entry<IntEntry>(g_ui.module, "UICallback");
        g_ui.endScan = Entry<IntEntry>(g_ui.module, "UIEndScan");
        g_ui.handleMessage = Entry<MsgEntry>(g_ui.module, "UIHandleMessage");
        ASSERT_TRUE(g_ui.activate && g_ui.callback && g_ui.endScan && g_ui.handleMessage);
    }

    void SetUp() override
    {
        memset(&Double(), 0, sizeof(DoubleState));
        DeleteFileA(g_settings);
        // A complete file, so that no test depends on the installed one.
        SetIni("Scan Settings", "res", "200");
        SetIni("Scan Settings", "PictureType", "0");
        SetIni("Scan Settings", "PaperType", "3");
        SetIni("Scan Settings", "Unit", "0");
        SetIni("PICADJUST", "ScanChannel", "0");
    }

    void TearDown() override
    {
        g_ui.activate(0);
        Pump();
    }

    HWND Open()
    {
        EXPECT_EQ(g_ui.activate(1), 0);
        Pump();
        HWND main = MainWindow();
        EXPECT_NE(main, nullptr);
        return main;
    }
};

TEST_F(UiWindow, ActivateCreatesOneWindowAndDestroysIt)
{
    EXPECT_EQ(g_ui.activate(1), 0);
    EXPECT_EQ(g_ui.activate(1), 1);
    Pump();
    std::vector<HWND> windows = MainWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(GetParent(windows[0]), nullptr);
    // Borderless: no caption and no frame of any kind, the window is its client area.
    EXPECT_EQ(GetWindowLongA(windows[0], GWL_STYLE) & (WS_CAPTION | WS_BORDER | WS_DLGFRAME | WS_THICKFRAME), 0);
    EXPECT_EQ(GetWindowLongA(windows[0], GWL_EXSTYLE) & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE), 0);
    RECT outer, client;
    GetWindowRect(windows[0], &outer);
    GetClientRect(windows[0], &client);
    EXPECT_EQ(outer.right - outer.left, client.right);
    EXPECT_EQ(outer.bottom - outer.top, client.bottom);

    EXPECT_EQ(g_ui.activate(0), 0);
    EXPECT_FALSE(IsWindow(windows[0]));
    EXPECT_EQ(g_ui.activate(0), 1);
    EXPECT_TRUE(MainWindows().empty());
}

std::wstring ItemText(HWND list, int index)
{
    wchar_t text[64] = L"";
    if (SendMessageW(list, CB_GETLBTEXTLEN, index, 0) < 64) SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return text;
}

// The Chinese entries read right whatever the system's code page (Wine's default here is a
// Western one; the settings-window end-to-end test runs under both explicitly).
TEST_F(UiWindow, ListsAndTitleShowTheChineseTexts)
{
    HWND main = Open();
    struct {
        int id;
        std::vector<std::wstring> entries;
    } lists[] = {
        {1003, {L"200", L"300", L"400"}},
        {1121, {L"黑白", L"灰度", L"彩色"}},
        {1104, {L"移除红色", L"移除绿色", L"移除蓝色", L"无"}},
        {1127, {L"支票", L"发票", L"宽发票", L"A4", L"A5", L"B5", L"C5", L"A6", L"B6", L"C6", L"自定义大小"}},
        {1027, {L"厘米", L"像素", L"英寸"}},
        {1095, {L"全部", L"红色通道", L"绿色通道", L"蓝色通道"}},
    };
    for (const auto& l : lists) {
        HWND list = Control(main, l.id);
        ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(l.entries.size())) << l.id;
        for (size_t i = 0; i < l.entries.size(); ++i)
            EXPECT_TRUE(ItemText(list, static_cast<int>(i)) == l.entries[i]) << l.id << " item " << i;
    }
    wchar_t title[64] = L"";
    GetWindowTextW(main, title, 64);
    EXPECT_TRUE(std::wstring(title) == L"PX-4470R 扫描设置");
}

TEST_F(UiWindow, ReopeningReloadsTheSettingsFile)
{
    SetIni("Scan Settings", "res", "400");
    SetIni("Scan Settings", "PictureType", "1");
    SetIni("PICADJUST", "ScanChannel", "2");
    HWND main = Open();
    EXPECT_EQ(Selection(main, 1003), 2);
    EXPECT_EQ(Selection(main, 1121), 1);
    EXPECT_EQ(Selection(main, 1104), 2);
    EXPECT_TRUE(IsWindowEnabled(Control(main, 1104)));
    ASSERT_EQ(g_ui.activate(0), 0);

    SetIni("Scan Settings", "res", "600");  // not in the list: no selection
    SetIni("Scan Settings", "PictureType", "2");
    main = Open();
    EXPECT_EQ(Selection(main, 1003), -1);
    EXPECT_EQ(Selection(main, 1121), 2);
    EXPECT_FALSE(IsWindowEnabled(Control(main, 1104)));  // no dropout for colour

    Click(main, 1120);  // a resolution without a selection scans at 200 dpi
    EXPECT_EQ(Double().lastSet.resolution, 200);
    EXPECT_EQ(Ini("Scan Settings", "res"), "200");
}

TEST_F(UiWindow, ScanWritesTheSettingsAndStartsTheScan)
{
    SetIni("Scan Settings", "res", "300");
    SetIni("Scan Settings", "PictureType", "1");
    SetIni("Scan Settings", "PaperType", "3");  // A4: the whole bed
    SetIni("Scan Settings", "Unit", "1");
    SetIni("PICADJUST", "ScanChannel", "2");
    SetIni("PICADJUST", "RGBSelect", "2");
    SetIni("GCURVE", "Light", "-7");
    SetIni("BCURVE", "GAMMA", "30");
    Double().getParams = {11, 12, 13, 14, 0, 1, 200, 0, 0, 0, 0, 0};
    HWND main = Open();
    EXPECT_EQ(Text(main, 1017), "2520");
    EXPECT_EQ(Text(main, 1016), "3564");
    EXPECT_EQ(Text(main, 1131), "8.57 M");

    Click(main, 1120);
    EXPECT_EQ(Double().calls[kCallGetScanParams], 1);
    EXPECT_EQ(Double().calls[kCallSetScanParams], 1);
    EXPECT_EQ(Double().calls[kCallScan], 1);
    const ScanParams expected = {11, 12, 13, 14, 1, 8, 300, 0, 0, 2520, 3564, 2};
    EXPECT_EQ(0, memcmp(&Double().lastSet, &expected, sizeof expected));

    struct {
        const char *section, *key, *value;
    } keys[] = {
        {"Scan Settings", "res", "300"},          {"Scan Settings", "PictureType", "1"},
        {"Scan Settings", "pixelType", "1"},      {"Scan Settings", "bitDepth", "8"},
        {"Scan Settings", "PaperType", "3"},      {"Scan Settings", "Unit", "1"},
        {"Scan Settings", "Size", "8.57 M"},      {"RECTAREA", "LEFT", "0"},
        {"RECTAREA", "RIGHT", "275"},             {"RECTAREA", "BOTTOM", "390"},
        {"AreaInPixel", "Flag", "0"},             {"AreaInPixel", "widthInPixel", "2520"},
        {"AreaInPixel", "heightInPixel", "3564"}, {"PICADJUST", "ScanChannel", "2"},
        {"PICADJUST", "RGBSelect", "2"},          {"GCURVE", "Light", "-7"},
        {"BCURVE", "GAMMA", "30"},                {"RCURVE", "GAMMA", "0"},
    };
    for (const auto& k : keys) EXPECT_EQ(Ini(k.section, k.key), k.value) << k.section << "/" << k.key;

    // A second press while scanning is ignored; Close means Stop.
    Click(main, 1120);
    EXPECT_EQ(Double().calls[kCallScan], 1);
    Click(main, 2);
    EXPECT_EQ(Double().calls[kCallAbort], 1);
    EXPECT_EQ(Double().calls[kCallClose], 0);
    EXPECT_TRUE(IsWindow(main));

    // The end of the scan makes the window idle: Close asks the source to close.
    EXPECT_EQ(g_ui.endScan(3), 0);
    Click(main, 2);
    EXPECT_EQ(Double().calls[kCallClose], 1);
    EXPECT_EQ(Double().calls[kCallAbort], 1);
}

TEST_F(UiWindow, RefusedScanLeavesTheWindowIdle)
{
    Double().results[kCallScan] = 1;
    HWND main = Open();
    Click(main, 1120);
    Click(main, 1120);
    EXPECT_EQ(Double().calls[kCallScan], 2);
    Click(main, 2);
    EXPECT_EQ(Double().calls[kCallClose], 1);
    EXPECT_EQ(Double().calls[kCallAbort], 0);
}

TEST_F(UiWindow, GarbageSettingsGiveDefinedChoices)
{
    SetIni("Scan Settings", "res", "abc");
    SetIni("Scan Settings", "PictureType", "99");
    SetIni("Scan Settings", "Unit", "-5");
    SetIni("Scan Settings", "PaperType", "77");
    SetIni("PICADJUST", "ScanChannel", "x");
    SetIni("PICADJUST", "RGBSelect", "12");
    SetIni("RECTAREA", "LEFT", "99999999999");
    SetIni("RECTAREA", "RIGHT", "-99999999999");
    SetIni("RCURVE", "GAMMA", "0");
    HWND main = Open();
    EXPECT_EQ(Selection(main, 1003), 0);
    EXPECT_EQ(Selection(main, 1121), -1);
    EXPECT_EQ(Selection(main, 1027), -1);
    EXPECT_EQ(Selection(main, 1127), -1);
    EXPECT_EQ(Selection(main, 1104), 0);

    Click(main, 1120);
    EXPECT_EQ(Double().calls[kCallScan], 1);
    EXPECT_EQ(Double().lastSet.resolution, 200);
    EXPECT_EQ(Double().lastSet.pixelType, 0);
    EXPECT_EQ(Double().lastSet.bitDepth, 1);
    EXPECT_EQ(Ini("Scan Settings", "PictureType"), "0");
    EXPECT_EQ(Ini("Scan Settings", "Unit"), "0");
    // An area that cannot lie on the bed becomes the whole bed.
    EXPECT_EQ(Ini("RECTAREA", "LEFT"), "0");
    EXPECT_EQ(Ini("RECTAREA", "RIGHT"), "275");
    EXPECT_EQ(Ini("RECTAREA", "BOTTOM"), "390");
    EXPECT_EQ(Ini("PICADJUST", "RGBSelect"), "0");
}

TEST_F(UiWindow, MissingPrivateFileIsCopiedFromTheInstalledOne)
{
    DeleteFileA(g_settings);
    char installed[MAX_PATH + 32];
    ASSERT_TRUE(px::InstalledSettingsPath(installed, sizeof installed));
    bool haveInstalled = GetFileAttributesA(installed) != INVALID_FILE_ATTRIBUTES;
    HWND main = Open();
    if (haveInstalled) {
        char res[32];
        GetPrivateProfileStringA("Scan Settings", "res", "", res, sizeof res, installed);
        EXPECT_EQ(Ini("Scan Settings", "res"), res);
    } else {
        // Nothing anywhere: every key reads 0, so every list shows its first entry.
        EXPECT_EQ(GetFileAttributesA(g_settings), INVALID_FILE_ATTRIBUTES);
        for (int id : {1003, 1121, 1104, 1127, 1027}) EXPECT_EQ(Selection(main, id), 0) << id;
    }
}

TEST_F(UiWindow, ProgressFollowsScanInfo)
{
    HWND main = Open();
    Double().info.imageBytes = 0;  // nothing known yet: an empty bar
    EXPECT_EQ(g_ui.callback(1), 0);
    EXPECT_EQ(ProgressPos(main), 0);
    Click(main, 2);  // the progress put the window into the scanning state
    EXPECT_EQ(Double().calls[kCallAbort], 1);

    Double().info.imageBytes = 200;
    Double().info.bytesTransferred = 50;
    EXPECT_EQ(g_ui.callback(1), 0);
    EXPECT_EQ(ProgressPos(main), 50);
    EXPECT_EQ(SendMessageA(Control(main, 1086), PBM_GETRANGE, FALSE, 0), 200);
    // The bar shows the window's colours whatever visual style the system applies:
    // a quarter done, the rest background.
    HWND bar = Control(main, 1086);
    UpdateWindow(bar);
    RECT r;
    GetClientRect(bar, &r);
    HDC dc = GetDC(bar);
    EXPECT_EQ(GetPixel(dc, r.right / 8, r.bottom / 2), RGB(124, 150, 4));
    EXPECT_EQ(GetPixel(dc, r.right * 3 / 4, r.bottom / 2), RGB(86, 101, 163));
    ReleaseDC(bar, dc);

    Double().results[kCallGetScanInfo] = 2;  // a failing read leaves the display as it was
    Double().info.bytesTransferred = 150;
    EXPECT_EQ(g_ui.callback(1), 2);
    EXPECT_EQ(ProgressPos(main), 50);

    EXPECT_EQ(g_ui.endScan(0), 0);
    EXPECT_EQ(ProgressPos(main), 0);
    Click(main, 2);
    EXPECT_EQ(Double().calls[kCallClose], 1);
}

TEST_F(UiWindow, CallbackPumpsAtMostFiftyMessagesAndReportsQuit)
{
    Open();
    Pump();
    for (int i = 0; i < 100; ++i) PostThreadMessageA(GetCurrentThreadId(), WM_APP + 1, i, 0);
    EXPECT_EQ(g_ui.callback(1), 0);
    MSG msg;
    int left = 0;
    while (PeekMessageA(&msg, nullptr, WM_APP + 1, WM_APP + 1, PM_REMOVE)) ++left;
    EXPECT_EQ(left, 50);

    PostQuitMessage(7);
    EXPECT_EQ(g_ui.callback(1), 3);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // posted again
    EXPECT_EQ(msg.wParam, 7u);

    g_ui.activate(0);  // without a window the callback still answers
    Double().results[kCallGetScanInfo] = 1;
    EXPECT_EQ(g_ui.callback(1), 1);
}

TEST_F(UiWindow, HandleMessageTakesOnlyTheWindowsMessages)
{
    MSG tab = {};
    tab.message = WM_KEYDOWN;
    tab.wParam = VK_TAB;
    EXPECT_EQ(g_ui.handleMessage(&tab), 5);  // no window yet

    HWND main = Open();
    tab.hwnd = main;
    EXPECT_EQ(g_ui.handleMessage(&tab), 0);
    tab.hwnd = Control(main, 1003);  // a control on a page
    EXPECT_EQ(g_ui.handleMessage(&tab), 0);

    HWND other = CreateWindowA("STATIC", "other", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    MSG foreign = tab;
    foreign.hwnd = other;
    EXPECT_EQ(g_ui.handleMessage(&foreign), 5);
    EXPECT_EQ(g_ui.handleMessage(nullptr), 5);
    DestroyWindow(other);
}

TEST_F(UiWindow, MessageNotificationShowsTheTextExactly)
{
    struct {
        bool withWindow;
        std::string message;
    } cases[] = {
        {true, "\xC9\xA8\xC3\xE8\xD2\xC7\xBF\xA8\xD6\xBD (0x04)"},  // paper jam, in code page 936
        {false, "no window: owned by nobody"},
        {true, std::string(256, 'A')},  // a full field without its terminator
    };
    for (const auto& c : cases) {
        if (c.withWindow) Open();
        memset(Double().info.message, 0, sizeof Double().info.message);
        memcpy(Double().info.message, c.message.data(), c.message.size());
        BoxWatch watch;
        watch.caption = Wide936(kNotice);
        HANDLE thread = CreateThread(nullptr, 0, WatchForBox, &watch, 0, nullptr);
        EXPECT_EQ(g_ui.callback(0), 0);
        WaitForSingleObject(thread, 15000);
        CloseHandle(thread);
        EXPECT_TRUE(watch.found);
        EXPECT_TRUE(watch.text == Wide936(c.message));
        g_ui.activate(0);
    }
}

TEST_F(UiWindow, PreviewScansTheWholeBedAndKeepsTheUsersArea)
{
    SetIni("Scan Settings", "PictureType", "1");
    SetIni("Scan Settings", "PaperType", "7");  // A6 at 200 dpi
    const int w = 1680, h = 2340, row = (w + 3) / 4 * 4;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 40 + 1024 + static_cast<size_t>(row) * h);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    memset(bytes + 40 + 1024, 0x30, static_cast<size_t>(row) * h);
    GlobalUnlock(block);
    Double().previewBlock = block;
    HWND main = Open();

    Click(main, 1137);
    EXPECT_EQ(Double().calls[kCallPreview], 1);
    EXPECT_EQ(Double().lastSet.widthInPixel, 1680);
    EXPECT_EQ(Double().lastSet.heightInPixel, 2340);
    EXPECT_EQ(Double().lastSet.bitDepth, 8);
    EXPECT_EQ(Ini("AreaInPixel", "widthInPixel"), "836");  // the user's A6 area again, 137 of 275 pixels
    EXPECT_EQ(Ini("AreaInPixel", "heightInPixel"), "1182");
    g_ui.endScan(0);  // as the data source does after a preview

    UpdateWindow(main);
    HWND preview = Control(main, 1041);
    HDC dc = GetDC(preview);
    EXPECT_EQ(GetPixel(dc, 10, 300), RGB(0x30, 0x30, 0x30));
    ReleaseDC(preview, dc);

    // A refused preview leaves the window idle; a short block is not drawn.
    Double().results[kCallPreview] = 3;
    Click(main, 1137);
    Click(main, 2);
    EXPECT_EQ(Double().calls[kCallClose], 1);
    Double().results[kCallPreview] = 0;
    Double().previewBlock = GlobalAlloc(GMEM_MOVEABLE, 100);
    Click(main, 1137);
    EXPECT_EQ(Double().calls[kCallPreview], 3);
}

TEST_F(UiWindow, InfoPageAsksForTheFirmwareVersion)
{
    HWND main = Open();
    memcpy(Double().firmware, "FW 1.2", 7);
    Click(main, 1118);
    EXPECT_EQ(Double().calls[kCallFirmwareVersion], 1);
    Double().results[kCallScan] = 0;
    Click(main, 1120);  // scanning: page buttons are ignored
    Click(main, 1122);
    Click(main, 1118);
    EXPECT_EQ(Double().calls[kCallFirmwareVersion], 1);
}

LPARAM At(int x, int y) { return MAKELPARAM(x + 30, y + 41); }  // preview pixel to window client

TEST_F(UiWindow, DraggingSelectsTheAreaAndMakesTheSizeCustom)
{
    SetIni("Scan Settings", "PaperType", "7");  // A6: 69, 0 - 206, 197
    HWND main = Open();
    ASSERT_EQ(Selection(main, 1127), 7);

    // A drag of less than 5 pixels in one direction changes nothing.
    SendMessageA(main, WM_LBUTTONDOWN, MK_LBUTTON, At(20, 250));
    SendMessageA(main, WM_MOUSEMOVE, MK_LBUTTON, At(22, 300));
    SendMessageA(main, WM_LBUTTONUP, 0, At(22, 300));
    EXPECT_EQ(Selection(main, 1127), 7);
    EXPECT_EQ(Text(main, 1017), "10.46");

    // A new rectangle, drawn up and to the left, becomes the custom area.
    SendMessageA(main, WM_LBUTTONDOWN, MK_LBUTTON, At(120, 350));
    SendMessageA(main, WM_MOUSEMOVE, MK_LBUTTON, At(20, 250));
    SendMessageA(main, WM_LBUTTONUP, 0, At(20, 250));
    EXPECT_EQ(Selection(main, 1127), 10);
    EXPECT_EQ(Text(main, 1128), "1.53");  // 20 of 275 pixels of 21 cm
    EXPECT_EQ(Text(main, 1017), "7.64");

    // Moving it against the left edge stops at 0.
    SendMessageA(main, WM_LBUTTONDOWN, MK_LBUTTON, At(60, 300));
    SendMessageA(main, WM_MOUSEMOVE, MK_LBUTTON, At(40, 290));
    SendMessageA(main, WM_MOUSEMOVE, MK_LBUTTON, At(39, 280));  // beyond: held at 0, still follows upwards
    SendMessageA(main, WM_LBUTTONUP, 0, At(39, 280));
    EXPECT_EQ(Text(main, 1128), "0.00");
    EXPECT_EQ(Text(main, 1017), "7.64");

    Click(main, 1120);
    EXPECT_EQ(Ini("RECTAREA", "LEFT"), "0");
    EXPECT_EQ(Ini("RECTAREA", "TOP"), "230");
    EXPECT_EQ(Ini("RECTAREA", "RIGHT"), "100");
    EXPECT_EQ(Ini("Scan Settings", "PaperType"), "10");
}

TEST_F(UiWindow, CentreAndTurnButtons)
{
    SetIni("Scan Settings", "PaperType", "1");  // invoice: 43, 0 - 226, 315
    HWND main = Open();
    EXPECT_EQ(Text(main, 1128), "3.28");
    Click(main, 1136);
    EXPECT_EQ(Text(main, 1128), "3.51");  // left 46 once centred
    EXPECT_EQ(Selection(main, 1127), 1);
    Click(main, 1116);  // 315 wide would not fit in 275: nothing changes
    EXPECT_EQ(Selection(main, 1127), 1);

    SendMessageA(Control(main, 1127), CB_SETCURSEL, 0, 0);  // cheque 104 x 223, then turned
    SendMessageA(GetParent(Control(main, 1127)), WM_COMMAND, MAKEWPARAM(1127, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(Control(main, 1127)));
    EXPECT_EQ(Text(main, 1017), "7.94");
    Click(main, 1116);
    EXPECT_EQ(Selection(main, 1127), 10);
    EXPECT_EQ(Text(main, 1017), "17.03");  // 223 of 275 pixels
}

void Choose(HWND main, int id, int index)
{
    HWND list = Control(main, id);
    SendMessageA(list, CB_SETCURSEL, index, 0);
    SendMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

TEST_F(UiWindow, ListChoicesUpdateTheFields)
{
    SetIni("PICADJUST", "ScanChannel", "2");
    HWND main = Open();  // A4, 200 dpi, centimetres, black and white
    EXPECT_EQ(Text(main, 1017), "21.00");
    Choose(main, 1027, 1);  // pixels: whole numbers
    EXPECT_EQ(Text(main, 1017), "1680");
    EXPECT_EQ(Text(main, 1016), "2340");
    Choose(main, 1003, 1);  // 300 dpi
    EXPECT_EQ(Text(main, 1017), "2520");
    Choose(main, 1027, 2);  // inches
    EXPECT_EQ(Text(main, 1016), "11.70");
    EXPECT_EQ(Text(main, 1131), "1.07 M");

    Choose(main, 1121, 2);  // colour: no dropout
    EXPECT_FALSE(IsWindowEnabled(Control(main, 1104)));
    EXPECT_EQ(Text(main, 1131), "25.70 M");
    Click(main, 1120);
    EXPECT_EQ(Ini("PICADJUST", "ScanChannel"), "2");  // the list keeps its index
    EXPECT_EQ(Double().lastSet.scanChannel, 2);
    g_ui.endScan(0);
    Choose(main, 1121, 1);
    EXPECT_TRUE(IsWindowEnabled(Control(main, 1104)));
}

void Slide(HWND main, int id, int position)
{
    HWND slider = Control(main, id);
    SendMessageA(slider, TBM_SETPOS, TRUE, position);
    SendMessageA(GetParent(slider), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(slider));
}

int SliderPos(HWND main, int id) { return static_cast<int>(SendMessageA(Control(main, id), TBM_GETPOS, 0, 0)); }

TEST_F(UiWindow, ToneSlidersKeepFifteenValues)
{
    for (const char* curve : {"RCURVE", "GCURVE", "BCURVE"}) SetIni(curve, "GAMMA", "10");
    SetIni("GCURVE", "Light", "12");
    SetIni("PICADJUST", "RGBSelect", "2");
    HWND main = Open();  // the page stays hidden: only its controls are used
    EXPECT_EQ(Selection(main, 1095), 2);
    EXPECT_EQ(SliderPos(main, 1051), 12);  // the sliders show green

    Choose(main, 1095, 3);
    Slide(main, 1051, 40);  // blue only
    Choose(main, 1095, 0);  // "all": red's values overwrite green and blue
    EXPECT_EQ(SliderPos(main, 1051), 0);
    Slide(main, 1050, -30);  // contrast of all three
    Choose(main, 1095, 2);
    Slide(main, 1021, 25);  // gamma of green only
    Click(main, 1120);
    struct {
        const char *section, *key, *value;
    } keys[] = {
        {"RCURVE", "Light", "0"},     {"GCURVE", "Light", "0"},     {"BCURVE", "Light", "0"},
        {"RCURVE", "Contrast", "-30"}, {"GCURVE", "Contrast", "-30"}, {"BCURVE", "Contrast", "-30"},
        {"RCURVE", "GAMMA", "10"},    {"GCURVE", "GAMMA", "25"},    {"BCURVE", "GAMMA", "10"},
        {"PICADJUST", "RGBSelect", "2"},
    };
    for (const auto& k : keys) EXPECT_EQ(Ini(k.section, k.key), k.value) << k.section << "/" << k.key;
    g_ui.endScan(0);

    Click(GetParent(Control(main, 1095)), 1094);  // Reset
    EXPECT_EQ(Selection(main, 1095), 0);
    EXPECT_EQ(SliderPos(main, 1021), 10);  // gamma 10, not its minimum
    EXPECT_EQ(SliderPos(main, 1050), 0);
    Click(main, 1120);
    EXPECT_EQ(Ini("GCURVE", "GAMMA"), "10");
    EXPECT_EQ(Ini("BCURVE", "Contrast"), "0");
    EXPECT_EQ(Ini("PICADJUST", "RGBSelect"), "0");
}

struct CalibrationCase {
    const char* res;
    int result;
    int mode;
    const char* text;  // code page 936
};

TEST_F(UiWindow, CalibrationReportsItsResult)
{
    const CalibrationCase cases[] = {
        {"200", 0, 1, "200DPI\xD0\xA3\xD5\xFD\xB3\xC9\xB9\xA6"},
        {"400", 0, 0, "400DPI\xD0\xA3\xD5\xFD\xB3\xC9\xB9\xA6"},
        {"300", 3, 1, "\xC7\xEB\xCF\xC8\xC6\xF4\xB6\xAF\xD0\xA3\xD5\xFD,\xD4\xD9\xB7\xC5\xD6\xBD"},
        {"200", 10, 1, "\xCE\xB4\xB7\xA2\xCF\xD6\xC9\xA8\xC3\xE8\xD2\xC7"},
        {"200", 7, 1, "\xD0\xA3\xD5\xFD\xCA\xA7\xB0\xDC"},
    };
    for (const CalibrationCase& c : cases) {
        SetUp();
        SetIni("Scan Settings", "res", c.res);
        Double().results[kCallCalibration] = c.result;
        HWND main = Open();
        Click(main, 1013);
        BoxWatch watch;
        watch.caption = Wide936(kNotice);
        HANDLE thread = CreateThread(nullptr, 0, WatchForBox, &watch, 0, nullptr);
        Click(main, 1028);
        Click(main, 1028);  // ignored while the first run lasts
        for (int i = 0; i < 1000 && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; ++i) {
            Pump();
            Sleep(10);
        }
        CloseHandle(thread);
        for (int i = 0; i < 30; ++i) {  // the worker's last notice to the window follows the box
            Pump();
            Sleep(10);
        }
        EXPECT_EQ(Double().calls[kCallCalibration], 1) << c.res << " " << c.result;
        EXPECT_EQ(Double().lastCalibrationMode, c.mode);
        EXPECT_TRUE(watch.text == Wide936(c.text)) << c.res << " " << c.result;
        Click(main, 2);  // idle again: Close asks the source to close
        EXPECT_EQ(Double().calls[kCallClose], 1);
        EXPECT_EQ(Double().calls[kCallAbort], 0);
        TearDown();
    }
}

TEST_F(UiWindow, WindowMayCloseWhileCalibrating)
{
    Double().calibrationMs = 500;
    HWND main = Open();
    Click(main, 1013);
    Click(main, 1028);
    EXPECT_EQ(g_ui.activate(0), 0);  // the source is disabled meanwhile
    EXPECT_FALSE(IsWindow(main));
    BoxWatch watch;  // the result still arrives, in a box of its own
    watch.caption = Wide936(kNotice);
    HANDLE thread = CreateThread(nullptr, 0, WatchForBox, &watch, 0, nullptr);
    for (int i = 0; i < 1000 && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; ++i) {
        Pump();  // the box may need this thread's windows to answer
        Sleep(10);
    }
    CloseHandle(thread);
    EXPECT_TRUE(watch.found);
    EXPECT_EQ(Double().calls[kCallCalibration], 1);
    main = Open();  // and a new window works as ever
    Click(main, 2);
    EXPECT_EQ(Double().calls[kCallClose], 1);
}

TEST_F(UiWindow, CalibrationKeepsTheWindowBusyUntilItHasEnded)
{
    Double().calibrationMs = 800;
    HWND main = Open();
    Click(main, 1013);
    BoxWatch watch;
    watch.caption = Wide936(kNotice);
    Click(main, 1028);
    // While the worker runs: Stop asks it to stop without aborting or closing anything,
    // and nothing else that drives the scanner starts beside it.
    Click(main, 2);
    Click(main, 1120);
    Click(main, 1137);
    Click(main, 1028);
    g_ui.endScan(3);  // an end-of-scan notice does not end the calibration's busy state
    Click(main, 2);
    EXPECT_EQ(Double().calls[kCallAbort], 0);
    EXPECT_EQ(Double().calls[kCallClose], 0);
    EXPECT_EQ(Double().calls[kCallScan], 0);
    EXPECT_EQ(Double().calls[kCallPreview], 0);
    EXPECT_FALSE(IsWindowEnabled(Control(main, 1120)));
    EXPECT_FALSE(IsWindowEnabled(Control(main, 1028)));
    EXPECT_TRUE(IsWindowEnabled(Control(main, 2)));

    HANDLE thread = CreateThread(nullptr, 0, WatchForBox, &watch, 0, nullptr);
    for (int i = 0; i < 1000 && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; ++i) {
        Pump();
        Sleep(10);
    }
    CloseHandle(thread);
    for (int i = 0; i < 30; ++i) {
        Pump();
        Sleep(10);
    }
    EXPECT_TRUE(watch.found);
    EXPECT_EQ(Double().calls[kCallCalibration], 1);
    EXPECT_TRUE(IsWindowEnabled(Control(main, 1120)));
    Click(main, 2);  // idle again: Close closes
    EXPECT_EQ(Double().calls[kCallClose], 1);
}

// Drives the open-file dialog of the firmware update, then reads the boxes that follow.
struct FirmwareDriver {
    std::string path;
    HWND main;
    bool closeDisabledMeanwhile = false;
    bool windowAnswered = false;
    BoxWatch box;
};

BOOL CALLBACK FindOpenDialog(HWND hwnd, LPARAM lp)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[32] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    if (pid != GetCurrentProcessId() || strcmp(cls, "#32770") != 0 || !IsWindowVisible(hwnd)) return TRUE;
    if (!GetDlgItem(hwnd, 0x47C) && !GetDlgItem(hwnd, 0x480)) return TRUE;  // the file-name field
    *reinterpret_cast<HWND*>(lp) = hwnd;
    return FALSE;
}

DWORD WINAPI DriveFirmwareUpdate(void* arg)
{
    auto* d = static_cast<FirmwareDriver*>(arg);
    HWND dialog = nullptr;
    for (int i = 0; i < 200 && !dialog; ++i) {
        Sleep(50);
        EnumWindows(FindOpenDialog, reinterpret_cast<LPARAM>(&dialog));
    }
    if (!dialog) return 0;
    HWND name = GetDlgItem(dialog, 0x47C);
    if (!name) name = GetDlgItem(dialog, 0x480);
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(d->path.c_str()));
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // The update takes over five seconds; meanwhile Close is disabled and the window answers.
    Sleep(1500);
    DWORD_PTR answer = 0;
    d->closeDisabledMeanwhile = !IsWindowEnabled(Control(d->main, 2));
    d->windowAnswered = SendMessageTimeoutA(d->main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer) != 0;
    WatchForBox(&d->box);
    return 0;
}

TEST_F(UiWindow, FirmwareUpdateSendsTheFileAndReportsUnderTheNoticeCaption)
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string path = std::string(dir) + "fw_test.bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const unsigned char image[25] = {0x1A, 0x5B, 0x7D};
    fwrite(image, 1, sizeof image, f);
    fclose(f);

    struct {
        int written;  // what UpdataOnline answers: 1 written, 0 failed
        int calls;
        const wchar_t* text;
    } cases[] = {
        {1, 11, L"升级成功"},  // ten chunks of 2 bytes, then the last 5
        {0, 1, L"升级失败"},   // the first chunk fails: nothing more is sent
    };
    for (const auto& c : cases) {
        SetUp();
        Double().results[kCallUpdata] = c.written;
        HWND main = Open();
        Click(main, 1013);
        FirmwareDriver driver;
        driver.path = path;
        driver.main = main;
        driver.box.caption = Wide936(kNotice);
        HANDLE thread = CreateThread(nullptr, 0, DriveFirmwareUpdate, &driver, 0, nullptr);
        Click(main, 1094);  // the file is chosen here; a worker sends it while the window keeps painting
        for (int i = 0; i < 2000 && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; ++i) {
            Pump();
            Sleep(10);
        }
        CloseHandle(thread);
        for (int i = 0; i < 30; ++i) {  // the worker's last notice to the window follows the box
            Pump();
            Sleep(10);
        }
        EXPECT_EQ(Double().calls[kCallUpdata], c.calls);
        EXPECT_EQ(Double().updataLengths[0], 2);
        if (c.written) {
            EXPECT_EQ(Double().updataLengths[10], 5);
            EXPECT_TRUE(driver.closeDisabledMeanwhile);
            EXPECT_TRUE(driver.windowAnswered);
        }
        EXPECT_TRUE(driver.box.found);
        EXPECT_TRUE(driver.box.text == c.text) << c.calls;
        Pump();
        EXPECT_TRUE(IsWindowEnabled(Control(main, 2)));
        Click(main, 2);
        EXPECT_EQ(Double().calls[kCallClose], 1);
        TearDown();
    }
    DeleteFileA(path.c_str());
}

void __cdecl DisableFromInside() { DoubleGetState()->results[kCallScan] = g_ui.activate(0) == 0 ? 1 : 2; }

TEST_F(UiWindow, SourceMayCloseTheWindowFromInsideItsButtons)
{
    // The application may disable the source while the window's own button
    // handler is still running: Close when idle, or a refused Scan.
    HWND main = Open();
    Double().onClose = DisableFromInside;
    Click(main, 2);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(Double().results[kCallScan], 1);

    main = Open();
    Double().onScan = DisableFromInside;
    Click(main, 1120);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(g_ui.activate(0), 1);
    EXPECT_EQ(g_ui.endScan(0), 0);
}

TEST(UiServer, ComExportsReportNoClasses)
{
    HMODULE module = GetModuleHandleA("UI4470R.dll");
    if (!module) module = LoadLibraryA("UI4470R.dll");
    ASSERT_NE(module, nullptr);
    auto reg = Entry<VoidCom>(module, "DllRegisterServer");
    auto unload = Entry<VoidCom>(module, "DllCanUnloadNow");
    auto get = Entry<ClassObjectCom>(module, "DllGetClassObject");
    ASSERT_TRUE(reg && unload && get);
    EXPECT_EQ(reg(), S_OK);
    EXPECT_EQ(unload(), S_OK);
    void* object = reinterpret_cast<void*>(1);
    const GUID none = {};
    const GUID unknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};  // IUnknown
    EXPECT_EQ(get(none, unknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
