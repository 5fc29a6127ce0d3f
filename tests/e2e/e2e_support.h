// End-to-end test support: a small TWAIN application driving the installed data source through
// our source manager, the virtual PX-4470R loaded into the process, the settings file, BMP
// images and the expected image of a scan computed from the page fed to the virtual scanner.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "px/twain.h"

namespace e2e {

// An image as rows top first, `stride` bytes each (4-byte aligned), pixels in BMP order
// (colour: blue, green, red).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 0;
    int32_t stride = 0;
    std::vector<uint8_t> rows;

    void Allocate(int32_t w, int32_t h, int b);
    uint8_t* Row(int32_t r) { return rows.data() + static_cast<size_t>(r) * stride; }
    const uint8_t* Row(int32_t r) const { return rows.data() + static_cast<size_t>(r) * stride; }
};

// First difference between two images ("" when equal), comparing only the pixel bytes.
std::string Compare(const Image& expected, const Image& actual, int32_t rows = -1);

// A device-independent bitmap (header, colour table, bottom-up rows) as an Image.
bool ImageFromDib(const uint8_t* dib, size_t bytes, Image* out, std::string* error);
bool ReadBmpFile(const std::string& path, Image* out, std::string* error);

// A 24-bit page at 200 dpi, stored as the BMP file the virtual scanner reads.
struct SourcePage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;  // top row first, red, green, blue per pixel, no padding
    uint8_t At(int32_t x, int32_t y, int channel) const;  // white outside the page
};
SourcePage MakeInvoicePage(int32_t width, int32_t height, int seed);
bool WritePageBmp(const std::string& path, const SourcePage& page);

// One tone curve section of the settings file.
struct Curve {
    int light = 0, shadow = 0, highLight = 0, gamma = 10, contrast = 0;
};
void BuildToneTable(const Curve& c, uint8_t table[256]);

// What a scan is asked to do, written to the settings file before the source is opened.
struct ScanSetup {
    int resolution = 200;
    int pixelType = 1;  // 0 black-and-white, 1 grey, 2 colour
    int32_t x = 0, y = 0, width = 0, height = 0;  // window at the resolution
    int channel = 1;    // ScanChannel
    int insert = 1;     // interpolation kind of the enlargement
    int blackWhite = 128;
    int smooth = 0;
    Curve red, green, blue;
};
bool WriteSettings(const ScanSetup& s);
std::string SettingsPath();
// The settings file's bytes (empty when it is missing), and writing them back: the tests change the
// installed file and put it back afterwards.
std::string ReadSettingsFile();
void RestoreSettingsFile(const std::string& bytes);

// The page as the source must deliver it (at 300 and 600 dpi through PixResize.dll's
// whole-image scaling; black-and-white through its fixed threshold).
bool ExpectedScan(const SourcePage& page, const ScanSetup& s, Image* out, std::string* error);

// Reference 3×3 smoothing of 8-bit rows (types 1 … 4).
void ReferenceSmooth(Image* img, int type);

// The virtual scanner's hook DLL, loaded into this process.
bool VirtualScannerConfigure(const std::string& config, std::string* error);
int VirtualScannerSheetsLeft();

// Answers message boxes of this process (the source's device messages), keeping their texts.
void StartAnsweringMessageBoxes();
std::vector<std::string> TakeMessageBoxTexts();  // UTF-8

// A TWAIN application with a hidden window, talking to TWAIN_32.DLL.
class TwainApp {
public:
    TwainApp();
    ~TwainApp();
    bool OpenManager();
    bool OpenSource();  // the PX-4470R source
    void CloseAll();    // disable, close source, close manager (whatever is open)
    TW_UINT16 CloseSource();  // MSG_CLOSEDS in whatever state the source is, without disabling it

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 ConditionCode();

    // MSG_ENABLEDS without the user interface; true when MSG_XFERREADY arrived.
    bool EnableWithoutUi();
    // MSG_ENABLEDS with the settings window; true when the source accepted it.
    bool EnableWithUi();
    TW_UINT16 Disable();
    // Pumps the message loop for up to ms milliseconds (or until a notification arrives when
    // stopAtEvent) and returns the notifications the source sent meanwhile.
    std::vector<TW_UINT16> Pump(int ms, bool stopAtEvent);

    TW_UINT16 ImageInfo(TW_IMAGEINFO* info);
    TW_UINT16 Native(Image* out);
    struct Strip {
        TW_UINT16 rc;
        uint32_t rows, yOffset, bytesWritten, bytesPerRow, columns;
    };
    // MSG_GET until the page ends (or maxCalls); the rows received become *out.
    TW_UINT16 Memory(uint32_t bufferBytes, Image* out, std::vector<Strip>* strips, int maxCalls = 100000);
    TW_UINT16 File(const std::string& path, Image* out);
    TW_UINT16 EndXfer(int* count);
    TW_UINT16 ResetXfers();

    HMODULE SourceModule() const;  // the loaded 4470RTwain.ds
    HWND Window() const { return window_; }
    std::vector<TW_UINT16> events;  // every notification seen so far

private:
    HMODULE dsm_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
    HWND window_ = nullptr;
    TW_IDENTITY app_;
    TW_IDENTITY source_;
    bool managerOpen_ = false, sourceOpen_ = false, enabled_ = false;
};

// The source's progress window (a top-level dialog of this process with the bar 1026).
HWND FindProgressWindow();
std::string WindowTextUtf8(HWND window);

// Runs a program to its end; returns its exit code (-1 when it could not be started). With
// output, the program's stdout and stderr go to that file (read back into *output).
int RunProgram(const std::string& commandLine, int timeoutMs = 120000, std::string* output = nullptr);

// The process's temporary folder for test files, ending in a backslash.
std::string TempFolder();

}  // namespace e2e
