// DS_Entry's logic: the dispatch of TWAIN triplets, the TWAIN states, the condition code
// and the small handlers. Portable: the Windows side (identity strings, DSM_Entry, the
// old log file) is reached through the platform services of ds_control.h.
#include <string.h>

#include "ds_control.h"

namespace {

// The session: the two identities, the state, the condition code.
TW_IDENTITY g_sourceIdentity;
TW_IDENTITY g_appIdentity;  // Id 0 while no application is connected
TW_UINT16 g_conditionCode = TWCC_SUCCESS;
int g_state = kState3;
int g_pageCounter = 1;
// Transfers the application still takes in this batch (CAP_XFERCOUNT; -1 as many as the feeder holds).
int g_transfersLeft = -1;

int TransfersLeft() { return g_state == kState6 || g_state == kState7 ? g_transfersLeft : GetCurrentXferCount(); }
// The source manager's DSM_Entry handed over by a TWAIN 2 source manager (DAT_ENTRYPOINT);
// null under a TWAIN 1.x source manager. Kept until MSG_CLOSEDS.
DSMENTRYPROC g_managerEntry = nullptr;

// Written by DAT_GRAYRESPONSE / DAT_RGBRESPONSE; not applied to any image.
TW_ELEMENT8 g_grayResponse[256];
TW_ELEMENT8 g_rgbResponse[256];

TW_UINT16 Fail(TW_UINT16 cc)
{
    g_conditionCode = cc;
    return TWRC_FAILURE;
}

// Runs the triplet rules; TWRC_SUCCESS when the call may proceed.
TW_UINT16 Check(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    TW_UINT16 cc = CheckTriplet(dg, dat, msg, g_state);
    return cc == TWCC_SUCCESS ? TWRC_SUCCESS : Fail(cc);
}

// ---- DG_CONTROL handlers ----------------------------------------------------------------------

TW_UINT16 OpenDS(pTW_IDENTITY origin, pTW_IDENTITY source)
{
    if (!origin || !source) return Fail(TWCC_BADVALUE);
    g_appIdentity = *origin;
    g_sourceIdentity = *source;
    g_state = kState4;
    g_transfersLeft = -1;
    DevBind();
    BuildCapabilityTable();
    LoadSettingsAtOpen();
    return TWRC_SUCCESS;
}

TW_UINT16 CloseDS()
{
    // Nothing of the session outlives it: an unfinished page is ended, and the settings
    // window (if shown) and the progress window are destroyed.
    TransferAbandonPage();
    UIActivateCall(0);
    memset(&g_appIdentity, 0, sizeof g_appIdentity);
    // The source manager hands its entry points again before the next MSG_OPENDS.
    g_managerEntry = nullptr;
    g_state = kState3;
    ClearCapabilityTable();
    ProgressDestroy();
    return TWRC_SUCCESS;
}

TW_UINT16 IdentityMsg(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // The log file of earlier versions goes at every open, before the state test.
    if (msg == MSG_OPENDS) PlatformDeleteOldLog();
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    switch (msg) {
    case MSG_GET:
        if (!data) return Fail(TWCC_BADVALUE);
        *static_cast<pTW_IDENTITY>(data) = g_sourceIdentity;
        return TWRC_SUCCESS;
    case MSG_OPENDS: return OpenDS(origin, static_cast<pTW_IDENTITY>(data));
    default: return CloseDS();
    }
}

// DG_CONTROL / DAT_ENTRYPOINT / MSG_SET: a TWAIN 2 source manager hands over its entry
// points (after loading the source, before MSG_OPENDS). Notifications then go through its
// DSM_Entry. The memory functions are not needed: on Windows they are the global-memory
// functions the source uses anyway.
TW_UINT16 EntryPointMsg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    const TW_ENTRYPOINT* entry = static_cast<const TW_ENTRYPOINT*>(data);
    if (!entry || entry->Size < sizeof(TW_ENTRYPOINT) || !entry->DSM_Entry) return Fail(TWCC_BADVALUE);
    g_managerEntry = entry->DSM_Entry;
    return TWRC_SUCCESS;
}

TW_UINT16 EnableWithoutUI()
{
    UIBindingRelease();
    DevSetUiMode(false);
    if (GetCurrentIndicators()) ProgressCreate();
    int result = DevRearm();
    if (result != 0) return static_cast<TW_UINT16>(result);
    ScanInfo info;
    result = TwainGetScanInfo(&info);
    if (result != 0) return static_cast<TW_UINT16>(result);
    NotifyXferReady();
    return TWRC_SUCCESS;
}

TW_UINT16 UserInterfaceMsg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    if (msg == MSG_DISABLEDS) {
        TransferAbandonPage();
        ProgressDestroy();
        UIActivateCall(0);  // no call when the library is not bound
        g_state = kState4;
        return TWRC_SUCCESS;
    }
    if (!data) return Fail(TWCC_BADVALUE);
    if (!static_cast<pTW_USERINTERFACE>(data)->ShowUI) return EnableWithoutUI();
    UIBindingBind();
    if (UIActivateCall(1) == 0) g_state = kState5;
    return TWRC_SUCCESS;
}

TW_UINT16 CapabilityMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    // Values change only before the source is enabled: a page on its way keeps what it was
    // described with.
    const bool changes = msg == MSG_SET || msg == MSG_RESET;
    if (changes && g_state != kState4) return Fail(TWCC_SEQERROR);
    TW_UINT16 cc = TWCC_SUCCESS;
    pTW_CAPABILITY cap = static_cast<pTW_CAPABILITY>(data);
    TW_UINT16 rc = NegotiateCapability(cap, msg, g_appIdentity.ProtocolMajor, g_appIdentity.ProtocolMinor, &cc);
    g_conditionCode = cc;
    // What the application set is what the next scan uses.
    if (changes && (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS)) SettingsApplyCapability(cap->Cap);
    return rc;
}

TW_UINT16 StatusMsg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    if (!data) return Fail(TWCC_BADVALUE);
    pTW_STATUS status = static_cast<pTW_STATUS>(data);
    status->ConditionCode = g_conditionCode;
    status->Reserved = 0;
    g_conditionCode = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 PendingXferMsg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (msg != MSG_GET && msg != MSG_ENDXFER && msg != MSG_RESET) return Fail(TWCC_BADPROTOCOL);
    // Leaving a page the scanner has not finished ends it first, so that the feeder is asked
    // with the sheet out of the path.
    if (msg != MSG_GET && (g_state == kState6 || g_state == kState7)) TransferAbandonPage();
    // MSG_ENDXFER asks the feeder before its state test.
    bool paper = false;
    if (msg == MSG_ENDXFER) paper = DevPaperEmpty() == 0;
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    if (!data) return Fail(TWCC_BADVALUE);
    pTW_PENDINGXFERS pending = static_cast<pTW_PENDINGXFERS>(data);
    switch (msg) {
    case MSG_GET: pending->Count = DevPaperEmpty() == 0 && TransfersLeft() != 0 ? 1 : 0; break;
    case MSG_ENDXFER:
        if (g_transfersLeft > 0) --g_transfersLeft;
        if (paper && g_transfersLeft != 0) {
            pending->Count = 1;
            g_state = kState6;
        } else {
            pending->Count = 0;
            g_pageCounter = 1;
            g_state = kState5;
        }
        break;
    default:
        pending->Count = 0;
        g_state = kState5;
        break;
    }
    return TWRC_SUCCESS;
}

TW_UINT16 SetupMemXferMsg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    if (msg != MSG_GET) return TWRC_SUCCESS;
    if (!data) return Fail(TWCC_BADVALUE);
    // The memory transfer serves buffers of at least one row of the page: the smallest buffer
    // advertised holds one, and the other two sizes are never below it.
    ScanParams params;
    memset(&params, 0, sizeof params);
    TW_UINT32 row = 0;
    if (TwainGetScanParams(&params) == 0 && params.widthInPixel > 0)
        row = static_cast<TW_UINT32>(px_bytes_per_line(params.widthInPixel < 1000000 ? params.widthInPixel : 1000000,
                                                        params.pixelType));
    pTW_SETUPMEMXFER setup = static_cast<pTW_SETUPMEMXFER>(data);
    setup->MinBufSize = row > 1024 ? row : 1024;
    setup->MaxBufSize = setup->MinBufSize > 12240000 ? setup->MinBufSize : 12240000;
    setup->Preferred = setup->MaxBufSize;
    return TWRC_SUCCESS;
}

TW_UINT16 XferGroupMsg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    if (msg == MSG_SET) return TWRC_SUCCESS;
    if (!data) return Fail(TWCC_BADVALUE);
    // Only the low 16 bits of the TW_UINT32 are written.
    TW_UINT16 group = static_cast<TW_UINT16>(DG_IMAGE);
    memcpy(data, &group, sizeof group);
    return TWRC_SUCCESS;
}

// ---- DG_IMAGE handlers ------------------------------------------------------------------------

TW_UINT16 ImageLayoutMsg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    if (msg == MSG_RESET) return TWRC_SUCCESS;
    if (!data) return Fail(TWCC_BADVALUE);
    pTW_IMAGELAYOUT layout = static_cast<pTW_IMAGELAYOUT>(data);
    if (msg != MSG_SET) {
        // A fixed answer; it does not follow the scan window.
        TW_FIX32 edge;
        edge.Whole = 22;
        edge.Frac = 33;
        layout->Frame.Left = layout->Frame.Top = layout->Frame.Right = layout->Frame.Bottom = edge;
        layout->DocumentNumber = 4;
        layout->PageNumber = 88;
        layout->FrameNumber = 1;
        return TWRC_SUCCESS;
    }
    ScanWindow window = FrameToScanWindow(layout->Frame, GetCurrentResolution());
    SetCurrentFrame(layout->Frame);
    ScanParams params;
    memset(&params, 0, sizeof params);
    TwainGetScanParams(&params);
    params.xPosInPixel = window.x;
    params.yPosInPixel = window.y;
    params.widthInPixel = window.width;
    params.heightInPixel = window.height;
    SettingsWriteLayoutWindow(window.x, window.y, window.width, window.height);
    TwainSetScanParams(params.left, params.top, params.right, params.bottom, params.pixelType, params.bitDepth,
                       params.resolution, params.xPosInPixel, params.yPosInPixel, params.widthInPixel,
                       params.heightInPixel, params.scanChannel);
    return TWRC_SUCCESS;
}

TW_UINT16 Palette8Msg(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (Check(dg, dat, msg) != TWRC_SUCCESS) return TWRC_FAILURE;
    if (msg != MSG_GET) return TWRC_SUCCESS;
    if (!data) return Fail(TWCC_BADVALUE);
    pTW_PALETTE8 palette = static_cast<pTW_PALETTE8>(data);
    palette->NumColors = 256;
    palette->PaletteType = TWPA_RGB;
    for (int i = 0; i < 256; ++i) {
        TW_UINT8 v = static_cast<TW_UINT8>(i);
        palette->Colors[i].Index = palette->Colors[i].Channel1 = v;
        palette->Colors[i].Channel2 = palette->Colors[i].Channel3 = v;
    }
    return TWRC_SUCCESS;
}

// Entries of a response table as an application passes it: one per level of a sample at the
// current pixel type and bit depth (2 for black and white, 256 for 8 bits per sample).
size_t ResponseEntries()
{
    TW_UINT16 type = GetCurrentPixelType();
    unsigned bits = type == TWPT_BW ? 1 : type == TWPT_RGB ? 24 : 8;
    const CapabilityRecord* depth = FindCapability(ICAP_BITDEPTH);
    if (depth && depth->ItemType == TWTY_UINT16 && depth->NumCurrent > 0 && depth->Current)
        bits = *static_cast<const TW_UINT16*>(depth->Current);
    if (type == TWPT_RGB) bits /= 3;
    if (bits < 1) bits = 1;
    if (bits > 8) bits = 8;
    return static_cast<size_t>(1) << bits;
}

TW_UINT16 ResponseMsg(TW_ELEMENT8 (&table)[256], TW_UINT16 msg, TW_MEMREF data)
{
    if (msg == MSG_SET) {
        if (!data) return Fail(TWCC_BADVALUE);
        // Only the entries the caller's table has; the others keep their values.
        memcpy(table, data, ResponseEntries() * sizeof table[0]);
    } else if (msg == MSG_RESET) {
        for (int i = 0; i < 256; ++i) {
            TW_UINT8 v = static_cast<TW_UINT8>(i);
            table[i].Index = table[i].Channel1 = table[i].Channel2 = table[i].Channel3 = v;
        }
    }
    return TWRC_SUCCESS;
}

TW_UINT16 GrayResponseMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    return ResponseMsg(g_grayResponse, msg, data);
}

TW_UINT16 RgbResponseMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF data)
{
    return ResponseMsg(g_rgbResponse, msg, data);
}

TW_UINT16 CieColorMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF data)
{
    if (!data) return Fail(TWCC_BADVALUE);
    // Fixed values without meaning for this scanner.
    pTW_CIECOLOR cie = static_cast<pTW_CIECOLOR>(data);
    cie->ColorSpace = TWPT_RGB;
    cie->LowEndian = 0;
    cie->DeviceDependent = 1;
    cie->VersionNumber = 0;
    const double mix[3][3] = {{0, 0.1, 0.2}, {1.0, 1.1, 1.2}, {2.0, 2.1, 2.2}};
    cie->StageABC.Decode[0].StartIn = FloatToFix32(0.1);
    cie->StageLMN.Decode[0].StartIn = FloatToFix32(1.1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cie->StageABC.Mix[r][c] = cie->StageLMN.Mix[r][c] = FloatToFix32(mix[r][c]);
    auto point = [](double x, double y, double z) {
        TW_CIEPOINT p;
        p.X = FloatToFix32(x);
        p.Y = FloatToFix32(y);
        p.Z = FloatToFix32(z);
        return p;
    };
    cie->WhitePoint = point(4.4, 5.5, 6.6);
    cie->BlackPoint = cie->WhitePaper = cie->BlackInk = point(1.1, 5.5, 6.6);
    cie->Samples[0] = FloatToFix32(99.99);
    return TWRC_SUCCESS;
}

TW_UINT16 JpegCompressionMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_SUCCESS; }

struct DispatchEntry {
    TW_UINT16 dat;
    DsHandler handler;
};

const DispatchEntry kControlTable[] = {
    {DAT_IDENTITY, IdentityMsg},         {DAT_USERINTERFACE, UserInterfaceMsg},
    {DAT_CAPABILITY, CapabilityMsg},     {DAT_STATUS, StatusMsg},
    {DAT_PENDINGXFERS, PendingXferMsg},  {DAT_SETUPMEMXFER, SetupMemXferMsg},
    {DAT_SETUPFILEXFER, SetupFileXferMsg}, {DAT_XFERGROUP, XferGroupMsg},
    {DAT_ENTRYPOINT, EntryPointMsg},
    {0, nullptr},
};

const DispatchEntry kImageTable[] = {
    {DAT_IMAGEINFO, ImageInfoMsg},
    {DAT_IMAGELAYOUT, ImageLayoutMsg},
    {DAT_IMAGEMEMXFER, ImageMemXferMsg},
    {DAT_IMAGENATIVEXFER, ImageNativeXferMsg},
    {DAT_IMAGEFILEXFER, ImageFileXferMsg},
    {DAT_PALETTE8, Palette8Msg},
    {DAT_GRAYRESPONSE, GrayResponseMsg},
    {DAT_RGBRESPONSE, RgbResponseMsg},
    {DAT_CIECOLOR, CieColorMsg},
    {DAT_JPEGCOMPRESSION, JpegCompressionMsg},
    {0, nullptr},
};

}  // namespace

// ---- dispatch -----------------------------------------------------------------------------------

TW_UINT16 DsDispatch(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // Another caller than the connected application: nothing is processed or changed.
    if (g_appIdentity.Id != 0 && (!origin || origin->Id != g_appIdentity.Id)) return TWRC_FAILURE;

    if (msg == MSG_PROCESSEVENT) {
        pTW_EVENT event = static_cast<pTW_EVENT>(data);
        if (!event) return TWRC_NOTDSEVENT;
        TW_UINT16 rc = UIHandleMessageCall(event->pEvent) ? TWRC_DSEVENT : TWRC_NOTDSEVENT;
        event->TWMessage = MSG_NULL;
        return rc;
    }

    const DispatchEntry* table = nullptr;
    if (dg == DG_CONTROL) table = kControlTable;
    else if (dg == DG_IMAGE) table = kImageTable;
    else return Fail(TWCC_BADPROTOCOL);

    for (; table->handler; ++table)
        if (table->dat == dat) return table->handler(origin, dg, dat, msg, data);
    return Fail(TWCC_BADPROTOCOL);
}

// ---- control interface ------------------------------------------------------------------------

int DsGetState() { return g_state; }
void DsSetState(int state) { g_state = state; }
void DsSetConditionCode(TW_UINT16 cc) { g_conditionCode = cc; }
int DsPageCounter() { return g_pageCounter; }
void DsSetPageCounter(int value) { g_pageCounter = value; }
TW_UINT16 DsConditionCode() { return g_conditionCode; }
void DsSetSourceIdentity(const TW_IDENTITY& identity) { g_sourceIdentity = identity; }
const TW_IDENTITY& DsSourceIdentity() { return g_sourceIdentity; }
const TW_IDENTITY& DsApplicationIdentity() { return g_appIdentity; }

// DG_CONTROL / DAT_NULL to the application: through the entry point a TWAIN 2 source
// manager handed over, else the TWAIN 1.x way (TWAIN_32.DLL loaded by name).
static void SendToApplication(TW_UINT16 msg)
{
    if (!g_managerEntry) {
        PlatformSendToApplication(msg);
        return;
    }
    TW_IDENTITY source = g_sourceIdentity;
    TW_IDENTITY application = g_appIdentity;
    g_managerEntry(&source, &application, DG_CONTROL, DAT_NULL, msg, nullptr);
}

bool NotifyXferReady()
{
    // Without a connected application (a settings window outliving its session) there is
    // nobody to transfer to.
    if (g_state == kState3) return false;
    // A new batch of pages starts with the negotiated transfer count.
    if (g_state != kState6 && g_state != kState7) g_transfersLeft = GetCurrentXferCount();
    g_state = kState6;
    SendToApplication(MSG_XFERREADY);
    return true;
}

void SendCloseRequest() { SendToApplication(MSG_CLOSEDSREQ); }
