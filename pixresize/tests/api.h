// The seven exports as the tests reach them: directly from the core library
// natively, through LoadLibrary/GetProcAddress of PixResize.dll on Windows.
#pragma once

#include "pixresize/pixresize.h"

struct PixApi {
    PixResizeMemModeProc memMode;
    AppendImageBlockProc append;
    AppendImageBlockExProc appendEx;
    LastImageBlockProc last;
    PixResizeFileModeProc fileMode;
    GrayToBlackWhiteProc grayToBw;
    SaveBmpToFileProc saveBmp;
};

// Null members when the library or an export is missing.
const PixApi& pix();
