/*
 * Emulates the scanner's side of a device. ParseConfig turns "key=value;" text into a Config.
 * Configure loads the pages, resets all device state and fills the feeder with sheet numbers. Open
 * gives handles for a device number and pipe. A Write on the command pipe is logged, and for
 * scanner slots HandleCommand interprets it: it programs the window, channels and mode, starts a
 * feed, queues response bytes, or collects unrecognised bytes as firmware. Status polls on pipe 2
 * drive PrepareBlock, which builds the next block of device lines when its time has come and
 * applies faults keyed to block numbers. Image reads on pipe 3 then take that block, and the read
 * of the last block ends the sheet.
 */
#include "vscan/model.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <sstream>

namespace vscan {

namespace {

// Handles are this base plus a multiple of 4, so they are never zero, the value Open returns on
// failure.
const intptr_t kHandleBase = 0x7E000000;

// A string of only whitespace trims to "".
std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// std::getline drops a trailing empty item and yields nothing for empty text: "a,b," gives {a, b},
// "" gives {}, but ",a" gives {"", a}.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep)) out.push_back(Trim(item));
    return out;
}

// Base 0 accepts 0x hex and leading-0 octal ("010" is 8); the whole string must be consumed, and
// the range is checked in long before narrowing to int.
bool ParseInt(const std::string& s, long lo, long hi, int* out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 0);
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

// Any text starting with "@test" counts as a test page, so "@testx" passes here and is then
// refused by TestPageSize.
bool IsTestPage(const std::string& text) { return text.compare(0, 5, "@test") == 0; }

// The defaults are written first, so a plain "@test" is 1680 x 2340; "@test:800x600" or
// "@test:800X600" sets 800 and 600, and either side must be 1..20000.
bool TestPageSize(const std::string& text, int* w, int* h)
{
    *w = 1680;
    *h = 2340;
    if (text == "@test") return true;
    if (text.compare(0, 6, "@test:") != 0) return false;
    std::string size = text.substr(6);
    size_t x = size.find_first_of("xX");
    return x != std::string::npos && ParseInt(size.substr(0, x), 1, 20000, w) &&
           ParseInt(size.substr(x + 1), 1, 20000, h);
}

}  // namespace

// Items are separated by ';' and empty items are skipped, so empty text yields the defaults; a key
// given twice keeps its last value. *out is written only when every item parses, so a failed parse
// leaves it untouched.
bool ParseConfig(const std::string& text, Config* out, std::string* error)
{
    Config c;
    auto bad = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    for (const std::string& item : Split(text, ';')) {
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) return bad("expected key=value: " + item);
        std::string key = Trim(item.substr(0, eq));
        std::string value = Trim(item.substr(eq + 1));
        if (key == "pages") {
            c.pages = Split(value, ',');
            // Split of an empty value returns no items, which is refused here.
            if (c.pages.empty()) return bad("pages: empty list");
            for (const std::string& p : c.pages) {
                int w, h;
                if (p.empty()) return bad("pages: empty item");
                // w and h are filled only to validate the size text; the page sizes are read again
                // in Configure.
                if (IsTestPage(p) && !TestPageSize(p, &w, &h)) return bad("pages: bad size in " + p);
            }
        } else if (key == "sheets") {
            if (!ParseInt(value, 0, 100000, &c.sheets)) return bad("sheets: not a count: " + value);
        } else if (key == "block") {
            // One count, or a list: the blocks of each sheet take its counts in
            // order and the last count repeats.
            c.blockList.clear();
            for (const std::string& v : Split(value, ',')) {
                int n;
                if (!ParseInt(Trim(v), 1, 100000, &n)) return bad("block: not a line count: " + value);
                c.blockList.push_back(n);
            }
            if (c.blockList.empty()) return bad("block: not a line count: " + value);
            // The last count also becomes the repeat value: "block=16,32,8" gives blocks of 16,
            // 32, then 8 lines for the rest of each sheet.
            c.blockLines = c.blockList.back();
        } else if (key == "pace") {
            if (!ParseInt(value, 0, 1000000, &c.pace)) return bad("pace: not lines per second: " + value);
        } else if (key == "rate") {
            int mb = 0;
            if (!ParseInt(value, 0, 100000, &mb)) return bad("rate: not megabytes per second: " + value);
            // The value is in megabytes per second: "rate=40" gives 40,000,000 bytes per second,
            // and 0 means no link limit.
            c.rate = int64_t(mb) * 1000000;
        } else if (key == "extra") {
            if (!ParseInt(value, 0, 1000, &c.extraLines)) return bad("extra: not a line count: " + value);
        } else if (key == "devices") {
            c.devices.clear();
            for (const std::string& d : Split(value, ',')) {
                DeviceSlot slot;
                // "px" is a slot with the scanner's ids, "-" is an empty slot, and anything else
                // must be two hex numbers such as "04b8:0001", parsed by adding the 0x prefix.
                if (d == "px") {
                    slot.present = true, slot.vendor = 0x154F, slot.product = 0x2015;
                } else if (d != "-") {
                    size_t colon = d.find(':');
                    int v, p;
                    if (colon == std::string::npos || !ParseInt("0x" + d.substr(0, colon), 0, 0xFFFF, &v) ||
                        !ParseInt("0x" + d.substr(colon + 1), 0, 0xFFFF, &p))
                        return bad("devices: expected px, - or VVVV:PPPP: " + d);
                    slot.present = true, slot.vendor = uint16_t(v), slot.product = uint16_t(p);
                }
                c.devices.push_back(slot);
            }
            if (c.devices.size() > 100) return bad("devices: at most 100");
        } else if (key == "sleep") {
            if (value != "fast" && value != "real") return bad("sleep: fast or real: " + value);
            c.fastSleep = value == "fast";
        } else if (key == "fw") {
            c.firmware = value;
        } else if (key == "calib") {
            c.calibration.clear();
            for (const std::string& v : Split(value, ',')) {
                int b;
                if (!ParseInt(v, 0, 255, &b)) return bad("calib: not a byte: " + v);
                c.calibration.push_back(b);
            }
            if (c.calibration.empty()) return bad("calib: empty list");
        } else if (key == "state") {
            for (const std::string& s : Split(value, ',')) {
                if (s.compare(0, 5, "busy:") == 0) {
                    if (!ParseInt(s.substr(5), 0, 1000000, &c.busyPolls)) return bad("state: bad busy count");
                } else if (s.compare(0, 10, "transient:") == 0) {
                    if (!ParseInt(s.substr(10), 0, 1000000, &c.transientPolls))
                        return bad("state: bad transient count");
                } else if (s == "cover" || s == "jam" || s == "doublefeed" || s == "stuck" ||
                           s == "calibready" || s == "noready" || s == "ready") {
                    // "ready" clears the idle state; "busy:" and "transient:" set their counts,
                    // and when several states are listed the last one wins.
                    c.idleState = s == "ready" ? "" : s;
                } else {
                    return bad("state: unknown " + s);
                }
            }
        } else if (key == "fault") {
            for (const std::string& f : Split(value, ',')) {
                // "jam@block3" gives kind jam at block 3; without "@block" the whole item is the
                // kind and the block stays 1.
                size_t at = f.find("@block");
                Fault fault;
                fault.kind = f.substr(0, at);
                static const char* kinds[] = {"jam", "cover", "doublefeed", "short", "empty",
                                              "empty2", "vanish", "absurd", "statusshort"};
                bool known = false;
                for (const char* k : kinds) known = known || fault.kind == k;
                if (!known) return bad("fault: unknown kind " + fault.kind);
                if (at != std::string::npos && !ParseInt(f.substr(at + 6), 1, 1000000, &fault.block))
                    return bad("fault: bad block number in " + f);
                c.faults.push_back(fault);
            }
        } else {
            return bad("unknown key " + key);
        }
    }
    *out = c;
    return true;
}

// Applying the default Config loads no file, so it cannot fail: the result is one generated page,
// one sheet and a scanner at device 0.
Model::Model() : nextHandle_(kHandleBase)
{
    std::string ignored;
    Configure(Config(), &ignored);
}

bool Model::Configure(const std::string& text, std::string* error)
{
    Config c;
    // The text is applied only after it parses; error receives the message from whichever step
    // fails.
    return ParseConfig(text, &c, error) && Configure(c, error);
}

bool Model::Configure(const Config& config, std::string* error)
{
    // The pages are built into a local vector first, so a BMP that fails to load leaves the whole
    // model as it was.
    std::vector<Image> pages;
    for (const std::string& text : config.pages) {
        Image img;
        if (IsTestPage(text)) {
            // A generated page stores only its size here; its rgb stays empty, so MakePlanes
            // leaves its planes empty, and the pixels are made per sheet in StartFeed.
            TestPageSize(text, &img.width, &img.height);  // generated per sheet when fed
        } else if (!LoadBmp(text, &img, error)) {
            return false;
        }
        MakePlanes(&img);
        pages.push_back(std::move(img));
    }
    config_ = config;
    // With no devices configured, a single scanner sits at Usbscan0.
    if (config_.devices.empty()) config_.devices.push_back(DeviceSlot{true, 0x154F, 0x2015});
    pageSources_ = config.pages;
    pages_ = std::move(pages);
    // ResetDevice empties the feeder, so the sheets must be queued after it; open handles, the
    // handle counter and the link clock are kept.
    ResetDevice();
    int sheets = config.sheets >= 0 ? config.sheets : int(pages_.size());
    // Sheet numbers wrap over the pages: sheets=5 with two pages feeds pages 0, 1, 0, 1, 0.
    for (int i = 0; i < sheets; ++i) feeder_.push_back(i);
    return true;
}

void Model::SetPages(std::vector<Image> pages)
{
    // A file page in the path is copied into generated_ before pages_ is replaced, so CurrentImage
    // keeps returning the same pixels for the sheet being scanned.
    if (pageRef_ >= 0 && size_t(pageRef_) < pages_.size()) generated_ = pages_[size_t(pageRef_)];  // the sheet in the path stays
    pageRef_ = -1;
    pages_ = std::move(pages);
    for (Image& img : pages_)
        if (img.planes.empty()) MakePlanes(&img);
    // Empty sources mean that no page is treated as generated, and the feeder is refilled with one
    // sheet per picture whatever config_.sheets says.
    pageSources_.assign(pages_.size(), std::string());
    feeder_.clear();
    for (size_t i = 0; i < pages_.size(); ++i) feeder_.push_back(int(i));
}

void Model::ResetDevice()
{
    feeder_.clear();
    log_.clear();
    firmware_.clear();
    response_.clear();
    vanished_ = false;
    rawOverride_ = false;
    statusReads_ = 0;
    statusQueue_.clear();
    busyLeft_ = transientLeft_ = 0;
    mode_ = 8, channels_ = 0, bits_ = 8, red_ = green_ = blue_ = 0;
    winX_ = winW_ = winY_ = winH_ = 0;
    scanning_ = false;
    sheet_ = -1;
    generated_ = Image();
    pageRef_ = -1;
    lineSent_ = blockNo_ = 0;
    block_.clear();
    blockReady_ = blockLast_ = false;
    announce_ = 0;
    errorState_.clear();
    calibIndex_ = 0;
    emptyReads_ = 0;
    shortRead_ = false;
    statusShort_ = 0;
}

// i wraps over the pages (pages_ must not be empty); generated pages take the sheet number i, not
// k, so every sheet differs from the others.
Image Model::SheetImage(int i) const
{
    size_t k = size_t(i) % pages_.size();
    if (!pageSources_.empty() && IsTestPage(pageSources_[k]))
        return GenerateTestPage(pages_[k].width, pages_[k].height, i);
    return pages_[k];
}

const Image& Model::CurrentImage()
{
    // A picture from a file is read in place; generated pages are kept per sheet.
    if (pageRef_ >= 0 && size_t(pageRef_) < pages_.size()) return pages_[size_t(pageRef_)];
    return generated_;
}

void Model::SetRawStatus(const uint8_t raw[8])
{
    memcpy(raw_, raw, 8);
    rawOverride_ = true;
}

bool Model::IsDeviceName(const char* name)
{
    // The 11 characters compared are the prefix \\.\Usbscan.
    return name && strncmp(name, "\\\\.\\Usbscan", 11) == 0;
}

intptr_t Model::Open(const char* name)
{
    if (vanished_ || !IsDeviceName(name)) return 0;
    const char* p = name + 11;
    int n = 0, digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) n = n * 10 + (*p++ - '0'), ++digits;
    if (digits == 0) return 0;
    int pipe = 0;
    // A suffix of \1, \2 or \3 selects the response, status or image pipe; no suffix selects the
    // command pipe 0.
    if (*p == '\\' && p[1] >= '1' && p[1] <= '3' && p[2] == '\0') pipe = p[1] - '0';
    else if (*p != '\0') return 0;
    if (n >= int(config_.devices.size()) || !config_.devices[size_t(n)].present) return 0;
    intptr_t h = (nextHandle_ += 4);
    handles_[h] = HandleInfo{n, pipe};
    return h;
}

bool Model::Close(intptr_t h)
{
    return handles_.erase(h) != 0;
}

bool Model::Ioctl(intptr_t h, uint32_t code, const void*, uint32_t, void* out, uint32_t outLen,
                  uint32_t* got)
{
    *got = 0;
    auto it = handles_.find(h);
    // Only this one code is answered, and it needs an output of at least 8 bytes; the input buffer
    // is ignored.
    if (vanished_ || it == handles_.end() || code != 0x80002018 || outLen < 8 || !out) return false;
    const DeviceSlot& d = config_.devices[size_t(it->second.device)];
    uint8_t* o = static_cast<uint8_t*>(out);
    const uint16_t fields[4] = {d.vendor, d.product, 0x0100, 0x0409};
    // Four 16-bit fields are written low byte first: vendor, product, 0x0100 and 0x0409.
    for (int i = 0; i < 4; ++i) o[2 * i] = uint8_t(fields[i]), o[2 * i + 1] = uint8_t(fields[i] >> 8);
    *got = 8;
    return true;
}

bool Model::Write(intptr_t h, const void* buf, uint32_t len, uint32_t* written)
{
    *written = 0;
    auto it = handles_.find(h);
    if (vanished_ || it == handles_.end() || it->second.pipe != 0) return false;
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    // Every write is logged, including writes to slots that are not the scanner; only the
    // scanner's slots act on the command.
    log_.emplace_back(b, b + len);
    if (config_.devices[size_t(it->second.device)].IsScanner()) HandleCommand(b, len);
    *written = len;
    return true;
}

void Model::HandleCommand(const uint8_t* b, uint32_t n)
{
    static const uint8_t calib[] = {0x03, 0xCC, 0x33, 0x33, 0xCC, 0x1A, 0x41, 0x01};
    auto le16 = [&](int i) { return int(b[i] | b[i + 1] << 8); };
    // Each command is recognised by its exact length and leading bytes; the window command carries
    // x, width, y and height as little-endian 16-bit values, and it also reloads the busy and
    // transient reply counts.
    if (n == 10 && b[0] == 0x1A && b[1] == 0x52) {
        winX_ = le16(2), winW_ = le16(4), winY_ = le16(6), winH_ = le16(8);
        busyLeft_ = config_.busyPolls;
        transientLeft_ = config_.transientPolls;
    } else if (n == 5 && b[0] == 0x1A && b[1] == 0x53) {
        channels_ = b[2], bits_ = b[3];
    } else if (n == 6 && b[0] == 0x1A && b[1] == 0x54) {
        red_ = b[2], green_ = b[3], blue_ = b[4];
    } else if (n == 4 && b[0] == 0x1A && b[1] == 0x55) {
        mode_ = b[2];
    } else if (n == 3 && b[0] == 0x1A && b[1] == 0x40 && b[2] == 0x01) {
        StartFeed();
    } else if (n == sizeof calib && memcmp(b, calib, n) == 0) {
        // The calibration command restarts the calibration replies from the first item of the
        // list.
        calibIndex_ = 0;
    } else if (n == 2 && b[0] == 0x1B && b[1] == 0x41) {
        // This command ends any sheet that is in the path and clears a jam, cover or double-feed
        // error state.
        if (scanning_) EndSheet();
        errorState_.clear();
    } else if (n == 2 && b[0] == 0x1B && b[1] == 0x45) {
        response_.assign(19, 0);
        const std::vector<int>& c = config_.calibration;
        // The reply is 19 bytes with the calibration value last; the index is clamped to the last
        // item, so with calib=0,0,1 the third query and every later one gives 1.
        response_[18] = uint8_t(c[std::min<size_t>(size_t(calibIndex_), c.size() - 1)]);
        ++calibIndex_;
    } else if (n == 2 && b[0] == 0x1B && b[1] == 0x49) {
        std::string text = config_.firmware;
        // The firmware text is padded with spaces or cut to exactly 15 bytes.
        text.resize(15, ' ');
        response_.assign(text.begin(), text.end());
    } else {
        // Any command that matches no pattern, including a wrong-length variant of a known one, is
        // appended to the firmware bytes.
        firmware_.insert(firmware_.end(), b, b + n);
    }
}

void Model::StartFeed()
{
    const std::string& s = config_.idleState;
    bool blocked = !errorState_.empty() || s == "cover" || s == "jam" || s == "doublefeed" || s == "stuck";
    // A feed command is ignored while a sheet is in the path, while an error or blocking idle
    // state holds, or when the feeder is empty; "calibready" and "noready" do not block.
    if (scanning_ || blocked || feeder_.empty()) return;
    sheet_ = feeder_.front();
    feeder_.pop_front();
    const size_t k = size_t(sheet_) % pages_.size();
    if (!pageSources_.empty() && IsTestPage(pageSources_[k])) {
        // A generated sheet gets its own pixels and planes now; a file sheet is referenced by its
        // index in pages_ and is not copied.
        generated_ = SheetImage(sheet_);
        MakePlanes(&generated_);
        pageRef_ = -1;
    } else {
        generated_ = Image();
        pageRef_ = int(k);
    }
    scanning_ = true;
    lineSent_ = 0;
    blockNo_ = 0;
    blockReady_ = blockLast_ = false;
    emptyReads_ = 0;
    shortRead_ = false;
    // The feed time is the start that PrepareBlock's pace is measured from.
    feedTime_ = std::chrono::steady_clock::now();
}

void Model::EndSheet()
{
    // The error state and the feeder are left as they are; only the sheet in the path is dropped.
    scanning_ = false;
    blockReady_ = false;
    block_.clear();
}

const Fault* Model::FaultAt(const char* kind)
{
    // blockNo_ is incremented before faults are checked, so block 1 is the first block of each
    // sheet; FaultAt leaves the fault in the list, so it fires again on every sheet that reaches
    // that block.
    for (const Fault& f : config_.faults)
        if (f.kind == kind && f.block == blockNo_) return &f;
    return nullptr;
}

namespace {

// One device line of a page row in one channel's plane (null: off the page)
// for the columns starting at col0 (page columns at the optical mode; kScale
// device pixels per page pixel); columns off the page are white.
template <int kScale>
void FillLine(const uint8_t* plane, int width, int64_t col0, int count, uint8_t* o)
{
    // A null plane gives an all-white line.
    if (!plane) {
        memset(o, 255, size_t(count));
        return;
    }
    // Columns left of the page, on it, and right of it.
    const int lead = col0 < 0 ? int(std::min<int64_t>(-col0, count)) : 0;
    // Example with kScale 1, col0 -30, width 50 and count 100: lead is 30 and onPage is 80, so
    // columns 0..29 are white, 30..79 copy page columns 0..49, and 80..99 are white.
    const int64_t onPage = int64_t(width) * kScale - col0;  // columns x < onPage fall on the page
    // end is never below lead, so a window lying wholly right of the page (onPage at or below
    // lead) gives only white.
    const int end = int(std::max<int64_t>(lead, std::min<int64_t>(onPage, count)));
    memset(o, 255, size_t(lead));
    if (end > lead) {
        // From here on every column is on the page: col0 + x >= 0.
        const uint8_t* p = plane + size_t((col0 + lead) / kScale);
        if (kScale == 1) {
            memcpy(o + lead, p, size_t(end - lead));
        } else {
            int x = lead;
            // An odd device column starts in the second half of a page pixel: col0 + x = 5 takes
            // the right half of page pixel 2.
            if ((col0 + x) % 2 != 0) o[x++] = *p++;  // the second half of a page pixel
            for (; x + 1 < end; x += 2, ++p) o[x] = o[x + 1] = *p;
            if (x < end) o[x] = *p;
        }
    }
    memset(o + end, 255, size_t(count - end));
}

}  // namespace

// Device line `line` of the window in `channel` (0..2, or 3 for the mean):
// pixels outside the page are white.
void Model::SampleLine(const Image& img, int line, int channel, uint8_t* o) const
{
    // Mode 16 doubles both axes, so two device rows and two device columns share each page pixel,
    // with a 58-column margin instead of 30: in mode 8 a winX of 30 gives col0 0, so the window
    // starts at page column 0, and in mode 16 device row 10 reads page row 5.
    const int scale = mode_ == 16 ? 2 : 1;
    const int margin = mode_ == 16 ? 58 : 30;
    const int64_t row = int64_t(winY_) + line;
    const int64_t col0 = int64_t(winX_) - margin;
    const size_t planeBytes = size_t(img.width) * size_t(img.height);
    const uint8_t* plane = nullptr;  // the page row in the channel's plane
    // The line is white when the row is off the page, the channel is outside 0..3, or the image
    // has no planes of the full size.
    if (row >= 0 && row / scale < img.height && img.width > 0 && channel >= 0 && channel <= 3 &&
        img.planes.size() == 4 * planeBytes)
        plane = img.planes.data() + size_t(channel) * planeBytes + size_t(row / scale) * size_t(img.width);
    if (scale == 2) FillLine<2>(plane, img.width, col0, winW_, o);
    else FillLine<1>(plane, img.width, col0, winW_, o);
}

// The image bytes cross the USB link while the read is pending: the read completes once they
// could have crossed at the configured rate, the link being free from the end of the last read.
std::chrono::steady_clock::time_point Model::CrossLink(uint32_t bytes)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // Example at 40,000,000 bytes per second: a 400,000-byte read is due 10 ms after the later of
    // now and the previous due time, so back-to-back reads queue on the link.
    if (config_.rate <= 0 || bytes == 0) return now;
    if (linkFree_ < now) linkFree_ = now;
    linkFree_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(bytes) / double(config_.rate)));
    return linkFree_;
}

void Model::WaitUntil(std::chrono::steady_clock::time_point due)
{
    using Clock = std::chrono::steady_clock;
    // A sleep overshoots by a timer tick or more (a millisecond and up under Wine), which would
    // count as link time on every block: the wait is spent yielding the processor instead.
    while (Clock::now() < due) std::this_thread::yield();
}

// The plain read blocks until the bytes' link time has passed.
bool Model::Read(intptr_t h, void* buf, uint32_t len, uint32_t* got)
{
    std::chrono::steady_clock::time_point due;
    bool ok = ReadAhead(h, buf, len, got, &due);
    WaitUntil(due);
    return ok;
}

bool Model::PrepareBlock()
{
    // A block that is made but not yet read stays pending, so repeated status polls do not consume
    // lines.
    if (blockReady_) return true;
    if (!scanning_) return false;
    // Example with winH 100, one extra line and 64-line blocks: blocks of 64 and 37 lines are
    // sent, and the second is marked last.
    const int total = winH_ + config_.extraLines;
    if (lineSent_ >= total || winW_ == 0) {
        EndSheet();  // nothing (more) to send: the sheet leaves the path
        return false;
    }
    const std::vector<int>& list = config_.blockList;
    const int want = size_t(blockNo_) < list.size() ? list[size_t(blockNo_)] : config_.blockLines;
    const int lines = std::min(want, total - lineSent_);
    if (config_.pace > 0) {
        // With a pace the block is due once its last line has been scanned: at pace 200 the first
        // 64-line block is ready 0.32 s after the feed, and until then the call returns false
        // without ending the sheet.
        double due = double(lineSent_ + lines) / config_.pace;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - feedTime_).count();
        if (elapsed < due) return false;
    }
    ++blockNo_;
    // A paper fault stops the sheet before any of its lines are made; when several faults match,
    // jam wins over cover, which wins over double feed.
    if (FaultAt("jam") || FaultAt("cover") || FaultAt("doublefeed")) {
        errorState_ = FaultAt("jam") ? "jam" : FaultAt("cover") ? "cover" : "doublefeed";
        EndSheet();
        return false;
    }
    if (FaultAt("vanish")) {
        // After a vanish fault, every later transport call fails and Open returns 0.
        vanished_ = true;
        return false;
    }
    const bool colour = channels_ == 1;
    int greyChannel = 3;
    // Grey uses the mean plane unless exactly one colour byte is 1, which selects that channel
    // alone.
    if (red_ + green_ + blue_ == 1) greyChannel = red_ ? 0 : green_ ? 1 : 2;
    const Image& img = CurrentImage();
    // Example: 64 lines at winW 1000 in colour give 192,000 bytes, each line being its red, green
    // and blue rows of winW bytes in turn.
    block_.resize(size_t(lines) * winW_ * (colour ? 3 : 1));
    uint8_t* o = block_.data();
    for (int l = 0; l < lines; ++l) {
        const int line = lineSent_ + l;
        if (colour) {
            for (int c = 0; c < 3; ++c, o += winW_) SampleLine(img, line, c, o);
        } else {
            SampleLine(img, line, greyChannel, o);
            o += winW_;
        }
    }
    lineSent_ += lines;
    blockReady_ = true;
    blockLast_ = lineSent_ == total;
    // The absurd fault announces a huge size in place of the real one; the other faults arm
    // one-shot effects for the reads of this block.
    announce_ = FaultAt("absurd") ? 0x7FFFFFF0u : uint32_t(block_.size());
    if (FaultAt("short")) shortRead_ = true;
    if (FaultAt("empty")) emptyReads_ = 1;
    if (FaultAt("empty2")) emptyReads_ = 2;
    if (FaultAt("statusshort")) statusShort_ = 2;
    return true;
}

// The reply is state, error, progress, a fixed 0x5A and the available byte count as a
// little-endian 32-bit value. A raw override wins, then the error state, then a sheet in the path,
// then the busy and transient counts, then the idle state.
void Model::Status(uint8_t raw[8])
{
    memset(raw, 0, 8);
    if (rawOverride_) {
        memcpy(raw, raw_, 8);
        return;
    }
    uint8_t state = 0, error = 0, progress = 0;
    uint32_t available = 0;
    if (!errorState_.empty()) {
        state = 0x80;
        error = errorState_ == "jam" ? 0x04 : errorState_ == "cover" ? 0x02 : 0x40;
    } else if (scanning_) {
        state = 0x20;
        progress = 0x02;
        // Status polling is what advances the sheet: this call may build a block, end a finished
        // sheet, or set an error state, and the error is reported in this same reply.
        if (PrepareBlock()) {
            available = announce_;
            if (blockLast_) progress |= 0x04;
        } else if (!errorState_.empty()) {
            state = 0x80;
            progress = 0;
            error = errorState_ == "jam" ? 0x04 : errorState_ == "cover" ? 0x02 : 0x40;
        }
    } else if (busyLeft_ > 0) {
        --busyLeft_;
        state = 0x04;
    } else if (transientLeft_ > 0) {
        --transientLeft_;
        state = 0x80;
        error = 0x20;
    } else {
        const std::string& s = config_.idleState;
        if (s == "cover") state = 0x80, error = 0x02;
        else if (s == "jam") state = 0x80, error = 0x04;
        else if (s == "doublefeed") state = 0x80, error = 0x40;
        else if (s == "stuck") state = 0x20;
        else if (s == "calibready") state = 0x13;
        else if (s == "noready") state = 0x11;
        else state = feeder_.empty() ? 0x02 : 0x08;
    }
    raw[0] = state;
    raw[1] = error;
    raw[2] = progress;  // the driver swaps bytes 2 and 3
    raw[3] = 0x5A;      // not interpreted
    for (int i = 0; i < 4; ++i) raw[4 + i] = uint8_t(available >> (8 * i));
}

bool Model::ReadAhead(intptr_t h, void* buf, uint32_t len, uint32_t* got, std::chrono::steady_clock::time_point* due)
{
    *due = std::chrono::steady_clock::now();
    *got = 0;
    auto it = handles_.find(h);
    if (vanished_ || it == handles_.end()) return false;
    uint8_t* out = static_cast<uint8_t*>(buf);
    switch (it->second.pipe) {
    case 1: {
        // Bytes beyond len stay in the response buffer for the next read.
        uint32_t n = std::min<uint32_t>(len, uint32_t(response_.size()));
        if (n) memcpy(out, response_.data(), n);
        response_.erase(response_.begin(), response_.begin() + n);
        *got = n;
        return true;
    }
    case 2: {
        ++statusReads_;
        // Queued replies come first and are cut to 8 bytes and to len; they are counted as status
        // reads but do not advance the sheet.
        if (!statusQueue_.empty()) {
            std::vector<uint8_t> q = statusQueue_.front();
            statusQueue_.pop_front();
            uint32_t n = std::min<uint32_t>(len, uint32_t(std::min<size_t>(q.size(), 8)));
            if (n) memcpy(out, q.data(), n);
            *got = n;
            return true;
        }
        uint8_t raw[8];
        Status(raw);
        if (vanished_) return false;
        // The statusshort fault gives 4-byte replies for the next two status reads.
        uint32_t n = std::min<uint32_t>(len, statusShort_ > 0 ? 4u : 8u);
        if (statusShort_ > 0) --statusShort_;
        memcpy(out, raw, n);
        *got = n;
        return true;
    }
    case 3: {
        // With no block ready the read succeeds with 0 bytes, unless this call made the device
        // vanish.
        if (!PrepareBlock()) return !vanished_;
        // An empty fault gives one or two zero-byte reads while the block stays pending.
        if (emptyReads_ > 0) {
            --emptyReads_;
            return true;
        }
        uint32_t n = std::min<uint32_t>(len, uint32_t(block_.size()));
        // The short fault halves one read; the block is consumed by this one read whatever n is,
        // so bytes not delivered are dropped.
        if (shortRead_) n /= 2, shortRead_ = false;
        *due = CrossLink(n);
        memcpy(out, block_.data(), n);
        *got = n;
        blockReady_ = false;
        if (blockLast_) EndSheet();
        return true;
    }
    default:
        // Reads on the command pipe succeed with no data.
        return true;
    }
}

}  // namespace vscan
