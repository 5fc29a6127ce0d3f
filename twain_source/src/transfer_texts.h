// Code-page-936 texts of the transfers and the progress window (texts_transfer_cp936.cpp).
#pragma once

extern const char kTextModeNative[];  // status line of a native transfer
extern const char kTextModeMemory[];
extern const char kTextModeFile[];
extern const char kTextPagePrefix[];  // "page" ordinal prefix, ends in a space
extern const char kTextPageSuffix[];
extern const char kTextNotice[];      // message box caption
extern const char kTextCommError[];   // the scanner's status could not be read or made no sense
extern const char kTextOutOfMemory[];
extern const char kTextFileWriteError[];  // the page's file could not be written
