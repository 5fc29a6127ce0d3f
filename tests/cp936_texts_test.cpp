// The user-visible Chinese texts of the deliverables are code-page-936 bytes in the binaries.
// Each deliverable keeps its texts in one file compiled with the CP936 execution charset; this test
// compares a few of them with their CP936 encodings, written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "install_texts.h"
#include "texts.h"
#include "transfer_texts.h"

namespace {

struct Case {
    const char* name;
    const char* text;
    const char* cp936;
};

}  // namespace

TEST(Cp936Texts, DeliverableTextsAreCodePage936Bytes)
{
    const Case cases[] = {
        {"scanner: no scanner", pxscan::kMsgNoScanner,
         "\xce\xb4\xb7\xa2\xcf\xd6PX-4470R\xc9\xa8\xc3\xe8\xd2\xc7"},
        {"scanner: no paper", pxscan::kMsgNoPaper, "\xc8\xb1\xd6\xbd"},
        {"scanner: cover open", pxscan::kMsgCoverOpen, "\xc9\xcf\xb8\xc7\xb4\xf2\xbf\xaa"},
        {"scanner: paper jam", pxscan::kMsgPaperJam, "\xc8\xfb\xd6\xbd"},
        {"scanner: double feed", pxscan::kMsgDoubleFeed, "\xd6\xd8\xd5\xc5\xb4\xed"},
        {"scanner: communication", pxscan::kMsgCommError, "\xcd\xa8\xd1\xb6\xb4\xed\xce\xf3"},
        {"scanner: sheet in path", pxscan::kMsgSheetInPath,
         "\xc9\xa8\xc3\xe8\xb9\xfd\xb3\xcc\xa3\xac\xc7\xeb\xb4\xf2\xbf\xaa\xc9\xcf\xb8\xc7\xc5\xc5\xb4\xed"},
        {"source: native mode", kTextModeNative, "\xb4\xab\xca\xe4\xc4\xa3\xca\xbd :   Native"},
        {"source: page prefix", kTextPagePrefix, "\xb5\xda "},
        {"source: page suffix", kTextPageSuffix, "\xd2\xb3"},
        {"source: notice", kTextNotice, "\xcc\xe1\xca\xbe"},
        {"installer: install start", px::inst::kLogInstallStart, "\xbf\xaa\xca\xbc\xb0\xb2\xd7\xb0\xc7\xfd\xb6\xaf......"},
        {"installer: device description", px::inst::kScannerDeviceDescription,
         "PX-4470R \xcb\xb0\xce\xf1\xb7\xa2\xc6\xb1\xc9\xa8\xc3\xe8\xd2\xc7"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.text), std::string(c.cp936)) << c.name;
}
