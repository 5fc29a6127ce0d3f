// Pages in every setting a user can pick, starting from the settings file the
// package ships: each page equals, row for row, the same pipeline run on the
// whole page at once, whatever blocks the scanner sends.
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "scan_fixture.h"

namespace pxtest {
namespace {

using namespace pxscan;

// Image types of the table: black and white with a fixed threshold and with
// the shipped automatic method, grey, colour.
enum Kind { kBwFixed, kBwShipped, kGrey, kColour };
const char* const kKindNames[] = {"bw_fixed", "bw_shipped", "grey", "colour"};

struct Pattern {
    const char* name;
    const char* blocks;  // the virtual scanner's block list
};
// Device lines of the pages below (300 rows): 301 at 200 and 400 dpi, 201 at 300 and 600.
const Pattern kPatterns[] = {
    {"usual", "64"},
    {"first_one_line", "1,64"},
    {"first_two_lines", "2,64"},
    {"small_and_large", "5,1,90,2,17,3,64"},
    {"last_only_the_dropped_line", "200,1"},
    {"whole_page", "100000"},
};

// The settings file of the package, as GetPrivateProfileInt reads it.
std::map<std::string, int> ShippedSettings()
{
    std::ifstream in(PX_SHIPPED_INI);
    EXPECT_TRUE(bool(in)) << PX_SHIPPED_INI;
    std::map<std::string, int> out;
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else if (line.find('=') != std::string::npos) {
            size_t eq = line.find('=');
            out[section + "/" + line.substr(0, eq)] = atoi(line.c_str() + eq + 1);
        }
    }
    return out;
}

typedef std::tuple<int, int, int, int, int> RefParam;  // resolution, kind, Insert, pattern, rows

class EveryPage : public ScanFixture, public ::testing::WithParamInterface<RefParam> {
protected:
    int Get(const char* section, const char* key)
    {
        auto it = host.ini.find(std::string(section) + "/" + key);
        return it == host.ini.end() ? 0 : it->second;
    }
};

TEST_P(EveryPage, EqualsTheWholePageReference)
{
    const int res = std::get<0>(GetParam());
    const Kind kind = Kind(std::get<1>(GetParam()));
    const int insert = std::get<2>(GetParam());
    const Pattern& pattern = kPatterns[std::get<3>(GetParam())];
    const int height = std::get<4>(GetParam());

    host.api = RealPixResize();
    host.ini = ShippedSettings();
    ASSERT_EQ(Get("IMAGE", "Insert"), 2);
    ASSERT_EQ(Get("IMAGE", "BlackWhite"), 4);
    PageSetup s;
    s.resolution = res;
    s.pixelType = kind == kColour ? 2 : kind == kGrey ? 1 : 0;
    s.x = Get("AreaInPixel", "xPosInPixel");
    s.y = Get("AreaInPixel", "yPosInPixel");
    s.width = Get("AreaInPixel", "widthInPixel");
    s.height = height;  // a band of the sheet keeps the table quick
    s.channel = Get("PICADJUST", "ScanChannel");
    s.rgbOrder = 2;
    s.insert = insert;
    s.threshold = kind == kBwFixed ? 128 : Get("IMAGE", "BlackWhite");
    host.Set("Scan Settings", "res", res);
    host.Set("Scan Settings", "pixelType", s.pixelType);
    host.Set("Scan Settings", "bitDepth", kind == kColour ? 24 : kind == kGrey ? 8 : 1);
    host.Set("AreaInPixel", "heightInPixel", s.height);
    host.Set("IMAGE", "Insert", insert);
    host.Set("IMAGE", "BlackWhite", s.threshold);
    Configure(std::string("pages=@test:1680x400;block=") + pattern.blocks);

    ASSERT_EQ(ScanStart(lib), 0) << Message();
    const size_t bpl = size_t(lib.info.bytesPerLine);
    std::vector<uint8_t> page(size_t(lib.info.imageBytes), 0xEE);
    std::vector<int> rowsPerRead;
    int r = 0;
    for (int i = 0; i < 100000 && r == 0; ++i) {
        uint32_t owed = uint32_t(lib.info.imageBytes - lib.info.bytesTransferred);
        uint32_t n = 0;
        r = ScanRead(lib, page.data() + lib.info.bytesTransferred, &n, s.rgbOrder);
        ASSERT_LE(n, owed);
        ASSERT_EQ(n % bpl, 0u);
        if (n) rowsPerRead.push_back(int(n / bpl));
    }
    ASSERT_EQ(r, 2) << Message();
    EXPECT_EQ(lib.info.bytesTransferred, lib.info.imageBytes);
    ScanStop(lib);

    const vscan::Image& sheet = host.model.SheetImage(0);
    std::vector<uint8_t> expected =
        kind == kBwShipped ? ThresholdInGroups(ExpectedGrey(sheet, s, ToneFor(s), host.api), s, rowsPerRead, host.api)
                           : ExpectedPage(sheet, s, ToneFor(s), host.api);
    ASSERT_EQ(page.size(), expected.size());
    int wrong = 0, first = -1;
    for (size_t row = 0; row * bpl < page.size(); ++row)
        if (!std::equal(page.begin() + row * bpl, page.begin() + (row + 1) * bpl, expected.begin() + row * bpl)) {
            if (first < 0) first = int(row);
            ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "of " << page.size() / bpl << " rows, the first wrong one " << first;
}

std::string RefName(const ::testing::TestParamInfo<RefParam>& i)
{
    const int height = std::get<4>(i.param);
    return std::to_string(std::get<0>(i.param)) + "_" + kKindNames[std::get<1>(i.param)] + "_insert" +
           std::to_string(std::get<2>(i.param)) + "_" + kPatterns[std::get<3>(i.param)].name +
           (height == 300 ? "" : "_rows" + std::to_string(height));
}

INSTANTIATE_TEST_SUITE_P(ShippedSettings, EveryPage,
                         ::testing::Combine(::testing::Values(200, 300, 400, 600),
                                            ::testing::Values(kBwFixed, kBwShipped, kGrey, kColour),
                                            ::testing::Values(1, 2, 3),
                                            ::testing::Range(0, int(sizeof kPatterns / sizeof kPatterns[0])),
                                            ::testing::Values(300)),
                         RefName);

// Enlarged pages whose height is not a multiple of three: 2/3 of it is not a
// whole number of device lines.
INSTANTIATE_TEST_SUITE_P(HeightsNotAMultipleOfThree, EveryPage,
                         ::testing::Combine(::testing::Values(300, 600),
                                            ::testing::Values(kBwFixed, kBwShipped, kGrey, kColour),
                                            ::testing::Values(1, 2, 3),
                                            ::testing::Range(0, int(sizeof kPatterns / sizeof kPatterns[0])),
                                            ::testing::Values(299, 301)),
                         RefName);

}  // namespace
}  // namespace pxtest
