// The settings keys the data source reads at MSG_OPENDS: they seed the current
// resolution, pixel type, bit depth, units and supported size, and make the
// record pushed to the device library.
#include "ds_core.h"

namespace {
const char kScanSettings[] = "Scan Settings";
const char kAreaInPixel[] = "AreaInPixel";
}  // namespace

ScanParams SettingsAtOpen(SettingsReader& in)
{
    int res = in.ReadInt(kScanSettings, "res");
    SetCurrentResolution(static_cast<float>(res));

    int pictureType = in.ReadInt(kScanSettings, "PictureType");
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

    int unit = in.ReadInt(kScanSettings, "Unit");
    SetCurrentUnits(static_cast<TW_UINT16>(unit == 2 ? TWUN_PIXELS : unit));

    int paperType = in.ReadInt(kScanSettings, "PaperType");
    SetCurrentSupportedSize(static_cast<TW_UINT16>(paperType > 1 ? paperType + 1 : paperType));

    ScanParams p;
    p.left = in.ReadInt("RECT", "LEFT");
    p.right = in.ReadInt("RECT", "RIGHT");
    p.top = in.ReadInt("RECT", "TOP");
    p.bottom = in.ReadInt("RECT", "BOTTOM");
    p.pixelType = pixelType;
    p.bitDepth = bitDepth;
    p.resolution = res;
    const bool applicationWindow = in.ReadInt(kAreaInPixel, "Flag") == 1;
    p.xPosInPixel = in.ReadInt(kAreaInPixel, applicationWindow ? "xPosInPixel1" : "xPosInPixel");
    p.yPosInPixel = in.ReadInt(kAreaInPixel, applicationWindow ? "yPosInPixel1" : "yPosInPixel");
    p.widthInPixel = in.ReadInt(kAreaInPixel, applicationWindow ? "widthInPixel1" : "widthInPixel");
    p.heightInPixel = in.ReadInt(kAreaInPixel, applicationWindow ? "heightInPixel1" : "heightInPixel");
    p.scanChannel = 0;  // the device library reloads it from the file at scan start
    return p;
}
