// Portable core of the data source: the capability table, the triplet rules of the
// dispatch and the scan-window arithmetic. No Windows header: this code is also
// built natively and tested there.
#pragma once

#include <stddef.h>

#include <vector>

#include "px/scan_records.h"
#include "px/settings_keys.h"
#include "px/twain.h"

// ---- container memory (movable global memory on Windows) --------------------------------------
// The containers of capability negotiation belong to the application once handed out.
TW_HANDLE ContainerAlloc(size_t bytes);
// Locks a container; null when the handle is not a valid block. *size receives its size.
void* ContainerLock(TW_HANDLE handle, size_t* size);
void ContainerUnlock(TW_HANDLE handle);
void ContainerFree(TW_HANDLE handle);

// ---- capability table -------------------------------------------------------------------------
struct CapabilityRecord {
    TW_UINT16 Cap;
    TW_UINT16 ItemType;
    TW_UINT16 GetConType;
    TW_UINT16 ValueConType;
    TW_UINT32 SupportedOps;
    TW_UINT32 NumAllowed;
    void* Allowed;
    TW_UINT32 NumDefault;
    void* Default;
    TW_UINT32 NumCurrent;
    void* Current;
};

enum { kCapabilitySlots = 43, kCapabilityRecords = 42 };

// Bit-depth records are keyed 0x9000 + pixel type; ICAP_BITDEPTH maps onto them.
enum { kBitDepthKeyBase = 0x9000 };

void BuildCapabilityTable();
void ClearCapabilityTable();
// The record for a capability (ICAP_BITDEPTH follows the current pixel type), or null.
const CapabilityRecord* FindCapability(TW_UINT16 cap);
const CapabilityRecord* CapabilitySlot(int index);  // 0 … kCapabilitySlots-1

// Serves one DAT_CAPABILITY message. appProtocol* are those of the connected
// application. Returns the TWRC_ code; *conditionCode receives the TWCC_ code.
TW_UINT16 NegotiateCapability(pTW_CAPABILITY cap, TW_UINT16 msg, TW_UINT16 appProtocolMajor,
                              TW_UINT16 appProtocolMinor, TW_UINT16* conditionCode);

// Item size in bytes of a TWTY_ type as the table stores it (0 for an unknown type).
size_t CapabilityItemSize(TW_UINT16 itemType);

// Current-value accessors; no check against the allowed items, except the
// resolution, which keeps its value when dpi is not one of them.
void SetCurrentResolution(float dpi);
float GetCurrentResolution();
void SetCurrentPixelType(TW_UINT16 pixelType);
TW_UINT16 GetCurrentPixelType();
void SetCurrentBitDepth(TW_UINT16 bitDepth, TW_UINT16 pixelType);
void SetCurrentUnits(TW_UINT16 units);
void SetCurrentSupportedSize(TW_UINT16 size);
TW_UINT16 GetCurrentSupportedSize();

// Puts every stored value back to its value at load (a freshly loaded module).
void ResetCapabilityValues();

// The current frame (ICAP_FRAMES, inches); a frame with nothing inside the scan area is ignored.
TW_FRAME GetCurrentFrame();
void SetCurrentFrame(const TW_FRAME& frame);
TW_INT16 GetCurrentXferCount();   // -1: as many pages as the feeder holds
bool GetCurrentIndicators();      // false: no progress window
// ICAP_BRIGHTNESS, ICAP_CONTRAST, ICAP_HIGHLIGHT, ICAP_SHADOW or ICAP_THRESHOLD.
float GetCurrentLevel(TW_UINT16 cap);
void SetCurrentLevel(TW_UINT16 cap, float value);

// ---- negotiated values in the settings file ---------------------------------------------------
struct SettingWrite {
    const char* section;
    const char* key;
    int value;
};

// The settings-file keys that carry the current value of `cap` to the next scan (the device
// library reloads its parameters from the file when a scan starts); none for capabilities
// the file does not carry. `file` is the settings file as it is now.
std::vector<SettingWrite> SettingsForCapability(TW_UINT16 cap, const px::SettingsReader& file);

// Sets the current brightness, contrast, shadow, highlight and threshold to what the file
// scans with (the inverse of the writes above, nearest value of each range), read from the
// tone curve a scan of `pixelType` uses. An automatic black-and-white method (BlackWhite
// 1 … 5) has no threshold value: the current threshold is left as it is.
void SeedLevelsFromSettings(const px::SettingsReader& file, int pixelType);

// ---- triplet rules ----------------------------------------------------------------------------
// States of the data source (TWAIN states 3 … 7).
enum DsStateCode { kState3 = 300, kState4 = 400, kState5 = 500, kState6 = 600, kState7 = 700 };

// Checks a triplet served by the dispatch's own rules (everything but DAT_CAPABILITY and
// the transfers, which test for themselves). Returns TWCC_SUCCESS when the triplet is
// served in this state, else TWCC_SEQERROR or TWCC_BADPROTOCOL as the order of the two
// tests for this DAT decides. An unknown DG/DAT gives TWCC_BADPROTOCOL.
TW_UINT16 CheckTriplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, int state);

// ---- scan window ------------------------------------------------------------------------------
struct ScanWindow {
    int x, y, width, height;
};

// The scan window in pixels at the given resolution for a frame in inches.
ScanWindow FrameToScanWindow(const TW_FRAME& frame, float resolution);

// TW_FIX32 conversions with the data source's rounding.
TW_FIX32 FloatToFix32(double value);
double Fix32ToFloat(TW_FIX32 value);

// ---- settings read at MSG_OPENDS --------------------------------------------------------------
// Seeds the current resolution, pixel type, bit depth, units, supported size and tone levels
// from the settings and returns the record for the device library.
ScanParams SettingsAtOpen(const px::SettingsReader& in);
