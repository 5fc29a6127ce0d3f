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
        auto configure = Proc<int (*)(const char*)>(vscan, "PxVScanConfigure");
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

    std::string ini, saved;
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

}  // namespace
