/*
 * Replaces the data source's exports for tests. Each function counts its call in one
 * zero-initialised DoubleState, records or hands out what the test put there, and returns the
 * result stored for it. Tests reach that state through DoubleGetState. TwainPreview,
 * TwainGetScanParams and TwainGetScanInfo write their out values only when the stored result is 0.
 * onScan, onClose and calibrationMs let a test act or wait inside a call.
 */
#include "twain_double.h"

#include <string.h>

namespace {
DoubleState g_state;
}

extern "C" {

DoubleState* __cdecl DoubleGetState() { return &g_state; }

int __cdecl TwainScan()
{
    ++g_state.calls[kCallScan];
    if (g_state.onScan) g_state.onScan();
    return g_state.results[kCallScan];
}

int __cdecl TwainPreview(HGLOBAL* bitmap)
{
    ++g_state.calls[kCallPreview];
    if (g_state.results[kCallPreview] == 0) {
        *bitmap = g_state.previewBlock;
        // Cleared so the block goes to one caller only; a later successful preview hands out null
        // unless the test sets a new block.
        g_state.previewBlock = nullptr;
    }
    return g_state.results[kCallPreview];
}

int __cdecl TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth, int resolution,
                               int x, int y, int width, int height, int channel)
{
    ++g_state.calls[kCallSetScanParams];
    g_state.lastSet = {left, top, right, bottom, pixelType, bitDepth, resolution, x, y, width, height, channel};
    return g_state.results[kCallSetScanParams];
}

int __cdecl TwainGetScanParams(ScanParams* params)
{
    ++g_state.calls[kCallGetScanParams];
    if (g_state.results[kCallGetScanParams] == 0) *params = g_state.getParams;
    return g_state.results[kCallGetScanParams];
}

int __cdecl TwainGetScanInfo(ScanInfo* info)
{
    ++g_state.calls[kCallGetScanInfo];
    if (g_state.results[kCallGetScanInfo] == 0) *info = g_state.info;
    return g_state.results[kCallGetScanInfo];
}

int __cdecl TwainGetCapability(int, int*, int*, int*)
{
    ++g_state.calls[kCallGetCapability];
    return g_state.results[kCallGetCapability];
}

int __cdecl TwainClose()
{
    ++g_state.calls[kCallClose];
    if (g_state.onClose) g_state.onClose();
    // Close and abort ignore results and always return 0.
    return 0;
}

int __cdecl TwainAbort()
{
    ++g_state.calls[kCallAbort];
    return 0;
}

int __cdecl TwainCalibrationScan(int mode)
{
    ++g_state.calls[kCallCalibration];
    g_state.lastCalibrationMode = mode;
    if (g_state.calibrationMs) Sleep(g_state.calibrationMs);
    return g_state.results[kCallCalibration];
}

int __cdecl UpdataOnline(unsigned char*, int length)
{
    // The counter's old value is this call's zero-based index; only the first 32 lengths fit in
    // updataLengths.
    int n = g_state.calls[kCallUpdata]++;
    if (n < 32) g_state.updataLengths[n] = length;
    return g_state.results[kCallUpdata];
}

int __cdecl GetFWVersion(char* text)
{
    ++g_state.calls[kCallFirmwareVersion];
    // All 16 bytes are copied whatever their content, so the caller's buffer needs room for 16.
    memcpy(text, g_state.firmware, sizeof g_state.firmware);
    return g_state.results[kCallFirmwareVersion];
}

}  // extern "C"
