// The device library's state and its fifteen operations, portable.
// The DLL keeps one ScanLib per process; tests create their own.
#pragma once

#include <stdint.h>

#include <vector>

#include "scan_host.h"
#include "usb.h"

namespace pxscan {

struct ScanLib {
    explicit ScanLib(ScanHost* h) : host(h) {}
    ScanHost* host;

    ScanParams params{};
    ScanParams page{};          // the parameters of the page ScanStart started
    int64_t pageBytes = 0;      // its byte count, the caller's buffer
    int64_t pageDelivered = 0;  // bytes ScanRead has handed out of it
    ScanInfo info{};
    ScanNotifyProc notify = nullptr;
    UsbPipes pipes;

    bool pageStartPending = true;
    bool abortFlag = false;

    uint8_t tone[3][256]{};  // red, green, blue
    bool toneValid = false;
    bool toneIdentity[3]{};  // a table that maps every value to itself is skipped
    std::vector<uint16_t> tonePairs;  // the red table applied to two bytes at once
    int insert = 0;          // interpolation kind for PixResizeMemMode
    int blackWhite = 0;      // method or threshold for GrayToBlackWhite

    PixResizeApi px;
    bool pxLoaded = false;

    // Enlargement at 300 and 600 dpi.
    ImageBlock target{};     // scaling target handed to PixResizeMemMode
    ImageBlock input{};      // the current block
    ImageBlock work{};       // black-and-white: the grey rows to threshold
    int rowsPassed = 0;      // device rows handed to PixResize
    bool runEnded = false;   // the page's scaling run has had its last block
    std::vector<uint8_t> carry;     // the newest device row, held for the next block
    std::vector<uint8_t> block;     // the current image block (kept for the page); enlarged:
                                    // room first for the held row (and the colour interleave)
    std::vector<uint8_t> bwBuffer;  // black-and-white: 4 history rows + target rows
    int bwBufferRows = 0;           // target rows the buffer holds after the history
    int bwHeld = 0;                 // finished grey rows held in the history area
};

// Library interface (results as the exports return them).
int ScanSetScanParams(ScanLib& s, const int32_t fields[12], ScanNotifyProc notify);
int ScanGetScanParams(ScanLib& s, ScanParams* out);
int ScanGetScanInfo(ScanLib& s, ScanInfo* out);
int ScanGetCapability(ScanLib& s, int capId, int* arg, int* values, int* count);
int ScanStart(ScanLib& s);
int ScanRead(ScanLib& s, uint8_t* buffer, uint32_t* bytesRead, int rgbOrder);
int ScanStop(ScanLib& s);
int ScanAbort(ScanLib& s);
int IsPaperEmpty(ScanLib& s);
int ScanPaperEmpty(ScanLib& s);
int GetBSStatus(ScanLib& s, DeviceStatus* out);
int GetDevStatus(ScanLib& s, DeviceStatus* out);
int ScanCalibration(ScanLib& s, int mode);
int GetFWVersion(ScanLib& s, char* text);
int UpdataOnline(ScanLib& s, const uint8_t* data, int length);

// Helpers shared by the modules.
void Report(ScanLib& s, const char* text);  // message into ScanInfo, then ScanNotify(0)
void Notify(ScanLib& s, int code);
void ComputeByteCounts(ScanLib& s);
void ReleasePixResize(ScanLib& s);
// Largest block the scanner can announce: a whole 400-dpi colour page and more.
enum : uint32_t { kMaxBlockBytes = 64u << 20 };
// Bounds applied to the window read from the settings file.
enum { kMaxWindowValue = 16000 };

}  // namespace pxscan
