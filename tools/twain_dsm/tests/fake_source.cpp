// A tiny data source for the source manager's tests: reports its file name as its
// product name, sends MSG_XFERREADY from MSG_ENABLEDS and MSG_CLOSEDSREQ from a custom
// triplet, and answers DAT_CUSTOMBASE / MSG_GET with the Id of the caller it last saw.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "px/twain.h"

namespace {

HMODULE g_module;
TW_IDENTITY g_self;
TW_IDENTITY g_app;
TW_UINT32 g_lastOrigin;

void SendToApplication(TW_UINT16 msg)
{
    HMODULE dsm = LoadLibraryA("TWAIN_32.DLL");
    if (!dsm) return;
    auto entry = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsm, "DSM_Entry")));
    if (entry) entry(&g_self, &g_app, DG_CONTROL, DAT_NULL, msg, nullptr);
    FreeLibrary(dsm);
}

}  // namespace

extern "C" TW_UINT16 __stdcall DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                        TW_MEMREF data)
{
    g_lastOrigin = origin ? origin->Id : 0;
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_GET) {
        TW_IDENTITY id = {};
        char path[MAX_PATH];
        GetModuleFileNameA(g_module, path, sizeof path);
        const char* name = strrchr(path, '\\');
        snprintf(id.ProductName, sizeof id.ProductName, "%s", name ? name + 1 : path);
        snprintf(id.Manufacturer, sizeof id.Manufacturer, "Test");
        id.ProtocolMajor = 1;
        id.ProtocolMinor = 7;
        id.SupportedGroups = DG_CONTROL | DG_IMAGE;
        *static_cast<pTW_IDENTITY>(data) = id;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS) {
        g_app = *origin;
        g_self = *static_cast<pTW_IDENTITY>(data);
        return strstr(g_self.ProductName, "refuse") ? TWRC_FAILURE : TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
        static_cast<pTW_STATUS>(data)->ConditionCode = strstr(g_self.ProductName, "refuse") ? TWCC_BUMMER : 0;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS) {
        SendToApplication(MSG_XFERREADY);
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_CUSTOMBASE && msg == MSG_GET) {
        *static_cast<TW_UINT32*>(data) = g_lastOrigin;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_CUSTOMBASE && msg == MSG_SET) {
        SendToApplication(MSG_CLOSEDSREQ);
        return TWRC_SUCCESS;
    }
    if (msg == MSG_PROCESSEVENT) {
        static_cast<pTW_EVENT>(data)->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    }
    return TWRC_SUCCESS;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}
