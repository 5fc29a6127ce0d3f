// The non-administrator branch of the settings-file location, through the test-only
// build of the glue (px_settings_as_user): Wine's tokens always hold Administrators.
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

std::string TempDir()
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return dir;
}

void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string ReadFile(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

}  // namespace

TEST(SettingsPath, UserGetsAPrivateCopyOnlyWhenAsked)
{
    std::string driverDir = WindowsDir() + "\\twain_32\\PX-4470R";
    CreateDirectoryA((WindowsDir() + "\\twain_32").c_str(), nullptr);
    CreateDirectoryA(driverDir.c_str(), nullptr);
    std::string installed = driverDir + "\\PX-4470R.ini";
    bool hadInstalled = GetFileAttributesA(installed.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::string installedText = ReadFile(installed);
    WriteFile(installed, "[Scan Settings]\r\nres=300\r\n");

    EXPECT_FALSE(px::IsAdministrator()) << "the test build of the settings glue";
    std::string privateCopy = TempDir() + "\\PX-4470R.ini";
    DeleteFileA(privateCopy.c_str());

    char path[MAX_PATH];
    ASSERT_TRUE(px::SettingsFilePath(path, sizeof path, false));
    EXPECT_EQ(std::string(path), privateCopy);
    EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES) << "no copy without makePrivateCopy";

    ASSERT_TRUE(px::SettingsFilePath(path, sizeof path, true));
    EXPECT_EQ(ReadFile(path), "[Scan Settings]\r\nres=300\r\n");

    // An existing private copy is kept as it is.
    WriteFile(privateCopy, "mine");
    ASSERT_TRUE(px::SettingsFilePath(path, sizeof path, true));
    EXPECT_EQ(ReadFile(path), "mine");

    DeleteFileA(privateCopy.c_str());
    // Put the installed file back byte for byte: later tests in this prefix rely on it.
    if (hadInstalled) WriteFile(installed, installedText);
    else DeleteFileA(installed.c_str());
}

