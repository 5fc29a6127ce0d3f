// A tiny data source for the source manager's tests: reports its file name as its
// product name, sends MSG_XFERREADY from MSG_ENABLEDS and MSG_CLOSEDSREQ from a custom
// triplet, and answers DAT_CUSTOMBASE / MSG_GET with the Id of the caller it last saw.
// A copy whose name contains "ds2" announces DF_DS2, keeps the entry points a TWAIN 2
// manager hands over (DAT_CUSTOMBASE / MSG_GETCURRENT reports the DSM_Entry it was given)
// and sends its notifications through them.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "px/twain.h"

namespace {

HMODULE g_module;
TW_IDENTITY g_self;
TW_IDENTITY g_app;
TW_UINT32 g_lastOrigin;
TW_ENTRYPOINT g_handed;
TW_UINT32 g_handedInState3;  // 1 when the entry points came before MSG_OPENDS
bool g_opened;

bool IsTwain2Source()
{
    char path[MAX_PATH];
    GetModuleFileNameA(g_module, path, sizeof path);
    return strstr(path, "ds2") != nullptr;
}

void SendToApplication(TW_UINT16 msg)
{
    if (g_handed.DSM_Entry) {
        g_handed.DSM_Entry(&g_self, &g_app, DG_CONTROL, DAT_NULL, msg, nullptr);
        return;
    }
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
        id.SupportedGroups = DG_CONTROL | DG_IMAGE | (IsTwain2Source() ? DF_DS2 : 0);
        *static_cast<pTW_IDENTITY>(data) = id;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT && msg == MSG_SET) {
        g_handed = *static_cast<pTW_ENTRYPOINT>(data);
        g_handedInState3 = g_opened ? 0 : 1;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_CUSTOMBASE && msg == MSG_GETCURRENT) {
        // {DSM_Entry given, its record's Size, 1 when given before MSG_OPENDS}
        struct Handed {
            void* entry;
            TW_UINT32 size;
            TW_UINT32 beforeOpen;
        }* out = static_cast<Handed*>(data);
        out->entry = reinterpret_cast<void*>(g_handed.DSM_Entry);
        out->size = g_handed.Size;
        out->beforeOpen = g_handedInState3;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
        g_opened = false;
        g_handed = TW_ENTRYPOINT();
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS) {
        g_app = *origin;
        g_self = *static_cast<pTW_IDENTITY>(data);
        g_opened = !strstr(g_self.ProductName, "refuse");
        return g_opened ? TWRC_SUCCESS : TWRC_FAILURE;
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
