/*
 * Exports a DS_Entry that ignores every argument and always returns 1.
 */
#include <windows.h>
extern "C" unsigned short __stdcall DS_Entry(void*, unsigned long, unsigned short, unsigned short, void*) { return 1; }
