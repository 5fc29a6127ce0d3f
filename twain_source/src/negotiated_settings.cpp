// Negotiated capabilities reach the scan through the settings file, as the scan window of
// DAT_IMAGELAYOUT does: the device library reloads its parameters from the file when a scan
// starts. Only what an application sets is written; everything else stays as the settings
// window left it.
#include <math.h>

#include "ds_core.h"

namespace {

const char* const kCurves[] = {"RCURVE", "GCURVE", "BCURVE"};

// Nearest integer; a window of absurd values from the file saturates instead of overflowing.
int Round(double v)
{
    const double r = floor(v + 0.5);
    return r >= 2147483647.0 ? 2147483647 : r <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(r);
}

// TWAIN brightness -1000 … 1000 is the curve's additive offset, -255 … 255 grey levels.
int LightOf(float brightness) { return Round(brightness * 255.0 / 1000.0); }

// TWAIN contrast onto the amplitude of the curve's cosine term (Contrast + 20): 0 keeps the
// settings window's neutral curve, -1000 flattens the page to mid grey (amplitude -128),
// 1000 gives the steepest curve (amplitude 255).
int ContrastOf(float contrast)
{
    return contrast < 0 ? Round(contrast * 148.0 / 1000.0) : Round(contrast * 235.0 / 1000.0);
}

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

const char* const kWindowKeys[2][4] = {
    {"xPosInPixel", "yPosInPixel", "widthInPixel", "heightInPixel"},
    {"xPosInPixel1", "yPosInPixel1", "widthInPixel1", "heightInPixel1"},
};

// The window keys of "AreaInPixel": the settings window's (suffix "") or an application's
// (suffix "1"; a new one is also selected with Flag 1).
void PutWindow(std::vector<SettingWrite>& out, const ScanWindow& w, const char* suffix = "1")
{
    const char* const* keys = kWindowKeys[*suffix ? 1 : 0];
    if (*suffix) out.push_back({"AreaInPixel", "Flag", 1});
    const int values[4] = {w.x, w.y, w.width, w.height};
    for (int i = 0; i < 4; ++i) out.push_back({"AreaInPixel", keys[i], values[i]});
}

void PutCurves(std::vector<SettingWrite>& out, const char* key, int value)
{
    for (const char* section : kCurves) out.push_back({section, key, value});
}

// One window of the file kept in inches at another resolution.
ScanWindow Rescaled(const px::SettingsReader& file, int from, int to, const char* suffix)
{
    const char* const* keys = kWindowKeys[*suffix ? 1 : 0];
    const double f = from > 0 ? static_cast<double>(to) / from : 1.0;
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = Round(px::ReadSetting(file, "AreaInPixel", keys[i]) * f);
    return {v[0], v[1], v[2], v[3]};
}

}  // namespace

std::vector<SettingWrite> SettingsForCapability(TW_UINT16 cap, const px::SettingsReader& file)
{
    std::vector<SettingWrite> out;
    const ScanParams now = px::ReadScanParams(file);
    switch (cap) {
    case ICAP_PIXELTYPE:
    case ICAP_BITDEPTH: {
        const int type = GetCurrentPixelType();
        out.push_back({"Scan Settings", "PictureType", type});
        out.push_back({"Scan Settings", "pixelType", type});
        out.push_back({"Scan Settings", "bitDepth", px::BitDepthOfPixelType(type)});
        break;
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
        // Both windows of the file keep their place and size in inches, so that neither a
        // later session nor the settings window finds a window of the old resolution.
        const int res = Round(GetCurrentResolution());
        out.push_back({"Scan Settings", "res", res});
        for (const char* suffix : {"", "1"}) {
            if (*suffix && px::ReadSetting(file, "AreaInPixel", "Flag") != 1) continue;
            PutWindow(out, Rescaled(file, now.resolution, res, suffix), suffix);
        }
        break;
    }
    case ICAP_SUPPORTEDSIZES: {
        // The settings window's paper index: TWSS_USLETTER 3 and TWSS_USLEGAL 4 are 2 and 3.
        const int paper = GetCurrentSupportedSize();
        out.push_back({"Scan Settings", "PaperType", paper > 2 ? paper - 1 : paper});
        PutWindow(out, FrameToScanWindow(GetCurrentFrame(), static_cast<float>(now.resolution)));
        break;
    }
    case ICAP_FRAMES: PutWindow(out, FrameToScanWindow(GetCurrentFrame(), static_cast<float>(now.resolution))); break;
    case ICAP_THRESHOLD: out.push_back({"IMAGE", "BlackWhite", Round(GetCurrentLevel(ICAP_THRESHOLD))}); break;
    case ICAP_BRIGHTNESS: PutCurves(out, "Light", LightOf(GetCurrentLevel(ICAP_BRIGHTNESS))); break;
    case ICAP_CONTRAST: PutCurves(out, "Contrast", ContrastOf(GetCurrentLevel(ICAP_CONTRAST))); break;
    // Grey levels at or below the shadow are black, at or above the highlight white.
    case ICAP_SHADOW: PutCurves(out, "Shadow", Round(GetCurrentLevel(ICAP_SHADOW))); break;
    case ICAP_HIGHLIGHT: PutCurves(out, "HighLight", 255 - Round(GetCurrentLevel(ICAP_HIGHLIGHT))); break;
    default: break;
    }
    return out;
}

void SeedLevelsFromSettings(const px::SettingsReader& file, int pixelType)
{
    // A colour scan applies all three curves (an application's sets write them alike); grey and
    // black and white apply the one of the scan channel.
    const int channel = px::ReadSetting(file, "PICADJUST", "ScanChannel");
    const char* curve = pixelType != 2 && (channel == 1 || channel == 2) ? kCurves[channel] : kCurves[0];
    const int light = px::ReadSetting(file, curve, "Light");
    const int contrast = px::ReadSetting(file, curve, "Contrast");
    SetCurrentLevel(ICAP_BRIGHTNESS, static_cast<float>(Clamp(Round(light * 1000.0 / 255.0), -1000, 1000)));
    SetCurrentLevel(ICAP_CONTRAST,
                    static_cast<float>(Clamp(Round(contrast * 1000.0 / (contrast < 0 ? 148.0 : 235.0)), -1000, 1000)));
    SetCurrentLevel(ICAP_SHADOW, static_cast<float>(px::ReadSetting(file, curve, "Shadow")));
    SetCurrentLevel(ICAP_HIGHLIGHT, static_cast<float>(255 - px::ReadSetting(file, curve, "HighLight")));
    const int blackWhite = px::ReadSetting(file, "IMAGE", "BlackWhite");
    if (blackWhite < 1 || blackWhite > 5) SetCurrentLevel(ICAP_THRESHOLD, static_cast<float>(blackWhite));
}
