// ScanStart / ScanRead / ScanStop / ScanAbort: programming the scanner,
// waiting for paper, reading image blocks and turning them into output rows.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "px/settings_keys.h"
#include "scan_lib.h"
#include "texts.h"
#include "tone.h"
#include "tone_kernels.h"

namespace pxscan {

namespace {

// The black-and-white grey rows start with room for a few rows and grow to what a block
// needs: a buffer sized for a whole 1540-row stretch would weigh more than a 1-bit page.
enum { kBusyPollLimit = 2000, kFeedPollLimit = 2000, kHistoryRows = 4, kBwBufferRows = 16 };
// Slack after every image block: PixResize may look one pixel past a row.
enum { kBlockSlack = 64 };

bool IsEnlarged(int resolution) { return resolution == 300 || resolution == 600; }
bool IsColour(int pixelType) { return pixelType != 0 && pixelType != 1; }

// Device width K: the window width in pixels at the optical mode.
int DeviceWidth(const ScanParams& p)
{
    return IsEnlarged(p.resolution) ? p.widthInPixel * 2 / 3 : p.widthInPixel;
}

const uint8_t* Identity()
{
    static uint8_t t[256];
    static bool init = false;
    if (!init) {
        for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
        init = true;
    }
    return t;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void ReportDeviceError(ScanLib& s, uint8_t error)
{
    if (error & PX_ERROR_COVER_OPEN) Report(s, kMsgCoverOpen);
    else if (error & PX_ERROR_PAPER_JAM) Report(s, kMsgPaperJam);
    else if (error & PX_ERROR_DOUBLE_FEED) Report(s, kMsgDoubleFeed);
}

// The settings file through the host; with no file every key is absent.
class HostSettings : public px::SettingsReader {
public:
    HostSettings(ScanHost& host, const std::string& path, bool readable)
        : host_(host), path_(path), readable_(readable)
    {
    }
    bool ReadInt(const char* section, const char* key, int* value) const override
    {
        return readable_ && host_.ReadInt(section, key, path_, value);
    }

private:
    ScanHost& host_;
    const std::string& path_;
    bool readable_;
};

// Reads the scan parameters from the settings file, key by key with the package's
// defaults for what is missing or unusable. False when the Windows directory cannot
// be had.
bool LoadParams(ScanLib& s)
{
    ScanHost& h = *s.host;
    std::string path;
    if (!h.SettingsPath(&path)) return false;
    ScanParams& p = s.params;
    p = px::ReadScanParams(HostSettings(h, path, h.SettingsReadable(path)));
    // A window the scanner cannot take is brought into range, so that the
    // byte counts and the command fields cannot overflow.
    // At least one device pixel and line (two at 300 and 600 dpi).
    const int least = IsEnlarged(p.resolution) ? 2 : 1;
    p.xPosInPixel = Clamp(p.xPosInPixel, 0, kMaxWindowValue);
    p.yPosInPixel = Clamp(p.yPosInPixel, 0, kMaxWindowValue);
    p.widthInPixel = Clamp(p.widthInPixel, least, kMaxWindowValue);
    p.heightInPixel = Clamp(p.heightInPixel, least, kMaxWindowValue);
    return true;
}

// Device rows a page takes at 300 and 600 dpi, and the window height asked of
// the scanner: the fewest that PixResize enlarges to heightInPixel rows or more
// (trunc(rows * 1.5)). When heightInPixel is 2 more than a multiple of 3 no
// count gives it exactly; the one row more is made but not delivered.
int64_t PageDeviceRows(const ScanParams& p)
{
    return (int64_t(std::max(p.heightInPixel, 0)) * 2 + 2) / 3;
}

void ProgramScanner(ScanLib& s)
{
    ScanHost& h = *s.host;
    const ScanParams& p = s.params;
    DeviceStatus st;
    if (!UsbReadStatus(h, s.pipes, &st)) return;
    bool mode200 = p.resolution == 200 || p.resolution == 300;
    SendSetOpticalMode(h, s.pipes, mode200 ? kMode200 : kMode400);
    SendSetColourMode(h, s.pipes, IsColour(p.pixelType) ? 2 : 1, 0);
    if (p.pixelType != 2) SendSetChannel(h, s.pipes, p.scanChannel);
    int x = p.xPosInPixel, y = p.yPosInPixel, w = p.widthInPixel, ht = p.heightInPixel;
    if (IsEnlarged(p.resolution)) {
        x = x * 2 / 3;
        y = y * 2 / 3;
        w = w * 2 / 3;
        ht = int(PageDeviceRows(p));
    }
    x += mode200 ? 30 : 58;
    SendSetWindow(h, s.pipes, x, w, y, ht);
    UsbReadStatus(h, s.pipes, &st);
}

// Waits for paper in place. True when a feed may start.
bool WaitForPaper(ScanLib& s)
{
    ScanHost& h = *s.host;
    int retries = 0;
    for (;;) {
        DeviceStatus st;
        if (!UsbReadStatus(h, s.pipes, &st)) {
            Report(s, kMsgCommError);
            return false;
        }
        if (st.state & PX_STATE_PAPER_READY) return true;
        if (st.state & PX_STATE_BUSY) {
            if (++retries > kBusyPollLimit) break;
            h.Sleep(5);
            continue;
        }
        if (st.state & PX_STATE_NO_PAPER) Report(s, kMsgNoPaper);
        if (st.state & PX_STATE_ERROR) {
            if (st.error & PX_ERROR_COVER_OPEN) Report(s, kMsgCoverOpen);
            else if (st.error & PX_ERROR_PAPER_JAM) Report(s, kMsgPaperJam);
            else if (st.error & PX_ERROR_TRANSIENT) {
                if (++retries > kBusyPollLimit) break;
                continue;
            } else if (st.error & PX_ERROR_DOUBLE_FEED) Report(s, kMsgDoubleFeed);
        }
        if (st.state & PX_STATE_SHEET_MOVING) Report(s, kMsgSheetInPath);
        return false;
    }
    // The scanner kept answering "busy" or "retry".
    Report(s, kMsgCommError);
    return false;
}

void FreeBwBuffer(ScanLib& s)
{
    std::vector<uint8_t>().swap(s.bwBuffer);
    s.bwBufferRows = 0;
}

// Single-channel data is mapped two bytes per lookup through a table built
// from the red table (its layout follows the bytes in memory).
void BuildPairTable(ScanLib& s)
{
    if (s.page.bitDepth == 24 || ToneVectorAvailable() || s.toneIdentity[0]) {
        s.tonePairs.clear();  // no stale pairs of an earlier page
        return;
    }
    try {
        s.tonePairs.resize(65536);
    } catch (const std::bad_alloc&) {
        s.tonePairs.clear();
        return;
    }
    // Entry (x << 8) + y holds t[x] << 8 | t[y]: read as a 16-bit unit, the
    // two bytes map to their table values in either byte order.
    const uint8_t* t = s.tone[0];
    uint16_t* pairs = s.tonePairs.data();
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned high = unsigned(t[x]) << 8;
        uint16_t* row = pairs + (x << 8);
        for (unsigned y = 0; y < 256; ++y) row[y] = uint16_t(high | t[y]);
    }
}

// dst[i] = red table[src[i]] for n bytes (dst may be src).
void MapBytes(const ScanLib& s, const uint8_t* src, uint8_t* dst, size_t n)
{
    const uint8_t* t = s.toneValid ? s.tone[0] : Identity();
    if (ToneVectorAvailable() || s.toneIdentity[0] || !s.toneValid) {
        MapTable(t, src, dst, n);
        return;
    }
    size_t i = 0;
    if (s.toneValid && s.tonePairs.size() == 65536) {
        const uint16_t* pairs = s.tonePairs.data();
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            memcpy(&v, src + i, 8);
            // Shifting by whole 16-bit units keeps the byte pairs intact in
            // either byte order.
            uint64_t o = uint64_t(pairs[v & 0xFFFF]) | uint64_t(pairs[(v >> 16) & 0xFFFF]) << 16 |
                         uint64_t(pairs[(v >> 32) & 0xFFFF]) << 32 | uint64_t(pairs[v >> 48]) << 48;
            memcpy(dst + i, &o, 8);
        }
    }
    for (; i < n; ++i) dst[i] = t[src[i]];
}

// Reads the curve sections and builds the tone tables; reads Insert and BlackWhite.
void PreparePage(ScanLib& s, const std::string& path)
{
    const HostSettings file(*s.host, path, true);
    auto curve = [&](const char* section) {
        ToneCurve c;
        c.light = px::ReadSetting(file, section, "Light");
        c.shadow = px::ReadSetting(file, section, "Shadow");
        c.highLight = px::ReadSetting(file, section, "HighLight");
        c.gamma = px::ReadSetting(file, section, "GAMMA");
        c.contrast = px::ReadSetting(file, section, "Contrast");
        return c;
    };
    int channel = px::ReadSetting(file, "PICADJUST", "ScanChannel");
    if (s.page.bitDepth == 24) {
        BuildToneTable(curve("RCURVE"), s.tone[0]);
        BuildToneTable(curve("GCURVE"), s.tone[1]);
        BuildToneTable(curve("BCURVE"), s.tone[2]);
    } else {
        const char* section = channel == 1 ? "GCURVE" : channel == 2 ? "BCURVE" : "RCURVE";
        BuildToneTable(curve(section), s.tone[0]);
    }
    s.toneValid = true;
    for (int c = 0; c < 3; ++c) s.toneIdentity[c] = IsIdentityTable(s.tone[c]);
    BuildPairTable(s);
    s.insert = px::ReadSetting(file, "IMAGE", "Insert");
    s.blackWhite = px::ReadSetting(file, "IMAGE", "BlackWhite");
}

// The table for colour plane c (0 red, 1 green, 2 blue): its own at 24 bits,
// otherwise the red one, which holds the curve of the scan channel.
const uint8_t* PlaneTable(const ScanLib& s, int c)
{
    if (!s.toneValid) return Identity();
    return s.page.bitDepth == 24 ? s.tone[c] : s.tone[0];
}

// Tone correction in place: at 24 bits each complete group of three rows of
// K bytes goes through the red, green and blue tables; otherwise every byte
// through the red table.
void ApplyTone(ScanLib& s, uint8_t* data, uint32_t n)
{
    if (!s.toneValid) return;
    if (s.page.bitDepth == 24) {
        uint32_t k = uint32_t(std::max(DeviceWidth(s.page), 0));
        if (k == 0) return;
        uint32_t groups = n / k / 3;
        for (uint32_t g = 0; g < groups; ++g)
            for (int c = 0; c < 3; ++c) {
                uint8_t* row = data + (size_t(g) * 3 + c) * k;
                if (!s.toneIdentity[c]) MapTable(s.tone[c], row, row, k);
            }
    } else {
        MapBytes(s, data, data, n);
    }
}

// One colour line: three planes of K bytes in, K pixels out, through the
// tone tables; (R, G, B) for rgbOrder 1, (B, G, R) otherwise.
void ToneInterleaveLine(const ScanLib& s, const uint8_t* planes, uint32_t k, int rgbOrder, uint8_t* out)
{
    const uint8_t* r = planes;
    const uint8_t* g = planes + k;
    const uint8_t* b = planes + 2 * k;
    const uint8_t* tr = PlaneTable(s, 0);
    const uint8_t* tg = PlaneTable(s, 1);
    const uint8_t* tb = PlaneTable(s, 2);
    if (rgbOrder == 1) ToneInterleave(r, tr, g, tg, b, tb, k, out);
    else ToneInterleave(b, tb, g, tg, r, tr, k, out);
}

// Tone and interleave of every complete colour line, one line lower in the
// same buffer: line l is written where line l - 1 was read, so `data` needs
// one line of room before it and no second block buffer is needed (the rows
// stay in the cache for PixResize). Returns where the lines start now; the
// bytes after them, up to the slack after the block, are made zero.
uint8_t* ToneInterleaveBlock(const ScanLib& s, uint8_t* data, uint32_t n, uint32_t k, int rgbOrder)
{
    const size_t lineBytes = size_t(3) * k;
    uint8_t* out = data - lineBytes;
    const size_t lines = k ? n / lineBytes : 0;
    for (size_t l = 0; l < lines; ++l)
        ToneInterleaveLine(s, data + l * lineBytes, k, rgbOrder, out + l * lineBytes);
    memset(out + lines * lineBytes, 0, size_t(n) - lines * lineBytes + kBlockSlack);
    return out;
}

// What the caller's buffer still holds: the page as ScanStart sized it, less
// what has gone out since (a later ScanSetScanParams changes neither), and no
// more than the byte counts it reports.
uint32_t Remaining(const ScanLib& s)
{
    int64_t r = std::min(int64_t(s.info.imageBytes) - s.info.bytesTransferred, s.pageBytes - s.pageDelivered);
    return r > 0 ? uint32_t(r) : 0;
}

// Counts bytes handed to the caller.
void Delivered(ScanLib& s, uint32_t n)
{
    s.info.bytesTransferred += int32_t(n);
    s.pageDelivered += n;
}

// Output at 200 and 400 dpi (and any resolution that is not enlarged). Grey
// and colour rows go through the tone tables on their way to the buffer.
int OutputDirect(ScanLib& s, uint8_t* block, uint32_t n, bool last, uint8_t* buffer,
                 uint32_t* bytesRead, int rgbOrder)
{
    const ScanParams& p = s.page;
    uint32_t w = uint32_t(std::max(p.widthInPixel, 0));
    if (p.pixelType != 0) {
        const bool colour = IsColour(p.pixelType);
        uint32_t rowLen = colour ? 3 * w : w;
        uint32_t stride = (rowLen + 3) / 4 * 4;
        uint32_t rows = rowLen ? n / rowLen : 0;
        if (last && rows > 0) --rows;
        if (stride) rows = std::min(rows, Remaining(s) / stride);
        // Grey at 24 bits tones rows by threes, in place beforehand.
        const bool toneGrey = p.bitDepth != 24;
        if (!colour && !toneGrey) ApplyTone(s, block, n);
        for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* in = block + size_t(r) * rowLen;
            uint8_t* out = buffer + size_t(r) * stride;
            if (colour) {
                ToneInterleaveLine(s, in, w, rgbOrder, out);
            } else if (toneGrey) {
                MapBytes(s, in, out, w);
            } else {
                memcpy(out, in, w);
            }
            memset(out + rowLen, 0, stride - rowLen);
        }
        *bytesRead = rows * stride;
        Delivered(s, *bytesRead);
        return 0;
    }
    ApplyTone(s, block, n);
    int32_t outStride = int32_t((w + 31) / 32 * 4);
    int32_t height = w ? int32_t(n / w) : 0;
    if (last && height > 0) --height;
    if (outStride) height = std::min<int64_t>(height, Remaining(s) / uint32_t(outStride));
    ImageBlock in{int32_t(w), height, 8, int32_t(w) * height, int32_t(w), nullptr, block};
    ImageBlock out{int32_t(w), height, 1, outStride * height, outStride, nullptr, buffer};
    memset(buffer, 0, size_t(out.byteCount));
    if (height > 0) s.px.grayToBlackWhite(&in, &out, s.blackWhite);
    *bytesRead = uint32_t(out.byteCount);
    Delivered(s, uint32_t(out.byteCount));
    s.pageStartPending = false;
    return 0;
}

// Makes room for rows target rows after the history area of the
// black-and-white buffer, keeping the history rows.
bool ReserveBwRows(ScanLib& s, int rows)
{
    if (rows <= s.bwBufferRows) return true;
    size_t stride = size_t(s.target.stride);
    try {
        s.bwBuffer.resize(stride * size_t(kHistoryRows + rows));
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.bwBufferRows = rows;
    s.target.data = s.bwBuffer.data() + stride * kHistoryRows;
    return true;
}

// Output at 300 and 600 dpi: enlargement by 1.5 through PixResize.
//
// The newest device row of every block is held back and handed on at the
// front of the next block, so that the page's last call of PixResize always
// has a row to give: the rows PixResize can only finish at the end of the page
// then come out as they do when the whole page is scaled at once, whatever
// the block sizes (a last block holding only the dropped line included).
// `block` has room for one line before it.
int OutputEnlarged(ScanLib& s, uint8_t* block, uint32_t n, bool last, uint8_t* buffer,
                   uint32_t* bytesRead)
{
    const ScanParams& p = s.page;
    const bool colour = IsColour(p.pixelType);
    const bool bw = p.pixelType == 0;
    const int k = std::max(DeviceWidth(p), 0);

    if (s.pageStartPending) {
        s.target = ImageBlock{};
        s.input = ImageBlock{};
        s.work = ImageBlock{};
        s.rowsPassed = 0;
        s.runEnded = false;
        s.carry.clear();
        s.bwHeld = 0;
        s.target.width = p.widthInPixel;
        s.target.bits = colour ? 24 : 8;
        s.target.stride = colour ? (3 * p.widthInPixel + 3) / 4 * 4 : (p.widthInPixel + 3) / 4 * 4;
        if (bw) {
            FreeBwBuffer(s);
            // Freed just above, so the new buffer comes zeroed.
            if (!ReserveBwRows(s, kBwBufferRows)) {
                Report(s, kMsgOutOfMemory);
                return 1;
            }
        } else {
            s.target.data = buffer;
        }
        if (s.px.memMode(&s.target, 1.5, 1.5, s.insert) == 0) {
            Report(s, kMsgMemModeFailed);
            return 1;
        }
        s.pageStartPending = false;
    }
    if (!bw) s.target.data = buffer;

    // The rows on hand: the held row, then this block's rows (the page's last
    // line dropped), no more than the page takes.
    const int32_t inStride = colour ? 3 * k : k;
    int64_t rows = inStride ? int64_t(n / uint32_t(inStride)) : 0;
    if (last && rows > 0) --rows;
    const int64_t held = s.carry.empty() ? 0 : 1;
    int64_t take = 0;
    if (!s.runEnded) take = std::max<int64_t>(0, std::min(rows, PageDeviceRows(p) - s.rowsPassed - held));
    uint8_t* start = block;
    if (held) {
        start -= inStride;
        memcpy(start, s.carry.data(), size_t(inStride));
        s.carry.clear();
    }
    const int64_t onHand = held + take;
    // The scaling run ends at the page's last block or once the page has all
    // its rows; before that the newest row waits for the next block.
    const bool final = !s.runEnded && (last || s.rowsPassed + onHand >= PageDeviceRows(p));
    const int32_t height = int32_t(final ? onHand : std::max<int64_t>(onHand - 1, 0));
    if (!final && onHand > 0) s.carry.assign(start + size_t(height) * inStride, start + size_t(height + 1) * inStride);
    s.input = ImageBlock{k, height, colour ? 24 : 8, inStride * height, inStride, nullptr, start};

    const size_t stride = size_t(s.target.stride);
    const int64_t finishedBefore = stride ? s.target.byteCount / int64_t(stride) : 0;
    if (bw && (final || height > 0)) {
        // Room for every row this call can finish.
        int64_t implied = (int64_t(s.rowsPassed) + height) * 3 / 2;
        if (!ReserveBwRows(s, int(std::max<int64_t>(kBwBufferRows, implied - finishedBefore + 2)))) {
            Report(s, kMsgOutOfMemory);
            return 1;
        }
    }
    if (!bw && final) {
        // The run's last rows may pass the page by one; then they are made in
        // a buffer of the library's and only the page's rows go to the caller.
        const int64_t due = (int64_t(s.rowsPassed) + height) * 3 / 2 - finishedBefore;
        if (due * int64_t(stride) > int64_t(Remaining(s))) {
            try {
                s.lastRows.resize(size_t(due) * stride);
            } catch (const std::bad_alloc&) {
                Report(s, kMsgOutOfMemory);
                return 1;
            }
            s.target.data = s.lastRows.data();
        }
    }
    if (final) {
        // Without a row (a page that brought none) the run ends without a block.
        int ok = height >= 1 ? s.px.last(&s.input) : (s.px.last(nullptr), 1);
        s.runEnded = true;
        if (!ok) {
            Report(s, kMsgLastBlockFailed);
            return 1;
        }
    } else if (height > 0) {
        // Restart 1 always: the rows a call finishes go to the target's data
        // pointer, which for grey and colour is this call's buffer (where a
        // caller passing page start + bytes so far expects them too), and
        // nothing is written behind a buffer that is smaller than the page.
        if (!s.px.appendEx(&s.input, 1)) {
            Report(s, kMsgAppendFailed);
            return 1;
        }
    }
    s.rowsPassed += height;

    if (!bw) {
        int64_t produced = int64_t(s.target.byteCount) - s.pageDelivered;
        produced = std::max<int64_t>(0, std::min<int64_t>(produced, Remaining(s)));
        if (s.target.data != buffer) {
            memcpy(buffer, s.target.data, size_t(produced));
            s.target.data = buffer;
            std::vector<uint8_t>().swap(s.lastRows);
        }
        // PixResize writes the pixels only; the row padding is made zero.
        const size_t used = size_t(s.target.width) * (colour ? 3 : 1);
        if (stride > used)
            for (size_t off = 0; off + stride <= size_t(produced); off += stride)
                memset(buffer + off + used, 0, stride - used);
        *bytesRead = uint32_t(produced);
        Delivered(s, uint32_t(produced));
        return 0;
    }

    // Black and white: the rows PixResize finished in this call are at the
    // target's data pointer, after the rows held in the history area. All but
    // the last four go out thresholded; those are held and go out with the
    // next block (all at the end of the run).
    const int64_t finished = stride ? s.target.byteCount / int64_t(stride) : 0;
    const int64_t fresh = std::max<int64_t>(finished - finishedBefore, 0);
    const int64_t total = s.bwHeld + fresh;
    const int64_t keep = final || s.runEnded ? 0 : std::min<int64_t>(kHistoryRows, total);
    uint8_t* first = s.target.data ? s.target.data - stride * size_t(s.bwHeld) : nullptr;
    s.work = ImageBlock{s.target.width, int32_t(total - keep), 8, int32_t(stride * size_t(total - keep)),
                        s.target.stride, nullptr, first};
    int32_t outStride = (s.work.width + 31) / 32 * 4;
    int32_t outHeight = s.work.height;
    if (outStride > 0) outHeight = int32_t(std::min<int64_t>(outHeight, Remaining(s) / uint32_t(outStride)));
    ImageBlock out{s.work.width, outHeight, 1, outStride * outHeight, outStride, nullptr, buffer};
    memset(buffer, 0, size_t(out.byteCount));
    if (outHeight > 0) {
        ImageBlock src = s.work;
        src.height = outHeight;
        src.byteCount = int32_t(stride) * outHeight;
        s.px.grayToBlackWhite(&src, &out, s.blackWhite);
    }
    if (keep > 0) memmove(s.target.data - stride * size_t(keep), first + stride * size_t(total - keep), stride * size_t(keep));
    s.bwHeld = int(keep);
    *bytesRead = uint32_t(out.byteCount);
    Delivered(s, uint32_t(out.byteCount));
    if (last) FreeBwBuffer(s);
    return 0;
}

// Ends the page's PixResize work after an error and reports it.
int FailRead(ScanLib& s, const char* text, bool setAbort)
{
    if (setAbort) s.abortFlag = true;
    if (text) Report(s, text);
    ReleasePixResize(s);
    s.pageStartPending = true;
    return 1;
}

// Room before a block's data in its buffer: enlarged pages put the row held from the
// previous block there, and colour lines are interleaved one line lower.
size_t BlockHeadroom(const ScanLib& s)
{
    const bool colour = IsColour(s.page.pixelType);
    const size_t k = size_t(std::max(DeviceWidth(s.page), 0));
    const size_t lineBytes = colour ? 3 * k : k;
    return IsEnlarged(s.page.resolution) ? (colour ? 2 : 1) * lineBytes : 0;
}

// Makes the block buffer hold a block of `available` bytes with its headroom and the zero
// slack after it; returns where the block's data goes, or null when out of memory.
uint8_t* PrepareBlockBuffer(const ScanLib& s, std::vector<uint8_t>& buffer, uint32_t available)
{
    const size_t headroom = BlockHeadroom(s);
    try {
        const size_t size = headroom + size_t(available) + kBlockSlack;
        if (buffer.size() < size) buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    uint8_t* block = buffer.data() + headroom;
    memset(block + available, 0, kBlockSlack);
    return block;
}

// A page large enough that a second block buffer is small beside it (two blocks within 5 %
// of the page) works on a block while the next is read into the second buffer; smaller
// pages read the next block once the current one is handed over.
bool TwoBlockBuffers(const ScanLib& s, uint32_t available)
{
    return uint64_t(available) * 40 <= uint64_t(std::max<int64_t>(s.pageBytes, 0));
}

// Reads the next block's status and starts reading the block it announces. A status that
// cannot be read, announces nothing or too much is kept for the next ScanRead to act on.
void ReadAheadNext(ScanLib& s, bool intoSpare)
{
    ScanLib::ReadAhead& a = s.ahead;
    a = ScanLib::ReadAhead();
    a.status = true;
    a.statusOk = UsbReadStatus(*s.host, s.pipes, &a.st);
    if (!a.statusOk || a.st.available == 0 || a.st.available > kMaxBlockBytes) return;
    uint8_t* block = PrepareBlockBuffer(s, intoSpare ? s.spare : s.block, a.st.available);
    if (!block) return;  // the next ScanRead tries once more and reports
    s.host->BeginRead(s.pipes.imagePipe, block, a.st.available);
    a.reading = true;
    a.intoSpare = intoSpare;
}

// Forgets what was read ahead; a pending read is cancelled (its bytes are lost).
void DropReadAhead(ScanLib& s)
{
    if (s.ahead.reading) s.host->CancelRead(s.pipes.imagePipe);
    s.ahead = ScanLib::ReadAhead();
}

}  // namespace

bool PageStatus(ScanLib& s, DeviceStatus* out)
{
    if (s.ahead.reading) {
        *out = s.ahead.st;
        return true;
    }
    // A status read ahead that started no read (nothing announced yet) is stale by now: the
    // caller and the next ScanRead ask the scanner afresh.
    s.ahead = ScanLib::ReadAhead();
    return UsbReadStatus(*s.host, s.pipes, out);
}

bool OpenDevice(ScanLib& s)
{
    DropReadAhead(s);
    return UsbOpen(*s.host, s.pipes);
}

void ReleasePixResize(ScanLib& s)
{
    DropReadAhead(s);
    std::vector<uint8_t>().swap(s.spare);
    if (s.pxLoaded) {
        if (IsEnlarged(s.page.resolution) && s.px.last) s.px.last(nullptr);
        s.host->UnloadPixResize();
    }
    s.px = PixResizeApi{};
    s.pxLoaded = false;
    s.target.rowTable = nullptr;
    FreeBwBuffer(s);
    s.carry.clear();
    std::vector<uint8_t>().swap(s.block);
}

int ScanStart(ScanLib& s)
{
    ScanHost& h = *s.host;
    s.announced = false;
    // A page left unfinished (stopped without an end) does not leak into this one.
    if (!s.pageStartPending) {
        ReleasePixResize(s);
        s.pageStartPending = true;
    }
    if (!OpenDevice(s)) {
        Report(s, kMsgNoScanner);
        s.abortFlag = true;
        return 1;
    }
    DeviceStatus st;
    if (!UsbReadStatus(h, s.pipes, &st)) {
        Report(s, kMsgCommError);
        s.abortFlag = true;
        return 1;
    }
    if (!LoadParams(s)) return 1;
    ComputeByteCounts(s);
    // The page is read as started: its window and byte count stay fixed until its end.
    s.page = s.params;
    s.pageBytes = s.info.imageBytes;
    s.pageDelivered = 0;
    ProgramScanner(s);
    if (!WaitForPaper(s)) {
        s.abortFlag = true;
        return 1;
    }
    if (!SendStartFeed(h, s.pipes)) {
        s.abortFlag = true;
        return 1;
    }
    s.abortFlag = false;
    for (int i = 0; i < kFeedPollLimit; ++i) {
        if (!UsbReadStatus(h, s.pipes, &st)) {
            Report(s, kMsgCommError);
            s.abortFlag = true;
            return 1;
        }
        if (st.state & PX_STATE_ERROR) {
            s.abortFlag = true;
            ReportDeviceError(s, st.error);
            return 1;
        }
        if (st.progress & PX_PROGRESS_FEED_STARTED) {
            s.abortFlag = false;
            return 0;
        }
        h.Sleep(5);
    }
    Report(s, kMsgCommError);
    return 1;
}

int ScanRead(ScanLib& s, uint8_t* buffer, uint32_t* bytesRead, int rgbOrder)
{
    ScanHost& h = *s.host;
    *bytesRead = 0;
    // An abort asked for since the block was read ahead: the scanner is asked afresh.
    if (s.ahead.status && s.abortFlag) DropReadAhead(s);
    // A caller that asked for the status first sized its buffer by the block announced there.
    const bool announced = s.announced;
    s.announced = false;
    DeviceStatus st;
    const bool readStarted = s.ahead.reading;
    if (s.ahead.status) {
        // This block's status was read, and its read started, with the previous block.
        st = s.ahead.st;
        s.ahead.status = false;
        if (!s.ahead.statusOk) return FailRead(s, kMsgCommError, true);
    } else if (!UsbReadStatus(h, s.pipes, &st)) {
        return FailRead(s, kMsgCommError, true);
    }

    if (st.available == 0) {
        if (st.state & PX_STATE_SHEET_MOVING) {
            h.Sleep(5);
            return 0;
        }
        if (s.abortFlag) {
            s.pageStartPending = true;
            ReleasePixResize(s);
            s.abortFlag = false;
            return 3;
        }
        if (st.state & PX_STATE_ERROR) {
            s.pageStartPending = true;
            ReleasePixResize(s);
            s.abortFlag = true;
            ReportDeviceError(s, st.error);
            return 1;
        }
        return 2;
    }
    // A larger block now would not fit that buffer: the scanner contradicts itself.
    if (announced && st.available > s.announcedBytes) return FailRead(s, kMsgCommError, true);

    if (s.pageStartPending) {
        std::string path;
        if (!h.SettingsPath(&path)) return FailRead(s, kMsgNoWindowsDir, true);
        PreparePage(s, path);
        const ScanParams& p = s.page;
        if ((p.resolution != 200 && p.resolution != 400) || (p.pixelType != 1 && p.pixelType != 2)) {
            if (!s.pxLoaded) {
                switch (h.LoadPixResize(&s.px)) {
                case kLoadOk:
                    s.pxLoaded = true;
                    break;
                case kLoadNoWindowsDir:
                    return FailRead(s, kMsgNoWindowsDir, true);
                case kLoadFailed:
                    return FailRead(s, kMsgLoadPixResize, false);
                default:
                    return FailRead(s, nullptr, false);
                }
            }
        } else {
            s.pageStartPending = false;
        }
    }

    Notify(s, 1);
    if (st.available > kMaxBlockBytes) return FailRead(s, kMsgCommError, true);
    const bool colour = IsColour(s.page.pixelType);
    const uint32_t k = uint32_t(std::max(DeviceWidth(s.page), 0));
    uint8_t* block;
    uint32_t n = 0;
    bool ok;
    if (readStarted) {
        // The buffer being read into becomes the block buffer (swapping moves no bytes).
        if (s.ahead.intoSpare) std::swap(s.block, s.spare);
        s.ahead = ScanLib::ReadAhead();
        block = s.block.data() + BlockHeadroom(s);
        if (s.abortFlag) {
            // Aborted from the progress callback just now: the sheet has stopped and the block
            // is not wanted, as when it was not yet read.
            h.CancelRead(s.pipes.imagePipe);
            ok = false;
        } else {
            ok = h.FinishRead(s.pipes.imagePipe, &n);
        }
    } else {
        // One block buffer serves the page; the slack after the data is zero.
        block = PrepareBlockBuffer(s, s.block, st.available);
        if (!block) return FailRead(s, kMsgOutOfMemory, false);
        ok = h.Read(s.pipes.imagePipe, block, st.available, &n);
    }
    if (ok && n == 0) ok = h.Read(s.pipes.imagePipe, block, st.available, &n);
    if (!ok || n != st.available) {
        // An abort asked for from the progress callback above (the user's cancel while
        // the window pumps its messages) has stopped the sheet, and the scanner drops the
        // block it had announced: the page ends as aborted, not with a communication error.
        if (s.abortFlag) {
            s.pageStartPending = true;
            ReleasePixResize(s);
            s.abortFlag = false;
            return 3;
        }
        // Nothing, or less than announced: rows would be lost or shifted.
        return FailRead(s, kMsgCommError, true);
    }

    const bool last = (st.progress & PX_PROGRESS_LAST_BLOCK) != 0;
    // The next block is read ahead: on large pages now, into the second buffer, while this
    // one is worked on; otherwise into this block's buffer once it is done with.
    const bool ahead = s.readAhead && !last && !s.abortFlag;
    const bool twoBuffers = ahead && TwoBlockBuffers(s, st.available);
    if (twoBuffers) ReadAheadNext(s, true);
    int r;
    if (IsEnlarged(s.page.resolution)) {
        if (colour) {
            block = ToneInterleaveBlock(s, block, n, k, rgbOrder);
        } else {
            ApplyTone(s, block, n);
        }
        r = OutputEnlarged(s, block, n, last, buffer, bytesRead);
    } else {
        r = OutputDirect(s, block, n, last, buffer, bytesRead, rgbOrder);
    }
    if (r != 0) return FailRead(s, nullptr, false);
    if (ahead && !twoBuffers) ReadAheadNext(s, false);
    Notify(s, 1);
    if (!last) return 0;
    s.pageStartPending = true;
    ReleasePixResize(s);
    if (s.abortFlag) {
        s.abortFlag = false;
        return 3;
    }
    return 2;
}

int ScanStop(ScanLib& s)
{
    DropReadAhead(s);
    UsbClose(*s.host, s.pipes);
    return 0;
}

int ScanAbort(ScanLib& s)
{
    s.abortFlag = true;
    return SendAbort(*s.host, s.pipes) ? 0 : 1;
}

}  // namespace pxscan
