// Smoothing filters applied to 8-bit grey pages of the native transfer at 300 dpi,
// chosen by "Smooth" in section "IMAGE": 1 3×3 mean, 2 centre-weighted mean,
// 3 binomial, 4 posterise to four levels. Portable.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace px {
namespace xfer {

// Applies SmoothType 1 … 4 to 8-bit rows of stride (w + 3) & ~3, in place.
// Returns 1 when the filter ran, 0 when scratch memory could not be had or the type is unknown.
int SmoothPixels(uint8_t* pixels, int32_t width, int32_t height, int type);
// The whole bitmap block of a grey native transfer: header, 256-entry table, pixels.
// Returns 0 without change when the block is not such a bitmap.
int SmoothBitmap(uint8_t* block, size_t blockBytes, int type);

}  // namespace xfer
}  // namespace px
