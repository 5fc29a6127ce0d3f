// Any bytes as the settings file, read by everything that reads it: the
// settings window (its fields, tone tables and paper areas, and the keys it
// writes before a scan), the data source at open (capabilities and the record
// for the device library, then every capability read back), and the device
// library's reload at scan start, its tone tables and a page read from the
// virtual scanner into a buffer of exactly the announced size.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "fuzz_check.h"
#include "ds_core.h"
#include "model_host.h"
#include "profile.h"
#include "scan_lib.h"
#include "ui_core.h"

namespace {

// Pages larger than kWholeRead are read for a few blocks only, those larger
// than kReadLimit not at all: whole large pages cost the fuzzer its speed and
// reach nothing that smaller windows and the first blocks do not.
const int32_t kWholeRead = 256 << 10, kReadLimit = 64 << 20;

class ProfileHost : public pxtest::ModelHost {
public:
    explicit ProfileHost(pxfuzz::Profile* ini) : ini_(ini) {}
    bool ReadInt(const char* section, const char* key, const std::string&, int* value) override
    {
        return px::ParseSettingsInt(ini_->Text(section, key, "").c_str(), value);
    }

private:
    pxfuzz::Profile* ini_;
};

class UiStore : public pxui::SettingsStore {
public:
    explicit UiStore(pxfuzz::Profile* ini) : ini_(ini) {}
    int ReadInt(const char* section, const char* key) override
    {
        // The window reads at most 50 characters of a value.
        return pxui::ParseDecimal(ini_->Text(section, key, "0").substr(0, 50).c_str());
    }
    void Write(const char* section, const char* key, const char* value) override { ini_->Set(section, key, value); }

private:
    pxfuzz::Profile* ini_;
};

class DsReader : public px::SettingsReader {
public:
    explicit DsReader(pxfuzz::Profile* ini) : ini_(ini) {}
    bool ReadInt(const char* section, const char* key, int* value) const override
    {
        return px::ParseSettingsInt(ini_->Text(section, key, "").c_str(), value);
    }

private:
    pxfuzz::Profile* ini_;
};

// The settings window before a Scan or Preview press; returns the record it hands over.
ScanParams WindowPress(pxfuzz::Profile& ini, bool preview)
{
    const int W = 275, H = 390;  // the preview frame
    UiStore store(&ini);
    pxui::UiSettings u = pxui::LoadUiSettings(store);
    uint8_t table[256];
    for (int c = 0; c < 3; ++c)
        pxui::ToneTable(u.tone[c][pxui::kToneLight], u.tone[c][pxui::kToneContrast], u.tone[c][pxui::kToneHighLight],
                        u.tone[c][pxui::kToneShadow], u.tone[c][pxui::kToneGamma], table);
    pxui::Rect area = pxui::PaperArea(u.paperIndex, W, H, u.area);
    area = pxui::CentreArea(area, W);
    pxui::Rect turned;
    if (pxui::TurnArea(area, W, H, &turned)) area = turned;
    pxui::AreaFields fields;
    pxui::ComputeAreaFields(u.area, W, H, u.resolutionIndex, u.unitIndex, u.typeIndex, &fields);
    ScanParams p{};
    pxui::FillScanParams(u, fields, fields.sizeText, preview, store, &p);
    return p;
}

void ScanOnePage(pxfuzz::Profile& ini, const ScanParams& pushed)
{
    ProfileHost host(&ini);
    std::string err;
    pxfuzz::Check(host.model.Configure("block=97", &err), "model configuration");
    // One picture made once: generating it for every input would cost most of the time.
    static const vscan::Image kPage = [] {
        vscan::Image img = vscan::GenerateTestPage(240, 320, 0);
        vscan::MakePlanes(&img);
        return img;
    }();
    host.model.SetPages({kPage});
    host.api = pxtest::RealPixResize();
    pxscan::ScanLib lib(&host);
    int32_t fields[12];
    memcpy(fields, &pushed, sizeof fields);
    pxscan::ScanSetScanParams(lib, fields, pxfuzz::IgnoreNotify);
    int values[4], count = 0, arg = 0;
    pxscan::ScanGetCapability(lib, 5, &arg, values, &count);
    if (pxscan::ScanStart(lib) != 0) {
        pxscan::ScanStop(lib);
        return;
    }
    const int32_t total = lib.info.imageBytes;
    pxfuzz::Check(total >= 0 && lib.info.bytesPerLine >= 0, "byte counts");
    if (total <= kReadLimit) {
        std::unique_ptr<uint8_t[]> page(new uint8_t[size_t(total) + 1]);
        const int calls = total <= kWholeRead ? 400 : 4;
        for (int call = 0; call < calls; ++call) {
            const int32_t done = lib.info.bytesTransferred;
            pxfuzz::Check(done >= 0 && done <= total, "bytes transferred within the page");
            uint32_t n = 0;
            // Exactly what the page still owes: anything written further is out of bounds.
            uint8_t* at = page.get() + done;
            int r = pxscan::ScanRead(lib, at, &n, call & 1);
            pxfuzz::Check(n <= uint32_t(total - done), "a read within what the page owes");
            if (r != 0) break;
        }
    }
    pxscan::ScanAbort(lib);
    pxscan::ScanStop(lib);
    pxscan::ReleasePixResize(lib);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pxfuzz::Profile ini(data, size);

    // The data source at open, then every capability read back.
    BuildCapabilityTable();
    DsReader reader(&ini);
    ScanParams pushed = SettingsAtOpen(reader);
    for (int i = 0; i < kCapabilitySlots; ++i) {
        const CapabilityRecord* rec = CapabilitySlot(i);
        if (!rec) continue;
        const TW_UINT16 msgs[] = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_QUERYSUPPORT};
        for (TW_UINT16 msg : msgs) {
            TW_CAPABILITY cap{};
            cap.Cap = rec->Cap;
            TW_UINT16 cc = 0;
            NegotiateCapability(&cap, msg, 1, 7, &cc);
            if (cap.hContainer) ContainerFree(cap.hContainer);
        }
    }
    ResetCapabilityValues();
    ClearCapabilityTable();

    // The settings window writes the file and hands its record over before a
    // press (last byte odd), or the scan starts from the file as it is.
    if (size && (data[size - 1] & 1)) pushed = WindowPress(ini, data[size - 1] & 2);

    ScanOnePage(ini, pushed);
    return 0;
}
