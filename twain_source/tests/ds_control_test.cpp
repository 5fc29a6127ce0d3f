// The control logic of the data source natively, with fakes in place of the device
// library, the user interface, the progress window, the settings file and the source
// manager: the state table, the notifications and the routing of the dispatch.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "ds_control.h"

namespace {

// ---- fakes ------------------------------------------------------------------------------------

struct Fakes {
    // Counters of how often each fake was called. Each test reads them after SetUp has reset the
    // whole struct.
    int logDeletes = 0, binds = 0, settingsLoads = 0, uiBinds = 0, uiReleases = 0;
    int progressCreates = 0, progressDestroys = 0, paperQuestions = 0, abandons = 0;
    // The value of abandons at the latest DevPaperEmpty call, or -1 if the feeder was not asked.
    // It shows whether the page was ended before the feeder was asked.
    int abandonsBeforePaper = -1;
    // Scripted answers of the fakes. With the default paperResult of 1, DevPaperEmpty reports an
    // empty feeder.
    int rearmResult = 0, infoResult = 0, paperResult = 1, activateResult = 0, handleMessage = 0;
    bool uiMode = true;
    std::vector<int> activations;
    std::vector<TW_UINT16> sent;
    // pushed is the last record TwainSetScanParams received; device is the record
    // TwainGetScanParams hands out.
    ScanParams pushed = {}, device = {};
    // Stays -1 until SettingsWriteLayoutWindow is called.
    int layout[4] = {-1, -1, -1, -1};
    std::vector<TW_UINT16> applied;
};

Fakes g_fakes;

}  // namespace

void PlatformDeleteOldLog() { ++g_fakes.logDeletes; }
void PlatformSendToApplication(TW_UINT16 msg) { g_fakes.sent.push_back(msg); }
void DevBind() { ++g_fakes.binds; }
int DevRearm() { return g_fakes.rearmResult; }
// Records the abandon count at this moment, so a test can check whether TransferAbandonPage ran
// before the feeder was asked.
int DevPaperEmpty()
{
    ++g_fakes.paperQuestions;
    g_fakes.abandonsBeforePaper = g_fakes.abandons;
    return g_fakes.paperResult;
}
void DevSetUiMode(bool uiMode) { g_fakes.uiMode = uiMode; }
void UIBindingBind() { ++g_fakes.uiBinds; }
void UIBindingRelease() { ++g_fakes.uiReleases; }
int UIActivateCall(int show)
{
    g_fakes.activations.push_back(show);
    return g_fakes.activateResult;
}
// Answers false only when handleMessage is 5. The event test expects TWRC_NOTDSEVENT for that case
// and TWRC_DSEVENT otherwise.
bool UIHandleMessageCall(void*) { return g_fakes.handleMessage != 5; }
void ProgressCreate() { ++g_fakes.progressCreates; }
void ProgressDestroy() { ++g_fakes.progressDestroys; }
int LoadSettingsAtOpen()
{
    ++g_fakes.settingsLoads;
    return 1;
}
void SettingsWriteLayoutWindow(int x, int y, int width, int height)
{
    g_fakes.layout[0] = x;
    g_fakes.layout[1] = y;
    g_fakes.layout[2] = width;
    g_fakes.layout[3] = height;
}
void SettingsApplyCapability(TW_UINT16 cap) { g_fakes.applied.push_back(cap); }
extern "C" int TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                                  int resolution, int x, int y, int width, int height, int channel)
{
    g_fakes.pushed = {left, top, right, bottom, pixelType, bitDepth, resolution, x, y, width, height, channel};
    return 0;
}
extern "C" int TwainGetScanParams(ScanParams* params)
{
    *params = g_fakes.device;
    return 0;
}
// Zeroes the record and returns the scripted result. In EnableInBothModes a nonzero result becomes
// the MSG_ENABLEDS result.
extern "C" int TwainGetScanInfo(ScanInfo* info)
{
    memset(info, 0, sizeof *info);
    return g_fakes.infoResult;
}

// The transfers answer with a mark of their own, to show the routing.
TW_UINT16 ImageInfoMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return 0x101; }
// Each transfer returns a distinct value, so DispatchRoutesEveryDataArgument can tell which
// handler the dispatch called.
TW_UINT16 ImageNativeXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return 0x104; }
TW_UINT16 ImageMemXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return 0x103; }
TW_UINT16 ImageFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return 0x105; }
TW_UINT16 SetupFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return 0x007; }
// Counts the calls so tests can check which state changes end an unfinished page.
void TransferAbandonPage() { ++g_fakes.abandons; }

namespace {

// Drives the real dispatch and state table against the fakes above. Each test starts with the
// source loaded in state 3 and application Id 3.
class Control : public ::testing::Test {
protected:
    // Closes a connection left by the previous test before the fakes are reset, so the close's own
    // counts do not carry into the new test.
    void SetUp() override
    {
        app = DsApplicationIdentity();
        // Back to a loaded source with no application.
        if (app.Id != 0) Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
        g_fakes = Fakes();
        app = {};
        app.Id = 3;
        app.ProtocolMajor = 1;
        app.ProtocolMinor = 7;
        // Sets the source's state directly rather than through messages, together with the
        // condition code, page counter and capability values.
        DsSetState(kState3);
        DsSetConditionCode(TWCC_SUCCESS);
        DsSetPageCounter(1);
        ResetCapabilityValues();
    }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data)
    {
        return DsDispatch(&app, dg, dat, msg, data);
    }

    // Opens the source through MSG_OPENDS, which leaves it in state 4, then forces the state,
    // skipping the messages that would normally lead there.
    void OpenInState(int state)
    {
        TW_IDENTITY self = {};
        self.Id = 9;
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_SUCCESS);
        DsSetState(state);
    }

    TW_IDENTITY app = {};
};

TEST_F(Control, OpenAndClose)
{
    TW_IDENTITY self = {};
    self.Id = 9;
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_SUCCESS);
    EXPECT_EQ(DsGetState(), kState4);
    EXPECT_EQ(DsApplicationIdentity().Id, 3u);
    EXPECT_EQ(DsSourceIdentity().Id, 9u);
    EXPECT_EQ(g_fakes.logDeletes, 1);
    EXPECT_EQ(g_fakes.binds, 1);
    EXPECT_EQ(g_fakes.settingsLoads, 1);
    EXPECT_NE(FindCapability(ICAP_PIXELTYPE), nullptr) << "the table is built";

    // A second MSG_OPENDS in state 4 is refused with TWCC_SEQERROR. The old log is still deleted,
    // but the settings are not loaded again.
    EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_FAILURE);
    EXPECT_EQ(DsConditionCode(), TWCC_SEQERROR);
    EXPECT_EQ(g_fakes.logDeletes, 2) << "deleted before the state test";
    EXPECT_EQ(g_fakes.settingsLoads, 1);

    // Closing works from each of states 4 to 7 and clears the capability table. Each pass reopens
    // the source, which gives four progress-window destroys and 1 + 4 binds.
    for (int state : {kState4, kState5, kState6, kState7}) {
        DsSetState(state);
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS) << state;
        EXPECT_EQ(DsGetState(), kState3);
        EXPECT_EQ(DsApplicationIdentity().Id, 0u);
        EXPECT_EQ(FindCapability(ICAP_PIXELTYPE), nullptr) << "the table is cleared";
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_SUCCESS);
    }
    EXPECT_EQ(g_fakes.progressDestroys, 4);
    EXPECT_EQ(g_fakes.binds, 5) << "the binding itself does nothing when bound";
}

TEST_F(Control, EnableInBothModes)
{
    TW_USERINTERFACE withUi = {1, 0, nullptr};
    TW_USERINTERFACE withoutUi = {0, 0, nullptr};
    OpenInState(kState4);

    // An activateResult of 1 makes UIActivate fail. MSG_ENABLEDS still returns success but the
    // source stays in state 4.
    g_fakes.activateResult = 1;
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withUi), TWRC_SUCCESS);
    EXPECT_EQ(DsGetState(), kState4) << "UIActivate failed";
    g_fakes.activateResult = 0;
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withUi), TWRC_SUCCESS);
    EXPECT_EQ(DsGetState(), kState5);
    EXPECT_EQ(g_fakes.activations, (std::vector<int>{1, 1}));
    EXPECT_TRUE(g_fakes.sent.empty()) << "the dialog's scan button sends MSG_XFERREADY later";
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(DsGetState(), kState4);
    EXPECT_EQ(g_fakes.activations.back(), 0);

    // Without the user interface, a nonzero Rearm result (1 or 4) or ScanInfo result (3) is
    // returned as the TWAIN result and the source stays in state 4. Only {0, 0} reaches state 6
    // and sends MSG_XFERREADY. Every case releases the UI binding and creates the progress window,
    // which gives the counts of 4.
    struct {
        int rearm, info;
        TW_UINT16 rc;
        int state;
    } cases[] = {{0, 0, TWRC_SUCCESS, kState6}, {1, 0, 1, kState4}, {4, 0, 4, kState4}, {0, 3, 3, kState4}};
    for (auto c : cases) {
        DsSetState(kState4);
        DsSetConditionCode(0x77);
        g_fakes.sent.clear();
        g_fakes.rearmResult = c.rearm;
        g_fakes.infoResult = c.info;
        EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withoutUi), c.rc) << c.rearm << c.info;
        EXPECT_EQ(DsGetState(), c.state);
        EXPECT_EQ(DsConditionCode(), 0x77) << "no condition code either way";
        EXPECT_EQ(g_fakes.sent, c.rc == TWRC_SUCCESS ? std::vector<TW_UINT16>{MSG_XFERREADY}
                                                     : std::vector<TW_UINT16>{});
        EXPECT_FALSE(g_fakes.uiMode);
    }
    EXPECT_EQ(g_fakes.uiReleases, 4);
    EXPECT_EQ(g_fakes.progressCreates, 4);

    // MSG_ENABLEDS is accepted only in state 4.
    for (int state : {kState3, kState5, kState6, kState7}) {
        DsSetState(state);
        EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withoutUi), TWRC_FAILURE);
        EXPECT_EQ(DsConditionCode(), TWCC_SEQERROR);
    }
}

TEST_F(Control, PendingTransfersFollowTheFeeder)
{
    // Example: MSG_ENDXFER from state 7 with paper 0 reports Count 1 and goes to state 6. Paper 1
    // or 2 reports Count 0 and goes to state 5, so any nonzero answer means an empty feeder.
    struct {
        TW_UINT16 msg;
        int from;
        int paper;  // IsPaperEmpty's answer
        TW_UINT16 rc;
        int count;  // -1: not written
        int to;
        int asks;   // device questions
    } cases[] = {
        {MSG_GET, kState4, 0, TWRC_SUCCESS, 1, kState4, 1},
        {MSG_GET, kState7, 1, TWRC_SUCCESS, 0, kState7, 1},
        {MSG_GET, kState3, 0, TWRC_FAILURE, -1, kState3, 0},
        {MSG_ENDXFER, kState6, 0, TWRC_SUCCESS, 1, kState6, 1},
        {MSG_ENDXFER, kState7, 0, TWRC_SUCCESS, 1, kState6, 1},
        {MSG_ENDXFER, kState7, 1, TWRC_SUCCESS, 0, kState5, 1},
        {MSG_ENDXFER, kState7, 2, TWRC_SUCCESS, 0, kState5, 1},
        {MSG_ENDXFER, kState5, 0, TWRC_FAILURE, -1, kState5, 1},  // asks, then refuses
        {MSG_RESET, kState6, 0, TWRC_SUCCESS, 0, kState5, 0},
        {MSG_RESET, kState7, 0, TWRC_SUCCESS, 0, kState5, 0},
        {MSG_RESET, kState5, 0, TWRC_FAILURE, -1, kState5, 0},
        {MSG_SET, kState6, 0, TWRC_FAILURE, -1, kState6, 0},
    };
    OpenInState(kState4);
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "msg " << c.msg << " from " << c.from << " paper " << c.paper);
        DsSetState(c.from);
        // The counter is set to 3 each time, so a reset is visible. Only a successful MSG_ENDXFER
        // that reports zero pending pages sets it back to 1.
        DsSetPageCounter(3);
        g_fakes.paperResult = c.paper;
        g_fakes.paperQuestions = 0;
        // Count 99 shows the record was left alone on failure, and the EOJ pattern shows it is
        // never written.
        TW_PENDINGXFERS pending = {99, {0xAAAAAAAA}};
        EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, c.msg, &pending), c.rc);
        EXPECT_EQ(pending.Count, c.count < 0 ? 99 : c.count);
        EXPECT_EQ(TW_UINT32(pending.EOJ), 0xAAAAAAAAu) << "only Count is written";
        EXPECT_EQ(DsGetState(), c.to);
        EXPECT_EQ(g_fakes.paperQuestions, c.asks);
        EXPECT_EQ(DsPageCounter(), c.msg == MSG_ENDXFER && c.rc == TWRC_SUCCESS && c.count == 0 ? 1 : 3);
        if (c.rc == TWRC_FAILURE) {
            // An unserved message (MSG_SET) gives TWCC_BADPROTOCOL; a served message in a wrong
            // state gives TWCC_SEQERROR.
            EXPECT_EQ(DsConditionCode(), c.msg == MSG_SET ? TWCC_BADPROTOCOL : TWCC_SEQERROR);
        }
    }
}

TEST_F(Control, NotificationsAndTheForeignCaller)
{
    OpenInState(kState4);
    // Moves the source from state 4 to 6. A close request is only sent, with no state change.
    NotifyXferReady();
    EXPECT_EQ(DsGetState(), kState6);
    SendCloseRequest();
    EXPECT_EQ(DsGetState(), kState6) << "a close request changes no state";
    EXPECT_EQ(g_fakes.sent, (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_CLOSEDSREQ}));

    // An application Id other than the connected one (3), or a null identity, is refused. The
    // state, the event's message and the stored condition code are left unchanged.
    TW_IDENTITY stranger = app;
    stranger.Id = 4;
    DsSetConditionCode(TWCC_BADVALUE);
    EXPECT_EQ(DsDispatch(&stranger, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_FAILURE);
    EXPECT_EQ(DsDispatch(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_FAILURE);
    TW_EVENT event = {nullptr, 0x55};
    EXPECT_EQ(DsDispatch(&stranger, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_FAILURE);
    EXPECT_EQ(event.TWMessage, 0x55);
    EXPECT_EQ(DsGetState(), kState6);
    EXPECT_EQ(DsConditionCode(), TWCC_BADVALUE);

    // MSG_PROCESSEVENT is served whatever the DG and DAT. TWMessage becomes MSG_NULL in every
    // case, and only the fake's answer 5 gives TWRC_NOTDSEVENT.
    for (auto [answer, rc] : {std::pair{5, TWRC_NOTDSEVENT}, {4, TWRC_DSEVENT}, {0, TWRC_DSEVENT}}) {
        g_fakes.handleMessage = answer;
        event.TWMessage = 0x55;
        EXPECT_EQ(Call(DG_AUDIO, 0x999, MSG_PROCESSEVENT, &event), rc);
        EXPECT_EQ(event.TWMessage, MSG_NULL);
    }
    EXPECT_EQ(DsConditionCode(), TWCC_BADVALUE) << "events store no code";
}

// What a TWAIN 2 source manager's DSM_Entry received from the source.
struct ManagerCall {
    TW_UINT32 origin, dest, dg;
    TW_UINT16 dat, msg;
    bool dataNull;
};
std::vector<ManagerCall> g_managerCalls;

TW_UINT16 PX_TWAIN_CALL FakeManagerEntry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                                         TW_UINT16 msg, TW_MEMREF data)
{
    g_managerCalls.push_back({origin ? origin->Id : 0, dest ? dest->Id : 0, dg, dat, msg, data == nullptr});
    return TWRC_SUCCESS;
}

// The entry point is handed over in state 3, before MSG_OPENDS. Both notifications then go through
// it, from the source (9) to the application (3), as DG_CONTROL/DAT_NULL with null data. None goes
// through PlatformSendToApplication.
TEST_F(Control, HandedEntryPointCarriesTheNotificationsUntilClose)
{
    g_managerCalls.clear();
    TW_ENTRYPOINT entry = {};
    entry.Size = sizeof entry;
    entry.DSM_Entry = FakeManagerEntry;
    ASSERT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry), TWRC_SUCCESS) << "before MSG_OPENDS";
    OpenInState(kState4);
    NotifyXferReady();
    SendCloseRequest();
    EXPECT_TRUE(g_fakes.sent.empty()) << "TWAIN_32.DLL is not loaded by name";
    ASSERT_EQ(g_managerCalls.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const ManagerCall& c = g_managerCalls[i];
        EXPECT_EQ(c.origin, 9u);
        EXPECT_EQ(c.dest, 3u);
        EXPECT_EQ(c.dg, static_cast<TW_UINT32>(DG_CONTROL));
        EXPECT_EQ(c.dat, DAT_NULL);
        EXPECT_EQ(c.msg, i == 0 ? MSG_XFERREADY : MSG_CLOSEDSREQ);
        EXPECT_TRUE(c.dataNull);
    }
    EXPECT_EQ(DsGetState(), kState6);

    // Closed and opened again without a handover (a TWAIN 1.x manager): the old way.
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    OpenInState(kState4);
    NotifyXferReady();
    // After a close, the handed entry is no longer used: the reopened source notifies through
    // PlatformSendToApplication again.
    EXPECT_EQ(g_managerCalls.size(), 2u);
    EXPECT_EQ(g_fakes.sent, (std::vector<TW_UINT16>{MSG_XFERREADY}));
}

// Each case starts from a closed source. Cases run in state 3 open afterwards, so that
// NotifyXferReady shows which path is used: one manager call after an accepted handover, one
// platform send after a refusal. The "opened" case shows the handover is also accepted in state 4.
TEST_F(Control, EntryPointHandoverRefusals)
{
    g_managerCalls.clear();
    TW_ENTRYPOINT good = {};
    good.Size = sizeof good;
    good.DSM_Entry = FakeManagerEntry;
    TW_ENTRYPOINT small = good;
    small.Size = sizeof small - 1;
    TW_ENTRYPOINT noEntry = good;
    noEntry.DSM_Entry = nullptr;
    struct {
        const char* what;
        int state;
        TW_UINT16 msg;
        TW_ENTRYPOINT* data;
        TW_UINT16 rc, cc;
    } cases[] = {
        {"no record", kState3, MSG_SET, nullptr, TWRC_FAILURE, TWCC_BADVALUE},
        {"short record", kState3, MSG_SET, &small, TWRC_FAILURE, TWCC_BADVALUE},
        {"no DSM_Entry", kState3, MSG_SET, &noEntry, TWRC_FAILURE, TWCC_BADVALUE},
        {"MSG_GET", kState3, MSG_GET, &good, TWRC_FAILURE, TWCC_BADPROTOCOL},
        {"enabled", kState5, MSG_SET, &good, TWRC_FAILURE, TWCC_SEQERROR},
        {"opened", kState4, MSG_SET, &good, TWRC_SUCCESS, TWCC_SUCCESS},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        if (DsApplicationIdentity().Id != 0) Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
        if (c.state != kState3) OpenInState(c.state);
        DsSetConditionCode(TWCC_SUCCESS);
        EXPECT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, c.msg, c.data), c.rc);
        EXPECT_EQ(DsConditionCode(), c.cc);
        if (c.state == kState3) OpenInState(kState4);
        g_fakes.sent.clear();
        NotifyXferReady();
        EXPECT_EQ(g_managerCalls.size(), c.rc == TWRC_SUCCESS ? 1u : 0u);
        EXPECT_EQ(g_fakes.sent.size(), c.rc == TWRC_SUCCESS ? 0u : 1u);
        g_managerCalls.clear();
    }
}

// Null data is enough because the fake transfers ignore it. The two pairs with the wrong group
// fail with TWCC_BADPROTOCOL, which is the code left stored at the end.
TEST_F(Control, DispatchRoutesEveryDataArgument)
{
    OpenInState(kState6);
    struct {
        TW_UINT32 dg;
        TW_UINT16 dat;
        TW_UINT16 rc;
    } routes[] = {
        {DG_IMAGE, DAT_IMAGEINFO, 0x101},       {DG_IMAGE, DAT_IMAGEMEMXFER, 0x103},
        {DG_IMAGE, DAT_IMAGENATIVEXFER, 0x104}, {DG_IMAGE, DAT_IMAGEFILEXFER, 0x105},
        {DG_CONTROL, DAT_SETUPFILEXFER, 0x007}, {DG_CONTROL, DAT_IMAGEINFO, TWRC_FAILURE},
        {DG_IMAGE, DAT_SETUPFILEXFER, TWRC_FAILURE},
    };
    for (auto r : routes) EXPECT_EQ(Call(r.dg, r.dat, MSG_GET, nullptr), r.rc) << std::hex << r.dat;
    EXPECT_EQ(DsConditionCode(), TWCC_BADPROTOCOL);
}

// With the resolution at 300 and the frame in inches, the window written to the settings is {150,
// 0, 2400, 4204}. The pushed record keeps every field of the device record except the position and
// size, which take those same four values.
TEST_F(Control, LayoutSetWritesTheWindowAndPushesTheRecord)
{
    OpenInState(kState4);
    SetCurrentResolution(300.0f);
    g_fakes.device = {1, 2, 3, 4, 2, 24, 300, 0, 0, 0, 0, 3};
    TW_IMAGELAYOUT layout = {};
    layout.Frame = {{1, 0}, {0, 0}, {9, 0}, {15, 0}};
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    const int window[4] = {150, 0, 2400, 4204};
    EXPECT_EQ(memcmp(g_fakes.layout, window, sizeof window), 0);
    const ScanParams expected = {1, 2, 3, 4, 2, 24, 300, 150, 0, 2400, 4204, 3};
    EXPECT_EQ(memcmp(&g_fakes.pushed, &expected, sizeof expected), 0);
}

}  // namespace

// One pending record serves every case. The feeder answers 0 (not empty), so an ended page leaves
// Count at 1.
TEST_F(Control, LeavingATransferStateEndsTheUnfinishedPage)
{
    // Every way out of states 6 and 7 ends a page the application left unfinished (the
    // transfer module does nothing when no page is open); MSG_ENDXFER asks the feeder after it.
    TW_PENDINGXFERS pending = {};
    struct {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
        int from, to;
        int abandons;
    } cases[] = {
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, kState7, kState6, 1},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, kState6, kState6, 1},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, kState7, kState5, 1},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, kState7, kState4, 1},
        {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, kState7, kState3, 1},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, kState7, kState7, 0},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, kState5, kState5, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "msg " << c.msg << " from " << c.from);
        // The MSG_CLOSEDS case leaves the source closed, so the next case reopens it first.
        if (DsApplicationIdentity().Id == 0) OpenInState(kState4);
        DsSetState(c.from);
        g_fakes.abandons = 0;
        g_fakes.abandonsBeforePaper = -1;
        g_fakes.paperResult = 0;
        Call(c.dg, c.dat, c.msg, &pending);
        EXPECT_EQ(DsGetState(), c.to);
        EXPECT_EQ(g_fakes.abandons, c.abandons);
        if (c.msg == MSG_ENDXFER && c.abandons) {
            EXPECT_EQ(g_fakes.abandonsBeforePaper, 1) << "the feeder is asked once the page is ended";
            EXPECT_EQ(pending.Count, 1);
        }
    }
}

// Closing from state 5 calls UIActivate(0) after the earlier UIActivate(1), and destroys the
// progress window.
TEST_F(Control, ClosingClosesTheSettingsWindowAndAnOrphanCannotScan)
{
    TW_USERINTERFACE withUi = {1, 0, nullptr};
    OpenInState(kState4);
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withUi), TWRC_SUCCESS);
    ASSERT_EQ(DsGetState(), kState5);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(g_fakes.activations, (std::vector<int>{1, 0}));
    EXPECT_EQ(g_fakes.progressDestroys, 1);
    // A scan asked for with no application connected changes nothing and sends nothing.
    EXPECT_FALSE(NotifyXferReady());
    EXPECT_EQ(DsGetState(), kState3);
    EXPECT_TRUE(g_fakes.sent.empty());
}

// MinBufSize is one row of the page, never below 1024. Examples: gray 1680 pixels gives 1680, RGB
// 1700 gives 5100, and black-and-white 1680 pixels (210 bytes) gives 1024. Zero and negative
// widths give 1024, and the RGB width of 2000000000 gives 3000000. MaxBufSize is at least the file
// transfer's 12240000-byte read buffer.
TEST_F(Control, MemoryBufferSizesHoldOneRowOfThePage)
{
    struct {
        int32_t width, pixelType;
        TW_UINT32 min;
    } cases[] = {
        {1680, 1, 1680}, {1700, 2, 5100}, {16000, 2, 48000}, {1680, 0, 1024}, {100, 1, 1024}, {0, 1, 1024},
        {-5, 2, 1024},   {2000000000, 2, 3000000},
    };
    OpenInState(kState4);
    for (auto c : cases) {
        SCOPED_TRACE(c.width);
        g_fakes.device = {};
        g_fakes.device.widthInPixel = c.width;
        g_fakes.device.pixelType = c.pixelType;
        TW_SETUPMEMXFER setup = {};
        ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
        EXPECT_EQ(setup.MinBufSize, c.min);
        EXPECT_LE(setup.MinBufSize, setup.Preferred);
        EXPECT_LE(setup.Preferred, setup.MaxBufSize);
        EXPECT_GE(setup.MaxBufSize, 12240000u);
    }
}

// The table holds 2 entries for TWPT_BW and 256 for gray and RGB. Sets succeed in state 3 and in
// state 4, and a null table fails with TWCC_BADVALUE.
TEST_F(Control, ResponseTablesTakeOnlyTheEntriesOfTheCurrentPixelType)
{
    // The caller's table is exactly as long as its pixel type needs; AddressSanitizer
    // catches a read beyond it.
    struct {
        TW_UINT16 dat, pixelType;
        size_t entries;
    } cases[] = {
        {DAT_GRAYRESPONSE, TWPT_BW, 2}, {DAT_GRAYRESPONSE, TWPT_GRAY, 256}, {DAT_RGBRESPONSE, TWPT_RGB, 256},
        {DAT_RGBRESPONSE, TWPT_BW, 2},
    };
    for (int state : {kState3, kState4}) {
        if (state == kState4) OpenInState(kState4);
        for (auto c : cases) {
            SCOPED_TRACE(testing::Message() << c.dat << " type " << c.pixelType << " state " << state);
            SetCurrentPixelType(c.pixelType);
            std::vector<TW_ELEMENT8> table(c.entries);
            EXPECT_EQ(Call(DG_IMAGE, c.dat, MSG_SET, table.data()), TWRC_SUCCESS);
        }
    }
    DsSetConditionCode(TWCC_SUCCESS);
    EXPECT_EQ(Call(DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(DsConditionCode(), TWCC_BADVALUE);
}

namespace {

// MSG_SET of a TW_ONEVALUE through the dispatch.
TW_UINT16 SetOne(TW_IDENTITY* app, TW_UINT16 capId, TW_UINT16 itemType, TW_UINT32 item)
{
    // Builds a TW_ONEVALUE in a container and frees it after the dispatch, whatever the result.
    TW_CAPABILITY cap = {};
    cap.Cap = capId;
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = ContainerAlloc(sizeof(TW_ONEVALUE));
    TW_ONEVALUE one = {itemType, item};
    size_t size = 0;
    memcpy(ContainerLock(cap.hContainer, &size), &one, sizeof one);
    ContainerUnlock(cap.hContainer);
    TW_UINT16 rc = DsDispatch(app, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    ContainerFree(cap.hContainer);
    return rc;
}

}  // namespace

// Only state 4 passes a value to the settings. An out-of-range brightness is still taken
// (TWRC_CHECKSTATUS) and applied. An unknown pixel type (7) fails with TWCC_BADVALUE, and states 5
// to 7 fail with TWCC_SEQERROR, neither applying anything.
TEST_F(Control, TakenValuesReachTheSettingsFileOnlyBeforeEnabling)
{
    OpenInState(kState4);
    struct {
        int state;
        TW_UINT16 cap, type;
        TW_UINT32 item;
        TW_UINT16 rc, cc;
        bool applied;
    } cases[] = {
        {kState4, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW, TWRC_SUCCESS, TWCC_SUCCESS, true},
        {kState4, ICAP_BRIGHTNESS, TWTY_FIX32, 5000, TWRC_CHECKSTATUS, TWCC_SUCCESS, true},  // 5000.0: the range ends at 1000
        {kState4, ICAP_PIXELTYPE, TWTY_UINT16, 7, TWRC_FAILURE, TWCC_BADVALUE, false},
        {kState5, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB, TWRC_FAILURE, TWCC_SEQERROR, false},
        {kState6, CAP_XFERCOUNT, TWTY_INT16, 1, TWRC_FAILURE, TWCC_SEQERROR, false},
        {kState7, ICAP_THRESHOLD, TWTY_FIX32, 0, TWRC_FAILURE, TWCC_SEQERROR, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " in state " << c.state);
        DsSetState(c.state);
        g_fakes.applied.clear();
        EXPECT_EQ(SetOne(&app, c.cap, c.type, c.item), c.rc);
        EXPECT_EQ(DsConditionCode(), c.cc);
        EXPECT_EQ(g_fakes.applied, c.applied ? std::vector<TW_UINT16>{c.cap} : std::vector<TW_UINT16>{});
    }
    EXPECT_EQ(GetCurrentPixelType(), TWPT_BW) << "refused in states 5 to 7";

    // A reset changes the value as well; reading does not.
    DsSetState(kState4);
    g_fakes.applied.clear();
    // MSG_GETCURRENT hands back a container that the test frees. MSG_RESET also returns one and is
    // the only call here that reaches the settings.
    TW_CAPABILITY cap = {ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap), TWRC_SUCCESS);
    ContainerFree(cap.hContainer);
    ASSERT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap), TWRC_SUCCESS);
    ContainerFree(cap.hContainer);
    EXPECT_EQ(g_fakes.applied, std::vector<TW_UINT16>{ICAP_PIXELTYPE});
    DsSetState(kState5);
    EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap), TWRC_FAILURE);
    EXPECT_EQ(DsConditionCode(), TWCC_SEQERROR);
}

// SetUp runs again for each case so the count starts from a fresh source. With CAP_XFERCOUNT at n,
// the nth MSG_ENDXFER reports 0 even though the feeder still has paper. With -1 only the feeder
// decides, and the loop stops at its own bound of 4.
TEST_F(Control, TransferCountEndsTheBatchWithPaperLeft)
{
    TW_USERINTERFACE withoutUi = {0, 0, nullptr};
    struct {
        TW_INT16 count;
        int pages;  // pages the application gets with three sheets in the feeder
    } cases[] = {{1, 1}, {2, 2}, {-1, 4}};
    for (auto c : cases) {
        SCOPED_TRACE(c.count);
        SetUp();
        OpenInState(kState4);
        ASSERT_EQ(SetOne(&app, CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT16>(c.count)), TWRC_SUCCESS);
        ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withoutUi), TWRC_SUCCESS);
        g_fakes.paperResult = 0;  // paper in the feeder throughout
        int pages = 1;
        TW_PENDINGXFERS pending = {};
        for (; pages < 4; ++pages) {
            ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
            EXPECT_EQ(pending.Count, 1);
            ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
            if (pending.Count == 0) break;
            EXPECT_EQ(DsGetState(), kState6);
        }
        if (c.count > 0) {
            EXPECT_EQ(pages, c.pages);
            EXPECT_EQ(DsGetState(), kState5);
            ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
            // After the batch ends in state 5, MSG_GET still reports one pending page because
            // paper remains.
            EXPECT_EQ(pending.Count, 1) << "a new batch may start with the sheets left";
        } else {
            EXPECT_EQ(pages, c.pages) << "the feeder alone decides";
        }
    }
}

// With CAP_INDICATORS false, MSG_ENABLEDS without the user interface creates no progress window.
// Setting it true again restores the window on the next enable.
TEST_F(Control, NoProgressWindowWithoutIndicators)
{
    TW_USERINTERFACE withoutUi = {0, 0, nullptr};
    OpenInState(kState4);
    ASSERT_EQ(SetOne(&app, CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withoutUi), TWRC_SUCCESS);
    EXPECT_EQ(g_fakes.progressCreates, 0);
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(SetOne(&app, CAP_INDICATORS, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &withoutUi), TWRC_SUCCESS);
    EXPECT_EQ(g_fakes.progressCreates, 1);
}
