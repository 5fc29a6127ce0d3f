// The scanner's replies as the fuzzer chooses them: the virtual scanner
// answers, but any read of a pipe may instead fail, deliver nothing, deliver
// less than the scanner sent, or deliver bytes of the fuzzer's (status records
// with any state, error and announced block size; replies and blocks out of
// order). The device library's operations run in the order the input gives,
// pages read into buffers of exactly the size the page still owes.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "scan_lib.h"
#include "scripted_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    pxfuzz::ScriptedHost host(&in);
    // A small page in one of the twelve resolution and type combinations.
    const int resolutions[] = {200, 300, 400, 600};
    const int res = resolutions[in.ConsumeIntegralInRange(0, 3)];
    const int type = in.ConsumeIntegralInRange(0, 2);
    const int width = in.ConsumeIntegralInRange(1, 90), height = in.ConsumeIntegralInRange(1, 120);
    const std::string config = "pages=@test:120x160,@test:120x160;block=" +
                               std::to_string(in.ConsumeIntegralInRange(1, 40)) +
                               ";calib=" + std::to_string(in.ConsumeIntegralInRange(0, 4)) + "," +
                               std::to_string(in.ConsumeIntegralInRange(0, 4)) +
                               (in.ConsumeBool() ? ";state=calibready" : "");
    std::string err;
    pxfuzz::Check(host.model.Configure(config, &err), "model configuration");
    host.api = pxtest::RealPixResize();
    host.Set("Scan Settings", "res", res);
    host.Set("Scan Settings", "pixelType", type);
    host.Set("Scan Settings", "bitDepth", type == 2 ? 24 : type == 1 ? 8 : 1);
    host.Set("AreaInPixel", "widthInPixel", width);
    host.Set("AreaInPixel", "heightInPixel", height);
    host.Set("PICADJUST", "ScanChannel", in.ConsumeIntegralInRange(0, 2));
    host.Set("IMAGE", "Insert", in.ConsumeIntegralInRange(0, 2));
    host.Set("IMAGE", "BlackWhite", in.ConsumeIntegralInRange(0, 3));
    host.Set("RCURVE", "GAMMA", 10);

    pxscan::ScanLib lib(&host);
    const int32_t fields[12] = {0, 0, 0, 0, type, type == 2 ? 24 : type == 1 ? 8 : 1, res, 0, 0, width, height, 0};
    pxscan::ScanSetScanParams(lib, fields, pxfuzz::IgnoreNotify);
    for (int op = 0; op < 200 && in.remaining_bytes(); ++op) {
        switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0:
        case 1:
            pxscan::ScanStart(lib);
            break;
        case 2: pxscan::ScanAbort(lib); break;
        case 3: pxscan::ScanStop(lib); break;
        case 4: pxscan::IsPaperEmpty(lib); break;
        case 5: {
            DeviceStatus st;
            pxscan::GetBSStatus(lib, &st);
            pxscan::GetDevStatus(lib, &st);
            pxscan::ScanPaperEmpty(lib);
            break;
        }
        case 6: pxscan::ScanCalibration(lib, in.ConsumeBool()); break;
        case 7: {
            std::unique_ptr<char[]> text(new char[16]);
            if (pxscan::GetFWVersion(lib, text.get())) pxfuzz::Check(strlen(text.get()) <= 15, "firmware text");
            break;
        }
        case 8: {
            std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(0, 40));
            pxscan::UpdataOnline(lib, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
            break;
        }
        default: {
            // ScanRead into a buffer of exactly what the page still owes.
            const int32_t total = lib.info.imageBytes, done = lib.info.bytesTransferred;
            pxfuzz::Check(done >= 0 && done <= total, "bytes transferred within the page");
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(total - done) + 1]);
            uint32_t n = 0;
            pxscan::ScanRead(lib, buffer.get(), &n, op & 1);
            pxfuzz::Check(n <= uint32_t(total - done), "a read within what the page owes");
        }
        }
    }
    pxscan::ScanStop(lib);
    pxscan::ReleasePixResize(lib);
    return 0;
}
