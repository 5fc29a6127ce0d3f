// The frame of the end-to-end tests: three invoice sheets written once per test program, the
// installed settings file kept and put back, and one TWAIN application per test.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {

class SheetsTest : public testing::Test {
protected:
    static const int32_t kPageWidth = 240, kPageHeight = 200;

    static void SetUpTestSuite()
    {
        StartAnsweringMessageBoxes();
        folder_ = TempFolder();
        for (int i = 0; i < 3; ++i) {
            pages_[i] = MakeInvoicePage(kPageWidth, kPageHeight, i + 1);
            pagePaths_[i] = folder_ + "sheet" + std::to_string(i + 1) + ".bmp";
            ASSERT_TRUE(WritePageBmp(pagePaths_[i], pages_[i]));
        }
        // The tests write the settings file; the installed one is put back afterwards.
        savedSettings_ = ReadSettingsFile();
    }
    static void TearDownTestSuite() { RestoreSettingsFile(savedSettings_); }
    void TearDown() override
    {
        app_.CloseAll();
        TakeMessageBoxTexts();
    }

    // Feeds `sheets` (indices into pages_), writes the settings and opens and enables the source.
    void Begin(const ScanSetup& s, const std::vector<int>& sheets, const std::string& extra = "")
    {
        std::string config = "pages=";
        for (size_t i = 0; i < sheets.size(); ++i) config += (i ? "," : "") + pagePaths_[sheets[i]];
        config += ";block=32" + extra;
        std::string error;
        ASSERT_TRUE(VirtualScannerConfigure(config, &error)) << error;
        ASSERT_TRUE(WriteSettings(s));
        ASSERT_TRUE(app_.OpenManager());
        ASSERT_TRUE(app_.OpenSource());
        ASSERT_TRUE(app_.EnableWithoutUi());
    }

    // The page the source must deliver for `sheet` scanned with `s`, against what it delivered.
    void ExpectSheet(const ScanSetup& s, int sheet, const Image& got)
    {
        Image expected;
        std::string error;
        ASSERT_TRUE(ExpectedScan(pages_[sheet], s, &expected, &error)) << error;
        EXPECT_EQ("", Compare(expected, got));
    }

    static inline std::string folder_;
    static inline SourcePage pages_[3];
    static inline std::string pagePaths_[3];
    static inline std::string savedSettings_;
    TwainApp app_;
};

}  // namespace e2e
