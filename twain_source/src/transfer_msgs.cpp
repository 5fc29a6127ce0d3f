// The DS_Entry handlers of the image transfers: DAT_IMAGEINFO, the native, memory and file
// transfers and DAT_SETUPFILEXFER, with their state and message tests. Portable: the data
// source's platform glue provides the host (device library, windows, memory, files).
#include <string.h>

#include "ds_control.h"
#include "px/fix32.h"
#include "transfer_core.h"

namespace {

const char kDefaultFileName[] = "c:\\twain.bmp";

char g_fileName[256];  // DAT_SETUPFILEXFER's current file name, empty at load
px::xfer::MemTransfer g_memTransfer;

TW_UINT16 Fail(TW_UINT16 cc)
{
    DsSetConditionCode(cc);
    return TWRC_FAILURE;
}

}  // namespace

TW_UINT16 ImageInfoMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    if (DsGetState() != kState6) return Fail(TWCC_SEQERROR);
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    ScanParams params;
    if (px::xfer::SourceTransferHost().GetParams(&params) != 0) return TWRC_FAILURE;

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
    if (DsGetState() != kState6) return Fail(TWCC_SEQERROR);
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    void* handle = nullptr;
    TW_UINT16 rc = px::xfer::NativeTransfer(px::xfer::SourceTransferHost(), &handle);
    // The handle fills a TW_UINT32 on 32-bit Windows and a pointer-sized integer on x86-64.
    if (rc == TWRC_XFERDONE) *static_cast<TW_UINTPTR*>(data) = reinterpret_cast<TW_UINTPTR>(handle);
    if (rc != TWRC_FAILURE) DsSetState(kState7);
    return rc;
}

TW_UINT16 ImageMemXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
    int state = DsGetState();
    if (state != kState6 && state != kState7) return Fail(TWCC_SEQERROR);
    if (!data) return Fail(TWCC_BADVALUE);

    pTW_IMAGEMEMXFER xfer = static_cast<pTW_IMAGEMEMXFER>(data);
    // The buffer is either a pointer or, with TWMF_HANDLE, a handle of movable memory.
    bool isHandle = (xfer->Memory.Flags & TWMF_HANDLE) != 0;
    size_t handleBytes = 0;
    void* mem = isHandle ? (xfer->Memory.TheMem ? ContainerLock(xfer->Memory.TheMem, &handleBytes) : nullptr)
                         : xfer->Memory.TheMem;
    px::xfer::MemRequest req = {};
    req.mem = static_cast<uint8_t*>(mem);
    req.length = xfer->Memory.Length;
    if (isHandle && mem && handleBytes < req.length) req.length = static_cast<uint32_t>(handleBytes);
    TW_UINT16 rc = g_memTransfer.Get(px::xfer::SourceTransferHost(), req, state == kState6);
    if (isHandle && mem) ContainerUnlock(xfer->Memory.TheMem);

    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = req.bytesPerRow;
    xfer->Columns = req.columns;
    xfer->Rows = req.rows;
    xfer->XOffset = req.xOffset;
    xfer->YOffset = req.yOffset;
    xfer->BytesWritten = req.bytesWritten;
    return rc;
}

void TransferAbandonPage() { g_memTransfer.Abandon(px::xfer::SourceTransferHost()); }

TW_UINT16 ImageFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF)
{
    if (msg != MSG_GET) return TWRC_SUCCESS;
    int state = DsGetState();
    if (state == kState4 || state == kState5) return Fail(TWCC_SEQERROR);
    if (state != kState6) return TWRC_SUCCESS;
    // With no name set up the page goes to the default file.
    return px::xfer::FileTransfer(px::xfer::SourceTransferHost(), g_fileName[0] ? g_fileName : kDefaultFileName);
}

TW_UINT16 SetupFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    int state = DsGetState();
    if (state != kState4 && state != kState5 && state != kState6) return Fail(TWCC_SEQERROR);
    if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT && msg != MSG_SET)
        return Fail(TWCC_BADPROTOCOL);
    if (!data) return Fail(TWCC_BADVALUE);
    pTW_SETUPFILEXFER setup = static_cast<pTW_SETUPFILEXFER>(data);

    if (msg == MSG_SET) {
        // At most 255 characters are kept, whether or not the application's string ends in time.
        size_t n = strnlen(setup->FileName, 255);
        memcpy(g_fileName, setup->FileName, n);
        g_fileName[n] = 0;
        if (!px::xfer::SourceTransferHost().EnsureFile(g_fileName)) return Fail(TWCC_BADVALUE);
        return TWRC_SUCCESS;
    }
    const char* name = msg == MSG_GETDEFAULT ? kDefaultFileName : g_fileName;
    memset(setup->FileName, 0, sizeof setup->FileName);
    strcpy(setup->FileName, name);
    setup->Format = TWFF_BMP;
    setup->VRefNum = 0;
    return TWRC_SUCCESS;
}
