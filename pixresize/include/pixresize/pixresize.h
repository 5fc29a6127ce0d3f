// Exports of PixResize.dll: block-wise scaling, whole-image scaling,
// grey-to-black-and-white conversion and BMP output. Plain C calling
// convention, undecorated names.
#pragma once

#include "px/scan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens a scaling run into target (kind 1 nearest, 2 bilinear, 3 cubic).
int PixResizeMemMode(ImageBlock* target, double xZoom, double yZoom, int kind);
// Feeds one source block; restart 1 writes the new rows from target->data on.
int AppendImageBlockEx(ImageBlock* block, int restart);
int AppendImageBlock(ImageBlock* block);
// Feeds the final block (or none) and always ends the scaling run.
int LastImageBlock(ImageBlock* block);
// Scales a whole image into a caller-sized target.
int PixResizeFileMode(ImageBlock* source, ImageBlock* target, int kind);
// 8-bit grey to 1 bit; method 1..5 automatic thresholds, otherwise a fixed threshold.
int GrayToBlackWhite(ImageBlock* source, ImageBlock* target, int method);
// Writes an 8-, 24- or 1-bit ImageBlock as a BMP file.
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
