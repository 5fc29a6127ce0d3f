// The page a scan should deliver, computed from the page picture and the
// settings alone: device sampling, tone, channel, interleave, enlargement.
#pragma once

#include <stdint.h>

#include <vector>

#include "scan_host.h"
#include "vscan/model.h"

namespace pxtest {

struct PageSetup {
    int resolution = 200;
    int pixelType = 1;
    int x = 0, y = 0, width = 64, height = 48;
    int channel = 1;
    int rgbOrder = 2;
    int threshold = 128;
    int insert = 1;  // interpolation kind at 300 and 600 dpi
};

// Tone tables as the page uses them: index 0..2 red, green, blue.
typedef std::vector<std::vector<uint8_t>> Tables;

// Output rows of the page, each bytesPerLine long (padding zero): the whole
// device page scaled at once, and for black and white that grey page with
// the fixed threshold s.threshold.
std::vector<uint8_t> ExpectedPage(const vscan::Image& page, const PageSetup& s, const Tables& tone,
                                  const pxscan::PixResizeApi& px);

// The grey (or colour) page before black and white: rows of the output
// width, stride rounded up to four bytes.
std::vector<uint8_t> ExpectedGrey(const vscan::Image& page, const PageSetup& s, const Tables& tone,
                                  const pxscan::PixResizeApi& px);

// Black and white with an automatic method: the grey page's rows converted
// by GrayToBlackWhite in the groups the reads delivered (rowsPerRead), each
// group as the device library hands it over (stride of the grey rows at 300
// and 600 dpi, unpadded rows otherwise).
std::vector<uint8_t> ThresholdInGroups(const std::vector<uint8_t>& grey, const PageSetup& s,
                                       const std::vector<int>& rowsPerRead, const pxscan::PixResizeApi& px);

}  // namespace pxtest
