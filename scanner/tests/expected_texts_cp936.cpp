// The messages as the user must see them, compiled to code page 936 here
// independently of the library's own text file.
#include "expected_texts.h"

namespace pxtest {
const char kNoScanner[] = "未发现PX-4470R扫描仪";
const char kNoPaper[] = "缺纸";
const char kCoverOpen[] = "上盖打开";
const char kPaperJam[] = "塞纸";
const char kDoubleFeed[] = "重张错";
const char kSheetInPath[] = "扫描过程，请打开上盖排错";
const char kCommError[] = "通讯错误";
const char kNoWindowsDir[] = "获取Windows目录错误";
const char kLoadPixResize[] = "加载动态库PixResize错误";
const char kOutOfMemory[] = "内存不足";
const char kMemModeFailed[] = "调用PixResizeMemMode错误";
const char kLastBlockFailed[] = "调用LastImageBlock错误";
const char kAppendFailed[] = "调用AppendImageBlock错误";
}  // namespace pxtest
