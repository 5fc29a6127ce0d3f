// AdjustPage: the channel choice and five tone sliders; keeps the fifteen tone
// values (five per colour channel) and their tone tables.
#include "ui_internal.h"

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "px/cp936_text.h"
#include "px/settings_path.h"
#include "texts.h"

namespace {

const int kSliders[pxui::kToneCount] = {IDC_SLIDER_LIGHT, IDC_SLIDER_CONTRAST, IDC_SLIDER_HIGHLIGHT,
                                        IDC_SLIDER_SHADOW, IDC_SLIDER_GAMMA};
// Sliders sit 4 pixels above their label's y (Layout), and Paint draws each value at x 215 on the
// same y.
const int kLabelY[6] = {213, 239, 263, 287, 312, 337};  // channel, then the sliders

// One is allocated at WM_INITDIALOG, kept in DWLP_USER and deleted at WM_NCDESTROY. tone is
// indexed [channel][kTone*], and tables is rebuilt from it only by Recompute.
struct AdjustState {
    int tone[3][pxui::kToneCount];
    uint8_t tables[3][256];
    bool sampleReported;  // a missing sample picture is reported once, not at every paint
};

// Returns null before WM_INITDIALOG and after WM_NCDESTROY. AdjustPageApply and AdjustPageRead
// check for that; the handlers inside the procedure do not.
AdjustState* State(HWND page) { return reinterpret_cast<AdjustState*>(GetWindowLongPtrA(page, DWLP_USER)); }

// The defaults are zero for every slider and 10 for gamma, whose slider runs from 1 to 40.
void ResetValues(AdjustState* s)
{
    for (auto& channel : s->tone) {
        for (int& v : channel) v = 0;
        channel[pxui::kToneGamma] = 10;
    }
}

// All three tables are rebuilt from the current values. The invalidation makes the next paint
// reload the sample picture through them.
void Recompute(HWND page)
{
    AdjustState* s = State(page);
    for (int c = 0; c < 3; ++c) {
        const int* t = s->tone[c];
        pxui::ToneTable(t[pxui::kToneLight], t[pxui::kToneContrast], t[pxui::kToneHighLight], t[pxui::kToneShadow],
                        t[pxui::kToneGamma], s->tables[c]);
    }
    InvalidateRect(page, nullptr, TRUE);
}

int Channel(HWND page)
{
    // Index 0 is "all" and 1 to 3 are the channels. No selection (-1) or any other value is read
    // as "all".
    int c = static_cast<int>(SendDlgItemMessageA(page, IDC_CHANNEL, CB_GETCURSEL, 0, 0));
    return c >= 0 && c <= 3 ? c : 0;
}

// The sliders show one channel's values: red for "all" and red, else that channel.
void ShowChannel(HWND page, int channel)
{
    AdjustState* s = State(page);
    // Channels 0 and 1 show tone[0], channel 2 shows tone[1] and channel 3 shows tone[2].
    int c = channel <= 1 ? 0 : channel - 1;
    for (int k = 0; k < pxui::kToneCount; ++k)
        SendDlgItemMessageA(page, kSliders[k], TBM_SETPOS, TRUE, s->tone[c][k]);
}

void SliderReleased(HWND page, int slider)
{
    AdjustState* s = State(page);
    int k = 0;
    while (k < pxui::kToneCount && kSliders[k] != slider) ++k;
    if (k == pxui::kToneCount) return;
    int value = static_cast<int>(SendDlgItemMessageA(page, slider, TBM_GETPOS, 0, 0));
    int channel = Channel(page);
    // With "all" chosen the value goes to every channel; otherwise it goes only to channel - 1.
    // For example, channel 2 writes tone[1][k].
    for (int c = 0; c < 3; ++c)
        if (channel == 0 || channel == c + 1) s->tone[c][k] = value;
    Recompute(page);
}

void ChannelChosen(HWND page)
{
    AdjustState* s = State(page);
    int channel = Channel(page);
    // Choosing "all" copies the red values over green and blue, so the values shown then hold for
    // every channel. The earlier green and blue values are lost.
    if (channel == 0) memcpy(s->tone[1], s->tone[0], sizeof s->tone[0]), memcpy(s->tone[2], s->tone[0], sizeof s->tone[0]);
    ShowChannel(page, channel);
    Recompute(page);
}

void Layout(HWND page)
{
    SetWindowPos(page, nullptr, 0, 0, 280, 380, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(GetDlgItem(page, IDC_SAMPLE), nullptr, 15, 12, 250, 185, SWP_NOZORDER);
    SetWindowPos(GetDlgItem(page, IDC_CHANNEL), nullptr, 80, 208, 120, 160, SWP_NOZORDER);
    SetWindowPos(GetDlgItem(page, IDC_RESET), nullptr, 215, 206, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    for (int k = 0; k < pxui::kToneCount; ++k)
        SetWindowPos(GetDlgItem(page, kSliders[k]), nullptr, 75, kLabelY[k + 1] - 4, 135, 24, SWP_NOZORDER);
}

// Reads the whole file (sample pictures are small); false when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* data)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0, size = GetFileSize(file, &high);
    // The file is refused when its size is unknown, the high part is non-zero or it is over 64
    // MiB. An empty file succeeds without calling ReadFile. data may already be resized when the
    // read then fails.
    bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= (64u << 20);
    if (ok) {
        data->resize(size);
        DWORD read = 0;
        ok = size == 0 || (ReadFile(file, data->data(), size, &read, nullptr) && read == size);
    }
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const char* path, const std::vector<uint8_t>& data)
{
    // CREATE_ALWAYS truncates an existing file. The call succeeds only when every byte was
    // written.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == data.size();
}

// The sample picture "sysico" of the driver directory through the tone tables,
// written to "temppic" in the temporary directory and shown in control 1132.
void ShowSample(HWND page)
{
    AdjustState* s = State(page);
    char source[MAX_PATH + 16];
    const char* problem = nullptr;
    // source keeps 16 bytes beyond MAX_PATH, so the "sysico" name still fits after a directory of
    // up to MAX_PATH characters.
    if (!px::DriverDirectory(source, MAX_PATH)) {
        problem = pxui::kNoWindowsDirectory;
    } else {
        lstrcatA(source, "sysico");
        std::vector<uint8_t> file;
        std::vector<uint8_t> toned;
        if (ReadWholeFile(source, &file)) toned = pxui::ToneSamplePicture(file.data(), file.size(), s->tables);
        char temp[MAX_PATH + 16];
        DWORD n = GetTempPathA(MAX_PATH, temp);
        HANDLE picture = nullptr;
        // n < MAX_PATH leaves room for "temppic" in the 16 spare bytes of temp. An empty toned
        // result, from an unreadable or refused file, skips straight to the report.
        if (!toned.empty() && n > 0 && n < MAX_PATH) {
            lstrcatA(temp, "temppic");
            // Width and height are read as little-endian 32-bit values at offsets 18 and 22 of the
            // file, where the bitmap header keeps them.
            int width = toned[18] | toned[19] << 8 | toned[20] << 16 | toned[21] << 24;
            int height = toned[22] | toned[23] << 8 | toned[24] << 16 | toned[25] << 24;
            if (WriteWholeFile(temp, toned))
                picture = LoadImageA(nullptr, temp, IMAGE_BITMAP, width, height, LR_LOADFROMFILE);
        }
        if (picture) {
            // STM_SETIMAGE returns the bitmap the control held before. It is deleted here, and the
            // new one stays with the control until WM_DESTROY deletes it.
            HANDLE old = reinterpret_cast<HANDLE>(
                SendDlgItemMessageA(page, IDC_SAMPLE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
            if (old && old != picture) DeleteObject(old);
            // A success clears the flag, so a later failure is reported again.
            s->sampleReported = false;
            return;
        }
        problem = pxui::kSampleOpenFailed;
    }
    // Paint calls this on every repaint, so a failing picture is reported once until it loads
    // again.
    if (!s->sampleReported) {
        s->sampleReported = true;
        px::MessageBoxCp936(page, problem, pxui::kNoticeCaption, MB_OK | MB_ICONINFORMATION);
    }
}

void Paint(HWND page)
{
    PagePaint paint;
    BeginPagePaint(page, &paint);
    HDC dc = paint.dc;
    DrawTextAt(dc, 15, kLabelY[0], pxui::kAdjustLabels[0]);
    for (int k = 0; k < pxui::kToneCount; ++k) {
        DrawTextAt(dc, 15, kLabelY[k + 1], pxui::kAdjustLabels[k + 1]);
        char value[16];
        // The numbers shown come from the slider positions, not from tone.
        snprintf(value, sizeof value, "%d", static_cast<int>(SendDlgItemMessageA(page, kSliders[k], TBM_GETPOS, 0, 0)));
        DrawTextAt(dc, 215, kLabelY[k + 1], value);
    }
    EndPagePaint(page, &paint);
    // This runs after the paint ends. Every repaint writes the temporary file again and reloads
    // the bitmap.
    ShowSample(page);
}

INT_PTR CALLBACK AdjustPageProc(HWND page, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: {
        // The state is stored before anything below calls State.
        auto* s = new AdjustState{};
        ResetValues(s);
        SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
        for (const char* entry : pxui::kChannelEntries)
            px::AddComboStringCp936(GetDlgItem(page, IDC_CHANNEL), entry);
        SendDlgItemMessageA(page, IDC_CHANNEL, CB_SETCURSEL, 0, 0);
        for (int k = 0; k < pxui::kToneCount; ++k) {
            bool gamma = k == pxui::kToneGamma;
            // Gamma runs from 1 to 40 and the other sliders from -255 to 255. TRUE on the maximum
            // redraws the slider once both ends are set.
            SendDlgItemMessageA(page, kSliders[k], TBM_SETRANGEMIN, FALSE, gamma ? 1 : -255);
            SendDlgItemMessageA(page, kSliders[k], TBM_SETRANGEMAX, TRUE, gamma ? 40 : 255);
        }
        ShowChannel(page, 0);
        IconButtonAttach(GetDlgItem(page, IDC_RESET), IDI_RESET_HOVER, IDI_RESET_NORMAL, 48, 27);
        Layout(page);
        Recompute(page);
        return FALSE;
    }
    case WM_DESTROY: {  // the picture control still exists here
        HANDLE picture = reinterpret_cast<HANDLE>(SendDlgItemMessageA(page, IDC_SAMPLE, STM_GETIMAGE, IMAGE_BITMAP, 0));
        if (picture) DeleteObject(picture);
        return FALSE;
    }
    // This is the last message the page gets. The pointer is cleared so that later calls to
    // AdjustPageApply or AdjustPageRead find no state.
    case WM_NCDESTROY:
        delete State(page);
        SetWindowLongPtrA(page, DWLP_USER, 0);
        return FALSE;
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PAINT:
        Paint(page);
        return TRUE;
    case WM_DRAWITEM:
        return IconButtonDraw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
    case WM_HSCROLL:
        // Values are taken only when a slider is released, not while it is dragged. lp is the
        // slider's window.
        if (LOWORD(wp) == TB_ENDTRACK && lp) SliderReleased(page, GetDlgCtrlID(reinterpret_cast<HWND>(lp)));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDC_CHANNEL && HIWORD(wp) == CBN_SELCHANGE) ChannelChosen(page);
        // Reset returns every channel to the defaults and the list to "all".
        if (LOWORD(wp) == IDC_RESET && HIWORD(wp) == BN_CLICKED) {
            ResetValues(State(page));
            SendDlgItemMessageA(page, IDC_CHANNEL, CB_SETCURSEL, 0, 0);
            ShowChannel(page, 0);
            Recompute(page);
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace

HWND AdjustPageCreate(HWND parent)
{
    return CreateDialogParamW(g_module, MAKEINTRESOURCEW(IDD_ADJUST_PAGE), parent, AdjustPageProc, 0);
}

void AdjustPageApply(HWND page, int channel, const int tone[3][pxui::kToneCount])
{
    AdjustState* s = State(page);
    if (!s) return;
    memcpy(s->tone, tone, sizeof s->tone);
    // A channel outside 0 to 3 leaves the list without a selection and shows the red values.
    // Channel() later reads that as "all".
    SendDlgItemMessageA(page, IDC_CHANNEL, CB_SETCURSEL, channel >= 0 && channel <= 3 ? channel : -1, 0);
    ShowChannel(page, channel >= 0 && channel <= 3 ? channel : 0);
    Recompute(page);
}

void AdjustPageRead(HWND page, int* channel, int tone[3][pxui::kToneCount])
{
    AdjustState* s = State(page);
    *channel = static_cast<int>(SendDlgItemMessageA(page, IDC_CHANNEL, CB_GETCURSEL, 0, 0));
    if (s) memcpy(tone, s->tone, sizeof s->tone);
}
