// Installer logic: operation table, recognition rules, error texts, paths and
// the operation flows against a scripted host.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install_core.h"
#include "install_texts.h"

using namespace px::inst;

namespace {

// ---- Operation table --------------------------------------------------------

TEST(InstallerOperations, ArgumentTable) {
  // Each row pairs a command-line number with the operation kind it must map to; a null INF name
  // or a zero removal-set id means that field is not checked for the row.
  struct Case {
    int argument;
    OpKind kind;
    const char* inf;
    int removalSet;
  } cases[] = {
      {1, OpKind::Install, "USBVCOM.INF", 0},     {2, OpKind::Install, "BULKUSB.INF", 0},
      {5, OpKind::Install, "PX-4470R.INF", 0},    {8, OpKind::VirtualDevice, "QRTVCOM.INF", 0},
      {11, OpKind::Remove, nullptr, 117},         {22, OpKind::Remove, nullptr, 112},
      {55, OpKind::Remove, nullptr, 115},         {88, OpKind::Remove, nullptr, 118},
  };
  // SCOPED_TRACE tags every failure with the argument under test. An ASSERT failure inside the
  // loop leaves the whole test function, so later rows are then not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // ASSERT_NE stops the test before a null operation is dereferenced below.
    const Operation* op = FindOperation(c.argument);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->kind, c.kind);
    // Remove rows carry no INF name, so only install and virtual-device rows compare infName.
    if (c.inf) {
      EXPECT_STREQ(op->infName, c.inf);
    }
    // Only remove rows name a set; for them the operation must point at a removal set whose id
    // matches.
    if (c.removalSet) {
      ASSERT_NE(op->removal, nullptr);
      EXPECT_EQ(op->removal->id, c.removalSet);
    }
  }
  // The lookup matches the exact value only. The neighbours of valid numbers, a negative number
  // and INT_MAX must all give nullptr, which the flow tests treat as "do nothing".
  for (int other : {0, 3, 4, 6, 12, 56, 89, -5, INT_MAX}) EXPECT_EQ(FindOperation(other), nullptr) << other;
}

// Operations 1 and 2 must list the same five identifiers in this order. The install flow tries
// them in turn and stops at the first that succeeds, so the order decides which device wins.
TEST(InstallerOperations, HardwareIdentifiersInOrder) {
  const std::vector<std::string> serial = {"USB\\VID_154F&PID_154F", "USB\\VID_04ce&PID_04ce",
                                           "USB\\VID_154f&PID_1000", "USB\\VID_154f&PID_1001",
                                           "USB\\VID_0AA7&PID_030A"};
  for (int arg : {1, 2}) {
    const Operation* op = FindOperation(arg);
    // The vector is built from the pointer and the count, so the comparison checks both how many
    // identifiers there are and their order.
    std::vector<std::string> ids(op->hardwareIds, op->hardwareIds + op->hardwareIdCount);
    EXPECT_EQ(ids, serial) << arg;
  }
  // FindOperation(5) is not null-checked here because ArgumentTable already asserts it exists.
  const Operation* scanner = FindOperation(5);
  ASSERT_EQ(scanner->hardwareIdCount, 1);
  EXPECT_STREQ(scanner->hardwareIds[0], "USB\\VID_154F&PID_2015");
}

// Each removal set ties an id to a class GUID, a substring of the device description, the INF to
// delete and an optional driver file.
TEST(InstallerOperations, RemovalSets) {
  struct Case {
    int id;
    const char* guid;
    const char* description;
    const char* inf;
    const char* driver;
  } cases[] = {
      {112, "{36FC9E60-C465-11CF-8056-444553540000}", "USB Device Driver for", "BULKUSB.INF", "BULKUSB.SYS"},
      {115, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", kScannerDeviceDescription, "PX-4470R.INF", nullptr},
      {117, "{4D36E978-E325-11CE-BFC1-08002BE10318}", "USBVCOM", "USBVCOM.INF", "USBVCOM.SYS"},
      {118, "{4D36E978-E325-11CE-BFC1-08002BE10318}", "KVLM VCOM", "QRTVCOM.INF", "QRTVCOM.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const RemovalSet* set = FindRemovalSet(c.id);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->classGuid, c.guid);
    EXPECT_STREQ(set->descriptionPart, c.description);
    EXPECT_STREQ(set->infName, c.inf);
    // A null driverFile means no driver in system32\Drivers is deleted for that set; here that
    // applies only to the scanner set.
    if (c.driver) {
      EXPECT_STREQ(set->driverFile, c.driver);
    } else {
      EXPECT_EQ(set->driverFile, nullptr);
    }
    // Every set's GUID text must be accepted by ParseGuid, so a typo in the table fails here and
    // not at run time.
    GuidValue g;
    EXPECT_TRUE(ParseGuid(set->classGuid, &g));
  }
}

// From these cases, OperationText skips switches such as "/s" and "-x" and returns the first
// remaining argument unchanged, or "" when there is none. ParseOperationNumber ignores leading
// blanks and trailing junk, accepts a sign, saturates on overflow and gives 0 for non-numeric
// text.
TEST(InstallerOperations, CommandLineText) {
  struct Case {
    std::vector<const char*> argv;
    const char* text;
    int number;
  } cases[] = {
      {{"Install.exe"}, "", 0},
      {{"Install.exe", "5"}, "5", 5},
      {{"Install.exe", "/s", "-x", "55"}, "55", 55},
      {{"Install.exe", "8", "22"}, "8", 8},
      {{"Install.exe", "  88abc"}, "  88abc", 88},
      {{"Install.exe", "abc"}, "abc", 0},
      {{"Install.exe", "99999999999999999999"}, "99999999999999999999", INT_MAX},
      {{"Install.exe", "+11"}, "+11", 11},
  };
  for (const Case& c : cases) {
    // The argument count comes from the vector, so the program name is always included in argc.
    std::string text = OperationText(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(ParseOperationNumber(text.c_str()), c.number) << text;
  }
  // A null pointer gives 0, and a negative overflow saturates to INT_MIN, which matches no
  // operation.
  EXPECT_EQ(ParseOperationNumber(nullptr), 0);
  EXPECT_EQ(ParseOperationNumber("-99999999999999"), INT_MIN);
}

// Checks that data1, data2 and data3 are parsed as hex numbers in the order written, and that the
// two tail groups fill data4 byte by byte.
TEST(InstallerOperations, ParseGuid) {
  GuidValue g;
  ASSERT_TRUE(ParseGuid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", &g));
  EXPECT_EQ(g.data1, 0x6BDD1FC6u);
  EXPECT_EQ(g.data2, 0x810F);
  EXPECT_EQ(g.data3, 0x11D0);
  // The last two groups, 4 and 12 hex digits long, become eight bytes in their textual order.
  const uint8_t tail[8] = {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F};
  EXPECT_EQ(std::memcmp(g.data4, tail, 8), 0);
  // Rejected inputs are: empty text, missing braces, a short last group, a wrong separator and a
  // non-hex digit.
  for (const char* bad : {"", "6BDD1FC6-810F-11D0-BEC7-08002BE2092F", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092}",
                          "{6BDD1FC6-810F-11D0-BEC7+08002BE2092F}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092G}"})
    EXPECT_FALSE(ParseGuid(bad, &g)) << bad;
}

// ---- Stale INF recognition --------------------------------------------------

TEST(InstallerStaleInf, RecognitionRules) {
  // The rules as the cases show them. Scanner needs the class to be exactly "Image" (case and
  // trailing blank matter) and the vendor substring in the second field. Ports needs the class to
  // be exactly "Ports" and the substring in the third field. BulkUsb needs the class to be exactly
  // "USB" and any of the last three fields to be non-empty.
  struct Case {
    StaleRule rule;
    InfIdentity inf;
    bool stale;
  } cases[] = {
      {StaleRule::Scanner, {"Image", "Velmar", "", "", "", ""}, true},
      {StaleRule::Scanner, {"Image", "Velmar Imaging Co.", "", "", "", ""}, true},
      {StaleRule::Scanner, {"image", "Velmar", "", "", "", ""}, false},   // exact class
      {StaleRule::Scanner, {"IMAGE", "Velmar", "", "", "", ""}, false},
      {StaleRule::Scanner, {"Image", "Other", "Velmar", "", "", ""}, false},
      {StaleRule::Scanner, {"Image ", "Velmar", "", "", "", ""}, false},
      {StaleRule::Scanner, {"Ports", "Velmar", "", "", "", ""}, false},
      {StaleRule::Ports, {"Ports", "", "KVLM", "", "", ""}, true},
      {StaleRule::Ports, {"Ports", "", "The KVLM company", "", "", ""}, true},
      {StaleRule::Ports, {"ports", "", "KVLM", "", "", ""}, false},
      {StaleRule::Ports, {"Ports", "KVLM", "", "", "", ""}, false},     // Provider is not Mfg
      {StaleRule::BulkUsb, {"USB", "", "", "x", "", ""}, true},
      {StaleRule::BulkUsb, {"USB", "", "", "", "x", ""}, true},
      {StaleRule::BulkUsb, {"USB", "", "", "", "", "x"}, true},
      {StaleRule::BulkUsb, {"USB", "Velmar", "KVLM", "", "", ""}, false},
      {StaleRule::BulkUsb, {"usb", "", "", "x", "", ""}, false},
      {StaleRule::BulkUsb, {"Image", "", "", "x", "x", "x"}, false},
  };
  // Cases are reported by index because InfIdentity has no printer for gtest.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(IsStaleCopy(cases[i].rule, cases[i].inf), cases[i].stale) << "case " << i;
}

// ---- Errors -----------------------------------------------------------------

TEST(InstallerErrors, SetupErrorTableIsComplete) {
  // The table comes back as a pointer, with its length written through the out parameter.
  int count = 0;
  const SetupErrorEntry* table = SetupErrorTable(&count);
  // 57 entries, with the first and last codes pinned, so an entry dropped at either end is caught.
  ASSERT_EQ(count, 57);
  EXPECT_EQ(table[0].code, 0xE0000000u);
  EXPECT_STREQ(table[0].name, "ERROR_EXPECTED_SECTION_NAME");
  EXPECT_EQ(table[count - 1].code, 0xE0001000u);
  EXPECT_STREQ(table[count - 1].name, "ERROR_NOT_INSTALLED");
  std::set<std::string> names;
  // Codes must rise strictly and names must start with "ERROR_". The set below confirms that no
  // name appears twice.
  for (int i = 0; i < count; ++i) {
    if (i) {
      EXPECT_LT(table[i - 1].code, table[i].code) << table[i].name;
    }
    EXPECT_EQ(std::strncmp(table[i].name, "ERROR_", 6), 0);
    names.insert(table[i].name);
  }
  EXPECT_EQ(names.size(), 57u);
  // Ranges: 0x000-0x003 syntax, 0x100-0x103 INF, 0x200-0x22F device installer.
  struct Spot {
    uint32_t code;
    const char* name;
  } spots[] = {{0xE0000003, "ERROR_GENERAL_SYNTAX"},  {0xE0000100, "ERROR_WRONG_INF_STYLE"},
               {0xE0000102, "ERROR_LINE_NOT_FOUND"},  {0xE0000103, "ERROR_NO_BACKUP"},
               {0xE0000200, "ERROR_NO_ASSOCIATED_CLASS"}, {0xE000020A, "ERROR_NO_INF"},
               {0xE000020B, "ERROR_NO_SUCH_DEVINST"}, {0xE000022F, "ERROR_NO_CATALOG_FOR_OEM_INF"}};
  for (const Spot& s : spots) EXPECT_STREQ(SetupErrorName(s.code), s.name);
  // The codes tried are just past each range's end, past the last entry, zero, a plain Win32 code
  // and a code with different high bits. The lookup is an exact match, so all of them give
  // nullptr.
  for (uint32_t none : {0u, 2u, 0xE0000004u, 0xE0000104u, 0xE0000230u, 0xE0000FFFu, 0xE0001001u, 0x8000020Au})
    EXPECT_EQ(SetupErrorName(none), nullptr) << std::hex << none;
}

// When the system text is non-empty, the code is printed as signed decimal and followed by that
// text exactly as given, so its own "\r\n" stays before the final "\n". For example, 0xE0000102 as
// int32 is -536870654. Otherwise the code is printed as 8-digit uppercase hex, adding ": NAME"
// only when the setup table knows the code; so 0x1F becomes "0000001F".
TEST(InstallerErrors, ReportFormats) {
  struct Case {
    uint32_t code;
    const char* system;
    const char* text;
  } cases[] = {
      {2, "The system cannot find the file specified.\r\n",
       "Error 2 in SetupOpenInfFile: The system cannot find the file specified.\r\n\n"},
      {0xE0000102, "Described.", "Error -536870654 in SetupOpenInfFile: Described.\n"},
      {0xE000020A, nullptr, "Error E000020A in SetupOpenInfFile: ERROR_NO_INF\n"},
      {0xE000020A, "", "Error E000020A in SetupOpenInfFile: ERROR_NO_INF\n"},
      {0xE0000000, nullptr, "Error E0000000 in SetupOpenInfFile: ERROR_EXPECTED_SECTION_NAME\n"},
      {0x1F, nullptr, "Error 0000001F in SetupOpenInfFile\n"},
      {0xE0000999, nullptr, "Error E0000999 in SetupOpenInfFile\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatErrorReport(c.code, kStepOpenInf, c.system), c.text);
}

// ---- Paths ------------------------------------------------------------------

TEST(InstallerOperations, ArgumentsHandedToThe64BitInstaller) {
  // The program name is skipped: a quoted name runs to its closing quote, an unquoted one to the
  // first blank or tab. Then blanks and tabs are skipped and the rest is returned as typed. An
  // unclosed quote or an empty line gives "".
  const struct {
    const wchar_t* line;
    const wchar_t* arguments;
  } cases[] = {
      {L"\"C:\\Program Files\\pkg\\Install.exe\" 55", L"55"},
      {L"\"C:\\pkg\\Install.exe\"55", L"55"},  // no blank after the closing quote
      {L"C:\\pkg\\Install.exe 5", L"5"},
      {L"Install.exe\t  5  -x \"a b\"", L"5  -x \"a b\""},  // the rest as typed
      {L"Install.exe", L""},
      {L"\"C:\\pkg\\Install.exe\"", L""},
      {L"\"unclosed 5", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineArguments(c.line), c.arguments);
}

// SourceDirectory cuts at the last backslash ("" when there is none). JoinPath adds a backslash
// unless the base already ends in one. PnfTwin swaps the extension for ".PNF" whatever its case.
// IsPlainDirectoryName accepts one path component only, so dot names, separators and drive specs
// are all rejected.
TEST(InstallerPaths, Building) {
  EXPECT_EQ(SourceDirectory("C:\\pkg\\Install.exe"), "C:\\pkg");
  EXPECT_EQ(SourceDirectory("C:\\Install.exe"), "C:");
  EXPECT_EQ(SourceDirectory("Install.exe"), "");
  EXPECT_EQ(JoinPath("C:\\windows", "inf"), "C:\\windows\\inf");
  EXPECT_EQ(JoinPath("C:\\", "inf"), "C:\\inf");
  EXPECT_EQ(JoinPath("C:", "PX-4470R.INF"), "C:\\PX-4470R.INF");
  EXPECT_EQ(PnfTwin("C:\\windows\\inf\\oem3.inf"), "C:\\windows\\inf\\oem3.PNF");
  EXPECT_EQ(PnfTwin("C:\\windows\\inf\\PX-4470R.INF"), "C:\\windows\\inf\\PX-4470R.PNF");
  for (const char* ok : {"PX-4470R", "a", "model dir", "x.y"}) EXPECT_TRUE(IsPlainDirectoryName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "..\\..\\system32", "a\\b", "a/b", "C:", "\\"})
    EXPECT_FALSE(IsPlainDirectoryName(bad)) << bad;
}

// ---- Texts ------------------------------------------------------------------

#ifndef _WIN32  // glibc's iconv; under Wine the log test checks the bytes

std::string Utf8ToCp936(const char* utf8) {
  // Converts the UTF-8 expectations into CP936 so they can be compared byte for byte with the
  // constants.
  iconv_t cd = iconv_open("CP936", "UTF-8");
  // On failure, marker strings are returned instead of aborting, so the test shows a readable
  // mismatch.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  // The output buffer is sized from the input with extra room, and the whole conversion is done in
  // one iconv call.
  std::string in(utf8), out(in.size() * 2 + 4, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  size_t inLeft = in.size(), outLeft = out.size();
  size_t r = iconv(cd, &src, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<conversion failed>";
  // outLeft is the unused tail of the buffer, so trimming it leaves exactly the converted bytes.
  out.resize(out.size() - outLeft);
  return out;
}

// The constants are compared as raw bytes, so they must be stored in CP936; the log writes them
// unchanged.
TEST(InstallerTexts, AreCodePage936) {
  struct Case {
    const char* text;
    const char* utf8;
  } cases[] = {
      {kLogInstallStart, "开始安装驱动......"},
      {kLogDeviceFound, "发现设备，开始安装驱动......"},
      {kLogPreinstallScanner, "USB 设备不存在，开始进行预安装."},
      {kLogPreinstallVcom, "没有发现设备，或设备没有插好，开始驱动预安装......"},
      {kLogPreinstallBulk, "USB device no exist, start to preinstall."},
      {kLogVirtualDone, "驱动安装完毕，请用户插入USB打印机，完成PNP设备的最后安装"},
      {kLogVirtualFailed, "设备驱动安装失败！请卸载之后，重新开始安装！"},
      {kLogRemoveStart, "正在进行卸载设备驱动、清除程序......"},
      {kLogRemoveDone, "完成驱动卸载、连接清除......"},
      {kScannerDeviceDescription, "PX-4470R 税务发票扫描仪"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.text), Utf8ToCp936(c.utf8)) << c.utf8;
  // The separator written during the virtual-device flow is exactly 45 dots.
  EXPECT_EQ(std::string(kLogDots), std::string(45, '.'));
}
#endif

// ---- Flows ------------------------------------------------------------------

// A scripted system: an in-memory file tree, INF values, and a trace of calls.
class FakeHost : public InstallHost {
 public:
  // Every text passed to Log, in order.
  std::vector<std::string> log;
  // Every text passed to ShowError; the flow tests expect either none or exactly one.
  std::vector<std::string> errors;
  // An ordered trace of side-effecting host calls. Lookups such as FindFiles, ReadInfValue and the
  // directory queries are not recorded, and deletions go to deleted instead.
  std::vector<std::string> calls;
  std::string sourceDir = "C:\\pkg";
  std::string windowsDir = "C:\\windows";
  bool haveWindowsDir = true;
  // The file tree as a set of full paths; RemoveFile erases from it, so ReadInfValue on a deleted
  // INF then returns "".
  std::set<std::string> files;  // full paths
  // Directories are reported by FindFiles with the directory flag and are never erased.
  std::set<std::string> dirs;
  // INF values per file, keyed as "Section/Key".
  std::map<std::string, std::map<std::string, std::string>> infValues;  // file -> "Section/Key"
  std::vector<std::string> deleted;
  // Scripted results.
  std::vector<std::pair<bool, uint32_t>> updateResults;  // per call; then failure 0xE000020B
  // Index of the virtual-device step that fails; -1 lets all five succeed.
  int failStep = -1;  // 0 open, 1 search, 2 list, 3 device, 4 register
  // The error reported by the failing step. The default 0xE000020A appears in the table as
  // ERROR_NO_INF.
  uint32_t stepError = 0xE000020A;
  // An empty text makes reports fall back to hex code plus table name.
  std::string systemText;  // for every code

  void Log(const char* text) override { log.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  std::string SystemErrorText(uint32_t) override { return systemText; }
  std::string SourceDir() override { return sourceDir; }
  // Records the identifier and INF path so tests can check both the order of attempts and the INF
  // used.
  bool UpdateDriver(const char* id, const std::string& inf, uint32_t* lastError) override {
    calls.push_back(std::string("update ") + id + " " + inf);
    if (updateIndex < updateResults.size()) {
      auto r = updateResults[updateIndex++];
      *lastError = r.second;
      return r.first;
    }
    *lastError = 0xE000020B;
    return false;
  }
  void CopyOemInf(const std::string& inf, const std::string& src) override {
    calls.push_back("copy " + inf + " " + src);
  }
  // The call is recorded before the failure is decided, so a failing step still appears in calls.
  // VirtualDeviceStopsAtFirstFailingStep counts on this when it expects failing + 2 entries.
  bool Step(int index, const char* name, uint32_t* error) {
    calls.push_back(name);
    if (failStep == index) {
      *error = stepError;
      return false;
    }
    return true;
  }
  bool OpenInf(const std::string& inf, uint32_t* e) override {
    // The temporary string lives until the end of the full expression, which covers the copy made
    // by push_back inside Step.
    return Step(0, ("open " + inf).c_str(), e);
  }
  bool FindInfDevice(std::string* id, uint32_t* e) override {
    *id = "ROOT\\QRTVCOM";
    return Step(1, "search", e);
  }
  bool CreateDeviceList(uint32_t* e) override { return Step(2, "list", e); }
  bool CreateDevice(const std::string& id, uint32_t* e) override { return Step(3, ("device " + id).c_str(), e); }
  bool RegisterDevice(uint32_t* e) override { return Step(4, "register", e); }
  void CloseVirtualDevice() override { calls.push_back("close"); }
  void RemoveDevices(const char* guid, const char* part) override {
    calls.push_back(std::string("remove devices ") + guid + " " + part);
  }
  // The path is written even when failure is reported; haveWindowsDir only controls the return
  // value.
  bool WindowsDirectory(std::string* dir) override {
    *dir = windowsDir;
    return haveWindowsDir;
  }
  // Always succeeds and derives its path from windowsDir, so the driver-file paths follow any
  // change to windowsDir.
  bool SystemDirectory(std::string* dir) override {
    *dir = windowsDir + "\\system32";
    return true;
  }
  // Returns "" when the file is absent or has no entry for the key. Values are cut to
  // kInfValueBuffer - 1 characters, leaving room for a terminator as in a fixed buffer.
  std::string ReadInfValue(const std::string& file, const char* section, const char* key) override {
    if (!files.count(file)) return "";
    auto f = infValues.find(file);
    if (f == infValues.end()) return "";
    auto v = f->second.find(std::string(section) + "/" + key);
    return v == f->second.end() ? "" : v->second.substr(0, kInfValueBuffer - 1);
  }
  // The pattern is split at its last backslash into directory and mask, and only direct children
  // are listed. The mask "*.inf" filters by extension without regard to case; any other mask lists
  // everything.
  std::vector<FileEntry> FindFiles(const std::string& pattern) override {
    size_t slash = pattern.rfind('\\');
    std::string dir = pattern.substr(0, slash), mask = pattern.substr(slash + 1);
    std::vector<FileEntry> out;
    auto scan = [&](const std::set<std::string>& names, bool isDir) {
      for (const std::string& p : names) {
        // An entry must be strictly longer than "dir\" and start with it, which excludes the
        // directory itself.
        if (p.size() <= dir.size() + 1 || p.compare(0, dir.size() + 1, dir + "\\") != 0) continue;
        std::string name = p.substr(dir.size() + 1);
        // Deeper entries are skipped, so keep\inner.txt is not listed under the model directory.
        if (name.find('\\') != std::string::npos) continue;
        if (mask == "*.inf") {
          std::string lower = name;
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          // The extension test ignores isDir, so a directory such as sub.inf is returned by an INF
          // search; the flow must skip it itself.
          if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".inf") != 0) continue;
        }
        out.push_back({name, isDir});
      }
    };
    // Files come before directories, each in std::set order. That order is case-sensitive, so
    // "OEM4.INF" sorts before "oem1.inf".
    scan(files, false);
    scan(dirs, true);
    return out;
  }
  // The path is recorded even when it does not exist; erasing it is then a no-op.
  void RemoveFile(const std::string& path) override {
    deleted.push_back(path);
    files.erase(path);
  }

  // Adds the file and replaces any values it had before.
  void AddInf(const std::string& path, std::map<std::string, std::string> values) {
    files.insert(path);
    infValues[path] = std::move(values);
  }

 private:
  // Cursor into updateResults, advanced once per UpdateDriver call that still has a scripted
  // result.
  size_t updateIndex = 0;
};

// No results are scripted, so every update fails with the no-device code. The flow tries each
// identifier, logs its pre-install text, then copies the INF once: one try for the scanner, five
// for the serial and bulk operations.
TEST(InstallerFlows, InstallWithoutDevicePreinstalls) {
  struct Case {
    int argument;
    const char* inf;
    const char* preinstall;
    size_t tries;
  } cases[] = {{5, "PX-4470R.INF", kLogPreinstallScanner, 1},
               {1, "USBVCOM.INF", kLogPreinstallVcom, 5},
               {2, "BULKUSB.INF", kLogPreinstallBulk, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    FakeHost host;
    RunOperation(host, c.argument);
    // The INF path is the source directory joined with the operation's INF name.
    std::string inf = std::string("C:\\pkg\\") + c.inf;
    EXPECT_EQ(host.log, (std::vector<std::string>{kLogInstallStart, c.preinstall}));
    ASSERT_EQ(host.calls.size(), c.tries + 1);
    EXPECT_EQ(host.calls.back(), "copy " + inf + " C:\\pkg");
    // The first attempt must use the first identifier in the table.
    EXPECT_EQ(host.calls.front(), std::string("update ") + FindOperation(c.argument)->hardwareIds[0] + " " + inf);
    EXPECT_TRUE(host.errors.empty());
  }
}

TEST(InstallerFlows, InstallWithDeviceStopsAtFirstSuccess) {
  // The second identifier is attached: the third is never tried, no pre-install.
  FakeHost host;
  // The first identifier reports no device and the second succeeds, so exactly two updates are
  // made and no copy.
  host.updateResults = {{false, 0xE000020B}, {true, 0}};
  RunOperation(host, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{kLogInstallStart, kLogDeviceFound}));
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "update USB\\VID_154F&PID_154F C:\\pkg\\USBVCOM.INF",
                            "update USB\\VID_04ce&PID_04ce C:\\pkg\\USBVCOM.INF"}));
}

// A false result with lastError 0 counts as success: the device-found text is logged and nothing
// more is tried or copied.
TEST(InstallerFlows, InstallFalseWithoutErrorCountsAsFound) {
  FakeHost host;
  host.updateResults = {{false, 0}};
  RunOperation(host, 5);
  EXPECT_EQ(host.log, (std::vector<std::string>{kLogInstallStart, kLogDeviceFound}));
  EXPECT_EQ(host.calls.size(), 1u);
}

// With a drive-root source, JoinPath supplies the separator, giving "D:\PX-4470R.INF", while the
// directory argument stays "D:".
TEST(InstallerFlows, InstallSourceDirectoryAtDriveRoot) {
  FakeHost host;
  host.sourceDir = "D:";
  RunOperation(host, 5);
  EXPECT_EQ(host.calls.back(), "copy D:\\PX-4470R.INF D:");
}

// Expected step order: open, search, list, device, register, update, close. One row of dots
// follows a successful open and a second follows the successful update before the done text.
TEST(InstallerFlows, VirtualDeviceSuccess) {
  FakeHost host;
  host.updateResults = {{true, 0}};
  RunOperation(host, 8);
  EXPECT_EQ(host.log, (std::vector<std::string>{kLogDots, kLogDots, kLogVirtualDone}));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"open C:\\pkg\\QRTVCOM.INF", "search", "list",
                                                  "device ROOT\\QRTVCOM", "register",
                                                  "update ROOT\\QRTVCOM C:\\pkg\\QRTVCOM.INF", "close"}));
  EXPECT_TRUE(host.errors.empty());
}

// Each iteration fails a different step. Steps 0-4 fail through failStep; step 5 fails through the
// update result. All use ERROR_NO_INF, and with no system text the report uses the hex code plus
// name.
TEST(InstallerFlows, VirtualDeviceStopsAtFirstFailingStep) {
  const char* steps[] = {kStepOpenInf, kStepSearchDevice, kStepCreateList, kStepCreateDevice,
                         kStepRegister, kStepUpdateDriver};
  EXPECT_STREQ(steps[3], "SetupDiCreateDeviceInfo or SetupDiSetDeviceRegistryProperty");
  EXPECT_STREQ(steps[4], "SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
  for (int failing = 0; failing < 6; ++failing) {
    SCOPED_TRACE(failing);
    FakeHost host;
    if (failing < 5) {
      host.failStep = failing;
      // The update is scripted to succeed, so only the chosen step can produce the failure.
      host.updateResults = {{true, 0}};
    } else {
      host.updateResults = {{false, 0xE000020A}};
    }
    RunOperation(host, 8);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], std::string("Error E000020A in ") + steps[failing] + ": ERROR_NO_INF\n");
    std::vector<std::string> log;
    // The first row of dots is logged only after the INF has opened.
    if (failing > 0) log.push_back(kLogDots);
    log.push_back(kLogVirtualFailed);
    EXPECT_EQ(host.log, log);
    // Nothing after the failing step but the release of handles.
    EXPECT_EQ(host.calls.size(), static_cast<size_t>(failing + 2));
    // Handles are released even when the very first step fails.
    EXPECT_EQ(host.calls.back(), "close");
  }
}

// A non-empty system text switches the report to a decimal code and keeps that text's "\r\n"
// before the final newline.
TEST(InstallerFlows, VirtualDeviceErrorWithSystemText) {
  FakeHost host;
  host.failStep = 0;
  host.stepError = 2;
  host.systemText = "File not found.\r\n";
  RunOperation(host, 8);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "Error 2 in SetupOpenInfFile: File not found.\r\n\n");
}

// The scanner package laid out as installed, plus foreign and stale INFs.
FakeHost ScannerSystem(const std::string& velmar) {
  // The parameter is stored in the package INF as the value the removal flow reads for the model
  // directory name under twain_32 and twain_64.
  FakeHost host;
  host.AddInf("C:\\pkg\\PX-4470R.INF", {{"Strings/Velmar", velmar}});
  host.files.insert("C:\\windows\\inf\\PX-4470R.INF");
  host.files.insert("C:\\windows\\inf\\PX-4470R.PNF");
  // oem1 and OEM4 match the scanner rule and must go; oem2 has a lower-case class and oem3 is a
  // Ports INF, so both stay.
  host.AddInf("C:\\windows\\inf\\oem1.inf", {{"Version/Class", "Image"}, {"Strings/Provider", "Velmar"}});
  host.files.insert("C:\\windows\\inf\\oem1.PNF");
  host.AddInf("C:\\windows\\inf\\oem2.inf", {{"Version/Class", "image"}, {"Strings/Provider", "Velmar"}});
  host.files.insert("C:\\windows\\inf\\oem2.PNF");
  host.AddInf("C:\\windows\\inf\\oem3.inf", {{"Version/Class", "Ports"}, {"Strings/Mfg", "KVLM"}});
  host.AddInf("C:\\windows\\inf\\OEM4.INF", {{"Version/Class", "Image"}, {"Strings/Provider", "Velmar Ltd"}});
  host.files.insert("C:\\windows\\inf\\OEM4.PNF");
  // A directory named like an INF, so the "*.inf" scan returns it and the flow has to pass over
  // it.
  host.dirs.insert("C:\\windows\\inf\\sub.inf");
  for (const char* f : {"4470RTwain.ds", "4470RScan.dll", "PX-4470R.ini"})
    host.files.insert(std::string("C:\\windows\\twain_32\\PX-4470R\\") + f);
  // A subdirectory with content: only files directly in the model directory may be deleted.
  host.dirs.insert("C:\\windows\\twain_32\\PX-4470R\\keep");
  host.files.insert("C:\\windows\\twain_32\\PX-4470R\\keep\\inner.txt");
  host.files.insert("C:\\windows\\twain_32\\other.ds");
  for (const char* f : {"4470RTwain.ds", "UI4470R.dll"})
    host.files.insert(std::string("C:\\windows\\twain_64\\PX-4470R\\") + f);
  host.files.insert("C:\\windows\\twain_64\\other.ds");
  return host;
}

TEST(InstallerFlows, RemoveScannerPackage) {
  FakeHost host = ScannerSystem("PX-4470R");
  // Operation 55 removes the devices of the scanner's class by description, then the installed INF
  // and its twin, the model-directory files under twain_32 and twain_64, and finally stale copies
  // with their .PNF twins.
  RunOperation(host, 55);
  EXPECT_EQ(host.log, (std::vector<std::string>{kLogRemoveStart, kLogRemoveDone}));
  EXPECT_EQ(host.calls, (std::vector<std::string>{std::string("remove devices {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} ") +
                                                  kScannerDeviceDescription}));
  std::set<std::string> left = host.files;
  std::set<std::string> expected = {
      "C:\\pkg\\PX-4470R.INF",
      "C:\\windows\\inf\\oem2.inf", "C:\\windows\\inf\\oem2.PNF",  // class "image" is kept
      "C:\\windows\\inf\\oem3.inf",                                // another product
      "C:\\windows\\twain_32\\PX-4470R\\keep\\inner.txt",           // subdirectories stay
      "C:\\windows\\twain_32\\other.ds",
      "C:\\windows\\twain_64\\other.ds"};  // the 64-bit model directory is emptied too
  EXPECT_EQ(left, expected);
  // The package INF and its twin go first, then the model directory, then stale copies.
  ASSERT_GE(host.deleted.size(), 2u);
  EXPECT_EQ(host.deleted[0], "C:\\windows\\inf\\PX-4470R.INF");
  EXPECT_EQ(host.deleted[1], "C:\\windows\\inf\\PX-4470R.PNF");
  // sub.inf is a directory and must never reach RemoveFile.
  for (const std::string& d : host.deleted) EXPECT_EQ(d.find("sub.inf"), std::string::npos);
}

TEST(InstallerFlows, RemoveScannerLeavesTwainTreeWithUnusableModelName) {
  // An empty key, or a name reaching out of twain_32, deletes nothing there.
  for (const char* velmar : {"", "..", "..\\system32", "C:\\windows"}) {
    SCOPED_TRACE(velmar);
    FakeHost host = ScannerSystem(velmar);
    RunOperation(host, 55);
    for (const std::string& d : host.deleted) {
      EXPECT_EQ(d.find("twain_32"), std::string::npos) << d;
      EXPECT_EQ(d.find("twain_64"), std::string::npos) << d;
    }
    EXPECT_FALSE(host.files.count("C:\\windows\\inf\\oem1.inf"));  // the INF steps still run
    // The start and done texts are logged even when the TWAIN step is skipped.
    EXPECT_EQ(host.log.size(), 2u);
  }
}

// For the driver sets, deletion order is: INF, its twin, the driver under system32\Drivers, then
// the one stale copy matched by the set's rule with its twin.
TEST(InstallerFlows, RemoveDriverFileSets) {
  struct Case {
    int argument;
    const char* inf;
    const char* pnf;
    const char* driver;
    const char* staleKept;
  } cases[] = {{22, "BULKUSB.INF", "BULKUSB.PNF", "BULKUSB.SYS", "oem1.inf"},
               {11, "USBVCOM.INF", "USBVCOM.PNF", "USBVCOM.SYS", "oem2.inf"},
               {88, "QRTVCOM.INF", "QRTVCOM.PNF", "QRTVCOM.SYS", "oem2.inf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    FakeHost host;
    const std::string inf = "C:\\windows\\inf\\";
    host.AddInf(inf + "oem1.inf", {{"Version/Class", "Ports"}, {"Strings/Mfg", "KVLM"}});
    host.AddInf(inf + "oem2.inf", {{"Version/Class", "USB"}, {"Strings/KV", "1"}});
    host.AddInf(inf + "oem5.inf", {{"Version/Class", "Image"}, {"Strings/Provider", "Velmar"}});
    host.files.insert("C:\\windows\\twain_32\\PX-4470R\\4470RTwain.ds");
    RunOperation(host, c.argument);
    std::vector<std::string> deleted = {inf + c.inf, inf + c.pnf,
                                        std::string("C:\\windows\\system32\\Drivers\\") + c.driver};
    // Set 22 uses the USB rule, which matches oem2 through its non-empty field. Sets 11 and 88 use
    // the Ports rule, which matches oem1.
    std::string stale = c.argument == 22 ? "oem2" : "oem1";
    deleted.push_back(inf + stale + ".inf");
    deleted.push_back(inf + stale + ".PNF");
    // The whole sequence is compared, so any extra deletion or change of order fails the test.
    EXPECT_EQ(host.deleted, deleted);
    EXPECT_TRUE(host.files.count(inf + c.staleKept));
    // The scanner INF and the TWAIN file belong to another set and must survive these removals.
    EXPECT_TRUE(host.files.count(inf + "oem5.inf"));
    EXPECT_TRUE(host.files.count("C:\\windows\\twain_32\\PX-4470R\\4470RTwain.ds"));
  }
}

// If the Windows directory is unavailable, only the device removal call is made; nothing is
// deleted, yet both log texts still appear.
TEST(InstallerFlows, RemoveWithoutWindowsDirectoryOnlyRemovesDevices) {
  FakeHost host = ScannerSystem("PX-4470R");
  host.haveWindowsDir = false;
  RunOperation(host, 55);
  EXPECT_TRUE(host.deleted.empty());
  EXPECT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.log, (std::vector<std::string>{kLogRemoveStart, kLogRemoveDone}));
}

TEST(InstallerFlows, OtherArgumentsDoNothing) {
  // Numbers with no table entry must leave the host untouched: nothing logged, nothing called, no
  // file removed.
  for (int arg : {0, 3, 7, 100}) {
    FakeHost host = ScannerSystem("PX-4470R");
    std::set<std::string> before = host.files;
    RunOperation(host, arg);
    EXPECT_TRUE(host.log.empty() && host.calls.empty() && host.deleted.empty()) << arg;
    EXPECT_EQ(host.files, before);
  }
}

}  // namespace
