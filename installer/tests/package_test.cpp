// The driver package files: the INF's facts the installer and Windows rely
// on, and a sound value for every key of the installed settings file.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "install_core.h"

namespace {

// Reads a package file whole from PX_PACKAGE_DIR in binary mode, so the INF's UTF-16 bytes and CR
// LF pairs arrive unchanged. A missing file gives an empty string, not an error, and the callers'
// size and content checks then fail on it.
std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(PX_PACKAGE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each byte passes through unsigned char, so bytes above 0x7F (the UTF-8 of the Chinese texts)
// never reach tolower as negative values. In the C locale they come back unchanged.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Strips spaces, tabs, CR and LF from both ends; "  a=b \r" gives "a=b", and an all-blank line
// gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Sections (lower-case names) with their lines, comments and blank lines dropped.
using Sections = std::map<std::string, std::vector<std::string>>;

// Lines before the first header are kept under the empty section name "". A comment is only a line
// whose first character after trimming is ';', so a trailing "; note" stays part of the value.
Sections ParseSections(const std::string& text) {
  Sections out;
  std::string section;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Lower(line.substr(1, line.size() - 2));
      // Creates the entry even for a section without lines, so an empty section is still found by
      // name. A header that appears twice appends to the same vector.
      out[section];
      continue;
    }
    out[section].push_back(line);
  }
  return out;
}

// key (lower case) -> value of a section's "key=value" lines.
std::map<std::string, std::string> Values(const Sections& s, const std::string& section) {
  std::map<std::string, std::string> out;
  // Section names were lower-cased when parsed, so the lookup lowers too. A missing section gives
  // an empty map, and every lookup in it then yields "".
  auto it = s.find(Lower(section));
  if (it == s.end()) return out;
  for (const std::string& line : it->second) {
    size_t eq = line.find('=');
    // Lines without '=' are skipped, such as the bare file names of a copy list. The split is at
    // the first '=', so "a=b=c" gives key "a" with value "b=c". For a repeated key the last line
    // wins.
    if (eq == std::string::npos) continue;
    out[Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
  return out;
}

// Any failure, whether opening the converter or converting, returns "", which the caller's
// non-empty assertion then reports.
std::string Utf16LeToUtf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  // One UTF-16 unit of 2 bytes becomes at most 3 UTF-8 bytes, and a 4-byte surrogate pair becomes
  // 4, so twice the input size always suffices. The input is copied because iconv takes a
  // non-const source pointer.
  std::string in(bytes), out(bytes.size() * 2 + 4, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  size_t inLeft = in.size(), outLeft = out.size();
  size_t r = iconv(cd, &src, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "";
  // outLeft is the room iconv did not use, so the size shrinks to exactly the bytes written.
  out.resize(out.size() - outLeft);
  return out;
}

TEST(InstallerPackage, InfFacts) {
  std::string raw = ReadFile("PX-4470R.INF");
  ASSERT_GE(raw.size(), 2u);
  // UTF-16LE with a byte-order mark: read alike by Windows and Wine for the Chinese texts.
  ASSERT_EQ(raw.substr(0, 2), std::string("\xFF\xFE"));
  // The two mark bytes are dropped before converting, so the first section header is the first
  // text.
  std::string text = Utf16LeToUtf8(raw.substr(2));
  ASSERT_FALSE(text.empty());
  Sections inf = ParseSections(text);

  auto version = Values(inf, "Version");
  EXPECT_EQ(version["class"], "Image");  // exact: removal recognises stale copies by it
  EXPECT_EQ(version["classguid"], "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  EXPECT_EQ(version["provider"], "%Provider%");

  auto strings = Values(inf, "Strings");
  EXPECT_NE(strings["provider"].find("Velmar"), std::string::npos);
  EXPECT_EQ(strings["velmar"], "PX-4470R");
  // The model key's value later names a directory under twain_32, so it must be a plain directory
  // name that also fits the buffer the installer reads INF values into.
  EXPECT_TRUE(px::inst::IsPlainDirectoryName(strings["velmar"]));
  // The quotes stay in the expected value because Values only trims whitespace.
  EXPECT_EQ(strings["devicedesc"], "\"PX-4470R 税务发票扫描仪\"");
  EXPECT_LT(strings["velmar"].size(), static_cast<size_t>(px::inst::kInfValueBuffer));

  // Models: the scanner's hardware identifier under its description.
  auto manufacturer = inf["manufacturer"];
  // The single Manufacturer line's value is the models section's base name followed by its
  // platform decorations.
  ASSERT_EQ(manufacturer.size(), 1u);
  std::string models = Trim(manufacturer[0].substr(manufacturer[0].find('=') + 1));
  // 32-bit and 64-bit Windows: the same device, the same install section.
  EXPECT_EQ(Lower(models), "velmar.models,ntx86,ntamd64");
  // The text before the first comma, lowered to match ParseSections, is the undecorated section
  // name. The loop requires the same single device line in it and in its .ntx86 and .ntamd64
  // forms.
  models = Lower(models.substr(0, models.find(',')));
  for (const std::string& section : {models, models + ".ntx86", models + ".ntamd64"}) {
    ASSERT_EQ(inf[section].size(), 1u) << section;
    EXPECT_EQ(inf[section][0], "%DeviceDesc%=PX4470R.Install,USB\\VID_154F&PID_2015") << section;
  }

  // Copy list: every file of the package into <Windows>\twain_32\<model directory>.
  auto dest = Values(inf, "DestinationDirs");
  EXPECT_EQ(dest["defaultdestdir"], "10,twain_32\\%Velmar%");
  EXPECT_EQ(dest["px4470r.files"], "10,twain_32\\%Velmar%");
  auto install = Values(inf, "PX4470R.Install");
  EXPECT_EQ(install["copyfiles"], "PX4470R.Files");
  // The copy list keeps its lines in file order, so the comparison also fixes the order.
  std::vector<std::string> copied = inf["px4470r.files"];
  std::vector<std::string> expected = {"4470RTwain.ds", "4470RScan.dll", "PixResize.dll", "UI4470R.dll",
                                       "PX-4470R.ini",  "sysbkg",        "sysico",       "Guide.chm"};
  EXPECT_EQ(copied, expected);
  // 64-bit Windows: the same device section decorated for amd64, which also copies the x86-64
  // libraries (named ...64 in the package folder) into twain_64 under their own names.
  EXPECT_EQ(dest["px4470r.files64"], "10,twain_64\\%Velmar%");
  auto install64 = Values(inf, "PX4470R.Install.NTamd64");
  // The amd64 section must copy both lists and otherwise carry the same keys as the plain section.
  // The loop compares each one; a key missing in both counts as equal ("").
  EXPECT_EQ(install64["copyfiles"], "PX4470R.Files,PX4470R.Files64");
  for (const char* key : {"include", "needs", "subclass", "devicetype", "devicesubtype", "capabilities"})
    EXPECT_EQ(install64[key], install[key]) << key;
  EXPECT_EQ(Values(inf, "PX4470R.Install.NTamd64.Services"), Values(inf, "PX4470R.Install.Services"));
  std::vector<std::string> copied64 = inf["px4470r.files64"];
  // Each 64-bit entry is "installed name,source name": the name the libraries get in twain_64
  // comes first, and the package file ending in 64 comes second.
  std::vector<std::string> expected64 = {"4470RTwain.ds,4470RTwain64.ds", "4470RScan.dll,4470RScan64.dll",
                                         "PixResize.dll,PixResize64.dll", "UI4470R.dll,UI4470R64.dll"};
  EXPECT_EQ(copied64, expected64);

  auto sourceFiles = Values(inf, "SourceDisksFiles");
  // SourceDisksFiles must list exactly the package files: 8 plain names plus 4 sources for 64-bit,
  // so 12 entries, each on disk 1.
  EXPECT_EQ(sourceFiles.size(), copied.size() + copied64.size());
  for (const std::string& f : copied) EXPECT_EQ(sourceFiles[Lower(f)], "1") << f;
  // For 64-bit entries only the source name after the comma has to be on the disk.
  for (const std::string& f : copied64) EXPECT_EQ(sourceFiles[Lower(f.substr(f.find(',') + 1))], "1") << f;
  EXPECT_FALSE(inf["sourcedisksnames"].empty());
}

// Accepts only when strtol consumed the whole string: "200" passes, while "200dpi" and "" fail.
// *out is written even when the answer is false.
bool IsInteger(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtol(s.c_str(), &end, 10);
  return *end == '\0';
}

TEST(InstallerPackage, SettingsFileHasSoundValues) {
  Sections ini = ParseSections(ReadFile("PX-4470R.ini"));
  // One checked setting: its section, its key, and an inclusive range lo..hi.
  struct Key {
    const char* section;
    const char* key;
    long lo, hi;
  } keys[] = {
      {"Scan Settings", "res", 200, 600},         {"Scan Settings", "PictureType", 0, 2},
      {"Scan Settings", "pixelType", 0, 2},       {"Scan Settings", "bitDepth", 1, 24},
      {"Scan Settings", "Unit", 0, 2},            {"Scan Settings", "PaperType", 0, 10},
      {"RECT", "LEFT", 0, 5040},                  {"RECT", "TOP", 0, 7128},
      {"RECT", "RIGHT", 1, 5040},                 {"RECT", "BOTTOM", 1, 7128},
      {"RECTAREA", "LEFT", 0, 1000},              {"RECTAREA", "TOP", 0, 1000},
      {"RECTAREA", "RIGHT", 1, 1000},             {"RECTAREA", "BOTTOM", 1, 1000},
      {"AreaInPixel", "Flag", 0, 0},              {"AreaInPixel", "xPosInPixel", 0, 1679},
      {"AreaInPixel", "yPosInPixel", 0, 2339},    {"AreaInPixel", "widthInPixel", 1, 1680},
      {"AreaInPixel", "heightInPixel", 1, 2340},  {"AreaInPixel", "xPosInPixel1", 0, 1679},
      {"AreaInPixel", "yPosInPixel1", 0, 2339},   {"AreaInPixel", "widthInPixel1", 1, 1680},
      {"AreaInPixel", "heightInPixel1", 1, 2340}, {"PICADJUST", "ScanChannel", 0, 3},
      {"PICADJUST", "RGBSelect", 0, 3},           {"IMAGE", "Smooth", 0, 0},
      {"IMAGE", "Insert", 1, 3},                  {"IMAGE", "BlackWhite", 1, 255},
  };
  std::map<std::string, long> v;
  for (const Key& k : keys) {
    // Values keys are lower case, so the key is lowered too. A missing key yields "", which fails
    // IsInteger, and the ASSERT ends the test there.
    std::string text = Values(ini, k.section)[Lower(k.key)];
    long n = 0;
    ASSERT_TRUE(IsInteger(text, &n)) << k.section << "/" << k.key << " = '" << text << "'";
    EXPECT_GE(n, k.lo) << k.section << "/" << k.key;
    EXPECT_LE(n, k.hi) << k.section << "/" << k.key;
    // Kept under "Section/Key" with the table's own spelling for the cross-checks below.
    v[std::string(k.section) + "/" + k.key] = n;
  }
  for (const char* curve : {"RCURVE", "GCURVE", "BCURVE"}) {
    auto c = Values(ini, curve);
    long light, contrast, high, shadow, gamma;
    // All five curve values must be integers before any curve rule is checked.
    ASSERT_TRUE(IsInteger(c["light"], &light) && IsInteger(c["contrast"], &contrast) &&
                IsInteger(c["highlight"], &high) && IsInteger(c["shadow"], &shadow) &&
                IsInteger(c["gamma"], &gamma))
        << curve;
    EXPECT_EQ(gamma, 10) << curve;  // exponent 1; a GAMMA of 0 has no defined curve
    // Highlight plus shadow must stay under 256: 200 and 55 pass, 200 and 56 fail.
    EXPECT_LT(high + shadow, 256) << curve;
    for (long x : {light, contrast, high, shadow}) EXPECT_TRUE(x >= -255 && x <= 255) << curve;
  }
  EXPECT_TRUE(v["Scan Settings/res"] == 200 || v["Scan Settings/res"] == 400);
  // The image type and the device library's pixel type and bit depth agree.
  const long bits[] = {1, 8, 24};
  EXPECT_EQ(v["Scan Settings/pixelType"], v["Scan Settings/PictureType"]);
  // The pixel type picks the depth from bits: 0→1, 1→8, 2→24. For example, pixelType 2 requires
  // bitDepth 24.
  EXPECT_EQ(v["Scan Settings/bitDepth"], bits[v["Scan Settings/pixelType"]]);
  EXPECT_LT(v["RECT/LEFT"], v["RECT/RIGHT"]);
  EXPECT_LT(v["RECT/TOP"], v["RECT/BOTTOM"]);
  // The pixel area must end inside 1680×2340 counted from its origin; x 100 with width 1580
  // reaches exactly 1680 and passes.
  EXPECT_LE(v["AreaInPixel/xPosInPixel"] + v["AreaInPixel/widthInPixel"], 1680);
  EXPECT_LE(v["AreaInPixel/yPosInPixel"] + v["AreaInPixel/heightInPixel"], 2340);
  // The paper size is only required to be present and non-empty.
  EXPECT_FALSE(Values(ini, "Scan Settings")["size"].empty());
}

}  // namespace
