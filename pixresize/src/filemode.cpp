// Whole-image scaling: one complete source into a caller-sized target, with
// the same row kernels as the block-wise scaling.

#include <limits.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "kernels.h"
#include "pixresize/pixresize.h"

namespace pixresize {
namespace {

// Row-pointer table of an image, kept in its rowTable field while scaling.
uint8_t** buildRowTable(ImageBlock* image)
{
    // One pointer per row, r x stride bytes past data; the table is malloc'd, and whoever finishes
    // with it must free it and clear rowTable.
    uint8_t** t = (uint8_t**)malloc((size_t)image->height * sizeof(uint8_t*));
    if (!t) return nullptr;
    for (int32_t r = 0; r < image->height; ++r) t[r] = image->data + (int64_t)r * image->stride;
    image->rowTable = t;
    return t;
}

// Rejects missing pixels, non-positive sizes, rows wider than the stride, and images whose stride
// x height exceeds INT_MAX.
bool validImage(const ImageBlock* image, int bpp)
{
    if (!image->data || image->width <= 0 || image->height <= 0 || image->stride <= 0) return false;
    if ((int64_t)image->width * bpp > image->stride) return false;
    return (int64_t)image->stride * image->height <= INT_MAX;
}

int scale(ImageBlock* source, ImageBlock* target, int kind)
{
    const int bpp = source->bits / 8;
    const int sw = source->width, sh = source->height, tw = target->width, th = target->height;
    std::vector<double> e;
    ColumnMap map;
    RowCache cache;
    try {
        e.resize((size_t)tw);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Nearest adds half a column so the truncation later rounds: sw = 4, tw = 8 gives e[3] = 1.5 +
    // 0.5 = 2.0, source column 2.
    const double c = kind == kNearest ? 0.5 : 0.0;
    for (int j = 0; j < tw; ++j) e[j] = (double)j * sw / tw + c;
    // Interpolated columns have every tap inside the row; the others are edges.
    int first = 0, last = tw - 1;
    if (kind == kBilinear) {
        last = -1;
        // Bilinear columns run while the right tap exists: sw = 4, tw = 8 gives e[j] = j / 2, and
        // j = 5 (column 2, taps 2 and 3) is the last.
        for (int j = 0; j < tw && truncClamp(e[j]) + 1 <= sw - 1; ++j) last = j;
    } else if (kind == kCubic) {
        while (first < tw && truncClamp(e[first]) < 1) ++first;
        last = first - 1;
        for (int j = first; j < tw && truncClamp(e[j]) + 2 <= sw - 1; ++j) last = j;
    }
    // The map's indices, weights and vector plans depend only on the widths, so they are built
    // once and shared by every row.
    if (!buildColumnMap(map, kind, bpp, sw, tw, e, first, last) || !cache.reset(tw * bpp)) return 0;

    uint8_t** src = buildRowTable(source);
    uint8_t** dst = src ? buildRowTable(target) : nullptr;
    if (!dst) {
        free(src);
        source->rowTable = nullptr;
        return 0;
    }
    for (int r = 0; r < th; ++r) {
        // Example: y = 2.37 gives source row s = 2 and tenth g = 3, the vertical weight.
        double y = (double)r * sh / th;
        int64_t s = truncClamp(y);
        int g = (int)(truncClamp(y * 10.0) % 10);
        if (kind == kNearest) s = truncClamp(y + 0.5);
        // Rounding for nearest can reach sh, so the row is clamped to the last one.
        if (s > sh - 1) s = sh - 1;
        if (kind == kNearest) {
            nearestRow(map, src[s], dst[r]);
        } else if (kind == kBilinear) {
            if (s + 1 <= sh - 1) {
                // The cache keys rows by row & 3, so s and s + 1 never evict each other, nor do
                // the four cubic rows s - 1 ... s + 2.
                bilinearRow(map, cache.get(map, s, src[s]), cache.get(map, s + 1, src[s + 1]), src[s], src[s + 1], g,
                            dst[r]);
            } else {
                bilinearSingleRow(map, cache.get(map, s, src[s]), src[s], dst[r]);
            }
        } else if (s >= 1 && s + 2 <= sh - 1) {
            const uint8_t* h[4];
            for (int k = 0; k < 4; ++k) h[k] = cache.get(map, s - 1 + k, src[s - 1 + k]);
            cubicRow(map, h, src[s], src[s + 1], g, dst[r]);
        } else {
            // Cubic rows near the top or bottom edge lack their four taps and fall back to the
            // nearest copy of source row s.
            nearestRow(map, src[s], dst[r]);
        }
    }
    free(src);
    free(dst);
    // Both tables are freed and the fields cleared so neither image keeps a pointer to freed
    // memory.
    source->rowTable = nullptr;
    target->rowTable = nullptr;
    return 1;
}

}  // namespace
}  // namespace pixresize

extern "C" int PixResizeFileMode(ImageBlock* source, ImageBlock* target, int kind)
{
    using namespace pixresize;
    if (!source || !target || kind < 1 || kind > 3) return 0;
    if (source->bits != 8 && source->bits != 24) return 0;
    const int bpp = source->bits / 8;
    // The target is checked at the source's bytes per pixel, since its rows are written at that
    // depth.
    if (!validImage(source, bpp) || !validImage(target, bpp)) return 0;
    return scale(source, target, kind);
}
