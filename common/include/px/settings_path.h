// Location of the shared settings file "PX-4470R.ini".
//
// Administrators use the installed file under the Windows directory; other
// users work on a private copy in the temporary directory.
#pragma once

#include <stddef.h>

namespace px {

// The rule itself (portable): the installed file for an administrator, else the temporary
// directory (which already ends in a backslash) followed by "\PX-4470R.ini"; the doubled
// backslash is accepted by Windows. False when the name does not fit.
bool SettingsPathFor(bool administrator, const char* installedPath, const char* tempDir, char* out,
                     size_t outSize);

// ---- Win32 ----------------------------------------------------------------------------------
// True when the caller's token (thread token, else process token) lists the
// group BUILTIN\Administrators (S-1-5-32-544); group attributes are ignored.
// (A test-only build of this library, px_settings_as_user, answers false.)
bool IsAdministrator();

// "<Windows directory>\twain_32\PX-4470R\PX-4470R.ini".
bool InstalledSettingsPath(char* out, size_t outSize);

// The settings file for this caller. With makePrivateCopy a non-administrator's
// temporary file is first copied from the installed one when it does not exist.
// Fails only when the Windows directory (or the temporary directory) cannot be had.
bool SettingsFilePath(char* out, size_t outSize, bool makePrivateCopy);

// "<Windows directory>\twain_32\PX-4470R\" (with the trailing backslash): the settings
// file and the settings window's pictures, shared by the 32-bit and the 64-bit package.
bool DriverDirectory(char* out, size_t outSize);

// The package's binaries of this build's architecture: the driver directory for 32-bit,
// "<Windows directory>\twain_64\PX-4470R\" for x86-64.
bool BinaryDirectory(char* out, size_t outSize);

}  // namespace px
