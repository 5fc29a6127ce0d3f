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
};

// Tone tables as the page uses them: index 0..2 red, green, blue.
typedef std::vector<std::vector<uint8_t>> Tables;

// Output rows of the page, each bytesPerLine long (padding zero).
std::vector<uint8_t> ExpectedPage(const vscan::Image& page, const PageSetup& s, const Tables& tone,
                                  const pxscan::PixResizeApi& px);

}  // namespace pxtest
