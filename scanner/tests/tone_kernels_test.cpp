// The row kernels against a byte-by-byte reference: every length around the
// 64-sample groups, odd start offsets, in place, and the identity table that
// is skipped.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tone_kernels.h"

namespace {

using namespace pxscan;

// A named 256-entry lookup table, so a failing assertion can say which table it was.
struct TableCase {
    const char* name;
    std::vector<uint8_t> table;
};

// Builds the four tables every kernel test runs through: random bytes from a fixed seed, so a
// failure repeats on each run, the identity, its inverse, and an identity with one entry changed.
std::vector<TableCase> Tables()
{
    std::mt19937 rng(7);
    std::vector<uint8_t> random(256), identity(256), inverse(256), nearly(256);
    for (int i = 0; i < 256; ++i) {
        random[i] = uint8_t(rng());
        identity[i] = uint8_t(i);
        inverse[i] = uint8_t(255 - i);
        nearly[i] = uint8_t(i);
    }
    nearly[200] = 0;  // one entry off: not taken for the identity
    return {{"random", random}, {"identity", identity}, {"inverse", inverse}, {"nearly identity", nearly}};
}

// Returns n pseudo-random bytes; the same seed gives the same bytes, so each length n always sees
// the same input.
std::vector<uint8_t> Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Covers both paths of MapTable (the last argument picks scalar or vector), start offsets 0, 1 and
// 63, and every length from 0 to 200, for each table.
TEST(ToneKernels, MapMatchesTheTableForEveryLengthAndOffset)
{
    for (const TableCase& t : Tables()) {
        for (bool vector : {false, true}) {
            for (size_t offset : {0, 1, 63}) {
                for (size_t n = 0; n <= 200; ++n) {
                    std::vector<uint8_t> src = Noise(offset + n + 1, unsigned(n));
                    // Both buffers have one byte beyond offset + n and start filled with 0xEE, so
                    // the whole-vector compare catches any write before the offset or past the
                    // end.
                    std::vector<uint8_t> dst(offset + n + 1, 0xEE), expect(offset + n + 1, 0xEE);
                    for (size_t i = 0; i < n; ++i) expect[offset + i] = t.table[src[offset + i]];
                    MapTable(t.table.data(), src.data() + offset, dst.data() + offset, n, vector);
                    ASSERT_EQ(dst, expect) << t.name << " vector " << vector << " offset " << offset << " n " << n;
                    // In place.
                    std::vector<uint8_t> inPlace = src;
                    // Source and destination are the same pointer here.
                    MapTable(t.table.data(), inPlace.data() + offset, inPlace.data() + offset, n, vector);
                    for (size_t i = 0; i < n; ++i) ASSERT_EQ(inPlace[offset + i], expect[offset + i]) << t.name << " in place";
                    ASSERT_EQ(inPlace[offset + n], src[offset + n]) << "wrote past the end";
                }
            }
        }
    }
}

// Checks that ToneInterleave emits pixel i as the triplet ta[a[i]], tb[b[i]], tc[c[i]] for every
// width k from 0 to 200, on both paths.
TEST(ToneKernels, InterleaveMatchesThePlanesForEveryWidth)
{
    std::vector<TableCase> tables = Tables();
    for (size_t which = 0; which < tables.size(); ++which) {
        // The three planes through different tables, and all through the same one.
        const uint8_t* ta = tables[which].table.data();
        // tb comes from the next table in the list, wrapping at the end, so a and b go through
        // different tables while a and c share one.
        const uint8_t* tb = tables[(which + 1) % tables.size()].table.data();
        const uint8_t* tc = tables[which].table.data();
        for (bool vector : {false, true}) {
            for (size_t k = 0; k <= 200; ++k) {
                std::vector<uint8_t> planes = Noise(3 * k + 1, unsigned(k) + 99);
                // The planes start one byte into the buffer, so they are not at its start, and b
                // and c follow a contiguously with k bytes each.
                const uint8_t* a = planes.data() + 1;
                const uint8_t* b = a + k;
                const uint8_t* c = b + k;
                // The output buffer has 4 spare bytes that expect leaves at 0xEE, so any write
                // past 3 * k fails the compare.
                std::vector<uint8_t> out(3 * k + 4, 0xEE), expect(3 * k + 4, 0xEE);
                for (size_t i = 0; i < k; ++i) {
                    expect[3 * i] = ta[a[i]];
                    expect[3 * i + 1] = tb[b[i]];
                    expect[3 * i + 2] = tc[c[i]];
                }
                ToneInterleave(a, ta, b, tb, c, tc, k, out.data(), vector);
                ASSERT_EQ(out, expect) << tables[which].name << " vector " << vector << " k " << k;
            }
        }
    }
}

}  // namespace
