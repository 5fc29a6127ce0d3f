// BMP output of an 8-, 24- or 1-bit image.

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "pixresize/pixresize.h"

namespace {

// Stores the low 16 bits of v little-endian, the byte order of every BMP header field.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

bool writeAll(FILE* f, const void* p, size_t n)
{
    return n == 0 || fwrite(p, 1, n, f) == n;
}

// Writes the 54-byte header, then the palette, then the pixel rows in stored order; returns 0 at
// the first short write.
int writeBmp(FILE* f, const ImageBlock* image)
{
    const int bits = image->bits;
    // Pixel data starts after the 54-byte header plus the palette: 1024 bytes for 8 bits (54 +
    // 1024 = 1078), 8 bytes for 1 bit (62), none for 24 bits.
    const uint32_t offset = bits == 24 ? 54 : (bits == 8 ? 1078 : 62);
    const uint32_t ppm = bits == 24 ? 0 : 2834;
    uint8_t head[54] = {0};
    head[0] = 'B';
    head[1] = 'M';
    put32(head + 2, (uint32_t)image->byteCount + offset);
    put32(head + 10, offset);
    put32(head + 14, 40);
    put32(head + 18, (uint32_t)image->width);
    put32(head + 22, (uint32_t)image->height);
    put16(head + 26, 1);
    put16(head + 28, (uint32_t)bits);
    put32(head + 34, (uint32_t)image->byteCount);
    put32(head + 38, ppm);
    put32(head + 42, ppm);
    if (!writeAll(f, head, sizeof head)) return 0;

    uint8_t palette[1024];
    size_t paletteBytes = 0;
    if (bits == 8) {
        for (int i = 0; i < 256; ++i) {
            // Grey ramp: entry i has blue, green and red all equal to i, so each 8-bit value shows
            // as that grey.
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = (uint8_t)i;
            palette[4 * i + 3] = 0;
        }
        paletteBytes = 1024;
    } else if (bits == 1) {
        // Two entries: index 0 black, index 1 white.
        const uint8_t bw[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        memcpy(palette, bw, sizeof bw);
        paletteBytes = 8;
    }
    if (!writeAll(f, palette, paletteBytes)) return 0;

    // Rows already a multiple of four bytes long go out in one write of byteCount bytes.
    if (image->stride % 4 == 0) return writeAll(f, image->data, (size_t)image->byteCount) ? 1 : 0;
    // Rows padded with zeros to a multiple of four bytes.
    const uint8_t zeros[4] = {0, 0, 0, 0};
    // Example: stride 30 gives pad 2, so each row is written as 32 bytes.
    const size_t pad = 4 - (size_t)(image->stride % 4);
    for (int32_t r = 0; r < image->height; ++r) {
        if (!writeAll(f, image->data + (int64_t)r * image->stride, (size_t)image->stride)) return 0;
        if (!writeAll(f, zeros, pad)) return 0;
    }
    return 1;
}

}  // namespace

extern "C" int SaveBmpToFile(ImageBlock* image, const char* path)
{
    if (!image || !path || !*path) return 0;
    const int bits = image->bits;
    const bool known = bits == 1 || bits == 8 || bits == 24;
    if (known) {
        // The pixels the header announces must be there.
        if (!image->data || image->width <= 0 || image->height <= 0 || image->stride <= 0) return 0;
        // Rounds the row's bits up to whole bytes: a 1-bit row 10 pixels wide needs (10 + 7) / 8 =
        // 2 bytes.
        if (((int64_t)image->width * bits + 7) / 8 > image->stride) return 0;
        if ((int64_t)image->stride * image->height > image->byteCount) return 0;
        // Refuses sizes where byteCount plus the largest pixel-data offset (1078) would pass
        // INT_MAX.
        if ((int64_t)image->byteCount + 1078 > INT_MAX) return 0;
    }
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    // Depths other than 1, 8 and 24 skip every check and leave the opened file empty, still
    // returning 1.
    int result = known ? writeBmp(f, image) : 1;
    if (fclose(f) != 0) result = 0;
    return result;
}
