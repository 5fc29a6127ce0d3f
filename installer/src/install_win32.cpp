// Win32 glue of the installer: SetupAPI, the new-device library, files and the log.
#include "install_win32.h"

#include <setupapi.h>
#include <newdev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "install_texts.h"
#include "px/cp936_text.h"

namespace px::inst {

namespace {

// Appends each log line to the file named by PX_INSTALL_LOG, opening and closing it every time.
// Binary mode keeps the \r\n exactly, and an unset or empty variable writes nothing.
void MirrorToFile(const std::string& bytes) {
  const char* path = std::getenv("PX_INSTALL_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Reads into a LINE_LEN buffer; a missing field or a failed read gives "".
std::string FieldString(INFCONTEXT* ctx, DWORD index) {
  char buf[LINE_LEN];
  if (!SetupGetStringFieldA(ctx, index, buf, sizeof(buf), nullptr)) return std::string();
  return buf;
}

}  // namespace

// Mirrors the line to the file even without an edit control. Placing the caret at the end and then
// replacing the empty selection appends the text after everything already logged.
void AppendLog(HWND edit, const char* text) {
  std::string line = std::string(text) + "\r\n";
  MirrorToFile(line);
  if (!edit) return;
  // The texts are code page 936 whatever the system's ANSI code page is.
  std::wstring wide = Cp936ToWide(line.c_str());
  int end = GetWindowTextLengthW(edit);
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
  // If the conversion yields nothing, the raw bytes are sent through the ANSI message instead.
  if (!wide.empty())
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
  else
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

// The system allocates the buffer, which must be released with LocalFree. n excludes the
// terminator, and a code with no message gives "".
std::string SystemErrorText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out;
  if (n && text) out.assign(text, n);
  if (text) LocalFree(text);
  return out;
}

// Both handles start out invalid, so CloseVirtualDevice and the destructor skip any handle that
// was never opened.
Win32Host::Win32Host(HWND window, HWND logEdit, std::string sourceDir)
    : window_(window), edit_(logEdit), sourceDir_(std::move(sourceDir)),
      inf_(INVALID_HANDLE_VALUE), deviceList_(INVALID_HANDLE_VALUE), classGuid_(), className_(),
      device_() {}

// Releases the INF and device list if a flow left them open.
Win32Host::~Win32Host() { CloseVirtualDevice(); }

void Win32Host::Log(const char* text) { AppendLog(edit_, text); }

void Win32Host::ShowError(const std::string& text) {
  // The report holds the system's text in the ANSI code page; the caption is
  // one of our code-page-936 texts.
  std::wstring wide;
  // The first call returns the needed length in wide characters, terminator included; the second
  // call fills the buffer, and the trailing NUL is then trimmed. If the length is 0, an empty text
  // is shown.
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n > 0) {
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<size_t>(n - 1));
  }
  MessageBoxW(window_, wide.c_str(), Cp936ToWide(kErrorBoxCaption).c_str(), MB_OK | MB_ICONERROR);
}

std::string Win32Host::SystemErrorText(uint32_t code) { return px::inst::SystemErrorText(code); }

bool Win32Host::UpdateDriver(const char* hardwareId, const std::string& infPath,
                             uint32_t* lastError) {
  BOOL reboot = FALSE;
  // GetLastError is read right after the call, before anything else can change it; RunInstall
  // treats 0 as a device found. INSTALLFLAG_FORCE installs even when the current driver is newer.
  BOOL ok = UpdateDriverForPlugAndPlayDevicesA(window_, hardwareId, infPath.c_str(),
                                               INSTALLFLAG_FORCE, &reboot);
  *lastError = GetLastError();
  return ok != FALSE;
}

// SP_COPY_NOOVERWRITE leaves an existing copy in place. The result is not returned.
void Win32Host::CopyOemInf(const std::string& infPath, const std::string& sourceDir) {
  SetupCopyOEMInfA(infPath.c_str(), sourceDir.c_str(), SPOST_PATH, SP_COPY_NOOVERWRITE, nullptr,
                   0, nullptr, nullptr);
}

// Keeps both the handle and the path, since FindInfDevice needs them, so OpenInf must run first.
bool Win32Host::OpenInf(const std::string& infPath, uint32_t* error) {
  HINF inf = SetupOpenInfFileA(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  inf_ = inf;
  infPath_ = infPath;
  return true;
}

// Also stores the class GUID and name, which CreateDeviceList and CreateDevice use later. For a
// line such as %Mfg% = Models,NTamd64, the sections tried are Models.NTamd64 and then Models. In
// the first line of a section, field 2 (the field after the install section) is the hardware
// identifier.
bool Win32Host::FindInfDevice(std::string* hardwareId, uint32_t* error) {
  // The INF's class, then the hardware identifier of the first model line
  // of its first manufacturer (a decorated models section first).
  if (!SetupDiGetINFClassA(infPath_.c_str(), &classGuid_, className_, sizeof(className_),
                           nullptr)) {
    *error = GetLastError();
    return false;
  }
  INFCONTEXT manufacturer;
  if (!SetupFindFirstLineA(inf_, "Manufacturer", nullptr, &manufacturer)) {
    *error = GetLastError();
    return false;
  }
  std::string models = FieldString(&manufacturer, 1);
  std::vector<std::string> sections;
  DWORD fields = SetupGetFieldCount(&manufacturer);
  for (DWORD i = 2; i <= fields; ++i) {
    std::string decoration = FieldString(&manufacturer, i);
    if (!decoration.empty()) sections.push_back(models + "." + decoration);
  }
  sections.push_back(models);
  *error = ERROR_LINE_NOT_FOUND;
  // Each failed section overwrites *error, so the code reported is the one from the last section
  // tried.
  for (const std::string& section : sections) {
    INFCONTEXT model;
    if (models.empty() || !SetupFindFirstLineA(inf_, section.c_str(), nullptr, &model)) {
      *error = GetLastError();
      continue;
    }
    std::string id = FieldString(&model, 2);
    if (id.empty()) {
      *error = ERROR_LINE_NOT_FOUND;
      continue;
    }
    *hardwareId = id;
    return true;
  }
  if (*error == 0) *error = ERROR_LINE_NOT_FOUND;
  return false;
}

bool Win32Host::CreateDeviceList(uint32_t* error) {
  // The list is bound to the INF's class, so the device created in it takes that class.
  HDEVINFO list = SetupDiCreateDeviceInfoList(&classGuid_, window_);
  if (list == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  deviceList_ = list;
  return true;
}

// DICD_GENERATE_ID has the system make a unique instance name from className_. device_ is reused
// by RegisterDevice.
bool Win32Host::CreateDevice(const std::string& hardwareId, uint32_t* error) {
  SP_DEVINFO_DATA* dev = &device_;
  std::memset(dev, 0, sizeof(*dev));
  dev->cbSize = sizeof(*dev);
  // The hardware-identifier property is a list: the identifier and two NULs.
  std::vector<char> ids(hardwareId.begin(), hardwareId.end());
  // The property is a multi-string list: "ROOT\X" is stored as its 6 bytes followed by two NULs, 8
  // bytes in all.
  ids.push_back('\0');
  ids.push_back('\0');
  if (!SetupDiCreateDeviceInfoA(deviceList_, className_, &classGuid_, nullptr, window_,
                                DICD_GENERATE_ID, dev) ||
      !SetupDiSetDeviceRegistryPropertyA(deviceList_, dev, SPDRP_HARDWAREID,
                                         reinterpret_cast<const BYTE*>(ids.data()),
                                         static_cast<DWORD>(ids.size()))) {
    *error = GetLastError();
    return false;
  }
  return true;
}

// Registers the created device with Plug and Play, so that UpdateDriver can find it by its
// hardware identifier.
bool Win32Host::RegisterDevice(uint32_t* error) {
  if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, deviceList_, &device_)) {
    *error = GetLastError();
    return false;
  }
  return true;
}

// Resetting each handle to invalid makes a second call, such as the destructor's, do nothing.
void Win32Host::CloseVirtualDevice() {
  if (deviceList_ != INVALID_HANDLE_VALUE) {
    SetupDiDestroyDeviceInfoList(deviceList_);
    deviceList_ = INVALID_HANDLE_VALUE;
  }
  if (inf_ != INVALID_HANDLE_VALUE) {
    SetupCloseInfFile(inf_);
    inf_ = INVALID_HANDLE_VALUE;
  }
}

// A malformed GUID or a failed enumeration does nothing. Only present devices are listed, and an
// empty text matches none.
void Win32Host::RemoveDevices(const char* classGuid, const char* descriptionPart) {
  GuidValue g;
  if (!ParseGuid(classGuid, &g)) return;
  GUID guid;
  guid.Data1 = g.data1;
  guid.Data2 = g.data2;
  guid.Data3 = g.data3;
  std::memcpy(guid.Data4, g.data4, sizeof(guid.Data4));
  HDEVINFO devices = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return;
  // Descriptions are compared in UTF-16, so that the code-page-936 text
  // matches whatever the system's ANSI code page is.
  std::wstring part = Cp936ToWide(descriptionPart);
  SP_DEVINFO_DATA dev;
  dev.cbSize = sizeof(dev);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &dev); ++i) {
    WCHAR desc[512] = {};
    // Passing the size minus one WCHAR keeps the last element of the zeroed buffer as a terminator
    // for wcsstr.
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &dev, SPDRP_DEVICEDESC, nullptr,
                                           reinterpret_cast<BYTE*>(desc),
                                           sizeof(desc) - sizeof(WCHAR), nullptr))
      continue;
    if (!part.empty() && std::wcsstr(desc, part.c_str()))
      SetupDiCallClassInstaller(DIF_REMOVE, devices, &dev);  // a failure is skipped
  }
  SetupDiDestroyDeviceInfoList(devices);
}

bool Win32Host::WindowsDirectory(std::string* dir) {
  char buf[MAX_PATH];
  // The function returns the required size when the buffer is too small, so n >= sizeof(buf)
  // counts as failure; 0 means an error.
  UINT n = GetWindowsDirectoryA(buf, sizeof(buf));
  if (n == 0 || n >= sizeof(buf)) return false;
  *dir = buf;
  return true;
}

bool Win32Host::SystemDirectory(std::string* dir) {
  char buf[MAX_PATH];
  UINT n = GetSystemDirectoryA(buf, sizeof(buf));
  if (n == 0 || n >= sizeof(buf)) return false;
  *dir = buf;
  return true;
}

std::string Win32Host::ReadInfValue(const std::string& file, const char* section,
                                    const char* key) {
  char buf[kInfValueBuffer] = {};
  // A missing value gives the "" default. Longer values are cut to 199 characters.
  GetPrivateProfileStringA(section, key, "", buf, sizeof(buf), file.c_str());
  return buf;
}

std::vector<FileEntry> Win32Host::FindFiles(const std::string& pattern) {
  std::vector<FileEntry> out;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(pattern.c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    // The . and .. entries are skipped so that callers never see them. A pattern that matches
    // nothing gives an empty list.
    if (std::strcmp(fd.cFileName, ".") == 0 || std::strcmp(fd.cFileName, "..") == 0) continue;
    out.push_back({fd.cFileName, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  return out;
}

// The result is ignored; a file that is missing or cannot be deleted is simply left.
void Win32Host::RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace px::inst
