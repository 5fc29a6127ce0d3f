// BMP output: header bytes, row padding, and the files read back by an
// independent reader (Pillow, else ImageMagick) where one is installed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>
#include <string>

#include "api.h"
#include "util.h"

namespace {

// On Windows the file lands in the working directory; elsewhere it goes under TMPDIR, or /tmp when
// that is unset, with the process id in the name so two runs at once do not write the same file.
std::string tempPath(const char* name)
{
#ifdef _WIN32
    return std::string("pixresize_") + name;
#else
    const char* dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/pixresize_" + std::to_string(getpid()) + "_" + name;
#endif
}

// A file that cannot be opened reads as an empty vector, which is what OtherDepthsLeaveAnEmptyFile
// and the size checks rely on.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened to uint32_t before the shift by 24, since a promoted int byte of 128
    // or more shifted that far would overflow.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

// Only the fields that differ between tests; checkHeader holds the rest to fixed values.
struct Header {
    uint32_t fileSize, offset, width, height;
    uint16_t bits;
    uint32_t imageSize, ppm;
};

void checkHeader(const std::vector<uint8_t>& f, const Header& h)
{
    // The ASSERT leaves only this helper, so each caller follows with its own size check before
    // indexing past the header.
    ASSERT_GE(f.size(), 54u);
    EXPECT_EQ('B', f[0]);
    EXPECT_EQ('M', f[1]);
    EXPECT_EQ(h.fileSize, le32(f, 2));
    EXPECT_EQ(0u, le32(f, 6)) << "reserved words";
    EXPECT_EQ(h.offset, le32(f, 10));
    EXPECT_EQ(40u, le32(f, 14));
    EXPECT_EQ(h.width, le32(f, 18));
    EXPECT_EQ(h.height, le32(f, 22));
    EXPECT_EQ(1, le16(f, 26));
    EXPECT_EQ(h.bits, le16(f, 28));
    EXPECT_EQ(0u, le32(f, 30)) << "no compression";
    EXPECT_EQ(h.imageSize, le32(f, 34));
    EXPECT_EQ(h.ppm, le32(f, 38));
    EXPECT_EQ(h.ppm, le32(f, 42));
    EXPECT_EQ(0u, le32(f, 46));
    EXPECT_EQ(0u, le32(f, 50));
}

// "width height r,g,b r,g,b ..." of the picture, top row first, from an
// independent reader; empty when none is installed.
std::string readBack(const std::string& path)
{
#ifdef _WIN32
    (void)path;
    return std::string();
#else
    std::string cmd;
    // Pillow is preferred and ImageMagick is the fallback; the path goes inside single quotes for
    // the shell.
    if (system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
        cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
              "print(im.size[0], im.size[1], ' '.join('%d,%d,%d' % p for p in im.getdata()))\" '" + path + "'";
    } else if (system("command -v convert >/dev/null 2>&1") == 0) {
        // identify supplies width and height, and sed keeps the r,g,b triple of every pixel line
        // of the txt: listing.
        cmd = "w=$(identify -format '%w %h' '" + path + "') && echo \"$w\" $(convert '" + path +
              "' -type TrueColor -depth 8 txt:- | sed -n 's/.*(\\([0-9]*\\),\\([0-9]*\\),\\([0-9]*\\)).*/\\1,\\2,\\3/p')";
    } else {
        return std::string();
    }
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
#endif
}

TEST(SaveBmpToFile, GreyWithStrideNotAMultipleOfFour)
{
    // 3 pixels, stride 3: each row is followed by one zero byte.
    Image img = grey({{10, 20, 30}, {40, 50, 60}});
    ImageBlock b = img.block();
    const std::string path = tempPath("grey.bmp");
    ASSERT_EQ(1, pix().saveBmp(&b, path.c_str()));
    std::vector<uint8_t> f = readFile(path);
    // The pixels start at 1078, which is the 54 header bytes plus 256 palette entries of four
    // bytes each.
    checkHeader(f, {6 + 1078, 1078, 3, 2, 8, 6, 2834});
    ASSERT_EQ(1078u + 8u, f.size());
    for (int i = 0; i < 256; ++i) {
        // The grey palette maps entry i to blue, green and red all equal to i, with a zero fourth
        // byte.
        ASSERT_EQ(i, f[54 + 4 * i]);
        ASSERT_EQ(i, f[55 + 4 * i]);
        ASSERT_EQ(i, f[56 + 4 * i]);
        ASSERT_EQ(0, f[57 + 4 * i]);
    }
    // Each stored row is padded to four bytes: three pixels and one zero.
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 0, 40, 50, 60, 0}), std::vector<uint8_t>(f.begin() + 1078, f.end()));
    std::string seen = readBack(path);
    if (!seen.empty()) {
        // BMP stores rows bottom up while the reader lists the top row first, so the second stored
        // row, 40 50 60, comes first.
        EXPECT_EQ("3 2 40,40,40 50,50,50 60,60,60 10,10,10 20,20,20 30,30,30", seen);
    }
    remove(path.c_str());
}

TEST(SaveBmpToFile, ColourInOnePiece)
{
    // Stride 8 for 2 pixels: written as the byte count, in one piece; blue, green, red.
    Image img(2, 2, 24, 8);
    const uint8_t px[16] = {255, 0, 0, 0, 255, 0, 7, 7, 0, 0, 255, 1, 2, 3, 9, 9};
    std::copy(px, px + 16, img.pixels.begin());
    ImageBlock b = img.block();
    const std::string path = tempPath("colour.bmp");
    ASSERT_EQ(1, pix().saveBmp(&b, path.c_str()));
    std::vector<uint8_t> f = readFile(path);
    // Without a palette the pixels start right after the 54-byte header, and the resolution fields
    // are expected to be 0 here.
    checkHeader(f, {16 + 54, 54, 2, 2, 24, 16, 0});
    ASSERT_EQ(70u, f.size());
    EXPECT_EQ(std::vector<uint8_t>(px, px + 16), std::vector<uint8_t>(f.begin() + 54, f.end()));
    std::string seen = readBack(path);
    if (!seen.empty()) {
        // Blue-green-red bytes read back as red-green-blue: the top row is the second stored row,
        // so bytes 0,0,255 give 255,0,0 and 1,2,3 give 3,2,1.
        EXPECT_EQ("2 2 255,0,0 3,2,1 0,0,255 0,255,0", seen);
    }
    remove(path.c_str());
}

TEST(SaveBmpToFile, BlackAndWhite)
{
    // 9 pixels, stride 4: black and white colour table, rows as they are.
    Image img(9, 2, 1, 4);
    const uint8_t px[8] = {0xA5, 0x80, 0, 0, 0x0F, 0x00, 0, 0};
    std::copy(px, px + 8, img.pixels.begin());
    ImageBlock b = img.block();
    const std::string path = tempPath("bw.bmp");
    ASSERT_EQ(1, pix().saveBmp(&b, path.c_str()));
    std::vector<uint8_t> f = readFile(path);
    // The offset 62 is the 54 header bytes plus two palette entries.
    checkHeader(f, {8 + 62, 62, 9, 2, 1, 8, 2834});
    ASSERT_EQ(70u, f.size());
    // Entry 0 is black and entry 1 white, so a set bit reads as white.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}), std::vector<uint8_t>(f.begin() + 54, f.begin() + 62));
    EXPECT_EQ(std::vector<uint8_t>(px, px + 8), std::vector<uint8_t>(f.begin() + 62, f.end()));
    std::string seen = readBack(path);
    if (!seen.empty()) {
        const std::string w = "255,255,255", k = "0,0,0";
        // The top row is the second stored one: 0x0F gives four black then four white, and the
        // high bit of 0x00 gives black; the bottom row 0xA5 reads white black white black black
        // white black white, and 0x80 adds one white.
        EXPECT_EQ("9 2 " + k + " " + k + " " + k + " " + k + " " + w + " " + w + " " + w + " " + w + " " + k + " " +
                      w + " " + k + " " + w + " " + k + " " + k + " " + w + " " + k + " " + w + " " + w,
                  seen);
    }
    remove(path.c_str());
}

TEST(SaveBmpToFile, OtherDepthsLeaveAnEmptyFile)
{
    Image img(2, 2, 8);
    ImageBlock b = img.block();
    b.bits = 16;
    const std::string path = tempPath("other.bmp");
    // A depth other than 1, 8 or 24 is still answered with 1, but the file is expected to hold no
    // bytes.
    ASSERT_EQ(1, pix().saveBmp(&b, path.c_str()));
    EXPECT_TRUE(readFile(path).empty());
    remove(path.c_str());
}

TEST(SaveBmpToFile, Refusals)
{
    Image img = grey({{1, 2, 3, 4}, {5, 6, 7, 8}});
    const std::string path = tempPath("refused.bmp");
    // Each case breaks a single field of an otherwise valid 4 by 2 grey block; byte count 7 falls
    // one short of the 8 bytes the two rows of stride 4 need.
    struct Case {
        const char* what;
        void (*breakIt)(ImageBlock& b);
    } cases[] = {
        {"no data", [](ImageBlock& b) { b.data = nullptr; }},
        {"width 0", [](ImageBlock& b) { b.width = 0; }},
        {"negative height", [](ImageBlock& b) { b.height = -2; }},
        {"stride shorter than a row", [](ImageBlock& b) { b.stride = 3; }},
        {"byte count short of the rows", [](ImageBlock& b) { b.byteCount = 7; }},
    };
    for (const Case& c : cases) {
        ImageBlock b = img.block();
        c.breakIt(b);
        EXPECT_EQ(0, pix().saveBmp(&b, path.c_str())) << c.what;
    }
    ImageBlock b = img.block();
    EXPECT_EQ(0, pix().saveBmp(nullptr, path.c_str()));
    EXPECT_EQ(0, pix().saveBmp(&b, nullptr));
    // The directory does not exist, so the file cannot be opened and the call must report 0.
    EXPECT_EQ(0, pix().saveBmp(&b, tempPath("no-such-dir/x.bmp").c_str())) << "cannot create";
    // Removes the file should any refused call have created it.
    remove(path.c_str());
}

}  // namespace
