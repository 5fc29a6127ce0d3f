// Installer logic that needs no Windows API.
#include "install_core.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "install_texts.h"

namespace px::inst {

namespace {

// Setup class GUID strings handed to RemoveDevices, which parses them with ParseGuid; each must
// keep the exact braced 38-character form, or the device removal for its set is skipped without
// any message.
const char kClassImage[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
const char kClassPorts[] = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
const char kClassUsb[] = "{36FC9E60-C465-11CF-8056-444553540000}";

// FindRemovalSet looks these up by id, and kOperations points at them by index, so their order
// matters: reordering them would make an argument remove a different set. A null driverFile makes
// RunRemove empty the model directories instead of deleting a file under Drivers.
const RemovalSet kRemovalSets[] = {
    {112, kClassUsb, "USB Device Driver for", "BULKUSB.INF", "BULKUSB.SYS", StaleRule::BulkUsb},
    {115, kClassImage, kScannerDeviceDescription, "PX-4470R.INF", nullptr, StaleRule::Scanner},
    {117, kClassPorts, "USBVCOM", "USBVCOM.INF", "USBVCOM.SYS", StaleRule::Ports},
    {118, kClassPorts, "KVLM VCOM", "QRTVCOM.INF", "QRTVCOM.SYS", StaleRule::Ports},
};

// Identifiers shared by arguments 1 and 2. RunInstall tries them in this order and stops at the
// first one that UpdateDriver accepts. The count 5 given in kOperations must match the number of
// entries here.
const char* const kSerialAndBulkIds[] = {
    "USB\\VID_154F&PID_154F", "USB\\VID_04ce&PID_04ce", "USB\\VID_154f&PID_1000",
    "USB\\VID_154f&PID_1001", "USB\\VID_0AA7&PID_030A",
};
// The one identifier tried by argument 5.
const char* const kScannerIds[] = {"USB\\VID_154F&PID_2015"};

// FindOperation searches this table by the numeric argument, and unlisted numbers do nothing.
// Install rows use infName, hardwareIds, hardwareIdCount and preinstallText; the VirtualDevice row
// uses only infName; Remove rows use only removal. For example, argument 22 runs kRemovalSets[0],
// the set with id 112.
const Operation kOperations[] = {
    {1, OpKind::Install, "USBVCOM.INF", kSerialAndBulkIds, 5, kLogPreinstallVcom, nullptr},
    {2, OpKind::Install, "BULKUSB.INF", kSerialAndBulkIds, 5, kLogPreinstallBulk, nullptr},
    {5, OpKind::Install, "PX-4470R.INF", kScannerIds, 1, kLogPreinstallScanner, nullptr},
    {8, OpKind::VirtualDevice, "QRTVCOM.INF", nullptr, 0, nullptr, nullptr},
    {11, OpKind::Remove, nullptr, nullptr, 0, nullptr, &kRemovalSets[2]},
    {22, OpKind::Remove, nullptr, nullptr, 0, nullptr, &kRemovalSets[0]},
    {55, OpKind::Remove, nullptr, nullptr, 0, nullptr, &kRemovalSets[1]},
    {88, OpKind::Remove, nullptr, nullptr, 0, nullptr, &kRemovalSets[3]},
};

// SetupAPI error codes: APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | n.
#define PX_SETUP_ERROR(n, name) {0xE0000000u | (n), #name}
// Each code is 0xE0000000 ORed with the first macro argument, and the stringizing operator turns
// the second into its text: PX_SETUP_ERROR(0x20A, ERROR_NO_INF) gives {0xE000020A,
// "ERROR_NO_INF"}. Lookups are linear, so the ascending order only matters to callers of
// SetupErrorTable.
const SetupErrorEntry kSetupErrors[] = {
    PX_SETUP_ERROR(0x000, ERROR_EXPECTED_SECTION_NAME),
    PX_SETUP_ERROR(0x001, ERROR_BAD_SECTION_NAME_LINE),
    PX_SETUP_ERROR(0x002, ERROR_SECTION_NAME_TOO_LONG),
    PX_SETUP_ERROR(0x003, ERROR_GENERAL_SYNTAX),
    PX_SETUP_ERROR(0x100, ERROR_WRONG_INF_STYLE),
    PX_SETUP_ERROR(0x101, ERROR_SECTION_NOT_FOUND),
    PX_SETUP_ERROR(0x102, ERROR_LINE_NOT_FOUND),
    PX_SETUP_ERROR(0x103, ERROR_NO_BACKUP),
    PX_SETUP_ERROR(0x200, ERROR_NO_ASSOCIATED_CLASS),
    PX_SETUP_ERROR(0x201, ERROR_CLASS_MISMATCH),
    PX_SETUP_ERROR(0x202, ERROR_DUPLICATE_FOUND),
    PX_SETUP_ERROR(0x203, ERROR_NO_DRIVER_SELECTED),
    PX_SETUP_ERROR(0x204, ERROR_KEY_DOES_NOT_EXIST),
    PX_SETUP_ERROR(0x205, ERROR_INVALID_DEVINST_NAME),
    PX_SETUP_ERROR(0x206, ERROR_INVALID_CLASS),
    PX_SETUP_ERROR(0x207, ERROR_DEVINST_ALREADY_EXISTS),
    PX_SETUP_ERROR(0x208, ERROR_DEVINFO_NOT_REGISTERED),
    PX_SETUP_ERROR(0x209, ERROR_INVALID_REG_PROPERTY),
    PX_SETUP_ERROR(0x20A, ERROR_NO_INF),
    PX_SETUP_ERROR(0x20B, ERROR_NO_SUCH_DEVINST),
    PX_SETUP_ERROR(0x20C, ERROR_CANT_LOAD_CLASS_ICON),
    PX_SETUP_ERROR(0x20D, ERROR_INVALID_CLASS_INSTALLER),
    PX_SETUP_ERROR(0x20E, ERROR_DI_DO_DEFAULT),
    PX_SETUP_ERROR(0x20F, ERROR_DI_NOFILECOPY),
    PX_SETUP_ERROR(0x210, ERROR_INVALID_HWPROFILE),
    PX_SETUP_ERROR(0x211, ERROR_NO_DEVICE_SELECTED),
    PX_SETUP_ERROR(0x212, ERROR_DEVINFO_LIST_LOCKED),
    PX_SETUP_ERROR(0x213, ERROR_DEVINFO_DATA_LOCKED),
    PX_SETUP_ERROR(0x214, ERROR_DI_BAD_PATH),
    PX_SETUP_ERROR(0x215, ERROR_NO_CLASSINSTALL_PARAMS),
    PX_SETUP_ERROR(0x216, ERROR_FILEQUEUE_LOCKED),
    PX_SETUP_ERROR(0x217, ERROR_BAD_SERVICE_INSTALLSECT),
    PX_SETUP_ERROR(0x218, ERROR_NO_CLASS_DRIVER_LIST),
    PX_SETUP_ERROR(0x219, ERROR_NO_ASSOCIATED_SERVICE),
    PX_SETUP_ERROR(0x21A, ERROR_NO_DEFAULT_DEVICE_INTERFACE),
    PX_SETUP_ERROR(0x21B, ERROR_DEVICE_INTERFACE_ACTIVE),
    PX_SETUP_ERROR(0x21C, ERROR_DEVICE_INTERFACE_REMOVED),
    PX_SETUP_ERROR(0x21D, ERROR_BAD_INTERFACE_INSTALLSECT),
    PX_SETUP_ERROR(0x21E, ERROR_NO_SUCH_INTERFACE_CLASS),
    PX_SETUP_ERROR(0x21F, ERROR_INVALID_REFERENCE_STRING),
    PX_SETUP_ERROR(0x220, ERROR_INVALID_MACHINENAME),
    PX_SETUP_ERROR(0x221, ERROR_REMOTE_COMM_FAILURE),
    PX_SETUP_ERROR(0x222, ERROR_MACHINE_UNAVAILABLE),
    PX_SETUP_ERROR(0x223, ERROR_NO_CONFIGMGR_SERVICES),
    PX_SETUP_ERROR(0x224, ERROR_INVALID_PROPPAGE_PROVIDER),
    PX_SETUP_ERROR(0x225, ERROR_NO_SUCH_DEVICE_INTERFACE),
    PX_SETUP_ERROR(0x226, ERROR_DI_POSTPROCESSING_REQUIRED),
    PX_SETUP_ERROR(0x227, ERROR_INVALID_COINSTALLER),
    PX_SETUP_ERROR(0x228, ERROR_NO_COMPAT_DRIVERS),
    PX_SETUP_ERROR(0x229, ERROR_NO_DEVICE_ICON),
    PX_SETUP_ERROR(0x22A, ERROR_INVALID_INF_LOGCONFIG),
    PX_SETUP_ERROR(0x22B, ERROR_DI_DONT_INSTALL),
    PX_SETUP_ERROR(0x22C, ERROR_INVALID_FILTER_DRIVER),
    PX_SETUP_ERROR(0x22D, ERROR_NON_WINDOWS_NT_DRIVER),
    PX_SETUP_ERROR(0x22E, ERROR_NON_WINDOWS_DRIVER),
    PX_SETUP_ERROR(0x22F, ERROR_NO_CATALOG_FOR_OEM_INF),
    PX_SETUP_ERROR(0x1000, ERROR_NOT_INSTALLED),
};
#undef PX_SETUP_ERROR

// Case-sensitive substring test used by IsStaleCopy.
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Formats in two passes. The first snprintf, with a null buffer, returns the needed length n; the
// second writes into a string of n + 1 bytes, leaving room for the terminator, which is then
// trimmed. The text is passed only when non-null, matching the two formats FormatErrorReport uses.
// A length of zero or less gives an empty string.
std::string Printf(const char* format, uint32_t code, const char* step, const char* text) {
  // Each format takes the code, the step and (when present) one text.
  int n = text ? std::snprintf(nullptr, 0, format, code, step, text)
               : std::snprintf(nullptr, 0, format, code, step);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  if (text)
    std::snprintf(&out[0], out.size(), format, code, step, text);
  else
    std::snprintf(&out[0], out.size(), format, code, step);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Returns 0 to 15 for one hexadecimal digit in either case, and -1 for any other character, which
// makes ParseGuid reject the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char kBulkVendorKey2[] = "KV";
const char kBulkVendorKey3[] = "VM";

// Step names printed in RunVirtualDevice's error report, one for each step that can fail.
const char* const kStepOpenInf = "SetupOpenInfFile";
const char* const kStepSearchDevice = "search for specified device";
const char* const kStepCreateList = "SetupDiCreateDeviceInfoList";
const char* const kStepCreateDevice = "SetupDiCreateDeviceInfo or SetupDiSetDeviceRegistryProperty";
const char* const kStepRegister = "SetupDiCallClassInstaller(DIF_REGISTERDEVICE)";
const char* const kStepUpdateDriver = "UpdateDriverForPlugAndPlayDevices";

// Linear search in which the first matching entry wins; nullptr makes RunOperation do nothing.
const Operation* FindOperation(int argument) {
  for (const Operation& op : kOperations)
    if (op.argument == argument) return &op;
  return nullptr;
}

// Linear search by RemovalSet::id; an unknown id gives nullptr.
const RemovalSet* FindRemovalSet(int id) {
  for (const RemovalSet& set : kRemovalSets)
    if (set.id == id) return &set;
  return nullptr;
}

const char kInstaller64Name[] = "Install64.exe";
// Subdirectories of the Windows directory. RunRemove deletes the model directory's files in each
// of them in turn.
const char* const kTwainTrees[2] = {"twain_32", "twain_64"};

// For a quoted program name such as "C:\a b\Install.exe" followed by two blanks and 5, the scan
// stops after the closing quote, skips the blanks and returns "5". An unquoted name ends at the
// first space or tab. A quote that never closes leaves an empty result. The rest is returned
// exactly as typed, quotes included.
std::wstring CommandLineArguments(const std::wstring& commandLine) {
  size_t i = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    size_t close = commandLine.find(L'"', 1);
    i = close == std::wstring::npos ? commandLine.size() : close + 1;
  } else {
    while (i < commandLine.size() && commandLine[i] != L' ' && commandLine[i] != L'\t') ++i;
  }
  while (i < commandLine.size() && (commandLine[i] == L' ' || commandLine[i] == L'\t')) ++i;
  return commandLine.substr(i);
}

std::string OperationText(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    if (arg[0] == '-' || arg[0] == '/') continue;
    return arg;
  }
  return std::string();
}

// Skips leading whitespace (space and \t through \r) and accepts one sign; digits end at the first
// non-digit, so " -12abc" gives -12 and text without digits gives 0. Accumulation stops once the
// magnitude exceeds INT_MAX + 1, which keeps it well inside long long. Clamping then makes
// "99999999999" give INT_MAX, while "-2147483648" gives INT_MIN exactly.
int ParseOperationNumber(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The text must be exactly 38 characters and match kShape position by position: braces and hyphens
// literally, and each X pair as one hex byte, giving 16 bytes. Bytes 0-3 form data1, 4-5 data2 and
// 6-7 data3, most significant first, and bytes 8-15 are copied as they are. For example,
// {01234567-89AB-CDEF-0011-223344556677} gives data1 0x01234567, data2 0x89AB, data3 0xCDEF and
// data4 00 11 22 33 44 55 66 77. *out is written only on success.
bool ParseGuid(const char* text, GuidValue* out) {
  // {8-4-4-4-12}
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (!text || std::strlen(text) != sizeof(kShape) - 1) return false;
  uint8_t bytes[16];
  int count = 0;
  for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
    if (kShape[i] != 'X') {
      if (text[i] != kShape[i]) return false;
      continue;
    }
    int hi = HexDigit(text[i]);
    int lo = HexDigit(text[i + 1]);
    // Requiring the next shape character to be X keeps each byte on an aligned pair of digits; the
    // ++i below then skips the low digit.
    if (hi < 0 || lo < 0 || kShape[i + 1] != 'X') return false;
    bytes[count++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  out->data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
               (uint32_t(bytes[2]) << 8) | bytes[3];
  out->data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out->data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out->data4, bytes + 8, 8);
  return true;
}

// Decides whether an INF in the Windows INF directory is a leftover copy of the set's package.
// Class names must match exactly, while the provider and manufacturer values need only contain the
// literal, case-sensitively. The bulk-USB rule accepts any USB-class INF in which any of the three
// marker keys is non-empty.
bool IsStaleCopy(StaleRule rule, const InfIdentity& inf) {
  // Class names are compared exactly: "image" is not "Image".
  switch (rule) {
    case StaleRule::Scanner:
      return inf.versionClass == "Image" && Contains(inf.provider, "Velmar");
    case StaleRule::Ports:
      return inf.versionClass == "Ports" && Contains(inf.mfg, "KVLM");
    case StaleRule::BulkUsb:
      return inf.versionClass == "USB" &&
             (!inf.kvlm.empty() || !inf.vendorKey2.empty() || !inf.vendorKey3.empty());
  }
  return false;
}

// "C:\dir\Install.exe" gives "C:\dir". A name without a backslash gives "", which JoinPath then
// turns into paths that start with a backslash.
std::string SourceDirectory(const std::string& moduleFileName) {
  size_t slash = moduleFileName.rfind('\\');
  if (slash == std::string::npos) return std::string();
  return moduleFileName.substr(0, slash);
}

// "C:\" with "inf" gives "C:\inf", and "C:\Windows" with "inf" gives "C:\Windows\inf". Only a
// backslash counts as a trailing separator.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '\\') return dir + name;
  return dir + "\\" + name;
}

// "C:\Windows\inf\oem3.inf" gives "C:\Windows\inf\oem3.PNF". The extension itself is not checked,
// only the length, and a path shorter than three characters gives just "PNF".
std::string PnfTwin(const std::string& infPath) {
  if (infPath.size() < 3) return "PNF";
  return infPath.substr(0, infPath.size() - 3) + "PNF";
}

// The name comes from an INF value, so it must not contain separators or a drive colon and must
// not be . or ..; this keeps RunRemove's deletions inside the twain trees. A missing key reads as
// "" and is rejected.
bool IsPlainDirectoryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

// Linear search of kSetupErrors; any code outside the table, plain Win32 errors included, gives
// nullptr.
const char* SetupErrorName(uint32_t code) {
  for (const SetupErrorEntry& e : kSetupErrors)
    if (e.code == code) return e.name;
  return nullptr;
}

// Sets *count to the number of entries (57); count must not be null.
const SetupErrorEntry* SetupErrorTable(int* count) {
  *count = static_cast<int>(sizeof(kSetupErrors) / sizeof(kSetupErrors[0]));
  return kSetupErrors;
}

// With a system text, the code is printed signed, as the system shows it (0xE000020A becomes
// -536870390), followed by that text as it is plus a line end. Without one, the code is printed as
// eight hex digits, adding the symbolic name when the table has it, e.g. "Error E000020A in
// SetupOpenInfFile: ERROR_NO_INF\n".
std::string FormatErrorReport(uint32_t code, const char* step, const char* systemText) {
  if (systemText && *systemText) {
    // "%d" of the code, as the system reports it: SetupAPI codes show negative.
    std::string out = "Error ";
    out += std::to_string(static_cast<int32_t>(code));
    out += " in ";
    out += step;
    out += ": ";
    out += systemText;
    out += "\n";
    return out;
  }
  if (const char* name = SetupErrorName(code)) return Printf("Error %8.8X in %s: %s\n", code, step, name);
  return Printf("Error %8.8X in %s\n", code, step, nullptr);
}

// Tries each hardware identifier in turn until UpdateDriver succeeds; lastError keeps only the
// last attempt's value. Success, a failure that left the last error at 0, or a row with no
// identifiers all count as a device found and end here. Otherwise the row's pre-install text is
// logged and the INF is handed to CopyOemInf.
void RunInstall(InstallHost& host, const Operation& op) {
  host.Log(kLogInstallStart);
  const std::string sourceDir = host.SourceDir();
  const std::string infPath = JoinPath(sourceDir, op.infName);
  bool installed = false;
  uint32_t lastError = 0;
  for (int i = 0; i < op.hardwareIdCount && !installed; ++i)
    installed = host.UpdateDriver(op.hardwareIds[i], infPath, &lastError);
  if (installed || lastError == 0) {
    host.Log(kLogDeviceFound);
    return;
  }
  // No such device (or another failure): let Windows install the package by
  // itself when the device is plugged in later. The copy's result is not reported.
  host.Log(op.preinstallText);
  host.CopyOemInf(infPath, sourceDir);
}

// Runs the steps in order and stops at the first failure, whose step name and error code go into
// the error box. Each step relies on what the host kept from the earlier ones: the open INF, the
// class found, the device list and the created device. CloseVirtualDevice runs on every path, even
// when OpenInf failed, so the handles are released before any report is shown.
bool RunVirtualDevice(InstallHost& host, const Operation& op) {
  const std::string infPath = JoinPath(host.SourceDir(), op.infName);
  const char* failedStep = nullptr;
  uint32_t error = 0;
  std::string hardwareId;
  if (!host.OpenInf(infPath, &error)) {
    failedStep = kStepOpenInf;
  } else {
    host.Log(kLogDots);
    if (!host.FindInfDevice(&hardwareId, &error)) {
      failedStep = kStepSearchDevice;
    } else if (!host.CreateDeviceList(&error)) {
      failedStep = kStepCreateList;
    } else if (!host.CreateDevice(hardwareId, &error)) {
      failedStep = kStepCreateDevice;
    } else if (!host.RegisterDevice(&error)) {
      failedStep = kStepRegister;
    } else if (!host.UpdateDriver(hardwareId.c_str(), infPath, &error)) {
      failedStep = kStepUpdateDriver;
    }
  }
  host.CloseVirtualDevice();
  if (failedStep) {
    std::string systemText = host.SystemErrorText(error);
    host.ShowError(FormatErrorReport(error, failedStep, systemText.c_str()));
    host.Log(kLogVirtualFailed);
    return false;
  }
  host.Log(kLogDots);
  host.Log(kLogVirtualDone);
  return true;
}

// First removes the present devices of the set's class whose description contains the set's text.
// Then it deletes the package INF and its PNF from <windows>\inf, and either the driver under
// <system>\Drivers or the model directories' files. If the Windows directory cannot be read, only
// the device removal runs. No deletion checks its result, so a missing file does not stop the
// rest.
void RunRemove(InstallHost& host, const RemovalSet& set) {
  host.Log(kLogRemoveStart);
  host.RemoveDevices(set.classGuid, set.descriptionPart);

  std::string windowsDir;
  if (host.WindowsDirectory(&windowsDir)) {
    const std::string infDir = JoinPath(windowsDir, "inf");
    const std::string packageInf = JoinPath(infDir, set.infName);
    host.RemoveFile(packageInf);
    host.RemoveFile(PnfTwin(packageInf));

    if (!set.driverFile) {
      // The model directory under twain_32 and twain_64, named by the package INF itself.
      std::string model =
          host.ReadInfValue(JoinPath(host.SourceDir(), set.infName), "Strings", "Velmar");
      // The model name comes from the INF in the source directory, not from the copy just deleted.
      // Only files directly inside each model directory are deleted and subdirectories stay; an
      // unusable name skips both trees.
      if (IsPlainDirectoryName(model)) {
        for (const char* tree : kTwainTrees) {
          const std::string modelDir = JoinPath(JoinPath(windowsDir, tree), model);
          for (const FileEntry& f : host.FindFiles(JoinPath(modelDir, "*.*")))
            if (!f.directory) host.RemoveFile(JoinPath(modelDir, f.name));
        }
      }
    } else {
      std::string systemDir;
      if (host.SystemDirectory(&systemDir))
        host.RemoveFile(JoinPath(JoinPath(systemDir, "Drivers"), set.driverFile));
    }

    // Scans every INF in the Windows INF directory, including copies made by CopyOemInf, and reads
    // six values from each. Files matching the set's rule are deleted with their PNF. A missing
    // value reads as "", which fails every rule's class comparison.
    for (const FileEntry& f : host.FindFiles(JoinPath(infDir, "*.inf"))) {
      if (f.directory) continue;
      const std::string path = JoinPath(infDir, f.name);
      InfIdentity id;
      id.versionClass = host.ReadInfValue(path, "Version", "Class");
      id.provider = host.ReadInfValue(path, "Strings", "Provider");
      id.mfg = host.ReadInfValue(path, "Strings", "Mfg");
      id.kvlm = host.ReadInfValue(path, "Strings", "KVLM");
      id.vendorKey2 = host.ReadInfValue(path, "Strings", kBulkVendorKey2);
      id.vendorKey3 = host.ReadInfValue(path, "Strings", kBulkVendorKey3);
      if (IsStaleCopy(set.rule, id)) {
        host.RemoveFile(path);
        host.RemoveFile(PnfTwin(path));
      }
    }
  }
  host.Log(kLogRemoveDone);
}

// Dispatches on the row's kind. A Remove row's removal pointer must be non-null, because it is
// dereferenced directly. RunVirtualDevice's result is not used here, as that function has already
// shown and logged the outcome.
void RunOperation(InstallHost& host, int argument) {
  const Operation* op = FindOperation(argument);
  if (!op) return;
  switch (op->kind) {
    case OpKind::Install: RunInstall(host, *op); break;
    case OpKind::VirtualDevice: RunVirtualDevice(host, *op); break;
    case OpKind::Remove: RunRemove(host, *op->removal); break;
    case OpKind::None: break;
  }
}

}  // namespace px::inst
