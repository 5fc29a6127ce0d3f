// The settings file read through the Windows profile functions (Win32 only).
#pragma once

#include <string>

#include "px/settings_keys.h"

namespace px {

// Integer keys of one profile file: missing keys, empty values and texts that are not
// decimal integers read as absent.
class ProfileReader : public SettingsReader {
public:
    explicit ProfileReader(const char* path) : path_(path) {}
    bool ReadInt(const char* section, const char* key, int* value) const override;

private:
    std::string path_;
};

}  // namespace px
