// Installer texts. Compiled to code page 936.
#include "install_texts.h"

namespace px::inst {

// These literals must stay stored as code page 936 bytes, because the log, the error box caption
// and device matching all convert them with Cp936ToWide.
const char kLogInstallStart[] = "开始安装驱动......";
const char kLogDeviceFound[] = "发现设备，开始安装驱动......";
const char kLogPreinstallScanner[] = "USB 设备不存在，开始进行预安装.";
const char kLogPreinstallVcom[] = "没有发现设备，或设备没有插好，开始驱动预安装......";
const char kLogPreinstallBulk[] = "USB device no exist, start to preinstall.";
const char kLogVirtualDone[] = "驱动安装完毕，请用户插入USB打印机，完成PNP设备的最后安装";
const char kLogVirtualFailed[] = "设备驱动安装失败！请卸载之后，重新开始安装！";
const char kLogRemoveStart[] = "正在进行卸载设备驱动、清除程序......";
const char kLogRemoveDone[] = "完成驱动卸载、连接清除......";
const char kLogDots[] = ".............................................";
// RunRemove matches this as a substring of device descriptions for removal set 115, comparing in
// UTF-16.
const char kScannerDeviceDescription[] = "PX-4470R 税务发票扫描仪";
const char kErrorBoxCaption[] = "扫描系统安装程序";

}  // namespace px::inst
