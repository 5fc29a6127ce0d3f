// The virtual scanner model on its own: configuration, pages, sampling,
// blocks, feeder, pace.
#include <gtest/gtest.h>

#include <chrono>
#include <stdio.h>

#include <string>
#include <vector>

#include "vscan/model.h"

namespace {

using vscan::Model;

// Each text gets a fresh Model, so one refusal cannot leave state behind for the next. Every
// refusal must also leave a non-empty reason in err.
TEST(Config, RejectsWhatItDoesNotUnderstand)
{
    const char* bad[] = {"pages", "color=1", "block=0", "block=x", "pace=-1", "rate=-1", "rate=1.5", "devices=px,12",
                         "calib=300", "state=asleep", "fault=melt@block1", "fault=jam@blockX",
                         "pages=@test:0x5", "sheets=-2", "sleep=sometimes", "pages=/no/such/file.bmp"};
    for (const char* text : bad) {
        Model m;
        std::string err;
        EXPECT_FALSE(m.Configure(text, &err)) << text;
        EXPECT_FALSE(err.empty()) << text;
    }
    Model m;
    std::string err;
    // Spaces around keys and values are tolerated, and so is a trailing ';'. Within one key, ','
    // separates list items, as with the two pages here. The accepted sheets=5 shows up directly in
    // SheetsLeft().
    EXPECT_TRUE(m.Configure(" pages=@test:10x10 , @test ; sheets=5;block=3; pace=0 ;devices=-,04b8:0001,px;"
                            "calib=0,0x03,1;state=busy:2,transient:1,calibready;fault=jam@block2,short;sleep=fast",
                            &err))
        << err;
    EXPECT_EQ(m.SheetsLeft(), 5);
}

std::vector<uint8_t> Bmp(int w, int h, int bits, bool topDown, const std::vector<uint8_t>& rows,
                         const std::vector<uint8_t>& palette = {})
{
    // Rows are padded to 4 bytes. For example, w=2 at 24 bits gives (48+31)/32*4 = 8 bytes, so
    // each rows24 row carries two zero pad bytes. The rows argument is appended as given and must
    // already match this stride.
    int stride = (w * bits + 31) / 32 * 4;
    // The pixel data starts after the 14-byte file header and the 40-byte info header (54 bytes),
    // plus the palette. Compression and the other header fields stay zero.
    uint32_t offset = uint32_t(54 + palette.size());
    uint32_t size = offset + uint32_t(stride * h);
    std::vector<uint8_t> f(offset, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, size);
    put32(10, offset);
    put32(14, 40);
    put32(18, uint32_t(w));
    // A negative height marks a top-down image, with its first stored row at the top.
    put32(22, uint32_t(topDown ? -h : h));
    f[26] = 1;
    f[28] = uint8_t(bits);
    std::copy(palette.begin(), palette.end(), f.begin() + 54);
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const char* name)
{
    // The process id in the name keeps test processes running at the same time from writing to the
    // same file.
    std::string path = std::string("/tmp/vscan_") + std::to_string(getpid()) + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

TEST(Bmp, ReadsTheUsualKinds)
{
    // 2x2, 24-bit, bottom-up: the last row in the file is the top row.
    std::vector<uint8_t> rows24 = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    vscan::Image img;
    std::string err;
    ASSERT_TRUE(vscan::LoadBmp(WriteTemp(Bmp(2, 2, 24, false, rows24), "a.bmp"), &img, &err)) << err;
    // The file is bottom-up, so its second row (7..12) becomes the top row. Each stored B,G,R
    // triple comes out as R,G,B: 7,8,9 becomes 9,8,7.
    EXPECT_EQ(img.rgb, (std::vector<uint8_t>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    ASSERT_TRUE(vscan::LoadBmp(WriteTemp(Bmp(2, 2, 24, true, rows24), "b.bmp"), &img, &err));
    // In top-down order the first stored pixel 1,2,3 is the top-left one, so its red byte is 3.
    EXPECT_EQ(img.rgb[0], 3);
    // 8-bit palette and 1-bit.
    std::vector<uint8_t> pal(256 * 4, 0);
    // Palette entries are stored B,G,R,reserved, so index 5 reads back as RGB 70,60,50.
    pal[5 * 4 + 0] = 50, pal[5 * 4 + 1] = 60, pal[5 * 4 + 2] = 70;
    ASSERT_TRUE(vscan::LoadBmp(WriteTemp(Bmp(1, 1, 8, false, {5, 0, 0, 0}, pal), "c.bmp"), &img, &err));
    EXPECT_EQ(img.rgb, (std::vector<uint8_t>{70, 60, 50}));
    std::vector<uint8_t> pal1 = {0, 0, 0, 0, 255, 255, 255, 0};
    // 0xA0 is 1010 0000 in binary. Pixels are taken from the most significant bit, giving indices
    // 1,0,1, which map to white, black, white through pal1.
    ASSERT_TRUE(vscan::LoadBmp(WriteTemp(Bmp(3, 1, 1, false, {0xA0, 0, 0, 0}, pal1), "d.bmp"), &img, &err));
    EXPECT_EQ(img.rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 255}));
    // Truncated data and wrong magic are refused with a reason.
    std::vector<uint8_t> cut = Bmp(2, 2, 24, false, rows24);
    // Dropping 3 bytes leaves less pixel data than the header promises.
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(vscan::LoadBmp(WriteTemp(cut, "e.bmp"), &img, &err));
    EXPECT_NE(err.find("truncated"), std::string::npos);
    // This check looks only at the refusal, not at the reason's text.
    cut[0] = 'X';
    EXPECT_FALSE(vscan::LoadBmp(WriteTemp(cut, "f.bmp"), &img, &err));
}

// Drives the scanner side directly, as the device library would.
struct Device {
    Model m;
    // These are the handles from Open on the three device names. Commands go to the base name,
    // status to "\2" and image data to "\3".
    intptr_t cmd = 0, status = 0, image = 0;
    explicit Device(const std::string& text)
    {
        std::string err;
        EXPECT_TRUE(m.Configure(text, &err)) << err;
        cmd = m.Open("\\\\.\\Usbscan0");
        status = m.Open("\\\\.\\Usbscan0\\2");
        image = m.Open("\\\\.\\Usbscan0\\3");
    }
    void Send(std::vector<uint8_t> b)
    {
        uint32_t n;
        ASSERT_TRUE(m.Write(cmd, b.data(), uint32_t(b.size()), &n));
    }
    std::vector<uint8_t> Status()
    {
        std::vector<uint8_t> raw(8);
        uint32_t n;
        EXPECT_TRUE(m.Read(status, raw.data(), 8, &n));
        return raw;
    }
    uint32_t Available()
    {
        auto r = Status();
        // Bytes 4..7 of the 8-byte status are the announced block size, read little-endian.
        return uint32_t(r[4] | r[5] << 8 | r[6] << 16 | r[7] << 24);
    }
    std::vector<uint8_t> Block()
    {
        std::vector<uint8_t> b(Available());
        uint32_t n = 0;
        // The read asks for exactly the announced size, and the vector is then trimmed to what
        // actually arrived.
        EXPECT_TRUE(m.Read(image, b.data(), uint32_t(b.size()), &n));
        b.resize(n);
        return b;
    }
};

TEST(Device, GreyAndColourLinesHonourWindowChannelAndMode)
{
    vscan::Image page;
    page.width = 4, page.height = 3;
    // Page pixel i has RGB i, 100+i, 200+i, so every channel value identifies its pixel.
    for (int i = 0; i < 12; ++i) page.rgb.insert(page.rgb.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
    Device d("block=2;extra=0");
    d.m.SetPages({page, page});
    // 200 dpi, grey from green, window x 1 (plus the 30 margin), width 2, y 1, height 2.
    d.Send({0x1A, 0x55, 8, 0});
    d.Send({0x1A, 0x53, 0, 8, 0});
    d.Send({0x1A, 0x54, 0, 1, 0, 0});
    // The window is x 31-30=1, width 2, y 1, height 2. It covers pixels 5, 6, 9 and 10 of the
    // 4-wide page, whose green values 105, 106, 109 and 110 are the grey bytes. Two lines fit in
    // one block of 2, so the first block is also the last.
    d.Send({0x1A, 0x52, 31, 0, 2, 0, 1, 0, 2, 0});
    d.Send({0x1A, 0x40, 0x01});
    auto st = d.Status();
    EXPECT_EQ(st[0], 0x20);
    EXPECT_EQ(st[2], 0x02 | 0x04);  // feed started, and this block ends the page
    EXPECT_EQ(d.Block(), (std::vector<uint8_t>{105, 106, 109, 110}));
    EXPECT_EQ(d.Status()[0], 0x08);  // the next sheet waits
    // 400 dpi colour: each page pixel is doubled; planes R, G, B per line;
    // beyond the page the scanner sees white.
    d.Send({0x1A, 0x55, 16, 0});
    d.Send({0x1A, 0x53, 1, 8, 0});
    // At 400 dpi, x = 64-58 = 6 scan pixels, which is page column 3. Y 5 halves to page row 2,
    // giving pixel 11. Scan pixels 6 and 7 both show it (values 11, 111, 211), and scan pixel 8
    // falls at page column 4, past the 4-wide page, so it reads 255.
    d.Send({0x1A, 0x52, 58 + 6, 0, 3, 0, 5, 0, 1, 0});
    d.Send({0x1A, 0x40, 0x01});
    EXPECT_EQ(d.Block(), (std::vector<uint8_t>{11, 11, 255, 111, 111, 255, 211, 211, 255}));
    EXPECT_EQ(d.Status()[0], 0x02);  // feeder empty
    // Five commands for the first window and four for the second are all logged.
    EXPECT_EQ(d.m.Commands().size(), 9u);
}

TEST(Device, BlocksAnnounceTheirSizeAndTheLastIsFlagged)
{
    // With a 10-pixel-wide window, 40 page lines plus extra=1 give 41 lines, that is 410 bytes.
    // Blocks of 16 lines then split this as 160, 160 and 90.
    Device d("pages=@test:40x40,@test:40x40;block=16;extra=1");
    d.Send({0x1A, 0x55, 8, 0});
    d.Send({0x1A, 0x53, 0, 8, 0});
    d.Send({0x1A, 0x52, 30, 0, 10, 0, 0, 0, 40, 0});
    d.Send({0x1A, 0x40, 0x01});
    std::vector<size_t> sizes;
    for (int i = 0; i < 3; ++i) {
        bool last = d.Status()[2] & 0x04;
        sizes.push_back(d.Block().size());
        EXPECT_EQ(last, i == 2);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{160, 160, 90}));  // 41 lines of 10
    EXPECT_EQ(d.Available(), 0u);
    // One of the two configured sheets has been fed.
    EXPECT_EQ(d.m.SheetsLeft(), 1);
    // Every sheet of generated pages differs.
    EXPECT_NE(d.m.SheetImage(0).rgb, d.m.SheetImage(1).rgb);
}

TEST(Device, PaceHoldsDataBack)
{
    Device d("pages=@test:40x40;block=10;pace=1");
    d.Send({0x1A, 0x52, 30, 0, 10, 0, 0, 0, 40, 0});
    d.Send({0x1A, 0x40, 0x01});
    // pace=1 with block=10 keeps the first block unannounced while the status still reports 0x20.
    EXPECT_EQ(d.Available(), 0u);  // ten lines take ten seconds
    EXPECT_EQ(d.Status()[0], 0x20);
    Device fast("pages=@test:40x40;block=10");
    fast.Send({0x1A, 0x52, 30, 0, 10, 0, 0, 0, 40, 0});
    fast.Send({0x1A, 0x40, 0x01});
    // Without pace, the first 10-line block of 10-byte lines (100 bytes) is announced at once.
    EXPECT_EQ(fast.Available(), 100u);
}

// The link rate delays the image reads, not the data: a block is announced at once and its
// read returns once its bytes have crossed (200000 bytes at 1 MB/s: 0.2 s, and not less).
TEST(Device, RateHoldsImageReadsForTheirBytes)
{
    Device d("pages=@test:2000x200;block=100;rate=1");
    // The width is 0x07D0 = 2000 pixels, so a 100-line block is 2000 × 100 = 200000 bytes.
    d.Send({0x1A, 0x52, 30, 0, 0xD0, 0x07, 0, 0, 200, 0});
    d.Send({0x1A, 0x40, 0x01});
    EXPECT_EQ(d.Available(), 200000u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.Block().size(), 200000u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(Device, VanishingDeviceFailsEverything)
{
    Device d("pages=@test:40x40;block=10;fault=vanish@block2");
    d.Send({0x1A, 0x52, 30, 0, 10, 0, 0, 0, 40, 0});
    d.Send({0x1A, 0x40, 0x01});
    // The first block still arrives in full. After it, status reads, command writes and new opens
    // all fail, and a failed Open returns 0.
    EXPECT_EQ(d.Block().size(), 100u);
    std::vector<uint8_t> raw(8);
    uint32_t n;
    EXPECT_FALSE(d.m.Read(d.status, raw.data(), 8, &n));
    EXPECT_FALSE(d.m.Write(d.cmd, raw.data(), 2, &n));
    EXPECT_EQ(d.m.Open("\\\\.\\Usbscan0"), 0);
}

}  // namespace
