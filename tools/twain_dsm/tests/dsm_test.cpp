// Our TWAIN_32.DLL driven as an application drives it, with a fake data source
// placed in a private twain_32 tree (PX_TWAIN_DSM_ROOT).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "px/twain.h"

namespace {

std::string BinDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1);
}

// Each test gets a private source tree named after the process id, holding one fake source binary
// copied under five names, with PX_TWAIN_DSM_ROOT pointing at it. The dsmOpen and sourceOpen flags
// tell TearDown what a test left open, so a failed assertion still closes things in the right
// order.
class DsmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        root = std::string(temp) + "px_dsm_test_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(root.c_str(), nullptr);
        // The manager recurses while depth is below 4, so b\deep (depth 2) is searched and its
        // source is found.
        CreateDirectoryA((root + "\\b").c_str(), nullptr);
        CreateDirectoryA((root + "\\b\\deep").c_str(), nullptr);
        std::string fake = BinDir() + "dsm_fake_source.ds";
        ASSERT_TRUE(CopyFileA(fake.c_str(), (root + "\\a_first.ds").c_str(), FALSE));
        ASSERT_TRUE(CopyFileA(fake.c_str(), (root + "\\b\\deep\\second.ds").c_str(), FALSE));
        // The fake fails MSG_OPENDS for any product name containing "refuse" and then reports
        // TWCC_BUMMER from DAT_STATUS.
        ASSERT_TRUE(CopyFileA(fake.c_str(), (root + "\\b\\refuse.ds").c_str(), FALSE));
        // The binary is a working source, but only names ending in ".ds" are listed, so this copy
        // never appears.
        ASSERT_TRUE(CopyFileA(fake.c_str(), (root + "\\b\\not_a_source.dll").c_str(), FALSE));
        // The fake announces DF_DS2 when its file path contains "ds2", which makes this the TWAIN
        // 2 source.
        ASSERT_TRUE(CopyFileA(fake.c_str(), (root + "\\c_ds2.ds").c_str(), FALSE));
        // The manager reads this variable in MSG_OPENDSM, so it must be set before OpenDsm, not
        // merely before LoadLibraryA.
        SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", root.c_str());

        dsm = LoadLibraryA("TWAIN_32.DLL");
        ASSERT_NE(dsm, nullptr);
        entry = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsm, "DSM_Entry")));
        ASSERT_NE(entry, nullptr);

        // The notifications for this window are posted to this thread's queue, so PumpEvents on
        // this thread receives them.
        window = CreateWindowA("STATIC", "app", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        app = {};
        strcpy(app.ProductName, "dsm test");
        app.ProtocolMajor = 1;
        app.ProtocolMinor = 7;
    }

    void TearDown() override
    {
        // The manager refuses MSG_CLOSEDSM with TWCC_SEQERROR while a source is open, so the
        // source is closed first.
        if (sourceOpen) entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
        if (dsmOpen) entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window);
        DestroyWindow(window);
        FreeLibrary(dsm);
        for (const char* f :
             {"\\a_first.ds", "\\b\\deep\\second.ds", "\\b\\refuse.ds", "\\b\\not_a_source.dll", "\\c_ds2.ds"})
            DeleteFileA((root + f).c_str());
        RemoveDirectoryA((root + "\\b\\deep").c_str());
        RemoveDirectoryA((root + "\\b").c_str());
        RemoveDirectoryA(root.c_str());
        SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", nullptr);
    }

    void OpenDsm()
    {
        // The manager reads the HWND that data points at, takes a fresh Id from its counter and
        // writes it back into app.
        ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window), TWRC_SUCCESS);
        dsmOpen = true;
        EXPECT_NE(app.Id, 0u);
    }

    // Id stays 0, so the manager matches by ProductName; on success it overwrites source with the
    // full identity, including the Id later calls use as dest.
    void OpenSource(const char* name)
    {
        source = {};
        strcpy(source.ProductName, name);
        ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        sourceOpen = true;
    }

    // Reading the status resets the manager's condition code to TWCC_SUCCESS, so each check sees
    // only the most recent failure.
    TW_UINT16 ManagerStatus()
    {
        TW_STATUS status = {};
        entry(&app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }

    // Runs the application's loop until it is empty; returns the TWMessages of source events.
    std::vector<TW_UINT16> PumpEvents()
    {
        std::vector<TW_UINT16> events;
        MSG msg;
        // The manager claims a message only if it is the registered notification and its queue is
        // non-empty. Any other message goes to the source's MSG_PROCESSEVENT, which the fake
        // answers with TWRC_NOTDSEVENT, so it is dispatched.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT event = {&msg, MSG_NULL};
            if (entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT)
                events.push_back(event.TWMessage);
            else
                DispatchMessageA(&msg);
        }
        return events;
    }

    std::string root;
    HMODULE dsm = nullptr;
    DSMENTRYPROC entry = nullptr;
    HWND window = nullptr;
    TW_IDENTITY app = {};
    TW_IDENTITY source = {};
    bool dsmOpen = false;
    bool sourceOpen = false;
};

TEST_F(DsmTest, ListsTheSourcesOfTheTreeInPathOrder)
{
    OpenDsm();
    // The full paths are sorted: root\a_first.ds, then root\b\deep\second.ds, then
    // root\b\refuse.ds ("d" sorts before "r"), then root\c_ds2.ds. The .dll copy is never loaded.
    std::vector<std::string> names;
    TW_IDENTITY id = {};
    TW_UINT16 rc = entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    while (rc == TWRC_SUCCESS) {
        names.push_back(id.ProductName);
        EXPECT_NE(id.Id, 0u);
        rc = entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    EXPECT_EQ(rc, TWRC_ENDOFLIST);
    // By path: deep\second before refuse.
    EXPECT_EQ(names, (std::vector<std::string>{"a_first.ds", "second.ds", "refuse.ds", "c_ds2.ds"}));

    // Both messages return sources[0], the first path after sorting.
    for (TW_UINT16 msg : {MSG_GETDEFAULT, MSG_USERSELECT}) {
        id = {};
        EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &id), TWRC_SUCCESS);
        EXPECT_STREQ(id.ProductName, "a_first.ds");
    }
}

TEST_F(DsmTest, PassesTriplesToTheOpenSourceAndCarriesItsNotifications)
{
    OpenDsm();
    OpenSource("second.ds");
    // The application's Id is taken before the scan numbers the sources, so the two never
    // coincide.
    EXPECT_NE(source.Id, 0u);
    EXPECT_NE(source.Id, app.Id);

    TW_UINT32 seen = 0;
    // The fake answers with the Id of the last origin it saw, which shows that the manager passes
    // the application's identity through unchanged.
    ASSERT_EQ(entry(&app, &source, DG_CONTROL, DAT_CUSTOMBASE, MSG_GET, &seen), TWRC_SUCCESS);
    EXPECT_EQ(seen, app.Id) << "the source sees the application's identity";

    // MSG_XFERREADY is queued before MSG_ENABLEDS returns and reaches the loop as a source event.
    TW_USERINTERFACE ui = {0, 0, window};
    // The fake calls DSM_Entry with DAT_NULL / MSG_XFERREADY inside this call. The manager queues
    // the message and posts the notification to window before MSG_ENABLEDS returns.
    ASSERT_EQ(entry(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    MSG peeked;
    EXPECT_TRUE(PeekMessageA(&peeked, window, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(PumpEvents(), (std::vector<TW_UINT16>{MSG_XFERREADY}));

    ASSERT_EQ(entry(&app, &source, DG_CONTROL, DAT_CUSTOMBASE, MSG_SET, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(PumpEvents(), (std::vector<TW_UINT16>{MSG_CLOSEDSREQ}));

    // An ordinary message goes to the source, which does not claim it.
    PostMessageA(window, WM_USER + 5, 0, 0);
    // WM_USER + 5 is not the notification message, so it goes to the source and then to
    // DispatchMessageA.
    EXPECT_TRUE(PumpEvents().empty());
}

TEST_F(DsmTest, WithoutAWindowTheNotificationGoesToTheApplicationThread)
{
    HWND none = nullptr;
    // With a null HWND the manager falls back to PostThreadMessageA on the thread that sent
    // MSG_OPENDSM. PeekMessageA with a null window still retrieves those thread messages.
    ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &none), TWRC_SUCCESS);
    dsmOpen = true;
    OpenSource("a_first.ds");
    TW_USERINTERFACE ui = {0, 0, nullptr};
    ASSERT_EQ(entry(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(PumpEvents(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
}

TEST_F(DsmTest, RefusalsCarryTheirConditionCodes)
{
    TW_IDENTITY id = {};
    // Before MSG_OPENDSM.
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_SEQERROR);

    OpenDsm();
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_SEQERROR);

    strcpy(id.ProductName, "no such source");
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_NODS);

    // A source that refuses to open reports its own condition code and is not kept open.
    id = {};
    strcpy(id.ProductName, "refuse.ds");
    // The manager asks the refusing source for its DAT_STATUS and keeps that code. It then unloads
    // the source, so a_first.ds can still be opened below.
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_BUMMER);

    TW_IDENTITY stranger = {};
    stranger.Id = 9999;
    TW_STATUS status;
    // No source is open yet, so any dest fails with TWCC_BADDEST whatever its Id.
    EXPECT_EQ(entry(&app, &stranger, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_BADDEST);

    OpenSource("a_first.ds");
    TW_IDENTITY another = {};
    // An empty identity would match the first source, but the one-source check comes first and
    // yields TWCC_MAXCONNECTIONS.
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &another), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_MAXCONNECTIONS);
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_SEQERROR);

    // Bad arguments.
    EXPECT_EQ(entry(nullptr, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, nullptr), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_BADVALUE);
    // The manager answers DG_CONTROL only.
    EXPECT_EQ(entry(&app, nullptr, DG_IMAGE, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_BADPROTOCOL);
    EXPECT_EQ(entry(&app, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, nullptr), TWRC_FAILURE);

    ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    sourceOpen = false;
    // source still holds the closed source's Id, but no module is loaded, so the request is
    // refused rather than forwarded.
    EXPECT_EQ(entry(&app, &source, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_BADDEST);
}

// TWAIN 2 mode: chosen by the application's DF_APP2; the entry points go, before MSG_OPENDS,
// to sources that announce DF_DS2 only, and the notifications sent through them arrive as
// source events like those of a TWAIN 1.x source.
TEST_F(DsmTest, Twain2ModeHandsTheEntryPointsToTwain2Sources)
{
    // This must match, field for field, the record the fake fills for DAT_CUSTOMBASE /
    // MSG_GETCURRENT.
    struct Handed {
        void* entry;
        TW_UINT32 size;
        TW_UINT32 beforeOpen;
    };
    // The manager hands out its own exported DSM_Entry, so the handed pointer can be compared with
    // the one GetProcAddress returned.
    void* exported = reinterpret_cast<void*>(entry);
    struct {
        bool app2;
        const char* source;
        bool handed;
    } cases[] = {
        {true, "c_ds2.ds", true},
        {true, "a_first.ds", false},
        {false, "c_ds2.ds", false},
    };
    // Each case opens and closes the manager completely, because the TWAIN 2 choice is made only
    // in MSG_OPENDSM.
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.app2 ? "TWAIN 2 application, " : "TWAIN 1.x application, ") + c.source);
        app.Id = 0;
        app.SupportedGroups = DG_CONTROL | DG_IMAGE | (c.app2 ? DF_APP2 : 0);
        OpenDsm();
        // The manager sets DF_DSM2 in the caller's own identity only when DF_APP2 was announced.
        EXPECT_EQ((app.SupportedGroups & DF_DSM2) != 0, c.app2) << "the manager announces TWAIN 2 to such applications";
        TW_ENTRYPOINT points = {};
        EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &points),
                  c.app2 ? TWRC_SUCCESS : TWRC_FAILURE);
        if (c.app2) {
            EXPECT_EQ(points.Size, sizeof points);
            EXPECT_EQ(reinterpret_cast<void*>(points.DSM_Entry), exported);
            // The memory functions wrap GlobalAlloc(GHND), so the handle must be locked to get a
            // pointer.
            TW_HANDLE h = points.DSM_MemAllocate(16);
            ASSERT_NE(h, nullptr);
            EXPECT_NE(points.DSM_MemLock(h), nullptr);
            points.DSM_MemUnlock(h);
            points.DSM_MemFree(h);
        } else {
            // DAT_ENTRYPOINT is refused to a TWAIN 1.x application.
            EXPECT_EQ(ManagerStatus(), TWCC_BADPROTOCOL);
        }

        OpenSource(c.source);
        Handed handed = {};
        // Only the first case, a TWAIN 2 application with a DF_DS2 source, receives the entry
        // points. They arrive via MSG_SET before MSG_OPENDS, while the fake is not yet opened, so
        // beforeOpen is 1.
        ASSERT_EQ(entry(&app, &source, DG_CONTROL, DAT_CUSTOMBASE, MSG_GETCURRENT, &handed), TWRC_SUCCESS);
        EXPECT_EQ(handed.entry, c.handed ? exported : nullptr);
        EXPECT_EQ(handed.size, c.handed ? sizeof(TW_ENTRYPOINT) : 0u);
        EXPECT_EQ(handed.beforeOpen, c.handed ? 1u : 0u);

        TW_USERINTERFACE ui = {0, 0, window};
        ASSERT_EQ(entry(&app, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        // The DS2 source notifies through the handed DSM_Entry and the others load TWAIN_32.DLL by
        // name. Both paths end in the same queue, so the events look alike.
        EXPECT_EQ(PumpEvents(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
        ASSERT_EQ(entry(&app, &source, DG_CONTROL, DAT_CUSTOMBASE, MSG_SET, nullptr), TWRC_SUCCESS);
        EXPECT_EQ(PumpEvents(), (std::vector<TW_UINT16>{MSG_CLOSEDSREQ}));

        ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
        sourceOpen = false;
        ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window), TWRC_SUCCESS);
        dsmOpen = false;
    }
}

TEST_F(DsmTest, AnEmptyTreeHasNoDefaultSource)
{
    // The directory does not exist, so the search finds nothing and the source list is empty.
    SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", (root + "\\nothing_here").c_str());
    OpenDsm();
    TW_IDENTITY id = {};
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_FAILURE);
    EXPECT_EQ(ManagerStatus(), TWCC_NODS);
    // An empty list ends at once with TWRC_ENDOFLIST, not with a failure.
    EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_ENDOFLIST);
}

}  // namespace
