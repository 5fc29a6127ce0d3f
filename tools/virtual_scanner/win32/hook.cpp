// PxVirtualScanner.dll: attaches the virtual scanner to 4470RScan.dll in this
// process by redirecting that DLL's imports of CreateFileA, DeviceIoControl,
// ReadFile, WriteFile, CloseHandle, GetOverlappedResult and CancelIo. Calls on
// \\.\Usbscan names and on the handles they return reach the model; everything
// else passes through. An overlapped read stays pending until its bytes have
// crossed the model's link.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <iterator>
#include <map>
#include <string>

#include "vscan/model.h"

namespace {

// This name is looked up through GetModuleHandleA. OnDllNotification compares against its own wide
// copy of the same name.
const char kTargetModule[] = "4470RScan.dll";

vscan::Model* g_model = nullptr;
std::string g_lastError;
bool g_attached = false;
// The lock guards g_model, g_lastError, g_pending and g_attached. DllMain initialises it before
// any import is patched, so no hook can enter it uninitialised.
CRITICAL_SECTION g_lock;

// The caller must hold g_lock. The first call configures the model from PX4470R_VSCAN. A value
// that does not fit the buffer is skipped entirely. A value that is refused leaves its reason in
// g_lastError, and the model is then configured with empty text.
vscan::Model& M()
{
    if (!g_model) {
        g_model = new vscan::Model();
        char text[8192];
        DWORD n = GetEnvironmentVariableA("PX4470R_VSCAN", text, sizeof text);
        if (n > 0 && n < sizeof text && !g_model->Configure(text, &g_lastError)) {
            std::string ignored;
            g_model->Configure("", &ignored);
        }
    }
    return *g_model;
}

struct Lock {
    Lock() { EnterCriticalSection(&g_lock); }
    ~Lock() { LeaveCriticalSection(&g_lock); }
};

HANDLE WINAPI HookCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                              DWORD flags, HANDLE templ)
{
    // Names the model does not claim go unchanged to the system CreateFileA. For claimed names,
    // the model's nonzero handle value is returned as the HANDLE itself.
    if (vscan::Model::IsDeviceName(name)) {
        Lock lock;
        intptr_t h = M().Open(name);
        if (!h) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return HANDLE(h);
    }
    return CreateFileA(name, access, share, sa, disposition, flags, templ);
}

// Ours releases the lock before returning, so each hook re-locks for its own work. With no model
// yet, nothing is ours, and a foreign handle never creates one.
bool Ours(HANDLE h)
{
    Lock lock;
    return g_model && g_model->Owns(intptr_t(h));
}

// Overlapped reads in flight, by their OVERLAPPED record: the result, and when the link
// has carried the bytes.
struct Pending {
    HANDLE handle;
    // ok and got hold the read's result, fixed at submission. due is when the link has carried its
    // bytes, and cancelled is set by HookCancelIo.
    bool ok;
    uint32_t got;
    std::chrono::steady_clock::time_point due;
    bool cancelled;
};
// The map is keyed by OVERLAPPED address. A second read on the same record before its result is
// collected replaces the first entry.
std::map<LPOVERLAPPED, Pending> g_pending;

// These are the NTSTATUS values STATUS_PENDING and STATUS_CANCELLED, written into
// OVERLAPPED.Internal as the system would.
const ULONG_PTR kStatusPending = 0x103, kStatusCancelled = 0xC0000120;

BOOL WINAPI HookReadFile(HANDLE h, LPVOID buf, DWORD len, LPDWORD got, LPOVERLAPPED ov)
{
    if (!Ours(h)) return ReadFile(h, buf, len, got, ov);
    Lock lock;
    uint32_t n = 0;
    // An overlapped read takes its data from the model at once but always reports
    // ERROR_IO_PENDING, even when ReadAhead failed. The outcome and the delay are handed over only
    // in HookGetOverlappedResult.
    if (ov) {
        Pending p{h, false, 0, {}, false};
        p.ok = M().ReadAhead(intptr_t(h), buf, len, &p.got, &p.due);
        ov->Internal = kStatusPending;
        ov->InternalHigh = 0;
        // The event is reset here and set only inside HookGetOverlappedResult, not when due
        // passes.
        if (ov->hEvent) ResetEvent(ov->hEvent);
        g_pending[ov] = p;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    bool ok = M().Read(intptr_t(h), buf, len, &n);
    if (got) *got = n;
    if (!ok) SetLastError(ERROR_GEN_FAILURE);
    return ok;
}

BOOL WINAPI HookGetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD got, BOOL wait)
{
    Pending p;
    {
        Lock lock;
        auto it = g_pending.find(ov);
        // OVERLAPPED records this file does not know, or that were issued on another handle, go to
        // the system GetOverlappedResult.
        if (it == g_pending.end() || it->second.handle != h) return GetOverlappedResult(h, ov, got, wait);
        p = it->second;
        // A polling call before due on a live read reports ERROR_IO_INCOMPLETE and leaves the
        // entry in place for the next call.
        if (!wait && !p.cancelled && std::chrono::steady_clock::now() < p.due) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        g_pending.erase(it);
    }
    // The wait for due runs after the lock is released, so other threads' hooks are not blocked
    // for the length of the transfer.
    if (!p.cancelled) vscan::Model::WaitUntil(p.due);
    ov->Internal = p.cancelled ? kStatusCancelled : 0;
    ov->InternalHigh = p.cancelled ? 0 : p.got;
    if (ov->hEvent) SetEvent(ov->hEvent);
    if (got) *got = p.cancelled ? 0 : p.got;
    if (p.cancelled) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    // A failed model read completes with the byte count it got and ERROR_GEN_FAILURE.
    if (!p.ok) SetLastError(ERROR_GEN_FAILURE);
    return p.ok;
}

// The pending reads on the handle end as cancelled; their bytes are lost.
BOOL WINAPI HookCancelIo(HANDLE h)
{
    // CancelIo only marks the reads, and returns TRUE even when none is pending. Each marked read
    // ends at its next HookGetOverlappedResult without waiting for due.
    if (!Ours(h)) return CancelIo(h);
    Lock lock;
    for (auto& e : g_pending)
        if (e.second.handle == h) e.second.cancelled = true;
    return TRUE;
}

BOOL WINAPI HookWriteFile(HANDLE h, LPCVOID buf, DWORD len, LPDWORD done, LPOVERLAPPED ov)
{
    if (!Ours(h)) return WriteFile(h, buf, len, done, ov);
    Lock lock;
    uint32_t n = 0;
    // Writes complete synchronously. An OVERLAPPED passed with them is ignored.
    bool ok = M().Write(intptr_t(h), buf, len, &n);
    if (done) *done = n;
    if (!ok) SetLastError(ERROR_GEN_FAILURE);
    return ok;
}

BOOL WINAPI HookDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen,
                                LPDWORD got, LPOVERLAPPED ov)
{
    if (!Ours(h)) return DeviceIoControl(h, code, in, inLen, out, outLen, got, ov);
    Lock lock;
    uint32_t n = 0;
    // A refused control code surfaces as ERROR_INVALID_FUNCTION.
    bool ok = M().Ioctl(intptr_t(h), code, in, inLen, out, outLen, &n);
    if (got) *got = n;
    if (!ok) SetLastError(ERROR_INVALID_FUNCTION);
    return ok;
}

BOOL WINAPI HookCloseHandle(HANDLE h)
{
    if (!Ours(h)) return CloseHandle(h);
    Lock lock;
    // Dropping the handle's pending entries means a later GetOverlappedResult on those records
    // goes to the system.
    for (auto it = g_pending.begin(); it != g_pending.end();)
        it = it->second.handle == h ? g_pending.erase(it) : std::next(it);
    return M().Close(intptr_t(h));
}

// With "sleep=fast" the device library's pauses (10 ms per command, 3 s per
// calibration round) return at once, so tests do not wait.
VOID WINAPI HookSleep(DWORD ms)
{
    // The setting is read under the lock, but the pause itself runs outside it, so a 3 s
    // calibration pause does not hold up other threads.
    bool fast;
    {
        Lock lock;
        fast = M().Settings().fastSleep;
    }
    Sleep(fast ? 0 : ms);
}

struct Redirect {
    const char* name;
    void* hook;
};
// Each name is matched exactly against the target's kernel32.dll imports by name.
const Redirect kRedirects[] = {
    {"CreateFileA", reinterpret_cast<void*>(HookCreateFileA)},
    {"ReadFile", reinterpret_cast<void*>(HookReadFile)},
    {"WriteFile", reinterpret_cast<void*>(HookWriteFile)},
    {"DeviceIoControl", reinterpret_cast<void*>(HookDeviceIoControl)},
    {"CloseHandle", reinterpret_cast<void*>(HookCloseHandle)},
    {"GetOverlappedResult", reinterpret_cast<void*>(HookGetOverlappedResult)},
    {"CancelIo", reinterpret_cast<void*>(HookCancelIo)},
    {"Sleep", reinterpret_cast<void*>(HookSleep)},
};

// Rewrites the import address table entries of the redirected calls in module.
bool PatchImports(HMODULE module)
{
    BYTE* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    // The walk follows DOS header, then NT headers, then the import directory. A module without
    // that directory is left alone.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;
    int patched = 0;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        const char* dll = reinterpret_cast<const char*>(base + imp->Name);
        if (_stricmp(dll, "kernel32.dll") != 0) continue;
        // Without the name table there is no way to tell which slot is which function, so such
        // descriptors are skipped.
        if (!imp->OriginalFirstThunk) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // Imports by ordinal carry no name to compare and are skipped.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Redirect& r : kRedirects) {
                if (strcmp(reinterpret_cast<const char*>(byName->Name), r.name) != 0) continue;
                DWORD old;
                // The slot is made writable just for the store, and its old protection is then
                // restored. A slot whose protection cannot change is left pointing at the system
                // function.
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) continue;
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(r.hook);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                ++patched;
            }
        }
    }
    // The result is true when at least one slot now points at a hook. Calls the target makes
    // through GetProcAddress are not redirected.
    return patched > 0;
}

void AttachIfLoaded()
{
    HMODULE m = GetModuleHandleA(kTargetModule);
    // This covers a target loaded before this DLL. Later loads are caught by OnDllNotification.
    if (m && PatchImports(m)) g_attached = true;
}

// Module-load notifications (ntdll), to catch 4470RScan.dll loaded later.
struct UnicodeString {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
struct DllNotificationData {
    ULONG Flags;
    const UnicodeString* FullDllName;
    const UnicodeString* BaseDllName;
    PVOID DllBase;
    ULONG SizeOfImage;
};
typedef VOID(CALLBACK* DllNotificationFn)(ULONG reason, const DllNotificationData* data, PVOID context);
typedef LONG(NTAPI* LdrRegisterDllNotificationFn)(ULONG flags, DllNotificationFn fn, PVOID context, PVOID* cookie);

VOID CALLBACK OnDllNotification(ULONG reason, const DllNotificationData* data, PVOID)
{
    const ULONG kLoaded = 1;
    // Reason 1 is the loaded notification. Unloads and malformed data are ignored.
    if (reason != kLoaded || !data || !data->BaseDllName || !data->BaseDllName->Buffer) return;
    const wchar_t target[] = L"4470RScan.dll";
    // Length counts bytes, not characters. The exact length check keeps names that merely begin
    // with the target's name from matching.
    size_t len = data->BaseDllName->Length / sizeof(wchar_t);
    if (len != wcslen(target) || _wcsnicmp(data->BaseDllName->Buffer, target, len) != 0) return;
    if (PatchImports(static_cast<HMODULE>(data->DllBase))) g_attached = true;
}

typedef LONG(NTAPI* LdrUnregisterDllNotificationFn)(PVOID cookie);

PVOID g_cookie = nullptr;

void WatchLoads()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto reg = reinterpret_cast<LdrRegisterDllNotificationFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    // If registration is unavailable, g_cookie stays null and only AttachIfLoaded can attach.
    if (reg) reg(0, OnDllNotification, nullptr, &g_cookie);
}

void StopWatching()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto unreg = reinterpret_cast<LdrUnregisterDllNotificationFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
    // Without a cookie there is no registration to undo.
    if (unreg && g_cookie) unreg(g_cookie);
    g_cookie = nullptr;
}

}  // namespace

extern "C" {

int PxVScanConfigure(const char* text)
{
    Lock lock;
    std::string err;
    // A null text configures the model with empty text. A refusal keeps its reason for
    // PxVScanLastError, and success clears any earlier reason.
    if (!M().Configure(text ? text : "", &err)) {
        g_lastError = err;
        return 0;
    }
    g_lastError.clear();
    return 1;
}

int PxVScanLastError(char* buf, int size)
{
    Lock lock;
    if (buf && size > 0) {
        // At most size-1 characters are copied and the buffer is always terminated. The full
        // length is returned so the caller can tell when the text was cut.
        strncpy(buf, g_lastError.c_str(), size_t(size) - 1);
        buf[size - 1] = '\0';
    }
    return int(g_lastError.size());
}

int PxVScanCommandCount(void)
{
    Lock lock;
    return int(M().Commands().size());
}

int PxVScanCommand(int i, unsigned char* buf, int size)
{
    Lock lock;
    const auto& log = M().Commands();
    // An index outside the log returns -1. Otherwise up to size bytes are copied and the command's
    // full length is returned.
    if (i < 0 || size_t(i) >= log.size()) return -1;
    const auto& c = log[size_t(i)];
    if (buf && size > 0) memcpy(buf, c.data(), std::min(c.size(), size_t(size)));
    return int(c.size());
}

void PxVScanClearLog(void)
{
    Lock lock;
    M().ClearLog();
}

int PxVScanSheetsLeft(void)
{
    Lock lock;
    return M().SheetsLeft();
}

int PxVScanAttached(void)
{
    Lock lock;
    // Each call retries attaching until it succeeds, in case the target loaded unnoticed.
    if (!g_attached) AttachIfLoaded();
    return g_attached ? 1 : 0;
}

int PxVScanFirmware(unsigned char* buf, int size)
{
    Lock lock;
    const auto& fw = M().Firmware();
    // Up to size bytes are copied, with no terminator added, and the full firmware length is
    // returned.
    if (buf && size > 0) memcpy(buf, fw.data(), std::min(fw.size(), size_t(size)));
    return int(fw.size());
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        // The lock must exist before WatchLoads and AttachIfLoaded, because a patched target may
        // call a hook as soon as its imports change.
        InitializeCriticalSection(&g_lock);
        WatchLoads();
        AttachIfLoaded();
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Unloaded by FreeLibrary: no more notifications into this module.
        // (4470RScan.dll keeps pointing here; keep this DLL loaded while it is.)
        StopWatching();
    }
    return TRUE;
}

}  // extern "C"
