/*
 * Binds the test API straight to the linked exports, so no member is null.
 */
#include "api.h"

const PixApi& pix()
{
    static const PixApi api = {PixResizeMemMode, AppendImageBlock, AppendImageBlockEx, LastImageBlock,
                               PixResizeFileMode, GrayToBlackWhite, SaveBmpToFile};
    return api;
}
