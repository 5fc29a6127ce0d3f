/*
 * Logs each ScanNotify code, with the library message for code 0, and aborts the scan when the
 * code-1 countdown reaches zero.
 */
#include "scan_fixture.h"

namespace pxtest {
NotifyLog g_notify;
pxscan::ScanLib* g_lib = nullptr;
int g_abortAtNotify = 0;
int RecordNotify(int code)
{
    g_notify.calls.emplace_back(code, code == 0 && g_lib ? std::string(g_lib->info.message) : std::string());
    if (code == 1 && g_abortAtNotify > 0 && --g_abortAtNotify == 0 && g_lib) pxscan::ScanAbort(*g_lib);
    return 0;
}
}  // namespace pxtest
