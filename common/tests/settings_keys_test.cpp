/*
 * Tests how scanner settings are parsed and defaulted. An in-memory TextFile stands in for the
 * profile file, so each key's text can be set directly. The tests cover ParseSettingsInt's
 * whole-decimal rule, the per-key fallback to package defaults in ReadSetting and ReadScanParams,
 * how the pixel type fixes the bit depth, the area chosen by Flag, and SettingsPathFor's choice
 * between the installed and the temporary path.
 */
#include <gtest/gtest.h>

#include <map>
#include <string.h>

#include <string>

#include "px/settings_keys.h"
#include "px/settings_path.h"

namespace {

// A settings file as raw key texts; ReadInt parses them as the Windows reader does.
class TextFile : public px::SettingsReader {
public:
    std::map<std::string, std::string> keys;  // "section/key" -> text
    bool ReadInt(const char* section, const char* key, int* value) const override
    {
        // Lookup joins section and key with a slash. A missing entry fails the same way as an
        // unparsable one.
        auto it = keys.find(std::string(section) + "/" + key);
        return it != keys.end() && px::ParseSettingsInt(it->second.c_str(), value);
    }
};

}  // namespace

TEST(SettingsKeys, ParseTakesOnlyWholeDecimalIntegers)
{
    // The full int range is accepted, while 2147483648 and longer digit runs fail. Surrounding
    // blanks and a leading sign are allowed; fractions, trailing letters, a bare sign and non-text
    // bytes are not.
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"300", true, 300},     {" -12 ", true, -12},        {"+7", true, 7},           {"0", true, 0},
        {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"", false, 0},         {"  ", false, 0},            {"12abc", false, 0},       {"abc", false, 0},
        {"3.5", false, 0},      {"2147483648", false, 0},    {"99999999999999", false, 0},
        {"\x01\xff\x7f", false, 0}, {"-", false, 0},
    };
    for (const Case& c : cases) {
        // The -99 sentinel is compared only on success, so a failed parse may leave v either way.
        int v = -99;
        EXPECT_EQ(px::ParseSettingsInt(c.text, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(SettingsKeys, AMissingOrBinaryFileGivesThePackageDefaults)
{
    TextFile empty;
    TextFile binary;  // what a profile reader finds in a file of noise: texts that are no numbers
    for (const char* k : {"Scan Settings/res", "Scan Settings/pixelType", "Scan Settings/PictureType",
                          "AreaInPixel/widthInPixel", "AreaInPixel/heightInPixel", "AreaInPixel/Flag"})
        binary.keys[k] = "\x8f\x01\xfe";
    for (const TextFile* file : {&empty, &binary}) {
        ScanParams p = px::ReadScanParams(*file);
        // 200, 1680 and 2340 match the res, width and height defaults, and 318 the RECT LEFT
        // default, from the per-key test. memcmp requires every byte of the record to match.
        const ScanParams expected = {318, 38, 560, 376, 1, 8, 200, 0, 0, 1680, 2340, 0};
        EXPECT_EQ(0, memcmp(&p, &expected, sizeof p));
    }
}

TEST(SettingsKeys, EachKeyFallsBackOnItsOwn)
{
    // Only the broken key takes its default; its neighbours keep the file's values.
    struct Case {
        const char* section;
        const char* key;
        const char* text;
        int expected;
    } cases[] = {
        {"Scan Settings", "res", "300", 300},     {"Scan Settings", "res", "250", 200},
        {"Scan Settings", "res", "0", 200},       {"Scan Settings", "res", "600", 600},
        {"AreaInPixel", "widthInPixel", "0", 1680}, {"AreaInPixel", "widthInPixel", "-5", 1680},
        {"AreaInPixel", "widthInPixel", "900", 900}, {"AreaInPixel", "heightInPixel", "", 2340},
        {"AreaInPixel", "xPosInPixel", "-1", 0},  {"AreaInPixel", "Flag", "7", 0},
        {"IMAGE", "Insert", "0", 2},              {"IMAGE", "Insert", "3", 3},
        {"IMAGE", "BlackWhite", "300", 4},        {"IMAGE", "BlackWhite", "128", 128},
        {"IMAGE", "Smooth", "9", 0},              {"PICADJUST", "ScanChannel", "4", 0},
        {"GCURVE", "GAMMA", "0", 10},             {"bcurve", "gamma", "14", 14},
        {"RCURVE", "Shadow", "300", 0},           {"RCURVE", "Light", "-40", -40},
        {"RECT", "LEFT", "x", 318},               {"Scan Settings", "PaperType", "2", 2},
        {"Scan Settings", "Size", "3", 3},        {"Scan Settings", "Size", "big", 0},
    };
    for (const Case& c : cases) {
        TextFile file;
        file.keys[std::string(c.section) + "/" + c.key] = c.text;
        EXPECT_EQ(px::ReadSetting(file, c.section, c.key), c.expected) << c.section << "/" << c.key << "=" << c.text;
    }

    TextFile file;
    file.keys["Scan Settings/res"] = "300";
    file.keys["AreaInPixel/widthInPixel"] = "0";
    file.keys["AreaInPixel/heightInPixel"] = "1200";
    ScanParams p = px::ReadScanParams(file);
    EXPECT_EQ(p.resolution, 300);
    EXPECT_EQ(p.widthInPixel, 1680);
    EXPECT_EQ(p.heightInPixel, 1200);
}

TEST(SettingsKeys, TheBitDepthAlwaysFollowsThePixelType)
{
    // pixelType is what the scan produces; PictureType only stands in when it is unusable.
    struct Case {
        const char* pixelType;    // nullptr: missing
        const char* pictureType;  // nullptr: missing
        const char* bitDepth;
        int type, depth;
    } cases[] = {
        {"0", "1", "8", 0, 1},        {"1", "0", "48", 1, 8},      {"2", "2", "16", 2, 24},
        {"1", "2", "24", 1, 8},       {nullptr, "7", nullptr, 2, 24}, {nullptr, "0", "24", 0, 1},
        {"9", "1", "1", 1, 8},        {"junk", nullptr, "24", 1, 8}, {nullptr, nullptr, "1", 1, 8},
        {"-1", "0", nullptr, 0, 1},
    };
    // The bitDepth text never changes the depth, which is 1, 8 or 24 for types 0, 1 and 2. A
    // missing or invalid pixelType takes the type from PictureType; with both absent the type is
    // 1.
    for (const Case& c : cases) {
        TextFile file;
        if (c.pixelType) file.keys["Scan Settings/pixelType"] = c.pixelType;
        if (c.pictureType) file.keys["Scan Settings/PictureType"] = c.pictureType;
        if (c.bitDepth) file.keys["Scan Settings/bitDepth"] = c.bitDepth;
        ScanParams p = px::ReadScanParams(file);
        EXPECT_EQ(p.pixelType, c.type) << (c.pixelType ? c.pixelType : "-") << "/" << (c.pictureType ? c.pictureType : "-");
        EXPECT_EQ(p.bitDepth, c.depth);
    }
}

TEST(SettingsKeys, FlagOneSelectsTheApplicationWindow)
{
    TextFile file;
    // With Flag 1 the keys with suffix 1 are read, so the plain xPosInPixel 5 and width 500 are
    // ignored.
    file.keys["AreaInPixel/Flag"] = "1";
    file.keys["AreaInPixel/xPosInPixel"] = "5";
    file.keys["AreaInPixel/widthInPixel"] = "500";
    file.keys["AreaInPixel/xPosInPixel1"] = "40";
    file.keys["AreaInPixel/widthInPixel1"] = "0";  // broken: the package's width
    ScanParams p = px::ReadScanParams(file);
    EXPECT_EQ(p.xPosInPixel, 40);
    EXPECT_EQ(p.widthInPixel, 1680);
    EXPECT_EQ(p.heightInPixel, 2340);
}

TEST(SettingsLocation, AdministratorsUseTheInstalledFileOthersTheirTemporaryCopy)
{
    const char installed[] = "C:\\windows\\twain_32\\PX-4470R\\PX-4470R.ini";
    // Worked sizes: "C:\temp\\PX-4470R.ini" is 21 characters, so room 22 fits it with the
    // terminator and 21 fails. The 41-character installed path does not fit in 20.
    struct Case {
        bool administrator;
        const char* temp;
        size_t room;
        const char* expected;  // nullptr: does not fit
    } cases[] = {
        {true, "C:\\temp\\", 260, installed},
        {false, "C:\\temp\\", 260, "C:\\temp\\\\PX-4470R.ini"},  // the doubled backslash Windows accepts
        {false, "C:\\Users\\u\\AppData\\Local\\Temp\\", 260, "C:\\Users\\u\\AppData\\Local\\Temp\\\\PX-4470R.ini"},
        {false, "C:\\temp\\", 22, "C:\\temp\\\\PX-4470R.ini"},
        {false, "C:\\temp\\", 21, nullptr},
        {true, "", 20, nullptr},
    };
    for (const Case& c : cases) {
        char out[260];
        // Filling with 'x' means a missing terminator would show up as a string mismatch.
        memset(out, 'x', sizeof out);
        const bool ok = px::SettingsPathFor(c.administrator, installed, c.temp, out, c.room);
        EXPECT_EQ(ok, c.expected != nullptr) << c.administrator << " " << c.temp << " " << c.room;
        if (ok) {
            EXPECT_STREQ(out, c.expected);
        }
    }
}
