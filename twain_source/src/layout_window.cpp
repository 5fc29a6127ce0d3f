// DAT_IMAGELAYOUT / MSG_SET: a frame in inches becomes a scan window in pixels,
// limited to the 1700 x 2803 pixels of the scanner at 200 dpi, then scaled to the
// current resolution.
#include "ds_core.h"

ScanWindow FrameToScanWindow(const TW_FRAME& frame, float resolution)
{
    const float kMaxWidth = 1700.0f;
    const float kMaxHeight = 2803.0f;
    float l = static_cast<float>(Fix32ToFloat(frame.Left));
    float t = static_cast<float>(Fix32ToFloat(frame.Top));
    float r = static_cast<float>(Fix32ToFloat(frame.Right));
    float b = static_cast<float>(Fix32ToFloat(frame.Bottom));

    float x = l * 200.0f, y = t * 200.0f;
    float w = (r - l) * 200.0f, h = (b - t) * 200.0f;

    if (w < 0) w = 0;
    if (x < 0) x = 0;
    if (w >= kMaxWidth) w = kMaxWidth;
    if (x >= kMaxWidth) x = kMaxWidth;
    if (w + x > kMaxWidth) x = kMaxWidth - w;

    if (h < 0) h = 0;
    if (y < 0) y = 0;
    if (h >= kMaxHeight) h = kMaxHeight;
    if (h + y > kMaxHeight) y = kMaxHeight - h;
    if (y >= kMaxHeight) y = kMaxHeight;

    float scale = 1.0f;
    if (resolution == 300.0f) scale = 1.5f;
    else if (resolution == 400.0f) scale = 2.0f;
    else if (resolution == 600.0f) scale = 3.0f;

    ScanWindow window;
    window.x = static_cast<int>(x * scale);
    window.y = static_cast<int>(y * scale);
    window.width = static_cast<int>(w * scale);
    window.height = static_cast<int>(h * scale);
    return window;
}
