// Automatic thresholds of the grey-to-black-and-white conversion, exposed to
// the tests and the benchmark.
#pragma once

#include <stdint.h>

#include "px/scan_records.h"

namespace pixresize {

// Threshold of automatic method 1 ... 5 on a histogram (0 levels: the
// empty-image value of the method).
int autoThreshold(int method, const uint64_t hist[256]);

// Edge strength of an 8-bit image (0 when it has no interior rows).
int edgeStrength(const ImageBlock* source);

// Histogram of stride bytes of each of the image's rows.
void greyHistogram(const ImageBlock* source, uint64_t hist[256]);

}  // namespace pixresize
