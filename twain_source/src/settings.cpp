// The settings file "PX-4470R.ini" as the data source sees it: read at MSG_OPENDS to
// seed the capabilities and the device library, written by DAT_IMAGELAYOUT / MSG_SET,
// and the "Smooth" key of the native transfer.
#include <stdio.h>

#include "ds_core.h"
#include "px/settings_path.h"
#include "px/settings_profile.h"
#include "source_internal.h"

namespace {

const char kAreaInPixel[] = "AreaInPixel";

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

    // Key by key, with the package's values for missing or unusable keys, as the device
    // library reads them at scan start: what the capabilities report is what the scan produces.
    ScanParams p = SettingsAtOpen(px::ProfileReader(path));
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

void SettingsApplyCapability(TW_UINT16 cap)
{
    char path[MAX_PATH];
    if (!px::SettingsFilePath(path, sizeof path, false)) return;
    const px::ProfileReader file(path);
    const std::vector<SettingWrite> writes = SettingsForCapability(cap, file);
    if (writes.empty()) return;
    for (const SettingWrite& w : writes) WriteInt(path, w.section, w.key, w.value);
    // The record the image information is answered from, as the scan will reload it.
    ScanParams p = px::ReadScanParams(file);
    TwainSetScanParams(p.left, p.top, p.right, p.bottom, p.pixelType, p.bitDepth, p.resolution, p.xPosInPixel,
                       p.yPosInPixel, p.widthInPixel, p.heightInPixel, 0);
}

bool SettingsReadSmooth(int* value)
{
    char path[MAX_PATH];
    if (!px::SettingsFilePath(path, sizeof path, false)) return false;
    *value = px::ReadSetting(px::ProfileReader(path), "IMAGE", "Smooth");
    return true;
}
