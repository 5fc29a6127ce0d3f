// The Win32 side of the device library: the still-image driver's calls,
// Sleep, the settings file and PixResize.dll from the driver directory.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "../core/scan_host.h"
#include "px/settings_path.h"
#include "px/settings_profile.h"
#include "win32_host.h"

namespace pxscan {

namespace {

// Backs the device library with Win32: CreateFile handles serve as DevHandle values, one pipe gets
// overlapped reads, and it also covers the settings file and PixResize.dll.
class Win32Host : public ScanHost {
public:
    DevHandle Open(const char* name) override
    {
        // Share mode 0 opens the device exclusively; both INVALID_HANDLE_VALUE and a null handle
        // are reported as 0.
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        return (h == INVALID_HANDLE_VALUE || h == nullptr) ? 0 : DevHandle(h);
    }
    // The image pipe is opened for overlapped reads: its read of the next block is pending
    // while the library works on the current one.
    DevHandle OpenForReadAhead(const char* name) override
    {
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
        // Only the most recently opened read-ahead handle is remembered; Read and Close compare
        // handles against it.
        ahead_ = h;
        return DevHandle(h);
    }
    bool Read(DevHandle h, void* buf, uint32_t len, uint32_t* got) override
    {
        // A plain Read on the read-ahead pipe goes through the overlapped path, starting the read
        // and waiting for it, so the caller still sees a synchronous read.
        if (ahead_ && HANDLE(h) == ahead_) {
            BeginRead(h, buf, len);
            return FinishRead(h, got);
        }
        DWORD n = 0;
        BOOL ok = ReadFile(HANDLE(h), buf, len, &n, nullptr);
        *got = n;
        return ok != FALSE;
    }
    void BeginRead(DevHandle h, void* buf, uint32_t len) override
    {
        // Any earlier read is cancelled first, so the single OVERLAPPED and the buffer of that
        // read are not reused while it is still in flight.
        CancelRead(h);
        memset(&overlapped_, 0, sizeof overlapped_);
        // A manual-reset event is created on the first read and reused by every later one.
        if (!event_) event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        overlapped_.hEvent = event_;
        DWORD n = 0;
        // An immediate completion and ERROR_IO_PENDING both count as started; any other failure
        // leaves started_ false, so FinishRead then reports failure with 0 bytes.
        pending_ = ReadFile(HANDLE(h), buf, len, &n, &overlapped_) || GetLastError() == ERROR_IO_PENDING;
        started_ = pending_;
    }
    bool FinishRead(DevHandle h, uint32_t* got) override
    {
        *got = 0;
        if (!started_) return false;
        started_ = pending_ = false;
        DWORD n = 0;
        // The final TRUE blocks until the read has finished.
        BOOL ok = GetOverlappedResult(HANDLE(h), &overlapped_, &n, TRUE);
        *got = n;
        return ok != FALSE;
    }
    void CancelRead(DevHandle h) override
    {
        if (!pending_) return;
        CancelIo(HANDLE(h));
        DWORD n = 0;
        GetOverlappedResult(HANDLE(h), &overlapped_, &n, TRUE);  // the buffer is free again
        started_ = pending_ = false;
    }
    bool Write(DevHandle h, const void* buf, uint32_t len, uint32_t* done) override
    {
        DWORD n = 0;
        BOOL ok = WriteFile(HANDLE(h), buf, len, &n, nullptr);
        *done = n;
        return ok != FALSE;
    }
    bool Ioctl(DevHandle h, uint32_t code, void* in, uint32_t inLen, void* out, uint32_t outLen,
               uint32_t* got) override
    {
        DWORD n = 0;
        BOOL ok = DeviceIoControl(HANDLE(h), code, in, inLen, out, outLen, &n, nullptr);
        *got = n;
        return ok != FALSE;
    }
    void Close(DevHandle h) override
    {
        // The outstanding read of the read-ahead pipe is cancelled and waited for before its
        // handle is closed.
        if (ahead_ && HANDLE(h) == ahead_) {
            CancelRead(h);
            ahead_ = nullptr;
        }
        CloseHandle(HANDLE(h));
    }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }

    bool SettingsPath(std::string* path) override
    {
        char buf[MAX_PATH + 64];
        if (!px::SettingsFilePath(buf, sizeof buf, false)) return false;
        *path = buf;
        return true;
    }
    bool SettingsReadable(const std::string& path) override
    {
        // Readable means fopen in binary read mode succeeds; the file is closed again at once.
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return false;
        fclose(f);
        return true;
    }
    bool ReadInt(const char* section, const char* key, const std::string& path, int* value) override
    {
        // A fresh ProfileReader on the given path is made for each key.
        return px::ProfileReader(path.c_str()).ReadInt(section, key, value);
    }

    LoadResult LoadPixResize(PixResizeApi* api) override
    {
        char path[MAX_PATH + 64];
        if (!px::BinaryDirectory(path, sizeof path)) return kLoadNoWindowsDir;
        // sizeof the literal includes its terminator, so the append fits together with the NUL:
        // with a 324-byte buffer, a directory of up to 310 characters passes, since 310 + 14 =
        // 324.
        if (strlen(path) + sizeof "PixResize.dll" > sizeof path) return kLoadNoWindowsDir;
        strcat(path, "PixResize.dll");
        module_ = LoadLibraryA(path);
        if (!module_) return kLoadFailed;
        api->memMode = Bind<PixResizeMemModeProc>("PixResizeMemMode");
        api->appendEx =
            Bind<AppendImageBlockExProc>("AppendImageBlockEx");
        api->last = Bind<LastImageBlockProc>("LastImageBlock");
        api->grayToBlackWhite =
            Bind<GrayToBlackWhiteProc>("GrayToBlackWhite");
        api->saveBmp = Bind<SaveBmpToFileProc>("SaveBmpToFile");
        // All five exports are required; if any is missing, api is reset and the DLL is freed, so
        // a caller never holds a partial set.
        if (!api->memMode || !api->appendEx || !api->last || !api->grayToBlackWhite || !api->saveBmp) {
            *api = PixResizeApi{};
            UnloadPixResize();
            return kLoadMissingExport;
        }
        return kLoadOk;
    }
    void UnloadPixResize() override
    {
        // Without a loaded module this does nothing, and clearing module_ makes a second call do
        // nothing too.
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
    }

private:
    template <typename F>
    F Bind(const char* name)
    {
        // GetProcAddress's result is cast through void* to the exact function-pointer type; a
        // missing export gives null.
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    HMODULE module_ = nullptr;
    // The image pipe's overlapped read: started (a result to collect), still pending.
    HANDLE ahead_ = nullptr;
    HANDLE event_ = nullptr;
    // The one OVERLAPPED of the read-ahead pipe, so at most one read is in flight at a time.
    OVERLAPPED overlapped_;
    // BeginRead sets both flags together, and FinishRead and CancelRead clear both together.
    bool started_ = false, pending_ = false;
};

}  // namespace

// A function-local static, so every caller gets the same Win32Host, built on the first call.
ScanHost& Win32ScanHost()
{
    static Win32Host host;
    return host;
}

}  // namespace pxscan
