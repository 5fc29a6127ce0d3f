// Container memory for the native build: blocks with a size, and a registry so that a
// garbage handle is recognised as one (as GlobalLock does on Windows).
#include <stdlib.h>
#include <string.h>

#include <map>

#include "ds_core.h"
#include "native_container_memory.h"

namespace {

std::map<void*, size_t>& Blocks()
{
    static std::map<void*, size_t> blocks;
    return blocks;
}

int g_failAllocations = 0;

}  // namespace

TW_HANDLE ContainerAlloc(size_t bytes)
{
    if (g_failAllocations) return nullptr;
    void* block = calloc(1, bytes ? bytes : 1);
    if (block) Blocks()[block] = bytes;
    return block;
}

void* ContainerLock(TW_HANDLE handle, size_t* size)
{
    auto it = Blocks().find(handle);
    if (it == Blocks().end()) return nullptr;
    *size = it->second;
    return handle;
}

void ContainerUnlock(TW_HANDLE) {}

void ContainerFree(TW_HANDLE handle)
{
    if (Blocks().erase(handle)) free(handle);
}

size_t LiveContainers() { return Blocks().size(); }

void FailContainerAllocations(bool fail) { g_failAllocations = fail; }
