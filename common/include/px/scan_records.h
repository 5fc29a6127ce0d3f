// Records that cross the deliverables: scan parameters, scan information,
// device status and image blocks. All are plain C layouts shared unchanged
// between 4470RTwain.ds, 4470RScan.dll, PixResize.dll and UI4470R.dll.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Twelve signed 32-bit integers, 48 bytes, no padding.
typedef struct ScanParams {
    int32_t left;           // preview rectangle, carried only
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t pixelType;      // 0 black-and-white, 1 grey, 2 colour
    int32_t bitDepth;       // 1, 8 or 24
    int32_t resolution;     // 200, 300, 400 or 600 dpi
    int32_t xPosInPixel;    // scan window at the resolution
    int32_t yPosInPixel;
    int32_t widthInPixel;
    int32_t heightInPixel;
    int32_t scanChannel;    // 0 red, 1 green, 2 blue, 3 all three
} ScanParams;

#define PX_SCANINFO_MESSAGE_BYTES 256

// Scan information, 292 bytes; the message is code-page-936 text.
typedef struct ScanInfo {
    int32_t imageBytes;         // bytesPerLine * heightInPixel
    int32_t bytesTransferred;   // handed out by ScanRead so far
    int32_t bytesPerLine;       // output line length
    int32_t reserved[4];
    char message[PX_SCANINFO_MESSAGE_BYTES];
    int32_t reserved2[2];
} ScanInfo;

// Status record as decoded from the scanner's status pipe (8 bytes).
// Bytes 2 and 3 are swapped with respect to the wire.
typedef struct DeviceStatus {
    uint8_t state;      // raw[0]: state bits (PX_STATE_*)
    uint8_t error;      // raw[1]: error bits, valid with PX_STATE_ERROR
    uint8_t reserved;   // raw[3]
    uint8_t progress;   // raw[2]: PX_PROGRESS_*
    uint32_t available; // raw[4..7] little-endian: image bytes waiting
} DeviceStatus;

enum {
    PX_STATE_NO_PAPER = 0x02,
    PX_STATE_BUSY = 0x04,
    PX_STATE_PAPER_READY = 0x08,
    PX_STATE_SHEET_MOVING = 0x20,
    PX_STATE_ERROR = 0x80,
    PX_STATE_CALIBRATION_READY = 0x13, // the whole byte, exactly
};

enum {
    PX_ERROR_COVER_OPEN = 0x02,
    PX_ERROR_PAPER_JAM = 0x04,
    PX_ERROR_TRANSIENT = 0x20,
    PX_ERROR_DOUBLE_FEED = 0x40,
};

enum {
    PX_PROGRESS_FEED_STARTED = 0x02,
    PX_PROGRESS_LAST_BLOCK = 0x04,
};

// A block of image rows. Seven 32-bit fields on 32-bit Windows; on x86-64 (and natively on
// a 64-bit host) the two pointer fields are pointer-sized.
typedef struct ImageBlock {
    int32_t width;      // pixels per row
    int32_t height;     // rows (for a scaling target: rows implied so far)
    int32_t bits;       // 1, 8 or 24
    int32_t byteCount;  // bytes of image data (target: finished rows * stride)
    int32_t stride;     // bytes from one row to the next
    void* rowTable;     // working field owned by PixResize during a run
    uint8_t* data;      // first row
} ImageBlock;

// ScanNotify: progress callback, 0 after a new message text, 1 around blocks.
#if defined(_WIN32)
typedef int(__cdecl* ScanNotifyProc)(int);
#else
typedef int (*ScanNotifyProc)(int);
#endif

// bytesPerLine for a window width and pixel type (integer arithmetic).
static inline int32_t px_bytes_per_line(int32_t width, int32_t pixelType)
{
    if (pixelType == 1) return ((width + 3) / 4) * 4;
    if (pixelType == 0) return ((width + 31) / 32) * 4;
    return ((3 * width + 3) / 4) * 4;
}

#ifdef __cplusplus
}  // extern "C"

// One layout per architecture, checked here: the integer records are the same everywhere;
// ImageBlock's two pointers are 4 bytes on 32-bit Windows, 8 (and 8-aligned) on x86-64.
static_assert(sizeof(ScanParams) == 48, "ScanParams is 48 bytes");
static_assert(sizeof(ScanInfo) == 292, "ScanInfo is 292 bytes");
static_assert(offsetof(ScanInfo, message) == 28, "message at offset 28");
static_assert(offsetof(ScanInfo, reserved2) == 284, "trailing reserved at 284");
static_assert(sizeof(DeviceStatus) == 8, "DeviceStatus is 8 bytes");
static_assert(offsetof(DeviceStatus, progress) == 3, "progress at offset 3");
static_assert(offsetof(DeviceStatus, available) == 4, "available at offset 4");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ImageBlock) == 28, "ImageBlock is seven 32-bit fields");
static_assert(offsetof(ImageBlock, rowTable) == 20, "rowTable is field 5");
static_assert(offsetof(ImageBlock, data) == 24, "data is field 6");
#else
static_assert(sizeof(ImageBlock) == 40, "ImageBlock is five 32-bit fields and two pointers");
static_assert(offsetof(ImageBlock, rowTable) == 24, "rowTable after padding to 8");
static_assert(offsetof(ImageBlock, data) == 32, "data is field 6");
#endif
#endif
