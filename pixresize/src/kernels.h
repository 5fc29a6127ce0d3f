// Row kernels shared by the block-wise and the whole-image scaling: nearest
// rows, bilinear and cubic rows built from the stored product tables.
#pragma once

#include <stdint.h>

#include <vector>

namespace pixresize {

enum Kind { kNearest = 1, kBilinear = 2, kCubic = 3 };

// Truncates toward zero, saturating far outside the int32 range so that
// extreme factors never convert an out-of-range double.
int64_t truncClamp(double v);

// Where each target column reads the source, per sample (one sample per
// byte: three per pixel at 24 bits).
struct ColumnMap {
    int kind = 0;
    int bpp = 1;            // bytes per pixel
    int srcWidth = 0;       // pixels
    int tgtWidth = 0;       // pixels
    int firstColumn = 0;    // columns [firstColumn, lastColumn] are interpolated
    int lastColumn = -1;
    // Per target sample: source sample index at the column's position
    // (clamped to the last source pixel) and the horizontal tenth.
    std::vector<int32_t> index;
    std::vector<uint8_t> frac;
    // The interpolated samples in groups of eight for the vector kernels: the
    // source offset of a group's lowest tap (-1: done sample by sample), the
    // byte-gather mask shared by its taps and the per-lane weights of each tap.
    int taps = 0;
    std::vector<int32_t> groupBase;
    std::vector<uint8_t> groupMasks;     // 16 bytes per group
    std::vector<int16_t> groupWeights;   // 8 lanes per tap and group
    // Fixed factors such as 1.5 (two source pixels to three) repeat one
    // pattern along the row: the first periodGroups groups (an even number)
    // describe it, each repetition reads periodSource bytes further on, and the
    // first periodicGroups groups of the row follow it; the kernels then walk
    // the pattern's small tables instead of the whole row's.
    int periodGroups = 0, periodSource = 0, periodicGroups = 0;
    // Nearest rows in chunks of 16 samples, one byte shuffle each, laid out
    // and repeated like the groups above.
    std::vector<int32_t> chunkBase;
    std::vector<uint8_t> chunkMasks;     // 16 bytes per chunk
    int periodChunks = 0, periodChunkSource = 0, periodicChunks = 0;

    int samples() const { return tgtWidth * bpp; }
    int firstSample() const { return firstColumn * bpp; }
    int endSample() const { return (lastColumn + 1) * bpp; }
};

// Builds the map from per-column positions e[j] (source column plus
// fraction). Returns false when out of memory.
bool buildColumnMap(ColumnMap& map, int kind, int bpp, int srcWidth, int tgtWidth,
                    const std::vector<double>& position, int firstColumn, int lastColumn);

// Horizontal results of one source row over the interpolated samples,
// kept for the (up to four) source rows that consecutive target rows share.
class RowCache {
public:
    bool reset(int samples);
    // Bilinear (kind 2) or cubic (kind 3) horizontal pass of source row `row`.
    const uint8_t* get(const ColumnMap& map, int64_t row, const uint8_t* src);

private:
    int64_t key_[4] = {-1, -1, -1, -1};
    std::vector<uint8_t> buf_[4];
};

// Instruction sets the kernels use: SSE2 is the baseline of the x86 builds,
// byte shuffles (SSSE3) and 256-bit units (AVX2) are chosen at run time where
// the processor has them. The tests step the level down to compare each path.
enum VectorLevel { kScalar = 0, kSse2 = 1, kSsse3 = 2, kAvx2 = 3 };
VectorLevel detectedVectorLevel();
// Sets the level, at most the detected one; returns the level in use.
VectorLevel setVectorLevel(VectorLevel level);
VectorLevel vectorLevel();
// On: the detected level; off: scalar code only.
void setVectorKernels(bool on);
// True when byte shuffles are in use (SSSE3 and up).
bool vectorKernels();

void nearestRow(const ColumnMap& map, const uint8_t* src, uint8_t* out);
// Bilinear row between source rows s0 and s1 (horizontal results h0, h1).
void bilinearRow(const ColumnMap& map, const uint8_t* h0, const uint8_t* h1, const uint8_t* s0,
                 const uint8_t* s1, int g, uint8_t* out);
// Bilinear row from one source row only: horizontal interpolation, edge
// columns copy the pixel reached.
void bilinearSingleRow(const ColumnMap& map, const uint8_t* h, const uint8_t* s, uint8_t* out);
// Cubic row from the horizontal results of tap rows s-1 ... s+2; edge columns
// average source rows s and s+1.
void cubicRow(const ColumnMap& map, const uint8_t* const h[4], const uint8_t* s0, const uint8_t* s1,
              int g, uint8_t* out);

}  // namespace pixresize
