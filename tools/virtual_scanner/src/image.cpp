// Pages of the virtual scanner: BMP files and generated test pages.
#include <stdio.h>
#include <string.h>

#include "vscan/model.h"

namespace vscan {

namespace {

// Little-endian readers for the BMP header fields: the bytes 36 00 00 00 give 54, and Le16 of 18
// 00 gives 24.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Stores the text only when the caller passed an error string, and always returns false so a check
// can return it directly.
bool Fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

}  // namespace

bool LoadBmp(const std::string& path, Image* out, std::string* error)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return Fail(error, "cannot open " + path);
    std::vector<uint8_t> file;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        file.insert(file.end(), chunk, chunk + n);
        // Reading stops once more than 512 MiB has been collected, so the rest of a larger file is
        // never read and the decoder sees only that prefix.
        if (file.size() > (size_t(512) << 20)) break;
    }
    fclose(f);
    return DecodeBmp(file.data(), file.size(), path, out, error);
}

// Checks the header fields, then converts each pixel row into top-down RGB; *out is assigned only
// on success, so on failure it keeps its previous contents.
bool DecodeBmp(const uint8_t* data, size_t size, const std::string& name, Image* out, std::string* error)
{
    // Indexing below stays on the span of the file's bytes.
    struct Bytes {
        const uint8_t* p;
        size_t n;
        size_t size() const { return n; }
        const uint8_t& operator[](size_t i) const { return p[i]; }
    } file{data, size};
    const std::string what = name + ": ";
    // 54 bytes cover the 14-byte file header plus a 40-byte info header, which holds every field
    // read below (the last one ends at byte 50).
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return Fail(error, what + "not a BMP file");
    uint32_t offset = Le32(&file[10]);
    uint32_t headerSize = Le32(&file[14]);
    if (headerSize < 40 || 14 + uint64_t(headerSize) > file.size()) return Fail(error, what + "bad header");
    int32_t width = int32_t(Le32(&file[18]));
    int32_t height = int32_t(Le32(&file[22]));
    uint16_t bitCount = Le16(&file[28]);
    uint32_t compression = Le32(&file[30]);
    uint32_t colours = Le32(&file[46]);
    bool topDown = height < 0;
    // The magnitude is taken in 64 bits, so a height of INT32_MIN does not overflow when negated.
    int64_t absHeight = topDown ? -int64_t(height) : height;
    // The 20000 limit keeps width * height * 3 and the row arithmetic below well inside size_t and
    // int.
    if (width <= 0 || absHeight <= 0 || width > 20000 || absHeight > 20000)
        return Fail(error, what + "unsupported size");
    if (compression != 0 || (bitCount != 1 && bitCount != 8 && bitCount != 24 && bitCount != 32))
        return Fail(error, what + "only uncompressed 1, 8, 24 or 32-bit BMP files are read");
    // Rows are padded to a multiple of 4 bytes: a width of 3 at 24 bits gives (72 + 31) / 32 * 4 =
    // 12 bytes, which is 9 pixel bytes plus 3 bytes of padding.
    uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
    // The whole pixel array must fit after offset; offset is checked first so that file.size() -
    // offset cannot wrap.
    if (offset > file.size() || stride * uint64_t(absHeight) > file.size() - offset)
        return Fail(error, what + "file is truncated");
    uint8_t palette[256][3];
    memset(palette, 0, sizeof palette);
    if (bitCount <= 8) {
        uint32_t entries = colours ? colours : (1u << bitCount);
        if (entries > 256) entries = 256;
        uint64_t pal = 14 + uint64_t(headerSize);
        // The palette is read only up to the start of the pixel data, so a short palette leaves
        // its remaining entries black; indices above the palette's size also read black.
        for (uint32_t i = 0; i < entries && pal + i * 4 + 3 < offset; ++i) {
            // Palette entries are stored as B, G, R, reserved, and are reordered here to R, G, B.
            palette[i][0] = file[pal + i * 4 + 2];
            palette[i][1] = file[pal + i * 4 + 1];
            palette[i][2] = file[pal + i * 4 + 0];
        }
    }
    Image img;
    img.width = width;
    img.height = int(absHeight);
    img.rgb.resize(size_t(width) * img.height * 3);
    for (int y = 0; y < img.height; ++y) {
        // Without a negative height the file stores rows bottom-up, so output row y comes from
        // file row absHeight - 1 - y.
        int64_t srcRow = topDown ? y : absHeight - 1 - y;
        const uint8_t* row = &file[offset + size_t(stride * uint64_t(srcRow))];
        uint8_t* o = &img.rgb[size_t(y) * width * 3];
        for (int x = 0; x < width; ++x, o += 3) {
            switch (bitCount) {
            case 1: {
                // The most significant bit comes first: x = 9 reads byte 1, bit 6.
                const uint8_t* c = palette[(row[x / 8] >> (7 - x % 8)) & 1];
                o[0] = c[0], o[1] = c[1], o[2] = c[2];
                break;
            }
            case 8: {
                const uint8_t* c = palette[row[x]];
                o[0] = c[0], o[1] = c[1], o[2] = c[2];
                break;
            }
            default: {
                // 24-bit and 32-bit pixels are stored B, G, R (then an unused byte for 32-bit),
                // which is why the bytes are swapped into RGB order.
                const uint8_t* p = row + size_t(x) * (bitCount / 8);
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
            }
            }
        }
    }
    *out = std::move(img);
    return true;
}

// Leaves planes empty when the size is not positive or rgb is too short, as it is for a size-only
// generated page; the mean truncates, so (255 + 0 + 1) / 3 gives 85.
void MakePlanes(Image* img)
{
    const size_t n = size_t(img->width) * size_t(img->height);
    if (img->width <= 0 || img->height <= 0 || img->rgb.size() < 3 * n) {
        img->planes.clear();
        return;
    }
    img->planes.resize(4 * n);
    uint8_t* r = img->planes.data();
    uint8_t* g = r + n;
    uint8_t* b = g + n;
    uint8_t* mean = b + n;
    const uint8_t* p = img->rgb.data();
    for (size_t i = 0; i < n; ++i, p += 3) {
        r[i] = p[0];
        g[i] = p[1];
        b[i] = p[2];
        mean[i] = uint8_t((p[0] + p[1] + p[2]) / 3);
    }
}

Image GenerateTestPage(int width, int height, int sheet)
{
    Image img;
    img.width = width;
    img.height = height;
    img.rgb.resize(size_t(width) * height * 3);
    uint8_t* o = img.rgb.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, o += 3) {
            // Dark blocks fill the second of every five 40-row bands where it meets the middle of
            // every three 50-column bands: for example y 40..79 with x 50..99. Everywhere else red
            // and blue are wrapping gradients and green is a 16-pixel checkerboard, and the sheet
            // number shifts the colours so that successive sheets differ.
            if ((y / 40) % 5 == 1 && (x / 50) % 3 == 1) {
                // Dark blocks, like lines of print.
                o[0] = uint8_t(10 + sheet % 7), o[1] = 12, o[2] = 14;
                continue;
            }
            o[0] = uint8_t(x * 2 + y + sheet * 37);
            o[1] = ((x / 16 + y / 16) & 1) ? 220 : 30;
            o[2] = uint8_t(y * 3 + x / 2 + sheet * 11);
        }
    return img;
}

}  // namespace vscan
