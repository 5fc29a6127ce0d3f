// Any bytes as the settings file (up to the first NUL byte), a page scanned by
// the device library from the virtual scanner, its replies disturbed as the
// bytes after the NUL say, and handed over by the data source's native, memory
// or file transfer (the last input byte chooses). Whatever the file holds, the
// bitmap or BMP file handed out must describe exactly the rows it carries,
// the memory strips must stay within the application's buffer, and nothing
// may be written beyond the page.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "model_host.h"
#include "profile.h"
#include "px/settings_keys.h"
#include "scan_lib.h"
#include "scripted_host.h"
#include "smoothing.h"
#include "transfer_core.h"

namespace {

using namespace px::xfer;

// Pages whose bitmap would exceed kBlockLimit are refused as "out of memory"
// (a path of its own); memory and file transfers take pages of at most
// kPageLimit (the package's whole grey page): whole large pages cost the
// fuzzer its speed.
const size_t kBlockLimit = 2 << 20, kPageLimit = 4 << 20;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A BITMAPINFOHEADER and what follows it: the rows it announces must be there.
// Returns the bytes of those rows.
uint64_t CheckInfoHeader(const uint8_t* h, size_t bytes, const char* what)
{
    pxfuzz::Check(bytes >= 40 && Le32(h) == 40, what);
    const int32_t width = int32_t(Le32(h + 4)), height = int32_t(Le32(h + 8));
    const int bits = Le16(h + 14);
    const uint32_t sizeImage = Le32(h + 20);
    const uint64_t stride = (uint64_t(uint32_t(width)) * bits + 31) / 32 * 4;
    const uint64_t rows = stride * uint64_t(uint32_t(height));
    const uint64_t colours = bits == 24 ? 0 : (1u << (bits & 15));
    // An uncompressed bitmap may leave its image size 0.
    if ((bits != 1 && bits != 8 && bits != 24) || width < 0 || height < 0 || (sizeImage != 0 && sizeImage != rows) ||
        40 + 4 * colours + rows > bytes) {
        fprintf(stderr, "header: %d x %d, %d bits, %u image bytes, %zu bytes in all\n", width, height, bits,
                sizeImage, bytes);
        pxfuzz::Check(false, what);
    }
    return rows;
}

class MemoryFile : public OutputFile {
public:
    MemoryFile(std::vector<uint8_t>* committed) : committed_(committed) {}
    bool Seek(uint64_t offset) override
    {
        if (offset > kPageLimit * 2) return false;  // far beyond any page the target lets through
        at_ = size_t(offset);
        return true;
    }
    bool Write(const void* data, size_t bytes) override
    {
        pxfuzz::Check(at_ + bytes <= kPageLimit * 2, "file writes stay near the page");
        if (bytes_.size() < at_ + bytes) bytes_.resize(at_ + bytes);
        memcpy(bytes_.data() + at_, data, bytes);
        at_ += bytes;
        return true;
    }
    bool Commit() override
    {
        *committed_ = std::move(bytes_);
        delete this;
        return true;
    }
    void Discard() override { delete this; }

private:
    std::vector<uint8_t>* committed_;
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

class ProfileHost : public pxfuzz::ScriptedHost {
public:
    ProfileHost(pxfuzz::Profile* ini, FuzzedDataProvider* replies) : ScriptedHost(replies), ini_(ini) {}
    bool ReadInt(const char* section, const char* key, const std::string&, int* value) override
    {
        return px::ParseSettingsInt(ini_->Text(section, key, "").c_str(), value);
    }

private:
    pxfuzz::Profile* ini_;
};

// The data source's side over the device library, as its device binding maps it.
class Host : public TransferHost {
public:
    Host(pxscan::ScanLib* lib, pxfuzz::Profile* ini) : lib_(lib), ini_(ini) {}
    std::vector<uint8_t> file;
    std::vector<std::pair<void*, size_t>> blocks;

    int Rearm() override
    {
        ScanParams p;
        pxscan::ScanGetScanParams(*lib_, &p);
        int32_t f[12];
        memcpy(f, &p, sizeof f);
        return pxscan::ScanSetScanParams(*lib_, f, pxfuzz::IgnoreNotify);
    }
    int Start() override { return pxscan::ScanStart(*lib_); }
    int GetParams(ScanParams* p) override { return pxscan::ScanGetScanParams(*lib_, p); }
    int GetInfo(ScanInfo* i) override { return pxscan::ScanGetScanInfo(*lib_, i); }
    int Read(uint8_t* buffer, unsigned* count, int rgbOrder) override
    {
        uint32_t n = 0;
        int r = pxscan::ScanRead(*lib_, buffer, &n, rgbOrder);
        *count = n;
        return r;
    }
    int Status(DeviceStatus* s) override { return pxscan::GetBSStatus(*lib_, s); }
    int WaitForFeed() override
    {
        for (int i = 0; i < 100; ++i) {
            DeviceStatus s;
            if (pxscan::GetBSStatus(*lib_, &s) != 1) return 1;
            if (s.progress & PX_PROGRESS_FEED_STARTED) return 0;
        }
        return 1;
    }
    int Stop() override { return pxscan::ScanStop(*lib_); }
    int Abort() override { return pxscan::ScanAbort(*lib_); }
    void Pause(int) override {}
    void ProgressBeginPage(Mode) override {}
    void ProgressRange100() override {}
    void ProgressHide() override {}
    void EndScan(int) override {}
    void SendCloseRequest() override {}
    bool SettingsWindowShown() override { return false; }
    void SetState7() override {}
    void SetConditionCode(uint16_t) override {}
    bool ReadSmooth(int* value) override
    {
        *value = ini_->Int("IMAGE", "Smooth");
        return true;
    }
    void SmoothImage(void* handle, int type) override
    {
        for (auto& b : blocks)
            if (b.first == handle) SmoothBitmap(static_cast<uint8_t*>(handle), b.second, type);
    }
    void* AllocBlock(size_t bytes, void** handle) override
    {
        *handle = nullptr;
        if (bytes > kBlockLimit) return nullptr;
        void* p = calloc(1, bytes);
        if (p) blocks.push_back({p, bytes});
        *handle = p;
        return p;
    }
    void FreeBlock(void* handle) override
    {
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].first == handle) {
                free(handle);
                blocks.erase(blocks.begin() + long(i));
                return;
            }
        pxfuzz::Check(false, "a block freed that was not handed out");
    }
    OutputFile* CreateOutputFile(const char*) override { return new MemoryFile(&file); }
    void TellUser(Fault) override {}
    bool EnsureFile(const char*) override { return true; }

private:
    pxscan::ScanLib* lib_;
    pxfuzz::Profile* ini_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t textBytes = nul ? size_t(nul - data) : size;
    pxfuzz::Profile ini(data, textBytes);
    FuzzedDataProvider replies(data + textBytes, size - textBytes);
    ProfileHost device(&ini, &replies);
    std::string err;
    pxfuzz::Check(device.model.Configure("block=61", &err), "model configuration");
    // One picture made once: generating it for every input would cost most of the time.
    static const vscan::Image kPage = [] {
        vscan::Image img = vscan::GenerateTestPage(160, 200, 0);
        vscan::MakePlanes(&img);
        return img;
    }();
    device.model.SetPages({kPage});
    device.api = pxtest::RealPixResize();
    pxscan::ScanLib lib(&device);
    // What the data source pushes at open: the file's record.
    struct Reader : px::SettingsReader {
        pxfuzz::Profile* ini;
        bool ReadInt(const char* s, const char* k, int* v) const override
        {
            return px::ParseSettingsInt(ini->Text(s, k, "").c_str(), v);
        }
    } reader;
    reader.ini = &ini;
    ScanParams pushed = px::ReadScanParams(reader);
    int32_t f[12];
    memcpy(f, &pushed, sizeof f);
    pxscan::ScanSetScanParams(lib, f, pxfuzz::IgnoreNotify);

    Host host(&lib, &ini);
    const int mode = size ? data[size - 1] % 3 : 0;
    // Memory and file transfers read any page whole: large ones only through the native
    // transfer, whose bitmap block the host refuses (a path of its own).
    const int64_t pageBytes = int64_t(std::max(0, px_bytes_per_line(pushed.widthInPixel, pushed.pixelType))) *
                              std::max(0, pushed.heightInPixel);
    if (mode != 0 && pageBytes > int64_t(kPageLimit)) return 0;
    if (mode == 0) {
        void* handle = nullptr;
        if (NativeTransfer(host, &handle) == kTwrcXferDone) {
            pxfuzz::Check(handle != nullptr, "a bitmap with a finished page");
            size_t bytes = 0;
            for (auto& b : host.blocks)
                if (b.first == handle) bytes = b.second;
            CheckInfoHeader(static_cast<uint8_t*>(handle), bytes, "the bitmap describes its rows");
            host.FreeBlock(handle);
        }
    } else if (mode == 1) {
        MemTransfer mem;
        const uint32_t length = size > 1 ? uint32_t(data[size - 2]) * 61 + 1 : 4096;
        for (int call = 0; call < 2000; ++call) {
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
            MemRequest req{};
            req.mem = buffer.get();
            req.length = length;
            uint16_t r = mem.Get(host, req, call == 0);
            if (r != kTwrcSuccess && r != kTwrcXferDone) break;
            pxfuzz::Check(req.bytesWritten <= length && uint64_t(req.bytesPerRow) * req.rows <= length,
                  "a strip within the buffer");
            if (r == kTwrcXferDone) break;
        }
        mem.Reset();
    } else {
        if (FileTransfer(host, "page.bmp") == kTwrcXferDone) {
            pxfuzz::Check(host.file.size() >= 54 && host.file[0] == 'B' && host.file[1] == 'M', "a BMP file");
            pxfuzz::Check(Le32(&host.file[2]) == host.file.size(), "the file's size is the one it announces");
            const uint32_t offBits = Le32(&host.file[10]);
            uint64_t rows = CheckInfoHeader(host.file.data() + 14, host.file.size() - 14, "the file describes its rows");
            pxfuzz::Check(offBits + rows == host.file.size(), "the rows end the file");
        }
    }
    pxscan::ScanStop(lib);
    pxscan::ReleasePixResize(lib);
    pxfuzz::Check(host.blocks.empty(), "no bitmap block left behind");
    return 0;
}
