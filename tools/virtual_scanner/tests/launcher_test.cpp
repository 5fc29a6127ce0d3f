// pxvscan.exe starts a program that knows nothing of the virtual scanner with
// the model attached and configured from the launcher's command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "px/settings_path.h"

namespace {

DWORD RunProgram(const std::string& command)
{
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::string cmd = command;
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1000;
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// Puts a small grey window into the settings file for the test's duration.
class SettingsFile {
public:
    SettingsFile()
    {
        char path[MAX_PATH + 64];
        px::SettingsFilePath(path, sizeof path, false);
        path_ = path;
        std::ifstream in(path_, std::ios::binary);
        had_ = bool(in);
        if (had_) {
            std::ostringstream s;
            s << in.rdbuf();
            saved_ = s.str();
        }
        in.close();
        DeleteFileA(path_.c_str());
        const char* keys[][3] = {{"Scan Settings", "res", "200"},        {"Scan Settings", "pixelType", "1"},
                                 {"Scan Settings", "bitDepth", "8"},     {"AreaInPixel", "widthInPixel", "300"},
                                 {"AreaInPixel", "heightInPixel", "280"}, {"RCURVE", "GAMMA", "10"}};
        for (auto& k : keys) WritePrivateProfileStringA(k[0], k[1], k[2], path_.c_str());
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());
    }
    ~SettingsFile()
    {
        if (had_) {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << saved_;
        } else {
            DeleteFileA(path_.c_str());
        }
    }

private:
    std::string path_, saved_;
    bool had_ = false;
};

TEST(Launcher, AttachesTheModelToAProgramThatKnowsNothingOfIt)
{
    SettingsFile settings;
    EXPECT_EQ(RunProgram("pxvscan.exe --fw \"VIRTUAL 4470 FW\" --pages @test:300x300 --block 200 -- "
                  "vscan_probe.exe \"VIRTUAL 4470 FW\""),
              0u);
    // Without paper the probe's scan cannot start.
    EXPECT_EQ(RunProgram("pxvscan.exe --config \"fw=VIRTUAL 4470 FW;sheets=0\" -- vscan_probe.exe"), 13u);
    // No scanner at all.
    EXPECT_EQ(RunProgram("pxvscan.exe --devices - -- vscan_probe.exe"), 11u);
    // Bad options are refused before anything starts.
    EXPECT_EQ(RunProgram("pxvscan.exe --bogus 1 -- vscan_probe.exe"), 2u);
    EXPECT_EQ(RunProgram("pxvscan.exe --pages a.bmp"), 2u);
}

}  // namespace
