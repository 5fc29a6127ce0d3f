/*
 * Maps each known section and key of the settings file, compared without regard to case, to a
 * package default and a check, and reads values through a caller's SettingsReader so that a
 * missing or bad value falls back for that key alone. FindRule looks a name pair up, with any of
 * RCURVE, GCURVE and BCURVE sharing one set of key rules. Valid applies a rule's check, and
 * ReadSetting combines the reader, the rule and the default. ReadScanParams builds the twelve scan
 * parameters from single ReadSetting calls plus the pixel-type fallback chain.
 */
#include "px/settings_keys.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>
#include <strings.h>

namespace px {
namespace {

// kAny accepts every value, kRange tests min..max inclusive, and kResolution accepts only 200,
// 300, 400 or 600; min and max matter only for kRange.
enum Check { kAny, kRange, kResolution };

struct KeyRule {
    const char* section;
    const char* key;  // nullptr: every key of the section
    int value;        // the package's default
    Check check;
    int min, max;
};

// The installed file's values; the ranges are what the scan can take.
const KeyRule kRules[] = {
    {"Scan Settings", "res", 200, kResolution, 0, 0},
    {"Scan Settings", "Unit", 0, kRange, 0, 2},
    {"Scan Settings", "PaperType", 3, kRange, 0, 3},
    {"RECT", "LEFT", 318, kAny, 0, 0},
    {"RECT", "TOP", 38, kAny, 0, 0},
    {"RECT", "RIGHT", 560, kAny, 0, 0},
    {"RECT", "BOTTOM", 376, kAny, 0, 0},
    {"AreaInPixel", "Flag", 0, kRange, 0, 1},
    {"AreaInPixel", "xPosInPixel", 0, kRange, 0, INT_MAX},
    {"AreaInPixel", "yPosInPixel", 0, kRange, 0, INT_MAX},
    {"AreaInPixel", "widthInPixel", 1680, kRange, 1, INT_MAX},
    {"AreaInPixel", "heightInPixel", 2340, kRange, 1, INT_MAX},
    {"AreaInPixel", "xPosInPixel1", 0, kRange, 0, INT_MAX},
    {"AreaInPixel", "yPosInPixel1", 0, kRange, 0, INT_MAX},
    {"AreaInPixel", "widthInPixel1", 1680, kRange, 1, INT_MAX},
    {"AreaInPixel", "heightInPixel1", 2340, kRange, 1, INT_MAX},
    {"PICADJUST", "ScanChannel", 0, kRange, 0, 3},
    {"IMAGE", "Smooth", 0, kRange, 0, 4},
    {"IMAGE", "Insert", 2, kRange, 1, 3},
    {"IMAGE", "BlackWhite", 4, kRange, 0, 255},
};

// The three curve sections share their keys.
const KeyRule kCurveRules[] = {
    {nullptr, "Light", 0, kAny, 0, 0},
    {nullptr, "Contrast", 0, kAny, 0, 0},
    {nullptr, "HighLight", 0, kRange, 0, 255},
    {nullptr, "Shadow", 0, kRange, 0, 255},
    {nullptr, "GAMMA", 10, kRange, 1, 1000},
};

bool IsCurveSection(const char* section)
{
    return strcasecmp(section, "RCURVE") == 0 || strcasecmp(section, "GCURVE") == 0 ||
           strcasecmp(section, "BCURVE") == 0;
}

// Profile files compare section and key names without regard to case.
const KeyRule* FindRule(const char* section, const char* key)
{
    // The curve table's section names are null, so it is searched by key alone and never reaches
    // the strcasecmp on section in the loop below.
    if (IsCurveSection(section)) {
        for (const KeyRule& r : kCurveRules)
            if (strcasecmp(r.key, key) == 0) return &r;
        return nullptr;
    }
    for (const KeyRule& r : kRules)
        if (strcasecmp(r.section, section) == 0 && strcasecmp(r.key, key) == 0) return &r;
    return nullptr;
}

// For example, res 250 fails kResolution and ReadSetting returns 200; GAMMA 0 in GCURVE fails
// 1..1000 and reads as 10.
bool Valid(const KeyRule& r, int v)
{
    switch (r.check) {
    case kResolution: return v == 200 || v == 300 || v == 400 || v == 600;
    case kRange: return v >= r.min && v <= r.max;
    default: return true;
    }
}

}  // namespace

bool ParseSettingsInt(const char* text, int* value)
{
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Rejects a sign with no digits ("-") and a sign followed by a blank ("- 5").
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        // Stopping at 2^31 keeps v from overflowing on long digit strings while still letting
        // "-2147483648" through; "2147483648" passes here but fails the range check after
        // negation.
        if (v > 2147483648LL) return false;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // Trailing blanks, tabs, CR and LF are accepted; any other character, as in "12abc", fails.
    if (*p) return false;
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

int SettingDefault(const char* section, const char* key)
{
    const KeyRule* r = FindRule(section, key);
    return r ? r->value : 0;
}

int ReadSetting(const SettingsReader& reader, const char* section, const char* key)
{
    const KeyRule* r = FindRule(section, key);
    int v = 0;
    // A key with no rule reads as 0 when missing and as its raw value otherwise.
    if (!reader.ReadInt(section, key, &v)) return r ? r->value : 0;
    return !r || Valid(*r, v) ? v : r->value;
}

int ReadPixelType(const SettingsReader& reader)
{
    int v = 0;
    // A pixelType of 5 falls through to PictureType; a PictureType of 7 gives colour (2), and with
    // neither key readable the result is grey (1).
    if (reader.ReadInt("Scan Settings", "pixelType", &v) && v >= 0 && v <= 2) return v;
    if (reader.ReadInt("Scan Settings", "PictureType", &v)) return v == 0 ? 0 : v == 1 ? 1 : 2;
    return 1;
}

int BitDepthOfPixelType(int pixelType) { return pixelType == 0 ? 1 : pixelType == 1 ? 8 : 24; }

ScanParams ReadScanParams(const SettingsReader& reader)
{
    ScanParams p;
    auto get = [&](const char* section, const char* key) { return ReadSetting(reader, section, key); };
    p.left = get("RECT", "LEFT");
    p.top = get("RECT", "TOP");
    p.right = get("RECT", "RIGHT");
    p.bottom = get("RECT", "BOTTOM");
    p.pixelType = ReadPixelType(reader);
    // The bit depth is never read from the file, so it cannot disagree with the pixel type.
    p.bitDepth = BitDepthOfPixelType(p.pixelType);
    p.resolution = get("Scan Settings", "res");
    // Flag passes through ReadSetting, so a Flag of 5 reads as its default 0 and the keys without
    // the trailing 1 are used.
    const bool application = get("AreaInPixel", "Flag") == 1;
    p.xPosInPixel = get("AreaInPixel", application ? "xPosInPixel1" : "xPosInPixel");
    p.yPosInPixel = get("AreaInPixel", application ? "yPosInPixel1" : "yPosInPixel");
    p.widthInPixel = get("AreaInPixel", application ? "widthInPixel1" : "widthInPixel");
    p.heightInPixel = get("AreaInPixel", application ? "heightInPixel1" : "heightInPixel");
    p.scanChannel = get("PICADJUST", "ScanChannel");
    return p;
}

}  // namespace px
