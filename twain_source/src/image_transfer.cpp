// DG_IMAGE transfers of the data source: DAT_IMAGEINFO, the native, memory and file
// transfers, DAT_SETUPFILEXFER, and the TwainPreview / TwainAbort exports. The transfer
// logic lives in transfer_core; this module binds it to the device library, the progress
// window, global memory and files.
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

const char kDefaultFileName[] = "c:\\twain.bmp";

char g_fileName[256];  // DAT_SETUPFILEXFER's current file name, empty at load
px::xfer::MemTransfer g_memTransfer;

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

    void TellUser(px::xfer::Fault fault) override
    {
        using px::xfer::Fault;
        ProgressNotice(fault == Fault::Memory ? kTextOutOfMemory : fault == Fault::FileWrite ? kTextFileWriteError
                                                                                              : kTextCommError);
    }
};

TW_UINT16 Fail(TW_UINT16 cc)
{
    DsSetConditionCode(cc);
    return TWRC_FAILURE;
}

}  // namespace

TW_UINT16 ImageInfoMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    if (DsGetState() != STATE6) return Fail(TWCC_SEQERROR);
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    ScanParams params;
    if (DevGetScanParams(&params) != 0) return TWRC_FAILURE;

    pTW_IMAGEINFO info = static_cast<pTW_IMAGEINFO>(data);
    px::Fix32Parts res = px::FloatToFix32Parts(static_cast<double>(params.resolution));
    info->XResolution.Whole = info->YResolution.Whole = res.whole;
    info->XResolution.Frac = info->YResolution.Frac = res.frac;
    info->ImageWidth = params.widthInPixel;
    info->ImageLength = params.heightInPixel;
    info->PixelType = static_cast<TW_INT16>(params.pixelType);
    info->BitsPerPixel = static_cast<TW_INT16>(params.bitDepth);
    info->Planar = 0;
    info->Compression = TWCP_NONE;
    for (int i = 0; i < 8; ++i) info->BitsPerSample[i] = 0;
    if (info->BitsPerPixel < 24) {
        info->SamplesPerPixel = 1;
        info->BitsPerSample[0] = info->BitsPerPixel;
    } else {
        info->SamplesPerPixel = 3;
        for (int i = 0; i < 4; ++i) info->BitsPerSample[i] = 8;
    }
    return TWRC_SUCCESS;
}

TW_UINT16 ImageNativeXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    if (DsGetState() != STATE6) return Fail(TWCC_SEQERROR);
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    SourceHost host;
    void* handle = nullptr;
    TW_UINT16 rc = px::xfer::NativeTransfer(host, &handle);
    if (rc == TWRC_XFERDONE) *static_cast<TW_UINT32*>(data) = static_cast<TW_UINT32>(reinterpret_cast<uintptr_t>(handle));
    if (rc != TWRC_FAILURE) DsSetState(STATE7);
    return rc;
}

TW_UINT16 ImageMemXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    int state = DsGetState();
    if (state != STATE6 && state != STATE7) return Fail(TWCC_SEQERROR);
    if (!data) return Fail(TWCC_BADVALUE);

    pTW_IMAGEMEMXFER xfer = static_cast<pTW_IMAGEMEMXFER>(data);
    // The buffer is either a pointer or, with TWMF_HANDLE, a global memory handle.
    bool isHandle = (xfer->Memory.Flags & TWMF_HANDLE) != 0;
    void* mem = isHandle ? (xfer->Memory.TheMem ? GlobalLock(xfer->Memory.TheMem) : nullptr) : xfer->Memory.TheMem;
    px::xfer::MemRequest req = {};
    req.mem = static_cast<uint8_t*>(mem);
    req.length = xfer->Memory.Length;
    if (isHandle && mem) {
        SIZE_T size = GlobalSize(xfer->Memory.TheMem);
        if (size < req.length) req.length = static_cast<uint32_t>(size);
    }
    SourceHost host;
    TW_UINT16 rc = g_memTransfer.Get(host, req, state == STATE6);
    if (isHandle && mem) GlobalUnlock(xfer->Memory.TheMem);

    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = req.bytesPerRow;
    xfer->Columns = req.columns;
    xfer->Rows = req.rows;
    xfer->XOffset = req.xOffset;
    xfer->YOffset = req.yOffset;
    xfer->BytesWritten = req.bytesWritten;
    return rc;
}

void TransferAbandonPage()
{
    SourceHost host;
    g_memTransfer.Abandon(host);
}

TW_UINT16 ImageFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF)
{
    if (msg != MSG_GET) return TWRC_SUCCESS;
    int state = DsGetState();
    if (state == STATE4 || state == STATE5) return Fail(TWCC_SEQERROR);
    if (state != STATE6) return TWRC_SUCCESS;
    SourceHost host;
    // With no name set up the page goes to the default file.
    return px::xfer::FileTransfer(host, g_fileName[0] ? g_fileName : kDefaultFileName);
}

TW_UINT16 SetupFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    int state = DsGetState();
    if (state != STATE4 && state != STATE5 && state != STATE6) return Fail(TWCC_SEQERROR);
    if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT && msg != MSG_SET)
        return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    pTW_SETUPFILEXFER setup = static_cast<pTW_SETUPFILEXFER>(data);

    if (msg == MSG_SET) {
        // At most 255 characters are kept, whether or not the application's string ends in time.
        size_t n = strnlen(setup->FileName, 255);
        memcpy(g_fileName, setup->FileName, n);
        g_fileName[n] = 0;
        if (GetFileAttributesA(g_fileName) == INVALID_FILE_ATTRIBUTES) {
            HANDLE h = CreateFileA(g_fileName, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) return Fail(TWCC_BADVALUE);
            CloseHandle(h);
        }
        return TWRC_SUCCESS;
    }
    const char* name = msg == MSG_GETDEFAULT ? kDefaultFileName : g_fileName;
    memset(setup->FileName, 0, sizeof setup->FileName);
    strcpy(setup->FileName, name);
    setup->Format = TWFF_BMP;
    setup->VRefNum = 0;
    return TWRC_SUCCESS;
}

extern "C" int __cdecl TwainPreview(HGLOBAL* bitmap)
{
    if (!bitmap) return 1;
    SourceHost host;
    void* handle = nullptr;
    int r = px::xfer::Preview(host, &handle);
    if (r == 0) *bitmap = static_cast<HGLOBAL>(handle);
    return r;
}

extern "C" int __cdecl TwainAbort()
{
    DevAbort();
    UIEndScanCall(3);
    return 0;
}
