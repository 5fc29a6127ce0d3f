/*
 * Every exported entry point ignores its arguments, writes nothing and returns 0, which is the
 * failure result of the block-wise scaling calls.
 */
#include "pixresize/pixresize.h"
extern "C" {
int PixResizeMemMode(ImageBlock*, double, double, int) { return 0; }
int AppendImageBlockEx(ImageBlock*, int) { return 0; }
int AppendImageBlock(ImageBlock*) { return 0; }
int LastImageBlock(ImageBlock*) { return 0; }
int PixResizeFileMode(ImageBlock*, ImageBlock*, int) { return 0; }
int GrayToBlackWhite(ImageBlock*, ImageBlock*, int) { return 0; }
int SaveBmpToFile(ImageBlock*, const char*) { return 0; }
}
