// Installer logic that needs no Windows API: the operation table, the removal
// sets, stale-INF recognition, SetupAPI error names and texts, path building,
// and the operation flows driven through the InstallHost interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace px::inst {

// ---- Operations selected by the command-line argument ----------------------

enum class OpKind { None, Install, VirtualDevice, Remove };

enum class StaleRule { BulkUsb, Scanner, Ports };

struct RemovalSet {
  int id;                       // 112, 115, 117, 118
  const char* classGuid;        // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  const char* descriptionPart;  // device descriptions containing it are removed
  const char* infName;          // deleted from the Windows INF directory
  const char* driverFile;       // in <system>\Drivers\, nullptr: model directory
  StaleRule rule;
};

struct Operation {
  int argument;
  OpKind kind;
  const char* infName;                // Install / VirtualDevice
  const char* const* hardwareIds;     // Install: tried in this order
  int hardwareIdCount;
  const char* preinstallText;         // Install: log line before pre-install
  const RemovalSet* removal;          // Remove
};

// The operation of an argument value, nullptr for "nothing".
const Operation* FindOperation(int argument);

// The operation text: the first argument that is not a switch ("-x", "/x"),
// as the framework's command-line parser takes the file name; "" if none.
std::string OperationText(int argc, const char* const* argv);

// What follows the program name on a Windows command line (the arguments, as typed), by the
// rule the system's own parser uses for the program name: up to the closing quote when it
// starts with one, else up to the first blank.
std::wstring CommandLineArguments(const std::wstring& commandLine);

// The 64-bit build of the installer beside the 32-bit one; the 32-bit one hands over to it on
// 64-bit Windows, where a 32-bit process cannot install a device driver.
extern const char kInstaller64Name[];

// atoi semantics without undefined behaviour on overflow (clamped).
int ParseOperationNumber(const char* text);

const RemovalSet* FindRemovalSet(int id);

// ---- GUIDs ----------------------------------------------------------------

struct GuidValue {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// Parses "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"; false on malformed text.
bool ParseGuid(const char* text, GuidValue* out);

// ---- Stale INF copies ------------------------------------------------------

// The [Version] and [Strings] values that identify a copy of a package INF.
struct InfIdentity {
  std::string versionClass;  // [Version] Class
  std::string provider;      // [Strings] Provider
  std::string mfg;           // [Strings] Mfg
  std::string kvlm;          // [Strings] KVLM
  std::string vendorKey2;    // [Strings] kBulkVendorKey2
  std::string vendorKey3;    // [Strings] kBulkVendorKey3
};

// The two further two-letter [Strings] keys that mark the bulk-USB INF.
extern const char kBulkVendorKey2[];
extern const char kBulkVendorKey3[];

// Size of the buffers the INF values are read into (terminator included).
constexpr int kInfValueBuffer = 200;

bool IsStaleCopy(StaleRule rule, const InfIdentity& inf);

// ---- Paths -----------------------------------------------------------------

// Directory part of a module file name: everything before the last backslash.
std::string SourceDirectory(const std::string& moduleFileName);

// dir + "\" + name, the backslash only when dir does not end in one.
std::string JoinPath(const std::string& dir, const std::string& name);

// The compiled twin of an INF: the last three characters replaced by "PNF".
std::string PnfTwin(const std::string& infPath);

// The data-source trees under the Windows directory: twain_32 (32-bit sources) and twain_64
// (64-bit sources); removal empties the model directory in each.
extern const char* const kTwainTrees[2];

// A model directory name read from an INF is used under twain_32 and twain_64 only when
// it is one plain path component (no separators, drive colon, "." or "..").
bool IsPlainDirectoryName(const std::string& name);

// ---- Errors ----------------------------------------------------------------

// Symbolic name of a SetupAPI error code, nullptr when the code is not one.
const char* SetupErrorName(uint32_t code);

struct SetupErrorEntry {
  uint32_t code;
  const char* name;
};
// The whole table (57 entries, ascending).
const SetupErrorEntry* SetupErrorTable(int* count);

// The error-box text for a failing step. systemText is the system's
// description of the code, nullptr or empty when it has none.
std::string FormatErrorReport(uint32_t code, const char* step, const char* systemText);

// ---- Flows -----------------------------------------------------------------

struct FileEntry {
  std::string name;  // without directory
  bool directory;
};

// Everything the flows need from the system. The Win32 implementation is
// thin glue over SetupAPI, the new-device library and the file functions.
class InstallHost {
 public:
  virtual ~InstallHost() = default;
  // Appends one message (code page 936, without line end) to the log.
  virtual void Log(const char* text) = 0;
  virtual void ShowError(const std::string& text) = 0;
  // Text of a system error, "" when the system has none.
  virtual std::string SystemErrorText(uint32_t code) = 0;
  virtual std::string SourceDir() = 0;

  // Install. UpdateDriver: result of UpdateDriverForPlugAndPlayDevices and
  // the thread's last error right after it.
  virtual bool UpdateDriver(const char* hardwareId, const std::string& infPath,
                            uint32_t* lastError) = 0;
  virtual void CopyOemInf(const std::string& infPath, const std::string& sourceDir) = 0;

  // Virtual device steps; each returns false and sets *error on failure.
  virtual bool OpenInf(const std::string& infPath, uint32_t* error) = 0;
  virtual bool FindInfDevice(std::string* hardwareId, uint32_t* error) = 0;
  virtual bool CreateDeviceList(uint32_t* error) = 0;
  virtual bool CreateDevice(const std::string& hardwareId, uint32_t* error) = 0;
  virtual bool RegisterDevice(uint32_t* error) = 0;
  virtual void CloseVirtualDevice() = 0;

  // Removal.
  virtual void RemoveDevices(const char* classGuid, const char* descriptionPart) = 0;
  virtual bool WindowsDirectory(std::string* dir) = 0;
  virtual bool SystemDirectory(std::string* dir) = 0;
  // GetPrivateProfileString into a kInfValueBuffer-byte buffer, default "".
  virtual std::string ReadInfValue(const std::string& file, const char* section,
                                   const char* key) = 0;
  virtual std::vector<FileEntry> FindFiles(const std::string& pattern) = 0;
  virtual void RemoveFile(const std::string& path) = 0;
};

// Step names of the virtual-device operation, in order.
extern const char* const kStepOpenInf;
extern const char* const kStepSearchDevice;
extern const char* const kStepCreateList;
extern const char* const kStepCreateDevice;
extern const char* const kStepRegister;
extern const char* const kStepUpdateDriver;

// Runs the operation of the argument; nothing for unknown arguments.
void RunOperation(InstallHost& host, int argument);

void RunInstall(InstallHost& host, const Operation& op);
// True when the virtual device was created and its driver installed.
bool RunVirtualDevice(InstallHost& host, const Operation& op);
void RunRemove(InstallHost& host, const RemovalSet& set);

}  // namespace px::inst
