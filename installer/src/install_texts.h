// Texts of the installer in code page 936 (defined in install_texts.cpp).
#pragma once

namespace px::inst {

extern const char kLogInstallStart[];        // installing the driver
extern const char kLogDeviceFound[];         // device found, installing
extern const char kLogPreinstallScanner[];   // argument 5: no device, pre-installing
extern const char kLogPreinstallVcom[];      // argument 1
extern const char kLogPreinstallBulk[];      // argument 2
extern const char kLogVirtualDone[];         // argument 8 succeeded
extern const char kLogVirtualFailed[];       // argument 8 failed
extern const char kLogRemoveStart[];         // removal started
extern const char kLogRemoveDone[];          // removal finished
extern const char kLogDots[];                // 45 dots
extern const char kScannerDeviceDescription[];
extern const char kErrorBoxCaption[];

}  // namespace px::inst
