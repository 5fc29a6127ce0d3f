// The Twain… exports that the user-interface library calls (and the source itself):
// thin layers over the device binding. None of them tests the TWAIN state.
#include <string.h>

#include "source_internal.h"

extern "C" {

int __cdecl TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                               int resolution, int xPosInPixel, int yPosInPixel, int widthInPixel,
                               int heightInPixel, int scanChannel)
{
    ScanParams p = {left,        top,         right,        bottom,        pixelType,  bitDepth,
                    resolution, xPosInPixel, yPosInPixel, widthInPixel, heightInPixel, scanChannel};
    return DevSetScanParams(&p);
}

int __cdecl TwainGetScanParams(ScanParams* params) { return DevGetScanParams(params); }

int __cdecl TwainGetScanInfo(ScanInfo* info) { return DevGetScanInfo(info); }

int __cdecl TwainGetCapability(int capId, int* arg, int* values, int* count)
{
    return DevGetCapability(capId, arg, values, count);
}

int __cdecl TwainCalibrationScan(int mode) { return DevCalibration(mode); }

int __cdecl UpdataOnline(unsigned char* data, int length) { return DevFirmwareDownload(data, length); }

int __cdecl GetFWVersion(char* text) { return DevFirmwareVersion(text); }

}  // extern "C"
