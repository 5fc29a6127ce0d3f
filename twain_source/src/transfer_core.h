// Portable core of the data source's image transfers: the bitmap block of the native
// transfer, the strip logic of the buffered memory transfer, the BMP file of the file
// transfer and the smoothing filter. Everything outside (device library, progress
// window, user interface, global memory, files) is reached through TransferHost, so
// the same code runs in the data source and in native tests with a scripted device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "px/scan_records.h"

namespace px {
namespace xfer {

// TWAIN return and condition codes used by the core (values of the TWAIN 1.x specification).
enum : uint16_t {
    kTwrcSuccess = 0,
    kTwrcFailure = 1,
    kTwrcCancel = 3,
    kTwrcXferDone = 6,
};
enum : uint16_t {
    kTwccLowMemory = 2,
    kTwccOperationError = 5,
    kTwccBadValue = 10,
};

enum class Mode { Native, Memory, File };

// Why a page was cancelled when the source, not the device library, found the fault (the
// device library tells the user of its own faults through the progress callback).
enum class Fault {
    Device,     // the scanner's status could not be read, or it announced an absurd block
    Memory,     // memory for the page could not be had
    FileWrite,  // the file could not be created or written
};

// An output file being written. Nothing appears under the requested name before Commit:
// a page that fails leaves whatever the name held before.
class OutputFile {
public:
    virtual ~OutputFile() {}
    virtual bool Seek(uint64_t offset) = 0;
    virtual bool Write(const void* data, size_t bytes) = 0;
    virtual bool Commit() = 0;  // the whole page is written: it takes the requested name
    virtual void Discard() = 0;
};

class TransferHost {
public:
    virtual ~TransferHost() {}
    // Device library (results mapped as the device binding maps them).
    virtual int Rearm() = 0;
    virtual int Start() = 0;
    virtual int GetParams(ScanParams* params) = 0;
    virtual int GetInfo(ScanInfo* info) = 0;
    virtual int Read(uint8_t* buffer, unsigned* count, int rgbOrder) = 0;
    virtual int Status(DeviceStatus* status) = 0;  // 1 when a status was read
    virtual int WaitForFeed() = 0;                  // 0 started, 1 status read failed
    virtual int Stop() = 0;
    virtual int Abort() = 0;
    virtual void Pause(int milliseconds) = 0;
    // Source side. The progress operations do nothing while the user interface shows progress.
    virtual void ProgressBeginPage(Mode mode) = 0;  // create if none, title + counter, show, status
    virtual void ProgressRange100() = 0;
    virtual void ProgressHide() = 0;
    virtual void EndScan(int code) = 0;             // UIEndScan
    virtual void SendCloseRequest() = 0;            // MSG_CLOSEDSREQ
    virtual bool SettingsWindowShown() = 0;         // enabled with the user interface
    virtual void SetState7() = 0;
    virtual void SetConditionCode(uint16_t cc) = 0;
    virtual bool ReadSmooth(int* value) = 0;        // "Smooth" of section "IMAGE"
    virtual void SmoothImage(void* handle, int type) = 0;
    // Bitmap blocks: zero-filled, owned by whoever receives the handle.
    virtual void* AllocBlock(size_t bytes, void** handle) = 0;  // pointer, or null
    virtual void FreeBlock(void* handle) = 0;
    // Null when it cannot be created. The object deletes itself at Commit or Discard.
    virtual OutputFile* CreateOutputFile(const char* name) = 0;
    // Tells the user why the page was cancelled (a message box with the source's text).
    virtual void TellUser(Fault fault) = 0;
    // DAT_SETUPFILEXFER / MSG_SET: true when the file exists or could be created (empty).
    virtual bool EnsureFile(const char* name) = 0;
};

// The data source's host, provided by its platform glue (or by a test's stand-in).
TransferHost& SourceTransferHost();

// ---- bitmap block ------------------------------------------------------------------------------
int BitmapBitCount(int32_t bitDepth);
int BitmapColourCount(int bitCount);
int32_t PelsPerMetre(int32_t resolution);
// Header and colour table of the native transfer's bitmap; returns their size in bytes.
size_t WriteDibHeader(uint8_t* block, const ScanParams& params, int32_t imageBytes);
// Turns the pixel area bottom-up in place (row length biSizeImage / biHeight).
void FlipRows(uint8_t* pixels, int32_t sizeImage, int32_t height);

// Upper bound of the bytes one ScanRead delivers for a device block of `available` bytes.
uint64_t ReadOutputBound(uint32_t available, const ScanParams& params, int32_t bytesPerLine);
// Length of one line as the scanner sends it.
int64_t DeviceLineBytes(const ScanParams& params);

// Scans one page into a bitmap block (native transfer, preview). Returns r (0 done,
// 3 aborted, other failures); on 0 *handle/*block receive the bitmap.
int ScanPageToBitmap(TransferHost& host, void** handle, uint8_t** block, size_t* blockBytes);

// DAT_IMAGENATIVEXFER / MSG_GET after the state test: the TWAIN result.
uint16_t NativeTransfer(TransferHost& host, void** handleOut);
// TwainPreview: r of the scan; on 0 the handle is stored and UIEndScan(0) called.
int Preview(TransferHost& host, void** handleOut);

// ---- memory transfer ---------------------------------------------------------------------------
struct MemRequest {
    // In: the application's buffer.
    uint8_t* mem;
    uint32_t length;
    // Out: the TW_IMAGEMEMXFER fields.
    uint32_t bytesPerRow;
    uint32_t columns;
    uint32_t rows;
    uint32_t xOffset;
    uint32_t yOffset;
    uint32_t bytesWritten;
};

class MemTransfer {
public:
    ~MemTransfer();
    // One MSG_GET; newPage in STATE6. Returns the TWAIN result; sets STATE7 through the host
    // unless the result is a failure.
    uint16_t Get(TransferHost& host, MemRequest& req, bool newPage);
    void Reset();  // forget the page (strip buffer freed)
    // The application leaves a page the scanner has not finished: the sheet is aborted, what
    // the scanner still sends is read and dropped, and the device is stopped, so that the
    // sheet leaves the path and the next one can be scanned. Nothing when no page is open.
    void Abandon(TransferHost& host);

    uint32_t RowsDelivered() const { return rowsDelivered_; }
    bool PageOpen() const { return pageOpen_; }

private:
    uint16_t Error(TransferHost& host);
    void StopDevice(TransferHost& host);  // abort, drain and stop an open page
    uint32_t rowsDelivered_ = 0;
    uint64_t chunkBytes_ = 0;
    uint8_t* stripBuffer_ = nullptr;
    uint64_t stripOffset_ = 0;  // bytes of stripBuffer_ already handed out
    int readStatus_ = 0;
    uint32_t rowLength_ = 0;
    bool pageOpen_ = false;  // started and the scanner has not ended the page
};

// ---- file transfer -----------------------------------------------------------------------------
const size_t kFileReadBufferBytes = 12240000;

// BMP layout of the file transfer for a window and pixel type.
struct BmpLayout {
    int bitCount;
    int32_t stride;
    uint32_t headerBytes;
    uint32_t colourEntries;
    uint64_t pixelBytes;
};
BmpLayout FileBmpLayout(int32_t width, int32_t height, int32_t pixelType);
// File header, info header and colour table; returns their size (= layout.headerBytes).
size_t WriteBmpFileHeader(uint8_t* out, const ScanParams& params);

// Scans a page into `fileName`: 0 done, 3 aborted, 1 failed.
int ScanPageToFile(TransferHost& host, const char* fileName);
// DAT_IMAGEFILEXFER / MSG_GET in STATE6: the TWAIN result.
uint16_t FileTransfer(TransferHost& host, const char* fileName);

}  // namespace xfer
}  // namespace px
