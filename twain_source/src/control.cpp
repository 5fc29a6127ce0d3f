// The Windows side of the control module: the module attach (identity strings, common
// controls), DS_Entry, the notifications through TWAIN_32.DLL, the old log file and the
// source's own directory. The logic itself is in control_core.cpp.
#include "source_internal.h"

#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ds_control.h"
#include "resource_ids.h"

namespace {

HINSTANCE g_module = nullptr;

// A string of the source's string table as code page 936, at most 33 bytes and a
// terminator, never cutting a double-byte character.
void LoadIdentityString(UINT id, char (&out)[34])
{
    memset(out, 0, sizeof out);
    wchar_t wide[128];
    int n = LoadStringW(g_module, id, wide, 128);
    if (n <= 0) return;
    char bytes[512];
    int m = WideCharToMultiByte(936, 0, wide, n, bytes, sizeof bytes, nullptr, nullptr);
    int len = 0;
    while (len < m) {
        int step = IsDBCSLeadByteEx(936, static_cast<BYTE>(bytes[len])) ? 2 : 1;
        if (len + step > 33 || len + step > m) break;
        len += step;
    }
    memcpy(out, bytes, len);
}

void BuildSourceIdentity()
{
    TW_IDENTITY id;
    memset(&id, 0, sizeof id);
    id.Id = 0;  // the source manager's Id replaces it at MSG_OPENDS
    id.Version.MajorNum = 1;
    id.Version.MinorNum = 603;
    id.Version.Language = TWLG_USA;
    id.Version.Country = TWCY_USA;
    LoadIdentityString(IDS_VERSION_INFO, id.Version.Info);
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 7;
    // DF_DS2: a TWAIN 2 source manager hands over its entry points (DAT_ENTRYPOINT).
    id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    LoadIdentityString(IDS_MANUFACTURER, id.Manufacturer);
    LoadIdentityString(IDS_PRODUCT_FAMILY, id.ProductFamily);
    LoadIdentityString(IDS_PRODUCT_NAME, id.ProductName);
    DsSetSourceIdentity(id);
}

}  // namespace

extern "C" TW_UINT16 __stdcall DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                        TW_MEMREF data)
{
    return DsDispatch(origin, dg, dat, msg, data);
}

void PlatformDeleteOldLog() { DeleteFileA("c:\\twsrc.log"); }

// Under a TWAIN 1.x source manager: loads TWAIN_32.DLL by name for the one call; a missing
// library or entry drops the message.
void PlatformSendToApplication(TW_UINT16 msg)
{
    HMODULE dsm = LoadLibraryA("TWAIN_32.DLL");
    if (!dsm) return;
    DSMENTRYPROC entry = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsm, "DSM_Entry")));
    if (entry) {
        TW_IDENTITY source = DsSourceIdentity();
        TW_IDENTITY application = DsApplicationIdentity();
        entry(&source, &application, DG_CONTROL, DAT_NULL, msg, nullptr);
    }
    FreeLibrary(dsm);
}

HINSTANCE DsModule() { return g_module; }

bool SourceDirectory(char* out, size_t outSize)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_module, path, sizeof path);
    if (n == 0 || n >= sizeof path) return false;
    char drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(path, drive, dir, name, ext);
    int written = snprintf(out, outSize, "%s%s", drive, dir);
    return written > 0 && static_cast<size_t>(written) < outSize;
}

extern "C" int __cdecl TwainScan() { return NotifyXferReady() ? 0 : 1; }

extern "C" int __cdecl TwainClose()
{
    SendCloseRequest();
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
        BuildSourceIdentity();
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
    }
    return TRUE;
}
