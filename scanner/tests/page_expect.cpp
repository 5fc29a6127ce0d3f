/*
 * Builds the bytes a scan should deliver from the page picture and the settings alone.
 * ExpectedGrey samples the device window from the picture, applies the tone tables and colour
 * order, and then either copies the rows into four-byte strides or enlarges them by 1.5 through
 * the given memMode and last calls. ExpectedPage thresholds that grey page into packed one-bit
 * rows. ThresholdInGroups runs GrayToBlackWhite over the grey rows in the group sizes the reads
 * delivered.
 */
#include "page_expect.h"

#include <string.h>

namespace pxtest {

namespace {

// The device's pixel at (line, column) of the programmed window.
uint8_t DevicePixel(const vscan::Image& page, bool mode400, int devX, int devY, int line, int col, int ch)
{
    int scale = mode400 ? 2 : 1;
    int row = (devY + line) / scale;
    int c = (devX + col) / scale;  // devX excludes the margin
    // Positions past the picture read as white (255) in every channel.
    if (row >= page.height || c >= page.width) return 255;
    const uint8_t* p = page.Pixel(c, row);
    // Channels 0 to 2 pick one colour; any other value averages all three, e.g. (30+60+90)/3 = 60.
    if (ch >= 0 && ch <= 2) return p[ch];
    return uint8_t((p[0] + p[1] + p[2]) / 3);
}

}  // namespace

std::vector<uint8_t> ExpectedGrey(const vscan::Image& page, const PageSetup& s, const Tables& tone,
                                  const pxscan::PixResizeApi& px)
{
    // 300 dpi samples like 200 and 600 like 400, and both are then enlarged by 1.5; dev turns
    // output coordinates into device ones, e.g. width 90 becomes 60.
    const bool enlarged = s.resolution == 300 || s.resolution == 600;
    const bool mode400 = s.resolution == 400 || s.resolution == 600;
    const bool colour = s.pixelType == 2;
    auto dev = [&](int v) { return enlarged ? v * 2 / 3 : v; };
    const int k = dev(s.width);
    // Device lines that enlarge to at least the page's rows (the last line sent is dropped).
    const int rows = enlarged ? (s.height * 2 + 2) / 3 : s.height;
    const int devX = dev(s.x), devY = dev(s.y);
    const int bpp = colour ? 3 : 1;

    // Device image after tone and interleave, rows of k pixels.
    std::vector<uint8_t> img(size_t(k) * rows * bpp);
    for (int l = 0; l < rows; ++l)
        for (int c = 0; c < k; ++c) {
            uint8_t* o = &img[(size_t(l) * k + c) * bpp];
            if (colour) {
                uint8_t r = tone[0][DevicePixel(page, mode400, devX, devY, l, c, 0)];
                uint8_t g = tone[1][DevicePixel(page, mode400, devX, devY, l, c, 1)];
                uint8_t b = tone[2][DevicePixel(page, mode400, devX, devY, l, c, 2)];
                // rgbOrder 1 keeps red first; any other value writes blue first and red last.
                o[0] = s.rgbOrder == 1 ? r : b;
                o[1] = g;
                o[2] = s.rgbOrder == 1 ? b : r;
            } else {
                o[0] = tone[0][DevicePixel(page, mode400, devX, devY, l, c, s.channel)];
            }
        }

    // Grey or colour rows at the requested resolution.
    int outW = s.width, outH = rows;
    // Rows are padded to a multiple of four bytes, e.g. 61 grey pixels give 64 and 50 colour
    // pixels (150 bytes) give 152.
    int stride = (outW * bpp + 3) / 4 * 4;
    std::vector<uint8_t> grey;
    if (enlarged) {
        outH = s.height;
        // Room for rows × 1.5 output rows plus one spare stride, e.g. 40 device rows allow 61
        // strides.
        grey.assign(size_t(stride) * int(rows * 1.5) + stride, 0);
        ImageBlock target{outW, 0, bpp * 8, 0, stride, nullptr, grey.data()};
        ImageBlock in{k, rows, bpp * 8, k * bpp * rows, k * bpp, nullptr, img.data()};
        // The whole device page goes in as one last block, scaled 1.5 on both axes with the
        // interpolation kind in s.insert.
        px.memMode(&target, 1.5, 1.5, s.insert);
        px.last(&in);
        // Only s.height rows are kept, e.g. 60 of the 61 allocated strides.
        grey.resize(size_t(stride) * outH);
    } else {
        grey.assign(size_t(stride) * outH, 0);
        for (int l = 0; l < rows; ++l) memcpy(&grey[size_t(l) * stride], &img[size_t(l) * k * bpp], size_t(k) * bpp);
    }
    return grey;
}

std::vector<uint8_t> ExpectedPage(const vscan::Image& page, const PageSetup& s, const Tables& tone,
                                  const pxscan::PixResizeApi& px)
{
    std::vector<uint8_t> grey = ExpectedGrey(page, s, tone, px);
    // Only pixel type 0 goes on to black and white; grey and colour return as they are.
    if (s.pixelType != 0) return grey;
    const int outW = s.width, stride = (outW + 3) / 4 * 4;
    const int outH = int(grey.size() / size_t(stride));
    // One-bit rows are also padded to four bytes, e.g. width 70 gives 12 bytes.
    int bwStride = (outW + 31) / 32 * 4;
    std::vector<uint8_t> bw(size_t(bwStride) * outH, 0);
    for (int l = 0; l < outH; ++l)
        for (int c = 0; c < outW; ++c)
            if (grey[size_t(l) * stride + c] >= s.threshold) bw[size_t(l) * bwStride + c / 8] |= uint8_t(0x80 >> (c % 8));
    return bw;
}

std::vector<uint8_t> ThresholdInGroups(const std::vector<uint8_t>& grey, const PageSetup& s,
                                       const std::vector<int>& rowsPerRead, const pxscan::PixResizeApi& px)
{
    const bool enlarged = s.resolution == 300 || s.resolution == 600;
    const int w = s.width, greyStride = (w + 3) / 4 * 4;
    const int srcStride = enlarged ? greyStride : w;
    const int bwStride = (w + 31) / 32 * 4;
    const int outH = int(grey.size() / size_t(greyStride));
    std::vector<uint8_t> bw(size_t(bwStride) * outH, 0);
    int row = 0;
    for (int n : rowsPerRead) {
        // Empty groups are skipped, and a group that would run past the page stops the conversion,
        // leaving the later rows zero.
        if (n <= 0) continue;
        if (row + n > outH) break;
        std::vector<uint8_t> src(size_t(srcStride) * n, 0);
        for (int r = 0; r < n; ++r) memcpy(&src[size_t(r) * srcStride], &grey[size_t(row + r) * greyStride], size_t(srcStride));
        ImageBlock in{w, n, 8, srcStride * n, srcStride, nullptr, src.data()};
        ImageBlock out{w, n, 1, bwStride * n, bwStride, nullptr, &bw[size_t(row) * bwStride]};
        px.grayToBlackWhite(&in, &out, s.threshold);
        row += n;
    }
    return bw;
}

}  // namespace pxtest
