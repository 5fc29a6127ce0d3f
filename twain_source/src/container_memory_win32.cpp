// Capability containers in movable global memory, as TWAIN prescribes on Windows.
#include <windows.h>

#include "ds_core.h"

TW_HANDLE ContainerAlloc(size_t bytes) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes); }

void* ContainerLock(TW_HANDLE handle, size_t* size)
{
    if (!handle) return nullptr;
    // GlobalLock and GlobalSize reject handles that are no global memory block.
    void* block = GlobalLock(handle);
    if (!block) return nullptr;
    *size = GlobalSize(handle);
    return block;
}

void ContainerUnlock(TW_HANDLE handle) { GlobalUnlock(handle); }

void ContainerFree(TW_HANDLE handle) { GlobalFree(handle); }
