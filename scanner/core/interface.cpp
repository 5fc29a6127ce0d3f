// Parameter records, byte counts, capabilities and the message channel.
#include <string.h>

#include "scan_lib.h"

namespace pxscan {

void Notify(ScanLib& s, int code)
{
    if (s.notify) s.notify(code);
}

void Report(ScanLib& s, const char* text)
{
    memset(s.info.message, 0, sizeof s.info.message);
    strncpy(s.info.message, text, sizeof s.info.message - 1);
    Notify(s, 0);
}

// bytesPerLine and imageBytes in wide arithmetic, so that any stored
// parameters give a defined, non-negative result.
static int64_t BytesPerLine(int64_t w, int pixelType)
{
    if (w < 0) w = 0;
    if (pixelType == 1) return ((w + 3) / 4) * 4;
    if (pixelType == 0) return ((w + 31) / 32) * 4;
    return ((3 * w + 3) / 4) * 4;
}

static int32_t ClampInt32(int64_t v)
{
    if (v < 0) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    return int32_t(v);
}

void ComputeByteCounts(ScanLib& s)
{
    int64_t bpl = BytesPerLine(s.params.widthInPixel, s.params.pixelType);
    int64_t h = s.params.heightInPixel < 0 ? 0 : s.params.heightInPixel;
    s.info.bytesPerLine = ClampInt32(bpl);
    s.info.imageBytes = (h != 0 && bpl > INT32_MAX / h) ? INT32_MAX : ClampInt32(bpl * h);
    s.info.bytesTransferred = 0;
}

int ScanSetScanParams(ScanLib& s, const int32_t fields[12], ScanNotifyProc notify)
{
    memcpy(&s.params, fields, sizeof s.params);
    s.notify = notify;
    ComputeByteCounts(s);
    return 0;
}

int ScanGetScanParams(ScanLib& s, ScanParams* out)
{
    memcpy(out, &s.params, sizeof s.params);
    return 0;
}

int ScanGetScanInfo(ScanLib& s, ScanInfo* out)
{
    memcpy(out, &s.info, sizeof s.info);
    return 0;
}

// The capability object's lists: resolutions 200, 300, 400 and 600 (every
// resolution a scan does), and pixel types 0 (1 bit) and 1 (8 bits); colour is
// not offered.
static const int kResolutions[] = {200, 300, 400, 600};
static const int kPixelTypes[] = {0, 1};
static const int kBitDepths[] = {1, 8};
enum { kMaxListEntries = 32768, kMaxWidth = 1680 };

static int CopyList(const int* list, int n, int* values, int* count)
{
    if (n > kMaxListEntries) n = kMaxListEntries;
    for (int i = 0; i < n; ++i) values[i] = list[i];
    *count = n;
    return 0;
}

int ScanGetCapability(ScanLib& s, int capId, int* arg, int* values, int* count)
{
    *count = 0;
    switch (capId) {
    case 0:
    case 1:
        return CopyList(kResolutions, 4, values, count);
    case 2:
        return CopyList(kPixelTypes, 2, values, count);
    case 3:
        for (int i = 0; i < 2; ++i)
            if (arg && *arg == kPixelTypes[i]) return CopyList(&kBitDepths[i], 1, values, count);
        return 1;
    case 4:
        values[0] = kMaxWidth;
        *count = 1;
        return 0;
    case 5: {
        // Height of the longest sheet (2340 lines at 200 dpi) at the current
        // resolution, enlarged by 1.5.
        int r = s.params.resolution;
        if (r != 200 && r != 300 && r != 400 && r != 600) r = 200;
        values[0] = (r * 2340 / 200) * 3 / 2;
        *count = 1;
        return 0;
    }
    default:
        return 1;
    }
}

}  // namespace pxscan
