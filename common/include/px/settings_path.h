// Location of the shared settings file "PX-4470R.ini" (Win32 only).
//
// Administrators use the installed file under the Windows directory; other
// users work on a private copy in the temporary directory.
#pragma once

#include <stddef.h>

namespace px {

// True when the caller's token (thread token, else process token) lists the
// group BUILTIN\Administrators (S-1-5-32-544); group attributes are ignored.
bool IsAdministrator();

// Test seam: -1 uses the token test, 0 forces the user branch, 1 the
// administrator branch. The environment variable PX4470R_SETTINGS_AS_USER=1
// forces the user branch as well, so tests can reach it through the shipped
// binaries (Wine always runs as an administrator).
void SetAdministratorOverride(int mode);

// "<Windows directory>\twain_32\PX-4470R\PX-4470R.ini".
bool InstalledSettingsPath(char* out, size_t outSize);

// The settings file for this caller. With makePrivateCopy a non-administrator's
// temporary file is first copied from the installed one when it does not exist.
// Fails only when the Windows directory (or the temporary directory) cannot be had.
bool SettingsFilePath(char* out, size_t outSize, bool makePrivateCopy);

// "<Windows directory>\twain_32\PX-4470R\" (with the trailing backslash).
bool DriverDirectory(char* out, size_t outSize);

}  // namespace px
