// Portable core of the image transfers; see transfer_core.h.
#include "transfer_core.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace px {
namespace xfer {

namespace {

// The native read loop may run this far past imageBytes (the device's last rows).
const uint32_t kReadMargin = 5000;
// Rows a device block may carry beyond its own lines: rows held back by the
// enlargement and the black-and-white history, emitted with a later block.
const uint64_t kHeldBackRows = 16;
// Polls without data (about 10 s at 5 ms) before a page counts as stalled.
const int kMaxIdlePolls = 2000;
// Reads that deliver nothing in a row before a page counts as stalled.
const int kMaxEmptyReads = 2000;
// The largest block the scanner announces; a status above it is garbage.
const uint32_t kMaxDeviceBlock = 64u << 20;

enum { kReadStatusFailed = -1, kReadNoMemory = -2, kReadStalled = -3, kReadAbsurd = -4 };

// Tells the user about a fault of ReadBlockBounded (a result below 0).
void TellReadFault(TransferHost& host, int readResult)
{
    host.TellUser(readResult == kReadNoMemory ? Fault::Memory : Fault::Device);
}

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

bool Enlarged(int32_t resolution) { return resolution == 300 || resolution == 600; }

// A heap buffer that only grows.
struct Scratch {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    ~Scratch() { free(data); }
    bool Reserve(uint64_t bytes)
    {
        if (bytes <= capacity) return true;
        if (bytes > SIZE_MAX / 2) return false;
        void* p = realloc(data, static_cast<size_t>(bytes));
        if (!p) return false;
        data = static_cast<uint8_t*>(p);
        capacity = static_cast<size_t>(bytes);
        return true;
    }
};

// Waits until the device has a block or the sheet stopped. Returns false when
// the status could not be read.
bool PeekBlock(TransferHost& host, DeviceStatus* st, int* idlePolls)
{
    for (;;) {
        *st = DeviceStatus();
        if (host.Status(st) != 1) return false;
        if (st->available != 0 || !(st->state & PX_STATE_SHEET_MOVING)) return true;
        if (++*idlePolls > kMaxIdlePolls) return true;  // ScanRead decides; the caller counts it
        host.Pause(5);
    }
}

// One ScanRead of a page that must stay within dst[0, room). The block's size is
// known from the status before the read: when its output may not fit, it goes
// through scratch and is cut at room. *count receives the count ScanRead reported.
int ReadBlockBounded(TransferHost& host, const ScanParams& params, int32_t bytesPerLine, uint8_t* dst,
                     size_t room, Scratch& scratch, int rgbOrder, unsigned* count)
{
    DeviceStatus st;
    int idlePolls = 0;
    *count = 0;
    if (!PeekBlock(host, &st, &idlePolls)) return kReadStatusFailed;
    if (idlePolls > kMaxIdlePolls) return kReadStalled;
    if (st.available > kMaxDeviceBlock) return kReadAbsurd;
    uint64_t bound = ReadOutputBound(st.available, params, bytesPerLine);
    if (bound <= room) {
        int r = host.Read(dst, count, rgbOrder);
        if (*count > room) *count = static_cast<unsigned>(room);
        return r;
    }
    if (!scratch.Reserve(bound)) return kReadNoMemory;
    int r = host.Read(scratch.data, count, rgbOrder);
    if (*count > bound) *count = static_cast<unsigned>(bound);
    memcpy(dst, scratch.data, std::min<size_t>(*count, room));
    return r;
}

// Ends a sheet the source gives up on after the scan started: the scanner is told to abort,
// what it still sends is read and dropped until it ends the page, and it is stopped. The sheet
// leaves the path, so that the next one can be scanned.
void AbandonSheet(TransferHost& host, int32_t rowBytes)
{
    host.Abort();
    ScanParams params;
    if (host.GetParams(&params) == 0) {
        Scratch scratch;
        for (int reads = 0; reads < kMaxEmptyReads; ++reads) {
            DeviceStatus st = DeviceStatus();
            if (host.Status(&st) != 1 || st.available > kMaxDeviceBlock) break;
            uint64_t bound = std::max<uint64_t>(1, ReadOutputBound(st.available, params, rowBytes));
            if (!scratch.Reserve(bound)) break;
            unsigned count = 0;
            if (host.Read(scratch.data, &count, 2) != 0) break;
        }
    }
    host.Stop();
}

}  // namespace

// ---- bitmap block ------------------------------------------------------------------------------

int BitmapBitCount(int32_t bitDepth)
{
    if (bitDepth % 3 == 0) return bitDepth <= 24 ? 24 : 48;
    if (bitDepth < 2) return 1;
    if (bitDepth < 9) return 8;
    return 16;
}

int BitmapColourCount(int bitCount) { return bitCount <= 8 ? (1 << bitCount) : 0; }

int32_t PelsPerMetre(int32_t resolution) { return Enlarged(resolution) ? 11811 : 7874; }

size_t WriteDibHeader(uint8_t* block, const ScanParams& params, int32_t imageBytes)
{
    int bits = BitmapBitCount(params.bitDepth);
    int colours = BitmapColourCount(bits);
    int32_t pels = PelsPerMetre(params.resolution);
    Put32(block + 0, 40);
    Put32(block + 4, static_cast<uint32_t>(params.widthInPixel));
    Put32(block + 8, static_cast<uint32_t>(params.heightInPixel));
    Put16(block + 12, 1);
    Put16(block + 14, static_cast<uint32_t>(bits));
    Put32(block + 16, 0);
    Put32(block + 20, static_cast<uint32_t>(imageBytes));
    Put32(block + 24, static_cast<uint32_t>(pels));
    Put32(block + 28, static_cast<uint32_t>(pels));
    Put32(block + 32, static_cast<uint32_t>(colours));
    Put32(block + 36, static_cast<uint32_t>(colours));
    uint8_t* table = block + 40;
    for (int i = 0; i < colours; ++i) {
        uint8_t v;
        if (colours == 2) v = i ? 255 : 0;
        else if (colours == 16) v = static_cast<uint8_t>(i * 16);
        else v = static_cast<uint8_t>(i);
        memset(table + 4 * i, v, 4);
    }
    return 40 + 4 * static_cast<size_t>(colours);
}

void FlipRows(uint8_t* pixels, int32_t sizeImage, int32_t height)
{
    if (height <= 1 || sizeImage <= 0) return;
    size_t row = static_cast<size_t>(sizeImage / height);
    if (row == 0) return;
    uint8_t* temp = static_cast<uint8_t*>(malloc(row));
    for (int32_t k = 0; k < height / 2; ++k) {
        uint8_t* a = pixels + row * k;
        uint8_t* b = pixels + row * (height - 1 - k);
        if (temp) {
            memcpy(temp, a, row);
            memcpy(a, b, row);
            memcpy(b, temp, row);
        } else {
            std::swap_ranges(a, a + row, b);  // no row of scratch memory: byte by byte
        }
    }
    free(temp);
}

int64_t DeviceLineBytes(const ScanParams& p)
{
    int64_t w = p.widthInPixel;
    int64_t k = Enlarged(p.resolution) ? w * 2 / 3 : w;
    return p.pixelType == 2 ? k * 3 : k;
}

uint64_t ReadOutputBound(uint32_t available, const ScanParams& params, int32_t bytesPerLine)
{
    if (available == 0) return 0;
    int64_t line = DeviceLineBytes(params);
    uint64_t lines = line > 0 ? available / static_cast<uint64_t>(line) + 1 : available;
    if (Enlarged(params.resolution)) lines = lines * 3 / 2 + 1;
    uint64_t rowBytes = bytesPerLine > 0 ? static_cast<uint64_t>(bytesPerLine) : 0;
    uint64_t bound = (lines + kHeldBackRows) * rowBytes;
    return std::max<uint64_t>(bound, available);
}

int ScanPageToBitmap(TransferHost& host, void** handleOut, uint8_t** blockOut, size_t* blockBytesOut)
{
    int r = host.Start();
    if (r != 0) return r;
    ScanParams params;
    ScanInfo info;
    r = host.GetParams(&params);
    if (r == 0) r = host.GetInfo(&info);
    if (r != 0) {
        AbandonSheet(host, 0);
        return r;
    }
    host.ProgressRange100();

    if (info.imageBytes < 0 || info.bytesPerLine < 0 || params.heightInPixel < 0) {
        AbandonSheet(host, 0);
        host.TellUser(Fault::Device);
        return 1;
    }
    int colours = BitmapColourCount(BitmapBitCount(params.bitDepth));
    size_t headerBytes = 40 + 4 * static_cast<size_t>(colours);
    // Beyond the page: the read loop's margin, at least the rows a block's output may run past
    // the page's last row, so that the last block too is read straight into the bitmap and the
    // transfer holds no second buffer of a block's size.
    const uint64_t lastBlockSlack = (kHeldBackRows + 8) * static_cast<uint64_t>(info.bytesPerLine);
    if (lastBlockSlack > SIZE_MAX / 4) {
        AbandonSheet(host, info.bytesPerLine);
        host.TellUser(Fault::Memory);
        return 1;
    }
    size_t capacity = static_cast<size_t>(info.imageBytes) + std::max<size_t>(kReadMargin, lastBlockSlack);
    void* handle = nullptr;
    uint8_t* block = static_cast<uint8_t*>(host.AllocBlock(headerBytes + capacity, &handle));
    if (!block) {
        AbandonSheet(host, info.bytesPerLine);
        host.TellUser(Fault::Memory);
        return 1;
    }
    WriteDibHeader(block, params, info.imageBytes);
    if (host.WaitForFeed() != 0) {
        host.FreeBlock(handle);
        AbandonSheet(host, info.bytesPerLine);
        host.TellUser(Fault::Device);
        return 1;
    }

    uint8_t* pixels = block + headerBytes;
    size_t offset = 0;
    Scratch scratch;
    int emptyReads = 0;
    while (offset < capacity) {
        unsigned count = 0;
        int rr = ReadBlockBounded(host, params, info.bytesPerLine, pixels + offset, capacity - offset, scratch, 2,
                                  &count);
        if (rr == 2) break;
        if (rr == 0 && count == 0 && ++emptyReads > kMaxEmptyReads) rr = kReadStalled;
        if (rr == 3 || rr == 1 || rr < 0) {
            host.FreeBlock(handle);
            if (rr < 0) {
                // The source gave up on the page; the scanner ended it itself otherwise.
                AbandonSheet(host, info.bytesPerLine);
                TellReadFault(host, rr);
            } else {
                host.Stop();
            }
            return rr == 3 ? 3 : 1;
        }
        if (count) emptyReads = 0;
        offset += count;
    }

    FlipRows(pixels, info.imageBytes, params.heightInPixel);
    host.Stop();
    *handleOut = handle;
    if (blockOut) *blockOut = block;
    if (blockBytesOut) *blockBytesOut = headerBytes + capacity;
    return 0;
}

uint16_t NativeTransfer(TransferHost& host, void** handleOut)
{
    host.ProgressBeginPage(Mode::Native);
    void* handle = nullptr;
    int r = ScanPageToBitmap(host, &handle, nullptr, nullptr);
    uint16_t result;
    if (r == 3) {
        // Without the settings window an aborted page closes the source. With it, the user
        // stopped the page with its Stop button: the page ends and the window stays open.
        if (!host.SettingsWindowShown()) host.SendCloseRequest();
        result = kTwrcCancel;
    } else if (r != 0) {
        // Failures are told to the user (by the device library or the source) and kept for DAT_STATUS.
        host.SetConditionCode(kTwccOperationError);
        result = kTwrcCancel;
    } else {
        host.ProgressHide();
        ScanParams params;
        int smooth = 0;
        if (host.GetParams(&params) == 0 && params.pixelType == 1 && params.resolution == 300 &&
            host.ReadSmooth(&smooth) && smooth >= 1 && smooth <= 4)
            host.SmoothImage(handle, smooth);
        *handleOut = handle;
        result = kTwrcXferDone;
    }
    host.EndScan(r);
    return result;
}

int Preview(TransferHost& host, void** handleOut)
{
    void* handle = nullptr;
    int r = ScanPageToBitmap(host, &handle, nullptr, nullptr);
    if (r == 0) {
        *handleOut = handle;
        host.EndScan(0);
    }
    return r;
}

// ---- memory transfer ---------------------------------------------------------------------------

MemTransfer::~MemTransfer() { Reset(); }

void MemTransfer::Reset()
{
    free(stripBuffer_);
    stripBuffer_ = nullptr;
    stripOffset_ = 0;
    chunkBytes_ = 0;
}

void MemTransfer::StopDevice(TransferHost& host)
{
    if (!pageOpen_) return;
    pageOpen_ = false;
    AbandonSheet(host, static_cast<int32_t>(rowLength_));
}

void MemTransfer::Abandon(TransferHost& host)
{
    if (!pageOpen_) {
        Reset();
        return;
    }
    StopDevice(host);
    Reset();
    host.ProgressHide();
    host.EndScan(3);
}

uint16_t MemTransfer::Error(TransferHost& host)
{
    StopDevice(host);
    Reset();
    host.SetConditionCode(kTwccOperationError);
    host.EndScan(3);
    return kTwrcCancel;
}

uint16_t MemTransfer::Get(TransferHost& host, MemRequest& req, bool newPage)
{
    uint16_t result = kTwrcSuccess;
    ScanParams params;
    if (newPage) {
        // A page the application left unfinished is ended before the next one starts.
        Abandon(host);
        // A buffer that cannot hold one row would never receive anything: refused before the
        // sheet is fed.
        if (host.GetParams(&params) == 0 &&
            (!req.mem || req.length < static_cast<uint32_t>(
                                          std::max(0, px_bytes_per_line(params.widthInPixel, params.pixelType))))) {
            host.SetConditionCode(kTwccBadValue);
            return kTwrcFailure;
        }
        readStatus_ = 0;
        if (host.Rearm() != 0) {
            host.SetConditionCode(kTwccOperationError);
            host.EndScan(3);
            return kTwrcFailure;
        }
        int started = host.Start();
        rowsDelivered_ = 0;
        if (started != 0) {
            if (started != 3) host.SetConditionCode(kTwccOperationError);
            host.EndScan(3);
            host.SetState7();
            return kTwrcCancel;
        }
        pageOpen_ = true;
        ScanInfo info;
        rowLength_ = host.GetInfo(&info) == 0 && info.bytesPerLine > 0 ? static_cast<uint32_t>(info.bytesPerLine) : 0;
        if (rowLength_ != 0 && (!req.mem || req.length < rowLength_)) {
            // The scan took wider rows than the parameters announced before it started.
            Abandon(host);
            host.SetConditionCode(kTwccBadValue);
            return kTwrcFailure;
        }
        host.ProgressBeginPage(Mode::Memory);
        host.ProgressRange100();
    } else if (!req.mem || req.length < rowLength_) {
        host.SetConditionCode(kTwccBadValue);
        return kTwrcFailure;
    }

    req.bytesPerRow = rowLength_;
    req.xOffset = 0;
    req.yOffset = rowsDelivered_;
    req.bytesWritten = 0;
    req.rows = 0;
    int paramsResult = host.GetParams(&params);
    if (paramsResult != 0) {
        result = static_cast<uint16_t>(paramsResult);
        if (result != kTwrcFailure) host.SetState7();
        return result;
    }
    req.columns = static_cast<uint32_t>(std::max(0, params.widthInPixel));

    int64_t lineBytes = DeviceLineBytes(params);
    if (rowLength_ == 0 || lineBytes <= 0) {
        // A page without pixels per row cannot be cut into rows.
        result = Error(host);
        host.SetState7();
        return result;
    }

    if (!stripBuffer_) {
        // The block's size comes from the status: without one, nothing says how much the read
        // would write into the application's buffer.
        DeviceStatus st = DeviceStatus();
        bool statusRead = host.Status(&st) == 1;
        for (int polls = 0;
             statusRead && st.available == 0 && (st.state & PX_STATE_SHEET_MOVING) && polls < kMaxIdlePolls; ++polls) {
            host.SetState7();
            host.Pause(10);
            st = DeviceStatus();
            statusRead = host.Status(&st) == 1;
        }
        if (!statusRead || st.available > kMaxDeviceBlock) {
            host.TellUser(Fault::Device);
            result = Error(host);
            host.SetState7();
            return result;
        }
        uint64_t lines = st.available / static_cast<uint64_t>(lineBytes);
        if (Enlarged(params.resolution)) lines = lines * 3 / 2;
        chunkBytes_ = lines * rowLength_;
        // The chunk goes straight into the application's buffer only when everything the
        // read can deliver fits there.
        uint64_t bound = std::max(chunkBytes_, ReadOutputBound(st.available, params, static_cast<int32_t>(rowLength_)));
        unsigned count = 0;
        if (req.length < bound) {
            if (bound > SIZE_MAX / 2 || !(stripBuffer_ = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(bound))))) {
                host.TellUser(Fault::Memory);
                result = Error(host);
                host.SetState7();
                return result;
            }
            stripOffset_ = 0;
            readStatus_ = host.Read(stripBuffer_, &count, 1);
            chunkBytes_ = std::min<uint64_t>(count, bound);
        } else {
            readStatus_ = host.Read(req.mem, &count, 1);
            count = std::min<unsigned>(count, req.length);
        }
        if (readStatus_ != 0) pageOpen_ = false;  // the scanner has ended the page
        req.bytesWritten = count;
    }

    if (stripBuffer_) {
        // Whole rows of this call's buffer, from where the previous strip of the chunk ended:
        // the application may change the buffer's length from one call to the next.
        uint64_t n = static_cast<uint64_t>(req.length / rowLength_) * rowLength_;
        uint64_t remaining = chunkBytes_ > stripOffset_ ? chunkBytes_ - stripOffset_ : 0;
        uint64_t take = std::min(remaining, n);
        memcpy(req.mem, stripBuffer_ + stripOffset_, static_cast<size_t>(take));
        req.bytesWritten = static_cast<uint32_t>(take);
        req.rows = req.bytesWritten / rowLength_;
        stripOffset_ += take;
        if (take == remaining) {
            // Last strip of the chunk.
            free(stripBuffer_);
            stripBuffer_ = nullptr;
            stripOffset_ = 0;
        }
    } else {
        req.rows = req.bytesWritten / rowLength_;
    }
    rowsDelivered_ += req.rows;

    switch (readStatus_) {
    case 2: {
        host.ProgressHide();
        uint32_t height = static_cast<uint32_t>(std::max(0, params.heightInPixel));
        if (stripBuffer_ || req.rows != 0) {
            result = kTwrcSuccess;
        } else if (rowsDelivered_ < height) {
            // The page came short: zero rows up to its full height.
            uint32_t n = std::min(req.length / rowLength_, height - rowsDelivered_);
            req.bytesWritten = n * rowLength_;
            req.rows = n;
            rowsDelivered_ += n;
            memset(req.mem, 0, req.bytesWritten);
            result = kTwrcSuccess;
        } else {
            req.bytesWritten = 0;
            req.rows = 0;
            Reset();
            host.EndScan(3);
            result = kTwrcXferDone;
        }
        break;
    }
    case 3:
        host.ProgressHide();
        Reset();
        host.EndScan(3);
        result = kTwrcCancel;
        break;
    case 0:
        result = kTwrcSuccess;
        break;
    default:
        result = Error(host);
        break;
    }
    host.SetState7();
    return result;
}

// ---- file transfer -----------------------------------------------------------------------------

BmpLayout FileBmpLayout(int32_t width, int32_t height, int32_t pixelType)
{
    BmpLayout l;
    int64_t w = std::max(0, width);
    if (pixelType == 0) {
        l.bitCount = 1;
        l.stride = static_cast<int32_t>(((w + 31) / 32) * 4);
        l.colourEntries = 2;
    } else if (pixelType == 1) {
        l.bitCount = 8;
        l.stride = static_cast<int32_t>(((w + 3) / 4) * 4);
        l.colourEntries = 256;
    } else {
        l.bitCount = 24;
        l.stride = static_cast<int32_t>(((3 * w + 3) / 4) * 4);
        l.colourEntries = 0;
    }
    l.headerBytes = 14 + 40 + 4 * l.colourEntries;
    l.pixelBytes = static_cast<uint64_t>(l.stride) * static_cast<uint64_t>(std::max(0, height));
    return l;
}

size_t WriteBmpFileHeader(uint8_t* out, const ScanParams& params)
{
    BmpLayout l = FileBmpLayout(params.widthInPixel, params.heightInPixel, params.pixelType);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, static_cast<uint32_t>(l.headerBytes + l.pixelBytes));
    Put32(out + 6, 0);
    Put32(out + 10, l.headerBytes);
    uint8_t* ih = out + 14;
    Put32(ih + 0, 40);
    Put32(ih + 4, static_cast<uint32_t>(params.widthInPixel));
    Put32(ih + 8, static_cast<uint32_t>(params.heightInPixel));
    Put16(ih + 12, 1);
    Put16(ih + 14, static_cast<uint32_t>(l.bitCount));
    Put32(ih + 16, 0);
    Put32(ih + 20, l.bitCount == 8 ? static_cast<uint32_t>(l.pixelBytes) : 0);
    Put32(ih + 24, 0);
    Put32(ih + 28, 0);
    Put32(ih + 32, l.bitCount == 8 ? 256 : 0);
    Put32(ih + 36, 0);
    uint8_t* table = ih + 40;
    for (uint32_t i = 0; i < l.colourEntries; ++i) {
        uint8_t v = l.colourEntries == 2 ? (i ? 255 : 0) : static_cast<uint8_t>(i);
        table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = v;
        table[4 * i + 3] = 255;
    }
    return l.headerBytes;
}

namespace {

void ReverseRows(uint8_t* rows, size_t count, size_t stride, uint8_t* temp)
{
    for (size_t k = 0; k < count / 2; ++k) {
        uint8_t* a = rows + stride * k;
        uint8_t* b = rows + stride * (count - 1 - k);
        memcpy(temp, a, stride);
        memcpy(a, b, stride);
        memcpy(b, temp, stride);
    }
}

}  // namespace

int ScanPageToFile(TransferHost& host, const char* fileName)
{
    int r = host.Rearm();
    if (r != 0) return r;
    Scratch buffer;
    if (!buffer.Reserve(kFileReadBufferBytes)) {
        host.TellUser(Fault::Memory);
        return 1;
    }
    if (host.Start() != 0) return 1;  // the device library has told the user why

    // From here on a sheet is moving: every failure aborts and stops it. The file is laid
    // out from the parameters the scan took when it started.
    uint8_t* rowTemp = nullptr;
    OutputFile* file = nullptr;
    ScanParams params;
    Fault fault = Fault::Device;
    int rr = 1;
    bool told = false;  // the device library ended the page and reported the failure itself
    uint64_t total = 0;
    BmpLayout layout = {};
    size_t stride = 0;
    if (host.GetParams(&params) != 0 || params.widthInPixel < 0 || params.heightInPixel < 0) goto failed;
    layout = FileBmpLayout(params.widthInPixel, params.heightInPixel, params.pixelType);
    stride = static_cast<size_t>(layout.stride);
    rowTemp = static_cast<uint8_t*>(malloc(stride ? stride : 1));
    if (!rowTemp) {
        fault = Fault::Memory;
        goto failed;
    }
    if (host.WaitForFeed() != 0) goto failed;
    file = host.CreateOutputFile(fileName);
    if (!file) {
        fault = Fault::FileWrite;
        goto failed;
    }
    {
        uint8_t header[14 + 40 + 1024];
        size_t headerBytes = WriteBmpFileHeader(header, params);
        if (!file->Write(header, headerBytes)) {
            fault = Fault::FileWrite;
            goto failed;
        }
    }

    for (int emptyReads = 0;;) {
        DeviceStatus st;
        int idlePolls = 0;
        unsigned count = 0;
        if (!PeekBlock(host, &st, &idlePolls) || idlePolls > kMaxIdlePolls || st.available > kMaxDeviceBlock)
            goto failed;
        uint64_t bound = ReadOutputBound(st.available, params, layout.stride);
        if (!buffer.Reserve(bound)) {
            fault = Fault::Memory;
            goto failed;
        }
        // Every byte the page can take from this read is either written by ScanRead or zero.
        memset(buffer.data, 0, static_cast<size_t>(std::min<uint64_t>(bound, buffer.capacity)));
        rr = host.Read(buffer.data, &count, 2);
        count = static_cast<unsigned>(std::min<uint64_t>(count, buffer.capacity));
        if (count > 0 && stride > 0) {
            emptyReads = 0;
            uint64_t rows = std::min<uint64_t>(count / stride, (layout.pixelBytes - total) / stride);
            if (rows > 0) {
                ReverseRows(buffer.data, static_cast<size_t>(rows), stride, rowTemp);
                total += rows * stride;
                if (!file->Seek(layout.headerBytes + layout.pixelBytes - total) ||
                    !file->Write(buffer.data, static_cast<size_t>(rows * stride))) {
                    fault = Fault::FileWrite;
                    rr = 1;
                    goto failed;
                }
            }
        } else if (rr == 0 && ++emptyReads > kMaxEmptyReads) {
            goto failed;
        }
        if (rr == 2) break;
        if (rr != 0) {
            told = true;  // 1: the device library's message; 3: the user's abort
            goto failed;
        }
    }
    if (total < layout.pixelBytes) {
        // The missing bottom rows of a short page.
        uint64_t missing = layout.pixelBytes - total;
        memset(buffer.data, 0, buffer.capacity);
        bool ok = file->Seek(layout.headerBytes);
        while (ok && missing > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(missing, buffer.capacity));
            ok = file->Write(buffer.data, n);
            missing -= n;
        }
        if (!ok) {
            fault = Fault::FileWrite;
            rr = 1;
            goto failed;
        }
    }
    if (!file->Commit()) {
        file = nullptr;
        host.Stop();
        free(rowTemp);
        host.TellUser(Fault::FileWrite);
        return 1;
    }
    host.Stop();
    free(rowTemp);
    return 0;

failed:
    if (told) {
        host.Abort();
        host.Stop();
    } else {
        AbandonSheet(host, layout.stride);
    }
    if (file) file->Discard();
    free(rowTemp);
    if (!told) host.TellUser(fault);
    return rr == 3 ? 3 : 1;
}

uint16_t FileTransfer(TransferHost& host, const char* fileName)
{
    if (host.Rearm() != 0) {
        host.SetConditionCode(kTwccOperationError);
        return kTwrcFailure;
    }
    host.ProgressBeginPage(Mode::File);
    int r = ScanPageToFile(host, fileName);
    uint16_t result;
    if (r == 0) {
        host.ProgressHide();
        result = kTwrcXferDone;
    } else {
        if (r != 3) host.SetConditionCode(kTwccOperationError);
        result = kTwrcCancel;
    }
    host.EndScan(r);
    return result;
}

}  // namespace xfer
}  // namespace px
