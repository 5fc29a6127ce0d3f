// Whole pages through the pipeline, compared row by row with the page
// computed from the picture; aborts, device errors and bad device input.
#include <memory>
#include <tuple>

#include "expected_texts.h"
#include "scan_fixture.h"
#include "tone_kernels.h"

namespace pxtest {
namespace {

using namespace pxscan;

// One parameter row: the page settings, the device block size for the virtual scanner, and the
// name used in the test name.
struct PageCase {
    PageSetup setup;
    int block;  // device lines per block
    const char* name;
};

// With the stand-in PixResize and with the real one linked in.
class Pages : public ScanFixture, public ::testing::WithParamInterface<std::tuple<PageCase, bool>> {
protected:
    void SetUp() override
    {
        ScanFixture::SetUp();
        if (std::get<1>(GetParam())) host.api = RealPixResize();
    }
    void ScanAndCompare();
};

// The same pages with the tone lookups and the interleave on their plain loops.
class PagesPlainKernels : public Pages {
protected:
    void SetUp() override
    {
        Pages::SetUp();
        // Turns the vector tone paths off for this suite only; TearDown turns them back on before
        // the base teardown.
        SetToneVectorAllowed(false);
    }
    void TearDown() override
    {
        SetToneVectorAllowed(true);
        Pages::TearDown();
    }
};

// Both suites share one body, so each page case runs with either PixResize and with either kind of
// tone kernel.
TEST_P(Pages, MatchTheExpectationRowByRow) { ScanAndCompare(); }
TEST_P(PagesPlainKernels, MatchTheExpectationRowByRow) { ScanAndCompare(); }

void Pages::ScanAndCompare()
{
    const PageCase& c = std::get<0>(GetParam());
    // Two 180x150 test sheets; only the first is read and compared.
    Configure("pages=@test:180x150,@test:180x150;block=" + std::to_string(c.block));
    UseSettings(c.setup);
    ASSERT_EQ(ScanStart(lib), 0) << Message();
    std::vector<uint8_t> page;
    int calls = 0;
    // The page must end with 2; calls returns how many reads it took, which is used below to count
    // notifications.
    ASSERT_EQ(ReadPage(&page, c.setup.rgbOrder, &calls), 2) << Message();
    EXPECT_EQ(lib.info.bytesTransferred, lib.info.imageBytes);
    ScanStop(lib);

    std::vector<uint8_t> expected = ExpectedPage(host.model.SheetImage(0), c.setup, ToneFor(c.setup), host.api);
    ASSERT_EQ(page.size(), expected.size());
    const size_t bpl = size_t(lib.info.bytesPerLine);
    // Compares one bytesPerLine row at a time, so a mismatch reports its row and the first 12
    // bytes of both versions.
    for (size_t row = 0; row * bpl < page.size(); ++row)
        ASSERT_TRUE(std::equal(page.begin() + row * bpl, page.begin() + (row + 1) * bpl, expected.begin() + row * bpl))
            << "row " << row << " of " << page.size() / bpl << "\n got " << ::testing::PrintToString(std::vector<int>(page.begin() + row * bpl, page.begin() + row * bpl + 12))
            << "\n exp " << ::testing::PrintToString(std::vector<int>(expected.begin() + row * bpl, expected.begin() + row * bpl + 12));
    // PixResize only where the page needs it, and released at its end.
    bool needsPx = c.setup.pixelType == 0 || c.setup.resolution == 300 || c.setup.resolution == 600;
    // Black and white needs GrayToBlackWhite and 300 or 600 dpi needs enlargement; only those
    // cases load the library, once per page.
    EXPECT_EQ(host.loads, needsPx ? 1 : 0);
    EXPECT_EQ(host.unloads, host.loads);
    // ScanNotify(1) around every block, no message.
    EXPECT_TRUE(g_notify.Messages().empty());
    // e.g. five ScanRead calls give ten entries.
    EXPECT_EQ(int(g_notify.calls.size()), 2 * calls - 0);
}

// Builds a PageSetup from positional values; insert keeps its default of 1.
PageSetup MakeSetup(int res, int type, int x, int y, int w, int h, int channel, int order, int threshold = 128)
{
    PageSetup s;
    s.resolution = res, s.pixelType = type, s.x = x, s.y = y, s.width = w, s.height = h;
    s.channel = channel, s.rgbOrder = order, s.threshold = threshold;
    return s;
}

// Block sizes vary, so pages end on partial blocks, and two cases fit within a single block.
auto AllPages()
{
    return ::testing::Combine(::testing::Values(PageCase{MakeSetup(200, 1, 10, 5, 61, 40, 1, 2), 7, "grey200"},
                      PageCase{MakeSetup(200, 1, 0, 0, 64, 37, 3, 2), 64, "grey200_all_channels_one_block"},
                      PageCase{MakeSetup(200, 2, 3, 2, 50, 30, 0, 1), 9, "colour200_rgb"},
                      PageCase{MakeSetup(200, 2, 3, 2, 50, 30, 0, 2), 9, "colour200_bgr"},
                      PageCase{MakeSetup(200, 0, 1, 0, 70, 33, 2, 2, 100), 8, "bw200"},
                      PageCase{MakeSetup(400, 1, 20, 10, 90, 60, 0, 2), 16, "grey400"},
                      PageCase{MakeSetup(400, 2, 0, 0, 77, 41, 1, 1), 11, "colour400_rgb"},
                      PageCase{MakeSetup(400, 2, 0, 0, 77, 41, 1, 2), 11, "colour400_bgr"},
                      PageCase{MakeSetup(400, 0, 5, 5, 95, 50, 1, 2, 140), 13, "bw400"},
                      PageCase{MakeSetup(300, 1, 30, 9, 90, 60, 1, 2), 7, "grey300"},
                      PageCase{MakeSetup(300, 2, 0, 0, 91, 45, 0, 1), 6, "colour300_rgb"},
                      PageCase{MakeSetup(300, 2, 0, 0, 91, 45, 0, 2), 6, "colour300_bgr"},
                      PageCase{MakeSetup(300, 0, 3, 3, 100, 72, 1, 2, 120), 10, "bw300"},
                      PageCase{MakeSetup(300, 0, 3, 3, 100, 30, 1, 2, 120), 64, "bw300_one_block"},
                      PageCase{MakeSetup(600, 1, 60, 30, 120, 90, 2, 2), 12, "grey600"},
                      PageCase{MakeSetup(600, 2, 0, 0, 120, 60, 1, 1), 9, "colour600_rgb"},
                      PageCase{MakeSetup(600, 2, 0, 0, 120, 60, 1, 2), 9, "colour600_bgr"},
                      PageCase{MakeSetup(600, 0, 6, 0, 150, 96, 0, 2, 90), 14, "bw600"}),
                       ::testing::Bool());
}

// Joins the case name and the PixResize choice, e.g. grey300_pixresize.
std::string PageName(const ::testing::TestParamInfo<std::tuple<PageCase, bool>>& i)
{
    return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_pixresize" : "_standin");
}

// The same cases are instantiated for both suites under one prefix.
INSTANTIATE_TEST_SUITE_P(AllResolutionsAndTypes, Pages, AllPages(), PageName);
INSTANTIATE_TEST_SUITE_P(AllResolutionsAndTypes, PagesPlainKernels, AllPages(), PageName);

using Reading = ScanFixture;

// Bilinear and cubic enlargement: whole pages of the right size, every row
// written, at block sizes that leave PixResize rows to finish late.
TEST_F(Reading, EveryInterpolationKindFillsThePage)
{
    host.api = RealPixResize();
    for (int kind : {1, 2, 3}) {
        for (int type : {0, 1, 2}) {
            for (int res : {300, 600}) {
                SCOPED_TRACE("kind " + std::to_string(kind) + " type " + std::to_string(type) + " at " +
                             std::to_string(res));
                // Configuring again gives each combination a fresh sheet.
                Configure("pages=@test:120x120;block=5");
                UseSettings(MakeSetup(res, type, 0, 0, res == 300 ? 100 : 160, res == 300 ? 96 : 150, 1, 2));
                // Insert in the IMAGE section selects the interpolation kind.
                host.Set("IMAGE", "Insert", kind);
                ASSERT_EQ(ScanStart(lib), 0);
                std::vector<uint8_t> page;
                ASSERT_EQ(ReadPage(&page, 2), 2) << Message();
                EXPECT_EQ(lib.info.bytesTransferred, lib.info.imageBytes);
                // No row is left as the reader's fill pattern.
                const size_t bpl = size_t(lib.info.bytesPerLine);
                for (size_t row = 0; row * bpl < page.size(); ++row) {
                    bool untouched = true;
                    // A row counts as untouched only if every byte is still 0xEE.
                    for (size_t i = 0; i < bpl && untouched; ++i) untouched = page[row * bpl + i] == 0xEE;
                    ASSERT_FALSE(untouched) << "row " << row;
                }
                ScanStop(lib);
            }
        }
    }
}


TEST_F(Reading, LastBlockDeliversOneRowLess)
{
    // 200-dpi grey, last block of 5 complete rows: 4 rows go out.
    Configure("pages=@test:100x100;block=5;extra=0");
    UseSettings(MakeSetup(200, 1, 0, 0, 10, 10, 1, 2));
    ASSERT_EQ(ScanStart(lib), 0);
    std::vector<uint8_t> buf(200);
    uint32_t n = 0;
    ASSERT_EQ(ScanRead(lib, buf.data(), &n, 2), 0);
    EXPECT_EQ(n, 5u * 12);  // stride 12 for width 10
    // The second block is the last one: one of its five rows is dropped, so 9 of the 10 rows
    // arrive in all.
    ASSERT_EQ(ScanRead(lib, buf.data(), &n, 2), 2);
    EXPECT_EQ(n, 4u * 12);
}

TEST_F(Reading, AbortMidPageEndsWithThreeAndPaperCountsAsEmpty)
{
    Configure("pages=@test:100x100,@test:100x100;block=4");
    UseSettings(MakeSetup(300, 1, 0, 0, 60, 60, 1, 2));
    ASSERT_EQ(ScanStart(lib), 0);
    // The buffer holds the whole page, and each read appends at bytesTransferred.
    std::vector<uint8_t> buf(size_t(lib.info.imageBytes));
    uint32_t n;
    // Two reads leave the page half done at 300 dpi, with PixResize loaded when the abort comes.
    ASSERT_EQ(ScanRead(lib, buf.data(), &n, 2), 0);
    ASSERT_EQ(ScanRead(lib, buf.data() + lib.info.bytesTransferred, &n, 2), 0);
    EXPECT_EQ(ScanAbort(lib), 0);
    // The abort must send the bytes 0x1B 0x41 as the last command to the scanner.
    EXPECT_EQ(Commands().back(), (std::vector<uint8_t>{0x1B, 0x41}));
    int opens = host.opens;
    EXPECT_EQ(IsPaperEmpty(lib), 1);
    EXPECT_EQ(host.opens, opens);  // answered without the device
    // The read after the abort ends the page with 3 and clears abortFlag, and PixResize has been
    // released by then.
    EXPECT_EQ(ScanRead(lib, buf.data() + lib.info.bytesTransferred, &n, 2), 3);
    EXPECT_FALSE(lib.abortFlag);
    EXPECT_EQ(host.unloads, host.loads);
    ScanStop(lib);
    EXPECT_EQ(IsPaperEmpty(lib), 0);  // the second sheet waits
    // The next page starts clean.
    ASSERT_EQ(ScanStart(lib), 0);
    std::vector<uint8_t> page;
    EXPECT_EQ(ReadPage(&page, 2), 2);
}

TEST_F(Reading, AbortFromTheProgressCallbackBeforeABlockEndsWithThree)
{
    // The scanner drops the announced block when the abort arrives between the status
    // and the block read: the page ends as aborted, without a communication error.
    Configure("pages=@test:100x100,@test:100x100;block=4");
    UseSettings(MakeSetup(200, 1, 0, 0, 60, 60, 1, 2));
    ASSERT_EQ(ScanStart(lib), 0);
    // The log is reset after ScanStart, so the countdown counts only notifications made during
    // reads.
    g_notify = NotifyLog();
    g_abortAtNotify = 3;  // the callback that begins the second block
    std::vector<uint8_t> buf(size_t(lib.info.imageBytes));
    uint32_t n;
    // The first read makes notifications 1 and 2 around block one; the third, before block two,
    // calls ScanAbort from inside the callback.
    ASSERT_EQ(ScanRead(lib, buf.data(), &n, 2), 0);
    EXPECT_EQ(ScanRead(lib, buf.data() + lib.info.bytesTransferred, &n, 2), 3);
    // Nothing of the dropped block is delivered.
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(g_notify.Messages().empty());
    EXPECT_FALSE(lib.abortFlag);
    ScanStop(lib);
    ASSERT_EQ(ScanStart(lib), 0);
    std::vector<uint8_t> page;
    EXPECT_EQ(ReadPage(&page, 2), 2);  // the next sheet scans normally
}

TEST_F(Reading, DeviceErrorMidPage)
{
    struct Case {
        const char* fault;
        const char* message;
    } cases[] = {{"jam", kPaperJam}, {"cover", kCoverOpen}, {"doublefeed", kDoubleFeed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each fault is injected at the third block of a 600 dpi black-and-white page, so
        // PixResize is loaded when it strikes.
        Configure(std::string("pages=@test:100x100;block=5;fault=") + c.fault + "@block3");
        UseSettings(MakeSetup(600, 0, 0, 0, 90, 90, 1, 2));
        ASSERT_EQ(ScanStart(lib), 0);
        g_notify = NotifyLog();
        std::vector<uint8_t> page;
        // A device error ends the read with 1, posts only the matching message and sets abortFlag.
        EXPECT_EQ(ReadPage(&page, 2), 1);
        EXPECT_EQ(g_notify.Messages(), std::vector<std::string>{c.message});
        EXPECT_TRUE(lib.abortFlag);
        // After the error IsPaperEmpty reports 1, and PixResize has been released.
        EXPECT_EQ(IsPaperEmpty(lib), 1);
        EXPECT_EQ(host.unloads, host.loads);
        // The following read finds no data and ends the page with 3.
        uint32_t n;
        EXPECT_EQ(ScanRead(lib, page.data(), &n, 2), 3);
        ScanStop(lib);
    }
}

TEST_F(Reading, BadDeviceInputFailsWithAMessage)
{
    struct Case {
        const char* fault;
        int result;
        const char* message;
    } cases[] = {
        {"short@block2", 1, kCommError},  {"empty2@block2", 1, kCommError},
        {"absurd@block1", 1, kCommError}, {"vanish@block2", 1, kCommError},
        {"statusshort@block2", 1, kCommError}, {"empty@block2", 2, nullptr},
    };
    // Both the direct path (200) and the enlarging path (300) are run.
    for (int res : {200, 300}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.fault) + " at " + std::to_string(res));
            Configure(std::string("pages=@test:100x100;block=6;fault=") + c.fault);
            UseSettings(MakeSetup(res, 1, 0, 0, 40, 30, 1, 2));
            ASSERT_EQ(ScanStart(lib), 0);
            g_notify = NotifyLog();
            std::vector<uint8_t> page;
            EXPECT_EQ(ReadPage(&page, 2), c.result);
            if (c.message) {
                EXPECT_EQ(g_notify.Messages(), std::vector<std::string>{c.message});
                EXPECT_TRUE(lib.abortFlag);
            } else {
                EXPECT_TRUE(g_notify.Messages().empty());
            }
            EXPECT_EQ(host.unloads, host.loads);
            // Aborting, stopping and clearing abortFlag reset the library for the next case, since
            // a failure leaves abortFlag set.
            ScanAbort(lib);
            ScanStop(lib);
            lib.abortFlag = false;
        }
    }
}

// A caller that asks GetBSStatus first sizes its buffer by the block announced there:
// the ScanRead after it delivers at most that, and refuses a larger block without writing.
TEST_F(Reading, ReadAfterAStatusQueryTakesNoLargerBlock)
{
    struct Case {
        const char* name;
        int queried;  // the block the query announces (-1: the scanner's own, 0 with a failed query)
        bool queryFails;
        int result;
    } cases[] = {
        {"as the scanner announces", -1, false, 0},
        {"query announced more", 600, false, 0},
        {"query announced less", 200, false, 1},
        {"query failed", 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure("pages=@test:100x100;block=10");  // blocks of ten lines of 40
        UseSettings(MakeSetup(200, 1, 0, 0, 40, 30, 1, 2));
        ASSERT_EQ(ScanStart(lib), 0) << Message();
        if (c.queried >= 0) {
            // After four fixed bytes, the queried size follows little-endian in bytes 4 and 5,
            // e.g. 600 gives 0x58, 0x02.
            std::vector<uint8_t> raw{0x20, 0, 0x02, 0x5A, uint8_t(c.queried), uint8_t(c.queried >> 8), 0, 0};
            if (c.queryFails) raw.clear();
            // The same status is queued twice; an empty one makes the query fail.
            host.model.QueueStatus(raw);
            host.model.QueueStatus(raw);
        }
        DeviceStatus st{};
        EXPECT_EQ(GetBSStatus(lib, &st), c.queryFails ? 0 : 1);
        // Room for exactly the announced block: anything more is out of bounds.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[st.available + 1]);
        // n starts at all ones, so a call that leaves it untouched fails the bound below.
        uint32_t n = 0xFFFFFFFF;
        EXPECT_EQ(ScanRead(lib, buffer.get(), &n, 2), c.result);
        // The real block is 10 × 40 = 400 bytes: an announced 600 lets it through, while an
        // announced 200 makes the read fail with 1 and n 0.
        EXPECT_LE(n, c.result == 0 ? st.available : 0u);
        if (c.result == 1) {
            EXPECT_EQ(Message(), kCommError);
        }
        ScanAbort(lib);
        ScanStop(lib);
        lib.abortFlag = false;
    }
}

TEST_F(Reading, GarbageStatusNeverWritesPastThePage)
{
    // Random status bytes with modest counts, and more lines than the window.
    Configure("pages=@test:100x100;block=50;extra=40");
    for (int res : {200, 300, 400, 600}) {
        for (int type : {0, 1, 2}) {
            // The trace value packs both, e.g. 3002 for 300 dpi colour.
            SCOPED_TRACE(res * 10 + type);
            UseSettings(MakeSetup(res, type, 0, 0, 45, 21, 1, 2));
            // Configuring after UseSettings gives each combination a fresh sheet with 40 lines
            // beyond the window.
            Configure("pages=@test:100x100;block=50;extra=40");
            ASSERT_EQ(ScanStart(lib), 0) << Message();
            std::vector<uint8_t> page;
            int r = ReadPage(&page, 2);
            // Either a complete page or a failure is accepted here; only the page bounds matter.
            EXPECT_TRUE(r == 2 || r == 1) << r;
            ScanStop(lib);
        }
    }
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator makes the garbage repeatable; bits 16 to 23 of
    // each step become one status byte.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    UseSettings(MakeSetup(300, 0, 0, 0, 45, 21, 1, 2));
    Configure("pages=@test:100x100");
    ASSERT_EQ(ScanStart(lib), 0);
    std::vector<uint8_t> page(size_t(lib.info.imageBytes));
    for (int i = 0; i < 300; ++i) {
        uint8_t raw[8];
        for (uint8_t& b : raw) b = uint8_t(next() >> 16);
        raw[6] = raw[7] = 0;  // counts up to 64 KiB
        // Keeps byte 5 to its low four bits, so bytes 4 and 5 read little-endian stay at or below
        // 4095.
        raw[5] &= 0x0F;
        host.model.QueueStatus(std::vector<uint8_t>(raw, raw + 8));
        host.model.QueueStatus(std::vector<uint8_t>(raw, raw + 8));
        uint32_t n = 0;
        // owed is what remains of the page, and no read may deliver more, whatever the status
        // says.
        uint32_t owed = uint32_t(lib.info.imageBytes - lib.info.bytesTransferred);
        // The last argument alternates between 1 and 2 across iterations.
        ScanRead(lib, page.data() + lib.info.bytesTransferred, &n, 1 + i % 2);
        ASSERT_LE(n, owed);
        // A failed read can leave the pipes closed; reopening them lets the loop keep feeding
        // statuses.
        if (!lib.pipes.statusPipe) {
            ASSERT_TRUE(UsbOpen(host, lib.pipes));
        }
    }
}

TEST_F(Reading, NonsenseSettingsGiveADefinedResult)
{
    struct Case {
        int res, type, x, y, w, h, gamma;
    } cases[] = {
        {200, 1, -50, -50, -10, -10, 10},    {300, 2, 0, 0, 1000000, 5, 10},
        {250, 1, 0, 0, 30, 20, 0},           {200, 7, 0, 0, 30, 20, 10},
        {0, 1, 0, 0, 30, 20, -3},            {600, 0, 99999, 99999, 99999, 9, 10},
        {300, 1, 0, 0, 1, 1, 10},            {300, 0, 0, 0, 2, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.res) + "/" + std::to_string(c.type) + "/" + std::to_string(c.w));
        Configure("pages=@test:60x60;block=8");
        UseSettings(MakeSetup(c.res, c.type, c.x, c.y, c.w, c.h, 1, 2));
        host.Set("GCURVE", "GAMMA", c.gamma);
        // ScanStart may refuse; a page that does start is read and must end with 1 or 2.
        int r = ScanStart(lib);
        if (r == 0) {
            std::vector<uint8_t> page;
            int end = ReadPage(&page, 2);
            EXPECT_TRUE(end == 1 || end == 2) << end;
        }
        // Whatever happens, the stored width stays between 0 and kMaxWindowValue.
        EXPECT_GE(lib.params.widthInPixel, 0);
        EXPECT_LE(lib.params.widthInPixel, pxscan::kMaxWindowValue);
        ScanAbort(lib);
        ScanStop(lib);
        lib.abortFlag = false;
    }
}

TEST_F(Reading, PixResizeProblemsAreReported)
{
    struct Case {
        pxscan::LoadResult load;
        int insert;
        int result;
        const char* message;
    } cases[] = {
        {pxscan::kLoadFailed, 1, 1, kLoadPixResize},
        {pxscan::kLoadMissingExport, 1, 1, nullptr},
        {pxscan::kLoadNoWindowsDir, 1, 1, kNoWindowsDir},
        {pxscan::kLoadOk, 0, 1, kMemModeFailed},  // no interpolation kind in the file
    };
    for (const Case& c : cases) {
        Configure("pages=@test:60x60;block=8");
        UseSettings(MakeSetup(300, 1, 0, 0, 30, 30, 1, 2));
        host.Set("IMAGE", "Insert", c.insert);
        host.loadResult = c.load;
        // ScanStart succeeds even when the load will fail; the problem shows up in the read.
        ASSERT_EQ(ScanStart(lib), 0);
        g_notify = NotifyLog();
        std::vector<uint8_t> page;
        EXPECT_EQ(ReadPage(&page, 2), c.result);
        EXPECT_EQ(g_notify.Messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        // Whatever failed, every load is matched by an unload.
        EXPECT_EQ(host.unloads, host.loads);
        ScanAbort(lib);
        ScanStop(lib);
        lib.abortFlag = false;
    }
}

// New parameters in the middle of a page (here black and white turned into
// grey, and a taller window) change neither the page being read nor the room
// the caller sized for it: every call stays within the started page's bytes.
TEST_F(Reading, ParametersSetMidPageDoNotWidenTheCopies)
{
    for (int res : {200, 300}) {
        SCOPED_TRACE(res);
        Configure("pages=@test:100x100;block=6");
        // The page starts as black and white at 60x45.
        PageSetup s = MakeSetup(res, 0, 0, 0, 60, 45, 1, 2);
        UseSettings(s);
        ASSERT_EQ(ScanStart(lib), 0);
        const uint32_t pageBytes = uint32_t(lib.info.imageBytes);
        std::vector<uint8_t> page(pageBytes);  // exactly the page: a write past it is caught
        uint32_t at = 0, n = 0;
        ASSERT_EQ(ScanRead(lib, page.data(), &n, 2), 0);
        at += n;
        const int32_t grey[12] = {0, 0, 0, 0, 1, 8, res, 0, 0, 60, 90, 1};
        ScanSetScanParams(lib, grey, RecordNotify);
        int r = 0;
        // At most 1000 reads, and each one must fit in the bytes left in the started page.
        for (int i = 0; i < 1000 && r == 0; ++i) {
            r = ScanRead(lib, page.data() + at, &n, 2);
            ASSERT_LE(n, pageBytes - at);
            at += n;
        }
        EXPECT_EQ(r, 2);
        // The page fills exactly its original size and matches the black-and-white expectation for
        // the old settings s.
        EXPECT_EQ(at, pageBytes);
        EXPECT_EQ(page, ExpectedPage(host.model.SheetImage(0), s, ToneFor(s), host.api));
        ScanStop(lib);
    }
}

TEST_F(Reading, MessageIsInPlaceWhenScanNotifyRuns)
{
    // sheets=0 leaves the scanner empty, so ScanStart fails with 1 and a no-paper notification.
    Configure("pages=@test:60x60;sheets=0");
    // A longer old message shows whether bytes of it survive after the new terminator.
    strcpy(lib.info.message, "old text that is longer than the new one");
    EXPECT_EQ(ScanStart(lib), 1);
    // The single notification is code 0, and RecordNotify captured the message that was already in
    // place when it ran.
    ASSERT_EQ(g_notify.calls.size(), 1u);
    EXPECT_EQ(g_notify.calls[0], std::make_pair(0, std::string(kNoPaper)));
    ScanInfo info;
    ScanGetScanInfo(lib, &info);
    // Every byte after the no-paper text must be zero.
    for (size_t i = strlen(kNoPaper); i < sizeof info.message; ++i) ASSERT_EQ(info.message[i], 0);
}

TEST_F(Reading, StoppingMidPageDoesNotSpoilTheNextPage)
{
    Configure("pages=@test:100x100,@test:100x100;block=5");
    PageSetup s = MakeSetup(300, 0, 0, 0, 60, 45, 1, 2);
    UseSettings(s);
    ASSERT_EQ(ScanStart(lib), 0);
    std::vector<uint8_t> buf(size_t(lib.info.imageBytes));
    uint32_t n;
    ASSERT_EQ(ScanRead(lib, buf.data(), &n, 2), 0);
    ScanAbort(lib);
    ScanStop(lib);  // the page never saw its end
    // The second sheet must match its own expectation, with nothing carried over from the stopped
    // page.
    ASSERT_EQ(ScanStart(lib), 0);
    std::vector<uint8_t> page;
    ASSERT_EQ(ReadPage(&page, 2), 2);
    EXPECT_EQ(page, ExpectedPage(host.model.SheetImage(1), s, ToneFor(s), host.api));
}

}  // namespace
}  // namespace pxtest

namespace pxtest {
namespace {

TEST_F(Reading, MaintenanceCallsMidPageCloseThePagesDevice)
{
    Configure("pages=@test:100x100,@test:100x100;block=5");
    UseSettings(MakeSetup(200, 1, 0, 0, 40, 40, 1, 2));
    ASSERT_EQ(ScanStart(lib), 0);
    std::vector<uint8_t> buf(size_t(lib.info.imageBytes));
    uint32_t n;
    ASSERT_EQ(ScanRead(lib, buf.data(), &n, 2), 0);
    DeviceStatus st;
    // GetDevStatus between reads succeeds and leaves no device handle open.
    EXPECT_EQ(GetDevStatus(lib, &st), 0);
    EXPECT_EQ(host.model.OpenHandles(), 0);
    g_notify = NotifyLog();
    // The next read finds its device closed, so it fails with 1, the communication message and no
    // bytes.
    EXPECT_EQ(ScanRead(lib, buf.data() + lib.info.bytesTransferred, &n, 2), 1);
    EXPECT_EQ(g_notify.Messages(), std::vector<std::string>{kCommError});
    EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace pxtest
