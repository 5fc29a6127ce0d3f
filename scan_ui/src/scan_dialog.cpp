// ScanDialog: the main settings window. Preview pane with rulers and the
// selected scan area, the page buttons and pages, the progress bar and the
// Preview, Scan and Close buttons.
#include "ui_internal.h"

#include <commctrl.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "px/cp936_text.h"
#include "px/settings_path.h"
#include "texts.h"
#include "twain_imports.h"

namespace {

// Allocated in Init and reached through DWLP_USER; WM_NCDESTROY deletes it and zeroes the slot, so
// State is null before Init and after destruction, which ScanDialogProc and the exported functions
// test. area is the committed selection and track the rectangle being dragged, both in preview
// client pixels; frame is the preview client inset by one pixel.
struct DialogState {
    HWND pages[kPageCount];
    bool scanning;   // a scan or preview runs under the application's control
    int busy;        // a device operation of the service page runs: 0 none, kBusyCalibration, kBusyFirmware
    // Bits: 1 occupied, 2 Close shows Stop, 4 firmware update. A scan or a calibration gives 3, a
    // firmware update 5, idle 0.
    int applied;     // the state last applied to the controls: -1 none, else Idle/Scanning/Busy bits
    pxui::Rect frame;
    pxui::Rect area, track;
    pxui::DragState drag;
    pxui::AreaFields fields;
    // Points into canvas's 24-bit DIB section and is valid only while canvas lives; rows lie
    // canvasStride bytes apart.
    HBITMAP canvas;
    uint8_t* canvasBits;
    int canvasWidth, canvasHeight, canvasStride;
    HBITMAP background, pageBackground;
    HFONT controlFont;  // the lists' and fields' font, asked for with the Chinese character set
    HICON bigIcon, smallIcon;
};

DialogState* State(HWND dlg) { return reinterpret_cast<DialogState*>(GetWindowLongPtrA(dlg, DWLP_USER)); }

// id is the button control, lit and plain its icon resources, width its pixel width used both for
// its size and for the layout.
struct PageButton {
    int id, lit, plain, width;
};
// Indexed by the same i as DialogState::pages in ShowPage and Init, so the rows must follow the
// page index order.
const PageButton kPageButtons[kPageCount] = {
    {IDC_PAGE_BASIC, IDI_BASIC_LIT, IDI_BASIC_PLAIN, 88},
    {IDC_PAGE_ADJUST, IDI_ADJUST_LIT, IDI_ADJUST_PLAIN, 88},
    {IDC_PAGE_SERVICE, IDI_SERVICE_LIT, IDI_SERVICE_PLAIN, 45},
    {IDC_PAGE_INFO, IDI_INFO_LIT, IDI_INFO_PLAIN, 47},
};

// Pixel layout of the main window's client area.
const int kClientWidth = 610, kClientHeight = 560;
const int kPreviewX = 30, kPreviewY = 41, kPreviewWidth = 276, kPreviewHeight = 391;  // frame 275 x 390
const int kPageX = 320, kPageY = 75;

// A zero width only moves the control, keeping its size.
void Place(HWND dlg, int id, int x, int y, int w = 0, int h = 0)
{
    SetWindowPos(GetDlgItem(dlg, id), nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | (w ? 0 : SWP_NOSIZE));
}

void Layout(HWND dlg)
{
    // Sizes the window so its client area is exactly kClientWidth by kClientHeight for the current
    // styles, centred on the primary screen.
    RECT r = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&r, GetWindowLongA(dlg, GWL_STYLE), FALSE, GetWindowLongA(dlg, GWL_EXSTYLE));
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w,
                 h, SWP_NOZORDER | SWP_NOACTIVATE);
    // The horizontal ruler starts 26 pixels left of the preview so it also covers the corner above
    // the vertical ruler.
    Place(dlg, IDC_RULER_H, kPreviewX - 26, kPreviewY - 27, 26 + kPreviewWidth, 27);
    Place(dlg, IDC_RULER_V, kPreviewX - 27, kPreviewY, 27, kPreviewHeight);
    Place(dlg, IDC_PREVIEW, kPreviewX, kPreviewY, kPreviewWidth, kPreviewHeight);
    int x = kPageX;
    for (const PageButton& b : kPageButtons) {
        // Buttons run left to right with a 2-pixel gap: x = 320, 410, 500, 547.
        Place(dlg, b.id, x, 38);
        x += b.width + 2;
    }
    Place(dlg, IDC_PROGRESS, kPreviewX, 470, kClientWidth - 2 * kPreviewX, 12);
    Place(dlg, IDC_PREVIEW_BUTTON, 330, 500);
    Place(dlg, IDC_SCAN, 420, 500);
    Place(dlg, IDC_CLOSE, 530, 502);
}

HWND Preview(HWND dlg) { return GetDlgItem(dlg, IDC_PREVIEW); }

// The progress bar paints itself in the window's colours: a visual style would otherwise
// draw its own and ignore the colours set on the control.
const COLORREF kBarColour = RGB(124, 150, 4), kBarBackground = RGB(86, 101, 163);

// Paints the whole client, so erasing is skipped. The filled width is client width times pos over
// span, pos capped at span, zero when either is not positive; 64-bit arithmetic keeps the product
// from overflowing. Example: range 0 to 200, pos 50, width 550 gives 137.
LRESULT CALLBACK ProgressPaintProc(HWND bar, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR)
{
    if (msg == WM_ERASEBKGND) return 1;
    if (msg != WM_PAINT) return DefSubclassProc(bar, msg, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(bar, &ps);
    RECT all;
    GetClientRect(bar, &all);
    PBRANGE range = {};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    long long span = static_cast<long long>(range.iHigh) - range.iLow;
    long long pos = static_cast<long long>(SendMessageW(bar, PBM_GETPOS, 0, 0)) - range.iLow;
    int filled = span > 0 && pos > 0 ? static_cast<int>(all.right * (pos < span ? pos : span) / span) : 0;
    RECT done = {0, 0, filled, all.bottom}, rest = {filled, 0, all.right, all.bottom};
    HBRUSH bar1 = CreateSolidBrush(kBarColour), back = CreateSolidBrush(kBarBackground);
    FillRect(dc, &done, bar1);
    FillRect(dc, &rest, back);
    DeleteObject(bar1);
    DeleteObject(back);
    EndPaint(bar, &ps);
    return 0;
}

void RepaintPreview(HWND dlg)
{
    InvalidateRect(Preview(dlg), nullptr, FALSE);
    InvalidateRect(GetDlgItem(dlg, IDC_RULER_H), nullptr, FALSE);
    InvalidateRect(GetDlgItem(dlg, IDC_RULER_V), nullptr, FALSE);
}

// Takes the committed area, not the one being dragged.
pxui::UiSettings Collect(HWND dlg)
{
    DialogState* s = State(dlg);
    pxui::UiSettings u = {};
    BasicPageRead(s->pages[kPageBasic], &u);
    AdjustPageRead(s->pages[kPageAdjust], &u.channelIndex, u.tone);
    u.area = s->area;
    return u;
}

// Must run after any change to the area or to the basic page's resolution, unit or type, since
// FillParams reads the stored fields without recomputing them.
void UpdateAreaFields(HWND dlg)
{
    DialogState* s = State(dlg);
    pxui::UiSettings u = {};
    BasicPageRead(s->pages[kPageBasic], &u);
    pxui::ComputeAreaFields(s->area, s->frame.right, s->frame.bottom, u.resolutionIndex, u.unitIndex, u.typeIndex,
                            &s->fields);
    BasicPageShowFields(s->pages[kPageBasic], s->fields);
}

// Writes the settings file and fills params for a scan or (fullBed) a preview.
void FillParams(HWND dlg, bool fullBed, ScanParams* params)
{
    // Scan and RunPreview fill params from TwainGetScanParams before calling this, so values it
    // does not set keep the data source's current ones.
    DialogState* s = State(dlg);
    pxui::UiSettings u = Collect(dlg);
    char sizeText[64];
    BasicPageSizeText(s->pages[kPageBasic], sizeText, sizeof sizeText);
    ProfileStore store(false);
    pxui::FillScanParams(u, s->fields, sizeText, fullBed, store, params);
}

void PushParams(const ScanParams& p)
{
    TwainSetScanParams(p.left, p.top, p.right, p.bottom, p.pixelType, p.bitDepth, p.resolution, p.xPosInPixel,
                       p.yPosInPixel, p.widthInPixel, p.heightInPixel, p.scanChannel);
}

void LoadSettings(HWND dlg)
{
    DialogState* s = State(dlg);
    ProfileStore store(true);
    pxui::UiSettings u = pxui::LoadUiSettings(store);
    // The basic page is applied first because UpdateAreaFields reads its resolution, unit and
    // type; frame must already be set, as Init does, for the clamp.
    BasicPageApply(s->pages[kPageBasic], u);
    // A file written by hand or on another system may hold an area off the bed.
    s->area = s->track = pxui::ClampAreaToBed(u.area, s->frame.right, s->frame.bottom);
    AdjustPageApply(s->pages[kPageAdjust], u.channelIndex, u.tone);
    UpdateAreaFields(dlg);
}

void ShowPage(HWND dlg, int index)
{
    // Only the chosen page is visible; its button shows the lit icon in both states, the others
    // plain until hovered.
    DialogState* s = State(dlg);
    for (int i = 0; i < kPageCount; ++i) {
        ShowWindow(s->pages[i], i == index ? SW_SHOW : SW_HIDE);
        const PageButton& b = kPageButtons[i];
        IconButtonSetIcons(GetDlgItem(dlg, b.id), b.lit, i == index ? b.lit : b.plain);
    }
    if (index == kPageService) {
        pxui::UiSettings u = {};
        BasicPageRead(s->pages[kPageBasic], &u);
        // True only for resolution indices 0 and 1.
        ServicePageSetResolutionFlag(s->pages[kPageService], u.resolutionIndex == 0 || u.resolutionIndex == 1);
    } else if (index == kPageInfo) {
        char text[16] = {0};
        GetFWVersion(text);
        // The state is fetched again instead of reusing s, and only while the window still exists,
        // as the call may outlive it.
        if (IsWindow(dlg) && State(dlg)) InfoPageSetFirmware(State(dlg)->pages[kPageInfo], text);
    }
}

// Anything that drives the scanner is running: other operations wait until it has ended.
bool Occupied(const DialogState* s) { return s->scanning || s->busy != 0; }

// The buttons that start an operation or change page are disabled while one runs;
// Close becomes Stop during a scan or a calibration and is disabled during a firmware update.
void ApplyState(HWND dlg)
{
    // The service page is told on every call, but the controls are touched only when the bits
    // change; switching between a scan and a calibration changes nothing here.
    DialogState* s = State(dlg);
    bool stoppable = s->scanning || s->busy == kBusyCalibration;
    int state = (Occupied(s) ? 1 : 0) | (stoppable ? 2 : 0) | (s->busy == kBusyFirmware ? 4 : 0);
    ServicePageSetScanning(s->pages[kPageService], Occupied(s));
    if (state == s->applied) return;
    // Close icons reload only on the first call or when bit 2 flips.
    bool closeIconsChange = s->applied < 0 || ((s->applied ^ state) & 2);
    s->applied = state;
    for (const PageButton& b : kPageButtons) EnableWindow(GetDlgItem(dlg, b.id), !Occupied(s));
    EnableWindow(GetDlgItem(dlg, IDC_SCAN), !Occupied(s));
    EnableWindow(GetDlgItem(dlg, IDC_PREVIEW_BUTTON), !Occupied(s));
    EnableWindow(GetDlgItem(dlg, IDC_CLOSE), s->busy != kBusyFirmware);
    if (closeIconsChange)
        IconButtonSetIcons(GetDlgItem(dlg, IDC_CLOSE), stoppable ? IDI_STOP_HOVER : IDI_CLOSE_HOVER,
                           stoppable ? IDI_STOP_NORMAL : IDI_CLOSE_NORMAL);
    // The service page's own buttons follow the same rule.
    EnableWindow(GetDlgItem(s->pages[kPageService], IDC_CALIBRATE), !Occupied(s));
    EnableWindow(GetDlgItem(s->pages[kPageService], IDC_FIRMWARE), !Occupied(s));
}

void Scan(HWND dlg)
{
    // Ignored while occupied. The scanning flag is set before TwainScan so every start button is
    // disabled during it; a zero result leaves the flag set here.
    if (Occupied(State(dlg))) return;
    ScanParams p = {};
    TwainGetScanParams(&p);
    FillParams(dlg, false, &p);
    ScanDialogProgress(dlg, 0, 0);
    PushParams(p);
    ScanDialogSetScanning(dlg, true);
    int rc = TwainScan();
    // The application may have disabled the source meanwhile, destroying this window.
    if (rc != 0 && IsWindow(dlg) && State(dlg)) ScanDialogSetScanning(dlg, false);
}

void ShowPreview(HWND dlg, HGLOBAL block, const ScanParams& p)
{
    // GdiFlush completes pending GDI work before the section's bits are written directly; the
    // preview redraws only when the copy succeeds, and the block is unlocked only if it was
    // locked.
    DialogState* s = State(dlg);
    const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(block));
    if (dib && s->canvasBits) {
        GdiFlush();
        if (pxui::CopyPreviewToCanvas(dib, GlobalSize(block), p.bitDepth, p.widthInPixel, p.heightInPixel,
                                      s->canvasBits, s->canvasWidth, s->canvasHeight, s->canvasStride))
            InvalidateRect(Preview(dlg), nullptr, FALSE);
    }
    if (dib) GlobalUnlock(block);
}

void RunPreview(HWND dlg)
{
    // Same steps as Scan but over the whole bed, returning an image block. The block is freed
    // whether or not the window survived; afterwards the settings are written again for the
    // selected area.
    if (Occupied(State(dlg))) return;
    ScanParams p = {};
    TwainGetScanParams(&p);
    FillParams(dlg, true, &p);
    ScanDialogProgress(dlg, 0, 0);
    PushParams(p);
    ScanDialogSetScanning(dlg, true);
    HGLOBAL block = nullptr;
    int rc = TwainPreview(&block);
    bool alive = IsWindow(dlg) && State(dlg);
    if (rc != 0) {
        if (alive) {
            ScanDialogSetScanning(dlg, false);
            ScanDialogProgress(dlg, 0, 0);
        }
        return;
    }
    if (alive && block) ShowPreview(dlg, block, p);
    if (block) GlobalFree(block);
    if (alive) FillParams(dlg, false, &p);
}

void CloseOrStop(HWND dlg)
{
    // Checked in order: a calibration is asked to stop, another busy state is left to finish, a
    // scan is aborted, and only an idle window closes.
    DialogState* s = State(dlg);
    if (s->busy == kBusyCalibration || ServicePageCalibrating(s->pages[kPageService]))
        ServicePageRequestStop(s->pages[kPageService]);  // the window stays busy until the run has ended
    else if (s->busy != 0)
        return;  // a firmware update is not interrupted
    else if (s->scanning)
        TwainAbort();  // ends the page only; the data source answers with UIEndScan(3)
    else
        TwainClose();
}

void OpenHelp()
{
    // An open help window with the known title is brought forward and restored; otherwise
    // Guide.chm is opened from the driver directory. The 16 extra bytes leave room for the name
    // after a path of up to MAX_PATH.
    HWND help = FindWindowW(nullptr, px::Cp936ToWide(pxui::kHelpWindowTitle).c_str());
    if (help) {
        SetForegroundWindow(help);
        if (IsIconic(help)) ShowWindow(help, SW_RESTORE);
        return;
    }
    char path[MAX_PATH + 16];
    if (!px::DriverDirectory(path, MAX_PATH)) return;
    lstrcatA(path, "Guide.chm");
    ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- canvas and drawing

void LoadCanvas(HWND dlg)
{
    // Loads sysbkg from the driver directory; without it the canvas is the preview size less 2
    // each way, filled near-white. Stride example: width 274 gives 822 bytes, rounded up to 824.
    // If the section fails, canvas and canvasBits stay null, so ShowPreview copies nothing and
    // DrawPreview fills white.
    DialogState* s = State(dlg);
    char path[MAX_PATH + 16] = "";
    HBITMAP picture = nullptr;
    if (px::DriverDirectory(path, MAX_PATH)) {
        lstrcatA(path, "sysbkg");
        picture = static_cast<HBITMAP>(
            LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    }
    BITMAP info = {};
    if (picture) GetObjectA(picture, sizeof info, &info);
    // The canvas is always a 24-bit section of its own, so its pixels can be written directly.
    int w = info.bmWidth > 0 ? info.bmWidth : kPreviewWidth - 2;
    int h = info.bmHeight > 0 ? info.bmHeight : kPreviewHeight - 2;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    s->canvas = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (s->canvas) {
        s->canvasBits = static_cast<uint8_t*>(bits);
        s->canvasWidth = w;
        s->canvasHeight = h;
        s->canvasStride = (3 * w + 3) / 4 * 4;
        HDC screen = GetDC(nullptr);
        HDC to = CreateCompatibleDC(screen);
        HGDIOBJ oldTo = SelectObject(to, s->canvas);
        if (picture) {
            HDC from = CreateCompatibleDC(screen);
            HGDIOBJ oldFrom = SelectObject(from, picture);
            BitBlt(to, 0, 0, w, h, from, 0, 0, SRCCOPY);
            SelectObject(from, oldFrom);
            DeleteDC(from);
        } else {
            RECT all = {0, 0, w, h};
            HBRUSH bed = CreateSolidBrush(RGB(250, 250, 250));
            FillRect(to, &all, bed);
            DeleteObject(bed);
        }
        SelectObject(to, oldTo);
        DeleteDC(to);
        ReleaseDC(nullptr, screen);
    }
    // The picture is only the source; the canvas keeps its own copy.
    if (picture) DeleteObject(picture);
}

void DrawPreview(HWND dlg, const DRAWITEMSTRUCT* item)
{
    // The canvas is stretched over the control with halftoning, then the area is outlined by a
    // 1-pixel red pen over a null brush so the image stays visible; its bottom is clamped to the
    // frame.
    DialogState* s = State(dlg);
    HDC dc = item->hDC;
    RECT client = item->rcItem;
    if (s->canvas) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, s->canvas);
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, s->canvasWidth, s->canvasHeight, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    } else {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    pxui::Rect a = s->area;
    if (a.bottom > s->frame.bottom) a.bottom = s->frame.bottom;
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, a.left, a.top, a.right, a.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void DrawRuler(HWND dlg, const DRAWITEMSTRUCT* item, bool vertical)
{
    HDC dc = item->hDC;
    PaintWindowBackground(item->hwndItem, dc);
    pxui::UiSettings u = {};
    BasicPageRead(State(dlg)->pages[kPageBasic], &u);
    int count;
    double step;
    // Spreads the ticks over the frame's 275 by 390 pixels. Pixels: 84 or 120 ticks, long every
    // tenth, labelled i*20*factor/8, so at resolution index 1 (factor 12) tick 10 reads 300.
    // Inches: five ticks per labelled unit, horizontal step 275/41.3, about 6.66. Otherwise every
    // fourth tick is labelled i/2.
    const double span = vertical ? 390 : 275;
    if (u.unitIndex == pxui::kUnitPixels) {
        count = vertical ? 120 : 84;
        step = span / count;
    } else if (u.unitIndex == pxui::kUnitInches) {
        count = vertical ? 59 : 42;
        step = vertical ? span / 59 : span / 41.3;
    } else {
        count = vertical ? 60 : 42;
        step = span / count;
    }
    static const int kFactor[4] = {8, 12, 16, 24};
    int factor = u.resolutionIndex >= 0 && u.resolutionIndex < 4 ? kFactor[u.resolutionIndex] : 8;
    HFONT font = CreateUiFont(12, true);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const int edge = 26;
    std::vector<int> labelTicks, want, size;
    std::vector<std::wstring> texts;
    for (int i = 0; i <= count; ++i) {
        int length, label = -1;
        if (u.unitIndex == pxui::kUnitPixels) {
            length = i % 10 == 0 ? 13 : i % 5 == 0 ? 9 : 5;
            if (i % 10 == 0) label = i * 20 * factor / 8;
        } else if (u.unitIndex == pxui::kUnitInches) {
            length = i % 5 == 0 ? 13 : 5;
            if (i % 5 == 0) label = i / 5;
        } else {
            length = i % 4 == 0 ? 13 : i % 4 == 2 ? 9 : 5;
            if (i % 4 == 0) label = i / 2;
        }
        // Truncated, so a tick may sit up to a pixel short.
        int at = static_cast<int>(i * step);
        if (vertical) {
            MoveToEx(dc, edge, at, nullptr);
            LineTo(dc, edge - length, at);
        } else {
            MoveToEx(dc, edge + at, edge, nullptr);
            LineTo(dc, edge + at, edge - length);
        }
        if (label >= 0) {
            texts.push_back(std::to_wstring(label));
            SIZE extent = {};
            GetTextExtentPoint32W(dc, texts.back().c_str(), static_cast<int>(texts.back().size()), &extent);
            // Each label wants to start 2 pixels past its tick and is measured in the bold ruler
            // font; PlaceRulerLabels gives back a position per label, negative for one left out.
            want.push_back(vertical ? at + 2 : edge + at + 2);
            size.push_back(extent.cx);
        }
    }
    // Labels beside their tick, never over one another: one that would touch the label
    // before it is left out. The vertical ruler's labels run along it, read from below.
    RECT client;
    GetClientRect(item->hwndItem, &client);
    std::vector<int> at = pxui::PlaceRulerLabels(want, size, vertical ? client.bottom : client.right, 4);
    HFONT turned = nullptr;
    if (vertical) {
        LOGFONTW lf = {};
        GetObjectW(font, sizeof lf, &lf);
        // Escapement 900 turns text 90 degrees so it runs upward; starting at the placed position
        // plus its width makes it end at that position.
        lf.lfEscapement = lf.lfOrientation = 900;
        turned = CreateFontIndirectW(&lf);
        SelectObject(dc, turned);
    }
    for (size_t k = 0; k < at.size(); ++k) {
        if (at[k] < 0) continue;
        const std::wstring& t = texts[k];
        if (vertical)
            TextOutW(dc, 1, at[k] + size[k], t.c_str(), static_cast<int>(t.size()));
        else
            TextOutW(dc, at[k], 1, t.c_str(), static_cast<int>(t.size()));
    }
    // Restoring the old font deselects both created fonts so both can be deleted.
    SelectObject(dc, oldFont);
    DeleteObject(font);
    if (turned) DeleteObject(turned);
}

// ---- mouse

pxui::Point ToPreview(HWND dlg, LPARAM lp)
{
    // Read as signed shorts so a captured pointer left of or above the dialog stays negative.
    POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    MapWindowPoints(dlg, Preview(dlg), &p, 1);
    return {p.x, p.y};
}

void ClipToPreview(HWND dlg, const pxui::Rect& r)
{
    RECT c = {r.left, r.top, r.right, r.bottom};
    // ClipCursor takes screen coordinates, so the preview client rectangle is mapped to the
    // screen.
    MapWindowPoints(Preview(dlg), nullptr, reinterpret_cast<POINT*>(&c), 2);
    ClipCursor(&c);
}

// Any mode not listed, including no drag, gets the arrow.
LPCSTR CursorFor(int mode)
{
    switch (mode) {
    case pxui::kDragNew: return IDC_CROSS;
    case pxui::kDragMove: return IDC_SIZEALL;
    case pxui::kDragTopLeft:
    case pxui::kDragBottomRight: return IDC_SIZENWSE;
    case pxui::kDragTopRight:
    case pxui::kDragBottomLeft: return IDC_SIZENESW;
    case pxui::kDragLeft:
    case pxui::kDragRight: return IDC_SIZEWE;
    case pxui::kDragTop:
    case pxui::kDragBottom: return IDC_SIZENS;
    default: return IDC_ARROW;
    }
}

void MouseDown(HWND dlg, LPARAM lp)
{
    DialogState* s = State(dlg);
    pxui::Point p = ToPreview(dlg, lp);
    pxui::Rect clip;
    // BeginDrag picks the mode from where the click falls against the area; only a move limits the
    // pointer at once, to the clip it returns.
    s->drag = pxui::BeginDrag(s->area, s->frame, p, &clip);
    if (s->drag.mode == pxui::kDragMove) ClipToPreview(dlg, clip);
    if (s->drag.mode != pxui::kDragNone) {
        SetCapture(dlg);
        SetCursor(LoadCursorA(nullptr, CursorFor(s->drag.mode)));
    } else if (!Occupied(s)) {
        SendMessageA(dlg, WM_NCLBUTTONDOWN, HTCAPTION, lp);
    }
}

void MouseMove(HWND dlg, WPARAM wp, LPARAM lp)
{
    DialogState* s = State(dlg);
    if (s->drag.mode == pxui::kDragNone) return;
    SetCursor(LoadCursorA(nullptr, CursorFor(s->drag.mode)));
    // Updates only while the left button alone is down.
    if (wp != MK_LBUTTON) return;
    pxui::Point p = ToPreview(dlg, lp);
    if (!pxui::TrackDrag(s->drag, p, &s->track)) return;
    // Resizing and drawing new are clipped to the frame plus one pixel so the pointer reaches its
    // right and bottom edges.
    if (s->drag.mode != pxui::kDragMove)
        ClipToPreview(dlg, {s->frame.left, s->frame.top, s->frame.right + 1, s->frame.bottom + 1});
    const pxui::Rect& t = s->track;
    // A rectangle under 5 pixels either way is not shown; otherwise the area follows the pointer
    // live, and a change makes the paper custom.
    if (abs(t.left - t.right) < 5 || abs(t.top - t.bottom) < 5) return;
    if (t != s->area) BasicPageSetPaper(s->pages[kPageBasic], pxui::kPaperCustom);
    s->area = t;
    RepaintPreview(dlg);
    UpdateAreaFields(dlg);
}

void MouseUp(HWND dlg)
{
    DialogState* s = State(dlg);
    if (s->drag.mode == pxui::kDragNone) return;
    s->drag.mode = pxui::kDragNone;
    const pxui::Rect& t = s->track;
    // Only a rectangle over 24 pixels both ways is normalised and committed; a smaller one keeps
    // the area last set while moving. track resets to the area either way.
    if (abs(t.right - t.left) > 24 && abs(t.bottom - t.top) > 24) s->area = pxui::Normalised(t);
    s->track = s->area;
    ClipCursor(nullptr);
    if (GetCapture() == dlg) ReleaseCapture();
    RepaintPreview(dlg);
    UpdateAreaFields(dlg);
}

void PageNotify(HWND dlg, int kind)
{
    // Paper recomputes the area from the basic page's choice; centring uses only the bed width; a
    // turn TurnArea refuses changes nothing.
    DialogState* s = State(dlg);
    int W = s->frame.right, H = s->frame.bottom;
    if (kind == kPageNotifyPaper) {
        pxui::UiSettings u = {};
        BasicPageRead(s->pages[kPageBasic], &u);
        s->area = pxui::PaperArea(u.paperIndex, W, H, s->area);
        s->track = s->area;
    } else if (kind == kPageNotifyCentre) {
        s->area = s->track = pxui::CentreArea(s->area, W);
    } else if (kind == kPageNotifyTurn) {
        pxui::Rect turned;
        if (pxui::TurnArea(s->area, W, H, &turned)) {
            s->area = s->track = turned;
            BasicPageSetPaper(s->pages[kPageBasic], pxui::kPaperCustom);
        }
    }
    RepaintPreview(dlg);
    UpdateAreaFields(dlg);
}

// ---- dialog procedure

BOOL CALLBACK SetControlFont(HWND control, LPARAM font)
{
    // Sent without redraw; TRUE continues the enumeration over every descendant of the dialog.
    SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    return TRUE;
}

BOOL Init(HWND dlg)
{
    // Order matters: the state is stored before anything calls State, Layout runs before the
    // preview size is read into frame, and frame is set before LoadSettings clamps the area.
    // applied -1 makes the first ApplyState set every control and the Close icons.
    auto* s = new DialogState{};
    s->applied = -1;
    SetWindowLongPtrA(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
    Layout(dlg);
    px::SetWindowTextCp936(dlg, pxui::kWindowTitle);  // no caption bar: the name the task bar shows

    s->bigIcon = static_cast<HICON>(LoadImageA(g_module, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 32, 32, 0));
    s->smallIcon = static_cast<HICON>(LoadImageA(g_module, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0));
    SendMessageA(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(s->bigIcon));
    SendMessageA(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s->smallIcon));

    s->background = LoadBitmapA(g_module, MAKEINTRESOURCEA(IDB_BACKGROUND));
    s->pageBackground = LoadBitmapA(g_module, MAKEINTRESOURCEA(IDB_PAGE_BACKGROUND));
    SetWindowBackground(dlg, s->background);

    s->pages[kPageBasic] = BasicPageCreate(dlg);
    s->pages[kPageAdjust] = AdjustPageCreate(dlg);
    s->pages[kPageService] = ServicePageCreate(dlg);
    s->pages[kPageInfo] = InfoPageCreate(dlg);
    for (HWND page : s->pages) {
        SetWindowBackground(page, s->pageBackground);
        SetWindowPos(page, HWND_TOP, kPageX, kPageY, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }

    // The template's font is a face name alone; a system without that face would show the
    // Chinese list entries in a font without Chinese characters.
    s->controlFont = CreateUiFont(12, false);
    EnumChildWindows(dlg, SetControlFont, reinterpret_cast<LPARAM>(s->controlFont));

    RECT preview;
    GetClientRect(Preview(dlg), &preview);
    // A 276 by 391 preview client gives a frame from 1,1 to 275,390.
    s->frame = {preview.left + 1, preview.top + 1, preview.right - 1, preview.bottom - 1};

    for (int i = 0; i < kPageCount; ++i) {
        const PageButton& b = kPageButtons[i];
        IconButtonAttach(GetDlgItem(dlg, b.id), b.lit, b.plain, b.width, 30);
    }
    IconButtonAttach(GetDlgItem(dlg, IDC_PREVIEW_BUTTON), IDI_PREVIEW_HOVER, IDI_PREVIEW_NORMAL, 82, 38);
    IconButtonAttach(GetDlgItem(dlg, IDC_SCAN), IDI_SCAN_HOVER, IDI_SCAN_NORMAL, 82, 38);
    IconButtonAttach(GetDlgItem(dlg, IDC_CLOSE), IDI_CLOSE_HOVER, IDI_CLOSE_NORMAL, 54, 34);
    ShowPage(dlg, kPageBasic);
    ScanDialogSetScanning(dlg, false);

    LoadCanvas(dlg);
    HWND bar = GetDlgItem(dlg, IDC_PROGRESS);
    SendMessageA(bar, PBM_SETBARCOLOR, 0, kBarColour);
    SendMessageA(bar, PBM_SETBKCOLOR, 0, kBarBackground);
    // Subclass id 1, removed with the same id on WM_NCDESTROY.
    SetWindowSubclass(bar, ProgressPaintProc, 1, 0);

    LoadSettings(dlg);
    // Runs after LoadSettings so the area follows the loaded paper choice.
    PageNotify(dlg, kPageNotifyPaper);
    ServicePageSetScanning(s->pages[kPageService], false);
    // FALSE tells the dialog manager not to set the default focus.
    return FALSE;
}

void Command(HWND dlg, int id, int code)
{
    DialogState* s = State(dlg);
    // Only clicks count; a page button does nothing while an operation runs.
    if (code != BN_CLICKED) return;
    for (int i = 0; i < kPageCount; ++i)
        if (id == kPageButtons[i].id) {
            if (!Occupied(s)) ShowPage(dlg, i);
            return;
        }
    if (id == IDC_SCAN) Scan(dlg);
    if (id == IDC_PREVIEW_BUTTON) RunPreview(dlg);
    if (id == IDC_CLOSE) CloseOrStop(dlg);
}

INT_PTR CALLBACK ScanDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    // WM_INITDIALOG comes before the state exists; any other message without state goes to default
    // handling.
    if (msg == WM_INITDIALOG) return Init(dlg);
    DialogState* s = State(dlg);
    if (!s) return FALSE;
    switch (msg) {
    case WM_ERASEBKGND:
        PaintWindowBackground(dlg, reinterpret_cast<HDC>(wp));
        // A dialog procedure returns a message's result through DWLP_MSGRESULT.
        SetWindowLongPtrA(dlg, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        // Any other owner-draw item goes to the icon buttons; the result is ignored.
        if (item->CtlID == IDC_PREVIEW) DrawPreview(dlg, item);
        else if (item->CtlID == IDC_RULER_H) DrawRuler(dlg, item, false);
        else if (item->CtlID == IDC_RULER_V) DrawRuler(dlg, item, true);
        else IconButtonDraw(item);
        return TRUE;
    }
    case WM_COMMAND:
        Command(dlg, LOWORD(wp), HIWORD(wp));
        return TRUE;
    case WM_LBUTTONDOWN:
        MouseDown(dlg, lp);
        return TRUE;
    case WM_MOUSEMOVE:
        MouseMove(dlg, wp, lp);
        return TRUE;
    case WM_LBUTTONUP:
        MouseUp(dlg);
        return TRUE;
    case WM_CAPTURECHANGED:
        // lp is the window taking capture. If another takes it mid-drag, the drag ends as if
        // released; MouseUp's own ReleaseCapture finds the mode already cleared.
        if (s->drag.mode != pxui::kDragNone && reinterpret_cast<HWND>(lp) != dlg) MouseUp(dlg);
        return TRUE;
    case WM_SETCURSOR:
        // Outside a drag, FALSE leaves the cursor to default handling.
        if (s->drag.mode == pxui::kDragNone) return FALSE;
        SetCursor(LoadCursorA(nullptr, CursorFor(s->drag.mode)));
        SetWindowLongPtrA(dlg, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case UM_PAGENOTIFY:
        PageNotify(dlg, static_cast<int>(wp));
        return TRUE;
    case UM_SCANSTATE:
        // wp 0 sets the busy kind from lp; wp 1 shows lp as done out of 100.
        if (wp == 0) {
            s->busy = static_cast<int>(lp);
            ApplyState(dlg);
        }
        if (wp == 1) ScanDialogProgress(dlg, 100, static_cast<int>(lp));
        return TRUE;
    case WM_HELP:
        OpenHelp();
        return TRUE;
    case WM_DESTROY:  // the pages still exist here
        for (HWND page : s->pages) ClearWindowBackground(page);
        ClearWindowBackground(dlg);
        return FALSE;
    case WM_NCDESTROY:
        // Releases any cursor clip a drag left when the window goes mid-drag.
        ClipCursor(nullptr);
        RemoveWindowSubclass(GetDlgItem(dlg, IDC_PROGRESS), ProgressPaintProc, 1);
        if (s->canvas) DeleteObject(s->canvas);
        if (s->background) DeleteObject(s->background);
        if (s->pageBackground) DeleteObject(s->pageBackground);
        if (s->controlFont) DeleteObject(s->controlFont);
        if (s->bigIcon) DestroyIcon(s->bigIcon);
        if (s->smallIcon) DestroyIcon(s->smallIcon);
        delete s;
        // Zeroed so any later message finds no state.
        SetWindowLongPtrA(dlg, DWLP_USER, 0);
        return FALSE;
    }
    return FALSE;
}

}  // namespace

HWND ScanDialogCreate()
{
    // Modeless and ownerless; WM_INITDIALOG runs before this returns.
    return CreateDialogParamW(g_module, MAKEINTRESOURCEW(IDD_SCAN_DIALOG), nullptr, ScanDialogProc, 0);
}

void ScanDialogDestroy(HWND dlg) { DestroyWindow(dlg); }

void ScanDialogSetScanning(HWND dlg, bool on)
{
    DialogState* s = State(dlg);
    // Does nothing for a window without state.
    if (!s) return;
    s->scanning = on;
    ApplyState(dlg);
}

bool ScanDialogScanning(HWND dlg)
{
    DialogState* s = State(dlg);
    // False for a window without state.
    return s && s->scanning;
}

void ScanDialogProgress(HWND dlg, int total, int done)
{
    HWND bar = GetDlgItem(dlg, IDC_PROGRESS);
    if (total <= 0) {
        // Nothing to show yet (0 of 0 bytes): an empty bar, no zero-width range.
        SendMessageA(bar, PBM_SETRANGE32, 0, 100);
        SendMessageA(bar, PBM_SETPOS, 0, 0);
        return;
    }
    SendMessageA(bar, PBM_SETRANGE32, 0, total);
    // done is clamped to 0..total: 250 of 200 shows 200.
    SendMessageA(bar, PBM_SETPOS, done < 0 ? 0 : done > total ? total : done, 0);
}

HWND ScanDialogVisiblePage(HWND dlg)
{
    // The first visible page, or null when none is visible or the window has no state.
    DialogState* s = State(dlg);
    if (!s) return nullptr;
    for (HWND page : s->pages)
        if (page && IsWindowVisible(page)) return page;
    return nullptr;
}
