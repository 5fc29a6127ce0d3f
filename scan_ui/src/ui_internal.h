// Shared declarations of the settings window's Win32 modules.
#pragma once

#include <windows.h>

#include "resource_ids.h"
#include "ui_core.h"

#define UM_PAGENOTIFY (WM_USER + 10)
#define UM_SCANSTATE (WM_USER + 11)

// UM_SCANSTATE wParam 0: lParam 0 idle, else the device operation that keeps the window busy.
enum { kBusyCalibration = 1, kBusyFirmware = 2 };
enum { kPageNotifyPaper = 0, kPageNotifyCentre = 1, kPageNotifyTurn = 2, kPageNotifyChanged = 3 };
enum { kPageBasic = 0, kPageAdjust, kPageService, kPageInfo, kPageCount };

extern HINSTANCE g_module;

// ---- settings file (settings_file.cpp)
// The settings file by the location rule; load makes a non-administrator's
// private copy. On failure a message box tells so and the path is empty.
void UiSettingsPath(char* out, size_t size, bool load);

class ProfileStore : public pxui::SettingsStore {
public:
    explicit ProfileStore(bool load);
    int ReadInt(const char* section, const char* key) override;
    void Write(const char* section, const char* key, const char* value) override;

private:
    char path_[MAX_PATH + 32];
};

// ---- drawing helpers and icon buttons (icon_button.cpp)
HFONT CreateUiFont(int height, bool bold);
// Gives a window a background bitmap stretched over its client area.
void SetWindowBackground(HWND window, HBITMAP bitmap);
void ClearWindowBackground(HWND window);
void PaintWindowBackground(HWND window, HDC dc);
// Owner-drawn flat button with a hover and a normal icon of the given size.
void IconButtonAttach(HWND button, int hoverIcon, int normalIcon, int width, int height);
void IconButtonSetIcons(HWND button, int hoverIcon, int normalIcon);
// WM_DRAWITEM of a parent: true when the item was one of ours.
bool IconButtonDraw(const DRAWITEMSTRUCT* item);
void DrawTextAt(HDC dc, int x, int y, const char* text);
// Painting of a page: its background, then the label font in black on a transparent background.
struct PagePaint {
    PAINTSTRUCT ps;
    HDC dc;
    HFONT font;
    HGDIOBJ oldFont;
};
void BeginPagePaint(HWND page, PagePaint* paint);
void EndPagePaint(HWND page, PagePaint* paint);

// ---- pages (basic_page.cpp, adjust_page.cpp, service_pages.cpp)
HWND BasicPageCreate(HWND parent);
void BasicPageApply(HWND page, const pxui::UiSettings& s);  // list indices
void BasicPageRead(HWND page, pxui::UiSettings* s);         // list indices (-1: none)
void BasicPageSetPaper(HWND page, int index);
void BasicPageShowFields(HWND page, const pxui::AreaFields& fields);
void BasicPageSizeText(HWND page, char* out, int size);

HWND AdjustPageCreate(HWND parent);
void AdjustPageApply(HWND page, int channel, const int tone[3][pxui::kToneCount]);
void AdjustPageRead(HWND page, int* channel, int tone[3][pxui::kToneCount]);

HWND ServicePageCreate(HWND parent);
void ServicePageSetScanning(HWND page, bool scanning);
void ServicePageSetResolutionFlag(HWND page, int flag200);
bool ServicePageCalibrating(HWND page);
// Stop pressed during a calibration: the device cannot be interrupted, so the page says it
// is stopping and the window stays busy until the run has ended.
void ServicePageRequestStop(HWND page);

HWND InfoPageCreate(HWND parent);
void InfoPageSetFirmware(HWND page, const char* text);

// ---- main window (scan_dialog.cpp)
HWND ScanDialogCreate();
void ScanDialogDestroy(HWND dialog);
void ScanDialogSetScanning(HWND dialog, bool on);
bool ScanDialogScanning(HWND dialog);
void ScanDialogProgress(HWND dialog, int total, int done);
HWND ScanDialogVisiblePage(HWND dialog);
