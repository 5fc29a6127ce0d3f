// The data source's own progress window, used when the application scans without
// the user interface: a modeless dialog from template 128 with a status line and a bar.
#include "source_internal.h"

#include <commctrl.h>
#include <stdio.h>

#include "px/cp936_text.h"
#include "transfer_texts.h"

namespace {

const int kIdProgressBar = 1026;
const int kIdStatusLine = 1027;
const int kProgressTemplate = 128;

HWND g_window = nullptr;
const DWORD kRepaintMs = 100;
int g_shownPercent = 0;  // the bar's position and when it was set (GetTickCount)
DWORD g_shownAt = 0;

HINSTANCE OwnModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

// The window has no behaviour of its own: OK does nothing, only the source hides or destroys it.
INT_PTR CALLBACK InertDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

void ProgressNotice(const char* text)
{
    // Texts are code page 936 whatever the system's ANSI page is. Owned by the progress window;
    // with the settings window showing progress, by the active window.
    px::MessageBoxCp936(ProgressExists() ? g_window : GetActiveWindow(), text, kTextNotice, MB_OK);
}

void ProgressCreate()
{
    if (g_window && IsWindow(g_window)) return;
    g_window = CreateDialogParamW(OwnModule(), MAKEINTRESOURCEW(kProgressTemplate), nullptr, InertDialogProc, 0);
}

void ProgressDestroy()
{
    if (g_window) DestroyWindow(g_window);
    g_window = nullptr;
}

bool ProgressExists() { return g_window != nullptr && IsWindow(g_window); }

HWND ProgressWindow() { return ProgressExists() ? g_window : nullptr; }

void ProgressShow()
{
    if (ProgressExists()) ShowWindow(g_window, SW_SHOWNA);
}

// The bar goes back to the start while the window is hidden, where moving it
// costs no repaint, so that the next page opens on an empty bar.
void ProgressHide()
{
    if (!ProgressExists()) return;
    ShowWindow(g_window, SW_HIDE);
    SendMessageW(GetDlgItem(g_window, kIdProgressBar), PBM_SETPOS, 0, 0);
    g_shownPercent = 0;
}

void ProgressTitleNextPage()
{
    char title[64];
    snprintf(title, sizeof title, "%s%d%s", kTextPagePrefix, DsPageCounter(), kTextPageSuffix);
    if (ProgressExists()) px::SetWindowTextCp936(g_window, title);
    DsSetPageCounter(DsPageCounter() + 1);
}

void ProgressSetStatus(const char* text)
{
    if (ProgressExists()) px::SetWindowTextCp936(GetDlgItem(g_window, kIdStatusLine), text);
}

void ProgressSetRange100()
{
    if (!ProgressExists()) return;
    HWND bar = GetDlgItem(g_window, kIdProgressBar);
    SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar, PBM_SETSTEP, 1, 0);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    g_shownPercent = 0;
}

// Each new position makes the bar repaint itself at once, which under Wine is most of what a
// block of a page costs the source. A new position is shown at most every kRepaintMs (ten
// times a second, smooth to the eye at any scanning pace); the end of the bar, a jump back and
// the first position after a quiet spell are always shown.
void ProgressSetPercent(int percent)
{
    if (!ProgressExists()) return;
    DWORD now = GetTickCount();
    bool show = percent >= 100 || percent < g_shownPercent || now - g_shownAt >= kRepaintMs;
    if (!show) return;
    SendMessageW(GetDlgItem(g_window, kIdProgressBar), PBM_SETPOS, percent, 0);
    g_shownPercent = percent;
    g_shownAt = now;
}
