// A small TWAIN source manager (TWAIN_32.DLL) for our tests, the demo and the scanning
// tool. It lists the data sources (*.ds) under the Windows directory's twain_32 tree,
// opens one at a time for one application, passes the application's triplets to it, and
// carries the source's MSG_XFERREADY / MSG_CLOSEDSREQ back the TWAIN 1.x way: a message
// posted to the application's window, turned into TWRC_DSEVENT with the TWMessage by the
// application's MSG_PROCESSEVENT.
// TWAIN 2 mode, for an application that announces DF_APP2: the manager announces DF_DSM2
// in the application's identity, answers DAT_ENTRYPOINT / MSG_GET, and hands its entry
// points to a source that announces DF_DS2 (DAT_ENTRYPOINT / MSG_SET before MSG_OPENDS), so
// that the source calls back through them instead of loading TWAIN_32.DLL by name.
#include <windows.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <string.h>

#include "px/twain.h"

namespace {

struct SourceEntry {
    std::string path;
    TW_IDENTITY identity;
};

struct Manager {
    bool dsmOpen = false;
    bool twain2 = false;  // the application announced DF_APP2
    TW_IDENTITY app = {};
    HWND parent = nullptr;
    DWORD appThread = 0;
    TW_UINT16 conditionCode = TWCC_SUCCESS;
    TW_UINT32 nextId = 1;
    std::vector<SourceEntry> sources;
    size_t nextListed = 0;
    // The open source.
    HMODULE module = nullptr;
    DSENTRYPROC entry = nullptr;
    TW_IDENTITY source = {};
    // Notifications from the source waiting for the application's event loop.
    std::deque<TW_UINT16> pending;
};

Manager g;

// The window message that carries a notification to the application's loop.
UINT NotificationMessage()
{
    static UINT message = RegisterWindowMessageA("PX TWAIN source notification");
    return message;
}

TW_UINT16 Fail(TW_UINT16 cc)
{
    g.conditionCode = cc;
    return TWRC_FAILURE;
}

DSENTRYPROC EntryOf(HMODULE module)
{
    return reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
}

// The root of the search: PX_TWAIN_DSM_ROOT when set (tests), else <Windows>\twain_32, or
// <Windows>\twain_64 for the x86-64 build (64-bit applications load 64-bit sources only).
std::string SearchRoot()
{
    char value[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", value, sizeof value);
    if (n > 0 && n < sizeof value) return value;
    char windir[MAX_PATH];
    n = GetWindowsDirectoryA(windir, sizeof windir);
    if (n == 0 || n >= sizeof windir) return "";
#if defined(_WIN64)
    return std::string(windir) + "\\twain_64";
#else
    return std::string(windir) + "\\twain_32";
#endif
}

void FindSources(const std::string& dir, int depth, std::vector<std::string>& found)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = dir + "\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (depth < 4) FindSources(path, depth + 1, found);
        } else if (name.size() > 3 && _stricmp(name.c_str() + name.size() - 3, ".ds") == 0) {
            found.push_back(path);
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

// Lists the sources with the identity each reports for DG_CONTROL / DAT_IDENTITY / MSG_GET.
void ScanSources()
{
    g.sources.clear();
    g.nextListed = 0;
    std::string root = SearchRoot();
    if (root.empty()) return;
    std::vector<std::string> paths;
    FindSources(root, 0, paths);
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        HMODULE module = LoadLibraryA(path.c_str());
        if (!module) continue;
        DSENTRYPROC entry = EntryOf(module);
        SourceEntry source;
        source.path = path;
        memset(&source.identity, 0, sizeof source.identity);
        if (entry && entry(&g.app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source.identity) == TWRC_SUCCESS) {
            source.identity.Id = g.nextId++;
            g.sources.push_back(source);
        }
        FreeLibrary(module);
    }
}

const SourceEntry* FindSource(const TW_IDENTITY& wanted)
{
    if (g.sources.empty()) return nullptr;
    if (wanted.Id == 0 && wanted.ProductName[0] == 0) return &g.sources[0];
    for (const SourceEntry& s : g.sources) {
        if (wanted.Id != 0 && s.identity.Id == wanted.Id) return &s;
        if (wanted.Id == 0 && strncmp(s.identity.ProductName, wanted.ProductName, sizeof wanted.ProductName) == 0)
            return &s;
    }
    return nullptr;
}

// The memory functions handed out with the entry points: Windows global memory.
TW_HANDLE __stdcall MemAllocate(TW_UINT32 size) { return GlobalAlloc(GHND, size); }
void __stdcall MemFree(TW_HANDLE handle) { GlobalFree(handle); }
TW_MEMREF __stdcall MemLock(TW_HANDLE handle) { return GlobalLock(handle); }
void __stdcall MemUnlock(TW_HANDLE handle) { GlobalUnlock(handle); }

TW_ENTRYPOINT EntryPoints();

void Notify(TW_UINT16 msg)
{
    g.pending.push_back(msg);
    if (g.parent && IsWindow(g.parent)) PostMessageA(g.parent, NotificationMessage(), 0, 0);
    else PostThreadMessageA(g.appThread, NotificationMessage(), 0, 0);
}

TW_UINT16 OpenSource(pTW_IDENTITY wanted)
{
    if (g.module) return Fail(TWCC_MAXCONNECTIONS);
    const SourceEntry* s = FindSource(*wanted);
    if (!s) return Fail(TWCC_NODS);
    HMODULE module = LoadLibraryA(s->path.c_str());
    DSENTRYPROC entry = module ? EntryOf(module) : nullptr;
    if (!entry) {
        if (module) FreeLibrary(module);
        return Fail(TWCC_NODS);
    }
    TW_IDENTITY identity = s->identity;
    g.module = module;
    g.entry = entry;
    g.source = identity;
    TW_UINT16 rc = TWRC_SUCCESS;
    if (g.twain2 && (identity.SupportedGroups & DF_DS2)) {
        TW_ENTRYPOINT points = EntryPoints();
        rc = entry(&g.app, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &points);
    }
    if (rc == TWRC_SUCCESS) rc = entry(&g.app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity);
    if (rc != TWRC_SUCCESS) {
        TW_STATUS status = {};
        entry(&g.app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        // A refusal without a reason still tells the application that the source failed.
        g.conditionCode = status.ConditionCode != TWCC_SUCCESS ? status.ConditionCode : TWCC_BUMMER;
        g.module = nullptr;
        g.entry = nullptr;
        FreeLibrary(module);
        return rc;
    }
    g.pending.clear();
    *wanted = identity;
    return TWRC_SUCCESS;
}

TW_UINT16 CloseSource(pTW_IDENTITY which)
{
    if (!g.module) return Fail(TWCC_SEQERROR);
    if (which->Id != g.source.Id) return Fail(TWCC_BADDEST);
    TW_UINT16 rc = g.entry(&g.app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, which);
    if (rc != TWRC_SUCCESS) return rc;
    FreeLibrary(g.module);
    g.module = nullptr;
    g.entry = nullptr;
    memset(&g.source, 0, sizeof g.source);
    g.pending.clear();
    return TWRC_SUCCESS;
}

TW_UINT16 IdentityForManager(TW_UINT16 msg, pTW_IDENTITY identity)
{
    if (!identity) return Fail(TWCC_BADVALUE);
    switch (msg) {
    case MSG_GETFIRST:
        g.nextListed = 0;
        // fall through
    case MSG_GETNEXT:
        if (g.nextListed >= g.sources.size()) return TWRC_ENDOFLIST;
        *identity = g.sources[g.nextListed++].identity;
        return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
    case MSG_USERSELECT:  // no selection dialog: the first source
        if (g.sources.empty()) return Fail(TWCC_NODS);
        *identity = g.sources[0].identity;
        return TWRC_SUCCESS;
    case MSG_OPENDS: return OpenSource(identity);
    case MSG_CLOSEDS: return CloseSource(identity);
    default: return Fail(TWCC_BADPROTOCOL);
    }
}

TW_UINT16 ToManager(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (dg != DG_CONTROL) return Fail(TWCC_BADPROTOCOL);
    if (dat == DAT_STATUS && msg == MSG_GET) {
        if (!data) return Fail(TWCC_BADVALUE);
        pTW_STATUS status = static_cast<pTW_STATUS>(data);
        status->ConditionCode = g.conditionCode;
        status->Reserved = 0;
        g.conditionCode = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (dat == DAT_PARENT) {
        if (msg == MSG_OPENDSM) {
            if (g.dsmOpen) return Fail(TWCC_SEQERROR);
            g.twain2 = (origin->SupportedGroups & DF_APP2) != 0;
            if (g.twain2) origin->SupportedGroups |= DF_DSM2;
            g.app = *origin;
            g.app.Id = g.nextId++;
            origin->Id = g.app.Id;
            g.parent = data ? *static_cast<HWND*>(data) : nullptr;
            g.appThread = GetCurrentThreadId();
            g.dsmOpen = true;
            ScanSources();
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDSM) {
            if (!g.dsmOpen || g.module) return Fail(TWCC_SEQERROR);
            g.dsmOpen = false;
            g.twain2 = false;
            g.sources.clear();
            memset(&g.app, 0, sizeof g.app);
            return TWRC_SUCCESS;
        }
        return Fail(TWCC_BADPROTOCOL);
    }
    if (!g.dsmOpen) return Fail(TWCC_SEQERROR);
    if (dat == DAT_ENTRYPOINT) {
        if (!g.twain2 || msg != MSG_GET) return Fail(TWCC_BADPROTOCOL);
        pTW_ENTRYPOINT points = static_cast<pTW_ENTRYPOINT>(data);
        if (!points) return Fail(TWCC_BADVALUE);
        *points = EntryPoints();
        return TWRC_SUCCESS;
    }
    if (dat == DAT_IDENTITY) return IdentityForManager(msg, static_cast<pTW_IDENTITY>(data));
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 ProcessEvent(pTW_IDENTITY origin, TW_MEMREF data)
{
    pTW_EVENT event = static_cast<pTW_EVENT>(data);
    if (!event) return Fail(TWCC_BADVALUE);
    const MSG* message = static_cast<const MSG*>(event->pEvent);
    if (message && message->message == NotificationMessage() && !g.pending.empty()) {
        event->TWMessage = g.pending.front();
        g.pending.pop_front();
        return TWRC_DSEVENT;
    }
    return g.entry(origin, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, data);
}

}  // namespace

extern "C" TW_UINT16 __stdcall DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                         TW_UINT16 msg, TW_MEMREF data)
{
    if (!origin) return Fail(TWCC_BADVALUE);
    if (!dest) return ToManager(origin, dg, dat, msg, data);

    // A source speaking to its application.
    if (dg == DG_CONTROL && dat == DAT_NULL) {
        if (!g.module || origin->Id != g.source.Id) return Fail(TWCC_BADDEST);
        if (msg != MSG_XFERREADY && msg != MSG_CLOSEDSREQ && msg != MSG_CLOSEDSOK) return Fail(TWCC_BADPROTOCOL);
        Notify(msg);
        return TWRC_SUCCESS;
    }

    // The application speaking to the open source.
    if (!g.module || dest->Id != g.source.Id) return Fail(TWCC_BADDEST);
    if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) return ProcessEvent(origin, data);
    return g.entry(origin, dg, dat, msg, data);
}

namespace {

TW_ENTRYPOINT EntryPoints()
{
    TW_ENTRYPOINT points = {};
    points.Size = sizeof points;
    points.DSM_Entry = DSM_Entry;
    points.DSM_MemAllocate = MemAllocate;
    points.DSM_MemFree = MemFree;
    points.DSM_MemLock = MemLock;
    points.DSM_MemUnlock = MemUnlock;
    return points;
}

}  // namespace
