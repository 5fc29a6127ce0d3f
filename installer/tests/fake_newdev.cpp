// Stand-in for the system's new-device library, loaded by Install.exe in the
// tests (Wine's own UpdateDriverForPlugAndPlayDevices reports success for any
// device). Behaves like Windows: TRUE for an attached device, else FALSE with
// ERROR_NO_SUCH_DEVINST.
//   PX_FAKE_NEWDEV_ATTACHED  hardware identifier of the attached device, if any
//   PX_FAKE_NEWDEV_TRACE     file that receives "<hardware id>|<INF path>" per call
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" BOOL WINAPI UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR hardwareId, LPCSTR infPath, DWORD,
                                                          PBOOL reboot) {
  if (reboot) *reboot = FALSE;
  if (const char* trace = std::getenv("PX_FAKE_NEWDEV_TRACE")) {
    if (FILE* f = std::fopen(trace, "ab")) {
      std::fprintf(f, "%s|%s\n", hardwareId ? hardwareId : "", infPath ? infPath : "");
      std::fclose(f);
    }
  }
  const char* attached = std::getenv("PX_FAKE_NEWDEV_ATTACHED");
  if (attached && hardwareId && _stricmp(attached, hardwareId) == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  SetLastError(0xE000020B);  // ERROR_NO_SUCH_DEVINST
  return FALSE;
}
