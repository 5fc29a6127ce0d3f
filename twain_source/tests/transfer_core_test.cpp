// The transfer core against a scripted device: bitmap block, memory strips, BMP file, smoothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "smoothing.h"
#include "transfer_core.h"

using namespace px::xfer;

namespace {

// Byte buffer used for scripted block outputs, file contents and strip images.
typedef std::vector<uint8_t> Bytes;

// One scripted device answer. Status reports `available` while the block is at the front of
// FakeHost::blocks, and the next Read pops it, copying `output` and returning `result`.
struct Block {
    uint32_t available;  // device bytes announced by the status
    Bytes output;        // what ScanRead writes
    int result;          // what ScanRead returns
};

// Written into `pending`; only Commit moves it to `out` (the file under its requested name).
class MemoryFile : public OutputFile {
public:
    // Clearing `pending` means each new file starts empty. `out` keeps what an earlier file
    // committed until this one commits.
    MemoryFile(Bytes* out, Bytes* pending, int* discards) : out_(out), pending_(pending), discards_(discards)
    {
        pending_->clear();
    }
    // Only moves the write position. A later Write beyond the current end grows the buffer, and
    // resize zero-fills any gap.
    bool Seek(uint64_t offset) override
    {
        pos_ = offset;
        return true;
    }
    // With failWrites_ at 3, the first two writes succeed (3→2, 2→1) and the third takes it to 0
    // and fails. Every later write succeeds, since the counter stays at 0.
    bool Write(const void* data, size_t bytes) override
    {
        if (failWrites_ > 0 && --failWrites_ == 0) return false;
        if (pending_->size() < pos_ + bytes) pending_->resize(pos_ + bytes);
        memcpy(pending_->data() + pos_, data, bytes);
        pos_ += bytes;
        return true;
    }
    // Copies the pending bytes under the requested name, then destroys the file. The caller must
    // not touch the object after Commit or Discard.
    bool Commit() override
    {
        *out_ = *pending_;
        delete this;
        return true;
    }
    // Only counts the discard: `out` is left as it was, so a test can check that nothing reached
    // the requested name.
    void Discard() override
    {
        ++*discards_;
        delete this;
    }
    // Public so that FakeHost::CreateOutputFile can copy its failWrite setting into each new file.
    int failWrites_ = 0;  // the n-th write fails (0: none)

private:
    // These three point into the FakeHost that created the file, so the file must not outlive it.
    Bytes* out_;
    Bytes* pending_;
    int* discards_;
    // Next byte offset for Write, set by Seek and advanced by each Write.
    uint64_t pos_ = 0;
};

// A device library and data source whose answers a test scripts, and which logs what it is asked.
class FakeHost : public TransferHost {
public:
    // GetParams hands these back, and GetInfo hands back `info`; Page and Start fill both.
    ScanParams params = {};
    ScanInfo info = {};
    // Read consumes these front first, and Status reports the front block's `available`; when it
    // is empty, Read returns `endResult` with a count of 0.
    std::deque<Block> blocks;
    // Start resets it to 2 when it loads nextSheet, and Abort sets it to 3.
    int endResult = 2;  // ScanRead once the blocks are used up
    // Returned as they are by Rearm, Start, GetParams and WaitForFeed. GetParams fills its
    // argument only when paramsResult is 0, and Start loads nextSheet or atStart only when
    // startResult is 0.
    int rearmResult = 0, startResult = 0, paramsResult = 0, feedResult = 0;
    // The value ReadSmooth hands back; ReadSmooth always reports success.
    int smooth = 0;
    // When false, CreateOutputFile returns null.
    bool canCreateFile = true;
    // Counts per operation name. operator[] inserts a zero for a name never counted, so checking a
    // call that never happened reads 0.
    std::map<std::string, int> calls;
    // Each EndScan code in the order it came, so a test can check that a page ended exactly once
    // and how.
    std::vector<int> endScans;
    // The last condition code set; it stays 0 if none was set.
    uint16_t cc = 0;
    // Blocks handed out by AllocBlock and not yet freed. Tests check it is empty after a failed
    // transfer, to show the transfer freed its block.
    std::vector<void*> liveBlocks;
    std::vector<uint8_t*> readInto;  // where each ScanRead was asked to write
    ScanParams atStart = {};  // the parameters Start reloads (width 0: unchanged)
    std::deque<Block> nextSheet;  // fed by the next Start
    // Compared with the incremented status count, so 2 makes the second Status call fail.
    int statusFailsAt = 0;    // the n-th status read fails (0: none)
    bool abortDropsSheet = true;
    // SettingsWindowShown returns this. The tests expect no close request when it is true.
    bool uiShown = false;
    // AllocBlock returns null for any request larger than this.
    size_t allocLimit = SIZE_MAX;
    Bytes file, pendingFile;  // committed under the requested name / being written
    // `discards` counts Discard calls; `failWrite` is copied into each new MemoryFile's
    // failWrites_.
    int discards = 0, failWrite = 0;
    // Faults passed to TellUser, in order.
    std::vector<Fault> told;

    // Sets the page as the device library would announce it before a scan. Bit depth follows the
    // pixel type: 0 gives 1, 1 gives 8, anything else 24.
    void Page(int32_t pixelType, int32_t res, int32_t width, int32_t height)
    {
        params.pixelType = pixelType;
        params.bitDepth = pixelType == 0 ? 1 : pixelType == 1 ? 8 : 24;
        params.resolution = res;
        params.widthInPixel = width;
        params.heightInPixel = height;
        info.bytesPerLine = px_bytes_per_line(width, pixelType);
        // The product is taken in 64 bits and clamped to INT32_MAX, so an enormous page such as
        // 100000 by 100000 does not overflow the field.
        info.imageBytes = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t(info.bytesPerLine) * height));
    }

    // The comma operator counts the call, then returns the scripted result.
    int Rearm() override { return ++calls["rearm"], rearmResult; }
    // A successful Start feeds the next sheet if one is scripted. Setting endResult back to 2
    // undoes an earlier Abort's 3, so the new page can end normally.
    int Start() override
    {
        if (startResult == 0 && !nextSheet.empty()) {
            blocks = nextSheet;
            nextSheet.clear();
            endResult = 2;
        }
        // The device library reloads its parameters when the scan starts.
        if (startResult == 0 && atStart.widthInPixel != 0) {
            params = atStart;
            info.bytesPerLine = px_bytes_per_line(params.widthInPixel, params.pixelType);
            // Unlike Page, this product is not clamped; the tests reload only small pages here.
            info.imageBytes = info.bytesPerLine * params.heightInPixel;
        }
        return ++calls["start"], startResult;
    }
    int GetParams(ScanParams* p) override
    {
        if (paramsResult == 0) *p = params;
        return paramsResult;
    }
    // Always succeeds.
    int GetInfo(ScanInfo* i) override { return *i = info, 0; }
    // Logs the destination and rgbOrder of every read. It copies the block's whole output with no
    // check against the size of the caller's buffer, so the transfer must have sized the buffer
    // for what arrives.
    int Read(uint8_t* buffer, unsigned* count, int rgbOrder) override
    {
        ++calls["read"];
        readInto.push_back(buffer);
        lastRgbOrder = rgbOrder;
        if (blocks.empty()) return *count = 0, endResult;
        Block b = blocks.front();
        blocks.pop_front();
        if (!b.output.empty()) memcpy(buffer, b.output.data(), b.output.size());
        *count = static_cast<unsigned>(b.output.size());
        return b.result;
    }
    // The status is reset first, so an empty queue reports 0 bytes available with the default
    // state. Only the call numbered statusFailsAt returns 0; every other call returns 1.
    int Status(DeviceStatus* s) override
    {
        *s = DeviceStatus();
        if (++calls["status"] == statusFailsAt) return 0;
        if (!blocks.empty()) {
            s->available = blocks.front().available;
            s->state = PX_STATE_SHEET_MOVING;
        }
        return 1;
    }
    int WaitForFeed() override { return feedResult; }
    int Stop() override { return ++calls["stop"], 0; }
    // The scanner drops the rest of an aborted sheet and ends the page as aborted (or, with
    // abortDropsSheet false, first sends the blocks it still holds).
    int Abort() override
    {
        if (abortDropsSheet) blocks.clear();
        endResult = 3;
        return ++calls["abort"], 0;
    }
    void Pause(int) override { ++calls["pause"]; }
    // Counted as "page", which the Preview test expects never to happen.
    void ProgressBeginPage(Mode) override { ++calls["page"]; }
    void ProgressRange100() override { ++calls["range"]; }
    void ProgressHide() override { ++calls["hide"]; }
    void EndScan(int code) override { endScans.push_back(code); }
    void SendCloseRequest() override { ++calls["closereq"]; }
    bool SettingsWindowShown() override { return uiShown; }
    void SetState7() override { ++calls["state7"]; }
    void SetConditionCode(uint16_t c) override { cc = c; }
    bool ReadSmooth(int* v) override { return *v = smooth, true; }
    // Runs the real SmoothBitmap on the handle, using the size of the block last allocated. The
    // smoothed pixels can then be checked in the bitmap.
    void SmoothImage(void* handle, int type) override
    {
        ++calls["smooth"];
        SmoothBitmap(static_cast<uint8_t*>(handle), blockBytes, type);
    }
    // calloc zero-fills the block, which is why rows the device never sends stay zero in the
    // bitmap. blockBytes records the size of the most recent allocation.
    void* AllocBlock(size_t bytes, void** handle) override
    {
        if (bytes > allocLimit) return *handle = nullptr;
        void* p = calloc(1, bytes);
        blockBytes = bytes;
        liveBlocks.push_back(p);
        return *handle = p;
    }
    // Drops the handle from liveBlocks before freeing it, so a test can tell whether the transfer
    // released every block.
    void FreeBlock(void* handle) override
    {
        for (size_t i = 0; i < liveBlocks.size(); ++i)
            if (liveBlocks[i] == handle) liveBlocks.erase(liveBlocks.begin() + i);
        free(handle);
    }
    // The name is ignored. Every file writes into this host's `file` and `pendingFile`, and its
    // failure countdown starts from failWrite.
    OutputFile* CreateOutputFile(const char*) override
    {
        if (!canCreateFile) return nullptr;
        MemoryFile* f = new MemoryFile(&file, &pendingFile, &discards);
        f->failWrites_ = failWrite;
        return f;
    }
    void TellUser(Fault f) override { told.push_back(f); }
    // Always reports success.
    bool EnsureFile(const char*) override { return true; }

    // Frees blocks still held, such as the bitmap a successful transfer hands back.
    ~FakeHost()
    {
        for (void* p : liveBlocks) free(p);
    }

    // rgbOrder of the latest Read. The native and file tests expect 2 here, and the memory tests
    // expect 1.
    int lastRgbOrder = 0;
    // Size of the last AllocBlock request, used by SmoothImage and by the checks that reads stay
    // inside the block.
    size_t blockBytes = 0;
};

// A page of output rows (bytesPerLine each) whose bytes identify row and column.
std::vector<Bytes> MakeRows(int32_t rows, int32_t bytesPerLine, int salt = 0)
{
    // Byte (r, c) is r*7 + c*3 + salt + 1, truncated to 8 bits; row 2, column 1 gives 14 + 3 + 1 =
    // 18. The +1 makes row 0, column 0 equal 1, so it differs from zero padding; a salt tells one
    // sheet from another.
    std::vector<Bytes> page(rows, Bytes(bytesPerLine));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < bytesPerLine; ++c) page[r][c] = static_cast<uint8_t>(r * 7 + c * 3 + salt + 1);
    return page;
}

// Scripts the device to deliver `rows` in blocks of `rowsPerBlock` output rows, the last returning 2.
void Deliver(FakeHost& h, const std::vector<Bytes>& rows, int rowsPerBlock)
{
    // Bytes per device line, used to express each block's announced size in whole device lines.
    int64_t line = DeviceLineBytes(h.params);
    // At 300 and 600 dpi the device announces two lines for every three output rows, so a block of
    // n rows announces n*2/3 lines, at least one. For example, 150 rows at 300 dpi announce 100
    // lines, which the 2520-wide test expects to be 168000 bytes.
    bool enlarged = h.params.resolution == 300 || h.params.resolution == 600;
    for (size_t first = 0; first < rows.size(); first += rowsPerBlock) {
        size_t n = std::min<size_t>(rowsPerBlock, rows.size() - first);
        Block b;
        b.available = static_cast<uint32_t>((enlarged ? std::max<size_t>(1, n * 2 / 3) : n) * line);
        for (size_t r = first; r < first + n; ++r) b.output.insert(b.output.end(), rows[r].begin(), rows[r].end());
        // Only the block holding the last row returns 2. Tests that want the page to end through
        // endResult set the last block's result back to 0.
        b.result = first + n >= rows.size() ? 2 : 0;
        h.blocks.push_back(b);
    }
}

// Skips the 40-byte header and 4 bytes per colour table entry: 2 entries for 1-bit, 256 for grey
// and 0 for 24-bit.
const uint8_t* Pixels(const void* block, int colours) { return static_cast<const uint8_t*>(block) + 40 + 4 * colours; }

// Reads a little-endian 32-bit field from the header or file.
int32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24); }

}  // namespace

// ---- bitmap block ------------------------------------------------------------------------------

TEST(BitmapBlock, HeaderFollowsBitDepthAndResolution)
{
    // `bits`, `colours` and `pels` are the header's expected bit count, colour table entries and
    // pixels per metre. In the table, 400 dpi reports the 200-dpi figure and 600 dpi the 300-dpi
    // one; depth 4 is written as 8 with a grey table, 12 as 24, while 16 and 48 are kept.
    struct Case {
        int32_t bitDepth, resolution;
        int bits, colours, pels;
    } cases[] = {
        {1, 200, 1, 2, 7874},   {8, 300, 8, 256, 11811}, {24, 600, 24, 0, 11811},
        {8, 400, 8, 256, 7874}, {4, 200, 8, 256, 7874},  {48, 200, 48, 0, 7874},
        {12, 200, 24, 0, 7874}, {16, 200, 16, 0, 7874},
    };
    for (const Case& c : cases) {
        ScanParams p = {};
        p.bitDepth = c.bitDepth;
        p.resolution = c.resolution;
        p.widthInPixel = 1680;
        p.heightInPixel = 3;
        // 40 header bytes plus room for the largest colour table, 256 entries of 4 bytes.
        uint8_t block[40 + 1024] = {};
        // 5040 is the image size passed in; the header must carry it at offset 20.
        size_t size = WriteDibHeader(block, p, 5040);
        SCOPED_TRACE(c.bitDepth);
        EXPECT_EQ(40u + 4 * c.colours, size);
        // Offsets checked: 0 header size, 4 width, 8 height, 14 bit count, 20 image size, 24 and
        // 28 pixels per metre, 32 and 36 colours used and important.
        EXPECT_EQ(40, Le32(block));
        EXPECT_EQ(1680, Le32(block + 4));
        EXPECT_EQ(3, Le32(block + 8));
        EXPECT_EQ(c.bits, block[14]);
        EXPECT_EQ(5040, Le32(block + 20));
        EXPECT_EQ(c.pels, Le32(block + 24));
        EXPECT_EQ(c.pels, Le32(block + 28));
        EXPECT_EQ(c.colours, Le32(block + 32));
        EXPECT_EQ(c.colours, Le32(block + 36));
    }
}

TEST(BitmapBlock, ColourTables)
{
    ScanParams p = {};
    p.bitDepth = 1;
    // Left uninitialised on purpose: every byte compared is one WriteDibHeader must write.
    uint8_t block[40 + 1024];
    WriteDibHeader(block, p, 0);
    // A 1-bit table is black then white, each entry four bytes, reserved byte included.
    const uint8_t bw[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    EXPECT_EQ(0, memcmp(block + 40, bw, 8));
    p.bitDepth = 8;
    WriteDibHeader(block, p, 0);
    // The 8-bit table is a grey ramp: all four bytes of entry i, reserved included, equal i.
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(i, block[40 + 4 * i + k]);
}

// ---- native transfer ---------------------------------------------------------------------------

TEST(NativeTransfer, PageArrivesBottomUpWithItsHeader)
{
    // The 300 and 600 dpi cases deliver blocks whose announced size is smaller than their output.
    struct Case {
        int32_t pixelType, res, width, height, rowsPerBlock;
    } cases[] = {
        {1, 200, 101, 37, 8}, {2, 200, 33, 20, 64}, {0, 200, 1680, 9, 4}, {1, 300, 150, 31, 6}, {2, 600, 17, 12, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        FakeHost h;
        h.Page(c.pixelType, c.res, c.width, c.height);
        std::vector<Bytes> rows = MakeRows(c.height, h.info.bytesPerLine);
        Deliver(h, rows, c.rowsPerBlock);
        void* handle = nullptr;
        ASSERT_EQ(kTwrcXferDone, NativeTransfer(h, &handle));
        ASSERT_NE(nullptr, handle);
        EXPECT_EQ(2, h.lastRgbOrder);
        int colours = c.pixelType == 0 ? 2 : c.pixelType == 1 ? 256 : 0;
        const uint8_t* px = Pixels(handle, colours);
        // Bottom-up order: bitmap row r holds page row height-1-r.
        for (int32_t r = 0; r < c.height; ++r)
            ASSERT_EQ(0, memcmp(px + r * h.info.bytesPerLine, rows[c.height - 1 - r].data(), h.info.bytesPerLine))
                << "bitmap row " << r;
        // A finished page ends with a single EndScan(0), one stop and one progress hide. It sends
        // no close request, and it does no smoothing, since smooth is 0.
        EXPECT_EQ(std::vector<int>{0}, h.endScans);
        EXPECT_EQ(1, h.calls["stop"]);
        EXPECT_EQ(1, h.calls["hide"]);
        EXPECT_EQ(0, h.calls["closereq"]);
        EXPECT_EQ(0, h.calls["smooth"]);
    }
}

TEST(NativeTransfer, ShortPageLeavesMissingRowsZero)
{
    FakeHost h;
    // A 10-row grey page, of which only 7 rows arrive, in blocks of 3, 3 and 1.
    h.Page(1, 200, 8, 10);
    std::vector<Bytes> rows = MakeRows(7, 8);
    Deliver(h, rows, 3);
    void* handle = nullptr;
    ASSERT_EQ(kTwrcXferDone, NativeTransfer(h, &handle));
    const uint8_t* px = Pixels(handle, 256);
    // Bottom-up: the three missing bottom rows come first and are zero.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(0, px[i]);
    EXPECT_EQ(0, memcmp(px + 3 * 8, rows[6].data(), 8));
}

TEST(NativeTransfer, DeviceDeliveringTooMuchStaysInsideTheBlock)
{
    // The device sends far more than the page in large blocks; the reads must not run past
    // the block (AddressSanitizer watches), and the page keeps its first rows.
    FakeHost h;
    h.Page(1, 200, 64, 10);
    // 400 rows in blocks of 200 for a 10-row page. The block bound allows header, colour table,
    // the 640-byte page and 5000 bytes of slack.
    std::vector<Bytes> rows = MakeRows(400, 64);
    Deliver(h, rows, 200);
    void* handle = nullptr;
    ASSERT_EQ(kTwrcXferDone, NativeTransfer(h, &handle));
    EXPECT_LE(h.blockBytes, 40u + 1024 + 640 + 5000);
    const uint8_t* px = Pixels(handle, 256);
    // The first page rows are kept: bitmap row 0 is page row 9, and bitmap row 9 is page row 0.
    EXPECT_EQ(0, memcmp(px, rows[9].data(), 64));
    EXPECT_EQ(0, memcmp(px + 9 * 64, rows[0].data(), 64));
}

// The transfer holds the page and nothing of a block's size beside it: every block, the last
// one too (whose output may run past the page by the rows held back), is read straight into
// the bitmap.
TEST(NativeTransfer, EveryBlockIsReadStraightIntoTheBitmap)
{
    struct Case {
        int32_t pixelType, res, width, height, rowsPerBlock;
    } cases[] = {{1, 200, 64, 100, 30}, {2, 600, 96, 150, 45}, {0, 300, 100, 90, 30}};
    for (const Case& c : cases) {
        FakeHost h;
        h.Page(c.pixelType, c.res, c.width, c.height);
        Deliver(h, MakeRows(c.height, h.info.bytesPerLine), c.rowsPerBlock);
        void* handle = nullptr;
        ASSERT_EQ(kTwrcXferDone, NativeTransfer(h, &handle)) << c.width;
        const uint8_t* block = static_cast<const uint8_t*>(handle);
        // Every recorded Read destination must lie inside the block that becomes the returned
        // bitmap.
        for (uint8_t* p : h.readInto) {
            EXPECT_GE(p, block) << c.width;
            EXPECT_LT(p, block + h.blockBytes) << c.width;
        }
    }
}

TEST(NativeTransfer, EndingsOtherThanAPage)
{
    // Every cancelled page says why: the device library tells of its own faults (read error,
    // start failure); the source tells of those it finds itself, and keeps a condition code.
    const std::vector<Fault> none;
    struct Case {
        // `start`, `feed` and `read` are the results scripted for Start, WaitForFeed and the read
        // after the blocks. `rc` and `cc` are the expected return and condition codes, and `told`
        // the faults the source itself reports.
        const char* name;
        int start, feed, read, statusFailsAt;
        uint32_t firstAvailable;  // 0: as delivered
        size_t allocLimit;
        uint16_t rc, cc;
        int endScan, closeRequests, stops;
        std::vector<Fault> told;
    } cases[] = {
        {"aborted", 0, 0, 3, 0, 0, SIZE_MAX, kTwrcCancel, 0, 3, 1, 1, none},
        {"read error", 0, 0, 1, 0, 0, SIZE_MAX, kTwrcCancel, kTwccOperationError, 1, 0, 1, none},
        {"start failed", 1, 0, 0, 0, 0, SIZE_MAX, kTwrcCancel, kTwccOperationError, 1, 0, 0, none},
        {"no feed", 0, 1, 0, 0, 0, SIZE_MAX, kTwrcCancel, kTwccOperationError, 1, 0, 1, {Fault::Device}},
        {"status unreadable", 0, 0, 0, 2, 0, SIZE_MAX, kTwrcCancel, kTwccOperationError, 1, 0, 1, {Fault::Device}},
        {"absurd block", 0, 0, 0, 0, 0x7FFFFFF0u, SIZE_MAX, kTwrcCancel, kTwccOperationError, 1, 0, 1, {Fault::Device}},
        {"no memory", 0, 0, 0, 0, 0, 100, kTwrcCancel, kTwccOperationError, 1, 0, 1, {Fault::Memory}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.Page(1, 200, 16, 8);
        h.startResult = c.start;
        h.feedResult = c.feed;
        h.statusFailsAt = c.statusFailsAt;
        h.allocLimit = c.allocLimit;
        Deliver(h, MakeRows(4, 16), 4);
        // An absurd announced size replaces the first block's size, standing for a device that
        // reports far more than the page.
        if (c.firstAvailable) h.blocks.front().available = c.firstAvailable;
        // The last block no longer ends the page, so the read after the blocks returns the case's
        // `read` result.
        h.blocks.back().result = 0;
        h.endResult = c.read;
        void* handle = nullptr;
        EXPECT_EQ(c.rc, NativeTransfer(h, &handle));
        EXPECT_EQ(nullptr, handle);
        EXPECT_EQ(c.cc, h.cc);
        EXPECT_EQ(c.told, h.told);
        EXPECT_EQ(std::vector<int>{c.endScan}, h.endScans);
        EXPECT_EQ(c.closeRequests, h.calls["closereq"]);
        EXPECT_EQ(c.stops, h.calls["stop"]);
        // Every ending other than a page frees the block it allocated and hands back no handle.
        EXPECT_TRUE(h.liveBlocks.empty());
    }
}

TEST(NativeTransfer, StopInTheSettingsWindowEndsThePageOnly)
{
    // The same abort closes the source without the window and keeps the window with it.
    for (bool uiShown : {false, true}) {
        SCOPED_TRACE(uiShown ? "settings window" : "no window");
        FakeHost h;
        h.uiShown = uiShown;
        h.Page(1, 200, 16, 8);
        Deliver(h, MakeRows(4, 16), 4);
        h.blocks.back().result = 0;
        // The read after the blocks returns 3, as an aborted page.
        h.endResult = 3;
        void* handle = nullptr;
        EXPECT_EQ(kTwrcCancel, NativeTransfer(h, &handle));
        // With the settings window shown, the page ends but no close request is sent; without the
        // window one is sent.
        EXPECT_EQ(uiShown ? 0 : 1, h.calls["closereq"]);
        EXPECT_EQ(std::vector<int>{3}, h.endScans);
    }
}

TEST(NativeTransfer, SmoothingOnlyForGrey300AndValuesOneToFour)
{
    struct Case {
        int32_t pixelType, res;
        int smooth;
        bool applied;
    } cases[] = {
        {1, 300, 1, true}, {1, 300, 2, true}, {1, 300, 3, true}, {1, 300, 4, true}, {1, 300, 0, false},
        {1, 300, 5, false}, {1, 300, -1, false}, {1, 200, 2, false}, {1, 600, 2, false}, {2, 300, 1, false},
        {0, 300, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelType << "/" << c.res << "/" << c.smooth);
        FakeHost h;
        // 12 pixels wide, so a grey row is 12 bytes and bitmap row 4 of 9 is the middle row in
        // either order.
        h.Page(c.pixelType, c.res, 12, 9);
        h.smooth = c.smooth;
        // A white dot on black in the middle of the page.
        std::vector<Bytes> rows(9, Bytes(h.info.bytesPerLine, 0));
        // The dot goes in column 5, or in the last byte of a row narrower than 6 bytes.
        rows[4][std::min(5, h.info.bytesPerLine - 1)] = 255;
        Deliver(h, rows, 9);
        void* handle = nullptr;
        ASSERT_EQ(kTwrcXferDone, NativeTransfer(h, &handle));
        EXPECT_EQ(c.applied ? 1 : 0, h.calls["smooth"]);
        if (c.pixelType == 1) {
            const uint8_t* px = Pixels(handle, 256);
            // Expected dot and right-neighbour values per smoothing value. Value 1 averages 3x3:
            // 255/9 = 28 for both. Value 3 weights 4 and 2 of 16: 63 and 31. Value 4 ORs 0x3F: the
            // dot stays 255 and black becomes 63.
            int expected[] = {0, 28, 51, 63, 255};
            int neighbour[] = {0, 28, 25, 31, 63};
            int v = c.applied ? c.smooth : 0;
            // Without smoothing, the dot stays 255 and its neighbour 0.
            EXPECT_EQ(v ? expected[v] : 255, px[4 * 12 + 5]);
            EXPECT_EQ(v ? neighbour[v] : 0, px[4 * 12 + 6]);
        }
    }
}

TEST(NativeTransfer, PreviewStoresTheBitmapOnlyOnSuccess)
{
    FakeHost ok;
    ok.Page(1, 200, 8, 4);
    Deliver(ok, MakeRows(4, 8), 4);
    // Grey at 300 dpi with smoothing 1 would be smoothed in a native transfer, but the preview
    // must not smooth.
    ok.smooth = 1;
    ok.params.resolution = 300;
    void* handle = nullptr;
    // A successful preview returns 0, keeps the bitmap, ends the scan with 0 and shows no page
    // progress.
    EXPECT_EQ(0, Preview(ok, &handle));
    EXPECT_NE(nullptr, handle);
    EXPECT_EQ(std::vector<int>{0}, ok.endScans);
    EXPECT_EQ(0, ok.calls["smooth"]);
    EXPECT_EQ(0, ok.calls["page"]);

    FakeHost cancelled;
    cancelled.Page(1, 200, 8, 4);
    // No blocks and an end result of 3: the preview returns 3, keeps no bitmap, calls no EndScan
    // and sends no close request.
    cancelled.endResult = 3;
    handle = nullptr;
    EXPECT_EQ(3, Preview(cancelled, &handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_TRUE(cancelled.endScans.empty());
    EXPECT_EQ(0, cancelled.calls["closereq"]);
}

// ---- smoothing ---------------------------------------------------------------------------------

TEST(Smoothing, UniformImages)
{
    for (int type = 1; type <= 4; ++type) {
        Bytes img(8 * 6, 100);
        // Known types return 1. Width 8 is already a multiple of 4, so the stride is 8.
        ASSERT_EQ(1, SmoothPixels(img.data(), 8, 6, type));
        // Averaging equal values changes nothing for types 1 to 3; type 4 ORs 0x3F, so 100 (0x64)
        // becomes 127 (0x7F).
        for (uint8_t v : img) ASSERT_EQ(type == 4 ? 127 : 100, v) << "type " << type;
    }
    Bytes black(8 * 2, 0);
    SmoothPixels(black.data(), 8, 2, 4);
    // Type 4 also applies to black: 0 | 0x3F = 63.
    for (uint8_t v : black) ASSERT_EQ(63, v);
}

TEST(Smoothing, WhiteDotAndUntouchedBorder)
{
    // 9 wide (stride 12), 7 high; the dot at row 3, column 4; a bright border around.
    const int w = 9, h = 7, stride = 12;
    Bytes base(stride * h, 0);
    for (int c = 0; c < w; ++c) base[c] = base[(h - 1) * stride + c] = 200;
    for (int r = 0; r < h; ++r) base[r * stride] = base[r * stride + w - 1] = 200;
    for (int r = 0; r < h; ++r)
        for (int c = w; c < stride; ++c) base[r * stride + c] = 77;  // padding
    base[3 * stride + 4] = 255;

    Bytes t3 = base;
    SmoothPixels(t3.data(), w, h, 3);
    // Type 3 weights 4, 2 and 1 out of 16: the dot gives 255*4/16 = 63, 255*2/16 = 31 beside and
    // 255/16 = 15 diagonally. Two columns away nothing changes.
    EXPECT_EQ(63, t3[3 * stride + 4]);
    EXPECT_EQ(31, t3[2 * stride + 4]);
    EXPECT_EQ(31, t3[3 * stride + 3]);
    EXPECT_EQ(15, t3[2 * stride + 3]);
    EXPECT_EQ(15, t3[4 * stride + 5]);
    EXPECT_EQ(0, t3[3 * stride + 6]);

    Bytes t1 = base;
    SmoothPixels(t1.data(), w, h, 1);
    // Every pixel whose 3x3 window holds the dot becomes 255/9 = 28; none of these windows reaches
    // the border.
    for (int r = 2; r <= 4; ++r)
        for (int c = 3; c <= 5; ++c) EXPECT_EQ(28, t1[r * stride + c]) << r << "," << c;

    // Types 1 and 3 leave the border rows and columns and the row padding as they were.
    for (Bytes* img : {&t1, &t3}) {
        for (int c = 0; c < w; ++c) EXPECT_EQ(200, (*img)[c]);
        for (int r = 0; r < h; ++r) {
            EXPECT_EQ(200, (*img)[r * stride]);
            EXPECT_EQ(200, (*img)[r * stride + w - 1]);
            EXPECT_EQ(77, (*img)[r * stride + w]);
        }
    }
    Bytes t4 = base;
    SmoothPixels(t4.data(), w, h, 4);
    // Posterisation reaches the border pixels, as 200 | 0x3F at t4[0] shows, but not the padding.
    EXPECT_EQ(77, t4[w]);  // padding untouched by posterisation too
    EXPECT_EQ(0xFF, t4[3 * stride + 4]);
    EXPECT_EQ(0x3F, t4[3 * stride + 3]);
    EXPECT_EQ(200 | 0x3F, t4[0]);
}

TEST(Smoothing, ImagesWithoutInteriorAndUnknownTypes)
{
    // Each value packs the width in the high byte and the height in the low: 2x3, 3x2 and 1x1.
    // None of them has an interior pixel.
    for (int dims : {0x0203, 0x0302, 0x0101}) {
        int w = dims >> 8, h = dims & 0xFF;
        Bytes img(((w + 3) & ~3) * h);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 40);
        Bytes before = img;
        // Types 1 to 3 change nothing here, while type 4 still ORs 0x3F into every pixel.
        for (int type = 1; type <= 3; ++type) SmoothPixels(img.data(), w, h, type);
        EXPECT_EQ(before, img);
        SmoothPixels(img.data(), w, h, 4);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) EXPECT_EQ(before[r * ((w + 3) & ~3) + c] | 0x3F, img[r * ((w + 3) & ~3) + c]);
    }
    Bytes img(16, 9);
    // Unknown types 0 and 5 return 0 and leave the image untouched.
    EXPECT_EQ(0, SmoothPixels(img.data(), 4, 4, 0));
    EXPECT_EQ(0, SmoothPixels(img.data(), 4, 4, 5));
    EXPECT_EQ(Bytes(16, 9), img);
}

TEST(Smoothing, BitmapBlockMustBeAGreyBitmapThatFits)
{
    ScanParams p = {};
    p.bitDepth = 8;
    p.widthInPixel = 4;
    p.heightInPixel = 4;
    // 40 header bytes, 1024 of grey table and 16 pixels for a 4x4 grey page.
    Bytes block(1064 + 16, 100);
    WriteDibHeader(block.data(), p, 16);
    EXPECT_EQ(1, SmoothBitmap(block.data(), block.size(), 4));
    EXPECT_EQ(127, block[1064]);
    // One byte short of the pixels the header announces: the block is refused with 0.
    EXPECT_EQ(0, SmoothBitmap(block.data(), block.size() - 1, 4));  // pixels cut short
    p.bitDepth = 24;
    Bytes colour(40 + 48, 100);
    WriteDibHeader(colour.data(), p, 48);
    // A 24-bit bitmap is refused even though it fits.
    EXPECT_EQ(0, SmoothBitmap(colour.data(), colour.size(), 4));
}

// ---- memory transfer ---------------------------------------------------------------------------

namespace {

// What each call returned, one entry per call, plus every strip's bytes joined in order.
struct MemRun {
    std::vector<uint16_t> rc;
    std::vector<uint32_t> rows, yOffset, bytes;
    Bytes image;  // rows received, in order
};

// Passes first=true on the first call only and stops after the first result other than success.
// maxCalls bounds a transfer that never ends.
MemRun RunMemory(FakeHost& h, uint32_t length, int maxCalls = 1000)
{
    MemRun run;
    MemTransfer t;
    Bytes buffer(length);
    for (int i = 0; i < maxCalls; ++i) {
        MemRequest req = {};
        req.mem = buffer.data();
        req.length = length;
        uint16_t rc = t.Get(h, req, i == 0);
        run.rc.push_back(rc);
        run.rows.push_back(req.rows);
        run.yOffset.push_back(req.yOffset);
        run.bytes.push_back(req.bytesWritten);
        run.image.insert(run.image.end(), buffer.begin(), buffer.begin() + req.bytesWritten);
        if (rc != kTwrcSuccess) break;
    }
    return run;
}

}  // namespace

TEST(MemoryTransfer, StripsOfABlockLargerThanTheBuffer)
{
    FakeHost h;
    h.Page(1, 200, 1680, 100);
    std::vector<Bytes> rows = MakeRows(100, 1680);
    Deliver(h, rows, 100);
    // 100 rows at 200 dpi announce 100 lines, 168000 bytes, in one block.
    ASSERT_EQ(168000u, h.blocks.front().available);
    MemRun run = RunMemory(h, 65536);
    ASSERT_EQ(4u, run.rc.size());
    // 65536 / 1680 gives 39 whole rows, 65520 bytes, so 100 rows come as 39, 39 and 22. A final
    // call then brings 0 rows with XferDone.
    EXPECT_EQ((std::vector<uint32_t>{39, 39, 22, 0}), run.rows);
    EXPECT_EQ((std::vector<uint32_t>{65520, 65520, 36960, 0}), run.bytes);
    EXPECT_EQ((std::vector<uint32_t>{0, 39, 78, 100}), run.yOffset);
    EXPECT_EQ(kTwrcXferDone, run.rc.back());
    EXPECT_EQ(1, h.lastRgbOrder);
    for (int r = 0; r < 100; ++r) ASSERT_EQ(0, memcmp(run.image.data() + r * 1680, rows[r].data(), 1680));
    // A finished memory transfer ends the scan with code 3 and, in this test, never calls Stop.
    EXPECT_EQ(std::vector<int>{3}, h.endScans);
    EXPECT_EQ(0, h.calls["stop"]);
}

TEST(MemoryTransfer, BufferLengthChangingFromStripToStrip)
{
    // The application may pass a buffer of another length at every call: each strip continues
    // where the previous one ended, whatever length cut it.
    struct Case {
        const char* name;
        int rowsPerBlock;
        std::vector<uint32_t> lengths;  // bytes, used in turn
    } cases[] = {
        {"growing", 100, {1 * 24, 2 * 24, 3 * 24, 5 * 24, 8 * 24}},
        {"shrinking", 100, {9 * 24, 4 * 24, 1 * 24}},
        {"alternating", 100, {7 * 24, 1 * 24}},
        {"not whole rows", 100, {3 * 24 + 5, 24 + 23, 6 * 24 + 1}},
        {"some chunks fit whole", 30, {40 * 24, 7 * 24, 31 * 24, 2 * 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.Page(1, 200, 24, 100);
        std::vector<Bytes> rows = MakeRows(100, 24);
        Deliver(h, rows, c.rowsPerBlock);
        MemTransfer t;
        Bytes image;
        uint32_t expectOffset = 0;
        uint16_t rc = kTwrcSuccess;
        for (int i = 0; i < 500 && rc == kTwrcSuccess; ++i) {
            uint32_t length = c.lengths[i % c.lengths.size()];
            // The 8 guard bytes past `length` must still hold 0xCD after every call.
            Bytes buffer(length + 8, 0xCD);
            MemRequest req = {};
            req.mem = buffer.data();
            req.length = length;
            rc = t.Get(h, req, i == 0);
            ASSERT_TRUE(rc == kTwrcSuccess || rc == kTwrcXferDone) << rc;
            EXPECT_EQ(expectOffset, req.yOffset) << "call " << i;
            // Only whole rows are written, never more than the buffer's length.
            EXPECT_EQ(req.rows * 24, req.bytesWritten);
            EXPECT_LE(req.bytesWritten, length);
            for (int k = 0; k < 8; ++k) ASSERT_EQ(0xCD, buffer[length + k]) << "written past the buffer";
            image.insert(image.end(), buffer.begin(), buffer.begin() + req.bytesWritten);
            expectOffset += req.rows;
        }
        EXPECT_EQ(kTwrcXferDone, rc);
        ASSERT_EQ(100u * 24, image.size());
        for (int r = 0; r < 100; ++r) ASSERT_EQ(0, memcmp(image.data() + r * 24, rows[r].data(), 24)) << "row " << r;
    }
}

TEST(MemoryTransfer, LeavingAnUnfinishedPageStopsTheScanner)
{
    struct Case {
        const char* name;
        int callsBefore;       // MSG_GETs before the page is left
        bool abortDropsSheet;  // false: the scanner still sends what it holds after the abort
        bool abandons;         // the page was unfinished
        int reads;             // ScanRead calls in all
    } cases[] = {
        {"inside a chunk", 1, true, true, 2},        // one chunk read, then one read that sees the abort
        {"between chunks", 3, true, true, 2},        // the first chunk used up in three strips
        {"inside the second chunk", 4, true, true, 3},
        {"scanner keeps sending", 1, false, true, 5},  // the four blocks left are read and dropped
        {"page finished", 40, true, false, 6},         // (one more read after the last chunk)
        {"no page yet", 0, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.Page(1, 200, 16, 50);
        h.abortDropsSheet = c.abortDropsSheet;
        // Five blocks of 10 rows; with 4-row strips each block takes strips of 4, 4 and 2.
        Deliver(h, MakeRows(50, 16), 10);
        MemTransfer t;
        Bytes buffer(64);
        uint16_t rc = kTwrcSuccess;
        for (int i = 0; i < c.callsBefore && rc == kTwrcSuccess; ++i) {
            MemRequest req = {};
            req.mem = buffer.data();
            req.length = 64;  // 4 rows: a block of 10 rows takes three strips
            rc = t.Get(h, req, i == 0);
        }
        EXPECT_EQ(c.abandons, t.PageOpen());
        // EndScan codes from before Abandon are kept, so that only what Abandon adds is compared.
        std::vector<int> endScans = h.endScans;
        t.Abandon(h);
        EXPECT_FALSE(t.PageOpen());
        EXPECT_EQ(c.abandons ? 1 : 0, h.calls["abort"]);
        EXPECT_EQ(c.abandons ? 1 : 0, h.calls["stop"]);
        EXPECT_EQ(c.reads, h.calls["read"]);
        // Abandoning an open page adds exactly one EndScan(3) and leaves no device blocks unread.
        if (c.abandons) {
            endScans.push_back(3);
            EXPECT_TRUE(h.blocks.empty());
        }
        EXPECT_EQ(endScans, h.endScans);
        // A second Abandon calls no further Stop.
        t.Abandon(h);  // a second time: nothing more
        EXPECT_EQ(c.abandons ? 1 : 0, h.calls["stop"]);
    }
}

TEST(MemoryTransfer, ANewPageEndsTheUnfinishedOneFirst)
{
    FakeHost h;
    h.Page(1, 200, 16, 50);
    Deliver(h, MakeRows(50, 16), 10);
    MemTransfer t;
    Bytes buffer(64);
    MemRequest req = {};
    req.mem = buffer.data();
    req.length = 64;
    ASSERT_EQ(kTwrcSuccess, t.Get(h, req, true));
    ASSERT_TRUE(t.PageOpen());
    // The next sheet is fed by the next start.
    std::vector<Bytes> second = MakeRows(50, 16, 9);
    FakeHost next;
    next.Page(1, 200, 16, 50);
    Deliver(next, second, 10);
    h.nextSheet = next.blocks;
    // first=true while a page is open aborts and stops it, then starts again. The new Start loads
    // nextSheet, so this strip begins the second sheet at offset 0.
    ASSERT_EQ(kTwrcSuccess, t.Get(h, req, true));
    EXPECT_EQ(1, h.calls["abort"]);
    EXPECT_EQ(1, h.calls["stop"]);
    EXPECT_EQ(2, h.calls["start"]);
    EXPECT_EQ(0u, req.yOffset);
    EXPECT_EQ(4u, req.rows);
    EXPECT_EQ(0, memcmp(buffer.data(), second[0].data(), 16));
}

TEST(MemoryTransfer, UnreadableOrAbsurdStatusEndsThePageWithoutReading)
{
    // Without a status saying how large the block is, nothing may be read into the
    // application's buffer: the page is cancelled, the user told, the sheet aborted.
    for (bool absurd : {false, true}) {
        SCOPED_TRACE(absurd ? "absurd block" : "status unreadable");
        FakeHost h;
        h.Page(1, 200, 16, 20);
        // Blocks of 5 rows and a 5-row buffer: the first call takes the first block whole, so the
        // next block's status decides the second call.
        Deliver(h, MakeRows(20, 16), 5);
        if (absurd) h.blocks[1].available = 0x7FFFFFF0u;
        else h.statusFailsAt = 2;
        MemTransfer t;
        Bytes buffer(16 * 5);
        MemRequest req = {};
        req.mem = buffer.data();
        req.length = 16 * 5;
        ASSERT_EQ(kTwrcSuccess, t.Get(h, req, true));
        int reads = h.calls["read"];
        EXPECT_EQ(kTwrcCancel, t.Get(h, req, false));
        EXPECT_EQ(0u, req.bytesWritten);
        EXPECT_EQ(kTwccOperationError, h.cc);
        EXPECT_EQ(std::vector<Fault>{Fault::Device}, h.told);
        EXPECT_EQ(1, h.calls["abort"]);
        EXPECT_EQ(1, h.calls["stop"]);
        // After the abort, the one read that ends the page is the only read.
        EXPECT_EQ(reads + 1, h.calls["read"]) << "only the read that ends the aborted page";
        EXPECT_FALSE(t.PageOpen());
    }
}

TEST(MemoryTransfer, ScanWithWiderRowsThanAnnouncedIsLeftAtOnce)
{
    FakeHost h;
    h.Page(1, 200, 16, 8);  // 16 bytes a row before the start
    h.atStart = h.params;
    // Start reloads a 40-pixel width, so rows no longer match the 16-byte rows announced before
    // the scan.
    h.atStart.widthInPixel = 40;  // 40 when the scan reloads its parameters
    Deliver(h, MakeRows(8, 40), 8);
    MemTransfer t;
    Bytes buffer(32);
    MemRequest req = {};
    req.mem = buffer.data();
    req.length = 32;
    // The page is left with Failure and BadValue before state 7 is set, and the scanner is aborted
    // and stopped.
    EXPECT_EQ(kTwrcFailure, t.Get(h, req, true));
    EXPECT_EQ(kTwccBadValue, h.cc);
    EXPECT_EQ(1, h.calls["abort"]);
    EXPECT_EQ(1, h.calls["stop"]);
    EXPECT_EQ(0, h.calls["state7"]);
    EXPECT_FALSE(t.PageOpen());
}

TEST(MemoryTransfer, EnlargedResolutionGivesThreeRowsForTwoLines)
{
    FakeHost h;
    h.Page(1, 300, 2520, 150);
    Deliver(h, MakeRows(150, 2520), 150);
    // 150 rows at 300 dpi announce 100 device lines.
    ASSERT_EQ(168000u, h.blocks.front().available);
    MemRun run = RunMemory(h, 12240000);
    // The buffer holds the whole page, so the first strip carries all 150 rows: 150 × 2520 =
    // 378000 bytes.
    EXPECT_EQ(150u, run.rows[0]);
    EXPECT_EQ(378000u, run.bytes[0]);
    EXPECT_EQ(kTwrcXferDone, run.rc.back());
}

TEST(MemoryTransfer, ShortPageIsPaddedWithZeroRows)
{
    FakeHost h;
    h.Page(1, 200, 16, 50);
    // 40 of the 50 rows arrive, in blocks of 20; the memory transfer pads the rest.
    Deliver(h, MakeRows(40, 16), 20);
    MemRun run = RunMemory(h, 16 * 4);
    uint32_t total = 0;
    for (uint32_t r : run.rows) total += r;
    EXPECT_EQ(50u, total);
    EXPECT_EQ(kTwrcXferDone, run.rc.back());
    EXPECT_EQ(0u, run.bytes.back());
    EXPECT_EQ(0u, run.rows.back());
    ASSERT_EQ(50u * 16, run.image.size());
    // Rows 40 to 49 of the image are zero.
    for (size_t i = 40 * 16; i < run.image.size(); ++i) ASSERT_EQ(0, run.image[i]);
}

TEST(MemoryTransfer, OneRowBufferGetsOneRowPerCall)
{
    FakeHost h;
    h.Page(2, 200, 5, 12);  // 16 bytes per row
    std::vector<Bytes> rows = MakeRows(12, 16);
    Deliver(h, rows, 5);
    MemRun run = RunMemory(h, 16);
    // 12 one-row strips and a final call that returns XferDone with 0 rows.
    ASSERT_EQ(13u, run.rc.size());
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(1u, run.rows[i]) << i;
        EXPECT_EQ(i, run.yOffset[i]);
    }
    EXPECT_EQ(kTwrcXferDone, run.rc[12]);
    for (int r = 0; r < 12; ++r) ASSERT_EQ(0, memcmp(run.image.data() + r * 16, rows[r].data(), 16));
}

TEST(MemoryTransfer, BlockLargerThanAnnouncedStillFitsItsStripBuffer)
{
    // The enlargement may emit more rows than the announced lines give; nothing may be lost
    // or written past a buffer.
    FakeHost h;
    h.Page(1, 300, 30, 40);
    // 300 dpi rows of 32 bytes; the test below treats a device line as 20 bytes.
    std::vector<Bytes> rows = MakeRows(40, 32);
    Deliver(h, rows, 40);
    // 20 announced lines stand for 30 rows at this resolution, but the block carries all 40 rows
    // of the page.
    h.blocks.front().available = 20 * 20;  // 20 device lines announced → 30 rows, 40 delivered
    // A 7-row buffer: the 40 rows must all arrive in order, none written past a strip.
    MemRun run = RunMemory(h, 32 * 7);
    ASSERT_EQ(40u * 32, run.image.size());
    EXPECT_EQ(0, memcmp(run.image.data() + 39 * 32, rows[39].data(), 32));
}

TEST(MemoryTransfer, WaitsForDataInStateSeven)
{
    FakeHost h;
    h.Page(1, 200, 8, 2);
    Deliver(h, MakeRows(2, 8), 2);
    // Two empty polls with a moving sheet before the block.
    h.blocks.push_front(Block{0, Bytes(), 0});
    MemTransfer t;
    Bytes buffer(64);
    MemRequest req = {};
    req.mem = buffer.data();
    req.length = 64;
    // The first block (0 bytes) is read like any other; the next call reads the page.
    EXPECT_EQ(kTwrcSuccess, t.Get(h, req, true));
    EXPECT_GE(h.calls["state7"], 1);
    EXPECT_EQ(kTwrcSuccess, t.Get(h, req, false));
    EXPECT_EQ(2u, req.rows);
}

TEST(MemoryTransfer, FailuresAndEndings)
{
    struct Case {
        const char* name;
        // `readEnd` is what every read returns, since no blocks are delivered; `length` is the
        // buffer offered.
        int width, rearm, start, readEnd;
        uint32_t length;
        uint16_t rc, cc;
        int endScan;  // -1 none
        bool state7, started;
    } cases[] = {
        {"re-arm fails", 16, 1, 0, 2, 64, kTwrcFailure, kTwccOperationError, 3, false, false},
        {"start fails", 16, 0, 1, 2, 64, kTwrcCancel, kTwccOperationError, 3, true, true},
        {"start aborted", 16, 0, 3, 2, 64, kTwrcCancel, 0, 3, true, true},
        {"read error", 16, 0, 0, 1, 64, kTwrcCancel, kTwccOperationError, 3, true, true},
        {"read aborted", 16, 0, 0, 3, 64, kTwrcCancel, 0, 3, true, true},
        {"width 0", 0, 0, 0, 2, 64, kTwrcCancel, kTwccOperationError, 3, true, true},
        {"buffer below one row", 16, 0, 0, 2, 15, kTwrcFailure, kTwccBadValue, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.Page(1, 200, c.width, 4);
        h.rearmResult = c.rearm;
        h.startResult = c.start;
        h.endResult = c.readEnd;
        MemTransfer t;
        // One spare byte beyond `length`.
        Bytes buffer(c.length + 1);
        MemRequest req = {};
        req.mem = buffer.data();
        req.length = c.length;
        EXPECT_EQ(c.rc, t.Get(h, req, true));
        EXPECT_EQ(c.cc, h.cc);
        EXPECT_EQ(c.endScan < 0 ? std::vector<int>() : std::vector<int>{c.endScan}, h.endScans);
        EXPECT_EQ(c.state7, h.calls["state7"] > 0);
        EXPECT_EQ(c.started, h.calls["start"] > 0);
    }
}

// ---- file transfer -----------------------------------------------------------------------------

TEST(FileTransfer, LayoutTable)
{
    struct Case {
        int32_t pixelType, width, stride;
        uint32_t header;
    } cases[] = {{0, 1680, 212, 62}, {0, 1, 4, 62}, {1, 101, 104, 1078}, {2, 101, 304, 54}, {2, 1, 4, 54}};
    for (const Case& c : cases) {
        BmpLayout l = FileBmpLayout(c.width, 10, c.pixelType);
        EXPECT_EQ(c.stride, l.stride) << c.width;
        EXPECT_EQ(c.header, l.headerBytes);
        EXPECT_EQ(static_cast<uint64_t>(c.stride) * 10, l.pixelBytes);
    }
}

TEST(FileTransfer, FileIsBottomUpWithHeaders)
{
    struct Case {
        int32_t pixelType, width, height, rowsPerBlock, delivered;
    } cases[] = {{1, 101, 23, 5, 23}, {0, 40, 9, 4, 9}, {2, 7, 16, 16, 16}, {1, 101, 23, 5, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelType << " delivered " << c.delivered);
        FakeHost h;
        h.Page(c.pixelType, 200, c.width, c.height);
        BmpLayout l = FileBmpLayout(c.width, c.height, c.pixelType);
        // Rows are made at the file stride, so each delivered row already has its padding.
        std::vector<Bytes> rows = MakeRows(c.delivered, l.stride);
        Deliver(h, rows, c.rowsPerBlock);
        EXPECT_EQ(kTwrcXferDone, FileTransfer(h, "page.bmp"));
        EXPECT_EQ(std::vector<int>{0}, h.endScans);
        EXPECT_EQ(2, h.lastRgbOrder);
        ASSERT_EQ(l.headerBytes + l.pixelBytes, h.file.size());
        const uint8_t* f = h.file.data();
        EXPECT_EQ('B', f[0]);
        EXPECT_EQ('M', f[1]);
        // File offsets: 2 file size, 10 pixel offset, 22 height, 28 bit count, 34 image size
        // (expected only for grey), 38 horizontal resolution, 46 colours used.
        EXPECT_EQ(static_cast<int32_t>(h.file.size()), Le32(f + 2));
        EXPECT_EQ(static_cast<int32_t>(l.headerBytes), Le32(f + 10));
        EXPECT_EQ(c.height, Le32(f + 22));
        EXPECT_EQ(l.bitCount, f[28]);
        EXPECT_EQ(c.pixelType == 1 ? static_cast<int32_t>(l.pixelBytes) : 0, Le32(f + 34));
        EXPECT_EQ(0, Le32(f + 38));
        EXPECT_EQ(c.pixelType == 1 ? 256 : 0, Le32(f + 46));
        if (c.pixelType == 0) {
            // The 1-bit file table must hold these 8 bytes at offset 54.
            const uint8_t table[8] = {0, 0, 0, 255, 255, 255, 255, 255};
            EXPECT_EQ(0, memcmp(f + 54, table, 8));
        }
        const uint8_t* px = f + l.headerBytes;
        int missing = c.height - c.delivered;
        // Rows never delivered are at the bottom of the page, so they come first in the file and
        // are zero.
        for (int i = 0; i < missing * l.stride; ++i) ASSERT_EQ(0, px[i]);
        for (int r = 0; r < c.delivered; ++r)
            ASSERT_EQ(0, memcmp(px + (c.height - 1 - r) * l.stride, rows[r].data(), l.stride)) << "page row " << r;
    }
}

TEST(FileTransfer, FailuresReportAndStopTheDevice)
{
    {
        FakeHost h;  // re-arm fails: nothing scanned, reported as a failure
        h.Page(1, 200, 8, 2);
        h.rearmResult = 1;
        EXPECT_EQ(kTwrcFailure, FileTransfer(h, "x.bmp"));
        EXPECT_EQ(kTwccOperationError, h.cc);
        EXPECT_EQ(0, h.calls["start"]);
        EXPECT_TRUE(h.endScans.empty());
    }
    // Once the sheet moves, a failure aborts and stops it, says why (the device library
    // tells of its own read errors), and nothing is left under the requested name.
    const std::vector<Fault> none;
    struct Case {
        const char* name;
        bool canCreate;
        // failWrite counts writes: 1 fails the header and 3 fails the rows. statusFailsAt and
        // readEnd script the device as above.
        int failWrite, statusFailsAt, readEnd, feed;
        uint32_t firstAvailable;  // 0: as delivered
        int r;                    // UIEndScan's code
        uint16_t cc;
        std::vector<Fault> told;
        int discards;
    } cases[] = {
        {"file not created", false, 0, 0, 2, 0, 0, 1, kTwccOperationError, {Fault::FileWrite}, 0},
        {"header not written", true, 1, 0, 2, 0, 0, 1, kTwccOperationError, {Fault::FileWrite}, 1},
        {"rows not written", true, 3, 0, 2, 0, 0, 1, kTwccOperationError, {Fault::FileWrite}, 1},
        {"read error mid-page", true, 0, 0, 1, 0, 0, 1, kTwccOperationError, none, 1},
        {"aborted mid-page", true, 0, 0, 3, 0, 0, 3, 0, none, 1},
        {"no feed", true, 0, 0, 2, 1, 0, 1, kTwccOperationError, {Fault::Device}, 0},
        {"status unreadable", true, 0, 3, 2, 0, 0, 1, kTwccOperationError, {Fault::Device}, 1},
        {"absurd block", true, 0, 0, 2, 0, 0x7FFFFFF0u, 1, kTwccOperationError, {Fault::Device}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.Page(1, 200, 8, 6);
        // Three one-row blocks for a 6-row page. The last no longer ends the page, so the read
        // after them returns `readEnd`.
        Deliver(h, MakeRows(3, 8), 1);
        h.blocks.back().result = 0;
        if (c.firstAvailable) h.blocks.front().available = c.firstAvailable;
        h.endResult = c.readEnd;
        h.canCreateFile = c.canCreate;
        h.failWrite = c.failWrite;
        h.statusFailsAt = c.statusFailsAt;
        h.feedResult = c.feed;
        EXPECT_EQ(kTwrcCancel, FileTransfer(h, "x.bmp"));
        EXPECT_EQ(std::vector<int>{c.r}, h.endScans);
        EXPECT_EQ(c.cc, h.cc);
        EXPECT_EQ(c.told, h.told);
        EXPECT_EQ(1, h.calls["abort"]);
        EXPECT_EQ(1, h.calls["stop"]);
        EXPECT_EQ(c.discards, h.discards);
        // A failure never commits, so `file` stays empty.
        EXPECT_TRUE(h.file.empty()) << "nothing under the requested name";
    }
}

TEST(FileTransfer, LaidOutFromTheParametersTheScanTook)
{
    // Parameters read before the scan ask for an enormous page; the scan brings them into
    // range when it starts, and the file follows the scan.
    FakeHost h;
    // The parameters read before the scan ask for a 100000 by 100000 page; Start reloads 12 by 5.
    h.Page(1, 200, 100000, 100000);
    h.atStart = h.params;
    h.atStart.widthInPixel = 12;
    h.atStart.heightInPixel = 5;
    std::vector<Bytes> rows = MakeRows(5, 12);
    Deliver(h, rows, 2);
    EXPECT_EQ(kTwrcXferDone, FileTransfer(h, "x.bmp"));
    // Grey width 12 is already a multiple of 4, so the file is 1078 header bytes plus 5 rows of
    // 12.
    ASSERT_EQ(1078u + 5 * 12, h.file.size());
    EXPECT_EQ(12, Le32(h.file.data() + 18));
    EXPECT_EQ(5, Le32(h.file.data() + 22));
    // The first pixel row in the file is the last page row.
    EXPECT_EQ(0, memcmp(h.file.data() + 1078, rows[4].data(), 12));
}

TEST(FileTransfer, OverlongPageDoesNotOverwriteTheHeader)
{
    FakeHost h;
    h.Page(1, 200, 8, 4);
    // 10 rows in blocks of 3 for a 4-row page.
    Deliver(h, MakeRows(10, 8), 3);
    EXPECT_EQ(kTwrcXferDone, FileTransfer(h, "x.bmp"));
    // Surplus rows are dropped: the file keeps exactly 4 rows of 8 bytes, and its header still
    // starts with 'B' and the 40-byte info header.
    ASSERT_EQ(1078u + 32, h.file.size());
    EXPECT_EQ('B', h.file[0]);
    EXPECT_EQ(40, Le32(h.file.data() + 14));
}
