// The keys of the shared settings file "PX-4470R.ini" and the package's defaults.
//
// A key that is missing, empty, not a decimal integer or out of its range reads as the
// package's default for that key alone, so a missing, empty, binary or half-written
// file still gives the scan the installed package's settings. Portable: the reader of
// the file is supplied by the caller.
#pragma once

#include <stddef.h>

#include "px/scan_records.h"

namespace px {

// One integer key of the file. False when the key is missing or its text is not a
// decimal integer.
class SettingsReader {
public:
    virtual ~SettingsReader() {}
    virtual bool ReadInt(const char* section, const char* key, int* value) const = 0;
};

// Strict parse of a profile value: blanks, an optional sign, decimal digits, blanks.
// False for empty text, other characters or a value outside 32 bits.
bool ParseSettingsInt(const char* text, int* value);

// The value of one key: the file's value when it is valid for that key, else the
// package's default. Keys without a rule here are taken as they are, default 0.
int ReadSetting(const SettingsReader& reader, const char* section, const char* key);

// The package's default of a key (0 for keys without a rule).
int SettingDefault(const char* section, const char* key);

// The pixel type the scan produces: "pixelType" when it is 0, 1 or 2; else one derived
// from "PictureType" (0 black-and-white, 1 grey, anything else colour); else grey.
int ReadPixelType(const SettingsReader& reader);

// The bit depth that goes with a pixel type: 1, 8 or 24.
int BitDepthOfPixelType(int pixelType);

// The twelve scan parameters as the scan takes them from the file, key by key: the
// window of "AreaInPixel" (the keys ending in 1 when "Flag" is 1), the bit depth
// always that of the pixel type.
ScanParams ReadScanParams(const SettingsReader& reader);

}  // namespace px
