#include "scan_fixture.h"

namespace pxtest {
NotifyLog g_notify;
pxscan::ScanLib* g_lib = nullptr;
int RecordNotify(int code)
{
    g_notify.calls.emplace_back(code, code == 0 && g_lib ? std::string(g_lib->info.message) : std::string());
    return 0;
}
}  // namespace pxtest
