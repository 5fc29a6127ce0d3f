// Window-independent logic of the settings window: scan-area geometry, the
// area fields and image size, drag modes, the preview picture copy, the tone
// tables of the adjustment page and the settings-file mapping. Built natively
// as well and tested there.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "px/scan_records.h"

namespace pxui {

struct Rect {
    int left, top, right, bottom;
};
inline bool operator==(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }

struct Point {
    int x, y;
};

// List indices of the basic page.
enum { kPaperCustom = 10, kPaperCount = 11 };
enum { kUnitCentimetres = 0, kUnitPixels = 1, kUnitInches = 2 };
enum { kTypeBlackWhite = 0, kTypeGrey = 1, kTypeColour = 2 };

struct BedSize {
    int width, height;
};

// Bed size in scan pixels for a resolution list index (-1 or out of range: no selection).
BedSize BedForResolutionIndex(int index);
// 1 → 300, 2 → 400, 3 → 600, anything else 200.
int DpiForResolutionIndex(int index);
// 300 → 1, 400 → 2, 600 → 3, anything else 0.
int ResolutionIndexForDpi(int dpi);
// The whole bed scanned by a preview at the resolution index.
BedSize FullBedForResolutionIndex(int index);

// The area of a paper type in a frame whose far edges are W and H; the custom
// size (and any unknown index) keeps the current area.
Rect PaperArea(int paperIndex, int W, int H, const Rect& current);
// Same width and vertical extent, centred horizontally.
Rect CentreArea(const Rect& area, int W);
// Width and height swapped and centred; false (nothing changes) when the new
// width would exceed W.
bool TurnArea(const Rect& area, int W, int H, Rect* turned);

struct AreaFields {
    int x, y, width, height;  // scan window in pixels at the resolution
    char xText[32], yText[32], widthText[32], heightText[32];
    char sizeText[32];        // expected image size, "%.2f K" or "%.2f M"
};
void ComputeAreaFields(const Rect& area, int W, int H, int resolutionIndex, int unitIndex, int typeIndex,
                       AreaFields* out);

// Drag modes of the preview area.
enum DragMode {
    kDragNone = 0, kDragNew, kDragMove, kDragTopLeft, kDragTopRight, kDragBottomLeft, kDragBottomRight,
    kDragLeft, kDragRight, kDragTop, kDragBottom
};
// Mode chosen by a press at p; area is normalised, frame is the preview frame.
int HitTestDragMode(const Rect& area, const Rect& frame, Point p);

struct DragState {
    int mode;
    Point anchor;
    int toLeft, toTop, toRight, toBottom;  // move: distances from the anchor to the edges
    int maxX, maxY;                        // the bed's far edges (W, H): TrackRect stays in 0 … W, 0 … H
};
// Starts a drag at p; for a move also returns the rectangle the cursor is held in.
DragState BeginDrag(const Rect& area, const Rect& frame, Point p, Rect* moveClip);
// TrackRect after a move of the pointer to p; false in mode 0. The rectangle never
// leaves the bed, wherever the pointer goes: a moved area stops at the edge it
// meets, a dragged edge or corner at the bed's edge.
bool TrackDrag(const DragState& drag, Point p, Rect* track);

Rect Normalised(const Rect& r);

// Labels along a ruler of the given length: label k would start at want[k] and is size[k]
// long. Returns where each one starts, shifted to stay inside the ruler, or -1 when it is
// left out because it would come closer than gap to the label before it.
std::vector<int> PlaceRulerLabels(const std::vector<int>& want, const std::vector<int>& size, int length, int gap);
// A stored area brought onto the bed 0 … W, 0 … H: normalised and clamped; an
// area with nothing left on the bed (less than 5 pixels either way) becomes the whole bed.
Rect ClampAreaToBed(const Rect& area, int W, int H);

// Copies a preview picture (packed DIB: 40-byte header, palette, bottom-up rows)
// of sourceWidth x sourceHeight at bitDepth 1, 8 or 24 into a 24-bit canvas,
// scaled to the canvas. False, canvas untouched, when the block is too short or
// the sizes are not positive.
bool CopyPreviewToCanvas(const uint8_t* dib, size_t dibBytes, int bitDepth, int sourceWidth, int sourceHeight,
                         uint8_t* canvas, int canvasWidth, int canvasHeight, int canvasStride);

// Tone table of the adjustment page for one channel.
void ToneTable(int light, int contrast, int highLight, int shadow, int gamma, uint8_t table[256]);

// The adjustment page's sample picture: a 24-bit bottom-up BMP file with a
// 54-byte header. Returns the header and the pixel rows with every byte put
// through the table of its colour (blue, green, red in file order); empty when
// the file is not such a picture or its pixels are missing.
std::vector<uint8_t> ToneSamplePicture(const uint8_t* file, size_t size, const uint8_t tables[3][256]);

// Firmware files begin with 0x1A 0x5B 0x7D.
bool IsFirmwareImage(const uint8_t* data, size_t size);
// The pieces a firmware file is sent in: ten of size / 10 bytes, then the
// remaining size % 10 bytes when there are any.
struct Chunk {
    size_t offset, length;
};
std::vector<Chunk> FirmwareChunks(size_t size);

enum { kToneLight, kToneContrast, kToneHighLight, kToneShadow, kToneGamma, kToneCount };
extern const char* const kToneKeys[kToneCount];
extern const char* const kCurveSections[3];

// The window's choices as the settings file stores them.
struct UiSettings {
    int resolutionIndex;  // list indices; out of range means no selection
    int typeIndex;
    int dropoutIndex;
    int paperIndex;
    int unitIndex;
    Rect area;            // ScanArea in preview pixels
    int channelIndex;     // adjustment page channel list
    int tone[3][kToneCount];
};

class SettingsStore {
public:
    virtual ~SettingsStore() {}
    // Missing keys read as 0; the text is read as decimal, values beyond int clamp.
    virtual int ReadInt(const char* section, const char* key) = 0;
    virtual void Write(const char* section, const char* key, const char* value) = 0;
};

// Decimal text to int as atoi reads it (leading blanks, sign, digits), clamped to int.
int ParseDecimal(const char* text);

UiSettings LoadUiSettings(SettingsStore& store);

// Writes the settings keys and fills pixelType, bitDepth, resolution, the four
// area fields and scanChannel of params (the preview rectangle is kept). A
// preview (fullBed) scans the whole bed; a scan uses the area fields.
void FillScanParams(const UiSettings& s, const AreaFields& fields, const char* sizeText, bool fullBed,
                    SettingsStore& store, ScanParams* params);

}  // namespace pxui
