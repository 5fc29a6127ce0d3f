// The fifteen exports of 4470RScan.dll over the process-wide library state.
#include <windows.h>

#include "../core/scan_lib.h"
#include "win32_host.h"

namespace {

// A function-local static: every export shares one ScanLib over the Win32 host, built on the first
// export call rather than at load time.
pxscan::ScanLib& Lib()
{
    static pxscan::ScanLib lib(&pxscan::Win32ScanHost());
    return lib;
}

// The capability object: one per process, holding the module handle.
struct CScanner {
    // Set by DllMain when the process attaches.
    HMODULE module = nullptr;
} g_scanner;

}  // namespace

extern "C" {

int ScanSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                      int resolution, int xPos, int yPos, int width, int height, int channel,
                      ScanNotifyProc notify)
{
    // The twelve integer arguments are packed in their parameter order into the array the core
    // ScanSetScanParams takes.
    const int32_t f[12] = {left, top, right, bottom, pixelType, bitDepth,
                           resolution, xPos, yPos, width, height, channel};
    return pxscan::ScanSetScanParams(Lib(), f, notify);
}
int ScanGetScanParams(ScanParams* p) { return pxscan::ScanGetScanParams(Lib(), p); }
int ScanGetScanInfo(ScanInfo* i) { return pxscan::ScanGetScanInfo(Lib(), i); }
int ScanGetCapability(int capId, int* arg, int* values, int* count)
{
    return pxscan::ScanGetCapability(Lib(), capId, arg, values, count);
}
int ScanStart() { return pxscan::ScanStart(Lib()); }
int ScanRead(unsigned char* buffer, unsigned* bytesRead, int rgbOrder)
{
    // The core writes its count into this local; a null bytesRead just drops the count, and the
    // core's result is returned in either case.
    uint32_t n = 0;
    int r = pxscan::ScanRead(Lib(), buffer, &n, rgbOrder);
    if (bytesRead) *bytesRead = n;
    return r;
}
int ScanStop() { return pxscan::ScanStop(Lib()); }
int ScanAbort() { return pxscan::ScanAbort(Lib()); }
int IsPaperEmpty() { return pxscan::IsPaperEmpty(Lib()); }
int ScanPaperEmpty() { return pxscan::ScanPaperEmpty(Lib()); }
int GetBSStatus(DeviceStatus* s) { return pxscan::GetBSStatus(Lib(), s); }
int GetDevStatus(DeviceStatus* s) { return pxscan::GetDevStatus(Lib(), s); }
int ScanCalibration(int mode) { return pxscan::ScanCalibration(Lib(), mode); }
int GetFWVersion(char* text) { return pxscan::GetFWVersion(Lib(), text); }
int UpdataOnline(unsigned char* data, int length) { return pxscan::UpdataOnline(Lib(), data, length); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Turns off the thread attach and detach notifications; only process attach does any work
        // here, and every reason returns TRUE so loading never fails.
        DisableThreadLibraryCalls(instance);
        g_scanner.module = instance;
    }
    return TRUE;
}

}  // extern "C"
