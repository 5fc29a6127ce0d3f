// The device library's messages. Compiled to code page 936.
#include "texts.h"

namespace pxscan {

// Each array takes its length from its literal, including the terminating zero, so its bytes
// depend on the source being compiled as code page 936; the header's unsized extern declarations
// accept any length.
const char kMsgNoScanner[] = "未发现PX-4470R扫描仪";
const char kMsgNoPaper[] = "缺纸";
const char kMsgCoverOpen[] = "上盖打开";
const char kMsgPaperJam[] = "塞纸";
const char kMsgDoubleFeed[] = "重张错";
const char kMsgSheetInPath[] = "扫描过程，请打开上盖排错";
const char kMsgCommError[] = "通讯错误";
const char kMsgNoWindowsDir[] = "获取Windows目录错误";
const char kMsgLoadPixResize[] = "加载动态库PixResize错误";
const char kMsgOutOfMemory[] = "内存不足";
const char kMsgMemModeFailed[] = "调用PixResizeMemMode错误";
const char kMsgLastBlockFailed[] = "调用LastImageBlock错误";
const char kMsgAppendFailed[] = "调用AppendImageBlock错误";

}  // namespace pxscan
