/*
 * Builds the settings-file path: administrators get the installed path as given, everyone else a
 * fixed file name appended to the temporary directory.
 */
#include <stdio.h>

#include "px/settings_path.h"

namespace px {

bool SettingsPathFor(bool administrator, const char* installedPath, const char* tempDir, char* out,
                     size_t outSize)
{
    if (!installedPath || !tempDir || !out || outSize == 0) return false;
    int n = administrator ? snprintf(out, outSize, "%s", installedPath)
                          : snprintf(out, outSize, "%s\\PX-4470R.ini", tempDir);
    // Zero characters or a truncated write both count as failure.
    return n > 0 && static_cast<size_t>(n) < outSize;
}

}  // namespace px
