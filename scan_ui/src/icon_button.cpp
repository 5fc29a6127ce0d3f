// Flat owner-drawn buttons that show a hover icon while the pointer is over
// them (or they are pressed) and a normal icon otherwise, and the background
// bitmaps that windows stretch over their client areas.
#include "ui_internal.h"

#include "px/cp936_text.h"
#include "texts.h"

namespace {

// Property names under which a button's IconButton record and a window's background bitmap are
// kept on the window itself.
const char kButtonProp[] = "PxIconButton";
const char kBackgroundProp[] = "PxBackground";

// Per-button state, created by IconButtonAttach and owned by the button through its property until
// WM_NCDESTROY deletes it. original is the replaced window procedure; over is true from the first
// mouse move inside until the pointer leaves or focus is lost.
struct IconButton {
    WNDPROC original;
    HICON hover;
    HICON normal;
    int width, height;
    bool over;
};

// Returns null when the resource cannot be loaded, which is why every destroy and draw below tests
// the handle first.
HICON LoadSizedIcon(int id, int width, int height)
{
    return static_cast<HICON>(LoadImageA(g_module, MAKEINTRESOURCEA(id), IMAGE_ICON, width, height, 0));
}

IconButton* ButtonData(HWND button) { return static_cast<IconButton*>(GetPropA(button, kButtonProp)); }

// Only tracks hover state and asks for redraws, then hands every message to the original
// procedure; a window without a record goes to DefWindowProcA.
LRESULT CALLBACK IconButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    IconButton* b = ButtonData(hwnd);
    if (!b) return DefWindowProcA(hwnd, msg, wp, lp);
    // Copied before the switch because the WM_NCDESTROY case deletes b and still needs the
    // procedure to forward to.
    WNDPROC original = b->original;
    switch (msg) {
    case WM_MOUSEMOVE:
        // Tracking is armed once per entry: after WM_MOUSELEAVE clears over, the next move arms it
        // again. FALSE means no erase, since the owner-draw code paints the background itself.
        if (!b->over) {
            b->over = true;
            TRACKMOUSEEVENT t = {sizeof t, TME_LEAVE, hwnd, 0};
            TrackMouseEvent(&t);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        break;
    case WM_MOUSELEAVE:
    case WM_KILLFOCUS:
        b->over = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        break;
    case WM_LBUTTONDBLCLK:  // a quick second click is a click, not a double click
        // The rewritten message reaches the forward at the end with wp and lp unchanged, so the
        // original procedure treats it as a press.
        msg = WM_LBUTTONDOWN;
        break;
    case WM_NCDESTROY: {
        // The property goes and the original procedure returns before the icons and record are
        // freed, so no later message reaches a deleted record.
        RemovePropA(hwnd, kButtonProp);
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        if (b->hover) DestroyIcon(b->hover);
        if (b->normal) DestroyIcon(b->normal);
        delete b;
        return CallWindowProcA(original, hwnd, msg, wp, lp);
    }
    }
    return CallWindowProcA(original, hwnd, msg, wp, lp);
}

// A disabled button: its artwork under a pale veil.
void WashOut(HDC dc, const RECT& r)
{
    // An empty or inverted rectangle draws nothing.
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    HDC mem = CreateCompatibleDC(dc);
    // One pixel of veil colour is stretched over the whole rectangle; constant alpha 150 of 255
    // without per-pixel alpha leaves the artwork about two fifths of its strength.
    HBITMAP veil = CreateCompatibleBitmap(dc, 1, 1);
    HGDIOBJ old = SelectObject(mem, veil);
    SetPixel(mem, 0, 0, RGB(235, 238, 245));
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 150, 0};
    AlphaBlend(dc, r.left, r.top, w, h, mem, 0, 0, 1, 1, blend);
    SelectObject(mem, old);
    DeleteObject(veil);
    DeleteDC(mem);
}

}  // namespace

HFONT CreateUiFont(int height, bool bold)
{
    // A negative height asks for that character height rather than cell height, the GDI font
    // convention.
    return px::CreateFontCp936(-height, bold ? FW_BOLD : FW_NORMAL, GB2312_CHARSET, pxui::kFontName);
}

void DrawTextAt(HDC dc, int x, int y, const char* text) { px::TextOutCp936(dc, x, y, text); }

// Must be paired with EndPagePaint on the same PagePaint, which deselects and deletes the font
// created here for each paint.
void BeginPagePaint(HWND page, PagePaint* paint)
{
    paint->dc = BeginPaint(page, &paint->ps);
    PaintWindowBackground(page, paint->dc);
    paint->font = CreateUiFont(13, false);
    paint->oldFont = SelectObject(paint->dc, paint->font);
    SetBkMode(paint->dc, TRANSPARENT);
    SetTextColor(paint->dc, RGB(0, 0, 0));
}

void EndPagePaint(HWND page, PagePaint* paint)
{
    SelectObject(paint->dc, paint->oldFont);
    DeleteObject(paint->font);
    EndPaint(page, &paint->ps);
}

// The property holds only the handle: the caller keeps the bitmap and must call
// ClearWindowBackground before deleting it.
void SetWindowBackground(HWND window, HBITMAP bitmap) { SetPropA(window, kBackgroundProp, bitmap); }

void ClearWindowBackground(HWND window) { RemovePropA(window, kBackgroundProp); }

// Paints the part of the window's (or its parent's) stretched background that
// lies under the window.
void PaintWindowBackground(HWND window, HDC dc)
{
    // Only the window and its direct parent are searched.
    HWND owner = window;
    HBITMAP bitmap = static_cast<HBITMAP>(GetPropA(owner, kBackgroundProp));
    if (!bitmap && (owner = GetParent(window))) bitmap = static_cast<HBITMAP>(GetPropA(owner, kBackgroundProp));
    RECT client;
    GetClientRect(window, &client);
    if (!bitmap) {
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
        return;
    }
    RECT whole;
    GetClientRect(owner, &whole);
    RECT part = client;
    // The window's client rectangle in the owner's client coordinates: the slice of the owner this
    // window covers.
    MapWindowPoints(window, owner, reinterpret_cast<POINT*>(&part), 2);
    BITMAP info;
    GetObjectA(bitmap, sizeof info, &info);
    // Kept at least 1 because it is the MulDiv divisor. Example: a 610-pixel bitmap over a
    // 1220-pixel owner and a child at x 320, 100 wide copies source x 160, width 50.
    int ww = whole.right > 0 ? whole.right : 1, wh = whole.bottom > 0 ? whole.bottom : 1;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 0, 0, client.right, client.bottom, mem, MulDiv(part.left, info.bmWidth, ww),
               MulDiv(part.top, info.bmHeight, wh), MulDiv(client.right, info.bmWidth, ww),
               MulDiv(client.bottom, info.bmHeight, wh), SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// Ignores a null handle or a button already attached. The record is stored before the procedure is
// swapped so the first message finds it; the button is then sized to the icons, keeping its
// position.
void IconButtonAttach(HWND button, int hoverIcon, int normalIcon, int width, int height)
{
    if (!button || ButtonData(button)) return;
    auto* b = new IconButton{};
    b->width = width;
    b->height = height;
    b->hover = LoadSizedIcon(hoverIcon, width, height);
    b->normal = LoadSizedIcon(normalIcon, width, height);
    SetPropA(button, kButtonProp, b);
    b->original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(IconButtonProc)));
    SetWindowPos(button, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Reloads both icons at the size given at attach time; an unattached button is left alone.
void IconButtonSetIcons(HWND button, int hoverIcon, int normalIcon)
{
    IconButton* b = ButtonData(button);
    if (!b) return;
    if (b->hover) DestroyIcon(b->hover);
    if (b->normal) DestroyIcon(b->normal);
    b->hover = LoadSizedIcon(hoverIcon, b->width, b->height);
    b->normal = LoadSizedIcon(normalIcon, b->width, b->height);
    InvalidateRect(button, nullptr, FALSE);
}

// Returns false, drawing nothing, for non-button items and buttons without a record.
bool IconButtonDraw(const DRAWITEMSTRUCT* item)
{
    if (item->CtlType != ODT_BUTTON) return false;
    IconButton* b = ButtonData(item->hwndItem);
    if (!b) return false;
    PaintWindowBackground(item->hwndItem, item->hDC);
    bool pressed = (item->itemState & ODS_SELECTED) != 0;
    bool disabled = (item->itemState & ODS_DISABLED) != 0;
    // Hover icon while over or pressed, never when disabled; a press shifts it one pixel right and
    // down.
    HICON icon = (b->over || pressed) && !disabled ? b->hover : b->normal;
    if (icon) DrawIconEx(item->hDC, pressed ? 1 : 0, pressed ? 1 : 0, icon, b->width, b->height, 0, nullptr, DI_NORMAL);
    if (disabled) WashOut(item->hDC, item->rcItem);
    if (item->itemState & ODS_FOCUS) {
        RECT r = item->rcItem;
        InflateRect(&r, -3, -3);
        DrawFocusRect(item->hDC, &r);
    }
    return true;
}
