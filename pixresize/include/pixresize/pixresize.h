// Exports of PixResize.dll: block-wise scaling, whole-image scaling,
// grey-to-black-and-white conversion and BMP output. Plain C calling
// convention, undecorated names.
#pragma once

#include "px/scan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens a scaling run into target (kind 1 nearest, 2 bilinear, 3 cubic).
// Refused (0) while a run is open, for factors that are not positive and
// finite, or another kind. The target's width, stride and data are read at the
// first block; its height, byteCount and rowTable are then kept by the library.
// A positive target byteCount at this call is taken as the bytes the target
// buffer holds from its data pointer: a block whose rows would pass it is
// refused. 0 means the caller guarantees room for every row.
int PixResizeMemMode(ImageBlock* target, double xZoom, double yZoom, int kind);
// Feeds one source block; restart 1 writes the new rows from target->data on.
// 8 or 24 bits, positive width and height, stride at least one row, stride x
// height within 32 bits, and after the first block the first block's bits,
// width and stride; anything else is refused (0) and changes nothing.
int AppendImageBlockEx(ImageBlock* block, int restart);
int AppendImageBlock(ImageBlock* block);
// Feeds the final block (or none, result 0) and always ends the scaling run.
// On success every implied target row is finished (byteCount = height x stride).
int LastImageBlock(ImageBlock* block);
// Scales a whole image into a caller-sized target (width, height, stride, data).
int PixResizeFileMode(ImageBlock* source, ImageBlock* target, int kind);
// 8-bit grey to 1 bit; method 1..5 automatic thresholds, otherwise a fixed
// threshold. The target's byteCount must cover every source row at the
// target's stride; bad input gives 0 and leaves the target untouched.
int GrayToBlackWhite(ImageBlock* source, ImageBlock* target, int method);
// Writes an 8-, 24- or 1-bit ImageBlock as a BMP file (other depths: an empty
// file). The byteCount must cover height x stride.
int SaveBmpToFile(ImageBlock* image, const char* path);

typedef int (*PixResizeMemModeProc)(ImageBlock*, double, double, int);
typedef int (*AppendImageBlockExProc)(ImageBlock*, int);
typedef int (*AppendImageBlockProc)(ImageBlock*);
typedef int (*LastImageBlockProc)(ImageBlock*);
typedef int (*PixResizeFileModeProc)(ImageBlock*, ImageBlock*, int);
typedef int (*GrayToBlackWhiteProc)(ImageBlock*, ImageBlock*, int);
typedef int (*SaveBmpToFileProc)(ImageBlock*, const char*);

#ifdef __cplusplus
}
#endif
