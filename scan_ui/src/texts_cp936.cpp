// The settings window's texts; this file is compiled to code-page-936 bytes.
#include "texts.h"

namespace pxui {

// Caption of every message box shown by the service pages and the settings path lookup.
const char kNoticeCaption[] = "提示";
const char kNoWindowsDirectory[] = "Can't find Windows directory!";
const char kHelpWindowTitle[] = "PX-4470R 税务发票扫描仪帮助文档";
const char kWindowTitle[] = "PX-4470R 扫描设置";

const char* const kResolutionEntries[3] = {"200", "300", "400"};
const char* const kImageTypeEntries[3] = {"黑白", "灰度", "彩色"};
const char* const kDropoutEntries[4] = {"移除红色", "移除绿色", "移除蓝色", "无"};
// As paper indices, PaperArea's ratio table covers 0 to 9 and returns the whole frame for 3. The
// last entry, 10, has no ratio, so the area stays as it was.
const char* const kPaperEntries[11] = {"支票", "发票", "宽发票", "A4", "A5", "B5",
                                       "C5",   "A6",   "B6",     "C6", "自定义大小"};
const char* const kUnitEntries[3] = {"厘米", "像素", "英寸"};
const char* const kBasicLabels[10] = {"分辨率：", "图像类型：", "滤色：", "纸张类型：", "单位：",
                                      "X位置：",  "Y位置：",    "宽度：", "高度：",     "图像大小："};
// Four entries match FillScanParams, which keeps channel 1 to 3 and stores anything else as 0.
const char* const kChannelEntries[4] = {"全部", "红色通道", "绿色通道", "蓝色通道"};
const char* const kAdjustLabels[6] = {"通道：", "亮度：", "对比度：", "高光：", "阴影：", "GAMMA："};
const char kFontName[] = "宋体";

const char kCalibrated200[] = "200DPI校正成功";
const char kCalibrated400[] = "400DPI校正成功";
const char kCalibrateFirst[] = "请先启动校正,再放纸";
const char kNoScanner[] = "未发现扫描仪";
const char kCalibrationFailed[] = "校正失败";
// WaitText appends one to six '>' characters to this. PaintService draws the stop text instead
// once a stop is requested.
const char kCalibratingText[] = "正在校正,请等待";
const char kStoppingCalibration[] = "正在停止校正,请等待校正结束";

// Drawn one per row by InfoPageProc, which moves rows from the third one down when a firmware
// version is known.
const char* const kInfoLines[6] = {"设备型号：PX-4470R", "软件版本：V1.01", "时间：2009-01-05",
                                   "版权所有 (C) 2008-2009 Velmar", "Velmar", "保留所有权利。"};
// At most 39 bytes of this are copied before the version is appended.
const char kFirmwarePrefix[] = "固件版本：";

const char kOpenFileFailed[] = "打开文件失败";
const char kSampleOpenFailed[] = "打开文件失败!";
const char kReadFileFailed[] = "读文件失败";
const char kBadFirmwareFile[] = "文件格式不正确";
const char kUpdateFailed[] = "升级失败";
const char kUpdateSucceeded[] = "升级成功";

}  // namespace pxui
