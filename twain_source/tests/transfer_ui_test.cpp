// The user-interface binding with a UI4470R.dll that lacks UIHandleMessage and UICallback:
// the calls through the exports it has still arrive, the missing ones fall back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>

#include "px/twain.h"

namespace {

typedef TW_UINT16(__stdcall* DsEntryProc)(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

std::string BinDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1);
}

template <typename T>
T Proc(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

TEST(UserInterfaceBinding, MissingExportsFallBackOthersAreCalled)
{
    // The source beside the partial library (and no device library).
    std::string dir = BinDir() + "xfer_ui_partial\\";
    ASSERT_TRUE(CopyFileA((BinDir() + "4470RTwain.ds").c_str(), (dir + "4470RTwain.ds").c_str(), FALSE));
    HMODULE ui = LoadLibraryA((dir + "UI4470R.dll").c_str());
    ASSERT_NE(nullptr, ui);
    HMODULE ds = LoadLibraryA((dir + "4470RTwain.ds").c_str());
    ASSERT_NE(nullptr, ds);
    auto entry = Proc<DsEntryProc>(ds, "DS_Entry");
    auto calls = Proc<int (*)(const char*)>(ui, "PartialUiCalls");
    auto lastArg = Proc<int (*)(const char*)>(ui, "PartialUiLastArg");
    auto abort = Proc<int(__cdecl*)()>(ds, "TwainAbort");
    ASSERT_TRUE(entry && calls && lastArg && abort);

    TW_IDENTITY app = {};
    app.Id = 9;
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 7;
    TW_IDENTITY self = {};
    ASSERT_EQ(TWRC_SUCCESS, entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self));
    TW_USERINTERFACE userInterface = {1, 0, nullptr};
    ASSERT_EQ(TWRC_SUCCESS, entry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface));
    EXPECT_EQ(1, calls("UIActivate"));
    EXPECT_EQ(1, lastArg("UIActivate"));

    // No UIHandleMessage: no event is the source's.
    MSG msg = {};
    TW_EVENT event = {&msg, 0x1234};
    EXPECT_EQ(TWRC_NOTDSEVENT, entry(&app, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event));
    EXPECT_EQ(MSG_NULL, event.TWMessage);

    // The abort reaches UIEndScan with 3 even without a device library.
    EXPECT_EQ(0, abort());
    EXPECT_EQ(1, calls("UIEndScan"));
    EXPECT_EQ(3, lastArg("UIEndScan"));

    EXPECT_EQ(TWRC_SUCCESS, entry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface));
    EXPECT_EQ(2, calls("UIActivate"));
    EXPECT_EQ(0, lastArg("UIActivate"));
    EXPECT_EQ(TWRC_SUCCESS, entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr));
}
