// The settings keys the data source reads at MSG_OPENDS: they seed the current
// resolution, pixel type, bit depth, units and supported size, and make the
// record pushed to the device library. Each key falls back on the package's value
// as the device library's reload does.
#include "ds_core.h"

ScanParams SettingsAtOpen(const px::SettingsReader& in)
{
    ScanParams p = px::ReadScanParams(in);
    SetCurrentResolution(static_cast<float>(p.resolution));
    SetCurrentBitDepth(static_cast<TW_UINT16>(p.bitDepth), static_cast<TW_UINT16>(p.pixelType));
    SetCurrentPixelType(static_cast<TW_UINT16>(p.pixelType));

    int unit = px::ReadSetting(in, "Scan Settings", "Unit");
    SetCurrentUnits(static_cast<TW_UINT16>(unit == 2 ? TWUN_PIXELS : unit));

    int paperType = px::ReadSetting(in, "Scan Settings", "PaperType");
    SetCurrentSupportedSize(static_cast<TW_UINT16>(paperType > 1 ? paperType + 1 : paperType));

    SeedLevelsFromSettings(in, p.pixelType);

    p.scanChannel = 0;  // the device library reloads it from the file at scan start
    return p;
}
