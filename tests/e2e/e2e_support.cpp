// See e2e_support.h.
#include "e2e_support.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "../../tools/pxscan/message_boxes.h"
#include "pixresize/pixresize.h"
#include "px/settings_path.h"

namespace e2e {

// ---- images ------------------------------------------------------------------------------------

void Image::Allocate(int32_t w, int32_t h, int b)
{
    width = w;
    height = h;
    bits = b;
    // The stride is the row's bit count rounded up to a multiple of 32, in bytes; for example a
    // 10-pixel row takes (10+31)/32*4 = 4 bytes at 1 bit and (240+31)/32*4 = 32 bytes at 24 bits,
    // two of them padding.
    stride = static_cast<int32_t>(((static_cast<int64_t>(w) * b + 31) / 32) * 4);
    // The buffer starts zeroed, and a negative height leaves it empty instead of wrapping the
    // size.
    rows.assign(static_cast<size_t>(stride) * (h > 0 ? h : 0), 0);
}

std::string Compare(const Image& e, const Image& a, int32_t rowLimit)
{
    char msg[256];
    if (e.width != a.width || e.height != a.height || e.bits != a.bits) {
        snprintf(msg, sizeof msg, "size %dx%dx%d, expected %dx%dx%d", a.width, a.height, a.bits, e.width, e.height,
                 e.bits);
        return msg;
    }
    // Only the bytes that hold pixels are compared, so the row padding may differ; a 10-pixel
    // 1-bit row has (10+7)/8 = 2 such bytes.
    int32_t rowBytes = static_cast<int32_t>((static_cast<int64_t>(e.width) * e.bits + 7) / 8);
    // A negative limit, or one at or past the height, compares every row.
    int32_t rows = rowLimit >= 0 && rowLimit < e.height ? rowLimit : e.height;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* x = e.Row(r);
        const uint8_t* y = a.Row(r);
        for (int32_t c = 0; c < rowBytes; ++c) {
            uint8_t mask = 0xFF;
            // In a 1-bit image the last byte keeps only the bits of real pixels, leftmost pixel in
            // the top bit; width 10 leaves 2 pixels, giving the mask 0xFF<<6 = 0xC0.
            if (e.bits == 1 && c == rowBytes - 1 && e.width % 8) mask = static_cast<uint8_t>(0xFF << (8 - e.width % 8));
            if ((x[c] & mask) != (y[c] & mask)) {
                // The message gives the actual byte first and the expected one second.
                snprintf(msg, sizeof msg, "row %d byte %d: %u, expected %u", r, c, y[c], x[c]);
                return msg;
            }
        }
    }
    return "";
}

bool ImageFromDib(const uint8_t* dib, size_t bytes, Image* out, std::string* error)
{
    BITMAPINFOHEADER h;
    // The comma expression stores the message and returns false, a pattern used for every failure
    // below.
    if (bytes < sizeof h) return *error = "bitmap shorter than its header", false;
    memcpy(&h, dib, sizeof h);
    // Only 40-byte headers, bottom-up rows (non-negative height) and 1, 8 or 24 bits per pixel are
    // accepted.
    if (h.biSize != 40 || h.biHeight < 0 || h.biWidth < 0 ||
        (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24))
        return *error = "unexpected bitmap header", false;
    // A zero biClrUsed means a full table for palette formats; an 8-bit bitmap then has 256
    // entries, so the pixels start at 40 + 4*256 = 1064.
    size_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0);
    out->Allocate(h.biWidth, h.biHeight, h.biBitCount);
    size_t offset = 40 + 4 * colours;
    if (bytes < offset + out->rows.size()) return *error = "bitmap shorter than its pixels", false;
    for (int32_t r = 0; r < out->height; ++r)
        memcpy(out->Row(r), dib + offset + static_cast<size_t>(out->height - 1 - r) * out->stride, out->stride);
    return true;
}

bool ReadBmpFile(const std::string& path, Image* out, std::string* error)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return *error = "cannot open " + path, false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    // 54 bytes is the 14-byte file header plus the 40-byte info header.
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return *error = path + " is no BMP file", false;
    uint32_t fileSize, offBits;
    // The total size sits at offset 2 and the pixel offset at offset 10 of the file header.
    memcpy(&fileSize, &data[2], 4);
    memcpy(&offBits, &data[10], 4);
    // The size field must match the file's length exactly, so trailing bytes also fail.
    if (fileSize != data.size()) return *error = "BMP file size field differs from the file", false;
    BITMAPINFOHEADER h;
    // The pixels are located through offBits rather than by counting colour-table entries as
    // ImageFromDib does.
    memcpy(&h, &data[14], sizeof h);
    out->Allocate(h.biWidth, h.biHeight, h.biBitCount);
    if (offBits + out->rows.size() > data.size()) return *error = "BMP file shorter than its pixels", false;
    for (int32_t r = 0; r < out->height; ++r)
        memcpy(out->Row(r), &data[offBits + static_cast<size_t>(out->height - 1 - r) * out->stride], out->stride);
    return true;
}

// ---- pages -------------------------------------------------------------------------------------

uint8_t SourcePage::At(int32_t x, int32_t y, int channel) const
{
    // Any position off the page reads 255 in every channel, so scan windows reaching past the page
    // see white.
    if (x < 0 || y < 0 || x >= width || y >= height) return 255;
    return rgb[(static_cast<size_t>(y) * width + x) * 3 + channel];
}

SourcePage MakeInvoicePage(int32_t width, int32_t height, int seed)
{
    // Paper with a tinted ruled form, dark "text" blocks and a smooth shading, different per
    // channel so that channel mix-ups show.
    SourcePage p;
    p.width = width;
    p.height = height;
    p.rgb.resize(static_cast<size_t>(width) * height * 3);
    // The generator state depends on the seed, so different seeds give different noise as well as
    // shifted lines and text.
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(seed);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // One generator step per pixel, so the noise depends on the pixel order of this loop.
            state = state * 1664525u + 1013904223u;
            // The paper fades: red drops by up to 40 across the width and green by up to 50 down
            // the height; with width 100, x = 50 gives red 235-20 = 215. Zero sizes are guarded
            // against division by zero.
            int r = 235 - (x * 40) / (width ? width : 1), g = 240 - (y * 50) / (height ? height : 1), b = 225;
            // Form lines sit on every 17th row (shifted by the seed) and every 29th column.
            if ((y + seed) % 17 == 0 || x % 29 == 0) r = 200, g = 90, b = 90;       // red form lines
            // Text cells are 9 pixels wide and 6 rows tall with the first 4 rows dark; this test
            // runs after the form lines, so text covers them.
            if ((y / 6 + x / 9 + seed) % 7 == 0 && y % 6 < 4) r = g = b = 30 + seed;  // text
            // The top 4 bits of the state give noise 0 to 15, subtracted from all three channels.
            int noise = static_cast<int>(state >> 28);
            uint8_t* px = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
            px[0] = static_cast<uint8_t>(r - noise);
            px[1] = static_cast<uint8_t>(g - noise);
            px[2] = static_cast<uint8_t>(b - noise);
        }
    }
    return p;
}

bool WritePageBmp(const std::string& path, const SourcePage& page)
{
    Image img;
    img.Allocate(page.width, page.height, 24);
    for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x)
            for (int c = 0; c < 3; ++c) img.Row(y)[x * 3 + c] = page.At(x, y, 2 - c);
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    fh.bfType = 0x4D42;
    // The pixels follow the two headers directly at 14 + 40 = 54 bytes, as a 24-bit file has no
    // colour table.
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + img.rows.size());
    ih.biSize = sizeof ih;
    ih.biWidth = page.width;
    ih.biHeight = page.height;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = static_cast<DWORD>(img.rows.size());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fwrite(&fh, sizeof fh, 1, f);
    fwrite(&ih, sizeof ih, 1, f);
    // Rows are written bottom row first, as BMP files store them.
    for (int32_t r = page.height - 1; r >= 0; --r) fwrite(img.Row(r), img.stride, 1, f);
    // The result is whether the file closed without error.
    return fclose(f) == 0;
}

void BuildToneTable(const Curve& c, uint8_t table[256])
{
    const double pi = 3.1415926536;
    // The span between shadow and highlight on a 0..4096 scale, each setting weighing 4 units.
    int b = 4096 - 4 * c.shadow - 4 * c.highLight;
    // The exponent is 10/gamma, so the default gamma 10 gives a straight line.
    double e = 10.0 / c.gamma;
    // k scales the power curve so that the top of the span maps to 255; an empty span gives k = 0.
    double k = b > 0 ? 255.0 / pow(static_cast<double>(b), e) : 0.0;
    // The cosine amplitude is contrast + 20, capped at 255.
    int ce = c.contrast + 20 < 255 ? c.contrast + 20 : 255;
    for (int i = 0; i < 256; ++i) {
        // The input byte is stretched to 0..4096: 255 maps to 4096 and 128 to 128*4096/255 = 2056.
        int v = i * 4096 / 255;
        // Inputs below the shadow point, and every input when shadow plus highlight reach 256, map
        // to 0.
        if (v < 4 * c.shadow || c.shadow + c.highLight >= 256) {
            table[i] = 0;
            continue;
        }
        double p = trunc(k * pow(static_cast<double>(v - 4 * c.shadow), e));
        // The cosine runs from 1 at v = 0 to -1 at v = 4096, so it lowers dark inputs by up to ce
        // and raises bright ones by up to ce. With the default curve, 255 gives 0 + 20 + 255 =
        // 275, clamped to 255, and 0 gives -20, clamped to 0.
        double y = c.light - ce * cos(pi * v / 4096) + p;
        // Clamped to 0..255 and rounded half up; the default curve maps 128 to trunc(127.998) =
        // 127 plus about 0.12, giving 127.
        table[i] = y < 0 ? 0 : y > 255 ? 255 : static_cast<uint8_t>(trunc(y + 0.5));
    }
}

// ---- settings ----------------------------------------------------------------------------------

std::string SettingsPath()
{
    char path[MAX_PATH];
    // An empty path stands for failure; callers check for it or let fopen fail on it.
    if (!px::SettingsFilePath(path, sizeof path, true)) return "";
    return path;
}

std::string ReadSettingsFile()
{
    std::string bytes;
    // When the path is empty or the file is missing the result is empty.
    FILE* f = fopen(SettingsPath().c_str(), "rb");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        fclose(f);
    }
    return bytes;
}

void RestoreSettingsFile(const std::string& bytes)
{
    // The file is rewritten from the start, so empty bytes leave an empty file rather than
    // removing it.
    FILE* f = fopen(SettingsPath().c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

namespace {

bool WriteInt(const std::string& file, const char* section, const char* key, int value)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    // WritePrivateProfileStringA returns nonzero on success.
    return WritePrivateProfileStringA(section, key, text, file.c_str()) != 0;
}

void WriteCurve(const std::string& file, const char* section, const Curve& c)
{
    WriteInt(file, section, "Light", c.light);
    WriteInt(file, section, "Shadow", c.shadow);
    WriteInt(file, section, "HighLight", c.highLight);
    WriteInt(file, section, "GAMMA", c.gamma);
    WriteInt(file, section, "Contrast", c.contrast);
}

}  // namespace

bool WriteSettings(const ScanSetup& s)
{
    std::string f = SettingsPath();
    if (f.empty()) return false;
    // The chain stops at the first failed write, and every later write joined with ok is then
    // skipped.
    bool ok = WriteInt(f, "Scan Settings", "res", s.resolution) &&
              WriteInt(f, "Scan Settings", "PictureType", s.pixelType) &&
              WriteInt(f, "Scan Settings", "pixelType", s.pixelType) &&
              WriteInt(f, "Scan Settings", "bitDepth", s.pixelType == 0 ? 1 : s.pixelType == 1 ? 8 : 24);
    const char* keys[2][4] = {{"xPosInPixel", "yPosInPixel", "widthInPixel", "heightInPixel"},
                              {"xPosInPixel1", "yPosInPixel1", "widthInPixel1", "heightInPixel1"}};
    int values[4] = {s.x, s.y, s.width, s.height};
    // The same window is written under both the plain keys and the keys ending in 1.
    for (auto& set : keys)
        for (int i = 0; i < 4; ++i) ok = ok && WriteInt(f, "AreaInPixel", set[i], values[i]);
    ok = ok && WriteInt(f, "AreaInPixel", "Flag", 0) && WriteInt(f, "PICADJUST", "ScanChannel", s.channel) &&
         WriteInt(f, "IMAGE", "Insert", s.insert) && WriteInt(f, "IMAGE", "BlackWhite", s.blackWhite) &&
         WriteInt(f, "IMAGE", "Smooth", s.smooth);
    // The curve writes are not part of ok, so they do not change the result.
    WriteCurve(f, "RCURVE", s.red);
    WriteCurve(f, "GCURVE", s.green);
    WriteCurve(f, "BCURVE", s.blue);
    return ok;
}

// ---- expected image ----------------------------------------------------------------------------

namespace {

// Holds PixResize.dll and its two exports, loaded on first use and kept for the rest of the
// process.
struct PixResizeLib {
    HMODULE module = nullptr;
    PixResizeFileModeProc fileMode = nullptr;
    GrayToBlackWhiteProc toBlackWhite = nullptr;
    bool Load(std::string* error)
    {
        // A loaded module means a previous call already ran, so no second load is made.
        if (module) return true;
        char dir[MAX_PATH];
        if (!px::BinaryDirectory(dir, sizeof dir)) return *error = "no driver directory", false;
        // The directory string is joined directly to the file name.
        module = LoadLibraryA((std::string(dir) + "PixResize.dll").c_str());
        if (!module) return *error = "cannot load PixResize.dll from the driver directory", false;
        fileMode = reinterpret_cast<PixResizeFileModeProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "PixResizeFileMode")));
        toBlackWhite = reinterpret_cast<GrayToBlackWhiteProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "GrayToBlackWhite")));
        // Both exports must be found for the load to count as done.
        return fileMode && toBlackWhite ? true : (*error = "PixResize.dll lacks an export", false);
    }
} g_pixResize;

// The block points into the image's own buffer without copying, so the image must outlive it and
// keep its size.
ImageBlock BlockOf(Image& img)
{
    ImageBlock b = {};
    b.width = img.width;
    b.height = img.height;
    b.bits = img.bits;
    b.stride = img.stride;
    b.byteCount = img.stride * img.height;
    b.data = img.rows.data();
    return b;
}

}  // namespace

bool ExpectedScan(const SourcePage& page, const ScanSetup& s, Image* out, std::string* error)
{
    // At 300 and 600 dpi the device scans at two thirds of the asked size and PixResize.dll
    // enlarges the result; at 400 and 600 each page pixel covers two device pixels, as the page is
    // 200 dpi.
    bool enlarged = s.resolution == 300 || s.resolution == 600;
    bool doubled = s.resolution == 400 || s.resolution == 600;
    // The window the scanner is programmed with, in device pixels.
    int32_t x = enlarged ? s.x * 2 / 3 : s.x, y = enlarged ? s.y * 2 / 3 : s.y;
    int32_t w = enlarged ? s.width * 2 / 3 : s.width, h = enlarged ? s.height * 2 / 3 : s.height;
    uint8_t tables[3][256];
    BuildToneTable(s.red, tables[0]);
    BuildToneTable(s.green, tables[1]);
    BuildToneTable(s.blue, tables[2]);
    // Channel 1 picks green and 2 blue; every other value, including 3, uses the red curve.
    const Curve* single = s.channel == 1 ? &s.green : s.channel == 2 ? &s.blue : &s.red;
    uint8_t greyTable[256];
    BuildToneTable(*single, greyTable);

    Image device;
    // Grey and black-and-white both start from 8-bit device rows; only colour is 24 bits.
    device.Allocate(w, h, s.pixelType == 2 ? 24 : 8);
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            // Doubling halves the device position, so device columns 0 and 1 both read page column
            // 0.
            int32_t px = doubled ? (x + c) / 2 : x + c, py = doubled ? (y + r) / 2 : y + r;
            if (s.pixelType == 2) {
                // The row is stored blue first: k = 0 reads page channel 2 through the blue table.
                for (int k = 0; k < 3; ++k) device.Row(r)[c * 3 + k] = tables[2 - k][page.At(px, py, 2 - k)];
            } else {
                // Channel 3 averages the three channels with truncation; 200, 90, 90 gives 380/3 =
                // 126.
                int v = s.channel == 3 ? (page.At(px, py, 0) + page.At(px, py, 1) + page.At(px, py, 2)) / 3
                                       : page.At(px, py, s.channel);
                device.Row(r)[c] = greyTable[v];
            }
        }
    }

    Image grey;
    if (enlarged) {
        if (!g_pixResize.Load(error)) return false;
        // The target has the asked size, and PixResize.dll fills it from the smaller device image
        // using the asked interpolation.
        grey.Allocate(s.width, s.height, device.bits);
        ImageBlock src = BlockOf(device), dst = BlockOf(grey);
        if (!g_pixResize.fileMode(&src, &dst, s.insert)) return *error = "PixResizeFileMode failed", false;
    } else {
        grey = device;
    }
    // Grey and colour scans are finished here; only black-and-white continues.
    if (s.pixelType != 0) {
        *out = grey;
        return true;
    }
    // Thresholding needs the DLL even when no enlargement loaded it.
    if (!g_pixResize.Load(error)) return false;
    out->Allocate(grey.width, grey.height, 1);
    ImageBlock src = BlockOf(grey), dst = BlockOf(*out);
    // The 8-bit image becomes a 1-bit one using the asked threshold.
    g_pixResize.toBlackWhite(&src, &dst, s.blackWhite);
    return true;
}

void ReferenceSmooth(Image* img, int type)
{
    // Every read comes from this unchanged copy, so already smoothed neighbours never feed into
    // later pixels.
    Image copy = *img;
    for (int32_t r = 0; r < img->height; ++r) {
        for (int32_t c = 0; c < img->width; ++c) {
            if (type == 4) {
                // Type 4 sets the low six bits of every pixel, border included.
                img->Row(r)[c] = copy.Row(r)[c] | 0x3F;
                continue;
            }
            // For the averaging types the outermost rows and columns keep their values.
            if (r == 0 || c == 0 || r == img->height - 1 || c == img->width - 1) continue;
            int sum = 0, weightSum = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    int weight = 1;
                    if (type == 2 && dr == 0 && dc == 0) weight = 2;
                    // Type 1 weighs all nine pixels equally (sum 9), type 2 doubles the centre
                    // (sum 10), type 3 uses 1-2-1 in each direction (sum 16); nine pixels of 100
                    // under type 3 give 1600/16 = 100.
                    if (type == 3) weight = (dr == 0 ? 2 : 1) * (dc == 0 ? 2 : 1);
                    sum += weight * copy.Row(r + dr)[c + dc];
                    weightSum += weight;
                }
            // The division truncates.
            img->Row(r)[c] = static_cast<uint8_t>(sum / weightSum);
        }
    }
}

// ---- virtual scanner and message boxes -----------------------------------------------------------

namespace {

HMODULE VirtualScanner()
{
    // The static local loads the DLL once, on first use; a failed load stays null and is never
    // retried, and the module is never freed.
    static HMODULE module = LoadLibraryA("PxVirtualScanner.dll");
    return module;
}

// Guards the text list, which the answerer's callback appends to and TakeMessageBoxTexts empties.
std::mutex g_boxMutex;
std::vector<std::string> g_boxTexts;
// Created once by StartAnsweringMessageBoxes and kept until the process ends.
std::unique_ptr<pxscan::MessageBoxAnswerer> g_answerer;

}  // namespace

bool VirtualScannerConfigure(const std::string& config, std::string* error)
{
    HMODULE m = VirtualScanner();
    if (!m) return *error = "cannot load PxVirtualScanner.dll", false;
    typedef int (*ConfigureProc)(const char*);
    typedef int (*LastErrorProc)(char*, int);
    auto configure = reinterpret_cast<ConfigureProc>(reinterpret_cast<void*>(GetProcAddress(m, "PxVScanConfigure")));
    auto lastError = reinterpret_cast<LastErrorProc>(reinterpret_cast<void*>(GetProcAddress(m, "PxVScanLastError")));
    if (!configure) return *error = "PxVirtualScanner.dll has no PxVScanConfigure", false;
    // A nonzero result means the configuration was accepted.
    if (configure(config.c_str())) return true;
    // The text stays empty when the error export is missing.
    char text[256] = "";
    if (lastError) lastError(text, sizeof text);
    *error = std::string("configuration refused: ") + text;
    return false;
}

int VirtualScannerSheetsLeft()
{
    typedef int (*SheetsProc)();
    auto sheets = reinterpret_cast<SheetsProc>(
        reinterpret_cast<void*>(GetProcAddress(VirtualScanner(), "PxVScanSheetsLeft")));
    // -1 when the export cannot be found.
    return sheets ? sheets() : -1;
}

void StartAnsweringMessageBoxes()
{
    // A second call keeps the existing answerer, so the texts collected so far stay in place.
    if (g_answerer) return;
    // The callback's first string is dropped; only the text is kept.
    g_answerer.reset(new pxscan::MessageBoxAnswerer([](const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> lock(g_boxMutex);
        g_boxTexts.push_back(text);
    }));
}

std::vector<std::string> TakeMessageBoxTexts()
{
    std::lock_guard<std::mutex> lock(g_boxMutex);
    std::vector<std::string> texts;
    // Swapping empties the shared list, so each text is returned exactly once.
    texts.swap(g_boxTexts);
    return texts;
}

// ---- TWAIN application -------------------------------------------------------------------------

TwainApp::TwainApp()
{
    // Both identities start zeroed; source_ is filled only by OpenSource.
    memset(&app_, 0, sizeof app_);
    memset(&source_, 0, sizeof source_);
    app_.Version.MajorNum = 1;
    app_.Version.Language = TWLG_USA;
    app_.Version.Country = TWCY_USA;
    strcpy(app_.Version.Info, "e2e");
    app_.ProtocolMajor = 1;
    app_.ProtocolMinor = 7;
    // The application announces protocol 1.7 with the control and image groups.
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    strcpy(app_.Manufacturer, "PX-4470R driver team");
    strcpy(app_.ProductFamily, "Tests");
    strcpy(app_.ProductName, "e2e transfer test");
}

TwainApp::~TwainApp()
{
    // Closing runs before the window goes, because closing the manager passes window_ as the
    // parent.
    CloseAll();
    if (window_) DestroyWindow(window_);
}

bool TwainApp::OpenManager()
{
    // The manager DLL is loaded once and kept for the object's life.
    if (!dsm_) dsm_ = LoadLibraryA("TWAIN_32.DLL");
    if (!dsm_) return false;
    entry_ = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsm_, "DSM_Entry")));
    if (!entry_) return false;
    // A hidden zero-size window is made once; it serves as the parent the manager and source are
    // given.
    if (!window_) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "e2e-twain-app";
        RegisterClassA(&wc);
        window_ = CreateWindowA("e2e-twain-app", "e2e", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                wc.hInstance, nullptr);
    }
    HWND parent = window_;
    // MSG_OPENDSM takes a pointer to the parent window handle; there is no destination because the
    // call goes to the manager itself.
    managerOpen_ = entry_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) == TWRC_SUCCESS;
    return managerOpen_;
}

bool TwainApp::OpenSource()
{
    TW_IDENTITY id;
    memset(&id, 0, sizeof id);
    // Sources are listed with MSG_GETFIRST and then MSG_GETNEXT until a call no longer succeeds.
    TW_UINT16 rc = entry_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    bool found = false;
    while (rc == TWRC_SUCCESS && !found) {
        // The first source whose product name contains 4470R is chosen.
        if (strstr(id.ProductName, "4470R")) {
            source_ = id;
            found = true;
            break;
        }
        // The identity is cleared before each listing call so no old name carries over.
        memset(&id, 0, sizeof id);
        rc = entry_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    if (!found) return false;
    sourceOpen_ = entry_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) == TWRC_SUCCESS;
    return sourceOpen_;
}

void TwainApp::CloseAll()
{
    // The order disable, close source, close manager follows the TWAIN states downward.
    if (enabled_) Disable();
    if (sourceOpen_) entry_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    sourceOpen_ = false;
    if (managerOpen_) {
        HWND parent = window_;
        entry_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    }
    managerOpen_ = false;
    // With 0 ms, Pump empties the queue once and returns; sourceOpen_ is false by now, so every
    // message goes to the window procedures.
    Pump(0, false);
}

TW_UINT16 TwainApp::CloseSource()
{
    // The flags are cleared whatever the call returns.
    enabled_ = false;
    sourceOpen_ = false;
    return entry_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
}

TW_UINT16 TwainApp::Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // Every call goes to the opened source identity.
    return entry_(&app_, &source_, dg, dat, msg, data);
}

TW_UINT16 TwainApp::ConditionCode()
{
    // Zeroed first, so a failed status call yields condition code 0.
    TW_STATUS status = {};
    Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

std::vector<TW_UINT16> TwainApp::Pump(int ms, bool stopAtEvent)
{
    std::vector<TW_UINT16> seen;
    // The deadline is kept as a tick count and may wrap around.
    DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT event = {};
            event.pEvent = &msg;
            // While the source is open each message is offered to it first; TWRC_DSEVENT means the
            // source took the message, so it is not dispatched.
            if (sourceOpen_ && Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) {
                if (event.TWMessage != MSG_NULL) {
                    seen.push_back(event.TWMessage);
                    // Notifications are recorded both for this call and in the cumulative events
                    // list.
                    events.push_back(event.TWMessage);
                }
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The signed difference survives tick wrap-around: with end = 5 after a wrap and now =
        // 0xFFFFFFFE it gives 7, so waiting goes on. The queue is always drained at least once
        // before this check.
        if ((stopAtEvent && !seen.empty()) || static_cast<int>(end - GetTickCount()) <= 0) return seen;
        Sleep(5);
    }
}

bool TwainApp::EnableWithoutUi()
{
    TW_USERINTERFACE ui = {};
    ui.ShowUI = 0;
    ui.hParent = window_;
    if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return false;
    enabled_ = true;
    // Waits up to 10 seconds but stops at the first batch of notifications, so true needs
    // MSG_XFERREADY to come in that batch.
    std::vector<TW_UINT16> seen = Pump(10000, true);
    for (TW_UINT16 m : seen)
        if (m == MSG_XFERREADY) return true;
    return false;
}

bool TwainApp::EnableWithUi()
{
    TW_USERINTERFACE ui = {};
    ui.ShowUI = 1;
    ui.hParent = window_;
    if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return false;
    // No waiting here; the caller pumps to see the source's notifications.
    enabled_ = true;
    return true;
}

TW_UINT16 TwainApp::Disable()
{
    TW_USERINTERFACE ui = {};
    ui.hParent = window_;
    // Cleared whatever the call returns, so CloseAll will not try again.
    enabled_ = false;
    return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

TW_UINT16 TwainApp::ImageInfo(TW_IMAGEINFO* info)
{
    // Zeroed so a failed call leaves zero fields.
    memset(info, 0, sizeof *info);
    return Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, info);
}

TW_UINT16 TwainApp::Native(Image* out)
{
    TW_UINTPTR handle = 0;
    TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    // Any other result is returned as it is, with no memory to release.
    if (rc != TWRC_XFERDONE) return rc;
    HGLOBAL block = reinterpret_cast<HGLOBAL>(handle);
    const uint8_t* dib = static_cast<const uint8_t*>(GlobalLock(block));
    std::string error;
    // The DIB is parsed in place; a parse failure turns the result into TWRC_FAILURE.
    if (!dib || !ImageFromDib(dib, GlobalSize(block), out, &error)) rc = TWRC_FAILURE;
    if (dib) GlobalUnlock(block);
    // After TWRC_XFERDONE the block belongs to the application and is freed on every path.
    GlobalFree(block);
    return rc;
}

TW_UINT16 TwainApp::Memory(uint32_t bufferBytes, Image* out, std::vector<Strip>* strips, int maxCalls)
{
    TW_IMAGEINFO info;
    ImageInfo(&info);
    // The image is sized from the source's image info before any strip arrives.
    out->Allocate(info.ImageWidth, info.ImageLength, info.BitsPerPixel);
    // 64 guard bytes of 0xCD follow the buffer given to the source; any change to them ends the
    // transfer with TWRC_FAILURE.
    std::vector<uint8_t> buffer(bufferBytes + 64, 0xCD);
    TW_UINT16 rc = TWRC_FAILURE;
    for (int i = 0; i < maxCalls; ++i) {
        TW_IMAGEMEMXFER x;
        // Fields the source leaves unwritten keep the 0xEE fill and show up so in the strips.
        memset(&x, 0xEE, sizeof x);
        // The application owns the buffer and passes it as a plain pointer.
        x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        x.Memory.Length = bufferBytes;
        x.Memory.TheMem = buffer.data();
        rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
        // Every call is recorded, failures included, before the guard check.
        if (strips) strips->push_back(Strip{rc, x.Rows, x.YOffset, x.BytesWritten, x.BytesPerRow, x.Columns});
        for (int k = 0; k < 64; ++k)
            if (buffer[bufferBytes + k] != 0xCD) return TWRC_FAILURE;  // written past the buffer
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return rc;
        // Strips whose BytesPerRow is 0 contribute no rows.
        for (uint32_t r = 0; r < x.Rows && x.BytesPerRow; ++r) {
            uint32_t y = x.YOffset + r;
            // Rows past the image height are dropped.
            if (y >= static_cast<uint32_t>(out->height)) break;
            uint8_t* dst = out->Row(static_cast<int32_t>(y));
            memcpy(dst, buffer.data() + static_cast<size_t>(r) * x.BytesPerRow,
                   x.BytesPerRow < static_cast<uint32_t>(out->stride) ? x.BytesPerRow : out->stride);
            if (out->bits == 24)
                for (int32_t c = 0; c + 2 < out->width * 3; c += 3) std::swap(dst[c], dst[c + 2]);  // RGB → BGR
        }
        // TWRC_XFERDONE ends the page; TWRC_SUCCESS asks for the next strip.
        if (rc == TWRC_XFERDONE) return rc;
    }
    // When maxCalls runs out this is the last call's result, or TWRC_FAILURE when maxCalls is 0 or
    // less.
    return rc;
}

TW_UINT16 TwainApp::File(const std::string& path, Image* out)
{
    TW_SETUPFILEXFER setup;
    memset(&setup, 0, sizeof setup);
    // At most 255 characters are copied, and the memset leaves the terminator in place.
    strncpy(setup.FileName, path.c_str(), 255);
    setup.Format = TWFF_BMP;
    TW_UINT16 rc = Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
    if (rc != TWRC_SUCCESS) return rc;
    rc = Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    std::string error;
    // Without out only the transfer result counts; the file stays on disk either way.
    if (rc == TWRC_XFERDONE && out && !ReadBmpFile(path, out, &error)) rc = TWRC_FAILURE;
    return rc;
}

TW_UINT16 TwainApp::EndXfer(int* count)
{
    TW_PENDINGXFERS p = {};
    // *count gets the field after the call, so it keeps this preset when the source does not write
    // it.
    p.Count = 0xBEEF;
    TW_UINT16 rc = Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
    *count = p.Count;
    return rc;
}

TW_UINT16 TwainApp::ResetXfers()
{
    TW_PENDINGXFERS p = {};
    // MSG_RESET drops every pending transfer.
    return Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
}

// Null when the source DLL is not loaded; no reference is added to the module.
HMODULE TwainApp::SourceModule() const { return GetModuleHandleA("4470RTwain.ds"); }

// ---- windows -----------------------------------------------------------------------------------

namespace {

BOOL CALLBACK FindProgress(HWND window, LPARAM param)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[16] = {};
    // The 16-character buffer cuts longer class names, so only short names can match.
    GetClassNameW(window, cls, 16);
    // Only dialogs of this process that have both controls 1026 and 1027 match.
    if (pid == GetCurrentProcessId() && lstrcmpW(cls, L"#32770") == 0 && GetDlgItem(window, 1026) &&
        GetDlgItem(window, 1027)) {
        *reinterpret_cast<HWND*>(param) = window;
        // Returning FALSE stops EnumWindows at the first match.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindProgressWindow()
{
    HWND found = nullptr;
    // Only top-level windows are visited; found stays null when none matches.
    EnumWindows(FindProgress, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::string WindowTextUtf8(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    char utf8[1024] = {};
    // 255 UTF-16 units need at most 765 UTF-8 bytes plus the terminator, so 1024 bytes hold any
    // result.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

int RunProgram(const std::string& commandLine, int timeoutMs, std::string* output)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA needs a writable command line, hence this terminated copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    char temp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // GetTempFileNameA with 0 creates the file, so it exists even when no output is asked for.
    GetTempFileNameA(temp, "pxo", 0, name);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (output) {
        // The handle is inheritable so the child can write to it.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = si.hStdError = file;
    }
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, output ? TRUE : FALSE, 0, nullptr, nullptr,
                                  &si, &pi);
    // The parent's copy is closed right after the start, leaving the child's handles as the only
    // ones.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DWORD code = static_cast<DWORD>(-1);
    if (started) {
        // On timeout the process is killed with code 99 and code stays -1, so the call returns -1
        // as it does when the program cannot start.
        if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        else
            TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (output) {
        output->clear();
        // The file is read only after the child has ended or been killed.
        if (FILE* f = fopen(name, "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
            fclose(f);
        }
    }
    // The temporary file is deleted in every case.
    DeleteFileA(name);
    return started ? static_cast<int>(code) : -1;
}

std::string TempFolder()
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string folder = std::string(dir) + "px-e2e\\";
    // An already existing folder is fine; the result of creating it is not checked.
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

}  // namespace e2e
