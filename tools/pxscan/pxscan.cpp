// pxscan: a command-line TWAIN application. It opens the source manager (TWAIN_32.DLL),
// lists or picks a data source, negotiates resolution, pixel type and transfer mechanism,
// transfers every sheet in the feeder and writes each page as a numbered BMP file.
// It speaks TWAIN 1.x, so it works with any data source; with --twain2 it announces itself
// as a TWAIN 2 application, so that a TWAIN 2 source manager runs in its TWAIN 2 mode.
// Text reaches the console as UTF-16 (WriteConsoleW), or as UTF-8 when the output is
// redirected; names from the source manager are converted, never printed as raw bytes.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "message_boxes.h"
#include "px/fix32.h"
#include "px/twain.h"

namespace {

// Command-line settings. Each default applies when its option is absent.
struct Options {
    bool list = false;
    bool showUi = false;
    bool quiet = false;
    bool interactive = false;
    bool twain2 = false;
    std::string dsm = "TWAIN_32.DLL";
    std::string source;
    int resolution = 0;     // 0: leave the source's
    int pixelType = -1;     // -1: leave the source's
    int xferMech = TWSX_NATIVE;
    // A printf pattern that receives the page number. A value without '%' is taken as a folder
    // (see PagePath).
    std::string output = "page-%03d.bmp";
    unsigned buffer = 0;    // memory transfer buffer; 0: the source's preferred size
    int maxPages = 0;       // 0: every sheet
    int timeoutSeconds = 60;
};

// Entry point of the loaded source manager, called through Dsm and Ds.
DSMENTRYPROC g_dsm = nullptr;
// This application's identity, passed as the origin of every call. The source manager fills in its
// Id when it opens.
TW_IDENTITY g_app = {};
// The chosen source. FindSource fills it and MSG_OPENDS completes it.
TW_IDENTITY g_src = {};
HWND g_window = nullptr;
// A copy of o.quiet, read by Info and by MemoryPage.
bool g_quiet = false;
// Set by DrainSourceMessages. TransferPages stops at the next page boundary once it is set.
bool g_closeRequested = false;

// ---- text output ------------------------------------------------------------------------------

std::wstring Wide(const std::string& text, UINT codePage, DWORD flags = 0)
{
    // The first call measures and the second converts. The length is explicit, so no terminator is
    // counted. With MB_ERR_INVALID_CHARS, invalid input yields 0 and so an empty string, and
    // TwainText uses that as its validity test.
    int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// Measures, then converts. The explicit length means the result carries no terminating null.
std::string Utf8(const std::wstring& wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// A string of a TWAIN identity as UTF-8. TWAIN strings carry no code page: UTF-8 when they
// are valid UTF-8 (plain ASCII is), else code page 936 (the PX-4470R's Chinese names) when
// they are valid there, else the system's ANSI code page.
std::string TwainText(const char* bytes, size_t size)
{
    // strnlen stops at the field size, so a field with no terminating null is not read past its
    // end.
    std::string text(bytes, strnlen(bytes, size));
    // Empty text is returned before the test, because an empty conversion would otherwise look
    // like invalid UTF-8. Valid UTF-8 is returned unchanged, since it is already the output
    // encoding.
    if (text.empty() || !Wide(text, CP_UTF8, MB_ERR_INVALID_CHARS).empty()) return text;
    std::wstring wide = Wide(text, 936, MB_ERR_INVALID_CHARS);
    // Without MB_ERR_INVALID_CHARS the ANSI conversion replaces bytes it cannot map instead of
    // failing, so this last fallback always yields text.
    if (wide.empty()) wide = Wide(text, CP_ACP);
    return Utf8(wide);
}

// Passes the declared size of a fixed identity field, so the field's length bounds the read.
template <size_t N>
std::string TwainText(const char (&field)[N])
{
    return TwainText(field, N);
}

// A command-line argument (system ANSI code page) as UTF-8, for messages.
std::string ArgText(const std::string& text) { return Utf8(Wide(text, CP_ACP)); }

// Writes UTF-8 text to stdout or stderr: UTF-16 to a console, UTF-8 bytes otherwise.
void Emit(FILE* stream, const std::string& utf8)
{
    // Chooses the handle by comparing the FILE pointer. Any stream other than stderr goes to the
    // standard output handle.
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console. A redirected file or pipe fails here and takes
    // the byte path below.
    if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // Flushes the CRT buffer first so that earlier fwrite output appears before text written
        // straight to the console.
        fflush(stream);
        std::wstring wide = Wide(utf8, CP_UTF8);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    fwrite(utf8.data(), 1, utf8.size(), stream);
    fflush(stream);
}

// The first vsnprintf runs on a copy because a va_list can be consumed only once. It measures, the
// second call writes n characters plus a terminator, and resize drops the terminator. A zero or
// negative count (empty output or an encoding error) gives an empty string.
std::string Format(const char* fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&out[0], out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Info and Error take UTF-8 format strings and UTF-8 arguments.
void Info(const char* fmt, ...)
{
    // -q silences Info only. Error always prints.
    if (g_quiet) return;
    va_list ap;
    va_start(ap, fmt);
    Emit(stdout, Format(fmt, ap));
    va_end(ap);
}

void Error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit(stderr, "pxscan: " + Format(fmt, ap));
    va_end(ap);
}

// Output that -L and --help print whatever -q says.
void Print(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit(stdout, Format(fmt, ap));
    va_end(ap);
}

// g_app is always the origin. A null dest addresses the source manager itself rather than a
// source.
TW_UINT16 Dsm(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return g_dsm(&g_app, dest, dg, dat, msg, data);
}

// Addresses the source in g_src. This is meaningful only after MSG_OPENDS has succeeded.
TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) { return Dsm(&g_src, dg, dat, msg, data); }

// Codes not listed map to "unknown condition". ReportFailure still prints the number.
const char* ConditionName(TW_UINT16 cc)
{
    switch (cc) {
    case TWCC_SUCCESS: return "success";
    case TWCC_BUMMER: return "general failure";
    case TWCC_LOWMEMORY: return "not enough memory";
    case TWCC_NODS: return "no data source";
    case TWCC_MAXCONNECTIONS: return "source is connected to another application";
    case TWCC_OPERATIONERROR: return "operation error (device)";
    case TWCC_BADCAP: return "unknown capability";
    case TWCC_BADPROTOCOL: return "operation not supported";
    case TWCC_BADVALUE: return "bad value";
    case TWCC_SEQERROR: return "operation out of sequence";
    case TWCC_BADDEST: return "unknown destination";
    case TWCC_CAPUNSUPPORTED: return "capability not supported";
    case TWCC_CAPBADOPERATION: return "operation not supported by the capability";
    case TWCC_CAPSEQERROR: return "capability depends on another";
    default: return "unknown condition";
    }
}

// The condition code after a failed operation (of the source, or of the manager with dest null).
TW_UINT16 Condition(pTW_IDENTITY dest)
{
    // Called directly after the failed operation, with the same destination, so the condition
    // reported belongs to that operation.
    TW_STATUS status = {};
    Dsm(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    // If the status query itself fails, the zeroed struct yields TWCC_SUCCESS, which ReportFailure
    // words as "no reason was given".
    return status.ConditionCode;
}

void ReportFailure(const char* what, pTW_IDENTITY dest)
{
    TW_UINT16 cc = Condition(dest);
    if (cc == TWCC_SUCCESS) Error("%s failed, and no reason was given (condition code 0)\n", what);
    else Error("%s failed: %s (condition code %u)\n", what, ConditionName(cc), cc);
}

// Why the source manager could not open a source, in the user's terms.
void ReportOpenFailure()
{
    // Asks the manager (null dest) because the source never opened. g_src still holds the identity
    // FindSource chose, so its name is known.
    TW_UINT16 cc = Condition(nullptr);
    std::string name = TwainText(g_src.ProductName);
    const char* why = nullptr;
    switch (cc) {
    case TWCC_SUCCESS: why = "the source manager gave no reason"; break;
    case TWCC_NODS:
        why = "the source manager cannot load it (its file or a library it needs is missing, or it is built "
              "for another Windows architecture)";
        break;
    case TWCC_MAXCONNECTIONS: why = "it is in use by another application"; break;
    case TWCC_LOWMEMORY: why = "there is not enough memory"; break;
    case TWCC_OPERATIONERROR: why = "the source could not reach its device"; break;
    // Codes without a user-level explanation fall back to the generic names.
    default: why = ConditionName(cc); break;
    }
    Error("cannot open the data source \"%s\": %s (condition code %u)\n", name.c_str(), why, cc);
}

// ---- capabilities ------------------------------------------------------------------------------

bool SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item, const char* name)
{
    // A one-value container in movable global memory, since capabilities travel by handle. GHND
    // zeroes it. It is freed right after MSG_SET, whatever the result.
    TW_CAPABILITY capability = {};
    capability.Cap = cap;
    capability.ConType = TWON_ONEVALUE;
    capability.hContainer = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    if (!capability.hContainer) {
        Error("out of memory\n");
        return false;
    }
    pTW_ONEVALUE one = static_cast<pTW_ONEVALUE>(GlobalLock(capability.hContainer));
    one->ItemType = itemType;
    one->Item = item;
    GlobalUnlock(capability.hContainer);
    TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    GlobalFree(capability.hContainer);
    // TWRC_CHECKSTATUS means the source took the request but changed the value. It counts as
    // success here, and TransferPages later notes a differing resolution or pixel type.
    if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) return true;
    // Messages longer than the 64-byte buffer are truncated by snprintf.
    char what[64];
    snprintf(what, sizeof what, "setting %s", name);
    ReportFailure(what, &g_src);
    return false;
}

// Packs a TW_FIX32 into a one-value Item, with Whole in the low 16 bits and Frac in the high 16
// bits. For example, parts whole 300 and frac 0 give the item 300.
TW_UINT32 Fix32Item(double value)
{
    px::Fix32Parts p = px::FloatToFix32Parts(value);
    return static_cast<TW_UINT16>(p.whole) | (static_cast<TW_UINT32>(p.frac) << 16);
}

// Order is transfer mechanism, then pixel type, then X and Y resolution. The first failure stops
// negotiation and has already been reported. The mechanism is always set, even the native default.
// Pixel type at -1 and resolution at 0 are left untouched.
bool Negotiate(const Options& o)
{
    if (!SetOneValue(ICAP_XFERMECH, TWTY_UINT16, static_cast<TW_UINT32>(o.xferMech), "the transfer mechanism"))
        return false;
    if (o.pixelType >= 0 && !SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, static_cast<TW_UINT32>(o.pixelType), "the pixel type"))
        return false;
    if (o.resolution > 0) {
        if (!SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Item(o.resolution), "the horizontal resolution"))
            return false;
        if (!SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, Fix32Item(o.resolution), "the vertical resolution"))
            return false;
    }
    return true;
}

// ---- messages from the source --------------------------------------------------------------------

const UINT_PTR kTimeoutTimer = 1;

// Runs the message loop until the source posts MSG_XFERREADY or MSG_CLOSEDSREQ (returned), or
// until the time-out (0).
TW_UINT16 WaitForSource(int timeoutSeconds)
{
    // The timer posts WM_TIMER to g_window after the given seconds. The loop below recognises it
    // as the time-out.
    SetTimer(g_window, kTimeoutTimer, static_cast<UINT>(timeoutSeconds) * 1000, nullptr);
    MSG msg;
    TW_UINT16 result = MSG_NULL;
    // GetMessageA returns 0 on WM_QUIT and -1 on error. Both end the loop with MSG_NULL, exactly
    // as a time-out does.
    while (result == MSG_NULL && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TW_EVENT event = {};
        event.pEvent = &msg;
        event.TWMessage = MSG_NULL;
        // Every message is offered to the source first. One it claims (TWRC_DSEVENT) is never
        // dispatched. Claimed notifications other than the three below are consumed with no
        // effect.
        if (Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) {
            // MSG_CLOSEDSOK also ends the wait. main treats any result other than MSG_XFERREADY as
            // the source having closed.
            if (event.TWMessage == MSG_XFERREADY || event.TWMessage == MSG_CLOSEDSREQ ||
                event.TWMessage == MSG_CLOSEDSOK)
                result = event.TWMessage;
            continue;
        }
        // The time-out is checked only for messages the source did not claim. break leaves result
        // at MSG_NULL.
        if (msg.hwnd == g_window && msg.message == WM_TIMER && msg.wParam == kTimeoutTimer) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Killed on each way out of the loop, so the timer does not keep firing during the transfers.
    KillTimer(g_window, kTimeoutTimer);
    return result;
}

// Handles what the source posted meanwhile without waiting; notes a close request.
void DrainSourceMessages()
{
    MSG msg;
    // PM_REMOVE with no wait returns as soon as the queue is empty, so this never blocks.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TW_EVENT event = {};
        event.pEvent = &msg;
        if (Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) {
            // Only close notifications are recorded. Any other claimed notification, MSG_XFERREADY
            // included, is dropped here.
            if (event.TWMessage == MSG_CLOSEDSREQ || event.TWMessage == MSG_CLOSEDSOK) g_closeRequested = true;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// ---- BMP output ------------------------------------------------------------------------------------

struct Page {
    // A page assembled by MemoryPage from strips and written by WritePage.
    int32_t width = 0;
    int32_t height = 0;
    int bits = 0;
    int32_t stride = 0;
    std::vector<uint8_t> rows;  // top row first, stride bytes each, BMP pixel order
};

// The largest page this tool takes: a side of 20000 pixels, 512 MiB of rows.
const int32_t kMaxPageSide = 20000;
// 512 << 20 = 536870912 bytes.
const uint64_t kMaxPageBytes = 512u << 20;

// BMP rows are padded to a multiple of 4 bytes: bits per row are rounded up to 32, and int64 keeps
// width * bits from overflowing. For width 2550, 1 bit gives (2550 + 31) / 32 * 4 = 320 bytes, and
// 24 bits gives (61200 + 31) / 32 * 4 = 7652 bytes.
int32_t StrideOf(int32_t width, int bits) { return static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4); }

// Writes the file header, info header, palette and pixels in that order. The pixels must already
// be in the header's row order and padded, since they are written unchanged.
bool WriteBmp(const std::string& path, const BITMAPINFOHEADER& header, const RGBQUAD* colours, int colourCount,
              const uint8_t* bottomUpPixels, uint32_t pixelBytes)
{
    BITMAPFILEHEADER file = {};
    // File header, info header and 4 bytes per palette entry. For 8 bits with 256 entries, that is
    // 14 + 40 + 1024 = 1078, which is also the pixel offset.
    uint32_t headerBytes = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + 4 * colourCount;
    file.bfType = 0x4D42;
    file.bfSize = headerBytes + pixelBytes;
    file.bfOffBits = headerBytes;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        Error("cannot create %s\n", ArgText(path).c_str());
        return false;
    }
    // Short-circuits at the first failed write. Zero-length palette or pixel parts are skipped,
    // because fwrite with a zero count returns 0 and would read as a failure.
    bool ok = fwrite(&file, sizeof file, 1, f) == 1 && fwrite(&header, sizeof header, 1, f) == 1 &&
              (colourCount == 0 || fwrite(colours, 4, colourCount, f) == static_cast<size_t>(colourCount)) &&
              (pixelBytes == 0 || fwrite(bottomUpPixels, pixelBytes, 1, f) == 1);
    // fclose runs even after a failed write, and a failing close (for example, a final flush) also
    // fails the page.
    ok = fclose(f) == 0 && ok;
    if (!ok) Error("cannot write %s\n", ArgText(path).c_str());
    return ok;
}

// Page rows are top-down, while a positive biHeight means bottom-up, so the rows are flipped
// before writing.
bool WritePage(const std::string& path, const Page& page, double resolution)
{
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof h;
    h.biWidth = page.width;
    h.biHeight = page.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(page.bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(page.stride) * page.height;
    // Converts dpi to pixels per metre, rounded. For example, 300 / 0.0254 = 11811.02 gives 11811.
    h.biXPelsPerMeter = h.biYPelsPerMeter = static_cast<LONG>(resolution / 0.0254 + 0.5);
    RGBQUAD colours[256];
    // A palette only up to 8 bits: 1 bit gets 2 entries and 8 bits gets 256. MemoryPage admits
    // only 1, 8 and 24 bits, so the 256-entry array is enough.
    int count = page.bits <= 8 ? 1 << page.bits : 0;
    for (int i = 0; i < count; ++i) {
        // A 1-bit index 0 is black and 1 is white. An 8-bit index is its own grey level.
        BYTE v = static_cast<BYTE>(page.bits == 1 ? (i ? 255 : 0) : i);
        colours[i].rgbBlue = colours[i].rgbGreen = colours[i].rgbRed = v;
        colours[i].rgbReserved = 0;
    }
    h.biClrUsed = static_cast<DWORD>(count);
    // Source row r goes to row height - 1 - r. The buffer has the same size as page.rows.
    std::vector<uint8_t> bottomUp(page.rows.size());
    for (int32_t r = 0; r < page.height; ++r)
        memcpy(bottomUp.data() + static_cast<size_t>(page.height - 1 - r) * page.stride,
               page.rows.data() + static_cast<size_t>(r) * page.stride, page.stride);
    return WriteBmp(path, h, colours, count, bottomUp.data(), static_cast<uint32_t>(bottomUp.size()));
}

// With a '%' the pattern is a printf format given the number. Otherwise it is a folder, and
// "page-NNN.bmp" is appended after a backslash, so "scans" and 7 give "scans\page-007.bmp". The
// result is cut at the buffer size.
std::string PagePath(const std::string& pattern, int number)
{
    char path[MAX_PATH * 2];
    if (pattern.find('%') != std::string::npos) {
        snprintf(path, sizeof path, pattern.c_str(), number);
    } else {
        snprintf(path, sizeof path, "%s\\page-%03d.bmp", pattern.c_str(), number);
    }
    return path;
}

// ---- transfers ---------------------------------------------------------------------------------

enum PageResult { kPageDone, kPageCancelled, kPageFailed };

// The source returns a handle to a global block holding a packed DIB (header, colour table,
// pixels). The block is written as is and then freed here.
PageResult NativePage(const TW_IMAGEINFO& info, const std::string& path)
{
    TW_UINTPTR handle = 0;
    TW_UINT16 rc = Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    if (rc == TWRC_CANCEL) return kPageCancelled;
    if (rc != TWRC_XFERDONE) {
        ReportFailure("native transfer", &g_src);
        return kPageFailed;
    }
    HGLOBAL block = reinterpret_cast<HGLOBAL>(handle);
    const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(block));
    bool ok = false;
    if (!dib) {
        Error("native transfer returned an unusable handle\n");
    } else {
        BITMAPINFOHEADER h;
        memcpy(&h, dib, sizeof h);
        // Palette size is biClrUsed when set, else 2^bits for 8 bits or fewer, else none. For
        // example, 8 bits with biClrUsed 0 gives 256.
        int colours = h.biClrUsed ? static_cast<int>(h.biClrUsed) : (h.biBitCount <= 8 ? 1 << h.biBitCount : 0);
        // Height is taken as its magnitude. A negative height (a top-down DIB) keeps its sign in
        // the header written unchanged, so the file keeps the source's row order.
        uint32_t pixelBytes = static_cast<uint32_t>(StrideOf(h.biWidth, h.biBitCount)) *
                              static_cast<uint32_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
        size_t blockSize = GlobalSize(block);
        size_t headerBytes = h.biSize + 4 * static_cast<size_t>(colours);
        // Checks the header size, the palette bound and that the block holds header, palette and
        // pixels before any of them is read. The pixels start after biSize plus the palette, not
        // after a fixed 40 bytes.
        if (h.biSize < sizeof h || colours > 256 || blockSize < headerBytes + pixelBytes) {
            Error("native transfer returned a malformed bitmap\n");
        } else {
            ok = WriteBmp(path, h, reinterpret_cast<const RGBQUAD*>(dib + h.biSize), colours, dib + headerBytes,
                          pixelBytes);
        }
        GlobalUnlock(block);
    }
    // Freed on every path once the source has returned a handle, including when it cannot be
    // locked.
    GlobalFree(block);
    (void)info;
    return ok ? kPageDone : kPageFailed;
}

// The source fills an application buffer strip by strip. Rows are copied into a top-down Page,
// converted from RGB to BGR, and written as a BMP.
PageResult MemoryPage(const TW_IMAGEINFO& info, const std::string& path, unsigned bufferBytes)
{
    TW_SETUPMEMXFER setup = {};
    if (Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) {
        ReportFailure("memory transfer set-up", &g_src);
        return kPageFailed;
    }
    // Buffer size is --buffer if given, else the source's preferred size, else its maximum, else
    // 65536.
    unsigned length = bufferBytes ? bufferBytes : setup.Preferred;
    if (length == 0) length = setup.MaxBufSize ? setup.MaxBufSize : 65536;
    std::vector<uint8_t> buffer(length);

    Page page;
    page.width = info.ImageWidth;
    page.bits = info.BitsPerPixel;
    // Checked before any allocation: width 1 to 20000 and only 1, 8 or 24 bits per pixel.
    if (page.width <= 0 || page.width > kMaxPageSide || (page.bits != 1 && page.bits != 8 && page.bits != 24)) {
        Error("memory transfer: the source describes no image a BMP can hold (%d pixels wide, %d bits)\n",
              info.ImageWidth, info.BitsPerPixel);
        return kPageFailed;
    }
    // A negative length is TWAIN's "not known before the transfer": the page grows with the strips.
    const bool lengthKnown = info.ImageLength >= 0;
    page.height = lengthKnown ? info.ImageLength : 0;
    page.stride = StrideOf(page.width, page.bits);
    // Checked before rows are allocated. For example, 20000 rows of a 24-bit page 20000 wide have
    // a stride of 60000, which is 1.2e9 bytes, over 512 MiB, and are rejected.
    if (page.height > kMaxPageSide || static_cast<uint64_t>(page.stride) * page.height > kMaxPageBytes) {
        Error("memory transfer: the source describes a page of %d rows\n", info.ImageLength);
        return kPageFailed;
    }
    // Zero-filled, so rows the source never sends end up as 0 bytes in the file.
    page.rows.assign(static_cast<size_t>(page.stride) * page.height, 0);
    // Only the X resolution is read. WritePage uses it for both axes.
    double resolution = px::Fix32PartsToFloat(info.XResolution.Whole, info.XResolution.Frac);

    for (int strips = 0;; ++strips) {
        TW_IMAGEMEMXFER xfer = {};
        // The don't-care values let the source report each strip's layout. The buffer is
        // application-owned and passed as a plain pointer.
        xfer.Compression = TWON_DONTCARE16;
        xfer.BytesPerRow = xfer.Columns = xfer.Rows = xfer.XOffset = xfer.YOffset = xfer.BytesWritten =
            TWON_DONTCARE32;
        xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        xfer.Memory.Length = length;
        xfer.Memory.TheMem = buffer.data();
        TW_UINT16 rc = Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        // A cancelled page returns without writing anything. The rows received so far are
        // discarded.
        if (rc == TWRC_CANCEL) return kPageCancelled;
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
            ReportFailure("memory transfer", &g_src);
            return kPageFailed;
        }
        // Rows arrive top first; colour pixels in red, green, blue order.
        uint32_t rowBytes = xfer.BytesPerRow;
        // Copies the lesser of the source row and the stride. A longer source row loses its tail,
        // and a shorter one leaves the padding at zero.
        uint32_t copy = rowBytes < static_cast<uint32_t>(page.stride) ? rowBytes : page.stride;
        // A strip reporting 0 bytes per row copies no rows.
        for (uint32_t r = 0; r < xfer.Rows && rowBytes; ++r) {
            uint64_t y = static_cast<uint64_t>(xfer.YOffset) + r;
            // Stops at the first row not wholly inside BytesWritten. For example, 7650 bytes per
            // row and 76500 written allow 10 rows.
            if (static_cast<uint64_t>(r + 1) * rowBytes > xfer.BytesWritten) break;
            if (y >= static_cast<uint64_t>(page.height)) {
                // With the length known, rows beyond it are dropped. With it unknown, the page
                // grows up to the same limits as above.
                if (lengthKnown) break;
                if (y >= static_cast<uint64_t>(kMaxPageSide) || (y + 1) * page.stride > kMaxPageBytes) {
                    Error("memory transfer: the page runs past %d rows\n", kMaxPageSide);
                    return kPageFailed;
                }
                page.height = static_cast<int32_t>(y + 1);
                // resize zero-fills the added rows, including any gap left by a jump in YOffset.
                page.rows.resize(static_cast<size_t>(page.stride) * page.height, 0);
            }
            uint8_t* dst = page.rows.data() + y * page.stride;
            memcpy(dst, buffer.data() + static_cast<size_t>(r) * rowBytes, copy);
            if (page.bits == 24)
                for (int32_t x = 0; x + 2 < static_cast<int32_t>(copy); x += 3) std::swap(dst[x], dst[x + 2]);
        }
        // Reports each strip's rows, with strips numbered from 1.
        if (!g_quiet && xfer.Rows) Info("  strip %d: rows %u-%u\n", strips + 1, xfer.YOffset, xfer.YOffset + xfer.Rows - 1);
        // TWRC_XFERDONE can come with the last strip's rows, so it is checked only after they are
        // copied.
        if (rc == TWRC_XFERDONE) break;
    }
    return WritePage(path, page, resolution) ? kPageDone : kPageFailed;
}

// The source writes the BMP itself. The name is made absolute and must fit in 255 characters, the
// limit checked here for the FileName field.
PageResult FilePage(const std::string& path)
{
    TW_SETUPFILEXFER setup = {};
    char full[MAX_PATH];
    if (!GetFullPathNameA(path.c_str(), sizeof full, full, nullptr) || strlen(full) > 255) {
        Error("output path too long: %s\n", ArgText(path).c_str());
        return kPageFailed;
    }
    strcpy(setup.FileName, full);
    setup.Format = TWFF_BMP;
    if (Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) {
        ReportFailure("file transfer set-up", &g_src);
        return kPageFailed;
    }
    // A file transfer takes no data pointer. The file named in the set-up receives the page.
    TW_UINT16 rc = Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    if (rc == TWRC_CANCEL) return kPageCancelled;
    if (rc != TWRC_XFERDONE) {
        ReportFailure("file transfer", &g_src);
        return kPageFailed;
    }
    return kPageDone;
}

const char* PixelTypeName(int t)
{
    switch (t) {
    case TWPT_BW: return "black-and-white";
    case TWPT_GRAY: return "grey";
    case TWPT_RGB: return "colour";
    default: return "other";
    }
}

// Any value other than memory or file is reported as native.
const char* MechName(int m) { return m == TWSX_MEMORY ? "memory" : m == TWSX_FILE ? "file" : "native"; }

// Transfers pages while the source reports more. Returns the number of pages written;
// *failures counts pages that did not arrive.
int TransferPages(const Options& o, int* failures)
{
    int written = 0;
    for (int number = 1;; ++number) {
        TW_IMAGEINFO info = {};
        // Without image information no transfer is attempted. The failure is counted and all
        // pending pages are discarded.
        if (Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
            ReportFailure("image information", &g_src);
            ++*failures;
            TW_PENDINGXFERS pending = {};
            Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            return written;
        }
        double res = px::Fix32PartsToFloat(info.XResolution.Whole, info.XResolution.Frac);
        // The resolution is compared rounded, so 299.6 dpi matches a request of 300.
        if (o.resolution > 0 && static_cast<int>(res + 0.5) != o.resolution)
            Info("note: the source scans at %g dpi\n", res);
        if (o.pixelType >= 0 && info.PixelType != o.pixelType)
            Info("note: the source scans %s pages\n", PixelTypeName(info.PixelType));
        std::string path = PagePath(o.output, number);
        Info("page %d: %dx%d %s, %g dpi, %d bit, %s transfer -> %s\n", number, info.ImageWidth, info.ImageLength,
             PixelTypeName(info.PixelType), res, info.BitsPerPixel, MechName(o.xferMech), ArgText(path).c_str());

        // The mechanism chosen here must be the one negotiated in Negotiate, since o.xferMech fed
        // both.
        PageResult result = o.xferMech == TWSX_MEMORY ? MemoryPage(info, path, o.buffer)
                            : o.xferMech == TWSX_FILE ? FilePage(path)
                                                      : NativePage(info, path);
        if (result == kPageDone) {
            ++written;
        } else {
            ++*failures;
            // A cancelled page counts as a failure, but the loop goes on through MSG_ENDXFER to
            // the next page.
            if (result == kPageCancelled) Error("page %d was cancelled by the source\n", number);
        }

        TW_PENDINGXFERS pending = {};
        if (result == kPageFailed) {
            // A failed transfer leaves the page pending: give it up, and the rest with it.
            Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            return written;
        }
        // MSG_ENDXFER ends the current page and reports how many remain in pending.Count.
        if (Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) {
            ReportFailure("ending the transfer", &g_src);
            ++*failures;
            return written;
        }
        Info("  pending transfers: %d\n", pending.Count);
        DrainSourceMessages();
        // A close request is honoured before the remaining count is looked at. Any pages still
        // pending are reset first.
        if (g_closeRequested) {
            Info("the source asks to be closed\n");
            if (pending.Count != 0) Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            return written;
        }
        if (pending.Count == 0) return written;
        // With -n 3, the loop stops after page 3 even when more sheets wait. maxPages 0 never
        // stops early.
        if (o.maxPages > 0 && number >= o.maxPages) {
            Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            return written;
        }
    }
}

// ---- command line ------------------------------------------------------------------------------

void Usage(FILE* to)
{
    Emit(to,
          "usage: pxscan [options]\n"
          "  -L, --list               list the data sources (what each one is) and exit\n"
          "  -d, --source NAME        data source by product name, or a part of it that only one name\n"
          "                           contains (default: the default source)\n"
          "  -r, --resolution DPI     negotiate this resolution\n"
          "  -m, --mode bw|gray|color negotiate this pixel type\n"
          "  -x, --xfer native|memory|file   transfer mechanism (default native)\n"
          "  -o, --output PATTERN     page file names, printf pattern with the page number, or a folder\n"
          "                           (default page-%03d.bmp)\n"
          "      --buffer BYTES       buffer size of the memory transfer (default: the source's preferred)\n"
          "  -n, --max-pages N        stop after N pages\n"
          "      --ui                 let the source show its own user interface\n"
          "      --timeout SECONDS    wait this long for the source to have a page (default 60)\n"
          "      --interactive        leave the source's message boxes to the user (default: print\n"
          "                           their text and answer OK)\n"
          "  -q, --quiet              only errors\n"
          "      --twain2             announce a TWAIN 2 application (a TWAIN 2 source manager then hands\n"
          "                           its entry points to TWAIN 2 sources)\n"
          "      --dsm FILE           the source manager library to load (default TWAIN_32.DLL)\n"
          "  -h, --help               this text\n"
          "Exit status: 0 every page arrived, 1 a failure, 2 bad usage.\n");
}

// The whole text must be a decimal number from 0 to 100000000. Empty text and trailing characters
// are rejected. Zero is allowed, and callers that cannot use it reject it themselves.
bool ParseInt(const char* text, int* out)
{
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!text[0] || *end || v < 0 || v > 100000000) return false;
    *out = static_cast<int>(v);
    return true;
}

// 0 ok, 1 help shown, 2 bad usage.
int ParseOptions(int argc, char** argv, Options* o)
{
    // Options are read left to right, so a repeated option overrides an earlier one. --help
    // returns at once, before any later arguments are checked.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value and advances i past it, or reports that the value
        // is missing.
        auto value = [&](const char** v) -> bool {
            if (i + 1 >= argc) {
                Error("%s needs a value\n", ArgText(a).c_str());
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 1;
        } else if (a == "-L" || a == "--list") {
            o->list = true;
        } else if (a == "--ui") {
            o->showUi = true;
        } else if (a == "--interactive") {
            o->interactive = true;
        } else if (a == "--twain2") {
            o->twain2 = true;
        } else if (a == "--dsm") {
            if (!value(&v)) return 2;
            o->dsm = v;
        } else if (a == "-q" || a == "--quiet") {
            o->quiet = true;
        } else if (a == "-d" || a == "--source") {
            if (!value(&v)) return 2;
            o->source = v;
        } else if (a == "-r" || a == "--resolution") {
            // The comma expression reports the error and then returns 2.
            if (!value(&v) || !ParseInt(v, &o->resolution) || o->resolution == 0) return Error("bad resolution\n"), 2;
        } else if (a == "-m" || a == "--mode") {
            if (!value(&v)) return 2;
            std::string m = v;
            if (m == "bw" || m == "lineart") o->pixelType = TWPT_BW;
            else if (m == "gray" || m == "grey") o->pixelType = TWPT_GRAY;
            else if (m == "color" || m == "colour") o->pixelType = TWPT_RGB;
            else return Error("unknown mode %s\n", ArgText(v).c_str()), 2;
        } else if (a == "-x" || a == "--xfer") {
            if (!value(&v)) return 2;
            std::string m = v;
            if (m == "native") o->xferMech = TWSX_NATIVE;
            else if (m == "memory") o->xferMech = TWSX_MEMORY;
            else if (m == "file") o->xferMech = TWSX_FILE;
            else return Error("unknown transfer mechanism %s\n", ArgText(v).c_str()), 2;
        } else if (a == "-o" || a == "--output") {
            if (!value(&v)) return 2;
            o->output = v;
        } else if (a == "--buffer") {
            int n = 0;
            if (!value(&v) || !ParseInt(v, &n) || n == 0) return Error("bad buffer size\n"), 2;
            o->buffer = static_cast<unsigned>(n);
        } else if (a == "-n" || a == "--max-pages") {
            // 0 is accepted here and means every sheet.
            if (!value(&v) || !ParseInt(v, &o->maxPages)) return Error("bad page count\n"), 2;
        } else if (a == "--timeout") {
            if (!value(&v) || !ParseInt(v, &o->timeoutSeconds) || o->timeoutSeconds == 0) return Error("bad time-out\n"), 2;
        } else {
            Error("unknown option %s\n", ArgText(a).c_str());
            Usage(stderr);
            return 2;
        }
    }
    return 0;
}

// One source of the list: its name, maker and family, version, protocol and TWAIN generation.
void ListSource(const TW_IDENTITY& id, bool isDefault)
{
    // Print ignores -q, so the list always appears.
    Print("%s%s\n", TwainText(id.ProductName).c_str(), isDefault ? "  (default)" : "");
    Print("    made by %s, family %s\n", TwainText(id.Manufacturer).c_str(), TwainText(id.ProductFamily).c_str());
    std::string line = "    version " + std::to_string(id.Version.MajorNum) + "." + std::to_string(id.Version.MinorNum);
    std::string info = TwainText(id.Version.Info);
    if (!info.empty()) line += " (" + info + ")";
    line += ", protocol " + std::to_string(id.ProtocolMajor) + "." + std::to_string(id.ProtocolMinor);
    // The generation comes from the DF_DS2 flag the source sets in SupportedGroups.
    line += (id.SupportedGroups & DF_DS2) ? ", a TWAIN 2 source" : ", a TWAIN 1.x source";
    if (id.SupportedGroups & DG_IMAGE) line += ", images";
    if (id.SupportedGroups & DG_AUDIO) line += ", audio";
    Print("%s\n", line.c_str());
}

// Walks the manager's list with MSG_GETFIRST and MSG_GETNEXT. In list mode it prints every entry
// and succeeds when there is at least one. Otherwise it puts the match in g_src: an exact name, a
// unique partial match, or the default source when no name is given.
bool FindSource(const std::string& name, bool list)
{
    TW_IDENTITY defaultSource = {};
    // If the default cannot be read, Id stays 0 and no entry is marked default.
    if (list && Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &defaultSource) != TWRC_SUCCESS)
        defaultSource.Id = 0;
    // An exact product name wins; otherwise a name that contains the given text, when only one does.
    TW_IDENTITY id = {};
    TW_UINT16 rc = Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    bool exact = false;
    int partial = 0;
    int count = 0;
    while (rc == TWRC_SUCCESS) {
        ++count;
        if (list) ListSource(id, defaultSource.Id != 0 && id.Id == defaultSource.Id);
        if (!exact && !name.empty()) {
            // Compares the raw argument bytes with the raw identity field, with no code-page
            // conversion. An exact match ends matching, so later partial matches no longer count.
            if (name == id.ProductName) {
                g_src = id;
                exact = true;
            } else if (strstr(id.ProductName, name.c_str())) {
                // g_src keeps the first partial match. partial counts them all, so two or more
                // make the name ambiguous unless an exact match turns up.
                if (partial++ == 0) g_src = id;
            }
        }
        // Cleared before each MSG_GETNEXT, so the manager fills a fresh identity.
        id = TW_IDENTITY();
        rc = Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    if (list) {
        if (count == 0) Error("no data sources found\n");
        return count > 0;
    }
    if (!name.empty()) {
        // An exact match wins even when other names also contain the text.
        if (exact || partial == 1) return true;
        Error(partial ? "more than one data source matches \"%s\"\n" : "no data source named \"%s\"\n",
              ArgText(name).c_str());
        return false;
    }
    // No name was given: the manager's default source is used.
    g_src = TW_IDENTITY();
    if (Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &g_src) != TWRC_SUCCESS) {
        ReportFailure("finding the default data source", nullptr);
        return false;
    }
    return true;
}

}  // namespace

// Parse, start the message-box answerer, load the manager, create the message window, open the
// manager, then make one pass that breaks out at the first failure. Clean-up undoes only the steps
// that were reached, in reverse order.
int main(int argc, char** argv)
{
    Options o;
    int parsed = ParseOptions(argc, argv, &o);
    // Help was shown, which counts as success.
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;
    g_quiet = o.quiet;
    std::unique_ptr<pxscan::MessageBoxAnswerer> answerer;
    // The answerer lives until main returns. Its callback goes through Error, so box text prints
    // even with -q.
    if (!o.interactive)
        answerer.reset(new pxscan::MessageBoxAnswerer(
            [](const std::string&, const std::string& text) { Error("the source says: %s\n", text.c_str()); }));

    HMODULE dsmModule = LoadLibraryA(o.dsm.c_str());
    if (!dsmModule) {
        Error("cannot load the TWAIN source manager %s (error %lu)\n", ArgText(o.dsm).c_str(), GetLastError());
        return 1;
    }
    // Cast through void* to turn the FARPROC into the manager's entry type.
    g_dsm = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsmModule, "DSM_Entry")));
    if (!g_dsm) {
        Error("%s has no DSM_Entry\n", ArgText(o.dsm).c_str());
        return 1;
    }

    // The hidden parent window whose message loop carries the source's notifications.
    WNDCLASSA wc = {};
    // The window only receives the source's messages, so DefWindowProcA suffices. It is never
    // shown and has zero size.
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "pxscan";
    RegisterClassA(&wc);
    g_window = CreateWindowA("pxscan", "pxscan", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (!g_window) {
        Error("cannot create the message window\n");
        return 1;
    }

    g_app.Version.MajorNum = 1;
    g_app.Version.MinorNum = 0;
    g_app.Version.Language = TWLG_USA;
    g_app.Version.Country = TWCY_USA;
    strcpy(g_app.Version.Info, "pxscan 1.0");
    // Protocol 1.7, or 2.3 together with DF_APP2 when --twain2 is given.
    g_app.ProtocolMajor = o.twain2 ? 2 : 1;
    g_app.ProtocolMinor = o.twain2 ? 3 : 7;
    g_app.SupportedGroups = DG_CONTROL | DG_IMAGE | (o.twain2 ? DF_APP2 : 0);
    strcpy(g_app.Manufacturer, "PX-4470R driver team");
    strcpy(g_app.ProductFamily, "Tools");
    strcpy(g_app.ProductName, "pxscan");

    HWND parent = g_window;
    // MSG_OPENDSM takes a pointer to the parent window handle, not the handle itself.
    if (Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) {
        Error("cannot open the source manager %s\n", ArgText(o.dsm).c_str());
        return 1;
    }
    // A TWAIN 2 manager sets DF_DSM2 in g_app during MSG_OPENDSM, so the flag is read only after
    // opening.
    if (o.list)
        Print("source manager %s%s\n", ArgText(o.dsm).c_str(),
              (g_app.SupportedGroups & DF_DSM2) ? " (TWAIN 2 mode)" : "");
    // The status stays 1 unless the list succeeds or the transfers succeed.
    int status = 1;
    int failures = 0;
    int written = 0;
    bool opened = false, enabled = false;
    // A single pass: each break skips to the clean-up below.
    do {
        if (o.list) {
            status = FindSource("", true) ? 0 : 1;
            break;
        }
        if (!FindSource(o.source, false)) break;
        if (Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &g_src) != TWRC_SUCCESS) {
            ReportOpenFailure();
            break;
        }
        opened = true;
        Info("source: %s%s\n", TwainText(g_src.ProductName).c_str(),
             (g_app.SupportedGroups & DF_DSM2) ? " (TWAIN 2 source manager)" : "");
        if (!Negotiate(o)) break;

        TW_USERINTERFACE ui = {};
        ui.ShowUI = o.showUi ? 1 : 0;
        // Modeless: the source's interface, if shown, leaves this loop running.
        ui.ModalUI = 0;
        ui.hParent = g_window;
        if (Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
            ReportFailure("enabling the data source", &g_src);
            break;
        }
        enabled = true;
        TW_UINT16 event = WaitForSource(o.timeoutSeconds);
        if (event == MSG_NULL) {
            Error("the source had no page within %d seconds\n", o.timeoutSeconds);
            break;
        }
        if (event != MSG_XFERREADY) {
            Error("the source was closed before a page arrived\n");
            break;
        }
        written = TransferPages(o, &failures);
        Info("%d page(s) written\n", written);
        // Exit 0 only when no page failed and at least one page was written.
        status = failures == 0 && written > 0 ? 0 : 1;
    } while (false);

    // Clean-up in reverse order: disable the source, close it, close the manager, destroy the
    // window. Each step runs only if its opening step succeeded.
    if (enabled) {
        TW_USERINTERFACE ui = {};
        ui.hParent = g_window;
        Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    if (opened) Dsm(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &g_src);
    Dsm(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    DestroyWindow(g_window);
    return status;
}
