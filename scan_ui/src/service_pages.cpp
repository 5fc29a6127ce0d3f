// ServicePage (calibration and firmware update) and InfoPage (device and
// version information).
#include "ui_internal.h"

#include <commdlg.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "px/cp936_text.h"
#include "texts.h"
#include "twain_imports.h"

namespace {

// Id of the one-second timer that steps the arrows; PaintService arms it on each paint while
// calibrating and kills it otherwise.
const UINT_PTR kWaitTimer = 1;

// Shared by the page and a running calibration worker; the last of the two frees it,
// so the window may be destroyed while the scanner is still calibrating.
struct ServiceState {
    // Starts at 1 for the page; each worker adds one before its thread starts, and Release deletes
    // at zero.
    volatile LONG refs;
    // Set by the worker only around TwainCalibrationScan; paint, the timer and
    // ServicePageCalibrating read it.
    volatile LONG calibrating;
    int resolutionFlag;  // 1: 200 dpi, 0: 400 dpi
    // Set from outside through ServicePageSetScanning; while true, both buttons do nothing.
    bool scanning;
    // Advanced only by the timer and not reset between runs, so a later calibration resumes from
    // the last step.
    int waitStep;        // 0 empty, 1 … 6 arrows
    // Cleared by StartCalibration. Read only by PaintService, which swaps in the stop text.
    volatile LONG stopRequested;  // Stop pressed while calibrating: the run is waited for
};

// Null before WM_INITDIALOG and after WM_NCDESTROY, which is why the exported setters test it.
ServiceState* Service(HWND page) { return reinterpret_cast<ServiceState*>(GetWindowLongPtrA(page, DWLP_USER)); }

void Release(ServiceState* s)
{
    if (InterlockedDecrement(&s->refs) == 0) delete s;
}

// Gives an empty string for step 0 or less. The base text is cut to size - 9 characters, so with
// size 64 all six arrows and the terminator fit.
void WaitText(int step, char* out, size_t size)
{
    out[0] = '\0';
    if (step <= 0) return;
    lstrcpynA(out, pxui::kCalibratingText, static_cast<int>(size) - 8);
    size_t n = strlen(out);
    for (int i = 0; i < step && n + 1 < size; ++i) out[n++] = '>';
    out[n] = '\0';
}

struct CalibrationRun {
    HWND page, window;
    ServiceState* state;
    HMODULE self;  // keeps the library loaded until the worker has finished
};

// Takes ownership of the heap block at once and runs the scan with the flag read once. It reports
// the outcome in a box, clears the window's busy state, then drops its state reference and its
// module reference.
DWORD WINAPI CalibrationWorker(void* arg)
{
    CalibrationRun run = *static_cast<CalibrationRun*>(arg);
    delete static_cast<CalibrationRun*>(arg);
    ServiceState* s = run.state;
    // Set here, not in StartCalibration, so the page shows the wait text only once the thread
    // runs.
    InterlockedExchange(&s->calibrating, 1);
    InvalidateRect(run.page, nullptr, TRUE);
    int flag = s->resolutionFlag;
    int rc = TwainCalibrationScan(flag);
    InterlockedExchange(&s->calibrating, 0);
    // 0 is success, its text chosen by the flag: 1 gives the 200 dpi text, anything else the 400
    // dpi one. 3 and 10 have their own texts, and every other code is a failure.
    const char* text = rc == 0    ? (flag == 1 ? pxui::kCalibrated200 : pxui::kCalibrated400)
                       : rc == 3  ? pxui::kCalibrateFirst
                       : rc == 10 ? pxui::kNoScanner
                                  : pxui::kCalibrationFailed;
    // The window may be going away meanwhile: then the box stands on its own.
    HWND owner = IsWindow(run.page) ? run.page : nullptr;
    // If the owned box does not end with IDOK, for example because its owner went away, the text
    // is shown again without an owner.
    if (px::MessageBoxCp936(owner, text, pxui::kNoticeCaption, MB_OK) != IDOK && owner)
        px::MessageBoxCp936(nullptr, text, pxui::kNoticeCaption, MB_OK);
    // Undoes the kBusyCalibration state that StartCalibration set.
    if (IsWindow(run.window)) SendMessageA(run.window, UM_SCANSTATE, 0, 0);
    if (IsWindow(run.page)) InvalidateRect(run.page, nullptr, TRUE);
    // Must come before the next call, which does not return.
    Release(s);
    // Drops the reference StartCalibration took, so the module stays loaded while this code still
    // runs.
    FreeLibraryAndExitThread(run.self, 1);
}

void StartCalibration(HWND page)
{
    ServiceState* s = Service(page);
    // One device operation at a time: a running scan blocks calibration.
    if (s->scanning) return;
    HWND window = GetParent(page);
    // Clears a request left over from an earlier run.
    InterlockedExchange(&s->stopRequested, 0);
    // The busy state is set before the thread exists, so the worker's final reset cannot come
    // before it.
    SendMessageA(window, UM_SCANSTATE, 0, kBusyCalibration);
    auto* run = new CalibrationRun{page, window, s, nullptr};
    // Without the unchanged-refcount flag this adds a module reference, which the worker releases.
    // If the lookup fails, self stays null.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&CalibrationWorker),
                       &run->self);
    // Taken before the thread starts, so destroying the page while the worker runs leaves the
    // state alive.
    InterlockedIncrement(&s->refs);
    HANDLE thread = CreateThread(nullptr, 0, CalibrationWorker, run, 0, nullptr);
    if (thread) {
        // The handle is not needed; the thread is never waited for.
        CloseHandle(thread);
        return;
    }
    // No thread: the worker's reference, the module reference and the run are undone, and the busy
    // state cleared.
    Release(s);
    if (run->self) FreeLibrary(run->self);
    delete run;
    SendMessageA(window, UM_SCANSTATE, 0, 0);
}

// A firmware update in progress: the image read from the file, sent by a worker thread so
// that the window keeps painting; it reaches the window only by sent messages.
struct FirmwareRun {
    HWND page, window;
    ServiceState* state;
    HMODULE self;  // keeps the library loaded until the worker has finished
    // Allocated by ReadFirmwareFile and freed by the worker once every chunk has been tried.
    unsigned char* image;
    size_t size;
};

void Progress(const FirmwareRun& run, int percent)
{
    // wParam 1 carries a percentage in lParam; nothing is sent once the window is gone.
    if (IsWindow(run.window)) SendMessageA(run.window, UM_SCANSTATE, 1, percent);
}

void Notice(const FirmwareRun& run, const char* text)
{
    // The window may be going away meanwhile: then the box stands on its own.
    px::MessageBoxCp936(IsWindow(run.page) ? run.page : nullptr, text, pxui::kNoticeCaption, MB_OK);
}

// Sends the chunks in order and stops at the first one UpdataOnline reports as 0. The ten tenths
// report 0, 10, up to 90 percent; a remainder chunk reports nothing. Example: 1005 bytes are sent
// as ten chunks of 100, then 5.
DWORD WINAPI FirmwareWorker(void* arg)
{
    FirmwareRun run = *static_cast<FirmwareRun*>(arg);
    delete static_cast<FirmwareRun*>(arg);
    std::vector<pxui::Chunk> chunks = pxui::FirmwareChunks(run.size);
    bool sent = true;
    for (size_t i = 0; i < chunks.size() && sent; ++i) {
        sent = UpdataOnline(run.image + chunks[i].offset, static_cast<int>(chunks[i].length)) != 0;
        if (sent && i < 10) Progress(run, static_cast<int>(i) * 10);
    }
    // Freed before the waits, whatever the outcome.
    free(run.image);
    if (sent) {
        // The scanner takes a few seconds to write the new firmware.
        Sleep(3000);
        Progress(run, 95);
        Sleep(2000);
        Progress(run, 0);
        Sleep(500);
        Notice(run, pxui::kUpdateSucceeded);
    } else {
        // On failure the box comes first and the bar is reset after it closes.
        Notice(run, pxui::kUpdateFailed);
        Progress(run, 0);
    }
    if (IsWindow(run.window)) SendMessageA(run.window, UM_SCANSTATE, 0, 0);
    Release(run.state);
    // self is null when run synchronously by UpdateFirmware or when the module lookup failed; the
    // function then returns normally instead of ending the thread.
    if (run.self) FreeLibraryAndExitThread(run.self, 1);
    return 1;
}

// The firmware file the user picks, read whole and checked; null (after telling why) otherwise.
unsigned char* ReadFirmwareFile(HWND page, size_t* sizeOut)
{
    // For the ANSI dialog, nMaxFile counts bytes, so the whole buffer is usable.
    char path[4096] = "";
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = page;
    // The literal's own terminator supplies the second NUL that ends the filter list.
    ofn.lpstrFilter = "All(*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    // A cancelled dialog returns null without a box.
    if (!GetOpenFileNameA(&ofn)) return nullptr;

    // Share mode 0 opens the file exclusively for the read.
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        px::MessageBoxCp936(page, pxui::kOpenFileFailed, pxui::kNoticeCaption, MB_OK);
        return nullptr;
    }
    // The high part must be zero and the low part at most 0x7FFFFFFE, so size + 1 below cannot
    // wrap.
    DWORD high = 0, size = GetFileSize(file, &high);
    // Firmware images are small; anything of 2 GB or more cannot be one.
    if (size == INVALID_FILE_SIZE || high != 0 || size > 0x7FFFFFFE) {
        CloseHandle(file);
        px::MessageBoxCp936(page, pxui::kReadFileFailed, pxui::kNoticeCaption, MB_OK);
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(malloc(size + 1));
    // An allocation failure returns null without telling the user.
    if (!buffer) {
        CloseHandle(file);
        return nullptr;
    }
    DWORD read = 0;
    BOOL ok = ReadFile(file, buffer, size, &read, nullptr);
    CloseHandle(file);
    // A single read must deliver the whole file; a short read counts as failure.
    if (!ok || read != size) {
        free(buffer);
        px::MessageBoxCp936(page, pxui::kReadFileFailed, pxui::kNoticeCaption, MB_OK);
        return nullptr;
    }
    // Only the three signature bytes that IsFirmwareImage checks are examined.
    if (!pxui::IsFirmwareImage(buffer, size)) {
        free(buffer);
        px::MessageBoxCp936(page, pxui::kBadFirmwareFile, pxui::kNoticeCaption, MB_OK);
        return nullptr;
    }
    *sizeOut = size;
    return buffer;
}

// The busy state, once set, is cleared on every path: here if no file is read, by the worker
// otherwise.
void UpdateFirmware(HWND page)
{
    ServiceState* s = Service(page);
    if (s->scanning) return;
    // One device operation at a time: the window is busy (and its Close disabled) from the
    // choice of the file until the update has ended, whichever way it ends.
    HWND window = GetParent(page);
    SendMessageA(window, UM_SCANSTATE, 0, kBusyFirmware);
    size_t size = 0;
    unsigned char* image = ReadFirmwareFile(page, &size);
    if (!image) {
        // The file dialog runs its own message loop, so the window may be gone by now.
        if (IsWindow(window)) SendMessageA(window, UM_SCANSTATE, 0, 0);
        return;
    }
    // The run now owns the image.
    auto* run = new FirmwareRun{page, window, s, nullptr, image, size};
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&FirmwareWorker),
                       &run->self);
    InterlockedIncrement(&s->refs);
    HANDLE thread = CreateThread(nullptr, 0, FirmwareWorker, run, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        return;
    }
    // No thread to be had: the update runs here, the window waiting for it.
    HMODULE self = run->self;
    run->self = nullptr;
    FirmwareWorker(run);
    if (self) FreeLibrary(self);
}

// SetTimer with the same id replaces the pending timer, so each paint during calibration restarts
// the one-second wait.
void PaintService(HWND page)
{
    ServiceState* s = Service(page);
    PagePaint paint;
    BeginPagePaint(page, &paint);
    if (s->calibrating) {
        char text[64];
        WaitText(s->waitStep, text, sizeof text);
        if (s->stopRequested) lstrcpynA(text, pxui::kStoppingCalibration, sizeof text);
        // Drawn where the timer's invalidated rectangle begins.
        DrawTextAt(paint.dc, 60, 50, text);
        SetTimer(page, kWaitTimer, 1000, nullptr);
    } else {
        // The worker's last repaint after calibration ends stops the timer here.
        KillTimer(page, kWaitTimer);
    }
    EndPagePaint(page, &paint);
}

INT_PTR CALLBACK ServicePageProc(HWND page, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: {
        // refs is 1 for the page itself; the resolution flag starts at 1.
        auto* s = new ServiceState{};
        s->refs = 1;
        s->resolutionFlag = 1;
        SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
        SetWindowPos(page, nullptr, 0, 0, 280, 380, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        IconButtonAttach(GetDlgItem(page, IDC_CALIBRATE), IDI_CALIBRATE_HOVER, IDI_CALIBRATE_NORMAL, 128, 56);
        IconButtonAttach(GetDlgItem(page, IDC_FIRMWARE), IDI_FIRMWARE_HOVER, IDI_FIRMWARE_NORMAL, 128, 56);
        SetWindowPos(GetDlgItem(page, IDC_CALIBRATE), nullptr, 76, 110, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        SetWindowPos(GetDlgItem(page, IDC_FIRMWARE), nullptr, 76, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        // FALSE from WM_INITDIALOG means the dialog manager sets no default focus.
        return FALSE;
    }
    case WM_NCDESTROY:
        // Drops only the page's reference; a running worker keeps the state until it releases its
        // own.
        Release(Service(page));
        SetWindowLongPtrA(page, DWLP_USER, 0);
        return FALSE;
    case WM_ERASEBKGND:
        // Reports the background as erased so the default handler leaves it to the page painting.
        return TRUE;
    case WM_PAINT:
        PaintService(page);
        return TRUE;
    case WM_TIMER: {
        ServiceState* s = Service(page);
        if (wp != kWaitTimer) return FALSE;
        // A tick arriving after calibration has ended just stops the timer.
        if (!s->calibrating) {
            KillTimer(page, kWaitTimer);
            return TRUE;
        }
        // Cycles 1 to 6; after 6 comes 1.
        s->waitStep = s->waitStep >= 6 ? 1 : s->waitStep + 1;
        RECT r = {60, 50, 300, 70};
        InvalidateRect(page, &r, TRUE);
        return TRUE;
    }
    case WM_DRAWITEM:
        return IconButtonDraw(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == IDC_CALIBRATE) StartCalibration(page);
        if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == IDC_FIRMWARE) UpdateFirmware(page);
        return TRUE;
    }
    return FALSE;
}

// ---- InfoPage

struct InfoState {
    // 16 version bytes and a terminator that InfoPageSetFirmware keeps zero.
    char firmware[17];
};

INT_PTR CALLBACK InfoPageProc(HWND page, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(new InfoState{}));
        SetWindowPos(page, nullptr, 0, 0, 280, 380, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return FALSE;
    case WM_NCDESTROY:
        delete reinterpret_cast<InfoState*>(GetWindowLongPtrA(page, DWLP_USER));
        SetWindowLongPtrA(page, DWLP_USER, 0);
        return FALSE;
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PAINT: {
        auto* s = reinterpret_cast<InfoState*>(GetWindowLongPtrA(page, DWLP_USER));
        PagePaint paint;
        BeginPagePaint(page, &paint);
        HDC dc = paint.dc;
        bool known = s && s->firmware[0];
        // With a known version the row at 122 is left free for it: rows from the third one down
        // move to the next slot, the last going to 288.
        static const int kShort[6] = {50, 85, 122, 165, 205, 248};
        static const int kLong[6] = {50, 85, 165, 205, 248, 288};
        for (int i = 0; i < 6; ++i) DrawTextAt(dc, 60, known ? kLong[i] : kShort[i], pxui::kInfoLines[i]);
        if (known) {
            char line[64];
            // At most 39 prefix bytes plus 16 version bytes fit the 64-byte line.
            lstrcpynA(line, pxui::kFirmwarePrefix, 40);
            lstrcatA(line, s->firmware);
            DrawTextAt(dc, 60, 122, line);
        }
        EndPagePaint(page, &paint);
        return TRUE;
    }
    }
    return FALSE;
}

}  // namespace

HWND ServicePageCreate(HWND parent)
{
    // A modeless dialog from g_module's resources; the caller gets null if creation fails.
    return CreateDialogParamW(g_module, MAKEINTRESOURCEW(IDD_SERVICE_PAGE), parent, ServicePageProc, 0);
}

void ServicePageSetScanning(HWND page, bool scanning)
{
    if (ServiceState* s = Service(page)) s->scanning = scanning;
}

void ServicePageSetResolutionFlag(HWND page, int flag200)
{
    if (ServiceState* s = Service(page)) s->resolutionFlag = flag200;
}

bool ServicePageCalibrating(HWND page)
{
    ServiceState* s = Service(page);
    return s && s->calibrating;
}

// Only records the request and repaints; nothing here calls the scanner.
void ServicePageRequestStop(HWND page)
{
    ServiceState* s = Service(page);
    if (!s || !s->calibrating) return;
    InterlockedExchange(&s->stopRequested, 1);
    InvalidateRect(page, nullptr, TRUE);
}

HWND InfoPageCreate(HWND parent)
{
    return CreateDialogParamW(g_module, MAKEINTRESOURCEW(IDD_INFO_PAGE), parent, InfoPageProc, 0);
}

void InfoPageSetFirmware(HWND page, const char* text)
{
    auto* s = reinterpret_cast<InfoState*>(GetWindowLongPtrA(page, DWLP_USER));
    if (!s) return;
    memset(s->firmware, 0, sizeof s->firmware);
    // 16 bytes are copied regardless of any terminator, and the last byte stays zero from the
    // memset.
    memcpy(s->firmware, text, sizeof s->firmware - 1);  // the caller's buffer holds 16 bytes
    InvalidateRect(page, nullptr, TRUE);
}
