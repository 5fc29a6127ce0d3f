// A test double of 4470RScan.dll: the fifteen Scan… exports with results a test sets,
// call counters, and the last parameters and callback it was given.
#include <windows.h>

#include <string.h>

#include <map>
#include <string>

#include "px/scan_records.h"
#include "scan_double.h"

namespace {

std::map<std::string, int> g_results;
std::map<std::string, int> g_calls;
ScanParams g_params;
ScanInfo g_info;
ScanNotifyProc g_notify;
int g_lastMode = -1;
int g_lastCapId = -1;

// Bumps the call count for name, then returns the result a test set with DoubleSetResult, or
// otherwise if none was set; e.g. ScanRead returns 2 until DoubleSetResult("ScanRead", 0) makes it
// return 0.
int Called(const char* name, int otherwise = 0)
{
    ++g_calls[name];
    auto it = g_results.find(name);
    return it == g_results.end() ? otherwise : it->second;
}

}  // namespace

extern "C" {

int ScanSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth, int resolution,
                      int xPos, int yPos, int width, int height, int scanChannel, ScanNotifyProc notify)
{
    // Keeps the parameters and callback so ScanGetScanParams, DoubleGetParams and DoubleNotify can
    // hand them back later.
    g_params = {left, top, right, bottom, pixelType, bitDepth, resolution, xPos, yPos, width, height, scanChannel};
    g_notify = notify;
    return Called("ScanSetScanParams");
}

int ScanGetScanParams(ScanParams* params)
{
    // The copy below happens whatever result is returned, so a failing result still fills params.
    int r = Called("ScanGetScanParams");
    *params = g_params;
    return r;
}

int ScanGetScanInfo(ScanInfo* info)
{
    int r = Called("ScanGetScanInfo");
    *info = g_info;
    return r;
}

int ScanGetCapability(int capId, int* arg, int* values, int* count)
{
    // Only capId is recorded; arg and values are left untouched and no capability values are
    // reported.
    g_lastCapId = capId;
    *count = 0;
    return Called("ScanGetCapability");
}

int ScanStart() { return Called("ScanStart"); }
int ScanRead(unsigned char*, unsigned* count, int)
{
    *count = 0;
    // Reads no data; without a set result it returns 2.
    return Called("ScanRead", 2);
}
int ScanStop() { return Called("ScanStop"); }
int ScanAbort() { return Called("ScanAbort"); }
// Without a set result the paper counts as empty (1).
int IsPaperEmpty() { return Called("IsPaperEmpty", 1); }
int ScanPaperEmpty() { return Called("ScanPaperEmpty"); }
int GetBSStatus(DeviceStatus* status)
{
    memset(status, 0, sizeof *status);
    // Status is all zero apart from progress, which reports the feed as started.
    status->progress = PX_PROGRESS_FEED_STARTED;
    return Called("GetBSStatus", 1);
}
int GetDevStatus(DeviceStatus* status)
{
    memset(status, 0, sizeof *status);
    return Called("GetDevStatus");
}
int ScanCalibration(int mode)
{
    g_lastMode = mode;
    return Called("ScanCalibration");
}
int GetFWVersion(char* text)
{
    // The caller's buffer must hold this fixed text and its terminator.
    strcpy(text, "FW 1.2");
    return Called("GetFWVersion", 1);
}
// The default depends on the length: 1 for a positive length, otherwise 0; a set result overrides
// both.
int UpdataOnline(unsigned char*, int length) { return Called("UpdataOnline", length > 0 ? 1 : 0); }

// ---- control of the double --------------------------------------------------------------------

void DoubleReset()
{
    g_results.clear();
    g_calls.clear();
    // The stored callback is kept, so DoubleNotify still reaches it after a reset.
    memset(&g_params, 0, sizeof g_params);
    memset(&g_info, 0, sizeof g_info);
    g_lastMode = g_lastCapId = -1;
}

void DoubleSetResult(const char* name, int result) { g_results[name] = result; }
// An unknown name reads as zero calls.
int DoubleCalls(const char* name) { return g_calls[name]; }
void DoubleGetParams(ScanParams* params) { *params = g_params; }
void DoubleSetParams(const ScanParams* params) { g_params = *params; }
void DoubleSetInfo(const ScanInfo* info) { g_info = *info; }
// Returns -1 when no callback has been given.
int DoubleNotify(int n) { return g_notify ? g_notify(n) : -1; }
int DoubleLastMode() { return g_lastMode; }
int DoubleLastCapId() { return g_lastCapId; }

}  // extern "C"
