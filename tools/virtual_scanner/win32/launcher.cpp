// pxvscan.exe: starts a Windows program with the virtual scanner attached.
//   pxvscan.exe [options] -- program.exe [arguments...]
// The options become the configuration text in PX4470R_VSCAN; the hook DLL is
// loaded into the suspended child through a remote LoadLibraryA.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

void Usage()
{
    fprintf(stderr,
            "usage: pxvscan.exe [--config TEXT] [--pages a.bmp,b.bmp|@test] [--sheets N] [--block N]\n"
            "                   [--pace LINES_PER_SECOND] [--rate MB_PER_SECOND] [--fault LIST] [--state S] [--calib LIST]\n"
            "                   [--devices LIST] [--fw TEXT] [--extra N] -- program.exe [arguments...]\n");
}

// Quotes one argument for CreateProcess's command line.
std::string Quote(const char* arg)
{
    if (*arg && !strpbrk(arg, " \t\"")) return arg;
    std::string out = "\"";
    int backslashes = 0;
    for (const char* p = arg; *p; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '"') out.append(size_t(backslashes) * 2 + 1, '\\');
        else out.append(size_t(backslashes), '\\');
        backslashes = 0;
        out += *p;
    }
    out.append(size_t(backslashes) * 2, '\\');
    return out + "\"";
}

bool Inject(HANDLE process, const std::string& dll)
{
    SIZE_T size = dll.size() + 1;
    void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote || !WriteProcessMemory(process, remote, dll.c_str(), size, nullptr)) return false;
    // kernel32 sits at the same address in every 32-bit process of a session.
    auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA")));
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, loadLibrary, remote, 0, nullptr);
    if (!thread) return false;
    WaitForSingleObject(thread, INFINITE);
    DWORD module = 0;
    GetExitCodeThread(thread, &module);
    CloseHandle(thread);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return module != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string config;
    auto add = [&](const char* key, const char* value) {
        if (!config.empty()) config += ";";
        config += key;
        config += "=";
        config += value;
    };
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        static const char* keys[] = {"pages", "sheets", "block", "pace", "rate", "fault", "state",
                                     "calib", "devices", "fw", "extra"};
        const char* a = argv[i];
        if (i + 1 >= argc || strncmp(a, "--", 2) != 0) {
            Usage();
            return 2;
        }
        bool known = false;
        if (strcmp(a + 2, "config") == 0) {
            if (!config.empty()) config += ";";
            config += argv[++i];
            known = true;
        }
        for (const char* k : keys)
            if (!known && strcmp(a + 2, k) == 0) {
                add(k, argv[++i]);
                known = true;
            }
        if (!known) {
            fprintf(stderr, "pxvscan: unknown option %s\n", a);
            Usage();
            return 2;
        }
    }
    if (i + 1 >= argc) {
        Usage();
        return 2;
    }
    std::string command;
    for (int k = i + 1; k < argc; ++k) command += (command.empty() ? "" : " ") + Quote(argv[k]);

    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return 2;
    std::string dll(self);
    dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "PxVirtualScanner.dll";

    SetEnvironmentVariableA("PX4470R_VSCAN", config.c_str());
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string mutableCommand = command;
    if (!CreateProcessA(nullptr, &mutableCommand[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &si, &pi)) {
        fprintf(stderr, "pxvscan: cannot start %s (error %lu)\n", command.c_str(), GetLastError());
        return 2;
    }
    if (!Inject(pi.hProcess, dll)) {
        fprintf(stderr, "pxvscan: cannot load %s into the program\n", dll.c_str());
        TerminateProcess(pi.hProcess, 2);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return 2;
    }
    ResumeThread(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}
