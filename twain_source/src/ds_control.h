// The control logic of the data source without Windows headers: the dispatch of
// DS_Entry, the TWAIN states, the condition code and the small handlers. The services
// it calls are the data source's other modules (declared alike in source_internal.h);
// the native tests put fakes in their place.
#pragma once

#include "ds_core.h"
#include "px/scan_records.h"

#if defined(_WIN32)
#define PX_CDECL __cdecl
#else
#define PX_CDECL
#endif

// ---- the dispatch -----------------------------------------------------------------------------
// A handler of the dispatch tables: the whole call; returns the TWAIN return code.
typedef TW_UINT16 (*DsHandler)(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

TW_UINT16 DsDispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

// The source identity (built at attach, completed by the source manager at MSG_OPENDS).
void DsSetSourceIdentity(const TW_IDENTITY& identity);
const TW_IDENTITY& DsSourceIdentity();
// The connected application (Id 0 when none).
const TW_IDENTITY& DsApplicationIdentity();

int DsGetState();
void DsSetState(int state);
void DsSetConditionCode(TW_UINT16 cc);
TW_UINT16 DsConditionCode();
int DsPageCounter();
void DsSetPageCounter(int value);
bool NotifyXferReady();  // false (nothing sent) without a connected application
void SendCloseRequest();

// ---- platform services of the control logic (Win32 glue) --------------------------------------
void PlatformDeleteOldLog();                    // "c:\twsrc.log"
void PlatformSendToApplication(TW_UINT16 msg);  // DG_CONTROL / DAT_NULL through DSM_Entry

// ---- the other modules it calls ---------------------------------------------------------------
void DevBind();
int DevRearm();
int DevPaperEmpty();
void DevSetUiMode(bool uiMode);
void UIBindingBind();
void UIBindingRelease();
int UIActivateCall(int show);
bool UIHandleMessageCall(void* pEvent);
void ProgressCreate();
void ProgressDestroy();
int LoadSettingsAtOpen();
void SettingsWriteLayoutWindow(int x, int y, int width, int height);
// Writes the settings-file keys that carry a capability's current value to the next scan.
void SettingsApplyCapability(TW_UINT16 cap);

extern "C" {
int PX_CDECL TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                                int resolution, int xPosInPixel, int yPosInPixel, int widthInPixel,
                                int heightInPixel, int scanChannel);
int PX_CDECL TwainGetScanParams(ScanParams* params);
int PX_CDECL TwainGetScanInfo(ScanInfo* info);
}

TW_UINT16 ImageInfoMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 ImageNativeXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 ImageMemXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 ImageFileXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 SetupFileXferMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
// Ends a memory-transfer page the application leaves unfinished (abort, drain, stop).
void TransferAbandonPage();
