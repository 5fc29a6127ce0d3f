// Entry points of UI4470R.dll: the four UI… functions through which the data
// source drives the settings window, and the in-process server functions.
#include "ui_internal.h"

#include <commctrl.h>
#include <string.h>

#include "px/cp936_text.h"
#include "texts.h"
#include "twain_imports.h"

HINSTANCE g_module = nullptr;

namespace {

HWND g_dialog = nullptr;  // the one settings window, null while none exists

enum { kSuccess = 0, kFailure = 1, kQuitting = 3, kNotOurs = 5 };

// The dialog keyboard handling of the window and its visible page.
bool OfferToDialog(MSG* msg)
{
    if (!g_dialog || !IsWindow(g_dialog)) return false;
    if (IsDialogMessageA(g_dialog, msg)) return true;
    HWND page = ScanDialogVisiblePage(g_dialog);
    return page && IsDialogMessageA(page, msg);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

int __cdecl UIActivate(int show)
{
    if (show) {
        if (g_dialog) return kFailure;
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        HWND dialog = ScanDialogCreate();
        if (!dialog) return kFailure;
        g_dialog = dialog;
        ShowWindow(dialog, SW_SHOW);
        return kSuccess;
    }
    if (!g_dialog) return kFailure;
    HWND dialog = g_dialog;
    g_dialog = nullptr;
    ScanDialogDestroy(dialog);
    return kSuccess;
}

int __cdecl UIHandleMessage(MSG* msg)
{
    if (!msg) return kNotOurs;
    return OfferToDialog(msg) ? kSuccess : kNotOurs;
}

int __cdecl UICallback(int kind)
{
    ScanInfo info;
    memset(&info, 0, sizeof info);
    int rc = TwainGetScanInfo(&info);
    if (kind == 0) {
        // The text may fill the whole field: show at most its 256 bytes.
        char text[PX_SCANINFO_MESSAGE_BYTES + 1];
        memcpy(text, info.message, PX_SCANINFO_MESSAGE_BYTES);
        text[PX_SCANINFO_MESSAGE_BYTES] = '\0';
        px::MessageBoxCp936(g_dialog, text, pxui::kNoticeCaption, MB_OK);
        return rc;
    }
    if (rc == 0 && g_dialog) {
        ScanDialogProgress(g_dialog, info.imageBytes, info.bytesTransferred);
        ScanDialogSetScanning(g_dialog, true);
    }
    // Keep the window alive during the scan: a bounded number of waiting messages.
    MSG msg;
    for (int pumped = 0; pumped < 50 && PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); ++pumped) {
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) break;
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return kQuitting;
        }
        if (!OfferToDialog(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return rc;
}

int __cdecl UIEndScan(int code)
{
    if (g_dialog) {
        if (ScanDialogScanning(g_dialog)) ScanDialogSetScanning(g_dialog, false);
        ScanDialogProgress(g_dialog, 0, 0);
    }
    return kSuccess;
}

// In-process server functions: the module declares no classes.
HRESULT __stdcall DllRegisterServer() { return S_OK; }

HRESULT __stdcall DllGetClassObject(const CLSID&, const IID&, void** object)
{
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT __stdcall DllCanUnloadNow() { return S_OK; }

}  // extern "C"
