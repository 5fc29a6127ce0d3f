// A ScanHost over the virtual scanner, an in-memory settings file and a
// chosen PixResize function table, recording sleeps and library loads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scan_host.h"
#include "vscan/model.h"

namespace pxtest {

// Nearest-neighbour PixResize stand-in (kind 1) and a fixed-threshold
// GrayToBlackWhite, enough for the pipeline's block protocol.
pxscan::PixResizeApi StandInPixResize();
// The scaling library's own code, linked in.
pxscan::PixResizeApi RealPixResize();

class ModelHost : public pxscan::ScanHost {
public:
    vscan::Model model;
    std::map<std::string, int> ini;  // "SECTION/key" -> value
    bool settingsReadable = true;
    bool windowsDir = true;
    pxscan::LoadResult loadResult = pxscan::kLoadOk;
    pxscan::PixResizeApi api = StandInPixResize();
    std::vector<uint32_t> sleeps;
    int opens = 0, loads = 0, unloads = 0;

    void Set(const std::string& section, const std::string& key, int v) { ini[section + "/" + key] = v; }

    pxscan::DevHandle Open(const char* name) override
    {
        ++opens;
        return model.Open(name);
    }
    int failReads = 0;  // this many Read calls fail before the model is asked again
    bool Read(pxscan::DevHandle h, void* b, uint32_t n, uint32_t* got) override
    {
        if (failReads > 0) {
            --failReads;
            *got = 0;
            return false;
        }
        return model.Read(h, b, n, got);
    }
    bool Write(pxscan::DevHandle h, const void* b, uint32_t n, uint32_t* done) override
    {
        return model.Write(h, b, n, done);
    }
    bool Ioctl(pxscan::DevHandle h, uint32_t code, void* in, uint32_t inLen, void* out, uint32_t outLen,
               uint32_t* got) override
    {
        return model.Ioctl(h, code, in, inLen, out, outLen, got);
    }
    void Close(pxscan::DevHandle h) override { model.Close(h); }
    void Sleep(uint32_t ms) override { sleeps.push_back(ms); }
    bool SettingsPath(std::string* path) override
    {
        *path = "C:\\windows\\twain_32\\PX-4470R\\PX-4470R.ini";
        return windowsDir;
    }
    bool SettingsReadable(const std::string&) override { return settingsReadable; }
    bool ReadInt(const char* section, const char* key, const std::string&, int* value) override
    {
        auto it = ini.find(std::string(section) + "/" + key);
        if (it == ini.end()) return false;
        *value = it->second;
        return true;
    }
    pxscan::LoadResult LoadPixResize(pxscan::PixResizeApi* out) override
    {
        if (loadResult != pxscan::kLoadOk) return loadResult;
        ++loads;
        *out = api;
        return pxscan::kLoadOk;
    }
    void UnloadPixResize() override { ++unloads; }
    int SleptMs(uint32_t ms) const
    {
        int n = 0;
        for (uint32_t s : sleeps) n += s == ms;
        return n;
    }
};

}  // namespace pxtest
