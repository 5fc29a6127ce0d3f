// 4470RTwain.ds under Wine, called directly through DS_Entry and driven through our
// TWAIN_32.DLL as an application drives it. Beside the source copy in ds_double\ lies
// the 4470RScan.dll test double; the copy in ds_nodevice\ has no device library.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "px/scan_records.h"
#include "px/twain.h"
#include "scan_double/scan_double.h"

namespace {

// Returns the directory of the running test executable with its trailing backslash, by cutting the
// full module path just after the last backslash; every source copy and both doubles are found
// under it.
std::string BinDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1);
}

// Returns the Windows directory as GetWindowsDirectoryA reports it, so callers append paths that
// begin with a backslash.
std::string WindowsDir()
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, sizeof dir);
    return dir;
}

// The settings file the source reads and writes at open; the environment saves and restores it
// around the whole run, and each fixture SetUp overwrites it with a known text.
std::string InstalledIni() { return WindowsDir() + "\\twain_32\\PX-4470R\\PX-4470R.ini"; }

// The private settings copy that the ds_as_user build works on, placed in the temporary directory.
std::string TempIni()
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + "\\PX-4470R.ini";
}

std::string ReadWhole(const std::string& path)
{
    // Reads in 4096-byte chunks in binary mode, so line ends come back exactly as written. A
    // missing file gives an empty string, so callers that must tell absent from empty also call
    // Exists.
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Clears the attributes first, because a test marks the settings file read-only and hidden and
// fopen could not then open it for writing. ASSERT inside a void helper aborts only this helper,
// not the calling test.
void WriteWhole(const std::string& path, const std::string& text)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The default of -12345 lets an expectation tell a missing key apart from a key whose value is 0.
int IniInt(const std::string& path, const char* section, const char* key, int otherwise = -12345)
{
    return static_cast<int>(GetPrivateProfileIntA(section, key, otherwise, path.c_str()));
}

// A UTF-8 literal as code-page-936 bytes.
std::string Cp936(const char* utf8)
{
    // With a length of -1 the count n includes the terminator, so the code-page-936 bytes also end
    // in a NUL and can be returned as a C string; the input is limited to 255 wide characters.
    wchar_t wide[256];
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 256);
    char bytes[512];
    WideCharToMultiByte(936, 0, wide, n, bytes, sizeof bytes, nullptr, nullptr);
    return bytes;
}

TW_UINT32 Fix32Word(TW_INT16 whole, TW_UINT16 frac = 0)
{
    // Packs a TW_FIX32 into the word a one-value or enumeration item holds, keeping the struct's
    // layout: Whole fills the low half and Frac the high half. For example, Fix32Word(300) is
    // 0x0000012C and Fix32Word(-1000, 1) is 0x0001FC18.
    TW_FIX32 f = {whole, frac};
    TW_UINT32 word;
    memcpy(&word, &f, sizeof word);
    return word;
}

// Looks up an export by name and casts it through void* to the function type T; a missing export
// gives null, which callers check.
template <typename T>
T Proc(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// ---- the environment: copies of the source, the double, the settings file --------------------

struct Loaded {
    // The module handle and DS_Entry of one loaded copy of the source; each copy has its own
    // globals.
    HMODULE module = nullptr;
    DSENTRYPROC entry = nullptr;
};

Loaded g_ds;        // ds_double\4470RTwain.ds
Loaded g_nodevice;  // ds_nodevice\4470RTwain.ds
Loaded g_asUser;    // ds_as_user\4470RTwain.ds: a test build whose settings glue answers "not an administrator"
// The device double. Tests steer its return values and read its call counts and last arguments
// through its Double* exports, and those settings show up in the source's results.
HMODULE g_double;
HMODULE g_ui;  // held here so that its results survive the source's FreeLibrary
// The installed settings file's text and whether it existed before the run; TearDown either writes
// it back or deletes the file the tests created.
std::string g_savedIni;
bool g_hadIni;

class SourceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Two copies of the built source are made in separate directories, so the loader sees two
        // distinct modules: one beside the double and one with no device library.
        std::string bin = BinDir();
        for (const char* dir : {"ds_double", "ds_nodevice"}) {
            CreateDirectoryA((bin + dir).c_str(), nullptr);
            ASSERT_TRUE(CopyFileA((bin + "4470RTwain.ds").c_str(), (bin + dir + "\\4470RTwain.ds").c_str(), FALSE));
        }
        // Removing both libraries from ds_nodevice makes sure that copy finds neither the device
        // library nor the user-interface library beside it.
        DeleteFileA((bin + "ds_nodevice\\4470RScan.dll").c_str());
        DeleteFileA((bin + "ds_nodevice\\UI4470R.dll").c_str());
        g_double = LoadLibraryA((bin + "ds_double\\4470RScan.dll").c_str());
        ASSERT_NE(g_double, nullptr);
        g_ui = LoadLibraryA((bin + "ds_double\\UI4470R.dll").c_str());
        ASSERT_NE(g_ui, nullptr);
        // Loading from different paths gives each copy its own state; the assert after the loop
        // confirms the two handles differ.
        for (auto [loaded, dir] : {std::pair{&g_ds, "ds_double"}, std::pair{&g_nodevice, "ds_nodevice"}}) {
            loaded->module = LoadLibraryA((bin + dir + "\\4470RTwain.ds").c_str());
            ASSERT_NE(loaded->module, nullptr) << dir;
            loaded->entry = Proc<DSENTRYPROC>(loaded->module, "DS_Entry");
            ASSERT_NE(loaded->entry, nullptr);
        }
        ASSERT_NE(g_ds.module, g_nodevice.module);
        // The ds_as_user directory is not created here. Its build must already be in place, and
        // the assert stops the run if it is missing.
        g_asUser.module = LoadLibraryA((bin + "ds_as_user\\4470RTwain.ds").c_str());
        ASSERT_NE(g_asUser.module, nullptr);
        g_asUser.entry = Proc<DSENTRYPROC>(g_asUser.module, "DS_Entry");
        ASSERT_NE(g_asUser.entry, nullptr);
        // Creates the directory chain for the installed settings file. A failure because a
        // directory already exists is ignored.
        CreateDirectoryA((WindowsDir() + "\\twain_32").c_str(), nullptr);
        CreateDirectoryA((WindowsDir() + "\\twain_32\\PX-4470R").c_str(), nullptr);
        // Both values are captured before any fixture SetUp overwrites the file.
        g_hadIni = Exists(InstalledIni());
        g_savedIni = ReadWhole(InstalledIni());
    }

    void TearDown() override
    {
        if (g_hadIni) WriteWhole(InstalledIni(), g_savedIni);
        else DeleteFileA(InstalledIni().c_str());
    }
};

// Registering the environment during static initialisation makes gtest run its SetUp once before
// every test and its TearDown once after all of them; gtest owns the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SourceEnvironment);

// ---- fixture: one application calling DS_Entry directly -------------------------------------

class Source : public ::testing::Test {
protected:
    // Loaded modules persist across tests, so each test starts from a reset device double, fixed
    // user-interface answers, a fresh application identity (Id 5, protocol 1.7) and a known
    // settings file.
    void SetUp() override
    {
        ASSERT_NE(g_ds.entry, nullptr);
        Double<DoubleResetProc>("DoubleReset")();
        SetUiResult("UIActivate", 1);  // no dialog unless a test asks for one
        // With 5, the user-interface double's message handler reports that a message is not the
        // source's, as the ProcessEvent test's table shows.
        SetUiResult("UIHandleMessage", 5);
        app = {};
        app.Id = 5;
        app.ProtocolMajor = 1;
        app.ProtocolMinor = 7;
        strcpy(app.ProductName, "direct test");
        // The text an open reads: 200 dpi and picture type 1.
        WriteWhole(InstalledIni(), "[Scan Settings]\r\nres=200\r\nPictureType=1\r\n");
    }

    void TearDown() override
    {
        // Closes all three copies whichever ones the test opened. Reading the status after each
        // close discards any code the close stored, such as TWCC_SEQERROR for a copy that was
        // already closed, because a stored code lasts until it is read.
        CloseIfOpen(g_ds);
        CloseIfOpen(g_nodevice);
        CloseIfOpen(g_asUser);
    }

    void CloseIfOpen(const Loaded& source)
    {
        source.entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
        TW_STATUS status;
        source.entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    }

    template <typename T>
    T Double(const char* name)
    {
        // Records a failure naming the export if the double lacks it.
        T proc = Proc<T>(g_double, name);
        EXPECT_NE(proc, nullptr) << name;
        return proc;
    }

    // SetResult fixes what the named device function returns from now on; Calls counts its calls
    // since the last DoubleReset. The Ui* helpers do the same for the user-interface double, and
    // UiLastArg gives the last argument it received.
    void SetResult(const char* name, int result) { Double<DoubleSetResultProc>("DoubleSetResult")(name, result); }
    int Calls(const char* name) { return Double<DoubleCallsProc>("DoubleCalls")(name); }
    void SetUiResult(const char* name, int result)
    {
        Proc<void (*)(const char*, int)>(g_ui, "UiDoubleSetResult")(name, result);
    }
    int UiCalls(const char* name) { return Proc<int (*)(const char*)>(g_ui, "UiDoubleCalls")(name); }
    intptr_t UiLastArg(const char* name) { return Proc<intptr_t (*)(const char*)>(g_ui, "UiDoubleLastArg")(name); }
    // The ScanParams record the source last handed to the device double.
    ScanParams Pushed()
    {
        ScanParams p;
        Double<DoubleGetParamsProc>("DoubleGetParams")(&p);
        return p;
    }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data, const Loaded& source = g_ds)
    {
        // Every direct call names the fixture's app as its origin; g_ds is the copy used unless
        // another is given.
        return source.entry(&app, dg, dat, msg, data);
    }

    TW_UINT16 Status(const Loaded& source = g_ds)
    {
        // Pre-filling both fields with 0xEEEE makes a field the source does not write fail the
        // checks. Reading the status also consumes the stored code, so a second read returns
        // TWCC_SUCCESS.
        TW_STATUS status = {0xEEEE, 0xEEEE};
        EXPECT_EQ(source.entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
        EXPECT_EQ(status.Reserved, 0);
        return status.ConditionCode;
    }

    TW_UINT16 Open(const Loaded& source = g_ds)
    {
        // The source first fills in its own identity, then the open passes that identity with Id
        // 77; HandedEntry recognises the source's notifications by that Id.
        TW_IDENTITY self = {};
        source.entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &self);
        self.Id = 77;
        return source.entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self);
    }

    TW_UINT16 Enable(bool showUI, const Loaded& source = g_ds)
    {
        // ShowUI as given, ModalUI off and no parent window.
        TW_USERINTERFACE ui = {static_cast<TW_BOOL>(showUI), 0, nullptr};
        return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui, source);
    }

    // A capability answer's container, locked; freed by the fixture.
    struct Answer {
        // rc is DS_Entry's result, conType is the container type the source wrote back, and bytes
        // is a copy of the whole global block.
        TW_UINT16 rc;
        TW_UINT16 conType;
        std::vector<TW_UINT8> bytes;
        // Reads a possibly unaligned value at a byte offset. In these containers the 16-bit
        // ItemType comes first, so offset 2 is the first value; in an enumeration, NumItems is at
        // 2, CurrentIndex at 6 and the item list starts at 14.
        template <typename T>
        T At(size_t offset) const
        {
            T v;
            memcpy(&v, bytes.data() + offset, sizeof v);
            return v;
        }
    };

    Answer Capability(TW_UINT16 capId, TW_UINT16 msg, TW_HANDLE container = nullptr, TW_UINT16 conType = TWON_ONEVALUE)
    {
        TW_CAPABILITY cap = {capId, conType, container};
        Answer a;
        a.rc = Call(DG_CONTROL, DAT_CAPABILITY, msg, &cap);
        a.conType = cap.ConType;
        // Only a successful GET-type answer carries a container that the source allocated and the
        // application now owns, so it is copied and freed here. With MSG_SET the handle belongs to
        // the caller, and SetOne frees it. GlobalSize can exceed the requested size, so bytes may
        // include padding.
        if (a.rc == TWRC_SUCCESS && msg != MSG_SET && cap.hContainer) {
            SIZE_T size = GlobalSize(cap.hContainer);
            TW_UINT8* p = static_cast<TW_UINT8*>(GlobalLock(cap.hContainer));
            a.bytes.assign(p, p + size);
            GlobalUnlock(cap.hContainer);
            GlobalFree(cap.hContainer);
        }
        return a;
    }

    TW_UINT16 SetOne(TW_UINT16 capId, TW_UINT16 itemType, TW_UINT32 item)
    {
        // GHND gives a movable, zero-filled block, which is the kind of container the capability
        // protocol passes.
        HGLOBAL h = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
        TW_ONEVALUE* one = static_cast<TW_ONEVALUE*>(GlobalLock(h));
        one->ItemType = itemType;
        one->Item = item;
        GlobalUnlock(h);
        // Taken (TWRC_SUCCESS) or refused (TWRC_FAILURE); the condition code says which.
        TW_UINT16 rc = Capability(capId, MSG_SET, h).rc;
        GlobalFree(h);
        TW_UINT16 cc = Status();
        EXPECT_EQ(rc, cc == TWCC_SUCCESS ? TWRC_SUCCESS : TWRC_FAILURE);
        return cc;
    }

    TW_IDENTITY app = {};
};

// ---- identity, dispatch and condition code ---------------------------------------------------

TEST_F(Source, UiModeIsTrueUntilAnEnableWithoutTheUserInterface)
{
    // Runs first: a fresh binding sends progress to the user interface.
    auto notify = Double<DoubleNotifyProc>("DoubleNotify");
    // This test relies on running before any other test has enabled the source.
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(notify(1), 1) << "UI4470R not bound yet";

    // An answer of 0 from UIActivate lets the enable with the user interface reach the next state;
    // the fixture's 1 makes it stay in state 4.
    SetUiResult("UIActivate", 0);
    ASSERT_EQ(Enable(true), TWRC_SUCCESS);
    EXPECT_EQ(UiLastArg("UIActivate"), 1);
    // Callback results 3 and 0 pass through, while 7 and -2 both come back as 1.
    for (auto [raw, mapped] : {std::pair{3, 3}, {0, 0}, {7, 1}, {-2, 1}}) {
        SetUiResult("UICallback", raw);
        EXPECT_EQ(notify(1), mapped) << raw;
    }
    EXPECT_EQ(UiLastArg("UICallback"), 1);
    // After the disable, UIActivate last received 0, which matches the 1 it received at the
    // enable.
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS) << "was in state 5";
    EXPECT_EQ(UiLastArg("UIActivate"), 0);

    ASSERT_EQ(Enable(false), TWRC_SUCCESS);
    EXPECT_EQ(notify(1), 0) << "the source's own progress window now";
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);

    // An enable with the user interface loads the library again but keeps the mode.
    int activations = UiCalls("UIActivate");
    SetUiResult("UIActivate", 1);
    ASSERT_EQ(Enable(true), TWRC_SUCCESS);
    EXPECT_EQ(UiCalls("UIActivate"), activations + 1);
    EXPECT_EQ(notify(1), 0);
    EXPECT_EQ(Enable(true), TWRC_SUCCESS) << "UIActivate failed: still in state 4";
}

TEST_F(Source, ProcessEventGoesToTheUserInterface)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    SetUiResult("UIActivate", 0);
    ASSERT_EQ(Enable(true), TWRC_SUCCESS);
    MSG msg = {};
    // Only a handler answer of 5 means not the source's event; 4, 0 and 1 all count as source
    // events. TWMessage is reset from 0x4321 to MSG_NULL in every case.
    for (auto [answer, rc] : {std::pair{5, TWRC_NOTDSEVENT}, {4, TWRC_DSEVENT}, {0, TWRC_DSEVENT}, {1, TWRC_DSEVENT}}) {
        SetUiResult("UIHandleMessage", answer);
        TW_EVENT event = {&msg, 0x4321};
        EXPECT_EQ(Call(DG_IMAGE, DAT_NULL, MSG_PROCESSEVENT, &event), rc) << answer;
        EXPECT_EQ(event.TWMessage, MSG_NULL);
        EXPECT_EQ(UiLastArg("UIHandleMessage"), reinterpret_cast<intptr_t>(&msg)) << "the whole pointer";
    }
    SetUiResult("UIHandleMessage", 5);
}

TEST_F(Source, IdentityComesFromTheStringTableAsCodePage936)
{
    TW_IDENTITY id;
    // Filling with 0xAB exposes any field the source leaves unwritten. The product name is
    // compared byte for byte with its code-page-936 encoding, and its length is checked
    // separately.
    memset(&id, 0xAB, sizeof id);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 603);
    EXPECT_EQ(id.Version.Language, TWLG_USA);
    EXPECT_EQ(id.Version.Country, TWCY_USA);
    EXPECT_STREQ(id.Version.Info, "Version 1.01 01/05/2009");
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 7);
    EXPECT_EQ(id.SupportedGroups, static_cast<TW_UINT32>(DG_CONTROL | DG_IMAGE | DF_DS2));
    EXPECT_STREQ(id.Manufacturer, "TWAIN Working Group");
    EXPECT_STREQ(id.ProductFamily, "TWAIN");
    EXPECT_EQ(std::string(id.ProductName), Cp936("韦尔玛4470R税务发票扫描仪"));
    EXPECT_EQ(strlen(id.ProductName), 25u);
}

TEST_F(Source, ConditionCodeLivesUntilStatusReadsIt)
{
    // An enable while only loaded, in state 3, stores TWCC_SEQERROR. The successful MSG_GET that
    // follows leaves it stored, and the first status read returns it and clears it.
    EXPECT_EQ(Enable(false), TWRC_FAILURE);  // state 3
    TW_UINT32 group = 0;
    EXPECT_EQ(Call(DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_GET, &group), TWRC_SUCCESS);
    EXPECT_EQ(Status(), TWCC_SEQERROR) << "a success does not clear the stored code";
    EXPECT_EQ(Status(), TWCC_SUCCESS);

    // Each row is a call that must fail, together with the code the status read then returns. The
    // source is closed here, which is why the transfer-group call reports a sequence error. Each
    // read clears the code, so the rows do not affect one another.
    struct {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
        TW_UINT16 cc;
    } failures[] = {
        {DG_AUDIO, DAT_STATUS, MSG_GET, TWCC_BADPROTOCOL},
        {0x10, DAT_IDENTITY, MSG_GET, TWCC_BADPROTOCOL},
        {DG_CONTROL, 0x0123, MSG_GET, TWCC_BADPROTOCOL},
        {DG_IMAGE, DAT_IDENTITY, MSG_GET, TWCC_BADPROTOCOL},
        {DG_CONTROL, DAT_IDENTITY, MSG_SET, TWCC_BADPROTOCOL},
        {DG_CONTROL, DAT_XFERGROUP, MSG_GET, TWCC_SEQERROR},
        {DG_CONTROL, DAT_XFERGROUP, MSG_QUERYSUPPORT, TWCC_SEQERROR},  // state tested first
        {DG_CONTROL, DAT_PENDINGXFERS, MSG_SET, TWCC_BADPROTOCOL},     // message tested first
        {DG_IMAGE, DAT_PALETTE8, MSG_GET, TWCC_SEQERROR},
        {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWCC_SEQERROR},
        {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWCC_SEQERROR},
    };
    for (auto f : failures) {
        // A zeroed buffer large enough for any structure these calls could touch.
        TW_UINT32 scratch[300] = {};
        EXPECT_EQ(Call(f.dg, f.dat, f.msg, scratch), TWRC_FAILURE) << std::hex << f.dg << " " << f.dat << " " << f.msg;
        EXPECT_EQ(Status(), f.cc) << std::hex << f.dg << " " << f.dat << " " << f.msg;
    }
}

TEST_F(Source, ProcessEventBeforeOpenIsNotASourceEvent)
{
    // Before an open, any group and any argument type, even 0x777 or group 9, gives
    // TWRC_NOTDSEVENT and clears TWMessage. Even the call with null data stores no condition code.
    MSG msg = {};
    for (TW_UINT32 dg : std::initializer_list<TW_UINT32>{DG_CONTROL, DG_IMAGE, 9}) {
        TW_EVENT event = {&msg, 0x1234};
        EXPECT_EQ(Call(dg, 0x777, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
        EXPECT_EQ(event.TWMessage, MSG_NULL);
    }
    EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, nullptr), TWRC_NOTDSEVENT);
    EXPECT_EQ(Status(), TWCC_SUCCESS) << "no condition code";
}

TEST_F(Source, AForeignCallerChangesNothing)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(Call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, nullptr), TWRC_FAILURE);  // stores TWCC_BADVALUE

    // The stranger is the same identity with another Id. While the application is connected, the
    // stranger's status read and close are refused without writing anything, and so is a close
    // with a null origin.
    TW_IDENTITY stranger = app;
    stranger.Id = 6;
    TW_STATUS status = {0xEEEE, 0};
    EXPECT_NE(g_ds.entry(&stranger, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, 0xEEEE) << "nothing written";
    EXPECT_NE(g_ds.entry(&stranger, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    EXPECT_NE(g_ds.entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(Status(), TWCC_BADVALUE) << "the application's code is still there";
    TW_UINT32 group = 0;
    EXPECT_EQ(Call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS) << "still open in state 4";
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    // Without a connected application any caller is served.
    EXPECT_EQ(g_ds.entry(&stranger, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
}

// ---- small handlers ---------------------------------------------------------------------------

TEST_F(Source, FixedAnswersOfTheSmallHandlers)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);

    // The upper half is pre-set so the check can see that only 16 bits are written: the result
    // 0xABCD0002 means the low half became 2, the value of DG_IMAGE.
    TW_UINT32 group = 0xABCD0000u;
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET}) {
        group = 0xABCD0000u;
        EXPECT_EQ(Call(DG_CONTROL, DAT_XFERGROUP, msg, &group), TWRC_SUCCESS);
        EXPECT_EQ(group, 0xABCD0002u) << "only the low half is written";
    }
    // MSG_SET is accepted, and the later MSG_GET calls still report the fixed group.
    EXPECT_EQ(Call(DG_CONTROL, DAT_XFERGROUP, MSG_SET, &group), TWRC_SUCCESS);

    TW_SETUPMEMXFER setup = {};
    EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(setup.MinBufSize, 1680u) << "one grey row of the package's window";
    EXPECT_EQ(setup.MaxBufSize, 12240000u);
    EXPECT_EQ(setup.Preferred, 12240000u);
    EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, &setup), TWRC_SUCCESS);

    TW_PALETTE8 palette = {};
    EXPECT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
    EXPECT_EQ(palette.NumColors, 256);
    EXPECT_EQ(palette.PaletteType, TWPA_RGB);
    // Index and Channel3 both equal the entry number in all 256 entries.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(palette.Colors[i].Index, i);
        EXPECT_EQ(palette.Colors[i].Channel3, i);
    }
    EXPECT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GETCURRENT, &palette), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_BADPROTOCOL);

    // The response tables: exactly 256 entries, nothing beyond.
    std::vector<TW_ELEMENT8> table(300);
    // The 0x5A fill marks the 300-entry buffer, so writes by the source into the caller's memory
    // would show.
    memset(table.data(), 0x5A, table.size() * sizeof(TW_ELEMENT8));
    EXPECT_EQ(Call(DG_IMAGE, DAT_GRAYRESPONSE, MSG_RESET, table.data()), TWRC_SUCCESS);
    EXPECT_EQ(table[0].Index, 0x5A) << "RESET fills the stored table, not the caller's";
    EXPECT_EQ(Call(DG_IMAGE, DAT_RGBRESPONSE, MSG_SET, table.data()), TWRC_SUCCESS);
    // MSG_GET of the colour response succeeds even with null data.
    EXPECT_EQ(Call(DG_IMAGE, DAT_RGBRESPONSE, MSG_GET, nullptr), TWRC_SUCCESS);

    TW_IMAGELAYOUT layout = {};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, &layout), TWRC_SUCCESS);
    TW_UINT32 left;
    // Compared as a raw 32-bit word, so Whole and Frac are checked at once.
    memcpy(&left, &layout.Frame.Left, 4);
    EXPECT_EQ(left, 0x00210016u);
    EXPECT_EQ(layout.DocumentNumber, 4u);
    EXPECT_EQ(layout.PageNumber, 88u);
    EXPECT_EQ(layout.FrameNumber, 1u);

    TW_CIECOLOR cie;
    // Pre-filling with 0xEE lets the last check confirm that fields the source does not set keep
    // their old bytes.
    memset(&cie, 0xEE, sizeof cie);
    EXPECT_EQ(Call(DG_IMAGE, DAT_CIECOLOR, MSG_GET, &cie), TWRC_SUCCESS);
    EXPECT_EQ(cie.ColorSpace, TWPT_RGB);
    EXPECT_EQ(cie.DeviceDependent, 1);
    EXPECT_EQ(cie.StageABC.Decode[0].StartIn.Frac, 6554);
    EXPECT_EQ(cie.StageLMN.Mix[2][1].Whole, 2);
    EXPECT_EQ(cie.WhitePoint.Z.Whole, 6);
    EXPECT_EQ(cie.BlackInk.X.Whole, 1);
    EXPECT_EQ(cie.Samples[0].Whole, 99);
    EXPECT_EQ(cie.StageABC.Decode[0].BreakIn.Whole, static_cast<TW_INT16>(0xEEEE)) << "unlisted fields untouched";

    EXPECT_EQ(Call(DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_SET, nullptr), TWRC_SUCCESS);
}

TEST_F(Source, NullDataIsRefusedWithBadValue)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    struct {
        TW_UINT32 dg;
        TW_UINT16 dat, msg;
    } calls[] = {
        {DG_CONTROL, DAT_IDENTITY, MSG_GET},        {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS},
        {DG_CONTROL, DAT_CAPABILITY, MSG_GET},      {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET},
        {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET},    {DG_CONTROL, DAT_XFERGROUP, MSG_GET},
        {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET},       {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET},
        {DG_IMAGE, DAT_PALETTE8, MSG_GET},          {DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET},
        {DG_IMAGE, DAT_CIECOLOR, MSG_GET},
    };
    // Each listed call is refused with TWCC_BADVALUE when its data is null, and the status read
    // clears the code before the next row.
    for (auto c : calls) {
        EXPECT_EQ(Call(c.dg, c.dat, c.msg, nullptr), TWRC_FAILURE) << std::hex << c.dat << " " << c.msg;
        EXPECT_EQ(Status(), TWCC_BADVALUE) << std::hex << c.dat << " " << c.msg;
    }
    // A null status structure is refused as well.
    EXPECT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    // Still open and in state 4.
    TW_UINT32 group = 0;
    EXPECT_EQ(Call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
}

// ---- states -----------------------------------------------------------------------------------

TEST_F(Source, OpenTwiceFailsAndDeletesTheOldLogBothTimes)
{
    // A fixed log file at the root of drive C. The failing second open deletes it too, so the
    // deletion happens whatever the state test decides.
    const char* log = "c:\\twsrc.log";
    WriteWhole(log, "old");
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_FALSE(Exists(log));
    WriteWhole(log, "old");
    EXPECT_EQ(Open(), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_SEQERROR);
    EXPECT_FALSE(Exists(log));
}

TEST_F(Source, EnableWithoutUserInterfaceReachesStateSix)
{
    // Not yet open, so the enable is a sequence error.
    EXPECT_EQ(Enable(false), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_SEQERROR);
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    // An enable without the user interface writes the parameters back once and reads the device
    // information once; the info count is absolute because the fixture reset the double.
    int rearms = Calls("ScanSetScanParams");
    ASSERT_EQ(Enable(false), TWRC_SUCCESS);
    EXPECT_EQ(Calls("ScanSetScanParams"), rearms + 1) << "parameters written back with the callback";
    EXPECT_EQ(Calls("ScanGetScanInfo"), 1);

    // Count starts at 99 so each answer visibly overwrites it.
    TW_PENDINGXFERS pending = {99, {0}};
    // State 6: MSG_ENDXFER with a sheet in the feeder stays in state 6 ...
    SetResult("IsPaperEmpty", 0);
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 1);
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // ... and with an empty feeder goes to state 5, where MSG_RESET and MSG_ENDXFER are refused.
    SetResult("IsPaperEmpty", 1);
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    // MSG_RESET is refused in state 5.
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_SEQERROR);
    int asked = Calls("IsPaperEmpty");
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_FAILURE);
    EXPECT_EQ(Calls("IsPaperEmpty"), asked + 1) << "MSG_ENDXFER asks before its state test";

    // TwainScan moves to state 6 from anywhere; MSG_RESET back to 5; DISABLEDS to 4.
    auto twainScan = Proc<int(__cdecl*)()>(g_ds.module, "TwainScan");
    // TwainScan returns 0 and leaves the source in state 6, where MSG_RESET succeeds and reports a
    // count of 0 in place of 7.
    EXPECT_EQ(twainScan(), 0);
    pending.Count = 7;
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    // The second disable finds the source already in state 4.
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_SEQERROR);

    // MSG_GET in state 4 asks the device.
    SetResult("IsPaperEmpty", 0);
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 1);
    SetResult("IsPaperEmpty", 7);  // anything but 0 is an empty feeder
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);

    // Close from state 6 returns to state 3 at once.
    EXPECT_EQ(twainScan(), 0);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    // After a close from state 6, MSG_GET fails as it does in state 3.
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_SEQERROR);
}

TEST_F(Source, AFailingDeviceKeepsEnableInStateFourWithoutACode)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    // A device-information failure makes the enable return 1 (TWRC_FAILURE) without storing a
    // code. A parameter failure returns the device's own number, 3, which is not a TWRC value.
    SetResult("ScanGetScanInfo", 9);
    EXPECT_EQ(Enable(false), 1);
    EXPECT_EQ(Status(), TWCC_SUCCESS);
    SetResult("ScanGetScanInfo", 0);
    SetResult("ScanGetScanParams", 3);
    EXPECT_EQ(Enable(false), 3) << "the wrapped call's result";
    SetResult("ScanGetScanParams", 0);
    EXPECT_EQ(Enable(false), TWRC_SUCCESS) << "was still in state 4";
}

TEST_F(Source, WithoutTheDeviceLibraryTheSourceStillOpens)
{
    ScanParams untouched;
    // The 0x3C fill lets the check prove that TwainGetScanParams, returning 1 without a device
    // library, writes nothing.
    memset(&untouched, 0x3C, sizeof untouched);
    ScanParams p = untouched;
    auto getParams = Proc<int(__cdecl*)(ScanParams*)>(g_nodevice.module, "TwainGetScanParams");
    EXPECT_EQ(getParams(&p), 1);
    EXPECT_EQ(memcmp(&p, &untouched, sizeof p), 0);

    ASSERT_EQ(Open(g_nodevice), TWRC_SUCCESS);
    TW_PENDINGXFERS pending = {5, {0}};
    // With no device library the feeder counts as empty: Count goes from 5 to 0.
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending, g_nodevice), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    // The enable without the user interface fails with 1 and stores no code. The enable with the
    // user interface succeeds, although the source stays in state 4.
    EXPECT_EQ(Enable(false, g_nodevice), 1);
    EXPECT_EQ(Status(g_nodevice), TWCC_SUCCESS);
    EXPECT_EQ(Enable(true, g_nodevice), TWRC_SUCCESS) << "still state 4; no UI library either";
    EXPECT_EQ(getParams(&p), 1);
    // Both exports return 1 without a device library, even with null output pointers.
    for (const char* name : {"TwainCalibrationScan", "TwainGetCapability"}) {
        auto f = Proc<int(__cdecl*)(int, int*, int*, int*)>(g_nodevice.module, name);
        int count = 0;
        EXPECT_EQ(f(0, nullptr, nullptr, &count), 1) << name;
    }
}

// ---- device binding ---------------------------------------------------------------------------

TEST_F(Source, DeviceResultsAreMappedAndPassedThrough)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    auto calibrate = Proc<int(__cdecl*)(int)>(g_ds.module, "TwainCalibrationScan");
    // Calibration results 0, 3 and 4 pass through; every other value, including negative ones,
    // becomes 1. The mode argument 42 reaches the library unchanged.
    for (auto [raw, mapped] : {std::pair{0, 0}, {3, 3}, {4, 4}, {5, 1}, {7, 1}, {10, 1}, {-1, 1}}) {
        SetResult("ScanCalibration", raw);
        EXPECT_EQ(calibrate(42), mapped) << raw;
    }
    EXPECT_EQ(Double<DoubleLastProc>("DoubleLastMode")(), 42);

    auto capability = Proc<int(__cdecl*)(int, int*, int*, int*)>(g_ds.module, "TwainGetCapability");
    // Capability ids outside the range 0 to 5 are answered with 1 by the source itself, which the
    // unchanged call count shows.
    int arg = 2, values[4] = {}, count = -1;
    SetResult("ScanGetCapability", 1);
    EXPECT_EQ(capability(3, &arg, values, &count), 1);
    EXPECT_EQ(Double<DoubleLastProc>("DoubleLastCapId")(), 3);
    int before = Calls("ScanGetCapability");
    EXPECT_EQ(capability(6, &arg, values, &count), 1);
    EXPECT_EQ(capability(-1, &arg, values, &count), 1);
    EXPECT_EQ(Calls("ScanGetCapability"), before) << "ids outside 0 … 5 never reach the library";

    char text[16] = {};
    // The version text and the online-update result both come from the device double.
    EXPECT_EQ(Proc<int(__cdecl*)(char*)>(g_ds.module, "GetFWVersion")(text), 1);
    EXPECT_STREQ(text, "FW 1.2");
    unsigned char data[3] = {1, 2, 3};
    EXPECT_EQ(Proc<int(__cdecl*)(unsigned char*, int)>(g_ds.module, "UpdataOnline")(data, 3), 1);

    // ScanInfo: copied on success only, the message up to its terminator.
    ScanInfo info = {};
    info.imageBytes = 1000;
    info.bytesTransferred = 250;
    info.bytesPerLine = 20;
    strcpy(info.message, "hello");
    info.reserved2[1] = 9;
    Double<DoubleSetInfoProc>("DoubleSetInfo")(&info);
    auto getInfo = Proc<int(__cdecl*)(ScanInfo*)>(g_ds.module, "TwainGetScanInfo");
    ScanInfo out;
    // Filled with 0x11 so the checks show which fields the copy wrote; reserved2 being copied
    // shows that the whole record is taken, not only the named counts.
    memset(&out, 0x11, sizeof out);
    ASSERT_EQ(getInfo(&out), 0);
    EXPECT_EQ(out.imageBytes, 1000);
    EXPECT_EQ(out.bytesPerLine, 20);
    EXPECT_STREQ(out.message, "hello");
    EXPECT_EQ(out.reserved2[1], 9);
    memset(&out, 0x11, sizeof out);
    SetResult("ScanGetScanInfo", 2);
    EXPECT_EQ(getInfo(&out), 2);
    EXPECT_EQ(out.imageBytes, 0x11111111) << "not written on failure";

    // TwainSetScanParams passes the twelve fields in order.
    auto setParams = Proc<int(__cdecl*)(int, int, int, int, int, int, int, int, int, int, int, int)>(
        g_ds.module, "TwainSetScanParams");
    // The twelve arguments reach the record in the order given, so the record compares equal to a
    // plain array of twelve ints.
    EXPECT_EQ(setParams(1, 2, 3, 4, 2, 24, 300, 8, 9, 10, 11, 3), 0);
    ScanParams p = Pushed();
    const int expected[12] = {1, 2, 3, 4, 2, 24, 300, 8, 9, 10, 11, 3};
    EXPECT_EQ(memcmp(&p, expected, sizeof expected), 0);
}

HWND FindProgressWindow()
{
    // Enumerates this thread's top-level windows and stops at the first one that has a child with
    // id 1026, the progress bar; returning FALSE ends the enumeration.
    struct Search {
        static BOOL CALLBACK Each(HWND w, LPARAM out)
        {
            if (GetDlgItem(w, 1026)) {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        }
    };
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), Search::Each, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(Source, ProgressCallbackMovesTheSourcesOwnBar)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    ASSERT_EQ(Enable(false), TWRC_SUCCESS);  // uiMode false, progress window created
    HWND window = FindProgressWindow();
    ASSERT_NE(window, nullptr);
    HWND bar = GetDlgItem(window, 1026);

    // In order: each callback sets ScanInfo's counts and expects the bar's position after it.
    const struct {
        // Worked through the steps: 75000000 × 100 is 7.5e9, above 2^32 (about 4.29e9), yet the
        // bar reads 50. Then 250 of 1000 gives 25, even though that is lower than 50. An
        // imageBytes of 0 leaves the bar at 25. Finally, 1000 of 1000 gives 100.
        int32_t imageBytes, bytesTransferred;
        int position;
        const char* why;
    } steps[] = {
        {150000000, 75000000, 50, "a large page: the byte count times 100 exceeds 32 bits"},
        {1000, 250, 25, "a position behind the one shown is shown at once"},
        {0, 250, 25, "imageBytes 0 is never divided by"},
        {1000, 1000, 100, "the end of the bar is always shown"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        ScanInfo info = {};
        info.imageBytes = step.imageBytes;
        info.bytesTransferred = step.bytesTransferred;
        Double<DoubleSetInfoProc>("DoubleSetInfo")(&info);
        // Without the user interface, the progress callback returns 0 and moves only the source's
        // own bar.
        EXPECT_EQ(Double<DoubleNotifyProc>("DoubleNotify")(1), 0);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), step.position);
    }

    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(FindProgressWindow(), nullptr) << "destroyed at MSG_DISABLEDS";
}

// ---- capabilities through DS_Entry ------------------------------------------------------------

TEST_F(Source, CapabilitiesInGlobalMemoryAndTheProtocolDowngrade)
{
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    Answer a = Capability(ICAP_BRIGHTNESS, MSG_GET);
    // A range holds ItemType (2 bytes) plus five 4-byte fields, 22 bytes in all; its minimum value
    // is at offset 2.
    ASSERT_EQ(a.rc, TWRC_SUCCESS);
    EXPECT_EQ(a.conType, TWON_RANGE);
    EXPECT_GE(a.bytes.size(), 22u);
    EXPECT_EQ(a.At<TW_UINT32>(2), Fix32Word(-1000, 1));  // the source's rounding of -1000

    // Setting the X resolution also changes the Y resolution's current value, and 150 is refused
    // as a value the source does not offer.
    EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(300)), TWCC_SUCCESS);
    a = Capability(ICAP_YRESOLUTION, MSG_GETCURRENT);
    EXPECT_EQ(a.At<TW_UINT32>(2), Fix32Word(300));
    EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Word(150)), TWCC_BADVALUE);

    // A handle that is no global memory block.
    int junk[4] = {};
    a = Capability(ICAP_PIXELTYPE, MSG_SET, reinterpret_cast<TW_HANDLE>(junk));
    EXPECT_EQ(a.rc, TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_BADVALUE);
    // A made-up pointer value is refused with the same code.
    a = Capability(ICAP_PIXELTYPE, MSG_SET, reinterpret_cast<TW_HANDLE>(0x12345678));
    EXPECT_EQ(Status(), TWCC_BADVALUE);

    // Even with a null container, the refusal to set a read-only capability is reported as
    // TWCC_CAPBADOPERATION, so the operation is tested before the container.
    EXPECT_EQ(Capability(CAP_DEVICEONLINE, MSG_SET).rc, TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_CAPBADOPERATION);
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);

    // Closed: no record is found, and with no application recorded (protocol 0.0) the
    // code is the old-protocol one.
    EXPECT_EQ(Capability(ICAP_PIXELTYPE, MSG_GET).rc, TWRC_FAILURE);
    // The source is closed, so no capability record is found.
    EXPECT_EQ(Status(), TWCC_BADCAP);

    // An application of protocol 1.5 sees TWCC_BADCAP; values persist across close and reopen.
    app.ProtocolMinor = 5;
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(Capability(CAP_DEVICEONLINE, MSG_SET).rc, TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_BADCAP);
    EXPECT_EQ(Capability(CAP_DUPLEX, MSG_GET).rc, TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_BADCAP);
    // The query answer is a UINT32 one-value whose bits 0x1F are the TWQC GET, SET, GETDEFAULT,
    // GETCURRENT and RESET flags.
    a = Capability(ICAP_PIXELTYPE, MSG_QUERYSUPPORT);
    EXPECT_EQ(a.At<TW_UINT16>(0), TWTY_UINT32);
    EXPECT_EQ(a.At<TW_UINT32>(2), 0x1Fu);
}

// ---- settings file ----------------------------------------------------------------------------

TEST_F(Source, SettingsAtOpenSeedTheCapabilitiesAndTheDevice)
{
    // No file at all: the package's values, as the device library takes them at scan start.
    DeleteFileA(InstalledIni().c_str());
    // With no settings file, the parameters pushed to the device are these twelve package values
    // and the current resolution is 200.
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    ScanParams p = Pushed();
    const int defaults[12] = {318, 38, 560, 376, 1, 8, 200, 0, 0, 1680, 2340, 0};
    EXPECT_EQ(memcmp(&p, defaults, sizeof defaults), 0);
    EXPECT_EQ(Capability(ICAP_XRESOLUTION, MSG_GETCURRENT).At<TW_UINT32>(2), Fix32Word(200));
    EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "Flag"), 0) << "the first write creates the file";
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);

    // Each row writes a file with one key, opens the source and reads one capability's current
    // value. The file uses its own scales and codes, so several values arrive converted.
    struct {
        const char* text;
        TW_UINT16 cap;
        TW_UINT32 current;
    } cases[] = {
        {"[Scan Settings]\r\nPictureType=7\r\n", ICAP_PIXELTYPE, TWPT_RGB},
        {"[Scan Settings]\r\nPictureType=7\r\n", ICAP_BITDEPTH, 24},
        {"[Scan Settings]\r\nPictureType=0\r\n", ICAP_BITDEPTH, 1},
        {"[Scan Settings]\r\nUnit=2\r\n", ICAP_UNITS, TWUN_PIXELS},
        {"[Scan Settings]\r\nUnit=1\r\n", ICAP_UNITS, TWUN_CENTIMETERS},
        {"[Scan Settings]\r\nPaperType=2\r\n", ICAP_SUPPORTEDSIZES, TWSS_USLETTER},
        {"[Scan Settings]\r\nPaperType=3\r\n", ICAP_SUPPORTEDSIZES, TWSS_USLEGAL},
        {"[Scan Settings]\r\nPaperType=1\r\n", ICAP_SUPPORTEDSIZES, TWSS_A4LETTER},
        {"[Scan Settings]\r\nres=300\r\n", ICAP_YRESOLUTION, Fix32Word(300)},
        {"[RCURVE]\r\nLight=51\r\n", ICAP_BRIGHTNESS, Fix32Word(200)},
        {"[RCURVE]\r\nContrast=-74\r\n", ICAP_CONTRAST, Fix32Word(-500, 1)},  // the source's rounding of -500
        {"[RCURVE]\r\nHighLight=55\r\n", ICAP_HIGHLIGHT, Fix32Word(200)},
        {"[IMAGE]\r\nBlackWhite=140\r\n", ICAP_THRESHOLD, Fix32Word(140)},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        WriteWhole(InstalledIni(), c.text);
        ASSERT_EQ(Open(), TWRC_SUCCESS);
        Answer a = Capability(c.cap, MSG_GETCURRENT);
        EXPECT_EQ(a.At<TW_UINT32>(2), c.current);
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    }

    // Every resolution of the file is an item of the enumeration, the current index inside it.
    for (int res : {400, 600}) {
        WriteWhole(InstalledIni(), "[Scan Settings]\r\nres=" + std::to_string(res) + "\r\n");
        ASSERT_EQ(Open(), TWRC_SUCCESS);
        Answer a = Capability(ICAP_XRESOLUTION, MSG_GET);
        ASSERT_EQ(a.conType, TWON_ENUMERATION);
        // At 400 dpi the current index is 2 and at 600 dpi it is 3; for 600 the item read is at
        // offset 14 + 4 × 3 = 26.
        EXPECT_EQ(a.At<TW_UINT32>(2), 4u);
        EXPECT_EQ(a.At<TW_UINT32>(6), res == 400 ? 2u : 3u);
        EXPECT_EQ(a.At<TW_UINT32>(14 + 4 * a.At<TW_UINT32>(6)), Fix32Word(res));
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    }

    // Flag 1 from an application's layout goes back to 0; the plain window keys are pushed.
    WriteWhole(InstalledIni(),
               "[Scan Settings]\r\nres=200\r\nPictureType=1\r\n[RECT]\r\nLEFT=1\r\nTOP=2\r\nRIGHT=3\r\nBOTTOM=4\r\n"
               "[AreaInPixel]\r\nFlag=1\r\nxPosInPixel=10\r\nyPosInPixel=20\r\nwidthInPixel=30\r\n"
               "heightInPixel=40\r\nxPosInPixel1=11\r\nyPosInPixel1=21\r\nwidthInPixel1=31\r\nheightInPixel1=41\r\n");
    // The open resets the file's attributes to archive only, rewrites Flag to 0, and pushes the
    // RECT values followed by the unsuffixed pixel-window keys, not the keys ending in 1.
    SetFileAttributesA(InstalledIni().c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(GetFileAttributesA(InstalledIni().c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "Flag"), 0);
    p = Pushed();
    const int expected[12] = {1, 2, 3, 4, 1, 8, 200, 10, 20, 30, 40, 0};
    EXPECT_EQ(memcmp(&p, expected, sizeof expected), 0);
}

TEST_F(Source, LayoutSetWritesTheWindowInPixels)
{
    // Frame edges are given in whole units. The expected pixels grow with the resolution: the 300
    // dpi row is 1.5 times the 200 dpi row, so 2803 becomes 4204 after dropping the half.
    struct {
        const char* res;
        TW_INT16 l, t, r, b;
        int x, y, w, h;
    } cases[] = {
        {"200", 0, 0, 9, 15, 0, 0, 1700, 2803},
        {"300", 0, 0, 9, 15, 0, 0, 2550, 4204},
        {"200", 1, 0, 9, 2, 100, 0, 1600, 400},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.res) + " dpi");
        WriteWhole(InstalledIni(), std::string("[Scan Settings]\r\nPictureType=2\r\nres=") + c.res + "\r\n");
        ASSERT_EQ(Open(), TWRC_SUCCESS);
        TW_IMAGELAYOUT layout = {};
        layout.Frame = {{c.l, 0}, {c.t, 0}, {c.r, 0}, {c.b, 0}};
        ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
        // A layout set marks Flag 1, writes the window to the keys ending in 1 and pushes the same
        // window to the device.
        EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "Flag"), 1);
        EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "xPosInPixel1"), c.x);
        EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "yPosInPixel1"), c.y);
        EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "widthInPixel1"), c.w);
        EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "heightInPixel1"), c.h);
        ScanParams p = Pushed();
        EXPECT_EQ(p.xPosInPixel, c.x);
        EXPECT_EQ(p.widthInPixel, c.w);
        EXPECT_EQ(p.heightInPixel, c.h);
        EXPECT_EQ(p.pixelType, 2) << "the rest of the record comes from the device";
        // MSG_GET still reports the fixed layout.
        ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
        EXPECT_EQ(layout.Frame.Right.Whole, 22);
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    }
    // Reopening sets Flag back to 0.
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    EXPECT_EQ(IniInt(InstalledIni(), "AreaInPixel", "Flag"), 0);
}

TEST_F(Source, AUserWorksOnAPrivateCopy)
{
    const std::string installed = "[Scan Settings]\r\nres=300\r\nPictureType=1\r\n";
    WriteWhole(InstalledIni(), installed);
    DeleteFileA(TempIni().c_str());
    // The as-user copy copies the installed file into the temporary directory when it opens, and
    // all later writes go to that copy.
    ASSERT_EQ(Open(g_asUser), TWRC_SUCCESS);
    ASSERT_TRUE(Exists(TempIni()));
    EXPECT_EQ(IniInt(TempIni(), "Scan Settings", "res"), 300);
    TW_IMAGELAYOUT layout = {};
    layout.Frame = {{0, 0}, {0, 0}, {1, 0}, {1, 0}};
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout, g_asUser), TWRC_SUCCESS);
    // At 300 dpi a frame one unit wide is 300 pixels.
    EXPECT_EQ(IniInt(TempIni(), "AreaInPixel", "widthInPixel1"), 300);
    EXPECT_EQ(ReadWhole(InstalledIni()), installed) << "the installed file is never changed";
    // An existing private copy is kept as it is at the next open.
    CloseIfOpen(g_asUser);
    WriteWhole(TempIni(), "[Scan Settings]\r\nres=200\r\n");
    ASSERT_EQ(Open(g_asUser), TWRC_SUCCESS);
    EXPECT_EQ(IniInt(TempIni(), "Scan Settings", "res"), 200);
    // Removes the private copy so that later opens start without it.
    DeleteFileA(TempIni().c_str());
}

// ---- through the source manager, as an application ------------------------------------------

// What a TWAIN 2 source manager's DSM_Entry, handed over directly, received.
std::vector<std::pair<TW_UINT32, TW_UINT16>> g_handedCalls;  // (dest Id, MSG) of DG_CONTROL / DAT_NULL

TW_UINT16 __stdcall HandedEntry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                TW_MEMREF data)
{
    // Records only what looks like a source notification: origin Id 77 (the identity Open passes),
    // a destination, DG_CONTROL with DAT_NULL, and no data. Every call succeeds.
    if (origin && origin->Id == 77 && dest && dg == DG_CONTROL && dat == DAT_NULL && !data)
        g_handedCalls.push_back({dest->Id, msg});
    return TWRC_SUCCESS;
}

TEST_F(Source, NotificationsGoThroughTheHandedEntryPointUntilClose)
{
    g_handedCalls.clear();
    TW_ENTRYPOINT entry = {};
    entry.Size = sizeof entry;
    entry.DSM_Entry = HandedEntry;
    // The entry point is handed over before the open, as a TWAIN 2 source manager does.
    ASSERT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry), TWRC_SUCCESS);
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    ASSERT_EQ(Enable(false), TWRC_SUCCESS);
    // TwainClose asks the application to close; together with the enable, this gives the two
    // notifications, both addressed to the fixture's application, Id 5.
    EXPECT_EQ(Proc<int(__cdecl*)()>(g_ds.module, "TwainClose")(), 0);
    using Calls = std::vector<std::pair<TW_UINT32, TW_UINT16>>;
    EXPECT_EQ(g_handedCalls, (Calls{{5, MSG_XFERREADY}, {5, MSG_CLOSEDSREQ}}));

    // Not handed over again after the close: nothing reaches the old entry point.
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
    ASSERT_EQ(Open(), TWRC_SUCCESS);
    ASSERT_EQ(Enable(false), TWRC_SUCCESS);
    // The count stays at two after the reopen and enable.
    EXPECT_EQ(g_handedCalls.size(), 2u);
}

// Both kinds of application through our source manager: a TWAIN 1.x one (the source loads
// TWAIN_32.DLL by name) and a TWAIN 2 one (the manager hands its entry points to the source).
TEST_F(Source, AnApplicationReceivesTransferReadyThroughItsEventLoop)
{
    // The variable is set for the source manager loaded next and cleared at the end of the test.
    SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", (BinDir() + "ds_double").c_str());
    HMODULE dsmModule = LoadLibraryA("TWAIN_32.DLL");
    ASSERT_NE(dsmModule, nullptr);
    auto dsm = Proc<DSMENTRYPROC>(dsmModule, "DSM_Entry");
    // A hidden popup window serves as the application's parent window for the manager.
    HWND window = CreateWindowA("STATIC", "app", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    for (bool twain2 : {false, true}) {
        SCOPED_TRACE(twain2 ? "TWAIN 2 application" : "TWAIN 1.x application");
        TW_IDENTITY application = {};
        application.ProtocolMajor = twain2 ? 2 : 1;
        application.ProtocolMinor = twain2 ? 3 : 7;
        // Only the TWAIN 2 application sets DF_APP2, and only that application gets DF_DSM2 back
        // from the open.
        application.SupportedGroups = DG_CONTROL | DG_IMAGE | (twain2 ? DF_APP2 : 0);
        strcpy(application.ProductName, "application");
        ASSERT_EQ(dsm(&application, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window), TWRC_SUCCESS);
        EXPECT_EQ((application.SupportedGroups & DF_DSM2) != 0, twain2);
        TW_IDENTITY source = {};
        ASSERT_EQ(dsm(&application, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &source), TWRC_SUCCESS);
        EXPECT_EQ(std::string(source.ProductName), Cp936("韦尔玛4470R税务发票扫描仪"));
        ASSERT_EQ(dsm(&application, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);

        auto pump = [&] {
            std::vector<TW_UINT16> events;
            MSG msg;
            // Drains this thread's queue, offering each message to the source through DAT_EVENT;
            // the source's events are collected and every other message is dispatched.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TW_EVENT event = {&msg, MSG_NULL};
                if (dsm(&application, &source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT)
                    events.push_back(event.TWMessage);
                else
                    DispatchMessageA(&msg);
            }
            return events;
        };

        TW_USERINTERFACE ui = {FALSE, FALSE, window};
        ASSERT_EQ(dsm(&application, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
        EXPECT_EQ(pump(), (std::vector<TW_UINT16>{MSG_XFERREADY})) << "posted before MSG_ENABLEDS returned";

        TW_PENDINGXFERS pending = {};
        // MSG_RESET succeeding shows that the source is in state 6.
        EXPECT_EQ(dsm(&application, &source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS)
            << "state 6";
        // TwainClose of the ds_double copy posts the close request, and the next pump collects it.
        EXPECT_EQ(Proc<int(__cdecl*)()>(g_ds.module, "TwainClose")(), 0);
        EXPECT_EQ(pump(), (std::vector<TW_UINT16>{MSG_CLOSEDSREQ}));

        // The disable, the source close and the manager close run for each kind of application, so
        // the second pass starts with the manager closed.
        EXPECT_EQ(dsm(&application, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
        EXPECT_EQ(dsm(&application, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
        EXPECT_EQ(dsm(&application, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window), TWRC_SUCCESS);
    }
    // The window, the manager library and the variable are released once both passes are done.
    DestroyWindow(window);
    FreeLibrary(dsmModule);
    SetEnvironmentVariableA("PX_TWAIN_DSM_ROOT", nullptr);
}

}  // namespace
