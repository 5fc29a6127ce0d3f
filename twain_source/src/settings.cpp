// The settings file "PX-4470R.ini" as the data source sees it: read at MSG_OPENDS to
// seed the capabilities and the device library, written by DAT_IMAGELAYOUT / MSG_SET,
// and the "Smooth" key of the native transfer.
#include <stdio.h>

#include "ds_core.h"
#include "px/settings_path.h"
#include "source_internal.h"

namespace {

const char kScanSettings[] = "Scan Settings";
const char kAreaInPixel[] = "AreaInPixel";

int ReadInt(const char* path, const char* section, const char* key)
{
    return static_cast<int>(GetPrivateProfileIntA(section, key, 0, path));
}

void WriteInt(const char* path, const char* section, const char* key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    WritePrivateProfileStringA(section, key, text, path);
}

}  // namespace

int LoadSettingsAtOpen()
{
    char path[MAX_PATH];
    if (!px::SettingsFilePath(path, sizeof path, true)) return 0;
    // A read-only, hidden or system file is made an ordinary one again.
    SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE);
    WritePrivateProfileStringA(kAreaInPixel, "Flag", "0", path);

    int res = ReadInt(path, kScanSettings, "res");
    SetCurrentResolution(static_cast<float>(res));

    int pictureType = ReadInt(path, kScanSettings, "PictureType");
    int pixelType = 2, bitDepth = 24;
    if (pictureType == 0) {
        pixelType = 0;
        bitDepth = 1;
    } else if (pictureType == 1) {
        pixelType = 1;
        bitDepth = 8;
    }
    SetCurrentBitDepth(static_cast<TW_UINT16>(bitDepth), static_cast<TW_UINT16>(pixelType));
    SetCurrentPixelType(static_cast<TW_UINT16>(pixelType));

    int unit = ReadInt(path, kScanSettings, "Unit");
    SetCurrentUnits(static_cast<TW_UINT16>(unit == 2 ? TWUN_PIXELS : unit));

    int paperType = ReadInt(path, kScanSettings, "PaperType");
    SetCurrentSupportedSize(static_cast<TW_UINT16>(paperType > 1 ? paperType + 1 : paperType));

    ScanParams p;
    p.left = ReadInt(path, "RECT", "LEFT");
    p.right = ReadInt(path, "RECT", "RIGHT");
    p.top = ReadInt(path, "RECT", "TOP");
    p.bottom = ReadInt(path, "RECT", "BOTTOM");
    p.pixelType = pixelType;
    p.bitDepth = bitDepth;
    p.resolution = res;
    const bool applicationWindow = ReadInt(path, kAreaInPixel, "Flag") == 1;
    p.xPosInPixel = ReadInt(path, kAreaInPixel, applicationWindow ? "xPosInPixel1" : "xPosInPixel");
    p.yPosInPixel = ReadInt(path, kAreaInPixel, applicationWindow ? "yPosInPixel1" : "yPosInPixel");
    p.widthInPixel = ReadInt(path, kAreaInPixel, applicationWindow ? "widthInPixel1" : "widthInPixel");
    p.heightInPixel = ReadInt(path, kAreaInPixel, applicationWindow ? "heightInPixel1" : "heightInPixel");
    p.scanChannel = 0;  // the device library reloads it from the file at scan start
    TwainSetScanParams(p.left, p.top, p.right, p.bottom, p.pixelType, p.bitDepth, p.resolution, p.xPosInPixel,
                       p.yPosInPixel, p.widthInPixel, p.heightInPixel, p.scanChannel);
    return 1;
}

void SettingsWriteLayoutWindow(int x, int y, int width, int height)
{
    char path[MAX_PATH];
    if (!px::SettingsFilePath(path, sizeof path, false)) return;
    WritePrivateProfileStringA(kAreaInPixel, "Flag", "1", path);
    WriteInt(path, kAreaInPixel, "xPosInPixel1", x);
    WriteInt(path, kAreaInPixel, "yPosInPixel1", y);
    WriteInt(path, kAreaInPixel, "widthInPixel1", width);
    WriteInt(path, kAreaInPixel, "heightInPixel1", height);
}

bool SettingsReadSmooth(int* value)
{
    char path[MAX_PATH];
    if (!px::SettingsFilePath(path, sizeof path, false)) return false;
    *value = ReadInt(path, "IMAGE", "Smooth");
    return true;
}
