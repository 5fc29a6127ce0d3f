// User-visible texts of the transfers and the progress window (code page 936 in the binary).
#include "transfer_texts.h"

const char kTextModeNative[] = "传输模式 :   Native";
const char kTextModeMemory[] = "传输模式 :   Memory";
const char kTextModeFile[] = "传输模式 :   File";
const char kTextPagePrefix[] = "第 ";
const char kTextPageSuffix[] = "页";
const char kTextNotice[] = "提示";
const char kTextCommError[] = "通讯错误";
const char kTextOutOfMemory[] = "内存不足";
const char kTextFileWriteError[] = "写文件错误";
