// Entry points of UI4470R.dll. The settings window itself is not built yet:
// UIActivate reports that no window can be shown, so the data source stays
// usable without it (applications fall back to scanning without the UI).
#include <windows.h>

extern "C" {

int UIActivate(int show) { return 1; }

// 5 (TWRC_NOTDSEVENT): no window of ours, so no message is ours.
int UIHandleMessage(void* msg) { return 5; }

int UICallback(int kind) { return 0; }

int UIEndScan(int code) { return 0; }

HRESULT __stdcall DllRegisterServer() { return S_OK; }

HRESULT __stdcall DllGetClassObject(const CLSID&, const IID&, void** object)
{
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT __stdcall DllCanUnloadNow() { return S_OK; }

}
