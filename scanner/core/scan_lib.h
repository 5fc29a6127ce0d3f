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
    // The block size that GetBSStatus last read announced, since the last ScanRead: a
    // caller sizes the next read's buffer by it, so that read may deliver no more.
    bool announced = false;
    uint32_t announcedBytes = 0;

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
    std::vector<uint8_t> lastRows;  // grey/colour: a run's last rows when they pass the page
    std::vector<uint8_t> block;     // the current image block (kept for the page); enlarged:
                                    // room first for the held row (and the colour interleave)
    std::vector<uint8_t> bwBuffer;  // black-and-white: 4 history rows + target rows
    int bwBufferRows = 0;           // target rows the buffer holds after the history
    int bwHeld = 0;                 // finished grey rows held in the history area

    // Reading ahead: the status of the next block and the read of the block it announces
    // are started before the current block is worked on (large pages, into `spare`) or
    // handed over (small pages, into `block`), so that the link carries the next block
    // meanwhile. The next ScanRead takes that status as its own.
    struct ReadAhead {
        bool status = false;     // the next ScanRead's status has been read
        bool statusOk = false;
        DeviceStatus st{};
        bool reading = false;    // the block's read is pending
        bool intoSpare = false;  // into `spare` (else into `block`)
    } ahead;
    std::vector<uint8_t> spare;  // the second block buffer of large pages
    bool readAhead = true;       // off: block by block (tests compare the two)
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
// Opens the device; whatever the page had read ahead is dropped first, since reopening
// closes the pipes it was read on.
bool OpenDevice(ScanLib& s);
// The device status as the page's next ScanRead will act on it: while a block is read ahead
// the scanner has moved on to the one after it, so the status that announced that block is
// the answer; otherwise one read of the status pipe.
bool PageStatus(ScanLib& s, DeviceStatus* out);
// Largest block the scanner can announce: a whole 400-dpi colour page and more.
enum : uint32_t { kMaxBlockBytes = 64u << 20 };
// Bounds applied to the window read from the settings file.
enum { kMaxWindowValue = 16000 };

}  // namespace pxscan
