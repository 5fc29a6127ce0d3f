/*
 * Checks the fixed-point conversion's rounding and clamping, the bytes per scan line for each
 * pixel type, and the sizes and offsets of the shared scan records.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "px/fix32.h"
#include "px/scan_records.h"

TEST(Fix32, RoundsHalfUpThenTruncates)
{
    // Truncation is toward zero, so negative values come out 1/65536 above the exact value.
    struct Case {
        double value;
        int16_t whole;
        uint16_t frac;
    } cases[] = {
        {0.0, 0, 0},          {1.0, 1, 0},           {8.5, 8, 0x8000},      {22.0 + 33.0 / 65536, 22, 33},
        {0.1, 0, 6554},       {99.99, 99, 64881},    {-1000.0, -1000, 1},   {-0.5, -1, 0x8001},
        {300.0, 300, 0},      {1e12, 32767, 0xFFFF}, {-1e12, -32768, 0},
    };
    // Out-of-range values clamp: 1e12 gives the largest parts (32767, 0xFFFF) and -1e12 the
    // smallest (-32768, 0).
    for (const Case& c : cases) {
        px::Fix32Parts p = px::FloatToFix32Parts(c.value);
        EXPECT_EQ(p.whole, c.whole) << c.value;
        EXPECT_EQ(p.frac, c.frac) << c.value;
    }
    EXPECT_DOUBLE_EQ(px::Fix32PartsToFloat(8, 0x8000), 8.5);
    EXPECT_DOUBLE_EQ(px::Fix32PartsToFloat(-1, 0x8000), -0.5);
}

TEST(ScanRecords, BytesPerLineByPixelType)
{
    struct Case {
        // The cases fit this rule: type 0 packs 8 pixels per byte, type 1 uses one byte per pixel
        // and type 2 three, and each row is padded to a multiple of 4 bytes. For example, 33
        // pixels of type 0 need 5 bytes, padded to 8; 101 of type 1 pad to 104.
        int width, pixelType, expected;
    } cases[] = {{1, 0, 4}, {32, 0, 4}, {33, 0, 8}, {1, 2, 4}, {5, 1, 8}, {1680, 1, 1680}, {1680, 2, 5040}, {101, 1, 104}};
    for (const Case& c : cases) EXPECT_EQ(px_bytes_per_line(c.width, c.pixelType), c.expected) << c.width << "/" << c.pixelType;
}

TEST(ScanRecords, LayoutOfTheSharedRecords)
{
    EXPECT_EQ(sizeof(ScanParams), 48u);
    EXPECT_EQ(sizeof(ScanInfo), 292u);
    EXPECT_EQ(offsetof(ScanInfo, message), 28u);
    EXPECT_EQ(sizeof(DeviceStatus), 8u);
    EXPECT_EQ(offsetof(DeviceStatus, available), 4u);
#if !defined(__LP64__) && !defined(_WIN64)
    EXPECT_EQ(offsetof(ImageBlock, rowTable), 20u);
    EXPECT_EQ(sizeof(ImageBlock), 28u);
#endif
}
