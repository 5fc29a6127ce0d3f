#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "px/settings_path.h"

namespace {

std::string WindowsDir()
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, sizeof dir);
    return dir;
}

}  // namespace

TEST(SettingsPath, WineRunsAsAdministrator)
{
    // Wine's token holds BUILTIN\Administrators, so the real test takes the installed file.
    EXPECT_TRUE(px::IsAdministrator());
    char path[MAX_PATH];
    ASSERT_TRUE(px::SettingsFilePath(path, sizeof path, true));
    EXPECT_EQ(std::string(path), WindowsDir() + "\\twain_32\\PX-4470R\\PX-4470R.ini");
}

TEST(SettingsPath, TooSmallBufferFails)
{
    char path[8];
    EXPECT_FALSE(px::SettingsFilePath(path, sizeof path, false));
}
