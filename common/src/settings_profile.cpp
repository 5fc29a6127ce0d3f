/*
 * Reads one integer key from the profile file at path_; empty text and text that fills the buffer
 * are treated as absent.
 */
#include "px/settings_profile.h"

#include <windows.h>

namespace px {

bool ProfileReader::ReadInt(const char* section, const char* key, int* value) const
{
    char text[64];
    DWORD n = GetPrivateProfileStringA(section, key, "", text, sizeof text, path_.c_str());
    if (n == 0 || n >= sizeof text - 1) return false;
    return ParseSettingsInt(text, value);
}

}  // namespace px
