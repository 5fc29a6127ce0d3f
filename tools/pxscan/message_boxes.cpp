// See message_boxes.h.
#include "message_boxes.h"

#include <windows.h>

#include <set>

namespace pxscan {

namespace {

const int kMessageBoxTextId = 0xFFFF;  // the static text control of a standard message box

// Converts a null-terminated UTF-16 string to UTF-8. The first call returns the size including the
// terminator, so a result of 0 (failure) or 1 (empty input) gives an empty string.
std::string Utf8(const wchar_t* text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    // n counts the terminating null, which std::string keeps on its own, so the string holds n - 1
    // characters while the second call writes all n bytes into its storage.
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

struct MessageBoxAnswerer::State {
    std::function<void(const std::string&, const std::string&)> onBox;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    // Boxes already reported and answered. A box still open on the next 50 ms pass is therefore
    // neither reported nor posted OK a second time.
    std::set<HWND> answered;

    // EnumWindows callback, run for each top-level window. It takes only visible windows of this
    // process that have the system dialog class and a message-box text control.
    static BOOL CALLBACK Visit(HWND window, LPARAM param)
    {
        State* s = reinterpret_cast<State*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
        wchar_t cls[16] = {};
        GetClassNameW(window, cls, 16);
        HWND textControl = GetDlgItem(window, kMessageBoxTextId);
        if (lstrcmpW(cls, L"#32770") != 0 || !textControl || s->answered.count(window)) return TRUE;
        wchar_t caption[256] = {}, text[1024] = {};
        GetWindowTextW(window, caption, 256);
        GetWindowTextW(textControl, text, 1024);
        s->answered.insert(window);
        s->onBox(Utf8(caption), Utf8(text));
        // Posted rather than sent, so this polling thread never blocks on the thread that owns the
        // box.
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        return TRUE;
    }

    static DWORD WINAPI Run(void* param)
    {
        // Polls every 50 ms until the destructor signals the stop event.
        State* s = static_cast<State*>(param);
        while (WaitForSingleObject(s->stop, 50) == WAIT_TIMEOUT) EnumWindows(Visit, reinterpret_cast<LPARAM>(s));
        return 0;
    }
};

MessageBoxAnswerer::MessageBoxAnswerer(std::function<void(const std::string&, const std::string&)> onBox)
    : state_(new State)
{
    state_->onBox = onBox;
    state_->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread starts at once and reads onBox and stop, so both are set before it is created.
    state_->thread = CreateThread(nullptr, 0, State::Run, state_, 0, nullptr);
}

MessageBoxAnswerer::~MessageBoxAnswerer()
{
    // Signal, join, then close and free. The thread reads the state until it leaves Run, so
    // deleting it before the join would free memory still in use.
    SetEvent(state_->stop);
    if (state_->thread) {
        WaitForSingleObject(state_->thread, INFINITE);
        CloseHandle(state_->thread);
    }
    CloseHandle(state_->stop);
    delete state_;
}

}  // namespace pxscan
