// A test double of UI4470R.dll: the four UI… exports with results a test sets.
#include <windows.h>

#include <stdint.h>

#include <map>
#include <string>

namespace {

// Results a test sets per export name; an export without an entry returns its own default instead.
std::map<std::string, int> g_results;
std::map<std::string, int> g_calls;
std::map<std::string, intptr_t> g_lastArg;

// Counts the call and keeps its argument, then returns the set result if one exists, else
// otherwise; UIHandleMessage unset returns 5.
int Called(const char* name, intptr_t arg, int otherwise)
{
    ++g_calls[name];
    g_lastArg[name] = arg;
    auto it = g_results.find(name);
    return it == g_results.end() ? otherwise : it->second;
}

}  // namespace

extern "C" {

int UIActivate(int show) { return Called("UIActivate", show, 0); }
int UIHandleMessage(intptr_t message) { return Called("UIHandleMessage", message, 5); }
int UICallback(int kind) { return Called("UICallback", kind, 0); }
int UIEndScan(int code) { return Called("UIEndScan", code, 0); }

void UiDoubleSetResult(const char* name, int result) { g_results[name] = result; }
// A name never called reads as 0, since operator[] inserts it.
int UiDoubleCalls(const char* name) { return g_calls[name]; }
intptr_t UiDoubleLastArg(const char* name) { return g_lastArg[name]; }

}  // extern "C"
