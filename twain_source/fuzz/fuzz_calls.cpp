// Sequences of TWAIN calls an application might make, legal or not: random triplets with
// random or malformed data (null, or a structure of exactly its size filled with any bytes,
// memory-transfer buffers of any length as pointers or handles), through DS_Entry's dispatch
// and the real transfer handlers, against a model of the source's state table. After every
// call the state, the return code and the condition code are those the table gives, the
// feeder is never left with a sheet in the path outside state 7, and after each input no
// bitmap block or container remains.
//
// The scanner is a small model: a feeder of sheets, a sheet in the path while a page is
// scanned, blocks of rows, an abort that ends the sheet, and faults chosen by the input.
// PX_FUZZ_TRACE=1 prints every call when an input is replayed.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ds_control.h"
#include "fuzz_check.h"
#include "native_container_memory.h"
#include "transfer_core.h"

using px::xfer::Fault;
using px::xfer::Mode;
using px::xfer::OutputFile;

namespace {

FuzzedDataProvider* g_in = nullptr;
ScanParams g_params = {};
std::vector<TW_UINT16> g_sent;  // notifications to the application

// A choice of the input; `usual` when the input is used up.
int Pick(int lo, int hi, int usual)
{
    return g_in && g_in->remaining_bytes() ? g_in->ConsumeIntegralInRange(lo, hi) : usual;
}
bool Rarely() { return Pick(0, 15, 1) == 0; }

class MemoryFile : public OutputFile {
public:
    bool Seek(uint64_t) override { return !Rarely(); }
    bool Write(const void*, size_t) override { return !Rarely(); }
    bool Commit() override
    {
        delete this;
        return true;
    }
    void Discard() override { delete this; }
};

// The scanner and the source's surroundings as the transfer core sees them.
class Scanner : public px::xfer::TransferHost {
public:
    int feeder = 0;            // sheets waiting
    bool inPath = false;       // a sheet is being scanned
    bool abortPending = false;
    int rowsSent = 0;
    int blockRows = 8;
    ScanParams page = {};  // the parameters the scanner took when the sheet started
    std::vector<std::unique_ptr<uint8_t[]>> blocks;  // bitmap blocks by handle (index + 1)

    int Rearm() override { return 0; }
    int Start() override
    {
        // As the device: a sheet left in the path blocks every later scan.
        if (inPath || feeder == 0 || Rarely()) return 1;
        --feeder;
        page = g_params;
        inPath = true;
        abortPending = false;
        rowsSent = 0;
        return 0;
    }
    // While a sheet moves the scanner keeps the parameters it started with (new ones apply
    // to the next sheet).
    const ScanParams& Current() const { return inPath ? page : g_params; }
    int GetParams(ScanParams* p) override { return *p = Current(), 0; }
    int GetInfo(ScanInfo* info) override
    {
        memset(info, 0, sizeof *info);
        info->bytesPerLine = px_bytes_per_line(Current().widthInPixel, Current().pixelType);
        info->imageBytes = info->bytesPerLine * Current().heightInPixel;
        return 0;
    }
    uint32_t BlockLines() const
    {
        if (!inPath) return 0;
        return static_cast<uint32_t>(std::max(0, std::min(blockRows, page.heightInPixel - rowsSent)));
    }
    int Status(DeviceStatus* s) override
    {
        *s = DeviceStatus();
        if (Rarely() && Rarely()) return 0;
        if (inPath) s->state = PX_STATE_SHEET_MOVING;
        s->available = BlockLines() * static_cast<uint32_t>(px::xfer::DeviceLineBytes(page));
        if (inPath && Rarely() && Rarely()) s->available = 0x7FFFFFF0u;  // an absurd block
        return 1;
    }
    int WaitForFeed() override { return inPath && !(Rarely() && Rarely()) ? 0 : 1; }
    int Read(uint8_t* buffer, unsigned* count, int) override
    {
        *count = 0;
        if (abortPending) {
            abortPending = false;  // the page ends as aborted
            return 3;
        }
        if (inPath && Rarely() && Rarely()) {
            inPath = false;  // a jam, cleared by the user
            return 1;
        }
        if (!inPath) return 2;
        uint32_t lines = BlockLines();
        uint32_t bytes = lines * static_cast<uint32_t>(px_bytes_per_line(page.widthInPixel, page.pixelType));
        memset(buffer, 0x5A, bytes);
        *count = bytes;
        rowsSent += static_cast<int>(lines);
        if (rowsSent >= page.heightInPixel) {
            inPath = false;
            return 2;
        }
        return 0;
    }
    int Stop() override { return 0; }
    // The scanner ejects the sheet at once; the device library reports the aborted page at
    // its next read and counts the feeder as empty until then.
    int Abort() override
    {
        if (inPath) abortPending = true;
        inPath = false;
        return 0;
    }
    void Pause(int) override {}
    void ProgressBeginPage(Mode) override {}
    void ProgressRange100() override {}
    void ProgressHide() override {}
    void EndScan(int) override {}
    void SendCloseRequest() override { ::SendCloseRequest(); }
    bool SettingsWindowShown() override { return false; }
    void SetState7() override { DsSetState(kState7); }
    void SetConditionCode(uint16_t cc) override { DsSetConditionCode(cc); }
    bool ReadSmooth(int* value) override { return *value = 0, true; }
    void SmoothImage(void*, int) override {}
    void* AllocBlock(size_t bytes, void** handle) override
    {
        *handle = nullptr;
        if (bytes > (64u << 20) || Rarely()) return nullptr;
        blocks.emplace_back(new uint8_t[bytes]());
        *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(blocks.size()));
        return blocks.back().get();
    }
    void FreeBlock(void* handle) override
    {
        size_t i = static_cast<size_t>(reinterpret_cast<uintptr_t>(handle));
        pxfuzz::Check(i >= 1 && i <= blocks.size() && blocks[i - 1], "a block freed that was handed out");
        blocks[i - 1].reset();
    }
    size_t LiveBlocks() const
    {
        size_t n = 0;
        for (const auto& b : blocks) n += b ? 1 : 0;
        return n;
    }
    OutputFile* CreateOutputFile(const char*) override { return Rarely() ? nullptr : new MemoryFile; }
    void TellUser(Fault) override {}
    bool EnsureFile(const char* name) override { return name[0] != 0; }
};

Scanner g_scanner;

}  // namespace

px::xfer::TransferHost& px::xfer::SourceTransferHost() { return g_scanner; }

// The data source's other modules.
void PlatformDeleteOldLog() {}
void PlatformSendToApplication(TW_UINT16 msg) { g_sent.push_back(msg); }
void DevBind() {}
int DevRearm() { return Rarely() ? Pick(1, 4, 1) : 0; }
int DevPaperEmpty() { return g_scanner.feeder > 0 && !g_scanner.inPath && !g_scanner.abortPending ? 0 : 1; }
void DevSetUiMode(bool) {}
void UIBindingBind() {}
void UIBindingRelease() {}
int UIActivateCall(int show) { return show && Rarely() ? 1 : 0; }
bool UIHandleMessageCall(void*) { return false; }
void ProgressCreate() {}
void ProgressDestroy() {}
int LoadSettingsAtOpen() { return 1; }
void SettingsWriteLayoutWindow(int, int, int, int) {}
void SettingsApplyCapability(TW_UINT16) {}
extern "C" int TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                                  int resolution, int x, int y, int width, int height, int channel)
{
    // The device library keeps the window in range; the model keeps pages small.
    g_params = {left, top, right, bottom, pixelType, bitDepth, resolution, x, y, std::clamp(width, 1, 64),
                std::clamp(height, 1, 40), channel};
    return 0;
}
extern "C" int TwainGetScanParams(ScanParams* params) { return *params = g_params, 0; }
extern "C" int TwainGetScanInfo(ScanInfo* info) { return g_scanner.GetInfo(info); }

namespace {

// ---- the model of the state table ---------------------------------------------------------------

enum : unsigned { S3 = 1, S4 = 2, S5 = 4, S6 = 8, S7 = 16, Any = 31 };

unsigned Bit(int state) { return state == kState3 ? S3 : state == kState4 ? S4 : state == kState5 ? S5 : state == kState6 ? S6 : S7; }

struct Rule {
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    unsigned states;
    bool stateFirst;  // which test decides when both fail
    bool needsData;
};

const TW_UINT16 kAnyMsg = 0xFFFF;

const Rule kRules[] = {
    {DG_CONTROL, DAT_IDENTITY, MSG_GET, Any, false, true},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, S3, false, true},
    {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, S4 | S5 | S6 | S7, false, false},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, S4, false, true},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, S5 | S6 | S7, false, false},
    {DG_CONTROL, DAT_STATUS, MSG_GET, Any, false, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, S4 | S5 | S6 | S7, false, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, S6 | S7, false, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, S6 | S7, false, true},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, S4 | S5 | S6, true, false},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETCURRENT, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETDEFAULT, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GET, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GETCURRENT, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GETDEFAULT, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_XFERGROUP, MSG_RESET, S4 | S5 | S6, true, true},
    {DG_CONTROL, DAT_XFERGROUP, MSG_SET, S4 | S5 | S6, true, false},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, S6, true, true},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, Any, false, true},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETCURRENT, Any, false, true},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, Any, false, true},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, Any, false, true},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, Any, false, false},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, S6 | S7, false, true},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, S6, true, true},
    {DG_IMAGE, DAT_PALETTE8, MSG_GET, S4 | S5 | S6, true, true},
    {DG_IMAGE, DAT_PALETTE8, MSG_GETDEFAULT, S4 | S5 | S6, true, false},
    {DG_IMAGE, DAT_PALETTE8, MSG_SET, S4 | S5 | S6, true, false},
    {DG_IMAGE, DAT_PALETTE8, MSG_RESET, S4 | S5 | S6, true, false},
    {DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET, Any, false, true},
    {DG_IMAGE, DAT_GRAYRESPONSE, kAnyMsg, Any, false, false},
    {DG_IMAGE, DAT_RGBRESPONSE, MSG_SET, Any, false, true},
    {DG_IMAGE, DAT_RGBRESPONSE, kAnyMsg, Any, false, false},
    {DG_IMAGE, DAT_CIECOLOR, kAnyMsg, Any, false, true},
    {DG_IMAGE, DAT_JPEGCOMPRESSION, kAnyMsg, Any, false, false},
};
const size_t kRuleCount = sizeof kRules / sizeof kRules[0];

// What the table says before the handler's own work: 0 when the call is served, else the
// condition code of its refusal.
TW_UINT16 Refusal(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, int state, bool hasData)
{
    if (dg != DG_CONTROL && dg != DG_IMAGE) return TWCC_BADPROTOCOL;
    const Rule* served = nullptr;
    unsigned datStates = 0;
    bool known = false;
    for (const Rule& r : kRules) {
        if (r.dg != dg || r.dat != dat) continue;
        known = true;
        datStates |= r.states;
        if (!served && (r.msg == msg || r.msg == kAnyMsg)) served = &r;
    }
    if (!known) return TWCC_BADPROTOCOL;
    bool stateFirst = false;
    for (const Rule& r : kRules)
        if (r.dg == dg && r.dat == dat) stateFirst = r.stateFirst;
    if (stateFirst && !(datStates & Bit(state))) return TWCC_SEQERROR;
    if (!served) return TWCC_BADPROTOCOL;
    if (!(served->states & Bit(state))) return TWCC_SEQERROR;
    if (served->needsData && !hasData) return TWCC_BADVALUE;
    return 0;
}

// ---- one call -----------------------------------------------------------------------------------

struct Model {
    int state = kState3;
    TW_UINT16 cc = TWCC_SUCCESS;
};

// A structure of exactly its size (a heap block AddressSanitizer guards) holding any bytes.
template <typename T>
T* Filled(FuzzedDataProvider& in, std::vector<uint8_t>* storage)
{
    storage->assign(sizeof(T), 0);
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, sizeof(T)));
    if (!bytes.empty()) memcpy(storage->data(), bytes.data(), bytes.size());
    return reinterpret_cast<T*>(storage->data());
}

void Call(FuzzedDataProvider& in, Model& m, TW_IDENTITY& app)
{
    // Mostly a triplet of the table, sometimes any.
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    if (in.ConsumeIntegralInRange(0, 7) != 0) {
        const Rule& r = kRules[in.ConsumeIntegralInRange<size_t>(0, kRuleCount - 1)];
        dg = r.dg;
        dat = r.dat;
        msg = r.msg == kAnyMsg ? in.ConsumeIntegralInRange<TW_UINT16>(0, 0x0A) : r.msg;
    } else {
        dg = in.ConsumeIntegralInRange<TW_UINT32>(0, 4);
        dat = in.ConsumeBool() ? in.ConsumeIntegralInRange<TW_UINT16>(0, 0x0110) : in.ConsumeIntegral<TW_UINT16>();
        msg = in.ConsumeBool() ? in.ConsumeIntegralInRange<TW_UINT16>(0, 0x0A05) : in.ConsumeIntegral<TW_UINT16>();
        if (dat == DAT_CAPABILITY) dat = DAT_NULL;  // capability containers have a target of their own
        if (msg == MSG_PROCESSEVENT) msg = MSG_NULL;
    }
    const bool noData = in.ConsumeIntegralInRange(0, 11) == 0;

    // The data: a structure of the DAT's type, exactly its size, with any bytes.
    std::vector<uint8_t> storage;
    std::vector<uint8_t> memBuffer;
    TW_HANDLE memHandle = nullptr;
    void* data = nullptr;
    TW_USERINTERFACE* ui = nullptr;
    if (!noData) {
        switch (dat) {
        case DAT_IDENTITY: data = Filled<TW_IDENTITY>(in, &storage); break;
        case DAT_USERINTERFACE: data = ui = Filled<TW_USERINTERFACE>(in, &storage); break;
        case DAT_STATUS: data = Filled<TW_STATUS>(in, &storage); break;
        case DAT_PENDINGXFERS: data = Filled<TW_PENDINGXFERS>(in, &storage); break;
        case DAT_SETUPMEMXFER: data = Filled<TW_SETUPMEMXFER>(in, &storage); break;
        case DAT_SETUPFILEXFER: data = Filled<TW_SETUPFILEXFER>(in, &storage); break;
        case DAT_IMAGEINFO: data = Filled<TW_IMAGEINFO>(in, &storage); break;
        case DAT_IMAGELAYOUT: data = Filled<TW_IMAGELAYOUT>(in, &storage); break;
        case DAT_PALETTE8: data = Filled<TW_PALETTE8>(in, &storage); break;
        case DAT_CIECOLOR: data = Filled<TW_CIECOLOR>(in, &storage); break;
        case DAT_GRAYRESPONSE:
        case DAT_RGBRESPONSE:
            // The largest table an application passes: 256 entries.
            storage.assign(256 * sizeof(TW_ELEMENT8), 0);
            data = storage.data();
            break;
        case DAT_IMAGEMEMXFER: {
            TW_IMAGEMEMXFER* p = Filled<TW_IMAGEMEMXFER>(in, &storage);
            // A buffer of any length (mostly around a few rows), as a pointer or a handle.
            uint32_t length = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 1024)
                                               : in.ConsumeIntegralInRange<uint32_t>(0, 70000);
            p->Memory.Length = length;
            switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: p->Memory.Flags = TWMF_APPOWNS | TWMF_POINTER, p->Memory.TheMem = nullptr; break;
            case 1:
                memHandle = ContainerAlloc(length ? length : 1);
                p->Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
                p->Memory.TheMem = memHandle;
                break;
            default:
                memBuffer.assign(length ? length : 1, 0);
                p->Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
                p->Memory.TheMem = memBuffer.data();
            }
            data = p;
            break;
        }
        // The native transfer's handle: as wide as a pointer (4 bytes on 32-bit Windows).
        case DAT_IMAGENATIVEXFER: data = Filled<TW_UINTPTR>(in, &storage); break;
        default: data = Filled<TW_UINT32>(in, &storage);  // DAT_XFERGROUP and the rest
        }
    }

    // Now and then another application's call, which changes nothing.
    const bool foreign = app.Id != 0 && m.state != kState3 && in.ConsumeIntegralInRange(0, 31) == 0;
    TW_IDENTITY stranger = app;
    stranger.Id = app.Id + 1;
    const TW_UINT16 refusal = Refusal(dg, dat, msg, m.state, data != nullptr);
    const int before = m.state;
    const bool showUi = ui && ui->ShowUI;
    if (dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS && !foreign && !refusal && !showUi)
        g_scanner.feeder = std::max(g_scanner.feeder, in.ConsumeIntegralInRange(0, 3));  // the user feeds sheets
    g_sent.clear();

    TW_UINT16 rc = DsDispatch(foreign ? &stranger : &app, dg, dat, msg, data);
    if (getenv("PX_FUZZ_TRACE")) fprintf(stderr, "%u/%x/%x in %d -> rc %d state %d inPath %d\n", dg, dat, msg, before, rc, DsGetState(), g_scanner.inPath);
    const int after = DsGetState();

    if (foreign) {
        pxfuzz::Check(rc == TWRC_FAILURE && after == before && DsConditionCode() == m.cc, "a foreign call changes nothing");
    } else if (dat == DAT_IMAGEFILEXFER && dg == DG_IMAGE) {
        // Its own rule: refused in states 4 and 5, a page in state 6, nothing elsewhere.
        if (msg != MSG_GET || (before != kState4 && before != kState5 && before != kState6)) {
            pxfuzz::Check(rc == TWRC_SUCCESS && after == before, "file transfer outside state 6 does nothing");
        } else if (before != kState6) {
            pxfuzz::Check(rc == TWRC_FAILURE && DsConditionCode() == TWCC_SEQERROR, "file transfer in 4/5");
            m.cc = TWCC_SEQERROR;
        } else {
            pxfuzz::Check(rc == TWRC_XFERDONE || rc == TWRC_CANCEL || rc == TWRC_FAILURE, "file transfer result");
            pxfuzz::Check(after == kState6, "the file transfer keeps state 6");
            m.cc = DsConditionCode();
        }
    } else if (refusal) {
        pxfuzz::Check(rc == TWRC_FAILURE, "a refused call fails");
        pxfuzz::Check(DsConditionCode() == refusal, "the refusal's condition code");
        pxfuzz::Check(after == before, "a refused call keeps the state");
        m.cc = refusal;
    } else if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
        pxfuzz::Check(rc == TWRC_SUCCESS, "identity");
        if (msg == MSG_OPENDS) m.state = kState4;
        if (msg == MSG_CLOSEDS) m.state = kState3;
        pxfuzz::Check(after == m.state, "open / close state");
    } else if (dat == DAT_USERINTERFACE) {
        if (msg == MSG_DISABLEDS) {
            pxfuzz::Check(rc == TWRC_SUCCESS && after == kState4, "disable");
        } else if (showUi) {
            pxfuzz::Check(rc == TWRC_SUCCESS && (after == kState5 || after == kState4), "enable with the window");
        } else if (rc == TWRC_SUCCESS) {
            pxfuzz::Check(after == kState6 && g_sent == std::vector<TW_UINT16>{MSG_XFERREADY}, "enable: ready at once");
        } else {
            pxfuzz::Check(after == kState4 && g_sent.empty(), "enable failing in the device keeps state 4");
        }
        m.state = after;
    } else if (dat == DAT_STATUS) {
        auto* status = static_cast<TW_STATUS*>(data);
        pxfuzz::Check(rc == TWRC_SUCCESS && status->ConditionCode == m.cc && status->Reserved == 0, "status");
        m.cc = TWCC_SUCCESS;
    } else if (dat == DAT_PENDINGXFERS) {
        auto* pending = static_cast<TW_PENDINGXFERS*>(data);
        pxfuzz::Check(rc == TWRC_SUCCESS, "pending transfers");
        if (msg != MSG_GET) pxfuzz::Check(!g_scanner.inPath, "leaving the page takes the sheet out of the path");
        bool paper = DevPaperEmpty() == 0;
        if (msg == MSG_GET) pxfuzz::Check(pending->Count == (paper ? 1 : 0) && after == before, "pending count");
        if (msg == MSG_ENDXFER)
            pxfuzz::Check(pending->Count == (paper ? 1 : 0) && after == (paper ? kState6 : kState5), "end of transfer");
        if (msg == MSG_RESET) pxfuzz::Check(pending->Count == 0 && after == kState5, "reset");
        m.state = after;
    } else if (dat == DAT_SETUPMEMXFER && msg == MSG_GET) {
        auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
        TW_UINT32 row = static_cast<TW_UINT32>(px_bytes_per_line(g_params.widthInPixel, g_params.pixelType));
        pxfuzz::Check(rc == TWRC_SUCCESS && setup->MinBufSize >= row && setup->MinBufSize <= setup->Preferred &&
                          setup->Preferred <= setup->MaxBufSize,
                      "buffer sizes");
    } else if (dat == DAT_SETUPFILEXFER && msg == MSG_SET) {
        pxfuzz::Check(rc == TWRC_SUCCESS || (rc == TWRC_FAILURE && DsConditionCode() == TWCC_BADVALUE), "file name");
        if (rc == TWRC_FAILURE) m.cc = TWCC_BADVALUE;
    } else if (dat == DAT_IMAGEINFO) {
        pxfuzz::Check(rc == TWRC_SUCCESS && after == before, "image information");
    } else if (dat == DAT_IMAGENATIVEXFER) {
        pxfuzz::Check(rc == TWRC_XFERDONE || rc == TWRC_CANCEL, "native transfer result");
        pxfuzz::Check(after == kState7, "native transfer ends in state 7");
        if (rc == TWRC_XFERDONE) {
            // The application owns the bitmap and frees it.
            TW_UINTPTR handle = *static_cast<TW_UINTPTR*>(data);
            g_scanner.FreeBlock(reinterpret_cast<void*>(handle));
        }
        m.state = kState7;
        m.cc = DsConditionCode();
    } else if (dat == DAT_IMAGEMEMXFER) {
        auto* x = static_cast<TW_IMAGEMEMXFER*>(data);
        pxfuzz::Check(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE || rc == TWRC_CANCEL || rc == TWRC_FAILURE,
                      "memory transfer result");
        pxfuzz::Check(rc == TWRC_FAILURE ? after == before : after == kState7, "memory transfer state");
        if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE)
            pxfuzz::Check(x->BytesWritten <= x->Memory.Length && x->BytesWritten == x->Rows * x->BytesPerRow,
                          "a strip of whole rows inside the buffer");
        m.state = after;
        m.cc = DsConditionCode();
    } else {
        pxfuzz::Check(rc == TWRC_SUCCESS && after == before, "a served call of the small handlers");
    }
    pxfuzz::Check(after == m.state || foreign, "the model's state");
    pxfuzz::Check(DsConditionCode() == m.cc, "the model's condition code");
    pxfuzz::Check(after == kState7 || !g_scanner.inPath, "no sheet in the path outside state 7");

    if (memHandle) ContainerFree(memHandle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    g_in = &in;
    g_scanner.feeder = in.ConsumeIntegralInRange(0, 3);
    g_scanner.blockRows = in.ConsumeIntegralInRange(1, 40);
    g_scanner.inPath = g_scanner.abortPending = false;
    const int32_t type = in.ConsumeIntegralInRange(0, 2);
    TwainSetScanParams(0, 0, 0, 0, type, type == 0 ? 1 : type == 1 ? 8 : 24, in.ConsumeBool() ? 200 : 400, 0, 0,
                       in.ConsumeIntegralInRange(1, 64), in.ConsumeIntegralInRange(1, 40), 1);
    ResetCapabilityValues();
    TW_IDENTITY app{};
    app.Id = 3;
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 7;
    Model m;
    m.cc = DsConditionCode();
    pxfuzz::Check(DsGetState() == kState3, "a fresh source");

    for (int op = 0; op < 200 && in.remaining_bytes(); ++op) {
        if (in.ConsumeIntegralInRange(0, 31) == 0 && m.state != kState7) {
            // The settings window's Scan button: ready for a transfer, with an application only.
            g_sent.clear();
            bool sent = NotifyXferReady();
            pxfuzz::Check(sent == (m.state != kState3), "a scan needs an application");
            if (sent) m.state = kState6;
            pxfuzz::Check(DsGetState() == m.state, "the scan button's state");
            continue;
        }
        Call(in, m, app);
    }
    // The application goes; nothing of the session stays.
    if (m.state != kState3) {
        pxfuzz::Check(DsDispatch(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr) == TWRC_SUCCESS, "close");
    }
    if (getenv("PX_FUZZ_TRACE")) fprintf(stderr, "end: state %d inPath %d model %d\n", DsGetState(), g_scanner.inPath, m.state);
    pxfuzz::Check(DsGetState() == kState3 && !g_scanner.inPath, "closed with the sheet out of the path");
    pxfuzz::Check(g_scanner.LiveBlocks() == 0, "no bitmap block left behind");
    pxfuzz::Check(LiveContainers() == 0, "no container left behind");
    g_scanner.blocks.clear();
    g_in = nullptr;
    return 0;
}
