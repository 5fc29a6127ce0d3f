// CUIBinding: UI4470R.dll loaded at run time from the data source's own directory
// and driven through four exports. Every wrapper has a fallback for a missing
// library or export, so the source works (without its dialog) when it is absent.
#include "source_internal.h"

#include <stdio.h>
#include <string.h>

namespace {

typedef int(__cdecl* UIEntry)(int);
// UIHandleMessage takes the message pointer as an integer: 32 bits on 32-bit Windows,
// pointer-sized on x86-64.
typedef int(__cdecl* UIMessageEntry)(intptr_t);

class CUIBinding {
public:
    CUIBinding() {}
    virtual void Init() {}
    virtual ~CUIBinding() { Unload(); }

    void Bind()
    {
        if (module) return;
        char dir[MAX_PATH];
        if (!SourceDirectory(dir, sizeof dir)) return;
        char path[MAX_PATH + 16];
        snprintf(path, sizeof path, "%s%s", dir, "UI4470R.dll");
        module = LoadLibraryA(path);
        if (!module) return;
        activate = Lookup("UIActivate");
        callback = Lookup("UICallback");
        endScan = Lookup("UIEndScan");
        handleMessage = reinterpret_cast<UIMessageEntry>(reinterpret_cast<void*>(GetProcAddress(module, "UIHandleMessage")));
    }

    void Unload()
    {
        // The library goes only with nothing of it left: its settings window is closed first.
        if (module && activate) activate(0);
        if (module) FreeLibrary(module);
        module = nullptr;
        activate = callback = endScan = nullptr;
        handleMessage = nullptr;
    }

    HMODULE module = nullptr;
    UIEntry activate = nullptr;
    UIMessageEntry handleMessage = nullptr;
    UIEntry callback = nullptr;
    UIEntry endScan = nullptr;

private:
    UIEntry Lookup(const char* name)
    {
        return reinterpret_cast<UIEntry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

CUIBinding* g_binding = nullptr;

CUIBinding* Binding()
{
    if (!g_binding) {
        g_binding = new CUIBinding();
        g_binding->Init();
    }
    return g_binding;
}

// No static destructor frees the library at unload: UI4470R imports the Twain…
// exports, so this module cannot go away before it, and FreeLibrary inside the
// loader's detach notification is unsafe. Process exit reclaims both.

}  // namespace

void UIBindingBind() { Binding()->Bind(); }

void UIBindingRelease()
{
    delete g_binding;  // the destructor frees the library
    g_binding = nullptr;
}

int UIActivateCall(int show)
{
    CUIBinding* b = Binding();
    return b->activate ? b->activate(show) : 1;
}

bool UIHandleMessageCall(void* pEvent)
{
    CUIBinding* b = Binding();
    if (!b->handleMessage) return false;
    return b->handleMessage(reinterpret_cast<intptr_t>(pEvent)) != TWRC_NOTDSEVENT;
}

int UICallbackCall(int kind)
{
    CUIBinding* b = Binding();
    return b->callback ? b->callback(kind) : 1;
}

void UIEndScanCall(int code)
{
    CUIBinding* b = Binding();
    if (b->endScan) b->endScan(code);
}
