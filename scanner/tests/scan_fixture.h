// Fixture: the portable library over the virtual scanner.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model_host.h"
#include "page_expect.h"
#include "scan_lib.h"
#include "tone.h"

namespace pxtest {

// ScanNotify calls with the message text at the moment of each call.
struct NotifyLog {
    std::vector<std::pair<int, std::string>> calls;
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> m;
        for (auto& c : calls)
            if (c.first == 0) m.push_back(c.second);
        return m;
    }
};
extern NotifyLog g_notify;
extern pxscan::ScanLib* g_lib;
// When positive, counts down the ScanNotify(1) calls and calls ScanAbort at the
// one that reaches 0, as a cancel button pumped from the callback would.
extern int g_abortAtNotify;
int RecordNotify(int code);

class ScanFixture : public ::testing::Test {
protected:
    ModelHost host;
    pxscan::ScanLib lib{&host};

    void SetUp() override
    {
        g_lib = &lib;
        g_notify = NotifyLog();
        g_abortAtNotify = 0;
        const int32_t f[12] = {0, 0, 0, 0, 1, 8, 200, 0, 0, 100, 100, 0};
        pxscan::ScanSetScanParams(lib, f, RecordNotify);
    }
    void TearDown() override { g_lib = nullptr; }

    void Configure(const std::string& text)
    {
        std::string err;
        ASSERT_TRUE(host.model.Configure(text, &err)) << err;
    }
    // Writes the settings that select a page setup, with distinct curves per channel.
    void UseSettings(const PageSetup& s)
    {
        host.Set("Scan Settings", "res", s.resolution);
        host.Set("Scan Settings", "pixelType", s.pixelType);
        host.Set("Scan Settings", "bitDepth", s.pixelType == 2 ? 24 : s.pixelType == 1 ? 8 : 1);
        host.Set("AreaInPixel", "xPosInPixel", s.x);
        host.Set("AreaInPixel", "yPosInPixel", s.y);
        host.Set("AreaInPixel", "widthInPixel", s.width);
        host.Set("AreaInPixel", "heightInPixel", s.height);
        host.Set("PICADJUST", "ScanChannel", s.channel);
        host.Set("IMAGE", "Insert", 1);
        host.Set("IMAGE", "BlackWhite", s.threshold);
        host.Set("RCURVE", "Light", 10);
        host.Set("RCURVE", "GAMMA", 10);
        host.Set("GCURVE", "GAMMA", 14);
        host.Set("GCURVE", "Contrast", 30);
        host.Set("BCURVE", "Shadow", 20);
        host.Set("BCURVE", "HighLight", 10);
        host.Set("BCURVE", "GAMMA", 8);
    }
    Tables ToneFor(const PageSetup& s)
    {
        auto curve = [&](const char* sec) {
            auto key = [&](const char* k) {
                int v = 0;
                return host.ReadInt(sec, k, "", &v) ? v : 0;
            };
            pxscan::ToneCurve c;
            c.light = key("Light");
            c.shadow = key("Shadow");
            c.highLight = key("HighLight");
            c.gamma = key("GAMMA");
            c.contrast = key("Contrast");
            std::vector<uint8_t> t(256);
            pxscan::BuildToneTable(c, t.data());
            return t;
        };
        if (s.pixelType == 2) return {curve("RCURVE"), curve("GCURVE"), curve("BCURVE")};
        const char* sec = s.channel == 1 ? "GCURVE" : s.channel == 2 ? "BCURVE" : "RCURVE";
        return {curve(sec)};
    }
    // Reads a page into a buffer of exactly imageBytes; every call must stay
    // within what the page still owes. Returns the final ScanRead result.
    int ReadPage(std::vector<uint8_t>* page, int rgbOrder, int* calls = nullptr)
    {
        page->assign(size_t(lib.info.imageBytes), 0xEE);
        for (int i = 0; i < 100000; ++i) {
            uint32_t owed = uint32_t(lib.info.imageBytes - lib.info.bytesTransferred);
            uint32_t n = 0xFFFFFFFF;
            uint8_t* at = page->data() + lib.info.bytesTransferred;
            int r = pxscan::ScanRead(lib, at, &n, rgbOrder);
            EXPECT_LE(n, owed);
            if (calls) *calls = i + 1;
            if (r != 0) return r;
        }
        ADD_FAILURE() << "page never ended";
        return -1;
    }
    std::string Message() const { return lib.info.message; }
    std::vector<std::vector<uint8_t>> Commands() const { return host.model.Commands(); }
};

}  // namespace pxtest
