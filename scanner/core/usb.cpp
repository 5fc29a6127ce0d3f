/*
 * Finds the scanner among the numbered Usbscan device names, opens its command handle and three
 * sub-pipes, and moves bytes over them with write, reply-read and status-read primitives. Each
 * primitive closes and zeroes the handle it used when it fails, so later calls on that pipe fail
 * at the null check until UsbOpen runs again. Commands are built by Encode functions into a caller
 * buffer and returned as a length, where 0 means the arguments could not be encoded. The Send
 * wrappers pair an encoder with UsbWriteCommand and write nothing when the length is 0.
 */
#include "usb.h"

#include <stdio.h>
#include <string.h>

namespace pxscan {

// Progress comes from byte 2 and reserved from byte 3. The block count is little-endian in bytes 4
// to 7, so 00 10 00 00 gives 0x1000 = 4096.
DeviceStatus DecodeStatus(const uint8_t raw[8])
{
    DeviceStatus s;
    s.state = raw[0];
    s.error = raw[1];
    s.reserved = raw[3];
    s.progress = raw[2];
    s.available = uint32_t(raw[4]) | uint32_t(raw[5]) << 8 | uint32_t(raw[6]) << 16 |
                  uint32_t(raw[7]) << 24;
    return s;
}

// Zeroing the caller's handle makes a repeated close harmless. It also marks the pipe as
// unavailable to the null checks in the read and write primitives.
static void CloseOne(ScanHost& host, DevHandle& h)
{
    if (h) {
        host.Close(h);
        h = 0;
    }
}

void UsbClose(ScanHost& host, UsbPipes& p)
{
    CloseOne(host, p.commandPipe);
    CloseOne(host, p.responsePipe);
    CloseOne(host, p.statusPipe);
    CloseOne(host, p.imagePipe);
}

// Reads the device descriptor by ioctl and takes vendor and product as little-endian 16-bit values
// from bytes 0 to 3. A failed ioctl counts as not the scanner.
static bool IsScanner(ScanHost& host, DevHandle h)
{
    uint8_t in[8] = {0};
    uint8_t out[8] = {0};
    uint32_t got = 0;
    if (!host.Ioctl(h, kIoctlGetDeviceDescriptor, in, sizeof in, out, sizeof out, &got))
        return false;
    uint16_t vendor = uint16_t(out[0] | out[1] << 8);
    uint16_t product = uint16_t(out[2] | out[3] << 8);
    return vendor == kVendorId && product == kProductId;
}

// Closes whatever p held first, so a reopen cannot leave old handles behind. The search stops at
// the first matching number from 0 to kMaxDeviceNumber, and non-matching handles are closed. The
// loop test sees found before another snprintf runs, so name still holds the matched device name
// afterwards. If a sub-pipe fails to open, it returns false with the handles opened so far left in
// p.
bool UsbOpen(ScanHost& host, UsbPipes& p)
{
    UsbClose(host, p);
    char name[20];
    bool found = false;
    for (int n = 0; n <= kMaxDeviceNumber && !found; ++n) {
        memset(name, 0, sizeof name);
        // The longest name, \\.\Usbscan99, is 13 characters plus the terminator, inside the
        // 20-byte buffer.
        snprintf(name, sizeof name, "\\\\.\\Usbscan%d", n);
        DevHandle h = host.Open(name);
        if (!h) continue;
        if (IsScanner(host, h)) {
            p.commandPipe = h;
            found = true;
        } else {
            host.Close(h);
        }
    }
    if (!found) return false;

    // Sub-pipes 1, 2 and 3 are named by appending a backslash and a digit to the device name, e.g.
    // \\.\Usbscan0\2 for the status pipe.
    DevHandle* pipes[3] = {&p.responsePipe, &p.statusPipe, &p.imagePipe};
    size_t base = strlen(name);
    for (int i = 0; i < 3; ++i) {
        char pipeName[24];
        memcpy(pipeName, name, base);
        pipeName[base] = '\\';
        pipeName[base + 1] = char('1' + i);
        pipeName[base + 2] = '\0';
        // The image pipe is read ahead of the block being worked on.
        *pipes[i] = i == 2 ? host.OpenForReadAhead(pipeName) : host.Open(pipeName);
        if (!*pipes[i]) return false;
    }
    return true;
}

bool UsbWriteCommand(ScanHost& host, UsbPipes& p, const uint8_t* bytes, uint32_t length)
{
    uint32_t done = 0;
    // A missing command handle and a failed write are handled alike: the handle is closed, so the
    // next command fails at once.
    if (!p.commandPipe || !host.Write(p.commandPipe, bytes, length, &done)) {
        CloseOne(host, p.commandPipe);
        return false;
    }
    host.Sleep(10);
    return true;
}

bool UsbReadReply(ScanHost& host, UsbPipes& p, int length, uint8_t* buffer)
{
    // A non-positive length fails without touching the pipe.
    if (length <= 0) return false;
    uint32_t got = 0;
    bool ok = p.responsePipe && host.Read(p.responsePipe, buffer, uint32_t(length), &got);
    // A read that succeeds with zero bytes is retried once. Anything other than exactly length
    // bytes after that closes the response pipe.
    if (ok && got == 0) ok = host.Read(p.responsePipe, buffer, uint32_t(length), &got);
    if (ok && got == uint32_t(length)) return true;
    CloseOne(host, p.responsePipe);
    return false;
}

bool UsbReadStatus(ScanHost& host, UsbPipes& p, DeviceStatus* status)
{
    // Zeroing first keeps the record all-zero on every failure path.
    memset(status, 0, sizeof *status);
    uint8_t raw[8];
    uint32_t got = 0;
    bool ok = false;
    if (p.statusPipe) {
        // Two reads; only the second counts, so a failed first one does not end the query.
        host.Read(p.statusPipe, raw, sizeof raw, &got);
        // Resetting got makes the size check depend only on the second read.
        got = 0;
        ok = host.Read(p.statusPipe, raw, sizeof raw, &got);
    }
    if (ok && got == sizeof raw) {
        *status = DecodeStatus(raw);
        return true;
    }
    CloseOne(host, p.statusPipe);
    return false;
}

static void PutLe16(uint8_t* out, int v)
{
    // Little-endian split, e.g. 1000 gives E8 03. Callers keep v within 0..65535 through Fits16.
    out[0] = uint8_t(v % 256);
    out[1] = uint8_t(v / 256);
}

static bool Fits16(int v) { return v >= 0 && v < 65536; }

size_t EncodeSetWindow(uint8_t* out, int x, int width, int y, int height)
{
    // Any field outside 0..65535 gives length 0, which Send turns into false without writing.
    if (!Fits16(x) || !Fits16(width) || !Fits16(y) || !Fits16(height)) return 0;
    out[0] = 0x1A;
    out[1] = 0x52;
    PutLe16(out + 2, x);  // x, width, y, height: the scanner's own order
    PutLe16(out + 4, width);
    PutLe16(out + 6, y);
    PutLe16(out + 8, height);
    return 10;
}

size_t EncodeSetColourMode(uint8_t* out, int type, int option)
{
    // type picks a byte pair: 0 gives 0,1; 1 gives 0,8; 2 gives 1,8. A type outside 0..2, or an
    // option other than 0 or 1, encodes nothing.
    static const uint8_t channels[3] = {0, 0, 1};
    static const uint8_t bits[3] = {1, 8, 8};
    if (type < 0 || type > 2 || (option != 0 && option != 1)) return 0;
    out[0] = 0x1A;
    out[1] = 0x53;
    out[2] = channels[type];
    out[3] = bits[type];
    out[4] = uint8_t(option);
    return 5;
}

size_t EncodeSetChannel(uint8_t* out, int channel)
{
    // Any channel outside 0..2 sets all three flags; channel 2 gives 0,0,1.
    bool all = channel < 0 || channel > 2;
    out[0] = 0x1A;
    out[1] = 0x54;
    out[2] = all || channel == 0;
    out[3] = all || channel == 1;
    out[4] = all || channel == 2;
    out[5] = 0x00;
    return 6;
}

size_t EncodeSetOpticalMode(uint8_t* out, int mode)
{
    out[0] = 0x1A;
    out[1] = 0x55;
    // mode is not range-checked and is truncated to its low byte.
    out[2] = uint8_t(mode);
    out[3] = 0x00;
    return 4;
}

// Each fixed encoder reports exactly the size of its table through this return.
static size_t Copy(uint8_t* out, const uint8_t* bytes, size_t n)
{
    memcpy(out, bytes, n);
    return n;
}

size_t EncodeStartFeed(uint8_t* out)
{
    static const uint8_t b[] = {0x1A, 0x40, 0x01};
    return Copy(out, b, sizeof b);
}

size_t EncodeStartCalibration(uint8_t* out)
{
    static const uint8_t b[] = {0x03, 0xCC, 0x33, 0x33, 0xCC, 0x1A, 0x41, 0x01};
    return Copy(out, b, sizeof b);
}

size_t EncodeAbort(uint8_t* out)
{
    static const uint8_t b[] = {0x1B, 0x41};
    return Copy(out, b, sizeof b);
}

size_t EncodeCalibrationState(uint8_t* out)
{
    static const uint8_t b[] = {0x1B, 0x45};
    return Copy(out, b, sizeof b);
}

size_t EncodeFirmwareVersion(uint8_t* out)
{
    static const uint8_t b[] = {0x1B, 0x49};
    return Copy(out, b, sizeof b);
}

static bool Send(ScanHost& h, UsbPipes& p, const uint8_t* b, size_t n)
{
    // A zero length from a failed encoding short-circuits, so the command pipe is left untouched.
    return n != 0 && UsbWriteCommand(h, p, b, uint32_t(n));
}

bool SendSetWindow(ScanHost& h, UsbPipes& p, int x, int width, int y, int height)
{
    // 16 bytes hold the longest encoding, the 10-byte window command.
    uint8_t b[16];
    return Send(h, p, b, EncodeSetWindow(b, x, width, y, height));
}
bool SendSetColourMode(ScanHost& h, UsbPipes& p, int type, int option)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeSetColourMode(b, type, option));
}
bool SendSetChannel(ScanHost& h, UsbPipes& p, int channel)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeSetChannel(b, channel));
}
bool SendSetOpticalMode(ScanHost& h, UsbPipes& p, int mode)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeSetOpticalMode(b, mode));
}
bool SendStartFeed(ScanHost& h, UsbPipes& p)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeStartFeed(b));
}
bool SendStartCalibration(ScanHost& h, UsbPipes& p)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeStartCalibration(b));
}
bool SendAbort(ScanHost& h, UsbPipes& p)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeAbort(b));
}
bool SendCalibrationState(ScanHost& h, UsbPipes& p)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeCalibrationState(b));
}
bool SendFirmwareVersion(ScanHost& h, UsbPipes& p)
{
    uint8_t b[16];
    return Send(h, p, b, EncodeFirmwareVersion(b));
}

}  // namespace pxscan
