// The installed data source with the real 4470RScan.dll and the virtual scanner, driven
// through our TWAIN_32.DLL: the layout an application sets reaches the scan through the
// settings file, and the feeder decides the pending transfers.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "px/twain.h"

namespace {

// Returns the directory GetWindowsDirectoryA reports; the installed settings file is looked up
// under its twain_32 tree.
std::string WindowsDir()
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, sizeof dir);
    return dir;
}

// Reads in binary mode, 4096 bytes at a time, so CR LF pairs and NUL bytes come back unchanged; a
// file that cannot be opened yields an empty string, which SetUp checks for the package file.
std::string ReadWhole(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// The attributes are reset first so a read-only settings file can still be overwritten. The ASSERT
// returns only from this helper, not from the test that called it.
void WriteWhole(const std::string& path, const std::string& text)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Looks up an export and casts it to the wanted function pointer type through void*; a missing
// export gives a null pointer, which the callers assert against.
template <typename T>
T Proc(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Every test starts with the package's settings file in place of the installed one, the virtual
// scanner holding two sheets, the DSM open on a hidden window and the source open in state 4;
// TearDown closes everything and writes the original file back.
class InstalledSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini = WindowsDir() + "\\twain_32\\PX-4470R\\PX-4470R.ini";
        // The installed file's contents before the test, written back by TearDown; an empty string
        // when there was no file.
        saved = ReadWhole(ini);
        // The package's settings file, as installed (a Unix path through Wine's Z: drive).
        std::string package = ReadWhole(PX_PACKAGE_INI);
        ASSERT_FALSE(package.empty()) << PX_PACKAGE_INI;
        // Overwriting the installed file makes every test start from the same values, whatever
        // earlier sessions left behind.
        WriteWhole(ini, package);

        vscan = LoadLibraryA("PxVirtualScanner.dll");
        ASSERT_NE(vscan, nullptr);
        configure = Proc<int (*)(const char*)>(vscan, "PxVScanConfigure");
        ASSERT_NE(configure, nullptr);
        // Two test sheets in the feeder; the pending transfer counts the tests expect follow from
        // this, and ScanNative narrows it to one.
        ASSERT_EQ(configure("pages=@test,@test;sleep=fast"), 1);

        // Passing null deletes the variable rather than setting it to an empty value.
        SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", nullptr);  // the Windows directory's tree
        dsmModule = LoadLibraryA("TWAIN_32.DLL");
        ASSERT_NE(dsmModule, nullptr);
        dsm = Proc<DSMENTRYPROC>(dsmModule, "DSM_Entry");
        // The popup is created without WS_VISIBLE; it only supplies the parent handle that
        // MSG_OPENDSM and the user interface calls need.
        window = CreateWindowA("STATIC", "app", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        // Id stays zero here; the DSM fills it in on MSG_OPENDSM, and every later call passes this
        // same structure.
        app.ProtocolMajor = 1;
        app.ProtocolMinor = 7;
        strcpy(app.ProductName, "device test");
        ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window), TWRC_SUCCESS);
        // The first source of the tree whose manufacturer is ours.
        TW_IDENTITY id = {};
        // Walks the DSM's list until it answers anything but success. The match is made on
        // ProductFamily and the version's minor number, not on the manufacturer field.
        for (TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
             rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
            if (strcmp(id.ProductFamily, "TWAIN") == 0 && id.Version.MinorNum == 603) {
                source = id;
                break;
            }
        }
        // source was zero-initialised, so an Id of zero means no entry matched.
        ASSERT_NE(source.Id, 0u) << "the installed 4470RTwain.ds";
        ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        // Tells TearDown whether the source still needs disabling and closing.
        opened = true;
    }

    void TearDown() override
    {
        // MSG_DISABLEDS comes before MSG_CLOSEDS because a source can only be closed from state 4;
        // its result is ignored because the source may already be there.
        if (opened) {
            TW_USERINTERFACE ui = {};
            Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
            dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
        }
        // Each step checks its handle because TearDown also runs after SetUp stopped at a failed
        // assertion.
        if (dsm) dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window);
        if (window) DestroyWindow(window);
        if (dsmModule) FreeLibrary(dsmModule);
        // Restored last, after the source was closed, because closing the source writes to this
        // file, as the Flag check in the layout test shows.
        WriteWhole(ini, saved);
    }

    // Every source call goes through the DSM with the opened source as destination.
    TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data)
    {
        return dsm(&app, &source, dg, dat, msg, data);
    }

    // Drains this thread's queue, offering each message to the source first; when it answers
    // TWRC_DSEVENT the source has consumed the message and TWMessage holds its notice, such as
    // MSG_XFERREADY, otherwise the message is dispatched normally. The result lists the source's
    // notices in order.
    std::vector<TW_UINT16> Pump()
    {
        std::vector<TW_UINT16> events;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT event = {&msg, MSG_NULL};
            if (Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) events.push_back(event.TWMessage);
            else DispatchMessageA(&msg);
        }
        return events;
    }

    // One native transfer; the bitmap's width and height.
    std::pair<int, int> NativePage()
    {
        TW_UINTPTR handle = 0;
        // TWRC_XFERDONE leaves the session in state 7; the caller must follow with MSG_ENDXFER.
        EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        HGLOBAL bitmap = reinterpret_cast<HGLOBAL>(handle);
        // A missing handle yields 0 by 0, so the comparison fails instead of dereferencing null.
        if (!bitmap) return {0, 0};
        const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(bitmap));
        std::pair<int, int> size(header->biWidth, header->biHeight);
        GlobalUnlock(bitmap);
        // The block belongs to the application after the transfer, so it is freed here.
        GlobalFree(bitmap);
        return size;
    }

    // Closes the source, puts `text` in place of the settings file (none when null) and
    // opens the source again.
    void Reopen(const char* text)
    {
        // Closing and reopening makes the source start from the newly written file.
        ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
        // Cleared between the two calls so TearDown does not disable or close a source whose
        // reopening failed.
        opened = false;
        if (text) WriteWhole(ini, text);
        else DeleteFileA(ini.c_str());
        ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        opened = true;
    }

    // One sheet scanned without the user interface by a native transfer: the whole bitmap
    // block (header, colour table, rows); *info receives DAT_IMAGEINFO asked beforehand.
    std::string ScanNative(TW_IMAGEINFO* info)
    {
        // A single sheet means MSG_ENDXFER leaves no pending transfer, returning the source to
        // state 5 so MSG_DISABLEDS can bring it back to state 4 for the next Reopen or capability.
        EXPECT_EQ(configure("pages=@test;sleep=fast"), 1);
        TW_USERINTERFACE ui = {FALSE, FALSE, window};
        EXPECT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        // Delivers MSG_XFERREADY, moving the session to state 6, where DAT_IMAGEINFO can be asked.
        Pump();
        EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, info), TWRC_SUCCESS);
        TW_UINTPTR handle = 0;
        std::string bitmap;
        EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        HGLOBAL block = reinterpret_cast<HGLOBAL>(handle);
        if (block) {
            const char* bytes = static_cast<const char*>(GlobalLock(block));
            const BITMAPINFOHEADER* h = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
            // Header, four bytes per colour table entry, then the rows. For the package's grey
            // page, 1680 by 2340 at 8 bits: 40 + 4 × 256 + 1680 × 2340 = 3932264 bytes. Nothing is
            // copied when that exceeds the block, so the page then compares unequal to any
            // reference.
            size_t size = h->biSize + 4 * h->biClrUsed + h->biSizeImage;
            if (size <= GlobalSize(block)) bitmap.assign(bytes, size);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        TW_PENDINGXFERS pending = {};
        EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        EXPECT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
        return bitmap;
    }

    // MSG_SET of one value as an application sends it; returns the TWAIN result.
    TW_UINT16 SetCapability(TW_UINT16 capId, TW_UINT16 itemType, const void* item, size_t itemBytes)
    {
        // Builds a TW_ONEVALUE by hand: two bytes of item type, then the item's own bytes. The
        // block is never smaller than TW_ONEVALUE, so a source reading the whole structure stays
        // inside it even for a 2-byte item; GHND zero-fills the rest.
        HGLOBAL h = GlobalAlloc(GHND, 2 + itemBytes < sizeof(TW_ONEVALUE) ? sizeof(TW_ONEVALUE) : 2 + itemBytes);
        char* block = static_cast<char*>(GlobalLock(h));
        memcpy(block, &itemType, 2);
        memcpy(block + 2, item, itemBytes);
        GlobalUnlock(h);
        TW_CAPABILITY cap = {capId, TWON_ONEVALUE, h};
        TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
        // Freed right after the call, so the source must take its value during MSG_SET.
        GlobalFree(h);
        return rc;
    }

    // The condition code of the source's last operation; the call's own result is ignored, and a
    // failed call leaves the zero the structure started with.
    TW_UINT16 Status()
    {
        TW_STATUS status = {};
        Ds(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }

    std::string ini, saved;
    // Sets the pages the virtual scanner feeds, from a configuration string; returns 1 when
    // accepted.
    int (*configure)(const char*) = nullptr;
    HMODULE vscan = nullptr;
    HMODULE dsmModule = nullptr;
    DSMENTRYPROC dsm = nullptr;
    HWND window = nullptr;
    TW_IDENTITY app = {};
    TW_IDENTITY source = {};
    bool opened = false;
};

TEST_F(InstalledSource, LayoutReachesTheScanAndTheFeederDecidesPendingTransfers)
{
    // One inch from the left and the top, two inches wide, one high, at 200 dpi.
    TW_IMAGELAYOUT layout = {};
    // TW_FRAME holds Left, Top, Right, Bottom in inches as FIX32: right 3 minus left 1 is 2
    // inches, 400 pixels at the package's 200 dpi; bottom 2 minus top 1 is 1 inch, 200 pixels.
    layout.Frame = {{1, 0}, {1, 0}, {3, 0}, {2, 0}};
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    // MSG_SET writes the layout into the settings file at once, before any scan.
    EXPECT_EQ(GetPrivateProfileIntA("AreaInPixel", "widthInPixel1", 0, ini.c_str()), 400);

    TW_PENDINGXFERS pending = {};
    // Asked in state 4, before the source is enabled.
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 1) << "paper in the feeder";

    TW_USERINTERFACE ui = {FALSE, FALSE, window};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    // Exactly one notice arrives before the first transfer.
    ASSERT_EQ(Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));

    EXPECT_EQ(NativePage(), std::make_pair(400, 200));
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // The second of the two sheets configured in SetUp, scanned with the same frame.
    EXPECT_EQ(pending.Count, 1) << "the second sheet";
    EXPECT_EQ(NativePage(), std::make_pair(400, 200));
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0) << "the feeder is empty";

    // State 5 now: another transfer is refused.
    TW_UINTPTR handle = 0;
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_FAILURE);
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);

    // The next open sets Flag back to 0, so the dialog's window counts again.
    ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    opened = false;
    // The default of -1 tells a missing key apart from 0; closing leaves Flag at 1.
    EXPECT_EQ(GetPrivateProfileIntA("AreaInPixel", "Flag", -1, ini.c_str()), 1);
    ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    opened = true;
    EXPECT_EQ(GetPrivateProfileIntA("AreaInPixel", "Flag", -1, ini.c_str()), 0);
}

// The bit count a bitmap header states, and the pixel type and bits per pixel the image
// information states, must be those of the rows that follow.
void ExpectConsistent(const std::string& bitmap, const TW_IMAGEINFO& info, int pixelType)
{
    ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER));
    const BITMAPINFOHEADER* h = reinterpret_cast<const BITMAPINFOHEADER*>(bitmap.data());
    // Pixel type 0 maps to 1 bit, 1 to 8 bits, any other to 24.
    const int bits = pixelType == 0 ? 1 : pixelType == 1 ? 8 : 24;
    EXPECT_EQ(h->biBitCount, bits);
    // A palette of 2 or 256 entries for 1 and 8 bits; 24-bit rows carry none.
    EXPECT_EQ(h->biClrUsed, bits == 24 ? 0u : 1u << bits);
    // Rows are padded to a 32-bit boundary: 1653 grey pixels take 1653 bytes, rounded to (13224 +
    // 31) / 32 × 4 = 1656; 400 black and white pixels take 50 bytes, rounded to 52.
    const LONG stride = (h->biWidth * bits + 31) / 32 * 4;
    EXPECT_EQ(h->biSizeImage, static_cast<DWORD>(stride * h->biHeight));
    EXPECT_EQ(info.PixelType, pixelType);
    EXPECT_EQ(info.BitsPerPixel, bits);
    EXPECT_EQ(info.ImageWidth, h->biWidth);
    EXPECT_EQ(info.ImageLength, h->biHeight);
}

TW_FIX32 Fix(double v)
{
    // Scales to units of 1/65536, rounding half away from zero; the upper 16 bits become Whole and
    // the lower Frac. 0.5 gives 32768, so Whole 0 and Frac 32768; 300 gives Whole 300, Frac 0.
    TW_INT32 n = static_cast<TW_INT32>(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(n >> 16);
    f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
    return f;
}

// The progress window of the source (the dialog holding the bar 1026) on this thread, if any.
HWND ProgressWindow()
{
    struct Search {
        static BOOL CALLBACK Each(HWND w, LPARAM out)
        {
            // Returning FALSE stops EnumThreadWindows at the first window that has item 1026; only
            // this thread's top-level windows are visited.
            if (!GetDlgItem(w, 1026)) return TRUE;
            *reinterpret_cast<HWND*>(out) = w;
            return FALSE;
        }
    };
    HWND found = nullptr;
    // found stays null when no window matches.
    EnumThreadWindows(GetCurrentThreadId(), Search::Each, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The package's settings file with one key changed.
std::string WithKey(const std::string& package, const char* section, const char* key, const char* value)
{
    // WritePrivateProfileStringA works only on files, so the text passes through a temporary file;
    // the key is changed where present and added, with its section if needed, where not. Calls
    // nest to change several keys.
    char path[MAX_PATH];
    GetTempPathA(sizeof path, path);
    strcat(path, "px_withkey.ini");
    WriteWhole(path, package);
    WritePrivateProfileStringA(section, key, value, path);
    std::string text = ReadWhole(path);
    DeleteFileA(path);
    return text;
}

TEST_F(InstalledSource, AnUnusableSettingsFileScansWithThePackagesValues)
{
    const std::string package = ReadWhole(PX_PACKAGE_INI);
    TW_IMAGEINFO info = {};
    // The package's own page: grey, 8 bits, 1680 by 2340 at 200 dpi.
    const std::string reference = ScanNative(&info);
    ExpectConsistent(reference, info, 1);
    EXPECT_EQ(info.ImageWidth, 1680);
    EXPECT_EQ(info.ImageLength, 2340);

    std::string binary;
    // 4096 bytes that are not text, derived from i so every run writes the same file.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) >> 3);
    // Both PictureType and pixelType are set to 0 for the black-and-white reference.
    const std::string bwPackage = WithKey(WithKey(package, "Scan Settings", "PictureType", "0"), "Scan Settings",
                                          "pixelType", "0");
    // A text of "-" stands for deleting the file; an expected "bw" is resolved at comparison time,
    // because bwReference is only scanned after the table is built.
    struct Case {
        const char* name;
        std::string text;  // "-": no file
        std::string expected;
        int pixelType;
    } cases[] = {
        {"no file", "-", reference, 1},
        {"empty file", "", reference, 1},
        {"binary file", binary, reference, 1},
        {"only the section headings", "[Scan Settings]\r\n[AreaInPixel]\r\n[IMAGE]\r\n", reference, 1},
        {"bit depth 48 over grey", WithKey(package, "Scan Settings", "bitDepth", "48"), reference, 1},
        {"bit depth 16 over grey", WithKey(package, "Scan Settings", "bitDepth", "16"), reference, 1},
        {"picture type colour, pixel type grey", WithKey(package, "Scan Settings", "PictureType", "2"), reference, 1},
        {"resolution 250", WithKey(package, "Scan Settings", "res", "250"), reference, 1},
        {"width 0", WithKey(package, "AreaInPixel", "widthInPixel", "0"), reference, 1},
        {"height in letters", WithKey(package, "AreaInPixel", "heightInPixel", "tall"), reference, 1},
        {"gamma 0", WithKey(package, "RCURVE", "GAMMA", "0"), reference, 1},
        {"black and white, picture type grey",
         WithKey(WithKey(package, "Scan Settings", "pixelType", "0"), "Scan Settings", "bitDepth", "24"), "bw", 0},
    };
    // Scanned before the loop so the last case can be compared with it.
    std::string bwReference;
    {
        Reopen(bwPackage.c_str());
        bwReference = ScanNative(&info);
        ExpectConsistent(bwReference, info, 0);
    }
    // Each case must give the same page as its reference: the grey cases, with missing, unreadable
    // or changed keys, must scan exactly like the package file, and a pixelType of 0 must scan
    // like the black-and-white reference whatever bitDepth says.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen(c.text == "-" ? nullptr : c.text.c_str());
        const std::string page = ScanNative(&info);
        ExpectConsistent(page, info, c.pixelType);
        EXPECT_TRUE(page == (c.expected == "bw" ? bwReference : c.expected)) << "the page differs from its reference";
    }
}

// One value an application negotiates: a 16-bit item, a FIX32 or a frame.
struct Negotiated {
    // The capability identifier and the TWAIN item type sent with it.
    TW_UINT16 cap;
    TW_UINT16 type;
    double value;      // TWTY_UINT16, TWTY_INT16, TWTY_BOOL or TWTY_FIX32
    double frame[4];   // TWTY_FRAME: left, top, right, bottom
};

// For 16-bit items and FIX32 values; the frame stays zero.
Negotiated Value(TW_UINT16 cap, TW_UINT16 type, double value) { return {cap, type, value, {0, 0, 0, 0}}; }
// Always ICAP_FRAMES, in inches: left, top, right, bottom.
Negotiated Frame(double l, double t, double r, double b) { return {ICAP_FRAMES, TWTY_FRAME, 0, {l, t, r, b}}; }

// One key to change in a copy of the package file through WithKey.
struct Key {
    const char* section;
    const char* key;
    const char* value;
};

TEST_F(InstalledSource, WhatAnApplicationSetsIsWhatItsPageIs)
{
    // Each page scanned after negotiating equals, byte for byte, the same sheet scanned
    // from a settings file that holds the equivalent values.
    const std::string package = ReadWhole(PX_PACKAGE_INI);
    const Key bw[] = {{"Scan Settings", "PictureType", "0"}, {"Scan Settings", "pixelType", "0"},
                      {"Scan Settings", "bitDepth", "1"}};
    const Key colour[] = {{"Scan Settings", "PictureType", "2"}, {"Scan Settings", "pixelType", "2"},
                          {"Scan Settings", "bitDepth", "24"}};
    struct Case {
        const char* name;
        std::vector<Negotiated> sets;
        std::vector<Key> file;
        // The pixel type, resolution and size the negotiated page must report.
        int pixelType, resolution, width, height;
    } cases[] = {
        {"black and white, 200 dpi", {Value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW)}, {bw[0], bw[1], bw[2]}, 0, 200, 1680,
         2340},
        {"black and white, 300 dpi, threshold 100",
         {Value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), Value(ICAP_XRESOLUTION, TWTY_FIX32, 300), Value(ICAP_THRESHOLD, TWTY_FIX32, 100)},
         {bw[0], bw[1], bw[2], {"Scan Settings", "res", "300"}, {"AreaInPixel", "widthInPixel", "2520"},
          {"AreaInPixel", "heightInPixel", "3510"}, {"IMAGE", "BlackWhite", "100"}},
         0, 300, 2520, 3510},
        {"grey, 300 dpi", {Value(ICAP_YRESOLUTION, TWTY_FIX32, 300)},
         {{"Scan Settings", "res", "300"}, {"AreaInPixel", "widthInPixel", "2520"},
          {"AreaInPixel", "heightInPixel", "3510"}},
         1, 300, 2520, 3510},
        {"colour, 200 dpi, a frame",
         {Value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), Frame(1, 1, 3, 2)},
         {colour[0], colour[1], colour[2], {"AreaInPixel", "xPosInPixel", "200"}, {"AreaInPixel", "yPosInPixel", "200"},
          {"AreaInPixel", "widthInPixel", "400"}, {"AreaInPixel", "heightInPixel", "200"}},
         2, 200, 400, 200},
        {"colour, a frame, then 300 dpi: the frame stays in inches",
         {Value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), Frame(0.5, 1, 4.5, 4),
          Value(ICAP_XRESOLUTION, TWTY_FIX32, 300)},
         {colour[0], colour[1], colour[2], {"Scan Settings", "res", "300"}, {"AreaInPixel", "xPosInPixel", "150"},
          {"AreaInPixel", "yPosInPixel", "300"}, {"AreaInPixel", "widthInPixel", "1200"},
          {"AreaInPixel", "heightInPixel", "900"}},
         2, 300, 1200, 900},
        {"black and white, 400 dpi", {Value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), Value(ICAP_XRESOLUTION, TWTY_FIX32, 400)},
         {bw[0], bw[1], bw[2], {"Scan Settings", "res", "400"}, {"AreaInPixel", "widthInPixel", "3360"},
          {"AreaInPixel", "heightInPixel", "4680"}},
         0, 400, 3360, 4680},
        {"colour, a frame, then 400 dpi", {Value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), Frame(0.5, 1, 4.5, 4),
          Value(ICAP_YRESOLUTION, TWTY_FIX32, 400)},
         {colour[0], colour[1], colour[2], {"Scan Settings", "res", "400"}, {"AreaInPixel", "xPosInPixel", "200"},
          {"AreaInPixel", "yPosInPixel", "400"}, {"AreaInPixel", "widthInPixel", "1600"},
          {"AreaInPixel", "heightInPixel", "1200"}},
         2, 400, 1600, 1200},
        {"grey, 600 dpi, then a frame", {Value(ICAP_XRESOLUTION, TWTY_FIX32, 600), Frame(1, 1, 3, 2)},
         {{"Scan Settings", "res", "600"}, {"AreaInPixel", "xPosInPixel", "600"}, {"AreaInPixel", "yPosInPixel", "600"},
          {"AreaInPixel", "widthInPixel", "1200"}, {"AreaInPixel", "heightInPixel", "600"}},
         1, 600, 1200, 600},
        {"grey, brightness 200 and contrast 300",
         {Value(ICAP_BRIGHTNESS, TWTY_FIX32, 200), Value(ICAP_CONTRAST, TWTY_FIX32, 300)},
         {{"RCURVE", "Light", "51"}, {"GCURVE", "Light", "51"}, {"BCURVE", "Light", "51"},
          {"RCURVE", "Contrast", "71"}, {"GCURVE", "Contrast", "71"}, {"BCURVE", "Contrast", "71"}},
         1, 200, 1680, 2340},
        {"grey, A4", {Value(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4LETTER)},
         {{"AreaInPixel", "widthInPixel", "1653"}, {"AreaInPixel", "heightInPixel", "2338"}}, 1, 200, 1653, 2338},
    };
    // Each case scans twice, first from a file holding the equivalent keys, then from the package
    // file after negotiating, and the pages must be identical. Sizes scale from 1680 by 2340 at
    // 200 dpi: 2520 by 3510 at 300, 3360 by 4680 at 400. A frame converts at the final resolution:
    // 0.5, 1, 4.5, 4 inches at 300 dpi gives x 150, y 300, 1200 by 900.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = package;
        for (const Key& k : c.file) file = WithKey(file, k.section, k.key, k.value);
        Reopen(file.c_str());
        TW_IMAGEINFO info = {};
        const std::string reference = ScanNative(&info);
        ExpectConsistent(reference, info, c.pixelType);

        // Back to the package file so negotiation starts from its values, not from the reference
        // file just scanned.
        Reopen(package.c_str());
        for (const Negotiated& n : c.sets) {
            TW_UINT16 rc;
            if (n.type == TWTY_FRAME) {
                TW_FRAME f = {Fix(n.frame[0]), Fix(n.frame[1]), Fix(n.frame[2]), Fix(n.frame[3])};
                rc = SetCapability(n.cap, n.type, &f, sizeof f);
            } else if (n.type == TWTY_FIX32) {
                TW_FIX32 f = Fix(n.value);
                rc = SetCapability(n.cap, n.type, &f, sizeof f);
            } else {
                // The 16-bit value is widened to 32 bits and sent as four bytes, filling the
                // container's Item field; on little-endian Windows its low half comes first.
                TW_UINT32 item = static_cast<TW_UINT16>(static_cast<int>(n.value));
                rc = SetCapability(n.cap, n.type, &item, sizeof item);
            }
            EXPECT_EQ(rc, TWRC_SUCCESS) << "capability " << n.cap;
        }
        const std::string page = ScanNative(&info);
        ExpectConsistent(page, info, c.pixelType);
        // Only the whole part is checked; the "grey, 300 dpi" case sets only ICAP_YRESOLUTION yet
        // expects an XResolution of 300.
        EXPECT_EQ(info.XResolution.Whole, c.resolution);
        EXPECT_EQ(info.ImageWidth, c.width);
        EXPECT_EQ(info.ImageLength, c.height);
        EXPECT_TRUE(page == reference) << "the page differs from the one scanned with the equivalent settings";
    }
}

TEST_F(InstalledSource, ANegotiatedResolutionLeavesTheFileConsistentForTheNextSession)
{
    // 300 dpi set in one session; the next one, which negotiates nothing, still scans the
    // whole page: the settings window's keys were rescaled with the resolution.
    TW_FIX32 res300 = Fix(300);
    ASSERT_EQ(SetCapability(ICAP_XRESOLUTION, TWTY_FIX32, &res300, sizeof res300), TWRC_SUCCESS);
    // The argument is read before Reopen runs, so it holds the file as the source left it after
    // MSG_SET while still open; closing and reopening then puts exactly that text back.
    Reopen(ReadWhole(ini).c_str());
    TW_USERINTERFACE ui = {FALSE, FALSE, window};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    Pump();
    TW_IMAGEINFO info = {};
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.XResolution.Whole, 300);
    // 300 dpi over the package's whole page: 1680 × 1.5 = 2520, 2340 × 1.5 = 3510.
    EXPECT_EQ(info.ImageWidth, 2520);
    EXPECT_EQ(info.ImageLength, 3510);
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

TEST_F(InstalledSource, TransferCountIndicatorsAndRefusals)
{
    // One page asked for, no progress shown: the second sheet stays in the feeder.
    TW_UINT16 one = 1, off = FALSE;
    // The TWTY_INT16 value travels in a TW_UINT16; both are two bytes.
    ASSERT_EQ(SetCapability(CAP_XFERCOUNT, TWTY_INT16, &one, sizeof one), TWRC_SUCCESS);
    ASSERT_EQ(SetCapability(CAP_INDICATORS, TWTY_BOOL, &off, sizeof off), TWRC_SUCCESS);
    // Two sheets again, so the count of one, not an empty feeder, must end the batch.
    ASSERT_EQ(configure("pages=@test,@test;sleep=fast"), 1);
    TW_USERINTERFACE ui = {FALSE, FALSE, window};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_EQ(Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
    // Indicators are off, so no progress dialog may exist either before or after the transfer.
    EXPECT_EQ(ProgressWindow(), nullptr);
    EXPECT_EQ(NativePage(), std::make_pair(1680, 2340));
    EXPECT_EQ(ProgressWindow(), nullptr);
    TW_PENDINGXFERS pending = {};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // No pending transfer although a sheet remains puts the session in state 5, so the next
    // transfer is out of sequence.
    EXPECT_EQ(pending.Count, 0) << "the application asked for one page";
    TW_UINTPTR handle = 0;
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_SEQERROR);

    // Values change only in state 4.
    TW_UINT16 bwType = TWPT_BW;
    // In state 5 MSG_SET of a capability is refused with TWCC_SEQERROR.
    EXPECT_EQ(SetCapability(ICAP_PIXELTYPE, TWTY_UINT16, &bwType, sizeof bwType), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_SEQERROR);
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    // Back in state 4, the pending count again reflects the feeder.
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 1) << "the second sheet is still in the feeder";

    // A value the scan cannot take is refused and leaves the file alone; one outside a
    // range is replaced by the nearest.
    TW_FIX32 res150 = Fix(150), brightness = Fix(5000);
    // 150 dpi is refused outright, and the file keeps the package's 200.
    EXPECT_EQ(SetCapability(ICAP_XRESOLUTION, TWTY_FIX32, &res150, sizeof res150), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_BADVALUE);
    EXPECT_EQ(GetPrivateProfileIntA("Scan Settings", "res", 0, ini.c_str()), 200);
    // TWRC_CHECKSTATUS reports that a different value than the one sent was stored; the file then
    // holds 255 for Light.
    EXPECT_EQ(SetCapability(ICAP_BRIGHTNESS, TWTY_FIX32, &brightness, sizeof brightness), TWRC_CHECKSTATUS);
    EXPECT_EQ(GetPrivateProfileIntA("RCURVE", "Light", 0, ini.c_str()), 255);
    TW_UINT16 rotated = TWOR_ROT90;
    // A rotated orientation is refused as a bad value.
    EXPECT_EQ(SetCapability(ICAP_ORIENTATION, TWTY_UINT16, &rotated, sizeof rotated), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_BADVALUE);
}

}  // namespace
