/*
 * Exports the scan library's entry points with C linkage and the signatures from the scan records
 * header. Each body ignores its arguments and returns a fixed value: 0 for ScanStop, GetBSStatus,
 * GetFWVersion and UpdataOnline, 10 for ScanCalibration, and 1 for the rest.
 */
#include "px/scan_records.h"
extern "C" {
int ScanSetScanParams(int, int, int, int, int, int, int, int, int, int, int, int, ScanNotifyProc) { return 1; }
int ScanGetScanParams(ScanParams*) { return 1; }
int ScanGetScanInfo(ScanInfo*) { return 1; }
int ScanGetCapability(int, int*, int*, int* count) { return 1; }
int ScanStart() { return 1; }
int ScanRead(unsigned char*, unsigned*, int) { return 1; }
int ScanStop() { return 0; }
int ScanAbort() { return 1; }
int IsPaperEmpty() { return 1; }
int ScanPaperEmpty() { return 1; }
int GetBSStatus(DeviceStatus*) { return 0; }
int GetDevStatus(DeviceStatus*) { return 1; }
int ScanCalibration(int) { return 10; }
int GetFWVersion(char*) { return 0; }
int UpdataOnline(unsigned char*, int) { return 0; }
}
