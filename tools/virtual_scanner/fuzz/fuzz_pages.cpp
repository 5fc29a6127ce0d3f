// What the virtual scanner is given: BMP files of any header and size (read,
// then fed as a sheet and scanned through the device library), and
// configuration texts (parsed; applied when their pages are generated ones
// of a modest size).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "model_host.h"
#include "scan_lib.h"
#include "vscan/model.h"

namespace {

// The picture fed as a sheet and scanned at 200 dpi (grey or colour by the
// picture's width), a window over the whole picture and a little beyond.
void ScanPicture(const vscan::Image& img)
{
    pxtest::ModelHost host;
    host.model.SetPages({img});
    const int type = img.width % 2 ? 1 : 2;
    const int w = std::min(img.width + 3, 400), h = std::min(img.height + 2, 400);
    host.Set("Scan Settings", "res", 200);
    host.Set("Scan Settings", "pixelType", type);
    host.Set("Scan Settings", "bitDepth", type == 2 ? 24 : 8);
    host.Set("AreaInPixel", "widthInPixel", w);
    host.Set("AreaInPixel", "heightInPixel", h);
    pxscan::ScanLib lib(&host);
    const int32_t fields[12] = {0, 0, 0, 0, type, type == 2 ? 24 : 8, 200, 0, 0, w, h, 0};
    pxscan::ScanSetScanParams(lib, fields, pxfuzz::IgnoreNotify);
    pxfuzz::Check(pxscan::ScanStart(lib) == 0, "a fed picture starts a page");
    std::unique_ptr<uint8_t[]> page(new uint8_t[size_t(lib.info.imageBytes)]);
    int r = 0;
    for (int call = 0; call < 1000 && r == 0; ++call) {
        uint32_t n = 0;
        r = pxscan::ScanRead(lib, page.get() + lib.info.bytesTransferred, &n, 1);
    }
    pxfuzz::Check(r == 2 && lib.info.bytesTransferred == lib.info.imageBytes, "the whole page arrives");
    pxscan::ScanStop(lib);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        std::unique_ptr<uint8_t[]> file(new uint8_t[size]);
        memcpy(file.get(), data, size);
        vscan::Image img;
        std::string error;
        if (!vscan::DecodeBmp(file.get(), size, "page.bmp", &img, &error)) {
            pxfuzz::Check(!error.empty(), "a refused picture says why");
            return 0;
        }
        pxfuzz::Check(img.width > 0 && img.height > 0 && img.rgb.size() == size_t(img.width) * img.height * 3,
              "picture size");
        if (size_t(img.width) * img.height <= 200000) ScanPicture(img);
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    vscan::Config config;
    std::string error;
    if (!vscan::ParseConfig(text, &config, &error)) return 0;
    for (const std::string& p : config.pages) {
        int w = 0, h = 0;
        if (p == "@test" || sscanf(p.c_str(), "@test:%dx%d", &w, &h) != 2 || int64_t(w) * h > 200000) return 0;
    }
    vscan::Model model;
    pxfuzz::Check(model.Configure(config, &error), "a parsed configuration applies");
    return 0;
}
