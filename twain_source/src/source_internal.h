// Internal interface between the modules of the data source:
//   control      (ds_entry, state, identity)          dispatch, states, condition code, notifications
//   capability   (capabilities)                        capability table and current-value accessors
//   device       (device_binding)                      CDeviceBinding: 4470RScan.dll wrappers
//   settings     (settings)                            the settings file as the data source sees it
//   transfer     (image_transfer, smoothing)           image info, native, memory and file transfers
//   ui           (ui_binding, progress_window)         CUIBinding and the source's own progress window
#pragma once

#include <windows.h>

#include <stddef.h>

#include "px/scan_records.h"
#include "px/twain.h"

// ---- control ---------------------------------------------------------------------------------
enum DsStateValue { STATE3 = 300, STATE4 = 400, STATE5 = 500, STATE6 = 600, STATE7 = 700 };

int DsGetState();
void DsSetState(int state);
void DsSetConditionCode(TW_UINT16 cc);

// Page counter shown in the progress window's title; starts at 1.
int DsPageCounter();
void DsSetPageCounter(int value);

// MSG_XFERREADY / MSG_CLOSEDSREQ to the application through the source manager's DSM_Entry.
bool NotifyXferReady();  // false (nothing sent) without a connected application
void SendCloseRequest();

// Drive and directory of the data source's own module, ending in a backslash.
bool SourceDirectory(char* out, size_t outSize);

// A DS_Entry handler: the whole call; returns the TWAIN return code.
typedef TW_UINT16 (*DsHandler)(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

// ---- capability ------------------------------------------------------------------------------
float GetCurrentResolution();
TW_UINT16 GetCurrentPixelType();
bool GetCurrentIndicators();  // false: the application shows no progress window

// ---- device (results mapped: 0 … 4 unchanged, anything else 1; 1 when not bound) -------------
int DevSetScanParams(const ScanParams* params);   // ScanSetScanParams with the progress callback
int DevGetScanParams(ScanParams* params);          // written only on success
int DevGetScanInfo(ScanInfo* info);                // written only on success
int DevRearm();                                    // get, then set again with the progress callback
int DevStart();
int DevRead(unsigned char* buffer, unsigned* count, int rgbOrder);
int DevGetStatus(DeviceStatus* status);            // 1 when a status was read, 0 on failure
int DevPaperEmpty();                               // 0 paper present
int DevStop();
int DevAbort();
bool DevUiMode();
void DevSetUiMode(bool uiMode);
// Polls the status without pause until the feed has started. 0 started, 1 status read failed.
int DevWaitForFeed();

// ---- settings --------------------------------------------------------------------------------
// "Smooth" of section "IMAGE" (default 0); false when the file name cannot be built.
bool SettingsReadSmooth(int* value);

// ---- transfer (DS_Entry handlers; each does its own state and message tests) ------------------
TW_UINT16 ImageInfoMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 ImageNativeXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 ImageMemXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 ImageFileXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 SetupFileXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
// Ends a memory-transfer page the application leaves unfinished (abort, drain, stop).
void TransferAbandonPage();

// ---- ui --------------------------------------------------------------------------------------
void UIBindingBind();                 // load UI4470R.dll from the source directory (once)
void UIBindingRelease();              // free it and forget the entry points
int UIActivateCall(int show);         // 1 when not bound
bool UIHandleMessageCall(void* pEvent);  // true: the event is the source's
int UICallbackCall(int kind);         // 1 when not bound
void UIEndScanCall(int code);         // dropped when not bound

void ProgressCreate();                // from dialog template 128, visible at once
void ProgressDestroy();
void ProgressShow();
void ProgressHide();
bool ProgressExists();
HWND ProgressWindow();
void ProgressTitleNextPage();         // "第 N页", then the page counter advances
void ProgressSetStatus(const char* text);
void ProgressSetRange100();           // range 0 … 100, step 1, position 0
void ProgressSetPercent(int percent);
// A code-page-936 text in a message box captioned "notice", owned by the progress window.
void ProgressNotice(const char* text);

// ---- control: additions ----------------------------------------------------------------------
// The module handle of the data source (set when the library is attached).
HINSTANCE DsModule();

// ---- device: additions -----------------------------------------------------------------------
void DevBind();                                    // load 4470RScan.dll from the source directory (once)
int DevGetCapability(int capId, int* arg, int* values, int* count);
int DevCalibration(int mode);
int DevFirmwareVersion(char* text);
int DevFirmwareDownload(unsigned char* data, int length);

// ---- settings: additions ---------------------------------------------------------------------
// Reads the settings file at MSG_OPENDS and pushes the scan parameters; 1 done, 0 no file name.
int LoadSettingsAtOpen();
// "Flag" := 1 and the four window keys ending in 1 of "AreaInPixel" (DAT_IMAGELAYOUT / MSG_SET).
void SettingsWriteLayoutWindow(int x, int y, int width, int height);
// Writes the settings-file keys that carry a capability's current value to the next scan.
void SettingsApplyCapability(TW_UINT16 cap);

// ---- exports used inside the data source -----------------------------------------------------
extern "C" {
int __cdecl TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                               int resolution, int xPosInPixel, int yPosInPixel, int widthInPixel,
                               int heightInPixel, int scanChannel);
int __cdecl TwainGetScanParams(ScanParams* params);
int __cdecl TwainGetScanInfo(ScanInfo* info);
}
