// Test double of the data source's Twain… exports: records each call and
// answers with results the test sets.
#pragma once

#include <windows.h>

#include "px/scan_records.h"

enum DoubleCall {
    kCallScan, kCallPreview, kCallSetScanParams, kCallGetScanParams, kCallGetScanInfo, kCallGetCapability,
    kCallClose, kCallAbort, kCallCalibration, kCallUpdata, kCallFirmwareVersion, kCallCount
};

struct DoubleState {
    int calls[kCallCount];
    int results[kCallCount];      // result of each export
    ScanParams getParams;         // what TwainGetScanParams hands out
    ScanParams lastSet;           // the last TwainSetScanParams fields
    ScanInfo info;                // what TwainGetScanInfo hands out
    HGLOBAL previewBlock;         // handed out by a successful TwainPreview (then cleared)
    int lastCalibrationMode;
    char firmware[16];
    int updataLengths[32];
    void(__cdecl* onScan)();      // called inside TwainScan when set
    void(__cdecl* onClose)();     // called inside TwainClose when set
    int calibrationMs;            // how long TwainCalibrationScan takes
};

extern "C" DoubleState* __cdecl DoubleGetState();
