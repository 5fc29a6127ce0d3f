// Capability negotiation: one fixed table of records over static value storage.
// The storage lives as long as the module; building and clearing the table only
// fills or zeroes the records, so negotiated values persist across close and reopen.
#include <math.h>
#include <string.h>

#include "ds_core.h"

namespace {

// With TWAIN's TWQC bits, kOpsAll is GET, SET, GETDEFAULT, GETCURRENT and RESET (0x1F), and
// kOpsRead keeps only GET, GETDEFAULT and GETCURRENT (0x01 | 0x04 | 0x08 = 0x0D). MSG_SET and
// MSG_RESET on a kOpsRead record therefore end in TWCC_CAPBADOPERATION.
enum : TW_UINT32 { kOpsAll = 0x1F, kOpsRead = 0x0D };

// MSG_GET of CAP_SUPPORTEDCAPS returns these codes as a 40-item array. The count must equal
// Values::supportedCaps, because LoadValues copies this array into that field byte for byte.
const TW_UINT16 kSupportedCaps[40] = {
    CAP_SUPPORTEDCAPS, CAP_FEEDERENABLED, ICAP_XFERMECH, ICAP_PIXELFLAVOR, ICAP_PLANARCHUNKY,
    ICAP_COMPRESSION, ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT, ICAP_MINIMUMHEIGHT, ICAP_MINIMUMWIDTH,
    ICAP_UNITS, CAP_DEVICEONLINE, CAP_AUTOFEED, CAP_FEEDERLOADED, ICAP_AUTOBRIGHT,
    ICAP_BRIGHTNESS, ICAP_CONTRAST, ICAP_HIGHLIGHT, ICAP_ORIENTATION, ICAP_SHADOW,
    ICAP_XSCALING, ICAP_YSCALING, ICAP_PIXELTYPE, ICAP_BITDEPTH, ICAP_BITDEPTHREDUCTION,
    ICAP_BITORDER, ICAP_HALFTONES, ICAP_THRESHOLD, ICAP_FRAMES, ICAP_MAXFRAMES,
    ICAP_SUPPORTEDSIZES, ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
    CAP_XFERCOUNT, ICAP_IMAGEFILEFORMAT, ICAP_UNDEFINEDIMAGESIZE, CAP_INDICATORS, CAP_UICONTROLLABLE,
};

// Allowed items (never change).
const TW_BOOL kTrueOnly[] = {1};
// ICAP_AUTOBRIGHT accepts only FALSE. A set to TRUE finds no allowed item in AllowedIndex and is
// refused with TWCC_BADVALUE.
const TW_BOOL kFalseOnly[] = {0};
// For one-value records only membership matters: SetStep takes any item that AllowedIndex finds,
// whatever its position in the list.
const TW_BOOL kTrueFalse[] = {1, 0};
const TW_BOOL kFalseTrue[] = {0, 1};
// Only what the scan produces: chocolate pixels, upright pages, a threshold for one bit.
const TW_UINT16 kPixelFlavors[] = {TWPF_CHOCOLATE};
const TW_UINT16 kXferMechs[] = {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
const TW_UINT16 kPlanarChunky[] = {TWPC_CHUNKY, TWPC_PLANAR};
const TW_UINT16 kCompressions[] = {TWCP_NONE};
// These one-item lists belong to kOpsRead records, so their current values never move away from
// these items.
const float kOneInch[] = {1.0f};
const float kPhysicalWidth[] = {8.5f};
const float kPhysicalHeight[] = {11.0f};
const TW_UINT16 kUnits[] = {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS};
// BuildRange and NearestInRange read a range list as minimum, maximum and step. Brightness and
// contrast share this list.
const float kBrightnessRange[] = {-1000.0f, 1000.0f, 1.0f};
const float kLevelRange[] = {0.0f, 255.0f, 1.0f};
// This list is read as minimum, maximum and step like the other ranges. NearestInRange also moves
// results of 1 to 5 away for the threshold.
const float kThresholdRange[] = {0.0f, 255.0f, 1.0f, 0.0f, 0.0f};
const TW_UINT16 kOrientations[] = {TWOR_ROT0};
const float kScalings[] = {100.0f};
const TW_UINT16 kBitDepthBw[] = {1};
const TW_UINT16 kBitDepthGray[] = {8};
const TW_UINT16 kBitDepthRgb[] = {24};
const TW_UINT16 kPixelTypes[] = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
const TW_UINT16 kReductions[] = {TWBR_THRESHOLD};
const TW_UINT16 kBitOrders[] = {TWBO_MSBFIRST, TWBO_LSBFIRST};
// Each name lies in a zero-padded 34-byte slot, the TWTY_STR32 item size. AllowedIndex can then
// compare a whole slot against a value that ExtractOneValue has padded the same way.
const char kHalftones[2][34] = {"FLOYD/STEINBURG", "ORDERED"};
// This is the US letter frame in inches. It is also the default frame in LoadValues and the frame
// FrameOfSize writes for TWSS_USLETTER.
const float kFrame[] = {0.0f, 0.0f, 8.5f, 11.0f};  // top, left, right, bottom
const TW_UINT16 kOne[] = {1};
const TW_UINT16 kSizes[] = {TWSS_NONE, TWSS_A4LETTER, TWSS_USLETTER, TWSS_USLEGAL};
const float kNativeResolution[] = {200.0f};
const float kResolutions[] = {200.0f, 300.0f, 400.0f, 600.0f};  // every resolution the scan does
// A one-value set of CAP_XFERCOUNT is taken only for -1 or 1 to 25. A request for 26 or 0 is
// refused with TWCC_BADVALUE.
const TW_INT16 kXferCounts[] = {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
const TW_UINT16 kFileFormats[] = {TWFF_BMP};

// Default and current items of every capability.
struct Values {
    // This field holds kSupportedCaps. Because its record's value container type is TWON_ARRAY,
    // every get message answers it as an array.
    TW_UINT16 supportedCaps[40];
    TW_BOOL feederEnabled;
    TW_UINT16 pixelFlavor, xferMech, planarChunky, compression;
    float minimumWidth, minimumHeight, physicalWidth, physicalHeight;
    TW_UINT16 units;
    TW_BOOL deviceOnline, autoFeed, feederLoaded, autoBright;
    float brightness, contrast, highlight;
    TW_UINT16 orientation;
    float shadow, scaling;  // scaling: shared by X and Y
    // The index is TWPT_BW (0), TWPT_GRAY (1) or TWPT_RGB (2), matching the three bit-depth
    // records in BuildCapabilityTable.
    TW_UINT16 bitDepth[3];  // per pixel type
    TW_UINT16 pixelType, bitDepthReduction, bitOrder;
    float threshold;
    // The field is 34 bytes, the TWTY_STR32 size, so SetStep and MSG_RESET can copy it and compare
    // it as one item.
    char halftone[34];
    // The frame is kept in inches in the order top, left, right, bottom. It is converted to
    // ICAP_UNITS only when it is answered or set.
    float frame[4];
    TW_UINT16 maxFrames, supportedSize;
    float xNativeResolution, yNativeResolution, resolution;  // resolution: shared by X and Y
    // The type is signed because -1 is an allowed count.
    TW_INT16 xferCount;
    TW_UINT16 fileFormat;
    TW_BOOL undefinedImageSize, indicators, uiControllable;
};

Values LoadValues()
{
    Values v;
    // Fields not set below stay zero, which is the zero-valued TWAIN constant they need
    // (TWUN_INCHES, TWSX_NATIVE, TWCP_NONE, TWPF_CHOCOLATE, TWOR_ROT0, TWBR_THRESHOLD,
    // TWPC_CHUNKY). Each default therefore lies in its allowed list, and enumeration indexes stay
    // inside the list.
    memset(&v, 0, sizeof v);
    memcpy(v.supportedCaps, kSupportedCaps, sizeof v.supportedCaps);
    v.feederEnabled = 1;
    v.minimumWidth = v.minimumHeight = 1.0f;
    v.physicalWidth = 8.5f;
    v.physicalHeight = 11.0f;
    v.deviceOnline = v.autoFeed = v.feederLoaded = 1;
    v.highlight = v.shadow = v.threshold = 128.0f;
    v.scaling = 100.0f;
    v.bitDepth[0] = 1;
    v.bitDepth[1] = 8;
    v.bitDepth[2] = 24;
    v.pixelType = TWPT_GRAY;
    v.bitOrder = TWBO_MSBFIRST;
    // After the zero fill, this string matches kHalftones[0] over all 34 bytes, so the default
    // enumeration index is 0.
    strcpy(v.halftone, "FLOYD/STEINBURG");
    memcpy(v.frame, kFrame, sizeof v.frame);
    v.maxFrames = 1;
    v.supportedSize = TWSS_USLETTER;
    v.xNativeResolution = v.yNativeResolution = v.resolution = 200.0f;
    v.xferCount = -1;
    v.fileFormat = TWFF_BMP;
    v.indicators = v.uiControllable = 1;
    return v;
}

// Both objects come from the same function, so MSG_RESET and ResetCapabilityValues bring every
// current value back to exactly these. Records point into both objects, so both must live as long
// as the table.
const Values kDefaults = LoadValues();
Values g_current = LoadValues();

// BuildCapabilityTable fills the table and ClearCapabilityTable zeroes it. Records only point into
// kDefaults, g_current and the constant lists above; they own no memory.
CapabilityRecord g_table[kCapabilitySlots];

// N is the element count deduced from the allowed array. For kHalftones, T is a 34-char slot and N
// is 2.
template <typename T, size_t N>
CapabilityRecord Rec(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT16 getConType, TW_UINT32 ops, const T (&allowed)[N],
                     const void* def, void* current, TW_UINT32 numValues = 1)
{
    CapabilityRecord r;
    r.Cap = cap;
    r.ItemType = itemType;
    r.GetConType = getConType;
    // Only CAP_SUPPORTEDCAPS answers GETCURRENT, GETDEFAULT and RESET with an array. Every other
    // record answers these with one value.
    r.ValueConType = cap == CAP_SUPPORTEDCAPS ? TWON_ARRAY : TWON_ONEVALUE;
    r.SupportedOps = ops;
    r.NumAllowed = static_cast<TW_UINT32>(N);
    r.Allowed = const_cast<T*>(allowed);
    // numValues is 40 for CAP_SUPPORTEDCAPS and 1 elsewhere. MSG_RESET copies NumCurrent items, so
    // this count decides how many bytes move.
    r.NumDefault = numValues;
    r.Default = const_cast<void*>(def);
    r.NumCurrent = numValues;
    r.Current = current;
    return r;
}

// These macros give the address of one field in the defaults and in the current values; each
// record points at both.
#define PX_DEF(field) (&kDefaults.field)
#define PX_CUR(field) (&g_current.field)

// ---- FIX32 and item conversions ---------------------------------------------------------------

TW_UINT32 Fix32Word(float value)
{
    // The result is the TW_FIX32's four bytes as they lie in memory, ready for the 32-bit field of
    // a ONEVALUE or RANGE.
    TW_FIX32 f = FloatToFix32(value);
    TW_UINT32 word;
    memcpy(&word, &f, sizeof word);
    return word;
}

// The 32-bit field of a TW_ONEVALUE or TW_RANGE for a stored item of a 1-, 2- or 4-byte type.
TW_UINT32 ItemWord(TW_UINT16 itemType, const void* item)
{
    // Items of 1 and 2 bytes are zero-extended. FIX32 items are stored as floats and converted, so
    // 1.5f becomes Whole 1, Frac 0x8000. Other 4-byte items are copied raw.
    switch (CapabilityItemSize(itemType)) {
    case 1: return *static_cast<const TW_UINT8*>(item);
    case 2: return *static_cast<const TW_UINT16*>(item);
    default:
        if (itemType == TWTY_FIX32) return Fix32Word(*static_cast<const float*>(item));
        TW_UINT32 word;
        memcpy(&word, item, sizeof word);
        return word;
    }
}

// Writes one stored item in container form at dst (TWAIN's item layout).
void WriteContainerItem(TW_UINT16 itemType, const void* item, TW_UINT8* dst)
{
    if (itemType == TWTY_FIX32) {
        TW_FIX32 f = FloatToFix32(*static_cast<const float*>(item));
        memcpy(dst, &f, sizeof f);
    } else if (itemType == TWTY_FRAME) {
        const float* v = static_cast<const float*>(item);  // top, left, right, bottom
        TW_FRAME frame;
        frame.Top = FloatToFix32(v[0]);
        frame.Left = FloatToFix32(v[1]);
        frame.Right = FloatToFix32(v[2]);
        frame.Bottom = FloatToFix32(v[3]);
        memcpy(dst, &frame, sizeof frame);
    } else if (itemType == TWTY_STR32) {
        // At most 32 characters, zero-padded to the 34-byte slot.
        memset(dst, 0, 34);
        const char* s = static_cast<const char*>(item);
        // Stopping at 32 characters leaves the last two bytes of the slot zero, so the written
        // string always ends in a terminator.
        size_t n = 0;
        while (n < 32 && s[n]) ++n;
        memcpy(dst, s, n);
    } else {
        // Other types copy their item size. An unknown type has size 0 and writes nothing.
        memcpy(dst, item, CapabilityItemSize(itemType));
    }
}

const TW_UINT8* ItemAt(const CapabilityRecord& r, const void* list, TW_UINT32 index)
{
    // Items are packed at their item size. For example, index 3 of a FIX32 list starts 12 bytes
    // in.
    return static_cast<const TW_UINT8*>(list) + index * CapabilityItemSize(r.ItemType);
}

// Position of an item among the allowed items by byte comparison; NumAllowed when absent.
TW_UINT32 AllowedIndex(const CapabilityRecord& r, const void* item)
{
    // Floats match only when they are bit-equal: 300.0f finds index 1 of kResolutions, while
    // 300.5f finds nothing and yields NumAllowed.
    size_t size = CapabilityItemSize(r.ItemType);
    for (TW_UINT32 i = 0; i < r.NumAllowed; ++i)
        if (memcmp(ItemAt(r, r.Allowed, i), item, size) == 0) return i;
    return r.NumAllowed;
}

// ---- container builders -----------------------------------------------------------------------

// Allocates a container of the given size and fills it; TWCC_LOWMEMORY when it cannot.
template <typename Fill>
TW_UINT16 BuildContainer(pTW_CAPABILITY cap, TW_UINT16 conType, size_t bytes, Fill fill)
{
    // On either failure, cap is left unchanged and no block stays allocated. ConType and
    // hContainer are written only after the block has been filled and unlocked.
    TW_HANDLE handle = ContainerAlloc(bytes);
    if (!handle) return TWCC_LOWMEMORY;
    size_t size = 0;
    void* block = ContainerLock(handle, &size);
    if (!block) {
        ContainerFree(handle);
        return TWCC_LOWMEMORY;
    }
    // Zeroing covers every byte that fill does not write, such as slack after the header or after
    // a short string.
    memset(block, 0, bytes);
    fill(static_cast<TW_UINT8*>(block));
    ContainerUnlock(handle);
    cap->ConType = conType;
    cap->hContainer = handle;
    return TWCC_SUCCESS;
}

// Lengths are kept in inches and exchanged in the current ICAP_UNITS.
bool IsLength(TW_UINT16 cap)
{
    return cap == ICAP_FRAMES || cap == ICAP_MINIMUMWIDTH || cap == ICAP_MINIMUMHEIGHT || cap == ICAP_PHYSICALWIDTH ||
           cap == ICAP_PHYSICALHEIGHT;
}

float UnitsPerInch()
{
    switch (g_current.units) {
    case TWUN_CENTIMETERS: return 2.54f;
    // For pixels, a length scales by the current resolution: at 300 dpi an 8.5-inch width is
    // answered as 2550. A zero or negative resolution falls back to 200.
    case TWUN_PIXELS: return g_current.resolution > 0 ? g_current.resolution : 200.0f;
    // Inches and any unit code not listed leave lengths unchanged.
    default: return 1.0f;
    }
}

TW_UINT16 BuildOneValue(pTW_CAPABILITY cap, const CapabilityRecord& r, const void* item)
{
    size_t itemSize = CapabilityItemSize(r.ItemType);
    float length[4];
    // The conversion works on a local copy, so the stored value stays in inches. count is 1 for a
    // FIX32 length and 4 for a frame; in centimetres, a physical width of 8.5 is answered as
    // 21.59.
    if (IsLength(r.Cap)) {
        const size_t count = itemSize / sizeof(float);
        memcpy(length, item, itemSize);
        for (size_t i = 0; i < count; ++i) length[i] *= UnitsPerInch();
        item = length;
    }
    return BuildContainer(cap, TWON_ONEVALUE, itemSize + 6, [&](TW_UINT8* block) {
        TW_UINT16 type = r.ItemType;
        memcpy(block, &type, 2);
        TW_UINT8* itemField = block + offsetof(TW_ONEVALUE, Item);
        // Items of up to 4 bytes go through ItemWord into the 32-bit field. A 16-byte frame is
        // written in place, and the itemSize + 6 allocation leaves room for it.
        if (itemSize <= 4) {
            TW_UINT32 word = ItemWord(r.ItemType, item);
            memcpy(itemField, &word, 4);
        } else {
            WriteContainerItem(r.ItemType, item, itemField);
        }
    });
}

TW_UINT16 BuildEnumeration(pTW_CAPABILITY cap, const CapabilityRecord& r)
{
    size_t itemSize = CapabilityItemSize(r.ItemType);
    // Every allowed item is listed. The current and default values become their positions in that
    // list, or NumAllowed when they are absent.
    return BuildContainer(cap, TWON_ENUMERATION, itemSize * r.NumAllowed + 15, [&](TW_UINT8* block) {
        TW_ENUMERATION head;
        head.ItemType = r.ItemType;
        head.NumItems = r.NumAllowed;
        // Example: with ICAP_XRESOLUTION at 300, CurrentIndex is 1 and DefaultIndex is 0 (for
        // 200).
        head.CurrentIndex = AllowedIndex(r, r.Current);
        head.DefaultIndex = AllowedIndex(r, r.Default);
        memcpy(block, &head, offsetof(TW_ENUMERATION, ItemList));
        TW_UINT8* items = block + offsetof(TW_ENUMERATION, ItemList);
        for (TW_UINT32 i = 0; i < r.NumAllowed; ++i)
            WriteContainerItem(r.ItemType, ItemAt(r, r.Allowed, i), items + i * itemSize);
    });
}

TW_UINT16 BuildArray(pTW_CAPABILITY cap, const CapabilityRecord& r, const void* list, TW_UINT32 count)
{
    size_t itemSize = CapabilityItemSize(r.ItemType);
    // The caller chooses the list: Allowed for MSG_GET, or Current for the get messages of
    // CAP_SUPPORTEDCAPS.
    return BuildContainer(cap, TWON_ARRAY, itemSize * count + 7, [&](TW_UINT8* block) {
        TW_ARRAY head;
        head.ItemType = r.ItemType;
        head.NumItems = count;
        memcpy(block, &head, offsetof(TW_ARRAY, ItemList));
        TW_UINT8* items = block + offsetof(TW_ARRAY, ItemList);
        for (TW_UINT32 i = 0; i < count; ++i)
            WriteContainerItem(r.ItemType, ItemAt(r, list, i), items + i * itemSize);
    });
}

TW_UINT16 BuildRange(pTW_CAPABILITY cap, const CapabilityRecord& r)
{
    // Allowed is read as minimum, maximum and step, so a range record needs at least three allowed
    // items. Floats pass through ItemWord, so a MaxValue of 1000 becomes Whole 1000, Frac 0.
    return BuildContainer(cap, TWON_RANGE, sizeof(TW_RANGE), [&](TW_UINT8* block) {
        TW_RANGE range;
        range.ItemType = r.ItemType;
        range.MinValue = ItemWord(r.ItemType, ItemAt(r, r.Allowed, 0));
        range.MaxValue = ItemWord(r.ItemType, ItemAt(r, r.Allowed, 1));
        range.StepSize = ItemWord(r.ItemType, ItemAt(r, r.Allowed, 2));
        range.DefaultValue = ItemWord(r.ItemType, r.Default);
        range.CurrentValue = ItemWord(r.ItemType, r.Current);
        memcpy(block, &range, sizeof range);
    });
}

// An answer of the given container type from a list of values (Allowed for MSG_GET).
TW_UINT16 Answer(pTW_CAPABILITY cap, const CapabilityRecord& r, TW_UINT16 conType, const void* values,
                 TW_UINT32 numValues)
{
    // Enumerations and ranges read the record directly; values and numValues are used only for
    // ONEVALUE and ARRAY. An unknown container type returns TWCC_BUMMER and builds nothing.
    switch (conType) {
    case TWON_ONEVALUE: return BuildOneValue(cap, r, values);
    case TWON_ENUMERATION: return BuildEnumeration(cap, r);
    case TWON_RANGE: return BuildRange(cap, r);
    case TWON_ARRAY: return BuildArray(cap, r, values, numValues);
    default: return TWCC_BUMMER;
    }
}

TW_UINT16 AnswerGet(pTW_CAPABILITY cap, const CapabilityRecord& r)
{
    // Only array records list all allowed items for MSG_GET. The others answer the current value
    // in GetConType form, and for enumerations and ranges that form still carries the whole
    // allowed set.
    if (r.GetConType == TWON_ARRAY) return Answer(cap, r, TWON_ARRAY, r.Allowed, r.NumAllowed);
    return Answer(cap, r, r.GetConType, r.Current, r.NumCurrent);
}

// ---- set step ---------------------------------------------------------------------------------

// Takes the value of a TW_ONEVALUE into the table's item form; false when the block is too small.
bool ExtractOneValue(const CapabilityRecord& r, const TW_UINT8* block, size_t blockSize, TW_UINT8* out)
{
    // out is zeroed across 34 bytes, the largest item, so shorter items still compare correctly in
    // AllowedIndex. A block too small to hold the item returns false.
    const size_t itemOffset = offsetof(TW_ONEVALUE, Item);
    size_t itemSize = CapabilityItemSize(r.ItemType);
    memset(out, 0, 34);
    switch (r.ItemType) {
    case TWTY_FIX32: {
        if (blockSize < itemOffset + 4) return false;
        TW_FIX32 f;
        memcpy(&f, block + itemOffset, sizeof f);
        float value = static_cast<float>(Fix32ToFloat(f));
        memcpy(out, &value, sizeof value);
        return true;
    }
    case TWTY_FRAME: {
        if (blockSize < itemOffset + sizeof(TW_FRAME)) return false;
        TW_FRAME frame;
        memcpy(&frame, block + itemOffset, sizeof frame);
        float v[4] = {static_cast<float>(Fix32ToFloat(frame.Top)), static_cast<float>(Fix32ToFloat(frame.Left)),
                      static_cast<float>(Fix32ToFloat(frame.Right)),
                      static_cast<float>(Fix32ToFloat(frame.Bottom))};
        memcpy(out, v, sizeof v);
        return true;
    }
    case TWTY_STR32: {
        // The first 32 characters, even without a terminator, never beyond the block.
        size_t limit = blockSize > itemOffset ? blockSize - itemOffset : 0;
        if (limit > 32) limit = 32;
        for (size_t i = 0; i < limit && block[itemOffset + i]; ++i) out[i] = block[itemOffset + i];
        return true;
    }
    default:
        if (blockSize < itemOffset + itemSize) return false;
        memcpy(out, block + itemOffset, itemSize);
        return true;
    }
}

// The largest scan area in inches: 1700 x 2803 pixels at 200 dpi.
const float kAreaWidth = 8.5f;
// 2803 / 200 = 14.015 inches, so a US legal page of 14 inches fits.
const float kAreaHeight = 2803.0f / 200.0f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A range value the scan can take: inside the range, on its steps. The threshold is
// whole grey levels, and 1 to 5 would select the automatic methods of the black-and-white
// conversion, so those become the nearest fixed threshold (0 or 6).
float NearestInRange(const CapabilityRecord& r, float v)
{
    const float* range = static_cast<const float*>(r.Allowed);
    float n = Clamp(v, range[0], range[1]);
    // Example for brightness with step 1: 12.4 stays inside the range, floor(1012.4 + 0.5) = 1012,
    // and the result is -1000 + 1012 = 12. A request of 1500 is clamped to 1000. A zero step skips
    // the rounding.
    if (range[2] > 0) n = range[0] + floorf((n - range[0]) / range[2] + 0.5f) * range[2];
    // Examples: 2 becomes 0, while 3 and 4 become 6. Values of 0, 6 and above are kept.
    if (r.Cap == ICAP_THRESHOLD && n >= 1.0f && n <= 5.0f) n = n < 3.0f ? 0.0f : 6.0f;
    return n;
}

// A frame inside the scan area (top, left, right, bottom); false when nothing is left of it.
bool FrameInArea(float* f)
{
    // Top and bottom are clamped to the area height, left and right to its width. An inverted or
    // empty frame, such as left 5 and right 5, returns false, though the array has already been
    // clamped.
    f[0] = Clamp(f[0], 0.0f, kAreaHeight);
    f[3] = Clamp(f[3], 0.0f, kAreaHeight);
    f[1] = Clamp(f[1], 0.0f, kAreaWidth);
    f[2] = Clamp(f[2], 0.0f, kAreaWidth);
    return f[2] > f[1] && f[3] > f[0];
}

// Paper sizes in inches (width, height); TWSS_NONE keeps the frame as it is.
void FrameOfSize(TW_UINT16 size, float* frame)
{
    float w = 0, h = 0;
    switch (size) {
    // A4 is 210 x 297 mm, about 8.27 x 11.69 inches, which lies inside the scan area.
    case TWSS_A4LETTER: w = 210.0f / 25.4f, h = 297.0f / 25.4f; break;
    case TWSS_USLETTER: w = 8.5f, h = 11.0f; break;
    case TWSS_USLEGAL: w = 8.5f, h = 14.0f; break;
    default: return;
    }
    const float f[4] = {0.0f, 0.0f, w, h};
    memcpy(frame, f, sizeof f);
}

// What a change of a current value brings along.
void AfterChange(const CapabilityRecord& r)
{
    // This runs after a successful or adjusted MSG_SET and after MSG_RESET. Choosing a paper size
    // replaces the frame, so TWSS_USLEGAL gives 0, 0, 8.5, 14; setting a frame leaves the size
    // unchanged.
    if (r.Cap == ICAP_SUPPORTEDSIZES) FrameOfSize(g_current.supportedSize, g_current.frame);
}

// MSG_SET: a value the scan cannot take is refused (TWRC_FAILURE, TWCC_BADVALUE), or, for a
// range or a frame, replaced by the nearest one it can (TWRC_CHECKSTATUS).
TW_UINT16 SetStep(pTW_CAPABILITY cap, const CapabilityRecord& r, TW_UINT16* cc)
{
    *cc = TWCC_BADVALUE;
    // Only a one-value container is accepted. Every failing path below keeps the preset
    // TWCC_BADVALUE.
    if (cap->ConType != TWON_ONEVALUE) return TWRC_FAILURE;
    size_t blockSize = 0;
    TW_UINT8* block = static_cast<TW_UINT8*>(ContainerLock(cap->hContainer, &blockSize));
    if (!block) return TWRC_FAILURE;
    TW_UINT16 rc = TWRC_FAILURE;
    TW_UINT16 itemType = 0xFFFF;
    // A block shorter than the type field keeps 0xFFFF, which matches no record's item type, so
    // the set fails.
    if (blockSize >= 2) memcpy(&itemType, block, 2);
    // 34 bytes hold the largest item, a STR32.
    TW_UINT8 value[34];
    if (itemType == r.ItemType && ExtractOneValue(r, block, blockSize, value)) {
        // For a range, the nearest acceptable value is stored even when it differs from the
        // request, and TWRC_CHECKSTATUS reports the change. Brightness 12.4 is stored as 12.
        if (r.GetConType == TWON_RANGE && r.ItemType == TWTY_FIX32) {
            float asked;
            memcpy(&asked, value, sizeof asked);
            float taken = NearestInRange(r, asked);
            memcpy(r.Current, &taken, sizeof taken);
            rc = taken == asked ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
        } else if (r.Cap == ICAP_FRAMES) {
            float asked[4], frame[4];
            memcpy(asked, value, sizeof asked);
            // Edges arrive in current units and are stored in inches, so 21.59 cm becomes 8.5. The
            // comparison happens after conversion, so only clamping produces TWRC_CHECKSTATUS. A
            // frame with nothing inside the area is refused and the old frame kept.
            for (float& edge : asked) edge /= UnitsPerInch();
            memcpy(frame, asked, sizeof frame);
            if (FrameInArea(frame)) {
                rc = memcmp(frame, asked, sizeof frame) == 0 ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
                memcpy(r.Current, frame, sizeof frame);
            }
        } else if (AllowedIndex(r, value) < r.NumAllowed) {
            memcpy(r.Current, value, CapabilityItemSize(r.ItemType));
            rc = TWRC_SUCCESS;
        }
    }
    // The application's container is only read here; it is unlocked before AfterChange and not
    // freed.
    ContainerUnlock(cap->hContainer);
    if (rc != TWRC_FAILURE) {
        *cc = TWCC_SUCCESS;
        AfterChange(r);
    }
    return rc;
}

}  // namespace

// 34 is the size of TWAIN's TW_STR32. Longer string types and unknown codes return 0.
size_t CapabilityItemSize(TW_UINT16 itemType)
{
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    case TWTY_FRAME: return 16;
    case TWTY_STR32: return 34;
    default: return 0;
    }
}

TW_FIX32 FloatToFix32(double value)
{
    // Adding half a unit before truncation rounds positive values to the nearest step: 1.5 gives
    // 98304.5, which truncates to 98304 = 0x18000. The negated test also catches NaN, which
    // saturates to the minimum.
    double scaled = value * 65536.0 + 0.5;
    // Out-of-range values saturate instead of invoking an undefined conversion.
    if (!(scaled > -2147483648.0)) scaled = -2147483648.0;
    if (scaled > 2147483647.0) scaled = 2147483647.0;
    TW_INT32 n = static_cast<TW_INT32>(scaled);
    TW_FIX32 f;
    // The high 16 bits become the signed whole part and the low 16 bits the fraction: 0x18000
    // gives Whole 1, Frac 0x8000.
    f.Whole = static_cast<TW_INT16>(n >> 16);
    f.Frac = static_cast<TW_UINT16>(n & 0xFFFF);
    return f;
}

// This inverts FloatToFix32: Whole 1, Frac 0x8000 gives 1 + 32768 / 65536 = 1.5.
double Fix32ToFloat(TW_FIX32 value) { return static_cast<double>(value.Whole) + value.Frac / 65536.0; }

void BuildCapabilityTable()
{
    Values& c = g_current;
    // Records are written in a fixed order, and FindCapability stops at the first empty slot.
    // kCapabilitySlots must therefore hold all 42 records written here.
    int i = 0;
    CapabilityRecord* t = g_table;
    // Current points at the whole 40-entry array with a count of 40, so every get message answers
    // all codes.
    t[i++] = Rec(CAP_SUPPORTEDCAPS, TWTY_UINT16, TWON_ARRAY, kOpsRead, kSupportedCaps, PX_DEF(supportedCaps),
                 c.supportedCaps, 40);
    t[i++] = Rec(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, kOpsAll, kTrueOnly, PX_DEF(feederEnabled),
                 PX_CUR(feederEnabled));
    t[i++] = Rec(ICAP_PIXELFLAVOR, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kPixelFlavors, PX_DEF(pixelFlavor),
                 PX_CUR(pixelFlavor));
    t[i++] = Rec(ICAP_XFERMECH, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kXferMechs, PX_DEF(xferMech),
                 PX_CUR(xferMech));
    t[i++] = Rec(ICAP_PLANARCHUNKY, TWTY_UINT16, TWON_ENUMERATION, kOpsRead, kPlanarChunky, PX_DEF(planarChunky),
                 PX_CUR(planarChunky));
    t[i++] = Rec(ICAP_COMPRESSION, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kCompressions, PX_DEF(compression),
                 PX_CUR(compression));
    t[i++] = Rec(ICAP_MINIMUMWIDTH, TWTY_FIX32, TWON_ONEVALUE, kOpsRead, kOneInch, PX_DEF(minimumWidth),
                 PX_CUR(minimumWidth));
    t[i++] = Rec(ICAP_MINIMUMHEIGHT, TWTY_FIX32, TWON_ONEVALUE, kOpsRead, kOneInch, PX_DEF(minimumHeight),
                 PX_CUR(minimumHeight));
    t[i++] = Rec(ICAP_PHYSICALWIDTH, TWTY_FIX32, TWON_ONEVALUE, kOpsRead, kPhysicalWidth, PX_DEF(physicalWidth),
                 PX_CUR(physicalWidth));
    t[i++] = Rec(ICAP_PHYSICALHEIGHT, TWTY_FIX32, TWON_ONEVALUE, kOpsRead, kPhysicalHeight,
                 PX_DEF(physicalHeight), PX_CUR(physicalHeight));
    t[i++] = Rec(ICAP_UNITS, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kUnits, PX_DEF(units), PX_CUR(units));
    t[i++] = Rec(CAP_DEVICEONLINE, TWTY_BOOL, TWON_ONEVALUE, kOpsRead, kTrueFalse, PX_DEF(deviceOnline),
                 PX_CUR(deviceOnline));
    t[i++] = Rec(CAP_AUTOFEED, TWTY_BOOL, TWON_ONEVALUE, kOpsRead, kTrueFalse, PX_DEF(autoFeed), PX_CUR(autoFeed));
    t[i++] = Rec(CAP_FEEDERLOADED, TWTY_BOOL, TWON_ONEVALUE, kOpsRead, kFalseTrue, PX_DEF(feederLoaded),
                 PX_CUR(feederLoaded));
    t[i++] = Rec(ICAP_AUTOBRIGHT, TWTY_BOOL, TWON_ONEVALUE, kOpsAll, kFalseOnly, PX_DEF(autoBright),
                 PX_CUR(autoBright));
    t[i++] = Rec(ICAP_BRIGHTNESS, TWTY_FIX32, TWON_RANGE, kOpsAll, kBrightnessRange, PX_DEF(brightness),
                 PX_CUR(brightness));
    t[i++] = Rec(ICAP_CONTRAST, TWTY_FIX32, TWON_RANGE, kOpsAll, kBrightnessRange, PX_DEF(contrast),
                 PX_CUR(contrast));
    t[i++] = Rec(ICAP_HIGHLIGHT, TWTY_FIX32, TWON_RANGE, kOpsAll, kLevelRange, PX_DEF(highlight), PX_CUR(highlight));
    t[i++] = Rec(ICAP_ORIENTATION, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kOrientations, PX_DEF(orientation),
                 PX_CUR(orientation));
    t[i++] = Rec(ICAP_SHADOW, TWTY_FIX32, TWON_RANGE, kOpsAll, kLevelRange, PX_DEF(shadow), PX_CUR(shadow));
    // XSCALING and YSCALING point at the same stored value, so a set or reset of one also changes
    // the other.
    t[i++] = Rec(ICAP_XSCALING, TWTY_FIX32, TWON_ENUMERATION, kOpsAll, kScalings, PX_DEF(scaling), PX_CUR(scaling));
    t[i++] = Rec(ICAP_YSCALING, TWTY_FIX32, TWON_ENUMERATION, kOpsAll, kScalings, PX_DEF(scaling), PX_CUR(scaling));
    // Three records keyed by kBitDepthKeyBase plus a pixel type take the place of ICAP_BITDEPTH.
    // FindCapability picks the one for the current pixel type.
    t[i++] = Rec(kBitDepthKeyBase + TWPT_BW, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kBitDepthBw,
                 PX_DEF(bitDepth[0]), PX_CUR(bitDepth[0]));
    t[i++] = Rec(kBitDepthKeyBase + TWPT_GRAY, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kBitDepthGray,
                 PX_DEF(bitDepth[1]), PX_CUR(bitDepth[1]));
    t[i++] = Rec(kBitDepthKeyBase + TWPT_RGB, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kBitDepthRgb,
                 PX_DEF(bitDepth[2]), PX_CUR(bitDepth[2]));
    t[i++] = Rec(ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kPixelTypes, PX_DEF(pixelType),
                 PX_CUR(pixelType));
    t[i++] = Rec(ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kReductions,
                 PX_DEF(bitDepthReduction), PX_CUR(bitDepthReduction));
    t[i++] = Rec(ICAP_BITORDER, TWTY_UINT16, TWON_ENUMERATION, kOpsRead, kBitOrders, PX_DEF(bitOrder),
                 PX_CUR(bitOrder));
    t[i++] = Rec(ICAP_THRESHOLD, TWTY_FIX32, TWON_RANGE, kOpsAll, kThresholdRange, PX_DEF(threshold),
                 PX_CUR(threshold));
    t[i++] = Rec(ICAP_HALFTONES, TWTY_STR32, TWON_ENUMERATION, kOpsAll, kHalftones, PX_DEF(halftone),
                 PX_CUR(halftone));
    t[i++] = Rec(ICAP_FRAMES, TWTY_FRAME, TWON_ONEVALUE, kOpsAll, kFrame, PX_DEF(frame), PX_CUR(frame));
    t[i - 1].NumAllowed = 1;  // one frame of four floats
    t[i++] = Rec(ICAP_MAXFRAMES, TWTY_UINT16, TWON_ONEVALUE, kOpsRead, kOne, PX_DEF(maxFrames), PX_CUR(maxFrames));
    t[i++] = Rec(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kSizes, PX_DEF(supportedSize),
                 PX_CUR(supportedSize));
    t[i++] = Rec(ICAP_XNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, kOpsRead, kNativeResolution,
                 PX_DEF(xNativeResolution), PX_CUR(xNativeResolution));
    t[i++] = Rec(ICAP_YNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, kOpsRead, kNativeResolution,
                 PX_DEF(yNativeResolution), PX_CUR(yNativeResolution));
    t[i++] = Rec(ICAP_XRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, kOpsAll, kResolutions, PX_DEF(resolution),
                 PX_CUR(resolution));
    t[i++] = Rec(ICAP_YRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, kOpsAll, kResolutions, PX_DEF(resolution),
                 PX_CUR(resolution));
    t[i++] = Rec(CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, kOpsAll, kXferCounts, PX_DEF(xferCount),
                 PX_CUR(xferCount));
    t[i++] = Rec(ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWON_ENUMERATION, kOpsAll, kFileFormats, PX_DEF(fileFormat),
                 PX_CUR(fileFormat));
    t[i++] = Rec(ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, TWON_ONEVALUE, kOpsAll, kFalseTrue,
                 PX_DEF(undefinedImageSize), PX_CUR(undefinedImageSize));
    t[i++] = Rec(CAP_INDICATORS, TWTY_BOOL, TWON_ONEVALUE, kOpsAll, kTrueFalse, PX_DEF(indicators),
                 PX_CUR(indicators));
    t[i++] = Rec(CAP_UICONTROLLABLE, TWTY_BOOL, TWON_ONEVALUE, kOpsRead, kTrueFalse, PX_DEF(uiControllable),
                 PX_CUR(uiControllable));
    // Zeroing the remaining slots marks the end of the table for FindCapability. With i at 42,
    // slots from 42 onward are cleared.
    memset(&g_table[i], 0, sizeof(CapabilityRecord) * (kCapabilitySlots - i));
}

// Once cleared, no lookup finds a record until the table is built again. The values in g_current
// are left as they are.
void ClearCapabilityTable() { memset(g_table, 0, sizeof g_table); }

const CapabilityRecord* CapabilitySlot(int index)
{
    // An index past the built records returns a zeroed record, not null. Only indexes outside the
    // array return null.
    if (index < 0 || index >= kCapabilitySlots) return nullptr;
    return &g_table[index];
}

const CapabilityRecord* FindCapability(TW_UINT16 cap)
{
    TW_UINT16 key = cap;
    // Example: with the current pixel type TWPT_RGB, the lookup uses kBitDepthKeyBase + 2 and
    // answers 24. A pixel type without a record makes ICAP_BITDEPTH unsupported.
    if (cap == ICAP_BITDEPTH) key = static_cast<TW_UINT16>(kBitDepthKeyBase + GetCurrentPixelType());
    for (int i = 0; i < kCapabilitySlots; ++i) {
        // An empty slot ends the table (all slots are empty after ClearCapabilityTable).
        if (!g_table[i].Current) return nullptr;
        if (g_table[i].Cap == key) return &g_table[i];
    }
    return nullptr;
}

TW_UINT16 NegotiateCapability(pTW_CAPABILITY cap, TW_UINT16 msg, TW_UINT16 appProtocolMajor,
                              TW_UINT16 appProtocolMinor, TW_UINT16* conditionCode)
{
    TW_UINT16 cc = TWCC_CAPUNSUPPORTED;
    TW_UINT16 rc = TWRC_FAILURE;
    // A null cap yields TWCC_BADVALUE. An unknown code leaves TWCC_CAPUNSUPPORTED, and both cases
    // return TWRC_FAILURE.
    const CapabilityRecord* r = cap ? FindCapability(cap->Cap) : nullptr;
    if (!cap) {
        cc = TWCC_BADVALUE;
    } else if (r) {
        // When the operation bit is missing, the condition code becomes TWCC_CAPBADOPERATION and
        // rc stays TWRC_FAILURE.
        auto needs = [&](TW_UINT32 op) {
            if (r->SupportedOps & op) return true;
            cc = TWCC_CAPBADOPERATION;
            return false;
        };
        // Only TWCC_SUCCESS from a builder becomes TWRC_SUCCESS. Any other code fails and is
        // reported as the condition code.
        auto answered = [&](TW_UINT16 builderResult) {
            cc = builderResult;
            rc = cc == TWCC_SUCCESS ? TWRC_SUCCESS : TWRC_FAILURE;
        };
        switch (msg) {
        case MSG_GET:
            if (needs(TWQC_GET)) answered(AnswerGet(cap, *r));
            break;
        case MSG_GETCURRENT:
            if (needs(TWQC_GETCURRENT)) answered(Answer(cap, *r, r->ValueConType, r->Current, r->NumCurrent));
            break;
        case MSG_GETDEFAULT:
            if (needs(TWQC_GETDEFAULT)) answered(Answer(cap, *r, r->ValueConType, r->Default, r->NumDefault));
            break;
        case MSG_SET:
            // SetStep sets both codes itself, including TWRC_CHECKSTATUS together with
            // TWCC_SUCCESS.
            if (needs(TWQC_SET)) rc = SetStep(cap, *r, &cc);
            break;
        case MSG_RESET:
            if (needs(TWQC_RESET)) {
                // NumCurrent items are copied: 1 for most records, and 16 bytes for the frame's
                // single item.
                memcpy(r->Current, r->Default, r->NumCurrent * CapabilityItemSize(r->ItemType));
                AfterChange(*r);
                answered(Answer(cap, *r, r->ValueConType, r->Default, r->NumDefault));
            }
            break;
        case MSG_QUERYSUPPORT: {
            // Support queries are not checked against the operation bits, so a kOpsRead record
            // answers a TWTY_UINT32 item of 0x0D.
            TW_UINT32 ops = r->SupportedOps;
            answered(BuildContainer(cap, TWON_ONEVALUE, sizeof(TW_ONEVALUE), [&](TW_UINT8* block) {
                TW_ONEVALUE one;
                one.ItemType = TWTY_UINT32;
                one.Item = ops;
                memcpy(block, &one, sizeof one);
            }));
            break;
        }
        default:  // MSG_GETFIRST, MSG_GETNEXT and unknown messages
            cc = TWCC_CAPUNSUPPORTED;
            break;
        }
    }
    // Applications of protocol 1.5 and older know none of the capability codes above 12.
    if (appProtocolMajor <= 1 && appProtocolMinor <= 5 && cc > TWCC_BADDEST &&
        cc <= TWCC_CAPSEQERROR)
        cc = TWCC_BADCAP;
    *conditionCode = cc;
    // Only the condition code is remapped and rc is unchanged, so a 1.5 application asking for an
    // unknown capability gets TWRC_FAILURE with TWCC_BADCAP.
    return rc;
}

// ---- accessors --------------------------------------------------------------------------------

// A resolution outside the allowed items is not taken: the enumeration's current
// index must always point into its item list.
void SetCurrentResolution(float dpi)
{
    // Example: 250 matches no allowed resolution and leaves the current one as it was.
    for (float allowed : kResolutions)
        if (allowed == dpi) g_current.resolution = dpi;
}
float GetCurrentResolution() { return g_current.resolution; }
// Any value is taken. It decides which bit-depth record FindCapability uses for ICAP_BITDEPTH.
void SetCurrentPixelType(TW_UINT16 pixelType) { g_current.pixelType = pixelType; }
TW_UINT16 GetCurrentPixelType() { return g_current.pixelType; }

void SetCurrentBitDepth(TW_UINT16 bitDepth, TW_UINT16 pixelType)
{
    // TWPT_BW, TWPT_GRAY and TWPT_RGB index slots 0 to 2; larger pixel types are ignored.
    if (pixelType <= TWPT_RGB) g_current.bitDepth[pixelType] = bitDepth;
}

// Any code is stored. Codes that UnitsPerInch does not list are treated as inches.
void SetCurrentUnits(TW_UINT16 units) { g_current.units = units; }
// Unlike a capability set or reset, this does not call FrameOfSize, so the frame is unchanged.
void SetCurrentSupportedSize(TW_UINT16 size) { g_current.supportedSize = size; }
TW_UINT16 GetCurrentSupportedSize() { return g_current.supportedSize; }

// Assigning into g_current in place keeps every record's Current pointer valid.
void ResetCapabilityValues() { g_current = kDefaults; }

TW_FRAME GetCurrentFrame()
{
    TW_FRAME f;
    // The frame is returned in inches, with no ICAP_UNITS conversion.
    f.Top = FloatToFix32(g_current.frame[0]);
    f.Left = FloatToFix32(g_current.frame[1]);
    f.Right = FloatToFix32(g_current.frame[2]);
    f.Bottom = FloatToFix32(g_current.frame[3]);
    return f;
}

void SetCurrentFrame(const TW_FRAME& frame)
{
    float f[4] = {static_cast<float>(Fix32ToFloat(frame.Top)), static_cast<float>(Fix32ToFloat(frame.Left)),
                  static_cast<float>(Fix32ToFloat(frame.Right)), static_cast<float>(Fix32ToFloat(frame.Bottom))};
    // The frame is clamped to the scan area. A frame with nothing left, such as Left 2 and Right
    // 1, keeps the previous frame.
    if (FrameInArea(f)) memcpy(g_current.frame, f, sizeof f);
}

TW_INT16 GetCurrentXferCount() { return g_current.xferCount; }
// Any nonzero stored value reads as true.
bool GetCurrentIndicators() { return g_current.indicators != 0; }

void SetCurrentLevel(TW_UINT16 cap, float value)
{
    switch (cap) {
    // Values are stored as given; NearestInRange is not applied here. An unlisted code is ignored.
    case ICAP_BRIGHTNESS: g_current.brightness = value; break;
    case ICAP_CONTRAST: g_current.contrast = value; break;
    case ICAP_HIGHLIGHT: g_current.highlight = value; break;
    case ICAP_SHADOW: g_current.shadow = value; break;
    case ICAP_THRESHOLD: g_current.threshold = value; break;
    default: break;
    }
}

float GetCurrentLevel(TW_UINT16 cap)
{
    switch (cap) {
    case ICAP_BRIGHTNESS: return g_current.brightness;
    case ICAP_CONTRAST: return g_current.contrast;
    case ICAP_HIGHLIGHT: return g_current.highlight;
    case ICAP_SHADOW: return g_current.shadow;
    case ICAP_THRESHOLD: return g_current.threshold;
    // Any other code reads as 0.
    default: return 0.0f;
    }
}
