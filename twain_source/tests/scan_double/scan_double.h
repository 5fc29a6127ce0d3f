// Control of the 4470RScan.dll test double (looked up with GetProcAddress by the tests).
#pragma once

#include "px/scan_records.h"

extern "C" {
typedef void (*DoubleResetProc)();
typedef void (*DoubleSetResultProc)(const char* name, int result);
typedef int (*DoubleCallsProc)(const char* name);
typedef void (*DoubleGetParamsProc)(ScanParams* params);
typedef void (*DoubleSetParamsProc)(const ScanParams* params);
typedef void (*DoubleSetInfoProc)(const ScanInfo* info);
typedef int (*DoubleNotifyProc)(int n);
typedef int (*DoubleLastProc)();
}
