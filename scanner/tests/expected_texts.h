/*
 * Declares the message strings the scan tests expect to see in notifications.
 */
#pragma once
namespace pxtest {
extern const char kNoScanner[], kNoPaper[], kCoverOpen[], kPaperJam[], kDoubleFeed[], kSheetInPath[],
    kCommError[], kNoWindowsDir[], kLoadPixResize[], kOutOfMemory[], kMemModeFailed[], kLastBlockFailed[],
    kAppendFailed[];
}
