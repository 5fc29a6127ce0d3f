// A UI4470R.dll that lacks two of its four exports (UIHandleMessage and UICallback), for the
// data source's fallbacks. It records the calls of the two it has.
#include <map>
#include <string>

namespace {
std::map<std::string, int> g_calls;
std::map<std::string, int> g_lastArg;
}  // namespace

extern "C" {

int UIActivate(int show)
{
    ++g_calls["UIActivate"];
    g_lastArg["UIActivate"] = show;
    return 0;
}

int UIEndScan(int code)
{
    ++g_calls["UIEndScan"];
    g_lastArg["UIEndScan"] = code;
    return 0;
}

int PartialUiCalls(const char* name) { return g_calls[name]; }
int PartialUiLastArg(const char* name) { return g_lastArg[name]; }

}  // extern "C"
