// Install.exe: a dialog with a running log; the operation chosen by the
// numeric argument runs on a worker thread and the window closes itself.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "../res/resource.h"
#include "install_core.h"
#include "install_win32.h"

namespace {

using namespace px::inst;

HINSTANCE g_instance;
std::string g_operationText;
std::string g_sourceDir;
// Set by the worker when the operation has ended: only then may the window close.
volatile LONG g_operationDone = 0;

DWORD WINAPI OperationThread(LPVOID param) {
  HWND window = static_cast<HWND>(param);
  {
    Win32Host host(window, GetDlgItem(window, IDC_LOG), g_sourceDir);
    RunOperation(host, ParseOperationNumber(g_operationText.c_str()));
  }
  InterlockedExchange(&g_operationDone, 1);
  PostMessageA(window, WM_COMMAND, IDOK, 0);
  Sleep(2000);
  return 0;
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

void InitMainWindow(HWND window) {
  if (HMENU menu = GetSystemMenu(window, FALSE)) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, "About Installer(&A)...");
  }
  HICON large = static_cast<HICON>(LoadImageA(g_instance, MAKEINTRESOURCEA(IDR_MAINFRAME),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), 0));
  HICON small = static_cast<HICON>(LoadImageA(g_instance, MAKEINTRESOURCEA(IDR_MAINFRAME),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));

  char module[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  g_sourceDir = SourceDirectory(std::string(module, n < MAX_PATH ? n : MAX_PATH));

  HANDLE thread = CreateThread(nullptr, 0, OperationThread, window, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else {
    InterlockedExchange(&g_operationDone, 1);
    PostMessageA(window, WM_COMMAND, IDOK, 0);
  }
}

INT_PTR CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitMainWindow(window);
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), window, AboutProc, 0);
        return TRUE;
      }
      break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          // Posted by the worker when the operation has ended. The Enter key
          // sends the same command; it cannot cut an installation short.
          if (g_operationDone) {
            Sleep(200);
            EndDialog(window, IDOK);
          }
          return TRUE;
        case IDCANCEL:
          // Closing the window while the operation runs would end the process
          // in the middle of a driver installation.
          if (g_operationDone) EndDialog(window, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

#if !defined(_WIN64)
// A 32-bit process on 64-bit Windows cannot install a device driver through SetupAPI, so
// there the 64-bit build beside this program runs the operation with the same arguments,
// window and texts; its exit code is ours. False when this is not 64-bit Windows or the
// 64-bit build is missing: this program then does the work itself.
bool HandOverTo64BitInstaller(DWORD* exitCode) {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
  wchar_t module[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring path(module, n);
  size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return false;
  const char* name = kInstaller64Name;
  path = path.substr(0, slash + 1) + std::wstring(name, name + std::char_traits<char>::length(name));
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring commandLine = L"\"" + path + L"\"";
  std::wstring arguments = CommandLineArguments(GetCommandLineW());
  if (!arguments.empty()) commandLine += L" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  *exitCode = code;
  return true;
}
#endif

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
#if !defined(_WIN64)
  DWORD exitCode = 0;
  if (HandOverTo64BitInstaller(&exitCode)) return static_cast<int>(exitCode);
#endif
  g_instance = instance;
  g_operationText = OperationText(__argc, __argv);
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_INSTALL_DIALOG), nullptr, MainProc, 0);
  return 0;
}
