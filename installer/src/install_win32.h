// Win32 side of the installer: the InstallHost over SetupAPI and the log control.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <string>

#include "install_core.h"

namespace px::inst {

// Appends one code-page-936 message and "\r\n" at the end of the edit
// control. When the environment variable PX_INSTALL_LOG names a file, the
// same bytes are appended to it as well (a read-back seam for tests).
void AppendLog(HWND edit, const char* text);

// The system's description of an error code ("" when it has none).
std::string SystemErrorText(DWORD code);

class Win32Host : public InstallHost {
 public:
  Win32Host(HWND window, HWND logEdit, std::string sourceDir);
  ~Win32Host() override;

  void Log(const char* text) override;
  void ShowError(const std::string& text) override;
  std::string SystemErrorText(uint32_t code) override;
  std::string SourceDir() override { return sourceDir_; }

  bool UpdateDriver(const char* hardwareId, const std::string& infPath,
                    uint32_t* lastError) override;
  void CopyOemInf(const std::string& infPath, const std::string& sourceDir) override;

  bool OpenInf(const std::string& infPath, uint32_t* error) override;
  bool FindInfDevice(std::string* hardwareId, uint32_t* error) override;
  bool CreateDeviceList(uint32_t* error) override;
  bool CreateDevice(const std::string& hardwareId, uint32_t* error) override;
  bool RegisterDevice(uint32_t* error) override;
  void CloseVirtualDevice() override;

  void RemoveDevices(const char* classGuid, const char* descriptionPart) override;
  bool WindowsDirectory(std::string* dir) override;
  bool SystemDirectory(std::string* dir) override;
  std::string ReadInfValue(const std::string& file, const char* section,
                           const char* key) override;
  std::vector<FileEntry> FindFiles(const std::string& pattern) override;
  void RemoveFile(const std::string& path) override;

 private:
  HWND window_;
  HWND edit_;
  std::string sourceDir_;
  // Virtual-device state, released by CloseVirtualDevice.
  HINF inf_;
  HDEVINFO deviceList_;
  std::string infPath_;
  GUID classGuid_;
  char className_[MAX_CLASS_NAME];
  SP_DEVINFO_DATA device_;
};

}  // namespace px::inst
