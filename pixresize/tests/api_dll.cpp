/*
 * Binds the test API at run time: the DLL is loaded once, on the first call to pix(), and each
 * export is looked up by name.
 */
#include <windows.h>

#include "api.h"

template <typename T>
static T bind(HMODULE m, const char* name)
{
    // The cast through void* turns the generic procedure address into each typed pointer; a module
    // that failed to load yields null without calling GetProcAddress.
    return m ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

const PixApi& pix()
{
    static HMODULE module = LoadLibraryA("PixResize.dll");
    static const PixApi api = {
        bind<PixResizeMemModeProc>(module, "PixResizeMemMode"),
        bind<AppendImageBlockProc>(module, "AppendImageBlock"),
        bind<AppendImageBlockExProc>(module, "AppendImageBlockEx"),
        bind<LastImageBlockProc>(module, "LastImageBlock"),
        bind<PixResizeFileModeProc>(module, "PixResizeFileMode"),
        bind<GrayToBlackWhiteProc>(module, "GrayToBlackWhite"),
        bind<SaveBmpToFileProc>(module, "SaveBmpToFile"),
    };
    return api;
}
