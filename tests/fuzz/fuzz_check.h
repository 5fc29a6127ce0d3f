// What every fuzz target needs beside its input: a broken invariant stops the
// run as a crash (so libFuzzer keeps the input), and a ScanNotify that does nothing.
#pragma once

#include <stdio.h>
#include <stdlib.h>

namespace pxfuzz {

inline void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

inline int IgnoreNotify(int) { return 0; }

}  // namespace pxfuzz
