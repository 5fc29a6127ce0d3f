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

std::string WindowsDir()
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, sizeof dir);
    return dir;
}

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

void WriteWhole(const std::string& path, const std::string& text)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

template <typename T>
T Proc(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class InstalledSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        ini = WindowsDir() + "\\twain_32\\PX-4470R\\PX-4470R.ini";
        saved = ReadWhole(ini);
        // The package's settings file, as installed (a Unix path through Wine's Z: drive).
        std::string package = ReadWhole(PX_PACKAGE_INI);
        ASSERT_FALSE(package.empty()) << PX_PACKAGE_INI;
        WriteWhole(ini, package);

        vscan = LoadLibraryA("PxVirtualScanner.dll");
        ASSERT_NE(vscan, nullptr);
        configure = Proc<int (*)(const char*)>(vscan, "PxVScanConfigure");
        ASSERT_NE(configure, nullptr);
        ASSERT_EQ(configure("pages=@test,@test;sleep=fast"), 1);

        SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", nullptr);  // the Windows directory's tree
        dsmModule = LoadLibraryA("TWAIN_32.DLL");
        ASSERT_NE(dsmModule, nullptr);
        dsm = Proc<DSMENTRYPROC>(dsmModule, "DSM_Entry");
        window = CreateWindowA("STATIC", "app", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        app.ProtocolMajor = 1;
        app.ProtocolMinor = 7;
        strcpy(app.ProductName, "device test");
        ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window), TWRC_SUCCESS);
        // The first source of the tree whose manufacturer is ours.
        TW_IDENTITY id = {};
        for (TW_UINT16 rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
             rc = dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
            if (strcmp(id.ProductFamily, "TWAIN") == 0 && id.Version.MinorNum == 603) {
                source = id;
                break;
            }
        }
        ASSERT_NE(source.Id, 0u) << "the installed 4470RTwain.ds";
        ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        opened = true;
    }

    void TearDown() override
    {
        if (opened) {
            TW_USERINTERFACE ui = {};
            Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
            dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
        }
        if (dsm) dsm(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window);
        if (window) DestroyWindow(window);
        if (dsmModule) FreeLibrary(dsmModule);
        WriteWhole(ini, saved);
    }

    TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data)
    {
        return dsm(&app, &source, dg, dat, msg, data);
    }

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
        TW_UINT32 handle = 0;
        EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        HGLOBAL bitmap = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(handle));
        if (!bitmap) return {0, 0};
        const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(bitmap));
        std::pair<int, int> size(header->biWidth, header->biHeight);
        GlobalUnlock(bitmap);
        GlobalFree(bitmap);
        return size;
    }

    // Closes the source, puts `text` in place of the settings file (none when null) and
    // opens the source again.
    void Reopen(const char* text)
    {
        ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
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
        EXPECT_EQ(configure("pages=@test;sleep=fast"), 1);
        TW_USERINTERFACE ui = {FALSE, FALSE, window};
        EXPECT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        Pump();
        EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, info), TWRC_SUCCESS);
        TW_UINT32 handle = 0;
        std::string bitmap;
        EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        HGLOBAL block = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(handle));
        if (block) {
            const char* bytes = static_cast<const char*>(GlobalLock(block));
            const BITMAPINFOHEADER* h = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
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

    std::string ini, saved;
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
    layout.Frame = {{1, 0}, {1, 0}, {3, 0}, {2, 0}};
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    EXPECT_EQ(GetPrivateProfileIntA("AreaInPixel", "widthInPixel1", 0, ini.c_str()), 400);

    TW_PENDINGXFERS pending = {};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 1) << "paper in the feeder";

    TW_USERINTERFACE ui = {FALSE, FALSE, window};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_EQ(Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));

    EXPECT_EQ(NativePage(), std::make_pair(400, 200));
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 1) << "the second sheet";
    EXPECT_EQ(NativePage(), std::make_pair(400, 200));
    ASSERT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0) << "the feeder is empty";

    // State 5 now: another transfer is refused.
    TW_UINT32 handle = 0;
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_FAILURE);
    ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);

    // The next open sets Flag back to 0, so the dialog's window counts again.
    ASSERT_EQ(dsm(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    opened = false;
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
    const int bits = pixelType == 0 ? 1 : pixelType == 1 ? 8 : 24;
    EXPECT_EQ(h->biBitCount, bits);
    EXPECT_EQ(h->biClrUsed, bits == 24 ? 0u : 1u << bits);
    const LONG stride = (h->biWidth * bits + 31) / 32 * 4;
    EXPECT_EQ(h->biSizeImage, static_cast<DWORD>(stride * h->biHeight));
    EXPECT_EQ(info.PixelType, pixelType);
    EXPECT_EQ(info.BitsPerPixel, bits);
    EXPECT_EQ(info.ImageWidth, h->biWidth);
    EXPECT_EQ(info.ImageLength, h->biHeight);
}

// The package's settings file with one key changed.
std::string WithKey(const std::string& package, const char* section, const char* key, const char* value)
{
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
    const std::string reference = ScanNative(&info);
    ExpectConsistent(reference, info, 1);
    EXPECT_EQ(info.ImageWidth, 1680);
    EXPECT_EQ(info.ImageLength, 2340);

    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) >> 3);
    const std::string bwPackage = WithKey(WithKey(package, "Scan Settings", "PictureType", "0"), "Scan Settings",
                                          "pixelType", "0");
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
    std::string bwReference;
    {
        Reopen(bwPackage.c_str());
        bwReference = ScanNative(&info);
        ExpectConsistent(bwReference, info, 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen(c.text == "-" ? nullptr : c.text.c_str());
        const std::string page = ScanNative(&info);
        ExpectConsistent(page, info, c.pixelType);
        EXPECT_TRUE(page == (c.expected == "bw" ? bwReference : c.expected)) << "the page differs from its reference";
    }
}

}  // namespace
