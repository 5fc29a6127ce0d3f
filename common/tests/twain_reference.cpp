// The reference side of twain_header_test: Wine's TWAIN header, compiled on its own.
#include <windows.h>

// The reference header includes its own windef.h and winbase.h by quoted name; the
// toolchain's windows.h already declared everything they hold, so both are skipped.
#define __WINE_WINBASE_H
#ifndef DECLSPEC_EXPORT
#define DECLSPEC_EXPORT
#endif

#include "/usr/include/wine/wine/windows/twain.h"

#include "twain_layout_table.h"
#include "twain_reference_list.h"

const TwainNameValue kReferenceConstants[] = {PX_TWAIN_CONSTANTS(PX_TABLE_CONSTANT)};
const TwainNameValue kReferenceLayouts[] = {PX_TWAIN_LAYOUTS(PX_TABLE_SIZE, PX_TABLE_FIELD)};
const size_t kReferenceConstantCount = sizeof kReferenceConstants / sizeof kReferenceConstants[0];
const size_t kReferenceLayoutCount = sizeof kReferenceLayouts / sizeof kReferenceLayouts[0];
