// Any bytes as a firmware file: the settings window's check and the pieces it
// sends, each through the device library's download to the virtual scanner.
// What reaches the scanner's command pipe must be the file, whole and in order.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "model_host.h"
#include "scan_lib.h"
#include "ui_core.h"

namespace {

// Records what is written to the command pipe.
class RecordingHost : public pxtest::ModelHost {
public:
    std::vector<uint8_t> sent;
    bool Write(pxscan::DevHandle h, const void* b, uint32_t n, uint32_t* done) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(b);
        sent.insert(sent.end(), p, p + n);
        return model.Write(h, b, n, done);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file as the window holds it: a block of exactly its size.
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    memcpy(file.get(), data, size);
    if (!pxui::IsFirmwareImage(file.get(), size)) return 0;
    RecordingHost host;
    pxscan::ScanLib lib(&host);
    size_t next = 0;
    for (const pxui::Chunk& c : pxui::FirmwareChunks(size)) {
        pxfuzz::Check(c.offset == next && c.length <= size - c.offset, "pieces follow each other within the file");
        next = c.offset + c.length;
        pxfuzz::Check(pxscan::UpdataOnline(lib, file.get() + c.offset, int(c.length)) == 1, "download");
    }
    pxfuzz::Check(next == size, "pieces cover the file");
    pxfuzz::Check(host.sent.size() == size && memcmp(host.sent.data(), data, size) == 0, "the scanner got the file");
    pxfuzz::Check(host.model.OpenHandles() == 0, "device closed after the download");
    return 0;
}
