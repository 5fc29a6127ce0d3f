// USB transport of the PX-4470R: device search, the four pipes, the three
// primitive transfers, the status record and the command byte sequences.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "scan_host.h"

namespace pxscan {

enum : uint16_t { kVendorId = 0x154F, kProductId = 0x2015 };
enum : uint32_t { kIoctlGetDeviceDescriptor = 0x80002018 };
enum { kMaxDeviceNumber = 99 };

// Optical modes of "set optical mode".
enum { kMode200 = 8, kMode400 = 16 };

struct UsbPipes {
    DevHandle commandPipe = 0;   // \\.\Usbscan<n>       write: commands
    DevHandle responsePipe = 0;  // \\.\Usbscan<n>\1     read: replies
    DevHandle statusPipe = 0;    // \\.\Usbscan<n>\2     read: 8-byte status
    DevHandle imagePipe = 0;     // \\.\Usbscan<n>\3     read: image blocks
};

// Decodes the 8 raw status bytes (bytes 2 and 3 swapped, count little-endian).
DeviceStatus DecodeStatus(const uint8_t raw[8]);

bool UsbOpen(ScanHost& host, UsbPipes& p);
void UsbClose(ScanHost& host, UsbPipes& p);
// One write of the whole buffer, then 10 ms; a failure closes the command pipe.
bool UsbWriteCommand(ScanHost& host, UsbPipes& p, const uint8_t* bytes, uint32_t length);
// Reads exactly length bytes from the response pipe (one retry after a 0-byte read).
bool UsbReadReply(ScanHost& host, UsbPipes& p, int length, uint8_t* buffer);
// Two 8-byte reads, the second kept; the record is zero on failure.
bool UsbReadStatus(ScanHost& host, UsbPipes& p, DeviceStatus* status);

// Command encoders: each fills out (at least 10 bytes) and returns the length,
// or 0 when the arguments cannot be encoded (nothing is to be sent).
size_t EncodeSetWindow(uint8_t* out, int x, int width, int y, int height);
size_t EncodeSetColourMode(uint8_t* out, int type, int option);
size_t EncodeSetChannel(uint8_t* out, int channel);
size_t EncodeSetOpticalMode(uint8_t* out, int mode);
size_t EncodeStartFeed(uint8_t* out);
size_t EncodeStartCalibration(uint8_t* out);
size_t EncodeAbort(uint8_t* out);
size_t EncodeCalibrationState(uint8_t* out);
size_t EncodeFirmwareVersion(uint8_t* out);

// Encode and send in one step; false when encoding or the write fails.
bool SendSetWindow(ScanHost& h, UsbPipes& p, int x, int width, int y, int height);
bool SendSetColourMode(ScanHost& h, UsbPipes& p, int type, int option);
bool SendSetChannel(ScanHost& h, UsbPipes& p, int channel);
bool SendSetOpticalMode(ScanHost& h, UsbPipes& p, int mode);
bool SendStartFeed(ScanHost& h, UsbPipes& p);
bool SendStartCalibration(ScanHost& h, UsbPipes& p);
bool SendAbort(ScanHost& h, UsbPipes& p);
bool SendCalibrationState(ScanHost& h, UsbPipes& p);
bool SendFirmwareVersion(ScanHost& h, UsbPipes& p);

}  // namespace pxscan
