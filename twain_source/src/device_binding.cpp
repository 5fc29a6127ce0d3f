// CDeviceBinding: 4470RScan.dll loaded at run time from the data source's own
// directory and called through its exports. Every wrapper answers 1 when the library
// or its export is missing; library results other than 0 … 4 are seen as 1.
#include <stdio.h>
#include <string.h>

#include "source_internal.h"
#include "transfer_texts.h"

namespace {

typedef int(__cdecl* SetParamsProc)(int, int, int, int, int, int, int, int, int, int, int, int, ScanNotifyProc);
typedef int(__cdecl* GetParamsProc)(ScanParams*);
typedef int(__cdecl* GetInfoProc)(ScanInfo*);
typedef int(__cdecl* GetCapabilityProc)(int, int*, int*, int*);
typedef int(__cdecl* VoidProc)();
typedef int(__cdecl* ReadProc)(unsigned char*, unsigned*, int);
typedef int(__cdecl* StatusProc)(DeviceStatus*);
typedef int(__cdecl* IntProc)(int);
typedef int(__cdecl* TextProc)(char*);
typedef int(__cdecl* DownloadProc)(unsigned char*, int);

int __cdecl ProgressCallback(int n);

// Holds the function pointers of the scanner library, resolved once by Bind, and the small tables
// through which its results are mapped. Every public Dev wrapper reaches the single instance
// through Binding().
class CDeviceBinding {
public:
    CDeviceBinding()
    {
        // Identity tables: a result of 0 … 4 maps to itself (raw 3 gives 3), and a capability
        // index 0 … 5 passes through unchanged.
        for (int i = 0; i < 5; ++i) deviceResults[i] = callbackResults[i] = i;
        for (int i = 0; i < 6; ++i) capabilityIds[i] = i;
    }
    virtual void Init() {}
    // The library stays loaded until the process ends (the object is never destroyed
    // while the process runs), so nothing is freed at module detach.
    virtual ~CDeviceBinding() {}

    // Called by DevBind at each MSG_OPENDS; once the library is loaded, later calls return at
    // once. After a failed directory lookup or load, module stays null, so the next call tries
    // again.
    void Bind()
    {
        if (module) return;
        char dir[MAX_PATH];
        if (!SourceDirectory(dir, sizeof dir)) return;
        // Room for a directory under MAX_PATH plus the 13-character file name; snprintf truncates
        // rather than overruns.
        char path[MAX_PATH + 16];
        snprintf(path, sizeof path, "%s%s", dir, "4470RScan.dll");
        module = LoadLibraryA(path);
        if (!module) return;
        // An export that is not found stays null, and its wrapper then answers 1.
        getStatus = Lookup<StatusProc>("GetBSStatus");
        start = Lookup<VoidProc>("ScanStart");
        read = Lookup<ReadProc>("ScanRead");
        paperEmpty = Lookup<VoidProc>("IsPaperEmpty");
        stop = Lookup<VoidProc>("ScanStop");
        abort = Lookup<VoidProc>("ScanAbort");
        setParams = Lookup<SetParamsProc>("ScanSetScanParams");
        getParams = Lookup<GetParamsProc>("ScanGetScanParams");
        getInfo = Lookup<GetInfoProc>("ScanGetScanInfo");
        getCapability = Lookup<GetCapabilityProc>("ScanGetCapability");
        calibration = Lookup<IntProc>("ScanCalibration");
        download = Lookup<DownloadProc>("UpdataOnline");
        firmwareVersion = Lookup<TextProc>("GetFWVersion");
    }

    // Records the raw value in lastResult, then maps it: 2 gives 2, while -1 or 9 give 1.
    int Map(int raw)
    {
        lastResult = raw;
        return raw >= 0 && raw <= 4 ? deviceResults[raw] : 1;
    }

    int MapCallback(int raw) { return raw >= 0 && raw <= 4 ? callbackResults[raw] : 1; }

    bool uiMode = true;
    HMODULE module = nullptr;
    StatusProc getStatus = nullptr;
    VoidProc start = nullptr;
    ReadProc read = nullptr;
    VoidProc paperEmpty = nullptr;
    VoidProc stop = nullptr;
    VoidProc abort = nullptr;
    SetParamsProc setParams = nullptr;
    GetParamsProc getParams = nullptr;
    GetInfoProc getInfo = nullptr;
    GetCapabilityProc getCapability = nullptr;
    IntProc calibration = nullptr;
    DownloadProc download = nullptr;
    TextProc firmwareVersion = nullptr;
    int lastResult = 0;
    int deviceResults[5];
    int callbackResults[5];
    int capabilityIds[6];

private:
    // GetProcAddress checks no signature, so each typedef above has to match its export exactly,
    // including __cdecl.
    template <typename T>
    T Lookup(const char* name)
    {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

CDeviceBinding& Binding()
{
    // A function-local static, so construction and Init run once, on the first call. The object is
    // never deleted.
    static CDeviceBinding* binding = [] {
        CDeviceBinding* b = new CDeviceBinding();
        b->Init();
        return b;
    }();
    return *binding;
}

// The ScanNotify callback handed to ScanSetScanParams.
int __cdecl ProgressCallback(int n)
{
    ScanInfo info;
    ScanParams params;
    int infoResult = TwainGetScanInfo(&info);
    TwainGetScanParams(&params);
    CDeviceBinding& b = Binding();
    // Until DevSetUiMode(false), the UI library's callback handles every notice, and its answer
    // goes through callbackResults.
    if (b.uiMode) return b.MapCallback(UICallbackCall(n));
    // Without the progress window or valid scan info, the notice is dropped and the scan goes on.
    if (infoResult == 0 && ProgressExists()) {
        if (n == 0) {
            // Forces a terminator into the last byte, so ProgressNotice never reads past the
            // field.
            info.message[PX_SCANINFO_MESSAGE_BYTES - 1] = 0;
            ProgressNotice(info.message);
        } else if (info.imageBytes > 0) {
            // 64-bit product: a large page's byte count times 100 does not fit 32 bits.
            long long percent = static_cast<long long>(info.bytesTransferred) * 100 / info.imageBytes;
            // Example: 3,000,000 of 12,000,000 bytes gives 25. The imageBytes > 0 test above rules
            // out division by zero.
            ProgressSetPercent(static_cast<int>(percent));
        }
    }
    return 0;
}

// Passes the progress callback along with the twelve parameters, so each parameter write registers
// ProgressCallback again.
int SetParams(const ScanParams& p)
{
    CDeviceBinding& b = Binding();
    if (!b.setParams) return 1;
    return b.Map(b.setParams(p.left, p.top, p.right, p.bottom, p.pixelType, p.bitDepth, p.resolution,
                             p.xPosInPixel, p.yPosInPixel, p.widthInPixel, p.heightInPixel, p.scanChannel,
                             ProgressCallback));
}

}  // namespace

void DevBind() { Binding().Bind(); }
bool DevUiMode() { return Binding().uiMode; }
void DevSetUiMode(bool uiMode) { Binding().uiMode = uiMode; }

int DevSetScanParams(const ScanParams* params) { return params ? SetParams(*params) : 1; }

int DevGetScanParams(ScanParams* params)
{
    CDeviceBinding& b = Binding();
    if (!b.getParams || !params) return 1;
    ScanParams local;
    memset(&local, 0, sizeof local);
    // The library writes into a zeroed local, and the caller's struct changes only on raw 0. A
    // failed call leaves it as it was.
    int raw = b.getParams(&local);
    if (raw == 0) *params = local;
    return b.Map(raw);
}

int DevGetScanInfo(ScanInfo* info)
{
    CDeviceBinding& b = Binding();
    if (!b.getInfo || !info) return 1;
    ScanInfo local;
    memset(&local, 0, sizeof local);
    int raw = b.getInfo(&local);
    if (raw == 0) {
        info->imageBytes = local.imageBytes;
        info->bytesTransferred = local.bytesTransferred;
        info->bytesPerLine = local.bytesPerLine;
        memcpy(info->reserved, local.reserved, sizeof info->reserved);
        // The text up to its terminator, never beyond the field.
        size_t n = strnlen(local.message, sizeof local.message - 1);
        memcpy(info->message, local.message, n);
        info->message[n] = 0;
        memcpy(info->reserved2, local.reserved2, sizeof info->reserved2);
    }
    return b.Map(raw);
}

// Reads the device's current parameters and writes them back unchanged, which registers
// ProgressCallback anew. EnableWithoutUI calls it after switching uiMode off.
int DevRearm()
{
    CDeviceBinding& b = Binding();
    if (!b.getParams) return 1;
    ScanParams current;
    memset(&current, 0, sizeof current);
    int raw = b.getParams(&current);
    if (raw != 0) return b.Map(raw);
    return SetParams(current);
}

int DevStart()
{
    CDeviceBinding& b = Binding();
    return b.start ? b.Map(b.start()) : 1;
}

int DevRead(unsigned char* buffer, unsigned* count, int rgbOrder)
{
    CDeviceBinding& b = Binding();
    return b.read ? b.Map(b.read(buffer, count, rgbOrder)) : 1;
}

int DevGetStatus(DeviceStatus* status)
{
    CDeviceBinding& b = Binding();
    return b.getStatus ? b.Map(b.getStatus(status)) : 1;
}

int DevPaperEmpty()
{
    CDeviceBinding& b = Binding();
    return b.paperEmpty ? b.Map(b.paperEmpty()) : 1;
}

int DevStop()
{
    CDeviceBinding& b = Binding();
    return b.stop ? b.Map(b.stop()) : 1;
}

int DevAbort()
{
    CDeviceBinding& b = Binding();
    return b.abort ? b.Map(b.abort()) : 1;
}

int DevGetCapability(int capId, int* arg, int* values, int* count)
{
    CDeviceBinding& b = Binding();
    // The index is checked before it reaches capabilityIds, whose six entries are 0 … 5.
    if (capId < 0 || capId > 5) return 1;
    return b.getCapability ? b.Map(b.getCapability(b.capabilityIds[capId], arg, values, count)) : 1;
}

int DevCalibration(int mode)
{
    CDeviceBinding& b = Binding();
    return b.calibration ? b.Map(b.calibration(mode)) : 1;
}

int DevFirmwareVersion(char* text)
{
    CDeviceBinding& b = Binding();
    return b.firmwareVersion ? b.Map(b.firmwareVersion(text)) : 1;
}

int DevFirmwareDownload(unsigned char* data, int length)
{
    CDeviceBinding& b = Binding();
    return b.download ? b.Map(b.download(data, length)) : 1;
}

int DevWaitForFeed()
{
    // A scanner that never reports the feed would hold the application for ever:
    // after two minutes without the feed-started bit the wait fails like a status error.
    const DWORD kLimitMs = 120000;
    // The unsigned difference of two GetTickCount values stays correct across the counter's wrap
    // to zero.
    DWORD begin = GetTickCount();
    // Polls with no pause between status calls, until the feed bit is seen or the limit passes.
    for (;;) {
        DeviceStatus status;
        memset(&status, 0, sizeof status);
        if (DevGetStatus(&status) != 1) return 1;
        if (status.progress & PX_PROGRESS_FEED_STARTED) return 0;
        if (GetTickCount() - begin > kLimitMs) return 1;
    }
}
