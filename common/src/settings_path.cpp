/*
 * Finds the scanner's settings file under the Windows directory and decides from the caller's
 * token whether to use that file or a per-user one in the temporary directory. SettingsFilePath
 * builds the installed path through DriverDirectory and InstalledSettingsPath, asks
 * IsAdministrator, then lets SettingsPathFor pick the path. Every function writes into a caller
 * buffer and returns false rather than a truncated path. With PX_SETTINGS_TEST_AS_USER defined,
 * IsAdministrator always answers false.
 */
#include "px/settings_path.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace px {
namespace {

#if !defined(PX_SETTINGS_TEST_AS_USER)
bool TokenHasAdministrators(HANDLE token)
{
    DWORD needed = 0;
    // The first call has no buffer and is only there to learn the size. If it fails for any reason
    // other than ERROR_INSUFFICIENT_BUFFER, the caller counts as not an administrator.
    if (GetTokenInformation(token, TokenGroups, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return false;
    auto* groups = static_cast<TOKEN_GROUPS*>(malloc(needed));
    if (!groups) return false;
    bool found = false;
    if (GetTokenInformation(token, TokenGroups, groups, needed, &needed)) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID admins = nullptr;
        // The BUILTIN Administrators SID is built once and compared with each token group. Any
        // failed lookup leaves found false.
        if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                     0, 0, 0, 0, &admins)) {
            for (DWORD i = 0; i < groups->GroupCount && !found; ++i)
                found = EqualSid(admins, groups->Groups[i].Sid) != FALSE;
            FreeSid(admins);
        }
    }
    free(groups);
    return found;
}

#endif

bool Append(char* out, size_t outSize, const char* head, const char* tail)
{
    int n = snprintf(out, outSize, "%s%s", head, tail);
    return n > 0 && static_cast<size_t>(n) < outSize;
}

}  // namespace

bool IsAdministrator()
{
#if defined(PX_SETTINGS_TEST_AS_USER)
    // The test-only build of this library: the tests reach the non-administrator branch
    // through it, since Wine's tokens always hold the Administrators group.
    return false;
#else
    HANDLE token = nullptr;
    // An impersonating thread has its own token. The process token decides only when the thread
    // has none (ERROR_NO_TOKEN).
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN) return false;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    }
    bool admin = TokenHasAdministrators(token);
    CloseHandle(token);
    return admin;
#endif
}

bool DriverDirectory(char* out, size_t outSize)
{
    char windir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windir, sizeof windir);
    // When the path fits, n is its length without the terminator; when it does not, n is the size
    // needed. So n at or above the buffer size means truncation.
    if (n == 0 || n >= sizeof windir) return false;
    return Append(out, outSize, windir, "\\twain_32\\PX-4470R\\");
}

bool BinaryDirectory(char* out, size_t outSize)
{
#if defined(_WIN64)
    char windir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windir, sizeof windir);
    if (n == 0 || n >= sizeof windir) return false;
    return Append(out, outSize, windir, "\\twain_64\\PX-4470R\\");
#else
    return DriverDirectory(out, outSize);
#endif
}

bool InstalledSettingsPath(char* out, size_t outSize)
{
    char dir[MAX_PATH];
    if (!DriverDirectory(dir, sizeof dir)) return false;
    return Append(out, outSize, dir, "PX-4470R.ini");
}

bool SettingsFilePath(char* out, size_t outSize, bool makePrivateCopy)
{
    char installed[MAX_PATH];
    if (!InstalledSettingsPath(installed, sizeof installed)) return false;
    const bool administrator = IsAdministrator();
    char temp[MAX_PATH] = "";
    if (!administrator) {
        DWORD n = GetTempPathA(sizeof temp, temp);  // already ends in a backslash
        if (n == 0 || n >= sizeof temp) return false;
    }
    if (!SettingsPathFor(administrator, installed, temp, out, outSize)) return false;
    // The copy is made only while no private file exists, so a user's later edits survive. The
    // copy's result is not checked and the path is returned either way.
    if (!administrator && makePrivateCopy && GetFileAttributesA(out) == INVALID_FILE_ATTRIBUTES)
        CopyFileA(installed, out, FALSE);  // a missing installed file leaves defaults
    return true;
}

}  // namespace px
