// The portable core of the data source: capability negotiation, the triplet rules of
// the dispatch and the scan-window arithmetic.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "ds_core.h"
#include "native_container_memory.h"

namespace {

// ---- helpers ----------------------------------------------------------------------------------

TW_UINT32 Fix32Word(double value)
{
    // The fixture compares answers and set items as raw 32-bit words, so the converted TW_FIX32 is
    // copied byte for byte into a word; memcpy keeps the struct's memory order (Whole first, then
    // Frac) and avoids reading the struct through a pointer of another type.
    TW_FIX32 f = FloatToFix32(value);
    TW_UINT32 word;
    memcpy(&word, &f, sizeof word);
    return word;
}

// A container built by the test as an application would, with an exact size.
TW_HANDLE MakeContainer(const void* bytes, size_t size)
{
    // The block is allocated at exactly `size` bytes, so a set handler that reads past the data
    // runs off the end of the allocation; the bad-container test relies on this for the sanitizer
    // to catch over-reads.
    TW_HANDLE h = ContainerAlloc(size);
    size_t got = 0;
    memcpy(ContainerLock(h, &got), bytes, size);
    ContainerUnlock(h);
    return h;
}

// Wraps one item in a TW_ONEVALUE container, as an application's MSG_SET would; Set and the
// refusal table build their containers this way.
TW_HANDLE OneValue(TW_UINT16 itemType, TW_UINT32 item)
{
    TW_ONEVALUE one;
    one.ItemType = itemType;
    one.Item = item;
    return MakeContainer(&one, sizeof one);
}

// Each test starts from reset values, a freshly built table and working allocations, and ends by
// freeing every container it saw, so a test cannot pass while leaking or double-freeing a
// container.
class Capabilities : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Values are reset apart from building the table because they live outside it:
        // ValuesPersistAcrossClearAndBuild shows a clear and rebuild keeps them.
        ResetCapabilityValues();
        BuildCapabilityTable();
        FailContainerAllocations(false);
    }
    void TearDown() override
    {
        // `handles` holds both the containers passed in and every answer handed back, so freeing
        // them all and then expecting zero live containers checks that NegotiateCapability neither
        // frees the caller's container nor leaks an answer of its own.
        for (TW_HANDLE h : handles) ContainerFree(h);
        EXPECT_EQ(LiveContainers(), 0u) << "containers are not leaked or freed twice";
        // The table is cleared only after the containers are freed, so the next SetUp builds it
        // again from scratch.
        ClearCapabilityTable();
    }

    // Sends one message; the answer's container (if any) is kept in `block`.
    TW_UINT16 Send(TW_UINT16 capId, TW_UINT16 msg, TW_HANDLE container = nullptr,
                   TW_UINT16 conType = TWON_DONTCARE16, TW_UINT16 major = 1, TW_UINT16 minor = 7)
    {
        // The one `cap` member is reused for every message, so each call overwrites all three
        // fields it sends.
        cap.Cap = capId;
        cap.ConType = conType;
        cap.hContainer = container;
        // The container is recorded before the call, so it is freed at teardown even when the
        // negotiation fails.
        if (container) handles.push_back(container);
        // The protocol version defaults to 1.7; the refusal cases show that 1.0 and 1.5 report
        // TWCC_BADCAP where 1.7 and 2.0 give the newer condition codes.
        TW_UINT16 rc = NegotiateCapability(&cap, msg, major, minor, &cc);
        // Cleared before the result is checked, so a failed call or a MSG_SET never leaves `block`
        // pointing at an earlier answer.
        block = nullptr;
        blockSize = 0;
        // Only a successful message other than MSG_SET puts a new container into cap.hContainer;
        // for MSG_SET the handle is still the test's own, already in `handles`.
        if (rc == TWRC_SUCCESS && msg != MSG_SET) {
            TW_HANDLE answer = cap.hContainer;  // a packed field: copied, not referenced
            handles.push_back(answer);
            // `blockSize` receives the size of the answer container, which the tests check against
            // the packed layout of each container type.
            block = static_cast<TW_UINT8*>(ContainerLock(answer, &blockSize));
        }
        return rc;
    }

    // Reads through memcpy because the containers are packed: items start at offsets such as 2, 6
    // or 14, which are not aligned for 32-bit or struct reads. Callers keep offset plus sizeof(T)
    // within `blockSize`.
    template <typename T>
    T At(size_t offset) const
    {
        T v;
        memcpy(&v, block + offset, sizeof v);
        return v;
    }
    // A TW_ONEVALUE is a 16-bit item type followed at once by the item, so the type is at offset 0
    // and a 32-bit item at offset 2.
    TW_UINT16 ItemType() const { return At<TW_UINT16>(0); }
    TW_UINT32 OneItem() const { return At<TW_UINT32>(2); }

    // MSG_SET of a TW_ONEVALUE: the condition code; the return code is kept in setRc.
    TW_UINT16 Set(TW_UINT16 capId, TW_UINT16 itemType, TW_UINT32 item)
    {
        // Returns the condition code and keeps the return code in `setRc`, so the table cases can
        // check both the TWRC_CHECKSTATUS and the TWCC result of one set.
        setRc = Send(capId, MSG_SET, OneValue(itemType, item), TWON_ONEVALUE);
        return cc;
    }

    // Holds only for capabilities whose MSG_GETCURRENT answer is a TW_ONEVALUE of at most 32 bits;
    // the item is read at offset 2.
    TW_UINT32 Current(TW_UINT16 capId)
    {
        EXPECT_EQ(Send(capId, MSG_GETCURRENT), TWRC_SUCCESS);
        return OneItem();
    }

    // Shared by Send and by tests that call NegotiateCapability directly, such as the bad-handle
    // and low-memory cases.
    TW_CAPABILITY cap = {};
    // The condition code NegotiateCapability writes back on every call.
    TW_UINT16 cc = 0;
    TW_UINT16 setRc = 0;
    // Points into the last answer's container, or is null after a set or a failed call.
    TW_UINT8* block = nullptr;
    size_t blockSize = 0;
    // Every container created or returned during the test, freed at teardown.
    std::vector<TW_HANDLE> handles;
};

// ---- capability table -------------------------------------------------------------------------

TEST_F(Capabilities, TableHoldsTheFortyTwoRecordsInOrder)
{
    // The 42 records in table order; the three 0x900n entries take no standard capability
    // identifier.
    const TW_UINT16 order[kCapabilityRecords] = {
        CAP_SUPPORTEDCAPS, CAP_FEEDERENABLED, ICAP_PIXELFLAVOR, ICAP_XFERMECH, ICAP_PLANARCHUNKY,
        ICAP_COMPRESSION, ICAP_MINIMUMWIDTH, ICAP_MINIMUMHEIGHT, ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT,
        ICAP_UNITS, CAP_DEVICEONLINE, CAP_AUTOFEED, CAP_FEEDERLOADED, ICAP_AUTOBRIGHT, ICAP_BRIGHTNESS,
        ICAP_CONTRAST, ICAP_HIGHLIGHT, ICAP_ORIENTATION, ICAP_SHADOW, ICAP_XSCALING, ICAP_YSCALING,
        0x9000, 0x9001, 0x9002, ICAP_PIXELTYPE, ICAP_BITDEPTHREDUCTION, ICAP_BITORDER, ICAP_THRESHOLD,
        ICAP_HALFTONES, ICAP_FRAMES, ICAP_MAXFRAMES, ICAP_SUPPORTEDSIZES, ICAP_XNATIVERESOLUTION,
        ICAP_YNATIVERESOLUTION, ICAP_XRESOLUTION, ICAP_YRESOLUTION, CAP_XFERCOUNT, ICAP_IMAGEFILEFORMAT,
        ICAP_UNDEFINEDIMAGESIZE, CAP_INDICATORS, CAP_UICONTROLLABLE};
    // After the 42 records the next slot must be all zero bytes, the empty record that ends the
    // table.
    for (int i = 0; i < kCapabilityRecords; ++i) EXPECT_EQ(CapabilitySlot(i)->Cap, order[i]) << i;
    const CapabilityRecord* last = CapabilitySlot(kCapabilityRecords);
    const CapabilityRecord zero = {};
    EXPECT_EQ(memcmp(last, &zero, sizeof zero), 0);

    // The two shared stores: X and Y point at the same items.
    EXPECT_EQ(FindCapability(ICAP_XRESOLUTION)->Current, FindCapability(ICAP_YRESOLUTION)->Current);
    EXPECT_EQ(FindCapability(ICAP_XSCALING)->Current, FindCapability(ICAP_YSCALING)->Current);

    ClearCapabilityTable();
    // After a clear, every slot up to kCapabilitySlots is zero bytes, not just the records that
    // were in use.
    for (int i = 0; i < kCapabilitySlots; ++i) EXPECT_EQ(memcmp(CapabilitySlot(i), &zero, sizeof zero), 0);
    EXPECT_EQ(FindCapability(CAP_SUPPORTEDCAPS), nullptr);
    // An empty slot has Cap 0, so a lookup of 0 would match it unless empty slots are skipped.
    EXPECT_EQ(FindCapability(0), nullptr) << "an empty slot is never found";
    // With the table cleared, even MSG_QUERYSUPPORT fails as unsupported.
    EXPECT_EQ(Send(ICAP_PIXELTYPE, MSG_QUERYSUPPORT), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_CAPUNSUPPORTED);
}

TEST_F(Capabilities, SupportedCapsIsAnArrayOfFortyIdentifiers)
{
    // MSG_GET, MSG_GETCURRENT and MSG_GETDEFAULT all answer the same array.
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
        ASSERT_EQ(Send(CAP_SUPPORTEDCAPS, msg), TWRC_SUCCESS) << msg;
        EXPECT_EQ(cap.ConType, TWON_ARRAY);
        // 87 bytes: 40 identifiers of 2 bytes plus the 7-byte TW_ARRAY header (2-byte item type,
        // 4-byte NumItems, 1-byte item placeholder).
        EXPECT_EQ(blockSize, 40u * 2 + 7);
        EXPECT_EQ(ItemType(), TWTY_UINT16);
        // NumItems sits at offset 2; identifier i is at 6 + 2 * i.
        EXPECT_EQ(At<TW_UINT32>(2), 40u);
        EXPECT_EQ(At<TW_UINT16>(6), CAP_SUPPORTEDCAPS);
        EXPECT_EQ(At<TW_UINT16>(6 + 23 * 2), ICAP_BITDEPTH);
        EXPECT_EQ(At<TW_UINT16>(6 + 39 * 2), CAP_UICONTROLLABLE);
    }
}

TEST_F(Capabilities, OneValueAnswersForEveryItemSize)
{
    // The transfer count defaults to -1; as a TW_INT16 it fills only the low 16 bits of the 32-bit
    // item word, so the word reads 0xFFFF.
    ASSERT_EQ(Send(CAP_XFERCOUNT, MSG_GETCURRENT), TWRC_SUCCESS);
    EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
    // 8 is 6 bytes plus the 2-byte TW_INT16 item; the frame (22) and the TW_STR32 (40) answers
    // below are likewise 6 plus the item size, 16 and 34.
    EXPECT_EQ(blockSize, 8u);
    EXPECT_EQ(ItemType(), TWTY_INT16);
    EXPECT_EQ(OneItem(), 0xFFFFu) << "16-bit items are zero-extended";

    ASSERT_EQ(Send(ICAP_PHYSICALWIDTH, MSG_GET), TWRC_SUCCESS);
    EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
    // The physical width defaults to 8.5 inches.
    EXPECT_EQ(OneItem(), Fix32Word(8.5));

    // The default frame is the whole US letter page, 8.5 by 11 inches.
    ASSERT_EQ(Send(ICAP_FRAMES, MSG_GETDEFAULT), TWRC_SUCCESS);
    EXPECT_EQ(blockSize, 22u);
    EXPECT_EQ(ItemType(), TWTY_FRAME);
    TW_FRAME frame = At<TW_FRAME>(2);
    EXPECT_EQ(Fix32ToFloat(frame.Left), 0.0);
    EXPECT_EQ(Fix32ToFloat(frame.Top), 0.0);
    EXPECT_EQ(Fix32ToFloat(frame.Right), 8.5);
    EXPECT_EQ(Fix32ToFloat(frame.Bottom), 11.0);

    ASSERT_EQ(Send(ICAP_HALFTONES, MSG_GETCURRENT), TWRC_SUCCESS);
    EXPECT_EQ(blockSize, 40u);
    // The string item starts right after the 2-byte item type.
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 2), "FLOYD/STEINBURG");

    // MSG_GET of a TWON_ONEVALUE capability with several allowed items answers the current one.
    ASSERT_EQ(Send(CAP_FEEDERLOADED, MSG_GET), TWRC_SUCCESS);
    // Shows that the current item is answered, not the list of allowed ones.
    EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
    EXPECT_EQ(ItemType(), TWTY_BOOL);
    EXPECT_EQ(OneItem(), 1u);
}

TEST_F(Capabilities, BitDepthFollowsThePixelType)
{
    // The bit depth is answered from the record of the current pixel type; after a reset that type
    // is gray, which allows 8 bits only.
    ASSERT_EQ(Send(ICAP_BITDEPTH, MSG_GET), TWRC_SUCCESS);
    EXPECT_EQ(cap.ConType, TWON_ENUMERATION);
    // 17 bytes: one 2-byte item plus the 15-byte TW_ENUMERATION header (item type 2, NumItems 4,
    // CurrentIndex 4, DefaultIndex 4, 1-byte placeholder).
    EXPECT_EQ(blockSize, 2u * 1 + 15);
    EXPECT_EQ(ItemType(), TWTY_UINT16);
    EXPECT_EQ(At<TW_UINT32>(2), 1u);   // NumItems
    EXPECT_EQ(At<TW_UINT32>(6), 0u);   // CurrentIndex
    EXPECT_EQ(At<TW_UINT32>(10), 0u);  // DefaultIndex
    EXPECT_EQ(At<TW_UINT16>(14), 8u);

    // Changing the pixel type to RGB changes which record answers ICAP_BITDEPTH, so the item
    // becomes 24.
    EXPECT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWCC_SUCCESS);
    ASSERT_EQ(Send(ICAP_BITDEPTH, MSG_GET), TWRC_SUCCESS);
    EXPECT_EQ(At<TW_UINT16>(14), 24u);

    // The accessor writes the record of the named pixel type only; unknown types are ignored.
    SetCurrentBitDepth(16, TWPT_RGB);
    // Pixel type 3 has no bit-depth record, so this call changes nothing and the current depth
    // stays at the 16 the RGB record was just given.
    SetCurrentBitDepth(99, 3);
    EXPECT_EQ(Current(ICAP_BITDEPTH), 16u);
    // Switching to black and white answers that type's record, 1 bit.
    SetCurrentPixelType(TWPT_BW);
    EXPECT_EQ(Current(ICAP_BITDEPTH), 1u);
    // Pixel type 7 has no bit-depth record, so the next ICAP_BITDEPTH negotiation fails rather
    // than reading another record.
    SetCurrentPixelType(7);  // no record 0x9007
    EXPECT_EQ(Send(ICAP_BITDEPTH, MSG_GET), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_CAPUNSUPPORTED);
}

// The current index is found by comparing the current value's bytes with each item. The cases run
// in order and are never reset, so a value that is not an item keeps the index left by the one
// before.
TEST_F(Capabilities, EnumerationIndexesComeFromByteComparison)
{
    // Every resolution a scan does is an item; one that is not never becomes current,
    // so the current index stays inside the list.
    const struct {
        // The resolution passed to SetCurrentResolution.
        float set;
        // The CurrentIndex expected afterwards.
        TW_UINT32 currentIndex;
    } resolutions[] = {{600.0f, 3}, {400.0f, 2}, {250.0f, 2}, {0.0f, 2}, {200.0f, 0}, {1e9f, 0}};
    for (const auto& r : resolutions) {
        SCOPED_TRACE(r.set);
        SetCurrentResolution(r.set);
        ASSERT_EQ(Send(ICAP_XRESOLUTION, MSG_GET), TWRC_SUCCESS);
        // Four items whatever the current value, and the default index stays 0, which is 200 dpi.
        EXPECT_EQ(At<TW_UINT32>(2), 4u);
        EXPECT_EQ(At<TW_UINT32>(6), r.currentIndex);
        EXPECT_EQ(At<TW_UINT32>(10), 0u);
        const float items[] = {200, 300, 400, 600};
        // Item i is the TW_FIX32 word at 14 + 4 * i: 200, 300, 400 and 600 dpi.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(At<TW_UINT32>(14 + 4 * i), Fix32Word(items[i])) << i;
    }

    // The four zero bytes of the one-value item read as an empty string, which is not an allowed
    // halftone.
    EXPECT_EQ(Set(ICAP_HALFTONES, TWTY_STR32, 0), TWCC_BADVALUE);  // "" is not allowed
    // 40 bytes is a 6-byte header plus a 34-byte TW_STR32, the same size as the halftone answer.
    TW_UINT8 str[40] = {};
    TW_UINT16 type = TWTY_STR32;
    memcpy(str, &type, 2);
    strcpy(reinterpret_cast<char*>(str + 2), "ORDERED");
    // ORDERED is an allowed halftone, so the set succeeds without TWRC_CHECKSTATUS.
    ASSERT_EQ(Send(ICAP_HALFTONES, MSG_SET, MakeContainer(str, sizeof str), TWON_ONEVALUE), TWRC_SUCCESS);
    EXPECT_EQ(cc, TWCC_SUCCESS);
    ASSERT_EQ(Send(ICAP_HALFTONES, MSG_GET), TWRC_SUCCESS);
    // Two 34-byte TW_STR32 items plus the 15-byte header; ORDERED is item 1 and is now current,
    // while the default stays item 0.
    EXPECT_EQ(blockSize, 34u * 2 + 15);
    EXPECT_EQ(At<TW_UINT32>(6), 1u);
    EXPECT_EQ(At<TW_UINT32>(10), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 14), "FLOYD/STEINBURG");
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 14 + 34), "ORDERED");
}

TEST_F(Capabilities, RangeAnswersMinimumMaximumStepDefaultCurrent)
{
    // Brightness is a FIX32 range from -1000 to 1000 in steps of 1, with default and current both
    // 0.
    ASSERT_EQ(Send(ICAP_BRIGHTNESS, MSG_GET), TWRC_SUCCESS);
    EXPECT_EQ(cap.ConType, TWON_RANGE);
    // 22 bytes: a 2-byte item type and five 4-byte values.
    EXPECT_EQ(blockSize, 22u);
    TW_RANGE range = At<TW_RANGE>(0);
    EXPECT_EQ(range.ItemType, TWTY_FIX32);
    // The range fields are 32-bit words that hold TW_FIX32 bit patterns, so they are compared as
    // words.
    EXPECT_EQ(TW_UINT32(range.MinValue), Fix32Word(-1000));
    EXPECT_EQ(TW_UINT32(range.MaxValue), Fix32Word(1000));
    EXPECT_EQ(TW_UINT32(range.StepSize), Fix32Word(1));
    EXPECT_EQ(TW_UINT32(range.DefaultValue), 0u);
    EXPECT_EQ(TW_UINT32(range.CurrentValue), 0u);

    // The threshold range ends at 255, and its current value after a reset is 128.
    ASSERT_EQ(Send(ICAP_THRESHOLD, MSG_GET), TWRC_SUCCESS);
    range = At<TW_RANGE>(0);
    EXPECT_EQ(TW_UINT32(range.MaxValue), Fix32Word(255));
    EXPECT_EQ(TW_UINT32(range.CurrentValue), Fix32Word(128));
}

// One MSG_SET of a TW_ONEVALUE and what it must leave behind.
struct SetCase {
    // Shown by SCOPED_TRACE when the case fails.
    const char* what;
    TW_UINT16 cap;
    TW_UINT16 itemType;
    TW_UINT32 item;
    TW_UINT16 rc;        // TWRC_SUCCESS taken, TWRC_CHECKSTATUS the nearest taken, TWRC_FAILURE refused
    TW_UINT32 current;   // the current item afterwards (refused: unchanged)
};

TEST_F(Capabilities, SetTakesWhatTheScanCanDoAndRefusesTheRest)
{
    // A marker meaning that the current item must equal the one read before the set.
    const TW_UINT32 kUnchanged = 0xDEADBEEF;
    // Traced: 10.5 lies between steps and is taken as 11; 1500 and -3000 are moved to the range
    // ends. Threshold 2 lies nearer 0 and 4 nearer 6, the closest values outside 1 to 5. Adding
    // 0x10000 to the word changes the half of the TW_FIX32 that lies in the upper 16 bits, so the
    // resolution no longer matches any item byte for byte.
    const SetCase cases[] = {
        {"resolution 300", ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(300), TWRC_SUCCESS, Fix32Word(300)},
        {"resolution 400", ICAP_YRESOLUTION, TWTY_FIX32, Fix32Word(400), TWRC_SUCCESS, Fix32Word(400)},
        {"resolution 600", ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(600), TWRC_SUCCESS, Fix32Word(600)},
        {"resolution 150", ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(150), TWRC_FAILURE, kUnchanged},
        {"resolution 200 plus a fraction", ICAP_YRESOLUTION, TWTY_FIX32, Fix32Word(200) + 0x10000, TWRC_FAILURE,
         kUnchanged},
        {"feeder disabled", CAP_FEEDERENABLED, TWTY_BOOL, 0, TWRC_FAILURE, kUnchanged},
        {"xfer count 25", CAP_XFERCOUNT, TWTY_INT16, 25, TWRC_SUCCESS, 25},
        {"xfer count -1 as 32 bits", CAP_XFERCOUNT, TWTY_INT16, 0xFFFFFFFFu, TWRC_SUCCESS, 0xFFFF},
        {"xfer count 26", CAP_XFERCOUNT, TWTY_INT16, 26, TWRC_FAILURE, kUnchanged},
        {"xfer count 0", CAP_XFERCOUNT, TWTY_INT16, 0, TWRC_FAILURE, kUnchanged},
        {"brightness range end", ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Word(1000), TWRC_SUCCESS, Fix32Word(1000)},
        {"brightness inside the range", ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Word(10), TWRC_SUCCESS, Fix32Word(10)},
        {"brightness between steps", ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Word(10.5), TWRC_CHECKSTATUS,
         Fix32Word(11)},
        {"brightness above the range", ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Word(1500), TWRC_CHECKSTATUS,
         Fix32Word(1000)},
        {"contrast below the range", ICAP_CONTRAST, TWTY_FIX32, Fix32Word(-3000), TWRC_CHECKSTATUS,
         Fix32Word(-1000)},
        {"threshold 100", ICAP_THRESHOLD, TWTY_FIX32, Fix32Word(100), TWRC_SUCCESS, Fix32Word(100)},
        {"threshold 0", ICAP_THRESHOLD, TWTY_FIX32, Fix32Word(0), TWRC_SUCCESS, 0},
        // 1 … 5 are the automatic methods of the conversion, not fixed thresholds.
        {"threshold 2", ICAP_THRESHOLD, TWTY_FIX32, Fix32Word(2), TWRC_CHECKSTATUS, 0},
        {"threshold 4", ICAP_THRESHOLD, TWTY_FIX32, Fix32Word(4), TWRC_CHECKSTATUS, Fix32Word(6)},
        {"threshold 300", ICAP_THRESHOLD, TWTY_FIX32, Fix32Word(300), TWRC_CHECKSTATUS, Fix32Word(255)},
        {"highlight 200", ICAP_HIGHLIGHT, TWTY_FIX32, Fix32Word(200), TWRC_SUCCESS, Fix32Word(200)},
        {"pixel type as UINT32", ICAP_PIXELTYPE, TWTY_UINT32, TWPT_BW, TWRC_FAILURE, kUnchanged},
        {"pixel type 3", ICAP_PIXELTYPE, TWTY_UINT16, 3, TWRC_FAILURE, kUnchanged},
        {"units pixels", ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS, TWRC_SUCCESS, TWUN_PIXELS},
        // What the scan cannot do is not offered.
        {"vanilla pixels", ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA, TWRC_FAILURE, kUnchanged},
        {"rotated page", ICAP_ORIENTATION, TWTY_UINT16, TWOR_ROT90, TWRC_FAILURE, kUnchanged},
        {"diffusion", ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWBR_DIFFUSION, TWRC_FAILURE, kUnchanged},
        {"indicators off", CAP_INDICATORS, TWTY_BOOL, 0, TWRC_SUCCESS, 0},
    };
    // Each case is reset first, so no case depends on the one before.
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        ResetCapabilityValues();
        TW_UINT32 before = Current(c.cap);
        // Only a refused set reports TWCC_BADVALUE; a value moved to the nearest allowed one still
        // reports TWCC_SUCCESS alongside TWRC_CHECKSTATUS.
        EXPECT_EQ(Set(c.cap, c.itemType, c.item), c.rc == TWRC_FAILURE ? TWCC_BADVALUE : TWCC_SUCCESS);
        EXPECT_EQ(setRc, c.rc);
        EXPECT_EQ(Current(c.cap), c.current == kUnchanged ? before : c.current);
    }
    // Setting X changes Y through the shared store.
    ResetCapabilityValues();
    // X and Y share one store, so setting X also gives Y 300 dpi, and GetCurrentResolution reads
    // that store.
    EXPECT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(300)), TWCC_SUCCESS);
    EXPECT_EQ(Current(ICAP_YRESOLUTION), Fix32Word(300));
    EXPECT_EQ(GetCurrentResolution(), 300.0f);
}

TEST_F(Capabilities, FramesStayInsideTheScanAreaAndSizesSetTheFrame)
{
    // Builds a 6-byte header plus TW_FRAME block, the size of a frame answer; the frame fills
    // bytes 2 to 17 and the last 4 bytes stay zero.
    auto setFrame = [&](double l, double t, double r, double b) {
        TW_UINT8 block[6 + sizeof(TW_FRAME)] = {};
        TW_UINT16 type = TWTY_FRAME;
        memcpy(block, &type, 2);
        TW_FRAME f = {FloatToFix32(l), FloatToFix32(t), FloatToFix32(r), FloatToFix32(b)};
        memcpy(block + 2, &f, sizeof f);
        return Send(ICAP_FRAMES, MSG_SET, MakeContainer(block, sizeof block), TWON_ONEVALUE);
    };
    // Converts the four edges of the current frame to doubles, in the current units.
    auto currentFrame = [&] {
        EXPECT_EQ(Send(ICAP_FRAMES, MSG_GETCURRENT), TWRC_SUCCESS);
        TW_FRAME f = At<TW_FRAME>(2);
        return std::vector<double>{Fix32ToFloat(f.Left), Fix32ToFloat(f.Top), Fix32ToFloat(f.Right),
                                   Fix32ToFloat(f.Bottom)};
    };
    // Traced: a frame wider or longer than the bed is cut to 0..8.5 by 0..14.015 inches and
    // reports TWRC_CHECKSTATUS; an empty, inverted or off-bed frame is refused and the default
    // letter frame stays.
    struct {
        const char* what;
        double l, t, r, b;
        TW_UINT16 rc;
        std::vector<double> current;
    } cases[] = {
        {"inside", 1, 0.5, 3, 2, TWRC_SUCCESS, {1, 0.5, 3, 2}},
        {"wider than the bed", -1, 0, 9, 2, TWRC_CHECKSTATUS, {0, 0, 8.5, 2}},
        {"longer than the bed", 0, 1, 8.5, 15, TWRC_CHECKSTATUS, {0, 1, 8.5, 14.015}},
        {"empty", 2, 2, 2, 3, TWRC_FAILURE, {0, 0, 8.5, 11}},
        {"upside down", 0, 3, 8, 1, TWRC_FAILURE, {0, 0, 8.5, 11}},
        {"off the bed", 9, 0, 10, 2, TWRC_FAILURE, {0, 0, 8.5, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetCapabilityValues();
        EXPECT_EQ(setFrame(c.l, c.t, c.r, c.b), c.rc);
        std::vector<double> f = currentFrame();
        // The 1e-3 tolerance covers TW_FIX32's 1/65536 step and the unit conversions.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(f[i], c.current[i], 1e-3) << i;
    }

    // Lengths go in and out in the current units; the frame is kept in inches.
    struct {
        // The units set before the frame.
        TW_UINT16 units;
        // The resolution used to convert pixel units.
        float resolution;
        double l, t, r, b;   // set in those units
        // The physical width expected in those units.
        double physicalWidth;
    } units[] = {
        {TWUN_CENTIMETERS, 200, 2.54, 2.54, 7.62, 5.08, 8.5 * 2.54},
        {TWUN_PIXELS, 300, 300, 300, 900, 600, 8.5 * 300},
        {TWUN_INCHES, 200, 1, 1, 3, 2, 8.5},
    };
    for (const auto& u : units) {
        SCOPED_TRACE(u.units);
        ResetCapabilityValues();
        // The resolution is set before the units and the frame, because pixel lengths are
        // converted through it.
        SetCurrentResolution(u.resolution);
        ASSERT_EQ(Set(ICAP_UNITS, TWTY_UINT16, u.units), TWCC_SUCCESS);
        EXPECT_EQ(setFrame(u.l, u.t, u.r, u.b), TWRC_SUCCESS);
        std::vector<double> f = currentFrame();
        const double in[4] = {u.l, u.t, u.r, u.b};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(f[i], in[i], 1e-3) << i;
        // GetCurrentFrame answers in inches whatever the current units.
        TW_FRAME inches = GetCurrentFrame();
        EXPECT_NEAR(Fix32ToFloat(inches.Left), 1.0, 1e-3);
        EXPECT_NEAR(Fix32ToFloat(inches.Right), 3.0, 1e-3);
        EXPECT_NEAR(Fix32ToFloat(inches.Bottom), 2.0, 1e-3);
        ASSERT_EQ(Send(ICAP_PHYSICALWIDTH, MSG_GETCURRENT), TWRC_SUCCESS);
        // The physical width comes back in the current units: 8.5 inches is 21.59 cm, or 2550
        // pixels at 300 dpi.
        EXPECT_NEAR(Fix32ToFloat(At<TW_FIX32>(2)), u.physicalWidth, 1e-3);
    }

    ResetCapabilityValues();
    // A4 sets the frame to 210 by 297 mm, that is 8.268 by 11.693 inches.
    EXPECT_EQ(Set(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4LETTER), TWCC_SUCCESS);
    std::vector<double> f = currentFrame();
    EXPECT_NEAR(f[2], 8.268, 1e-3);
    EXPECT_NEAR(f[3], 11.693, 1e-3);
    EXPECT_EQ(Set(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_USLEGAL), TWCC_SUCCESS);
    EXPECT_NEAR(currentFrame()[3], 14.0, 1e-3);
    // MSG_RESET of the size goes back to US letter, so the frame's bottom returns to 11 inches.
    ASSERT_EQ(Send(ICAP_SUPPORTEDSIZES, MSG_RESET), TWRC_SUCCESS);
    EXPECT_NEAR(currentFrame()[3], 11.0, 1e-3) << "the default size, US letter";
}

TEST_F(Capabilities, SetRefusesBadContainersWithoutReadingPastThem)
{
    // Wrong container type.
    TW_UINT16 enumeration[9] = {TWTY_UINT16};
    // An enumeration is refused for a capability that only takes a TW_ONEVALUE on MSG_SET.
    ASSERT_EQ(Send(ICAP_PIXELTYPE, MSG_SET, MakeContainer(enumeration, sizeof enumeration), TWON_ENUMERATION),
              TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);

    // A handle that is no container at all, and none.
    int notABlock = 0;
    // Set directly rather than through Send, so the teardown loop never frees this address, which
    // is no container.
    cap.hContainer = &notABlock;
    cap.Cap = ICAP_PIXELTYPE;
    cap.ConType = TWON_ONEVALUE;
    EXPECT_EQ(NegotiateCapability(&cap, MSG_SET, 1, 7, &cc), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);
    // A null container handle is refused the same way.
    cap.hContainer = nullptr;
    EXPECT_EQ(NegotiateCapability(&cap, MSG_SET, 1, 7, &cc), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);

    // A frame in a block too small for it (ASan catches any read beyond).
    TW_ONEVALUE shortFrame = {TWTY_FRAME, 0};
    // A 6-byte TW_ONEVALUE cannot hold a 16-byte TW_FRAME, so the set must fail before reading the
    // frame.
    ASSERT_EQ(Send(ICAP_FRAMES, MSG_SET, MakeContainer(&shortFrame, sizeof shortFrame), TWON_ONEVALUE),
              TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);
    // Two bytes hold the item type and no item.
    TW_UINT8 twoBytes[2] = {TWTY_UINT16, 0};
    ASSERT_EQ(Send(ICAP_PIXELTYPE, MSG_SET, MakeContainer(twoBytes, sizeof twoBytes), TWON_ONEVALUE),
              TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);

    // A TW_STR32 without terminator: only its first 32 characters count.
    TW_UINT8 str[2 + 34];
    // 34 'A' bytes and no terminator: the first 32 characters do not name an allowed halftone, so
    // the set fails with TWCC_BADVALUE.
    TW_UINT16 type = TWTY_STR32;
    memcpy(str, &type, 2);
    memset(str + 2, 'A', 34);
    ASSERT_EQ(Send(ICAP_HALFTONES, MSG_SET, MakeContainer(str, sizeof str), TWON_ONEVALUE), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);
    // Only the first 9 bytes of `str` go into the container, so the string ends at the block's end
    // without a terminator and is still read as ORDERED.
    memcpy(str + 2, "ORDERED", 7);  // "ORDERED" then no terminator within the block
    TW_UINT8 tight[2 + 7];
    memcpy(tight, str, sizeof tight);
    ASSERT_EQ(Send(ICAP_HALFTONES, MSG_SET, MakeContainer(tight, sizeof tight), TWON_ONEVALUE), TWRC_SUCCESS);
    EXPECT_EQ(cc, TWCC_SUCCESS);

    // A frame set is taken when it is the allowed one.
    TW_UINT8 frameBlock[2 + sizeof(TW_FRAME)];
    // The frame equals the default letter page, so it is taken unchanged and no TWRC_CHECKSTATUS
    // is reported.
    TW_UINT16 frameType = TWTY_FRAME;
    TW_FRAME frame = {FloatToFix32(0), FloatToFix32(0), FloatToFix32(8.5), FloatToFix32(11)};
    memcpy(frameBlock, &frameType, 2);
    memcpy(frameBlock + 2, &frame, sizeof frame);
    ASSERT_EQ(Send(ICAP_FRAMES, MSG_SET, MakeContainer(frameBlock, sizeof frameBlock), TWON_ONEVALUE),
              TWRC_SUCCESS);
    EXPECT_EQ(cc, TWCC_SUCCESS);
}

TEST_F(Capabilities, ResetQuerySupportAndRefusedMessages)
{
    // After black and white is set, MSG_RESET answers the default in a TW_ONEVALUE, gray (item 1),
    // and makes it current.
    EXPECT_EQ(Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWCC_SUCCESS);
    ASSERT_EQ(Send(ICAP_PIXELTYPE, MSG_RESET), TWRC_SUCCESS);
    EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
    EXPECT_EQ(OneItem(), 1u);
    EXPECT_EQ(GetCurrentPixelType(), TWPT_GRAY);

    struct {
        TW_UINT16 cap;
        TW_UINT32 ops;
    } support[] = {{ICAP_PLANARCHUNKY, 0x0D}, {ICAP_PIXELTYPE, 0x1F}, {ICAP_BITDEPTH, 0x1F}, {CAP_SUPPORTEDCAPS, 0x0D}};
    for (auto s : support) {
        ASSERT_EQ(Send(s.cap, MSG_QUERYSUPPORT), TWRC_SUCCESS);
        EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
        EXPECT_EQ(ItemType(), TWTY_UINT32);
        EXPECT_EQ(OneItem(), s.ops) << s.cap;
    }

    // Each case is sent with the given protocol version; only the MSG_SET cases carry a container.
    struct {
        const char* what;
        // Traced: a read-only MSG_SET gives TWCC_CAPBADOPERATION under 1.7 but TWCC_BADCAP under
        // 1.5; an unknown capability gives TWCC_BADCAP only under 1.0.
        TW_UINT16 cap, msg, major, minor, rc, cc;
    } refusals[] = {
        {"read-only set", CAP_DEVICEONLINE, MSG_SET, 1, 7, TWRC_FAILURE, TWCC_CAPBADOPERATION},
        {"read-only set, protocol 1.5", CAP_DEVICEONLINE, MSG_SET, 1, 5, TWRC_FAILURE, TWCC_BADCAP},
        {"read-only reset", ICAP_BITORDER, MSG_RESET, 1, 7, TWRC_FAILURE, TWCC_CAPBADOPERATION},
        {"unknown capability", CAP_DUPLEX, MSG_GET, 1, 7, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
        {"unknown capability, protocol 1.0", ICAP_LIGHTPATH, MSG_GET, 1, 0, TWRC_FAILURE, TWCC_BADCAP},
        {"unknown capability, protocol 2.0", CAP_DUPLEX, MSG_GET, 2, 0, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
        {"MSG_GETFIRST", ICAP_PIXELTYPE, MSG_GETFIRST, 1, 7, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
        {"MSG_GETNEXT", ICAP_PIXELTYPE, MSG_GETNEXT, 1, 7, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
        {"message 9", ICAP_PIXELTYPE, 9, 1, 7, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
        {"message 0", ICAP_PIXELTYPE, 0, 1, 5, TWRC_FAILURE, TWCC_BADCAP},
        {"a refused set fails", CAP_FEEDERENABLED, MSG_SET, 1, 5, TWRC_FAILURE, TWCC_BADVALUE},
    };
    for (auto r : refusals) {
        SCOPED_TRACE(r.what);
        // Sets carry a TW_BOOL false, which the feeder-enabled case refuses as a bad value even
        // under protocol 1.5.
        EXPECT_EQ(Send(r.cap, r.msg, r.msg == MSG_SET ? OneValue(TWTY_BOOL, 0) : nullptr, TWON_ONEVALUE, r.major,
                       r.minor),
                  r.rc);
        EXPECT_EQ(cc, r.cc);
    }

    // A null TW_CAPABILITY pointer is refused with TWCC_BADVALUE.
    EXPECT_EQ(NegotiateCapability(nullptr, MSG_GET, 1, 7, &cc), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);
}

TEST_F(Capabilities, LowMemoryLeavesTheContainerHandleAlone)
{
    // With allocations failing, a MSG_GET cannot build its answer container.
    FailContainerAllocations(true);
    cap.Cap = ICAP_PIXELTYPE;
    int marker = 0;
    // A local address is used as the marker so the test can tell whether the handle was
    // overwritten; it never enters `handles`, so teardown does not free it.
    cap.hContainer = &marker;
    EXPECT_EQ(NegotiateCapability(&cap, MSG_GET, 1, 7, &cc), TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_LOWMEMORY);
    // Copied into a local before comparing, as in Send, because hContainer is a packed field.
    TW_HANDLE kept = cap.hContainer;
    EXPECT_EQ(kept, static_cast<TW_HANDLE>(&marker));
    // Allocations are restored before teardown.
    FailContainerAllocations(false);
}

// Values set through negotiation and through the accessors survive ClearCapabilityTable and
// BuildCapabilityTable, because they are stored outside the table.
TEST_F(Capabilities, ValuesPersistAcrossClearAndBuild)
{
    EXPECT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(300)), TWCC_SUCCESS);
    SetCurrentUnits(TWUN_PIXELS);
    SetCurrentSupportedSize(TWSS_USLEGAL);
    ClearCapabilityTable();
    BuildCapabilityTable();
    EXPECT_EQ(Current(ICAP_XRESOLUTION), Fix32Word(300));
    EXPECT_EQ(Current(ICAP_UNITS), static_cast<TW_UINT32>(TWUN_PIXELS));
    EXPECT_EQ(Current(ICAP_SUPPORTEDSIZES), static_cast<TW_UINT32>(TWSS_USLEGAL));
}

// ---- FIX32 ------------------------------------------------------------------------------------

TEST(Fix32, RoundsHalfUpAndTruncates)
{
    // The expected fields match value * 65536 + 0.5 truncated toward zero and split into a high
    // Whole and a low Frac. 0.1 gives 6554.1, so 6554; -0.5 gives -32767.5, so -32767, which is
    // Whole -1 and Frac 0x8001.
    struct {
        double value;
        TW_INT16 whole;
        TW_UINT16 frac;
    } cases[] = {{8.5, 8, 0x8000}, {-1000, -1000, 1}  /* truncation toward zero of -65535999.5 */, {0.1, 0, 6554}, {99.99, 99, 64881}, {-0.5, -1, 0x8001}};
    for (auto c : cases) {
        TW_FIX32 f = FloatToFix32(c.value);
        EXPECT_EQ(f.Whole, c.whole) << c.value;
        EXPECT_EQ(f.Frac, c.frac) << c.value;
    }
    TW_FIX32 f = {22, 33};
    // The reverse conversion is Whole plus Frac / 65536.
    EXPECT_DOUBLE_EQ(Fix32ToFloat(f), 22 + 33 / 65536.0);
}

// ---- triplet rules ----------------------------------------------------------------------------

struct TripletCase {
    // The data group.
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    // The session state passed to CheckTriplet; 0 is none of kState3 to kState7.
    int state;
    // The condition code expected; TWCC_SUCCESS means the triplet is served in that state.
    TW_UINT16 cc;
};

TEST(TripletRules, ServedRefusedAndTheOrderOfTheTwoTests)
{
    // Where both the state and the message are wrong, each case fixes which code is reported for
    // that triplet.
    const TripletCase cases[] = {
        // served
        {DG_CONTROL, DAT_IDENTITY, MSG_GET, kState7, TWCC_SUCCESS},
        {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, kState3, TWCC_SUCCESS},
        {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, kState7, TWCC_SUCCESS},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, kState4, TWCC_SUCCESS},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, kState5, TWCC_SUCCESS},
        {DG_CONTROL, DAT_STATUS, MSG_GET, kState3, TWCC_SUCCESS},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, kState4, TWCC_SUCCESS},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, kState7, TWCC_SUCCESS},
        {DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, kState6, TWCC_SUCCESS},
        {DG_CONTROL, DAT_XFERGROUP, MSG_GETDEFAULT, kState5, TWCC_SUCCESS},
        {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, kState3, TWCC_SUCCESS},
        {DG_IMAGE, DAT_PALETTE8, MSG_RESET, kState4, TWCC_SUCCESS},
        {DG_IMAGE, DAT_GRAYRESPONSE, 0x1234, kState3, TWCC_SUCCESS},
        {DG_IMAGE, DAT_CIECOLOR, MSG_NULL, kState7, TWCC_SUCCESS},
        {DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_GET, kState3, TWCC_SUCCESS},
        // wrong state
        {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, kState4, TWCC_SEQERROR},
        {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, kState3, TWCC_SEQERROR},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, kState3, TWCC_SEQERROR},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, kState4, TWCC_SEQERROR},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, kState3, TWCC_SEQERROR},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, kState5, TWCC_SEQERROR},
        {DG_CONTROL, DAT_XFERGROUP, MSG_GET, kState3, TWCC_SEQERROR},
        {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, kState7, TWCC_SEQERROR},
        {DG_IMAGE, DAT_PALETTE8, MSG_GET, kState7, TWCC_SEQERROR},
        // unserved messages and unknown triplets
        {DG_CONTROL, DAT_IDENTITY, MSG_SET, kState4, TWCC_BADPROTOCOL},
        {DG_CONTROL, DAT_STATUS, MSG_SET, kState4, TWCC_BADPROTOCOL},
        {DG_IMAGE, DAT_PALETTE8, MSG_GETCURRENT, kState4, TWCC_BADPROTOCOL},
        {DG_IMAGE, DAT_IMAGELAYOUT, MSG_QUERYSUPPORT, kState4, TWCC_BADPROTOCOL},
        {DG_CONTROL, DAT_IMAGELAYOUT, MSG_GET, kState4, TWCC_BADPROTOCOL},
        {DG_AUDIO, DAT_STATUS, MSG_GET, kState4, TWCC_BADPROTOCOL},
        {DG_CONTROL, 0x7777, MSG_GET, kState4, TWCC_BADPROTOCOL},
        // both fail: the state comes first ...
        {DG_CONTROL, DAT_SETUPMEMXFER, MSG_RESET, kState3, TWCC_SEQERROR},
        {DG_CONTROL, DAT_XFERGROUP, MSG_QUERYSUPPORT, kState7, TWCC_SEQERROR},
        {DG_IMAGE, DAT_PALETTE8, MSG_GETCURRENT, kState3, TWCC_SEQERROR},
        // ... or the message
        {DG_CONTROL, DAT_IDENTITY, MSG_SET, kState3, TWCC_BADPROTOCOL},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_GET, kState7, TWCC_BADPROTOCOL},
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_SET, kState3, TWCC_BADPROTOCOL},
        // a state value that is none of the five
        {DG_CONTROL, DAT_XFERGROUP, MSG_GET, 0, TWCC_SEQERROR},
    };
    // CheckTriplet answers only a condition code.
    for (const TripletCase& c : cases)
        EXPECT_EQ(CheckTriplet(c.dg, c.dat, c.msg, c.state), c.cc)
            << "dg " << c.dg << " dat 0x" << std::hex << c.dat << " msg 0x" << c.msg << std::dec << " state "
            << c.state;
}

// ---- scan window ------------------------------------------------------------------------------

// The exact TW_FIX32 of a value with a short binary fraction (-1 is {-1, 0}).
TW_FIX32 Exact(double v)
{
    // For negatives the whole part rounds down, so -0.5 becomes Whole -1 and Frac 32768. The exact
    // bit pattern is built here so the window cases do not depend on FloatToFix32's rounding.
    double whole = v < 0 ? -static_cast<double>(static_cast<long>(-v + 0.9999999)) : static_cast<long>(v);
    TW_FIX32 f;
    f.Whole = static_cast<TW_INT16>(whole);
    f.Frac = static_cast<TW_UINT16>((v - whole) * 65536.0);
    return f;
}

TEST(ScanWindowFromFrame, LimitsAndScaling)
{
    // Each case is a frame in inches, a resolution and the window expected in pixels.
    struct {
        double l, t, r, b;
        float resolution;
        int x, y, w, h;
    } cases[] = {
        {0, 0, 9, 15, 200, 0, 0, 1700, 2803},
        {0, 0, 9, 15, 300, 0, 0, 2550, 4204},
        {0, 0, 9, 15, 400, 0, 0, 3400, 5606},
        {0, 0, 9, 15, 600, 0, 0, 5100, 8409},
        {1, 0, 9, 1, 200, 100, 0, 1600, 200},     // w + x = 1700 is not above the limit
        {2, 0, 10, 1, 200, 100, 0, 1600, 200},    // w + x above: x moves left
        {5, 3, 2, 1, 200, 1000, 600, 0, 0},       // negative sizes become 0
        {-1, -1, 1, 1, 200, 0, 0, 400, 400},      // negative edges become 0
        {12, 20, 13, 21, 200, 1500, 2603, 200, 200},
        {0, 0, 1, 1, 150, 0, 0, 200, 200},        // other resolutions leave the numbers
        {0.5, 0.25, 1.5, 1.25, 300, 150, 75, 300, 300},
    };
    for (auto c : cases) {
        TW_FRAME f = {Exact(c.l), Exact(c.t), Exact(c.r), Exact(c.b)};
        // FrameToScanWindow takes the frame in inches and a resolution.
        ScanWindow w = FrameToScanWindow(f, c.resolution);
        EXPECT_EQ(w.x, c.x) << c.l << "," << c.t << "," << c.r << "," << c.b << " @" << c.resolution;
        EXPECT_EQ(w.y, c.y) << c.l << "," << c.t << "," << c.r << "," << c.b << " @" << c.resolution;
        EXPECT_EQ(w.width, c.w) << c.l << "," << c.t << "," << c.r << "," << c.b << " @" << c.resolution;
        EXPECT_EQ(w.height, c.h) << c.l << "," << c.t << "," << c.r << "," << c.b << " @" << c.resolution;
    }
}

}  // namespace

// ---- negotiated values in the settings file ---------------------------------------------------

namespace {

// A settings reader backed by a map whose keys are "section/key".
class IniFile : public px::SettingsReader {
public:
    std::map<std::string, int> keys;
    bool ReadInt(const char* section, const char* key, int* value) const override
    {
        auto it = keys.find(std::string(section) + "/" + key);
        // A missing key answers false and leaves *value untouched.
        if (it == keys.end()) return false;
        *value = it->second;
        return true;
    }
};

// Joins the writes in order as "section/key=value " text, so a single string comparison checks
// both the values and their order.
std::string Text(const std::vector<SettingWrite>& writes)
{
    std::string t;
    for (const SettingWrite& w : writes) t += std::string(w.section) + "/" + w.key + "=" + std::to_string(w.value) + " ";
    return t;
}

}  // namespace

TEST_F(Capabilities, ATakenValueBecomesTheSettingsTheScanReloads)
{
    // Curve settings are written three times, once each to the red, green and blue curve sections.
    auto inCurves = [](const std::string& kv) {
        return "RCURVE/" + kv + " GCURVE/" + kv + " BCURVE/" + kv + " ";
    };
    // Each case sets one capability from reset values, then reads the writes it produces against
    // the given file contents.
    struct {
        const char* what;
        TW_UINT16 cap, type;
        TW_UINT32 item;
        std::map<std::string, int> file;
        std::string writes;
    } cases[] = {
        {"black and white", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW, {},
         "Scan Settings/PictureType=0 Scan Settings/pixelType=0 Scan Settings/bitDepth=1 "},
        {"colour", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB, {{"Scan Settings/pixelType", 0}},
         "Scan Settings/PictureType=2 Scan Settings/pixelType=2 Scan Settings/bitDepth=24 "},
        // Both windows keep their place and size in inches (the application's only when in use).
        {"300 dpi over the settings window", ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(300),
         {{"Scan Settings/res", 200}, {"AreaInPixel/xPosInPixel", 10}, {"AreaInPixel/widthInPixel", 1000}},
         "Scan Settings/res=300 AreaInPixel/xPosInPixel=15 AreaInPixel/yPosInPixel=0 "
         "AreaInPixel/widthInPixel=1500 AreaInPixel/heightInPixel=3510 "},
        {"200 dpi over an application's window", ICAP_YRESOLUTION, TWTY_FIX32, Fix32Word(200),
         {{"Scan Settings/res", 300}, {"AreaInPixel/Flag", 1}, {"AreaInPixel/xPosInPixel1", 30},
          {"AreaInPixel/yPosInPixel1", 60}, {"AreaInPixel/widthInPixel1", 900}, {"AreaInPixel/heightInPixel1", 1500}},
         "Scan Settings/res=200 AreaInPixel/xPosInPixel=0 AreaInPixel/yPosInPixel=0 "
         "AreaInPixel/widthInPixel=1120 AreaInPixel/heightInPixel=1560 "
         "AreaInPixel/Flag=1 AreaInPixel/xPosInPixel1=20 AreaInPixel/yPosInPixel1=40 "
         "AreaInPixel/widthInPixel1=600 AreaInPixel/heightInPixel1=1000 "},
        {"A4 at 200 dpi", ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4LETTER, {},
         "Scan Settings/PaperType=1 AreaInPixel/Flag=1 AreaInPixel/xPosInPixel1=0 AreaInPixel/yPosInPixel1=0 "
         "AreaInPixel/widthInPixel1=1653 AreaInPixel/heightInPixel1=2338 "},
        {"legal at 300 dpi", ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_USLEGAL, {{"Scan Settings/res", 300}},
         "Scan Settings/PaperType=3 AreaInPixel/Flag=1 AreaInPixel/xPosInPixel1=0 AreaInPixel/yPosInPixel1=0 "
         "AreaInPixel/widthInPixel1=2550 AreaInPixel/heightInPixel1=4200 "},
        {"threshold 140", ICAP_THRESHOLD, TWTY_FIX32, Fix32Word(140), {}, "IMAGE/BlackWhite=140 "},
        {"brightness 500", ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Word(500), {}, inCurves("Light=128")},
        {"brightness -1000", ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Word(-1000), {}, inCurves("Light=-255")},
        {"contrast 1000", ICAP_CONTRAST, TWTY_FIX32, Fix32Word(1000), {}, inCurves("Contrast=235")},
        {"contrast -500", ICAP_CONTRAST, TWTY_FIX32, Fix32Word(-500), {}, inCurves("Contrast=-74")},
        {"highlight 200", ICAP_HIGHLIGHT, TWTY_FIX32, Fix32Word(200), {}, inCurves("HighLight=55")},
        {"shadow 30", ICAP_SHADOW, TWTY_FIX32, Fix32Word(30), {}, inCurves("Shadow=30")},
        {"transfer count: not a setting", CAP_XFERCOUNT, TWTY_INT16, 2, {}, ""},
        {"indicators: not a setting", CAP_INDICATORS, TWTY_BOOL, 0, {}, ""},
    };
    // Values are reset per case, so each case's writes come from one set only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetCapabilityValues();
        // Only a set that is taken is turned into settings.
        ASSERT_EQ(Set(c.cap, c.type, c.item), TWCC_SUCCESS);
        IniFile file;
        file.keys = c.file;
        EXPECT_EQ(Text(SettingsForCapability(c.cap, file)), c.writes);
    }

    // An absurd window in the file saturates instead of overflowing when it is rescaled.
    ResetCapabilityValues();
    ASSERT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(300)), TWCC_SUCCESS);
    IniFile huge;
    huge.keys["AreaInPixel/widthInPixel"] = 2000000000;
    EXPECT_EQ(Text(SettingsForCapability(ICAP_XRESOLUTION, huge)),
              "Scan Settings/res=300 AreaInPixel/xPosInPixel=0 AreaInPixel/yPosInPixel=0 "
              "AreaInPixel/widthInPixel=2147483647 AreaInPixel/heightInPixel=3510 ");

    // A frame at 300 dpi: one inch in, two wide, one high.
    ResetCapabilityValues();
    TW_UINT8 block[2 + sizeof(TW_FRAME)];
    TW_UINT16 type = TWTY_FRAME;
    // One inch in from the left and top, two inches wide and one high.
    TW_FRAME f = {FloatToFix32(1), FloatToFix32(1), FloatToFix32(3), FloatToFix32(2)};
    memcpy(block, &type, 2);
    memcpy(block + 2, &f, sizeof f);
    ASSERT_EQ(Send(ICAP_FRAMES, MSG_SET, MakeContainer(block, sizeof block), TWON_ONEVALUE), TWRC_SUCCESS);
    IniFile file;
    file.keys["Scan Settings/res"] = 300;
    // At 300 dpi the frame is written as 300, 300, 600, 300 pixels in the application window keys.
    EXPECT_EQ(Text(SettingsForCapability(ICAP_FRAMES, file)),
              "AreaInPixel/Flag=1 AreaInPixel/xPosInPixel1=300 AreaInPixel/yPosInPixel1=300 "
              "AreaInPixel/widthInPixel1=600 AreaInPixel/heightInPixel1=300 ");
}

TEST_F(Capabilities, TheLevelsAtOpenAreWhatTheFileScansWith)
{
    // The threshold after ResetCapabilityValues, kept whenever the file gives no fixed threshold.
    const float kKept = 128.0f;  // the threshold before the open
    // Each case opens with the given keys and lists the five levels expected afterwards.
    struct {
        const char* what;
        std::map<std::string, int> keys;
        float brightness, contrast, shadow, highlight, threshold;
    } cases[] = {
        {"no keys: neutral curves, automatic black and white", {}, 0, 0, 0, 255, kKept},
        {"the red curve and a fixed threshold",
         {{"RCURVE/Light", 51}, {"RCURVE/Contrast", 71}, {"RCURVE/Shadow", 30}, {"RCURVE/HighLight", 55},
          {"IMAGE/BlackWhite", 140}},
         200, 302, 30, 200, 140},
        {"a negative contrast, threshold 0", {{"RCURVE/Contrast", -74}, {"IMAGE/BlackWhite", 0}}, 0, -500, 0, 255, 0},
        {"beyond the ranges: their ends", {{"RCURVE/Light", 400}, {"RCURVE/Contrast", -300}}, 1000, -1000, 0, 255, kKept},
        {"grey scanned through the green channel",
         {{"Scan Settings/pixelType", 1}, {"PICADJUST/ScanChannel", 1}, {"RCURVE/Light", 100}, {"GCURVE/Light", -255}},
         -1000, 0, 0, 255, kKept},
        {"colour applies the red curve whatever the channel",
         {{"Scan Settings/pixelType", 2}, {"PICADJUST/ScanChannel", 1}, {"RCURVE/Light", 100}, {"GCURVE/Light", -255}},
         392, 0, 0, 255, kKept},
        {"an automatic method keeps the threshold", {{"IMAGE/BlackWhite", 3}}, 0, 0, 0, 255, kKept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetCapabilityValues();
        IniFile file;
        file.keys = c.keys;
        // SettingsAtOpen turns the file's levels into current capability values.
        SettingsAtOpen(file);
        // Each level is read back exactly, as the float the capability now holds.
        EXPECT_EQ(GetCurrentLevel(ICAP_BRIGHTNESS), c.brightness);
        EXPECT_EQ(GetCurrentLevel(ICAP_CONTRAST), c.contrast);
        EXPECT_EQ(GetCurrentLevel(ICAP_SHADOW), c.shadow);
        EXPECT_EQ(GetCurrentLevel(ICAP_HIGHLIGHT), c.highlight);
        EXPECT_EQ(GetCurrentLevel(ICAP_THRESHOLD), c.threshold);
    }

    // Every curve value an application's set can write reads back as a value that writes it again.
    const struct {
        TW_UINT16 cap;
        const char* key;
        int low, high;
    } curves[] = {{ICAP_BRIGHTNESS, "Light", -255, 255}, {ICAP_CONTRAST, "Contrast", -148, 235},
                  {ICAP_SHADOW, "Shadow", 0, 255}, {ICAP_HIGHLIGHT, "HighLight", 0, 255}};
    // Opening each value and writing the matching capability back must give the same value in all
    // three curves; a rounding mismatch anywhere in the range stops the loop at that value.
    for (const auto& k : curves) {
        for (int v = k.low; v <= k.high; ++v) {
            ResetCapabilityValues();
            IniFile file;
            file.keys[std::string("RCURVE/") + k.key] = v;
            SettingsAtOpen(file);
            const std::string kv = std::string(k.key) + "=" + std::to_string(v);
            ASSERT_EQ(Text(SettingsForCapability(k.cap, file)), "RCURVE/" + kv + " GCURVE/" + kv + " BCURVE/" + kv + " ")
                << k.key << " " << v;
        }
    }
}
