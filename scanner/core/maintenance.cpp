// Calibration, paper and device status, firmware text and firmware download.
#include <string.h>

#include "scan_lib.h"

namespace pxscan {

enum { kCalibrationReplyBytes = 19, kFirmwareTextBytes = 15 };
// A calibration takes well under a minute; a scanner that still reports it
// running after this many 3-second rounds (5 minutes) has stopped answering.
enum { kCalibrationRounds = 100 };

int ScanCalibration(ScanLib& s, int mode)
{
    ScanHost& h = *s.host;
    DeviceStatus st;
    if (!OpenDevice(s) || !UsbReadStatus(h, s.pipes, &st)) return 10;
    SendSetOpticalMode(h, s.pipes, mode ? kMode200 : kMode400);
    if (st.state != PX_STATE_CALIBRATION_READY) return 3;
    if (!SendStartCalibration(h, s.pipes)) return 10;
    for (int round = 0; round < kCalibrationRounds; ++round) {
        h.Sleep(3000);
        uint8_t reply[kCalibrationReplyBytes];
        if (!SendCalibrationState(h, s.pipes)) return 10;
        if (!UsbReadReply(h, s.pipes, kCalibrationReplyBytes, reply)) return 10;
        uint8_t state = reply[kCalibrationReplyBytes - 1];
        if (state == 0 || state == 3) continue;  // still running
        if (state == 2) return 1;                // rejected; the device stays open
        UsbClose(h, s.pipes);
        return 0;
    }
    return 10;
}

int IsPaperEmpty(ScanLib& s)
{
    ScanHost& h = *s.host;
    if (s.abortFlag || !OpenDevice(s)) return 1;
    for (int i = 0; i < 50; ++i) {
        DeviceStatus st;
        if (!UsbReadStatus(h, s.pipes, &st)) break;
        if (st.state & PX_STATE_PAPER_READY) {
            UsbClose(h, s.pipes);
            return 0;
        }
        if ((st.state & PX_STATE_ERROR) &&
            (st.error & (PX_ERROR_COVER_OPEN | PX_ERROR_PAPER_JAM)))
            break;
        h.Sleep(10);
    }
    UsbClose(h, s.pipes);
    return 1;
}

int ScanPaperEmpty(ScanLib& s)
{
    DeviceStatus st;
    return PageStatus(s, &st) ? 0 : 1;
}

int GetBSStatus(ScanLib& s, DeviceStatus* out)
{
    // The caller sizes its next ScanRead by what is announced here (nothing when the read fails).
    bool ok = PageStatus(s, out);
    s.announced = true;
    s.announcedBytes = ok ? out->available : 0;
    return ok ? 1 : 0;
}

int GetDevStatus(ScanLib& s, DeviceStatus* out)
{
    ScanHost& h = *s.host;
    if (!OpenDevice(s)) {
        memset(out, 0, sizeof *out);
        return 1;
    }
    if (!UsbReadStatus(h, s.pipes, out)) return 1;
    UsbClose(h, s.pipes);
    return 0;
}

int GetFWVersion(ScanLib& s, char* text)
{
    ScanHost& h = *s.host;
    if (!OpenDevice(s)) return 0;
    uint8_t reply[kFirmwareTextBytes + 1] = {0};
    if (!SendFirmwareVersion(h, s.pipes)) return 0;
    if (!UsbReadReply(h, s.pipes, kFirmwareTextBytes, reply)) return 0;
    UsbClose(h, s.pipes);
    memcpy(text, reply, sizeof reply);  // 15 bytes and the terminator
    return 1;
}

int UpdataOnline(ScanLib& s, const uint8_t* data, int length)
{
    ScanHost& h = *s.host;
    if (!OpenDevice(s)) return 0;
    bool ok = length >= 0 && UsbWriteCommand(h, s.pipes, data, uint32_t(length));
    UsbClose(h, s.pipes);
    return ok ? 1 : 0;
}

}  // namespace pxscan
