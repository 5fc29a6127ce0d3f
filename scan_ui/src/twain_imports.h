// The data source's exports that the settings window calls (bound through the
// import table of UI4470R.dll; all use the C calling convention).
#pragma once

#include <windows.h>

#include "px/scan_records.h"

extern "C" {
int __cdecl TwainScan();
int __cdecl TwainPreview(HGLOBAL* bitmap);
int __cdecl TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                               int resolution, int xPosInPixel, int yPosInPixel, int widthInPixel,
                               int heightInPixel, int scanChannel);
int __cdecl TwainGetScanParams(ScanParams* params);
int __cdecl TwainGetScanInfo(ScanInfo* info);
int __cdecl TwainGetCapability(int capId, int* arg, int* values, int* count);
int __cdecl TwainClose();
int __cdecl TwainAbort();
int __cdecl TwainCalibrationScan(int mode);
int __cdecl UpdataOnline(unsigned char* data, int length);
int __cdecl GetFWVersion(char* text);
}
