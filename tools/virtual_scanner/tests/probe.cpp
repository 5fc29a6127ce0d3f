// A program that knows nothing of the virtual scanner: it loads 4470RScan.dll
// from its own folder and uses it as any scanning program would.
//   vscan_probe.exe EXPECTED_FIRMWARE_TEXT
// Exit code: 0 all as expected, 10+ the step that failed.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "px/scan_records.h"

template <typename F>
F Bind(HMODULE m, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

int main(int argc, char** argv)
{
    HMODULE scan = LoadLibraryA("4470RScan.dll");
    if (!scan) return 10;
    auto getFw = Bind<int (*)(char*)>(scan, "GetFWVersion");
    auto devStatus = Bind<int (*)(DeviceStatus*)>(scan, "GetDevStatus");
    auto start = Bind<int (*)()>(scan, "ScanStart");
    auto read = Bind<int (*)(unsigned char*, unsigned*, int)>(scan, "ScanRead");
    auto stop = Bind<int (*)()>(scan, "ScanStop");
    auto info = Bind<int (*)(ScanInfo*)>(scan, "ScanGetScanInfo");
    char fw[16] = {0};
    if (getFw(fw) != 1) return 11;
    printf("firmware: %s\n", fw);
    if (argc > 1 && strcmp(fw, argv[1]) != 0) return 12;
    DeviceStatus st;
    if (devStatus(&st) != 0 || st.state != 0x08) return 13;
    if (start() != 0) return 14;
    ScanInfo si;
    info(&si);
    std::vector<unsigned char> page(size_t(si.imageBytes));
    int r = 0;
    for (int i = 0; i < 100000 && r == 0; ++i) {
        info(&si);
        unsigned n = 0;
        r = read(page.data() + si.bytesTransferred, &n, 2);
    }
    stop();
    info(&si);
    printf("page: result %d, %d of %d bytes\n", r, si.bytesTransferred, si.imageBytes);
    if (r != 2 || si.bytesTransferred != si.imageBytes) return 15;
    return 0;
}
