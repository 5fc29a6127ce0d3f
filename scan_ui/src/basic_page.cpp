// BasicPage: resolution, image type, dropout, paper type, unit, and the
// read-only position, size and image-size fields of the scan area.
#include "ui_internal.h"

#include "px/cp936_text.h"
#include "texts.h"

namespace {

// count must match the length of the entries array it goes with.
struct ListContent {
    int id;
    const char* const* entries;
    int count;
};
// Each list is filled in this order and starts with its first entry selected.
const ListContent kLists[] = {
    {IDC_RESOLUTION, pxui::kResolutionEntries, 3}, {IDC_IMAGE_TYPE, pxui::kImageTypeEntries, 3},
    {IDC_DROPOUT, pxui::kDropoutEntries, 4},       {IDC_PAPER_TYPE, pxui::kPaperEntries, 11},
    {IDC_UNIT, pxui::kUnitEntries, 3},
};
// Controls in label order, placed in pixels: lists, then the read-only fields.
const int kLabelled[10] = {IDC_RESOLUTION, IDC_IMAGE_TYPE, IDC_DROPOUT, IDC_PAPER_TYPE, IDC_UNIT,
                           IDC_X_POS,      IDC_Y_POS,      IDC_WIDTH,   IDC_HEIGHT,     IDC_IMAGE_SIZE};

const int kFieldX = 112, kFieldWidth = 150;

int Selection(HWND page, int id) { return static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0)); }

void Select(HWND page, int id, int index)
{
    // An index outside the list leaves it without a selection (said explicitly:
    // not every list control clears its selection for an index it does not have).
    int count = static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0));
    if (index < 0 || index >= count) index = -1;
    SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// The dropout list is disabled while the image type is colour. BasicPageApply applies the same
// rule to the stored settings.
void UpdateDropoutEnabled(HWND page)
{
    EnableWindow(GetDlgItem(page, IDC_DROPOUT), Selection(page, IDC_IMAGE_TYPE) != pxui::kTypeColour);
}

void Layout(HWND page)
{
    SetWindowPos(page, nullptr, 0, 0, 280, 380, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int i = 0; i < 10; ++i) {
        // The five lists sit 32 pixels apart from y 14 (14, 46, ..., 142). The five read-only
        // fields sit 30 pixels apart from y 186: i = 5 gives 186 and i = 9 gives 306.
        int y = i < 5 ? 14 + 32 * i : 186 + 30 * (i - 5);
        // Drop-down lists take the height of their open list.
        int height = i < 5 ? 220 : 22;
        SetWindowPos(GetDlgItem(page, kLabelled[i]), nullptr, kFieldX, y, kFieldWidth, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowPos(GetDlgItem(page, IDC_CENTRE), nullptr, 22, 338, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(GetDlgItem(page, IDC_TURN), nullptr, 150, 338, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void Paint(HWND page)
{
    PagePaint paint;
    BeginPagePaint(page, &paint);
    HDC dc = paint.dc;
    // Each label follows the actual position of its control: the window rectangle is mapped into
    // page coordinates and the text drawn 4 pixels below its top. kBasicLabels needs ten entries
    // in kLabelled order.
    for (int i = 0; i < 10; ++i) {
        RECT r;
        GetWindowRect(GetDlgItem(page, kLabelled[i]), &r);
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
        DrawTextAt(dc, 16, r.top + 4, pxui::kBasicLabels[i]);
    }
    EndPagePaint(page, &paint);
}

// The notification is sent to the parent and handled before this returns. The kind travels in
// wParam.
void Notify(HWND page, int kind) { SendMessageA(GetParent(page), UM_PAGENOTIFY, kind, 0); }

INT_PTR CALLBACK BasicPageProc(HWND page, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG:
        for (const ListContent& l : kLists) {
            for (int i = 0; i < l.count; ++i)
                px::AddComboStringCp936(GetDlgItem(page, l.id), l.entries[i]);
            Select(page, l.id, 0);
        }
        IconButtonAttach(GetDlgItem(page, IDC_CENTRE), IDI_CENTRE_HOVER, IDI_CENTRE_NORMAL, 101, 31);
        IconButtonAttach(GetDlgItem(page, IDC_TURN), IDI_TURN_HOVER, IDI_TURN_NORMAL, 101, 31);
        Layout(page);
        return FALSE;
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PAINT:
        Paint(page);
        return TRUE;
    case WM_DRAWITEM:
        return IconButtonDraw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
    case WM_COMMAND: {
        int id = LOWORD(wp), code = HIWORD(wp);
        // A paper change sends only the paper notice. An image type change first updates the
        // dropout list and then sends the change notice. A dropout change sends nothing.
        if (code == CBN_SELCHANGE) {
            if (id == IDC_PAPER_TYPE) Notify(page, kPageNotifyPaper);
            if (id == IDC_IMAGE_TYPE) UpdateDropoutEnabled(page);
            if (id == IDC_UNIT || id == IDC_RESOLUTION || id == IDC_IMAGE_TYPE) Notify(page, kPageNotifyChanged);
        } else if (code == BN_CLICKED && id == IDC_CENTRE) {
            Notify(page, kPageNotifyCentre);
        } else if (code == BN_CLICKED && id == IDC_TURN) {
            Notify(page, kPageNotifyTurn);
        }
        return TRUE;
    }
    }
    return FALSE;
}

}  // namespace

HWND BasicPageCreate(HWND parent)
{
    return CreateDialogParamW(g_module, MAKEINTRESOURCEW(IDD_BASIC_PAGE), parent, BasicPageProc, 0);
}

// Indices outside a list leave that list without a selection; see Select.
void BasicPageApply(HWND page, const pxui::UiSettings& s)
{
    Select(page, IDC_RESOLUTION, s.resolutionIndex);
    Select(page, IDC_IMAGE_TYPE, s.typeIndex);
    EnableWindow(GetDlgItem(page, IDC_DROPOUT), s.typeIndex != pxui::kTypeColour);
    Select(page, IDC_DROPOUT, s.dropoutIndex);
    Select(page, IDC_PAPER_TYPE, s.paperIndex);
    Select(page, IDC_UNIT, s.unitIndex);
}

// Each field gets the raw selection, which is -1 for a list with none selected.
void BasicPageRead(HWND page, pxui::UiSettings* s)
{
    s->resolutionIndex = Selection(page, IDC_RESOLUTION);
    s->typeIndex = Selection(page, IDC_IMAGE_TYPE);
    s->dropoutIndex = Selection(page, IDC_DROPOUT);
    s->paperIndex = Selection(page, IDC_PAPER_TYPE);
    s->unitIndex = Selection(page, IDC_UNIT);
}

void BasicPageSetPaper(HWND page, int index) { Select(page, IDC_PAPER_TYPE, index); }

// The five texts are shown as given; the fields are for display only.
void BasicPageShowFields(HWND page, const pxui::AreaFields& f)
{
    SetDlgItemTextA(page, IDC_X_POS, f.xText);
    SetDlgItemTextA(page, IDC_Y_POS, f.yText);
    SetDlgItemTextA(page, IDC_WIDTH, f.widthText);
    SetDlgItemTextA(page, IDC_HEIGHT, f.heightText);
    SetDlgItemTextA(page, IDC_IMAGE_SIZE, f.sizeText);
}

// GetDlgItemTextA copies at most size characters, including the terminating zero, and truncates
// longer text.
void BasicPageSizeText(HWND page, char* out, int size) { GetDlgItemTextA(page, IDC_IMAGE_SIZE, out, size); }
