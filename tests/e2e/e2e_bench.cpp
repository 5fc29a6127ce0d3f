// Times pages through the whole stack: this TWAIN application, our source manager, the data
// source, the device library and PixResize, with the virtual PX-4470R answering at full speed.
// Next to each page time it prints the floor the protocol sets by its own pauses (10 ms after
// every command the virtual scanner received, and the device library's paper polls at the end
// of the feeder; the pauses asked for are counted by patching the Sleep imports) and the peak of the memory the data source, the device library and PixResize hold during a page
// (their allocations counted through their imports) against the size of the page.
// It also reports how much of the time is spent inside the device library (its exports are
// wrapped with timers through its export table; the progress callback it makes into the data
// source is not its time) and how much in the data source and the rest.
// With a link rate the virtual scanner paces its data as a USB link does, and the page's own
// device time is the floor plus the time its bytes take to cross the link.
//   e2e_bench.exe RESOLUTION grey|colour|bw native|memory|file SHEETS [RATE_MB_PER_SECOND]
#include <windows.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;

namespace {

double Seconds();

typedef VOID(WINAPI* SleepProc)(DWORD);
SleepProc g_realSleep = nullptr;
volatile LONG g_sleptMs = 0;      // every pause asked for
volatile LONG g_paperPollMs = 0;  // pauses of IsPaperEmpty's paper polls
bool g_inPaperEmpty = false;
double g_sleepSeconds = 0;        // the time the pauses really took

VOID WINAPI CountingSleep(DWORD ms)
{
    InterlockedExchangeAdd(&g_sleptMs, static_cast<LONG>(ms));
    if (g_inPaperEmpty) InterlockedExchangeAdd(&g_paperPollMs, static_cast<LONG>(ms));
    double start = Seconds();
    g_realSleep(ms);
    g_sleepSeconds += Seconds() - start;
}

// Points `module`'s import of `function` from `dll` at `replacement`; *original receives the
// previous target (when not yet known).
template <typename F>
bool PatchImport(HMODULE module, const char* dll, const char* function, F replacement, F* original)
{
    if (!module) return false;
    uint8_t* base = reinterpret_cast<uint8_t*>(module);
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool patched = false;
    for (IMAGE_IMPORT_DESCRIPTOR* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress && imp->Name; ++imp) {
        if (_stricmp(reinterpret_cast<char*>(base + imp->Name), dll) != 0) continue;
        IMAGE_THUNK_DATA* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        for (; names->u1.AddressOfData; ++names, ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(name->Name), function) != 0) continue;
            DWORD old;
            VirtualProtect(&thunk->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            if (!*original) *original = reinterpret_cast<F>(thunk->u1.Function);
            thunk->u1.Function = reinterpret_cast<uintptr_t>(replacement);
            VirtualProtect(&thunk->u1.Function, sizeof(void*), old, &old);
            patched = true;
        }
    }
    return patched;
}

bool PatchSleep(HMODULE module) { return PatchImport(module, "kernel32.dll", "Sleep", &CountingSleep, &g_realSleep); }

// ---- memory of the driver stack ------------------------------------------------------------------
// The data source's, the device library's and PixResize's own allocations (heap and global
// memory), live and peak; the virtual scanner's page images are not counted.

typedef void* (*MallocProc)(size_t);
typedef void* (*CallocProc)(size_t, size_t);
typedef void* (*ReallocProc)(void*, size_t);
typedef void (*FreeProc)(void*);
typedef HGLOBAL(WINAPI* GlobalAllocProc)(UINT, SIZE_T);
typedef HGLOBAL(WINAPI* GlobalFreeProc)(HGLOBAL);
MallocProc g_malloc;
CallocProc g_calloc;
ReallocProc g_realloc;
FreeProc g_free;
GlobalAllocProc g_globalAlloc;
GlobalFreeProc g_globalFree;
volatile LONG64 g_live = 0, g_peak = 0;

size_t HeapBlockSize(void* p) { return p ? _msize(p) : 0; }

void Count(LONG64 delta)
{
    LONG64 live = InterlockedExchangeAdd64(&g_live, delta) + delta;
    if (live > g_peak) g_peak = live;
}

void* TrackedMalloc(size_t n)
{
    void* p = g_malloc(n);
    Count(static_cast<LONG64>(HeapBlockSize(p)));
    return p;
}
void* TrackedCalloc(size_t n, size_t m)
{
    void* p = g_calloc(n, m);
    Count(static_cast<LONG64>(HeapBlockSize(p)));
    return p;
}
void* TrackedRealloc(void* old, size_t n)
{
    LONG64 before = static_cast<LONG64>(HeapBlockSize(old));
    void* p = g_realloc(old, n);
    if (p || n == 0) Count(static_cast<LONG64>(HeapBlockSize(p)) - before);
    return p;
}
void TrackedFree(void* p)
{
    Count(-static_cast<LONG64>(HeapBlockSize(p)));
    g_free(p);
}
HGLOBAL WINAPI TrackedGlobalAlloc(UINT flags, SIZE_T n)
{
    HGLOBAL h = g_globalAlloc(flags, n);
    if (h) Count(static_cast<LONG64>(GlobalSize(h)));
    return h;
}
HGLOBAL WINAPI TrackedGlobalFree(HGLOBAL h)
{
    if (h) Count(-static_cast<LONG64>(GlobalSize(h)));
    return g_globalFree(h);
}

void TrackAllocations(HMODULE module)
{
    PatchImport(module, "msvcrt.dll", "malloc", &TrackedMalloc, &g_malloc);
    PatchImport(module, "msvcrt.dll", "calloc", &TrackedCalloc, &g_calloc);
    PatchImport(module, "msvcrt.dll", "realloc", &TrackedRealloc, &g_realloc);
    PatchImport(module, "msvcrt.dll", "free", &TrackedFree, &g_free);
    PatchImport(module, "kernel32.dll", "GlobalAlloc", &TrackedGlobalAlloc, &g_globalAlloc);
    PatchImport(module, "kernel32.dll", "GlobalFree", &TrackedGlobalFree, &g_globalFree);
}

double Seconds()
{
    static LARGE_INTEGER frequency = {};
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency.QuadPart;
}

// ---- time inside the device library ----------------------------------------------------------------

double g_libSeconds = 0;
int g_libDepth = 0;  // the progress callback re-enters the data source from inside ScanRead
double g_callbackSeconds = 0;  // spent in the data source's progress callback, called from the library
int g_callbacks = 0;           // and how many times it was called
double g_deviceSeconds = 0;    // spent in the device library's calls on the (virtual) device

double g_exportSeconds[8];  // per export of the device library, pauses and callbacks included
struct LibTimer {
    double start;
    int slot;
    explicit LibTimer(int which = 7) : start(g_libDepth++ == 0 ? Seconds() : 0), slot(which) {}
    ~LibTimer()
    {
        if (--g_libDepth == 0) {
            g_libSeconds += Seconds() - start;
            g_exportSeconds[slot] += Seconds() - start;
        }
    }
};

typedef int (*VoidProc)();
typedef int (*ReadProc)(unsigned char*, unsigned*, int);
typedef int (*StatusProc)(void*);
VoidProc g_start, g_stop, g_paperEmpty;
ReadProc g_read;
StatusProc g_status;

int TimedStart() { LibTimer t(0); return g_start(); }
int TimedStop() { LibTimer t(1); return g_stop(); }
int TimedPaperEmpty()
{
    LibTimer t(2);
    g_inPaperEmpty = true;
    int r = g_paperEmpty();
    g_inPaperEmpty = false;
    return r;
}

typedef int (*NotifyProc)(int);
typedef int (*SetParamsProc)(int, int, int, int, int, int, int, int, int, int, int, int, NotifyProc);
SetParamsProc g_setParams;
NotifyProc g_notify;
int TimedNotify(int n)
{
    double start = Seconds();
    ++g_callbacks;
    int r = g_notify ? g_notify(n) : 0;
    g_callbackSeconds += Seconds() - start;
    return r;
}
int TimedSetParams(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, NotifyProc n)
{
    LibTimer t;
    g_notify = n;
    return g_setParams(a, b, c, d, e, f, g, h, i, j, k, l, n ? &TimedNotify : nullptr);
}

// The device library's calls on the device, timed (they reach the virtual scanner).
typedef BOOL(WINAPI* ReadFileProc)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* WriteFileProc)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
ReadFileProc g_readFile;
WriteFileProc g_writeFile;
struct DeviceTimer {
    double start = Seconds();
    ~DeviceTimer() { g_deviceSeconds += Seconds() - start; }
};
typedef UINT(WINAPI* ProfileIntProc)(LPCSTR, LPCSTR, INT, LPCSTR);
ProfileIntProc g_profileInt;
double g_settingsSeconds = 0;  // the device library's settings-file reads
int g_settingsReads = 0;
UINT WINAPI TimedProfileInt(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file)
{
    double start = Seconds();
    UINT r = g_profileInt(section, key, fallback, file);
    g_settingsSeconds += Seconds() - start;
    ++g_settingsReads;
    return r;
}
BOOL WINAPI TimedReadFile(HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED o)
{
    DeviceTimer t;
    return g_readFile(h, b, n, got, o);
}
BOOL WINAPI TimedWriteFile(HANDLE h, LPCVOID b, DWORD n, LPDWORD done, LPOVERLAPPED o)
{
    DeviceTimer t;
    return g_writeFile(h, b, n, done, o);
}
int TimedRead(unsigned char* b, unsigned* c, int o) { LibTimer t(3); return g_read(b, c, o); }
int g_statusCalls = 0;
int TimedStatus(void* s) { ++g_statusCalls; LibTimer t(4); return g_status(s); }

// The data source's window calls, timed (the progress window's repaints happen inside them).
double g_windowSeconds = 0;
int g_windowCalls = 0;
double g_kindSeconds[4];
struct WindowTimer {
    int kind;
    double start = Seconds();
    explicit WindowTimer(int k) : kind(k) {}
    ~WindowTimer()
    {
        g_windowSeconds += Seconds() - start;
        g_kindSeconds[kind] += Seconds() - start;
        ++g_windowCalls;
    }
};
typedef BOOL(WINAPI* ShowWindowProc)(HWND, int);
typedef BOOL(WINAPI* SetWindowTextWProc)(HWND, LPCWSTR);
typedef LRESULT(WINAPI* SendMessageWProc)(HWND, UINT, WPARAM, LPARAM);
ShowWindowProc g_showWindow;
SetWindowTextWProc g_setWindowText;
SendMessageWProc g_sendMessage;
BOOL WINAPI TimedShowWindow(HWND w, int cmd)
{
    WindowTimer t(0);
    return g_showWindow(w, cmd);
}
BOOL WINAPI TimedSetWindowText(HWND w, LPCWSTR text)
{
    WindowTimer t(1);
    return g_setWindowText(w, text);
}
LRESULT WINAPI TimedSendMessage(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    WindowTimer t(2);
    return g_sendMessage(w, m, wp, lp);
}

// The data source's file calls (file transfer), timed.
typedef HANDLE(WINAPI* CreateFileAProc)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI* SetFilePointerExProc)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
typedef BOOL(WINAPI* CloseHandleProc)(HANDLE);
CreateFileAProc g_createFile;
SetFilePointerExProc g_seek;
CloseHandleProc g_closeHandle;
WriteFileProc g_sourceWriteFile;
HANDLE WINAPI TimedCreateFile(LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t)
{
    WindowTimer x(3);
    return g_createFile(n, a, s, sa, c, f, t);
}
BOOL WINAPI TimedSeek(HANDLE h, LARGE_INTEGER d, PLARGE_INTEGER p, DWORD m)
{
    WindowTimer x(3);
    return g_seek(h, d, p, m);
}
BOOL WINAPI TimedCloseHandle(HANDLE h)
{
    WindowTimer x(3);
    return g_closeHandle(h);
}
BOOL WINAPI TimedSourceWriteFile(HANDLE h, LPCVOID b, DWORD n, LPDWORD done, LPOVERLAPPED o)
{
    WindowTimer x(3);
    return g_sourceWriteFile(h, b, n, done, o);
}

// Points the export `name` of `module` at `replacement`, before anyone binds it by name.
template <typename F>
bool PatchExport(HMODULE module, const char* name, F replacement, F* original)
{
    uint8_t* base = reinterpret_cast<uint8_t*>(module);
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    IMAGE_EXPORT_DIRECTORY* exp = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    DWORD* names = reinterpret_cast<DWORD*>(base + exp->AddressOfNames);
    WORD* ordinals = reinterpret_cast<WORD*>(base + exp->AddressOfNameOrdinals);
    DWORD* functions = reinterpret_cast<DWORD*>(base + exp->AddressOfFunctions);
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
        if (strcmp(reinterpret_cast<char*>(base + names[i]), name) != 0) continue;
        DWORD* slot = &functions[ordinals[i]];
        *original = reinterpret_cast<F>(base + *slot);
        DWORD old;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
        *slot = static_cast<DWORD>(reinterpret_cast<uintptr_t>(replacement) - reinterpret_cast<uintptr_t>(base));
        VirtualProtect(slot, sizeof *slot, old, &old);
        return true;
    }
    return false;
}

bool TimeDeviceLibrary()
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, sizeof dir);
    std::string driver = std::string(dir) + "\\twain_32\\PX-4470R\\";
    HMODULE lib = LoadLibraryA((driver + "4470RScan.dll").c_str());
    // Kept loaded, so that the device library's per-page loads find it with its imports patched.
    HMODULE pixResize = LoadLibraryA((driver + "PixResize.dll").c_str());
    TrackAllocations(lib);
    TrackAllocations(pixResize);
    return lib && PatchExport(lib, "ScanStart", &TimedStart, &g_start) &&
           PatchExport(lib, "ScanSetScanParams", &TimedSetParams, &g_setParams) && PatchExport(lib, "ScanStop", &TimedStop, &g_stop) &&
           PatchExport(lib, "IsPaperEmpty", &TimedPaperEmpty, &g_paperEmpty) &&
           PatchExport(lib, "ScanRead", &TimedRead, &g_read) && PatchExport(lib, "GetBSStatus", &TimedStatus, &g_status);
}

int Fail(const char* what)
{
    fprintf(stderr, "e2e_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6)
        return Fail("usage: e2e_bench RESOLUTION grey|colour|bw native|memory|file SHEETS [RATE_MB_PER_SECOND]");
    const int rateMb = argc == 6 ? atoi(argv[5]) : 0;
    ScanSetup s;
    s.resolution = atoi(argv[1]);
    std::string type = argv[2], mech = argv[3];
    int sheets = atoi(argv[4]);
    s.pixelType = type == "bw" ? 0 : type == "colour" ? 2 : 1;
    // A whole sheet of 1680 x 2340 pixels at 200 dpi, scaled to the resolution.
    int factor2 = s.resolution == 300 ? 3 : s.resolution == 400 ? 4 : s.resolution == 600 ? 6 : 2;
    s.width = 1680 * factor2 / 2;
    s.height = 2340 * factor2 / 2;
    s.insert = 2;
    s.blackWhite = 128;

    StartAnsweringMessageBoxes();
    std::string folder = TempFolder();
    std::string pages;
    for (int i = 0; i < 2; ++i) {
        std::string path = folder + "bench" + std::to_string(i + 1) + ".bmp";
        if (!WritePageBmp(path, MakeInvoicePage(1680, 2340, i + 1))) return Fail("cannot write a sheet");
        pages += (i ? "," : "") + path;
    }
    std::string error;
    // A device that is infinitely fast has its lines ready at once and sends what its buffer
    // holds: whole lines of a 256 KiB buffer per block (PX_BENCH_BLOCK: lines per block).
    const int deviceLineBytes = (factor2 > 3 ? 1680 * 2 : 1680) * (s.pixelType == 2 ? 3 : 1);
    int blockLines = std::max(1, (256 << 10) / deviceLineBytes);
    if (getenv("PX_BENCH_BLOCK")) blockLines = std::max(1, atoi(getenv("PX_BENCH_BLOCK")));
    if (!VirtualScannerConfigure("pages=" + pages + ";sheets=" + std::to_string(sheets) +
                                     ";block=" + std::to_string(blockLines) + ";pace=0;rate=" + std::to_string(rateMb),
                                 &error))
        return Fail(error.c_str());
    if (!WriteSettings(s)) return Fail("cannot write the settings");

    if (!TimeDeviceLibrary()) return Fail("cannot time the device library");
    TwainApp app;
    if (!app.OpenManager() || !app.OpenSource()) return Fail("cannot open the source");
    HMODULE lib = GetModuleHandleA("4470RScan.dll");
    if (!PatchSleep(lib)) return Fail("cannot count the device library's pauses");
    PatchImport(lib, "kernel32.dll", "ReadFile", &TimedReadFile, &g_readFile);
    PatchImport(lib, "kernel32.dll", "WriteFile", &TimedWriteFile, &g_writeFile);
    PatchImport(lib, "kernel32.dll", "GetPrivateProfileIntA", &TimedProfileInt, &g_profileInt);
    // The commands written during a page, from the virtual scanner's log.
    typedef int (*CountProc)();
    CountProc commandCount =
        reinterpret_cast<CountProc>(GetProcAddress(GetModuleHandleA("PxVirtualScanner.dll"), "PxVScanCommandCount"));
    if (!commandCount) return Fail("cannot count the commands");
    PatchSleep(app.SourceModule());
    PatchImport(app.SourceModule(), "kernel32.dll", "CreateFileA", &TimedCreateFile, &g_createFile);
    PatchImport(app.SourceModule(), "kernel32.dll", "SetFilePointerEx", &TimedSeek, &g_seek);
    PatchImport(app.SourceModule(), "kernel32.dll", "CloseHandle", &TimedCloseHandle, &g_closeHandle);
    PatchImport(app.SourceModule(), "kernel32.dll", "WriteFile", &TimedSourceWriteFile, &g_sourceWriteFile);
    PatchImport(app.SourceModule(), "user32.dll", "ShowWindow", &TimedShowWindow, &g_showWindow);
    PatchImport(app.SourceModule(), "user32.dll", "SetWindowTextW", &TimedSetWindowText, &g_setWindowText);
    PatchImport(app.SourceModule(), "user32.dll", "SendMessageW", &TimedSendMessage, &g_sendMessage);
    TrackAllocations(app.SourceModule());
    if (!app.EnableWithoutUi()) return Fail("no transfer ready");

    TW_IMAGEINFO info;
    app.ImageInfo(&info);
    size_t pageBytes = static_cast<size_t>(((static_cast<int64_t>(info.ImageWidth) * info.BitsPerPixel + 31) / 32) * 4) *
                       info.ImageLength;
    // The floor: what the protocol itself makes a page wait for with a device that has its data
    // at once: 10 ms after every command written, and the 10 ms paper polls at the end of the
    // feeder. Pauses beyond it (status polls that found no data yet) count as excess.
    // The bytes the scanner sends for the page (device lines of the window, one line beyond it)
    // and the time they take on the link. It starts with the start-feed command, whose own 10 ms
    // pause (part of the floor) runs meanwhile.
    const bool enlarged = s.resolution == 300 || s.resolution == 600;
    const double deviceBytes = double(enlarged ? s.width * 2 / 3 : s.width) * (s.pixelType == 2 ? 3 : 1) *
                               ((enlarged ? s.height * 2 / 3 : s.height) + 1);
    const double linkSeconds = rateMb > 0 ? std::max(0.0, deviceBytes / (rateMb * 1e6) - 0.010) : 0.0;
    double total = 0, floor = 0, inLibrary = 0, worstExtra = 0, slept = 0, sleepTaken = 0, callbacks = 0, device = 0;
    int done = 0;
    for (int page = 0; page < sheets; ++page) {
        InterlockedExchange(&g_sleptMs, 0);
        InterlockedExchange(&g_paperPollMs, 0);
        g_libSeconds = g_sleepSeconds = g_callbackSeconds = g_deviceSeconds = g_settingsSeconds = 0;
        g_settingsReads = g_callbacks = 0;
        for (double& e : g_exportSeconds) e = 0;
        g_statusCalls = 0;
        g_windowSeconds = 0;
        g_windowCalls = 0;
        for (double& k : g_kindSeconds) k = 0;
        int commandsBefore = commandCount();
        LONG64 baseline = g_live;
        g_peak = baseline;
        std::string written;  // the file transfer's file
        double start = Seconds();
        TW_UINT16 rc;
        if (mech == "native") {
            TW_UINTPTR handle = 0;
            rc = app.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
            if (rc == TWRC_XFERDONE) TrackedGlobalFree(reinterpret_cast<HGLOBAL>(handle));
        } else if (mech == "memory") {
            // The buffer the source prefers, as a typical application asks for it: allocated, not
            // cleared (a cleared 12 MB buffer per page costs the application more than the page).
            TW_SETUPMEMXFER setup = {};
            app.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[setup.Preferred]);
            do {
                TW_IMAGEMEMXFER x = {};
                x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
                x.Memory.Length = setup.Preferred;
                x.Memory.TheMem = buffer.get();
                rc = app.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
            } while (rc == TWRC_SUCCESS);
        } else {
            TW_SETUPFILEXFER setup = {};
            // A new file per page, as an application scanning a batch names them.
            snprintf(setup.FileName, sizeof setup.FileName, "%sbench-page%d.bmp", folder.c_str(), page + 1);
            DeleteFileA(setup.FileName);
            written = setup.FileName;
            app.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
            rc = app.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
        }
        int count = 0;
        double mid = Seconds();
        app.EndXfer(&count);
        if (getenv("PX_BENCH_VERBOSE"))
            fprintf(stderr,
                    "page %d: transfer %.1f ms, end %.1f ms, %d commands, pauses asked %ld ms (paper polls %ld ms) "
                    "took %.1f ms, device calls %.1f ms, %d settings reads %.1f ms, %d progress callbacks %.1f ms\n",
                    page + 1, 1000 * (mid - start), 1000 * (Seconds() - mid), commandCount() - commandsBefore,
                    g_sleptMs, g_paperPollMs, 1000 * g_sleepSeconds, 1000 * g_deviceSeconds, g_settingsReads,
                    1000 * g_settingsSeconds, g_callbacks, 1000 * g_callbackSeconds);
        if (getenv("PX_BENCH_VERBOSE"))
            fprintf(stderr,
                    "  in the device library: ScanStart %.1f ms, ScanStop %.1f ms, IsPaperEmpty %.1f ms, ScanRead %.1f ms "
                    "(with its callbacks), %d GetBSStatus %.1f ms, other %.1f ms; in the source %d window calls %.1f ms (show/hide %.1f, texts %.1f, messages %.1f; file calls %.1f)\n",
                    1000 * g_exportSeconds[0], 1000 * g_exportSeconds[1], 1000 * g_exportSeconds[2],
                    1000 * g_exportSeconds[3], g_statusCalls, 1000 * g_exportSeconds[4], 1000 * g_exportSeconds[7],
                    g_windowCalls, 1000 * g_windowSeconds, 1000 * g_kindSeconds[0], 1000 * g_kindSeconds[1],
                    1000 * g_kindSeconds[2], 1000 * g_kindSeconds[3]);
        double elapsed = Seconds() - start;
        // Removed untimed, so that the disk's write-back of earlier pages does not fall into later ones.
        if (!written.empty()) DeleteFileA(written.c_str());
        if (rc != TWRC_XFERDONE) return Fail("a page did not arrive");
        worstExtra = std::max(worstExtra, static_cast<double>(g_peak - baseline));
        total += elapsed;
        floor += (10.0 * (commandCount() - commandsBefore) + g_paperPollMs) / 1000.0;
        slept += g_sleptMs / 1000.0;
        sleepTaken += g_sleepSeconds;
        callbacks += g_callbackSeconds;
        device += g_deviceSeconds;
        inLibrary += g_libSeconds - g_callbackSeconds;
        ++done;
        if (count == 0) break;
    }
    const double deviceTime = floor + linkSeconds * done;
    char link[32] = "no pace";
    if (rateMb > 0) snprintf(link, sizeof link, "%d MB/s", rateMb);
    printf("%4d dpi %-6s %-6s %-7s page %6.2f MB, blocks of %d lines | per page: %7.1f ms, device %7.1f ms (x%.3f), "
           "floor %6.1f ms, device library %7.1f ms "
           "(pauses %.1f ms asked, %.1f ms taken; device calls %.1f ms), rest %6.1f ms | peak +%6.2f MB = %.2fx page\n",
           s.resolution, type.c_str(), mech.c_str(), link, pageBytes / 1048576.0, blockLines, 1000 * total / done,
           1000 * deviceTime / done, deviceTime > 0 ? total / deviceTime : 0.0, 1000 * floor / done, 1000 * inLibrary / done, 1000 * slept / done,
           1000 * sleepTaken / done, 1000 * device / done, 1000 * (total - inLibrary) / done, worstExtra / 1048576.0,
           worstExtra / static_cast<double>(pageBytes));
    app.CloseAll();
    return 0;
}
