// User-visible texts of the device library (code page 936 bytes).
#pragma once

namespace pxscan {

extern const char kMsgNoScanner[];       // no scanner found
extern const char kMsgNoPaper[];         // no paper
extern const char kMsgCoverOpen[];       // cover open
extern const char kMsgPaperJam[];        // paper jam
extern const char kMsgDoubleFeed[];      // double feed
extern const char kMsgSheetInPath[];     // a sheet is left in the path
extern const char kMsgCommError[];       // communication error
extern const char kMsgNoWindowsDir[];    // cannot get the Windows directory
extern const char kMsgLoadPixResize[];   // cannot load PixResize
extern const char kMsgOutOfMemory[];     // out of memory
extern const char kMsgMemModeFailed[];   // PixResizeMemMode failed
extern const char kMsgLastBlockFailed[]; // LastImageBlock failed
extern const char kMsgAppendFailed[];    // AppendImageBlock failed

}  // namespace pxscan
