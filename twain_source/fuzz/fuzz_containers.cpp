// What applications hand the data source inside TWAIN containers: capability
// containers of every container type with any item type, item count and length
// (and handles that are no container), image layouts with any frame, and
// response tables, served through DS_Entry's dispatch in states 4 to 7. The
// settings read at open give the current values any number. Every container
// is a block of exactly the size its bytes fill; after each input no
// container the source made may remain unfreed.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "ds_control.h"
#include "native_container_memory.h"
#include "px/settings_keys.h"

namespace {

FuzzedDataProvider* g_in = nullptr;
ScanParams g_params = {};

// Every key of the settings file: missing, or any number.
class FuzzedSettings : public px::SettingsReader {
public:
    bool ReadInt(const char*, const char*, int* value) const override
    {
        if (!g_in || !g_in->remaining_bytes() || g_in->ConsumeIntegralInRange(0, 3) == 0) return false;
        *value = g_in->ConsumeBool() ? g_in->ConsumeIntegralInRange(-3, 700) : g_in->ConsumeIntegral<int>();
        return true;
    }
};

}  // namespace

// The data source's other modules: nothing to do for container contents, but
// the settings at open and the record pushed to the device library.
void PlatformDeleteOldLog() {}
void PlatformSendToApplication(TW_UINT16) {}
void DevBind() {}
int DevRearm() { return 0; }
int DevPaperEmpty() { return 1; }
void DevSetUiMode(bool) {}
void UIBindingBind() {}
void UIBindingRelease() {}
int UIActivateCall(int) { return 0; }
bool UIHandleMessageCall(void*) { return false; }
void ProgressCreate() {}
void ProgressDestroy() {}
int LoadSettingsAtOpen()
{
    FuzzedSettings reader;
    g_params = SettingsAtOpen(reader);
    return 1;
}
void SettingsWriteLayoutWindow(int, int, int, int) {}
// The keys a taken value writes, from a file of fuzzed values (window arithmetic included).
void SettingsApplyCapability(TW_UINT16 cap)
{
    FuzzedSettings reader;
    for (const SettingWrite& w : SettingsForCapability(cap, reader))
        pxfuzz::Check(w.section && w.key, "a key to write");
}
extern "C" int TwainSetScanParams(int left, int top, int right, int bottom, int pixelType, int bitDepth,
                                  int resolution, int x, int y, int width, int height, int channel)
{
    g_params = {left, top, right, bottom, pixelType, bitDepth, resolution, x, y, width, height, channel};
    return 0;
}
extern "C" int TwainGetScanParams(ScanParams* params)
{
    *params = g_params;
    return 0;
}
extern "C" int TwainGetScanInfo(ScanInfo* info)
{
    memset(info, 0, sizeof *info);
    return 0;
}
TW_UINT16 ImageInfoMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_FAILURE; }
TW_UINT16 ImageNativeXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_FAILURE; }
TW_UINT16 ImageMemXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_FAILURE; }
TW_UINT16 ImageFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_FAILURE; }
TW_UINT16 SetupFileXferMsg(pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_FAILURE; }
void TransferAbandonPage() {}

namespace {

const TW_UINT16 kItemTypes[] = {TWTY_INT8,  TWTY_INT16, TWTY_INT32, TWTY_UINT8, TWTY_UINT16, TWTY_UINT32,
                                TWTY_BOOL,  TWTY_FIX32, TWTY_FRAME, TWTY_STR32, TWTY_STR64,  TWTY_STR128,
                                TWTY_STR255, 0xFFFF};
const TW_UINT16 kConTypes[] = {TWON_ONEVALUE, TWON_ENUMERATION, TWON_ARRAY, TWON_RANGE, 0, 0xFFFF};
const TW_UINT16 kCapMsgs[] = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_SET, MSG_RESET, MSG_QUERYSUPPORT,
                              MSG_GETFIRST, MSG_GETNEXT};

// A container's bytes: an item type (mostly a known one), then a count or item
// (mostly a small one, so that the items can follow), then any bytes.
std::vector<uint8_t> ContainerBytes(FuzzedDataProvider& in)
{
    std::vector<uint8_t> b;
    if (!in.ConsumeBool()) return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 80));
    TW_UINT16 type = in.ConsumeBool() ? kItemTypes[in.ConsumeIntegralInRange<size_t>(0, 13)]
                                      : in.ConsumeIntegral<TW_UINT16>();
    TW_UINT32 word = in.ConsumeBool() ? in.ConsumeIntegralInRange<TW_UINT32>(0, 6) : in.ConsumeIntegral<TW_UINT32>();
    b.resize(6);
    memcpy(b.data(), &type, 2);
    memcpy(b.data() + 2, &word, 4);
    std::vector<uint8_t> rest = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 80));
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

void CapabilityCall(FuzzedDataProvider& in, TW_IDENTITY& app)
{
    TW_CAPABILITY cap{};
    const CapabilityRecord* slot = CapabilitySlot(in.ConsumeIntegralInRange(0, kCapabilitySlots - 1));
    cap.Cap = in.ConsumeBool() && slot ? slot->Cap : in.ConsumeIntegral<TW_UINT16>();
    cap.ConType = in.ConsumeBool() ? kConTypes[in.ConsumeIntegralInRange<size_t>(0, 5)] : in.ConsumeIntegral<TW_UINT16>();
    TW_UINT16 msg = in.ConsumeBool() ? kCapMsgs[in.ConsumeIntegralInRange<size_t>(0, 7)] : in.ConsumeIntegral<TW_UINT16>();
    TW_HANDLE mine = nullptr;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: break;  // no container
    case 1: cap.hContainer = reinterpret_cast<TW_HANDLE>(uintptr_t(0x1234)); break;  // not a container
    default: {
        std::vector<uint8_t> bytes = ContainerBytes(in);
        mine = ContainerAlloc(bytes.size());
        pxfuzz::Check(mine != nullptr, "container memory");
        size_t size = 0;
        void* block = ContainerLock(mine, &size);
        if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());
        ContainerUnlock(mine);
        cap.hContainer = mine;
    }
    }
    TW_UINT16 rc = DsDispatch(&app, DG_CONTROL, DAT_CAPABILITY, msg, &cap);
    // A container the source made belongs to the application, which frees it.
    if (cap.hContainer && cap.hContainer != mine && LiveContainers() > (mine ? 1u : 0u)) {
        size_t size = 0;
        pxfuzz::Check(rc == TWRC_SUCCESS, "a container handed out only with success");
        pxfuzz::Check(ContainerLock(cap.hContainer, &size) != nullptr, "a handed-out container is a container");
        ContainerUnlock(cap.hContainer);
        ContainerFree(cap.hContainer);
    }
    if (mine) ContainerFree(mine);
}

// The bit depth per channel the application has, as TWAIN sizes response tables.
size_t ResponseEntries(TW_IDENTITY& app)
{
    auto current = [&](TW_UINT16 id, TW_UINT32 fallback) {
        TW_CAPABILITY cap{};
        cap.Cap = id;
        TW_UINT32 value = fallback;
        if (DsDispatch(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap) == TWRC_SUCCESS && cap.hContainer) {
            size_t size = 0;
            auto* one = static_cast<const uint8_t*>(ContainerLock(cap.hContainer, &size));
            TW_UINT16 item = 0;
            if (one && size >= 8) memcpy(&item, one + 2, 2);
            if (one && size >= 8) value = item;
            ContainerUnlock(cap.hContainer);
            ContainerFree(cap.hContainer);
        }
        return value;
    };
    TW_UINT32 type = current(ICAP_PIXELTYPE, TWPT_GRAY);
    TW_UINT32 bits = current(ICAP_BITDEPTH, 8);
    if (type == TWPT_RGB) bits /= 3;
    if (bits < 1) bits = 1;
    if (bits > 8) bits = 8;
    return size_t(1) << bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    g_in = &in;
    TW_IDENTITY app{};
    app.Id = 3;
    app.ProtocolMajor = 1;
    app.ProtocolMinor = in.ConsumeBool() ? 7 : in.ConsumeIntegralInRange<TW_UINT16>(0, 9);
    ResetCapabilityValues();
    DsSetState(kState3);
    TW_IDENTITY self{};
    self.Id = 9;
    pxfuzz::Check(DsDispatch(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self) == TWRC_SUCCESS, "open");
    for (int op = 0; op < 64 && in.remaining_bytes(); ++op) {
        const int states[] = {kState4, kState5, kState6, kState7};
        if (in.ConsumeIntegralInRange(0, 7) == 0) DsSetState(states[in.ConsumeIntegralInRange(0, 3)]);
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1:
        case 2: CapabilityCall(in, app); break;
        case 3: {
            const TW_UINT16 msgs[] = {MSG_GET, MSG_GETDEFAULT, MSG_GETCURRENT, MSG_SET, MSG_RESET};
            auto layout = std::make_unique<TW_IMAGELAYOUT>();
            std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof(TW_IMAGELAYOUT));
            if (!bytes.empty()) memcpy(layout.get(), bytes.data(), bytes.size());
            DsDispatch(&app, DG_IMAGE, DAT_IMAGELAYOUT, msgs[in.ConsumeIntegralInRange(0, 4)], layout.get());
            break;
        }
        case 4: {
            // A response table of the size the application's bit depth gives.
            const size_t entries = ResponseEntries(app);
            std::unique_ptr<TW_ELEMENT8[]> table(new TW_ELEMENT8[entries]);
            std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(entries * sizeof(TW_ELEMENT8));
            memset(table.get(), 0, entries * sizeof(TW_ELEMENT8));
            if (!bytes.empty()) memcpy(table.get(), bytes.data(), bytes.size());
            const TW_UINT16 dat = in.ConsumeBool() ? DAT_GRAYRESPONSE : DAT_RGBRESPONSE;
            DsDispatch(&app, DG_IMAGE, dat, in.ConsumeBool() ? MSG_SET : MSG_RESET, table.get());
            break;
        }
        default: {
            // The fixed answers, each into a structure of exactly its size.
            auto palette = std::make_unique<TW_PALETTE8>();
            DsDispatch(&app, DG_IMAGE, DAT_PALETTE8, MSG_GET, palette.get());
            auto cie = std::make_unique<TW_CIECOLOR>();
            DsDispatch(&app, DG_IMAGE, DAT_CIECOLOR, MSG_GET, cie.get());
            auto status = std::make_unique<TW_STATUS>();
            DsDispatch(&app, DG_CONTROL, DAT_STATUS, MSG_GET, status.get());
            auto setup = std::make_unique<TW_SETUPMEMXFER>();
            DsDispatch(&app, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, setup.get());
        }
        }
    }
    DsSetState(kState4);
    DsDispatch(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &self);
    g_in = nullptr;
    pxfuzz::Check(LiveContainers() == 0, "no container left behind");
    return 0;
}
