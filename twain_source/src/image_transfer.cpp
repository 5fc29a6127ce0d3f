// The Windows side of the image transfers: the transfer core's host (device library, progress
// window, global memory, files) and the TwainPreview / TwainAbort exports. The handlers are in
// transfer_msgs.cpp, the transfer logic in transfer_core.cpp.
#include "source_internal.h"

#include <string.h>

#include "px/fix32.h"
#include "smoothing.h"
#include "transfer_core.h"
#include "transfer_texts.h"

// Smooths the grey bitmap block of a native transfer in place (SmoothType 1 … 4).
// 1 when the filter ran; 0 when the block is not such a bitmap or memory is short.
int SmoothImage(HGLOBAL bitmap, int type)
{
    uint8_t* block = static_cast<uint8_t*>(GlobalLock(bitmap));
    if (!block) return 0;
    int done = px::xfer::SmoothBitmap(block, GlobalSize(bitmap), type);
    GlobalUnlock(bitmap);
    return done;
}

namespace {

using px::xfer::Mode;

// The page is written under a temporary name in the target's folder and takes the requested
// name only when it is whole.
class Win32File : public px::xfer::OutputFile {
public:
    static Win32File* Create(const char* name)
    {
        char folder[MAX_PATH];
        size_t n = strlen(name);
        size_t cut = n;
        while (cut > 0 && name[cut - 1] != '\\' && name[cut - 1] != '/' && name[cut - 1] != ':') --cut;
        if (cut >= sizeof folder) return nullptr;
        if (cut == 0) {
            strcpy(folder, ".");
        } else {
            memcpy(folder, name, cut);
            folder[cut] = 0;
        }
        Win32File* f = new Win32File(name);
        if (!GetTempFileNameA(folder, "pxs", 0, f->temp_)) {
            delete f;
            return nullptr;
        }
        f->file_ = CreateFileA(f->temp_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f->file_ == INVALID_HANDLE_VALUE) {
            DeleteFileA(f->temp_);
            delete f;
            return nullptr;
        }
        return f;
    }
    bool Seek(uint64_t offset) override
    {
        LARGE_INTEGER pos;
        pos.QuadPart = static_cast<LONGLONG>(offset);
        return SetFilePointerEx(file_, pos, nullptr, FILE_BEGIN) != 0;
    }
    bool Write(const void* data, size_t bytes) override
    {
        const char* p = static_cast<const char*>(data);
        while (bytes > 0) {
            DWORD n = bytes > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes);
            DWORD written = 0;
            if (!WriteFile(file_, p, n, &written, nullptr) || written != n) return false;
            p += n;
            bytes -= n;
        }
        return true;
    }
    bool Commit() override
    {
        bool ok = CloseHandle(file_) && MoveFileExA(temp_, name_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
        if (!ok) DeleteFileA(temp_);
        delete this;
        return ok;
    }
    void Discard() override
    {
        CloseHandle(file_);
        DeleteFileA(temp_);
        delete this;
    }

private:
    explicit Win32File(const char* name) { lstrcpynA(name_, name, sizeof name_); }
    HANDLE file_ = INVALID_HANDLE_VALUE;
    char name_[MAX_PATH] = {};
    char temp_[MAX_PATH] = {};
};

// The data source as the transfer core sees it.
class SourceHost : public px::xfer::TransferHost {
public:
    int Rearm() override { return DevRearm(); }
    int Start() override { return DevStart(); }
    int GetParams(ScanParams* p) override { return DevGetScanParams(p); }
    int GetInfo(ScanInfo* i) override { return DevGetScanInfo(i); }
    int Read(uint8_t* b, unsigned* c, int rgb) override { return DevRead(b, c, rgb); }
    int Status(DeviceStatus* s) override { return DevGetStatus(s); }
    int WaitForFeed() override { return DevWaitForFeed(); }
    int Stop() override { return DevStop(); }
    int Abort() override { return DevAbort(); }
    void Pause(int ms) override { Sleep(static_cast<DWORD>(ms)); }

    void ProgressBeginPage(Mode mode) override
    {
        if (DevUiMode()) return;
        if (!ProgressExists()) {
            if (!GetCurrentIndicators()) return;  // the application shows no progress
            ProgressCreate();
        }
        // The texts change while the window is still hidden between pages: no repaint for them.
        ProgressTitleNextPage();
        ProgressSetStatus(mode == Mode::Native ? kTextModeNative : mode == Mode::Memory ? kTextModeMemory : kTextModeFile);
        ProgressShow();
    }
    void ProgressRange100() override
    {
        if (!DevUiMode()) ProgressSetRange100();
    }
    void ProgressHide() override { ::ProgressHide(); }
    void EndScan(int code) override { UIEndScanCall(code); }
    void SendCloseRequest() override { ::SendCloseRequest(); }
    bool SettingsWindowShown() override { return DevUiMode(); }
    void SetState7() override { DsSetState(STATE7); }
    void SetConditionCode(uint16_t cc) override { DsSetConditionCode(cc); }
    bool ReadSmooth(int* value) override { return SettingsReadSmooth(value); }
    void SmoothImage(void* handle, int type) override { ::SmoothImage(static_cast<HGLOBAL>(handle), type); }

    void* AllocBlock(size_t bytes, void** handle) override
    {
        // Fixed and zero-filled: the handle is the block's address.
        HGLOBAL h = GlobalAlloc(GPTR, bytes);
        *handle = h;
        return h;
    }
    void FreeBlock(void* handle) override { GlobalFree(static_cast<HGLOBAL>(handle)); }

    px::xfer::OutputFile* CreateOutputFile(const char* name) override { return Win32File::Create(name); }

    bool EnsureFile(const char* name) override
    {
        if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return true;
        HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }

    void TellUser(px::xfer::Fault fault) override
    {
        using px::xfer::Fault;
        ProgressNotice(fault == Fault::Memory ? kTextOutOfMemory : fault == Fault::FileWrite ? kTextFileWriteError
                                                                                              : kTextCommError);
    }
};

}  // namespace

px::xfer::TransferHost& px::xfer::SourceTransferHost()
{
    static SourceHost host;
    return host;
}

extern "C" int __cdecl TwainPreview(HGLOBAL* bitmap)
{
    if (!bitmap) return 1;
    void* handle = nullptr;
    int r = px::xfer::Preview(px::xfer::SourceTransferHost(), &handle);
    if (r == 0) *bitmap = static_cast<HGLOBAL>(handle);
    return r;
}

extern "C" int __cdecl TwainAbort()
{
    DevAbort();
    UIEndScanCall(3);
    return 0;
}
