// The 3×3 smoothing filters of grey native transfers at 300 dpi; see smoothing.h.
#include "smoothing.h"

#include <stdlib.h>
#include <string.h>

namespace px {
namespace xfer {

namespace {

// Reads a little-endian 32-bit value; the top byte is widened to unsigned before its shift so that
// shifting into the sign bit stays defined.
int32_t Get32(const uint8_t* p)
{
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

int SmoothPixels(uint8_t* pixels, int32_t width, int32_t height, int type)
{
    static const int kKernels[3][9] = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 2, 1, 1, 1, 1},
        {1, 2, 1, 2, 4, 2, 1, 2, 1},
    };
    static const int kDivisors[3] = {9, 10, 16};
    if (type < 1 || type > 4) return 0;
    if (width <= 0 || height <= 0) return 1;
    // Rows are padded to a multiple of four bytes: a width of 10 gives a stride of 12.
    size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    size_t area = stride * static_cast<size_t>(height);
    uint8_t* copy = static_cast<uint8_t*>(malloc(area));
    if (!copy) return 0;
    // Each output pixel is computed from this unfiltered copy, so a smoothed pixel never feeds its
    // neighbours.
    memcpy(copy, pixels, area);

    if (type == 4) {
        for (int32_t r = 0; r < height; ++r) {
            const uint8_t* src = copy + stride * r;
            uint8_t* dst = pixels + stride * r;
            // Setting the low six bits keeps only the top two: 100 becomes 127, and every pixel
            // lands on 63, 127, 191 or 255.
            for (int32_t c = 0; c < width; ++c) dst[c] = static_cast<uint8_t>(src[c] | 0x3F);
        }
    } else {
        const int* k = kKernels[type - 1];
        int divisor = kDivisors[type - 1];
        // The first and last rows and columns are left as they were, since their 3×3 neighbourhood
        // would leave the image.
        for (int32_t r = 1; r + 1 < height; ++r) {
            const uint8_t* above = copy + stride * (r - 1);
            const uint8_t* mid = above + stride;
            const uint8_t* below = mid + stride;
            uint8_t* dst = pixels + stride * r;
            for (int32_t c = 1; c + 1 < width; ++c) {
                int32_t sum = above[c - 1] * k[0] + above[c] * k[1] + above[c + 1] * k[2] + mid[c - 1] * k[3] +
                              mid[c] * k[4] + mid[c + 1] * k[5] + below[c - 1] * k[6] + below[c] * k[7] +
                              below[c + 1] * k[8];
                // Each divisor is its kernel's sum (1+…+2+…=10), so the weighted mean stays within
                // 0…255.
                dst[c] = static_cast<uint8_t>(sum / divisor);
            }
        }
    }
    free(copy);
    return 1;
}

int SmoothBitmap(uint8_t* block, size_t blockBytes, int type)
{
    // The pixels follow the 40-byte header and 256 four-byte table entries, at byte 1064.
    const size_t kPixelStart = 40 + 256 * 4;
    if (!block || blockBytes < kPixelStart) return 0;
    int32_t width = Get32(block + 4);
    int32_t height = Get32(block + 8);
    int bits = block[14] | (block[15] << 8);
    if (Get32(block) != 40 || bits != 8 || width < 0 || height < 0) return 0;
    uint64_t stride = (static_cast<uint64_t>(width) + 3) & ~static_cast<uint64_t>(3);
    // Computed in 64 bits, so a large width times height cannot wrap past the size check.
    if (stride * static_cast<uint64_t>(height) > blockBytes - kPixelStart) return 0;
    return SmoothPixels(block + kPixelStart, width, height, type);
}

}  // namespace xfer
}  // namespace px
