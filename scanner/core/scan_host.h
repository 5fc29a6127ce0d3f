// The services the device library's portable core needs from its surroundings:
// the still-image driver's five calls, a sleep, the settings file and PixResize.
// The DLL supplies Win32 versions; native tests supply the virtual scanner.
#pragma once

#include <stdint.h>

#include <string>

#include "pixresize/pixresize.h"
#include "px/scan_records.h"

namespace pxscan {

// Device handles as the core sees them; 0 is "no handle".
typedef intptr_t DevHandle;

struct PixResizeApi {
    PixResizeMemModeProc memMode = nullptr;
    AppendImageBlockExProc appendEx = nullptr;
    LastImageBlockProc last = nullptr;
    GrayToBlackWhiteProc grayToBlackWhite = nullptr;
    SaveBmpToFileProc saveBmp = nullptr;  // bound, never called
};

enum LoadResult {
    kLoadOk = 0,
    kLoadNoWindowsDir = 1,   // the driver directory cannot be formed
    kLoadFailed = 2,         // the library cannot be loaded
    kLoadMissingExport = 3,  // loaded but an export is missing (already unloaded)
};

class ScanHost {
public:
    virtual ~ScanHost() {}
    // CreateFileA(name, read|write, no sharing, OPEN_EXISTING); 0 on failure.
    virtual DevHandle Open(const char* name) = 0;
    // Synchronous ReadFile / WriteFile; got receives the bytes transferred.
    virtual bool Read(DevHandle h, void* buf, uint32_t len, uint32_t* got) = 0;
    virtual bool Write(DevHandle h, const void* buf, uint32_t len, uint32_t* done) = 0;
    virtual bool Ioctl(DevHandle h, uint32_t code, void* in, uint32_t inLen, void* out,
                       uint32_t outLen, uint32_t* got) = 0;
    virtual void Close(DevHandle h) = 0;
    virtual void Sleep(uint32_t ms) = 0;

    // The image pipe is read ahead: one read may be pending while the library works on the
    // block before it. OpenForReadAhead opens a pipe for that (Read still works on it);
    // BeginRead starts a read into buf, which stays untouched until FinishRead or CancelRead;
    // FinishRead waits for it and answers as Read does; CancelRead drops it (its bytes are
    // lost). The defaults read at once, synchronously.
    virtual DevHandle OpenForReadAhead(const char* name) { return Open(name); }
    virtual void BeginRead(DevHandle h, void* buf, uint32_t len) { aheadOk_ = Read(h, buf, len, &aheadGot_); }
    virtual bool FinishRead(DevHandle, uint32_t* got)
    {
        *got = aheadGot_;
        return aheadOk_;
    }
    virtual void CancelRead(DevHandle) {}

    // Settings file path; false when the Windows directory cannot be had.
    virtual bool SettingsPath(std::string* path) = 0;
    virtual bool SettingsReadable(const std::string& path) = 0;
    // One integer key; false when it is missing or not a decimal integer.
    virtual bool ReadInt(const char* section, const char* key, const std::string& path, int* value) = 0;

    // Loads PixResize from the driver directory and binds its five functions.
    virtual LoadResult LoadPixResize(PixResizeApi* api) = 0;
    virtual void UnloadPixResize() = 0;

private:
    bool aheadOk_ = false;
    uint32_t aheadGot_ = 0;
};

}  // namespace pxscan
