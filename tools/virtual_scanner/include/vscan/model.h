// The virtual PX-4470R: the scanner's side of the USB protocol as a portable
// model. Handles are opaque non-zero values; all calls are synchronous.
#pragma once

#include <stdint.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vscan {

// An RGB picture at 200 dpi, three bytes per pixel (R, G, B), rows top-down.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // The same pixels as four planes of width x height bytes: red, green, blue
    // and the mean of the three. Made by MakePlanes, so that the model's device
    // lines are plain copies; empty until then.
    std::vector<uint8_t> planes;
    const uint8_t* Pixel(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

void MakePlanes(Image* img);

bool LoadBmp(const std::string& path, Image* out, std::string* error);
// The same from the file's bytes; name only goes into the error text.
bool DecodeBmp(const uint8_t* data, size_t size, const std::string& name, Image* out, std::string* error);
// A page that differs per sheet number: gradients, bars and blocks that make
// channel, order and row mistakes visible.
Image GenerateTestPage(int width, int height, int sheet);

// Which device sits at \\.\Usbscan<n>.
struct DeviceSlot {
    bool present = false;
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool IsScanner() const { return present && vendor == 0x154F && product == 0x2015; }
};

struct Fault {
    std::string kind;  // jam, cover, doublefeed, short, empty, empty2, vanish, absurd, statusshort
    int block = 1;     // 1-based data block of the current sheet
};

struct Config {
    std::vector<std::string> pages{"@test"};
    int sheets = -1;  // -1: one sheet per pages item
    int blockLines = 64;
    std::vector<int> blockList;  // lines of the first blocks in order; the last repeats
    int pace = 0;     // lines per second, 0 none
    int64_t rate = 0; // image-pipe bytes per second (the USB link), 0 none
    int extraLines = 1;
    std::vector<DeviceSlot> devices;
    std::string firmware = "PX4470R V1.02  ";
    std::vector<int> calibration{1};
    std::string idleState;  // "", cover, jam, doublefeed, stuck, calibready, noready
    int busyPolls = 0;       // "busy" status replies after each set window
    int transientPolls = 0;  // "error, retry" replies after each set window
    std::vector<Fault> faults;
    bool fastSleep = false;  // the hook DLL: the device library's Sleep returns at once
};

bool ParseConfig(const std::string& text, Config* out, std::string* error);

// One command as written to the command pipe.
typedef std::vector<uint8_t> Command;

class Model {
public:
    Model();
    // Replaces the whole state (feeder, log, faults) by the configuration.
    bool Configure(const std::string& text, std::string* error);
    bool Configure(const Config& config, std::string* error);
    // Puts explicit pages in the feeder (tests), replacing the configured ones.
    void SetPages(std::vector<Image> pages);

    // Transport: what CreateFileA / ReadFile / WriteFile / DeviceIoControl /
    // CloseHandle on \\.\Usbscan names do.
    intptr_t Open(const char* name);  // 0 when there is no such device or pipe
    bool Read(intptr_t h, void* buf, uint32_t len, uint32_t* got);
    // An image read that the caller lets run: the bytes are copied at once, and *due receives
    // when they will have crossed the link (the read completes then; WaitUntil waits for it).
    bool ReadAhead(intptr_t h, void* buf, uint32_t len, uint32_t* got, std::chrono::steady_clock::time_point* due);
    static void WaitUntil(std::chrono::steady_clock::time_point due);
    bool Write(intptr_t h, const void* buf, uint32_t len, uint32_t* written);
    bool Ioctl(intptr_t h, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
               uint32_t* got);
    bool Close(intptr_t h);
    bool Owns(intptr_t h) const { return handles_.count(h) != 0; }
    static bool IsDeviceName(const char* name);

    // Inspection.
    const std::vector<Command>& Commands() const { return log_; }
    void ClearLog() { log_.clear(); }
    const std::vector<uint8_t>& Firmware() const { return firmware_; }
    int SheetsLeft() const { return int(feeder_.size()); }
    const Config& Settings() const { return config_; }
    int OpenHandles() const { return int(handles_.size()); }
    int StatusReads() const { return statusReads_; }
    // The picture of sheet number i (0-based feeder order).
    Image SheetImage(int i) const;
    // The sheet index being scanned or last scanned (-1 before the first feed).
    int CurrentSheet() const { return sheet_; }

    // Pokes for tests.
    void SetIdleState(const std::string& s) { config_.idleState = s; }
    void AddFault(const Fault& f) { config_.faults.push_back(f); }
    void SetCalibrationReplies(std::vector<int> r) { config_.calibration = std::move(r); calibIndex_ = 0; }
    void SetRawStatus(const uint8_t raw[8]);  // every status read returns these bytes
    void ClearRawStatus() { rawOverride_ = false; }
    void Vanish() { vanished_ = true; }
    // The next status reads deliver these replies in turn (length 0..8).
    void QueueStatus(const std::vector<uint8_t>& raw) { statusQueue_.push_back(raw); }
    // Device number n of an open handle, -1 when not ours.
    int DeviceOf(intptr_t h) const
    {
        auto it = handles_.find(h);
        return it == handles_.end() ? -1 : it->second.device;
    }

private:
    struct HandleInfo {
        int device;
        int pipe;  // 0 command, 1 response, 2 status, 3 image
    };
    void ResetDevice();
    void Status(uint8_t raw[8]);
    void HandleCommand(const uint8_t* b, uint32_t n);
    void StartFeed();
    void EndSheet();
    bool PrepareBlock();  // makes the next block ready when its lines are
    // When an image read's bytes will have crossed the link (now when there is no rate).
    std::chrono::steady_clock::time_point CrossLink(uint32_t bytes);
    const Image& CurrentImage();
    void SampleLine(const Image& img, int line, int channel, uint8_t* out) const;
    const Fault* FaultAt(const char* kind);
    void ConsumeFault(const char* kind);

    Config config_;
    std::vector<Image> pages_;           // one per pages item (generated lazily for @test)
    std::vector<std::string> pageSources_;
    std::deque<int> feeder_;             // sheet numbers
    std::map<intptr_t, HandleInfo> handles_;
    intptr_t nextHandle_;
    std::vector<Command> log_;
    std::vector<uint8_t> firmware_;
    std::vector<uint8_t> response_;
    bool vanished_ = false;
    bool rawOverride_ = false;
    uint8_t raw_[8]{};
    int statusReads_ = 0;
    std::deque<std::vector<uint8_t>> statusQueue_;
    int busyLeft_ = 0;
    int transientLeft_ = 0;

    // Programming.
    int mode_ = 8, channels_ = 0, bits_ = 8, red_ = 0, green_ = 0, blue_ = 0;
    int winX_ = 0, winW_ = 0, winY_ = 0, winH_ = 0;

    // The sheet in the path.
    bool scanning_ = false;
    int sheet_ = -1;
    Image generated_;                    // the picture of a generated sheet
    int pageRef_ = -1;                   // pages_ index of a sheet read from a file, -1: generated_
    int lineSent_ = 0;
    int blockNo_ = 0;                    // blocks announced on this sheet
    std::vector<uint8_t> block_;         // the pending block
    bool blockReady_ = false;
    bool blockLast_ = false;
    uint32_t announce_ = 0;
    std::string errorState_;             // jam, cover, doublefeed after a fault
    std::chrono::steady_clock::time_point feedTime_;
    std::chrono::steady_clock::time_point linkFree_;  // the image link is busy until then
    int calibIndex_ = 0;
    int emptyReads_ = 0;
    bool shortRead_ = false;
    int statusShort_ = 0;  // status reads still to come short
};

}  // namespace vscan
