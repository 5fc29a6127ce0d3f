// Install.exe under Wine: each case runs the program from a source directory
// of its own, reads its log through the PX_INSTALL_LOG mirror, answers its
// error box, and restores what it changed in the Windows directory.
// The x86-64 build runs the same cases with Install64.exe in a 64-bit prefix, and
// checks that the 32-bit Install.exe hands over to it there.
#include <windows.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install_core.h"
#include "install_texts.h"
#include "install_win32.h"

using namespace px::inst;

namespace {

// Caption of the installer's main dialog; VisitWindow uses it to tell the main window from error
// boxes.
const wchar_t kMainCaption[] = L"扫描系统安装程序";
// The installer of this build: Install.exe (32-bit) or Install64.exe (x86-64).
const char kInstaller[] = PX_INSTALLER_NAME;
const WPARAM IDM_ABOUT = 16;  // system-menu item "About Installer(&A)..."

// The first call measures the output and the second fills it. Empty input gives n = 0 and an empty
// string without the second call. Narrow below works the same way.
std::wstring Widen(const std::string& s, UINT codePage) {
  int n = MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n) MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& w, UINT codePage) {
  int n = WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  if (n) WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// Expected log: UTF-8 lines of this file as the code-page-936 bytes Install.exe writes.
std::string Cp936Log(std::initializer_list<const char*> utf8Lines) {
  std::string out;
  // Each line goes UTF-8 → UTF-16 → code page 936 and ends with CR LF, so the expectation compares
  // byte for byte with the log file.
  for (const char* line : utf8Lines) out += Narrow(Widen(line, CP_UTF8), 936) + "\r\n";
  return out;
}

// The share flags let a file still held open by another process be read. A missing file gives "",
// which is how an absent log equals the expected "".
std::string ReadBytes(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string data;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got) data.append(buf, got);
  CloseHandle(f);
  return data;
}

// CREATE_ALWAYS creates or truncates the file. The result is true only when every byte was
// written.
bool WriteBytes(const std::string& path, const std::string& data) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  BOOL ok = WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
  CloseHandle(f);
  return ok && put == data.size();
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string WindowsDir() {
  char buf[MAX_PATH];
  GetWindowsDirectoryA(buf, MAX_PATH);
  return buf;
}

// Directory of this test program, where the built installer and the installer-fakes folder lie
// beside it.
std::string ModuleDir() {
  char buf[MAX_PATH];
  GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return SourceDirectory(buf);
}

std::string PackageFile(const char* name) {
  // PX_PACKAGE_DIR is a host path; Wine shows the host root as drive Z:, so the path gets that
  // prefix and backslashes.
  std::string dir = "Z:" PX_PACKAGE_DIR;
  std::replace(dir.begin(), dir.end(), '/', '\\');
  return JoinPath(dir, name);
}

// ---- Snapshots of the parts of the Windows directory Install.exe changes ----

struct Tree {
  // Contents are kept whole, so equality catches changed bytes and not only added or missing
  // paths.
  std::map<std::string, std::string> files;  // path -> contents
  std::set<std::string> dirs;
  bool operator==(const Tree& o) const { return files == o.files && dirs == o.dirs; }
};

// Records every entry of dir. With recursive false, subdirectories are recorded but not entered,
// which is how the INF store is scanned. A missing directory adds nothing.
void Scan(const std::string& dir, bool recursive, Tree* tree) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(JoinPath(dir, "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = JoinPath(dir, name);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree->dirs.insert(path);
      if (recursive) Scan(path, true, tree);
    } else {
      tree->files[path] = ReadBytes(path);
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

// Covers the top level of the INF store and the two twain trees in full.
Tree Snapshot() {
  Tree t;
  const std::string win = WindowsDir();
  Scan(JoinPath(win, "inf"), false, &t);
  Scan(JoinPath(win, "twain_32"), true, &t);
  Scan(JoinPath(win, "twain_64"), true, &t);
  return t;
}

// Brings the three scanned areas back to before. New files are deleted, new directories are
// removed, old directories are recreated, and missing or changed files are rewritten with their
// old bytes.
void Restore(const Tree& before) {
  Tree now = Snapshot();
  for (const auto& f : now.files)
    if (!before.files.count(f.first)) DeleteFileA(f.first.c_str());
  // A path sorts after its own prefix, so walking the set backwards removes "a\b" before "a".
  // RemoveDirectoryA only removes empty directories, so the files are deleted first.
  for (auto d = now.dirs.rbegin(); d != now.dirs.rend(); ++d)
    if (!before.dirs.count(*d)) RemoveDirectoryA(d->c_str());
  // Directories come back before the files are written, so each file's parent exists.
  // CreateDirectoryA on an existing directory simply fails.
  for (const std::string& d : before.dirs) CreateDirectoryA(d.c_str(), nullptr);
  for (const auto& f : before.files) {
    auto it = now.files.find(f.first);
    if (it == now.files.end() || it->second != f.second) WriteBytes(f.first, f.second);
  }
}

// Files go first, then directories deepest first, then dir itself, so each RemoveDirectoryA finds
// its directory empty.
void RemoveTree(const std::string& dir) {
  Tree t;
  Scan(dir, true, &t);
  for (const auto& f : t.files) DeleteFileA(f.first.c_str());
  for (auto d = t.dirs.rbegin(); d != t.dirs.rend(); ++d) RemoveDirectoryA(d->c_str());
  RemoveDirectoryA(dir.c_str());
}

// ---- Running Install.exe ------------------------------------------------------

struct RunResult {
  bool timedOut = false;
  std::string newdevCalls;          // "<hardware id>|<INF path>\n" per new-device call
  bool windowSeen = false;
  // Stays 0xFFFFFFFF when the process could not be started.
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<std::wstring> boxes;  // texts of the error boxes answered
  std::wstring about;               // texts of the About dialog, when asked to open it
  std::string log;                  // bytes of the log mirror
};

struct EnumContext {
  DWORD pid;  // 0: windows of any process (the one handed over to)
  RunResult* result;
  std::set<HWND>* answered;
  int aboutState;  // 0 not wanted, 1 wanted, 2 asked for, 3 seen and closed
};

// Appends each child's non-empty text followed by "|", so the About case can search for whole
// texts such as "ok|". The 2 s timeout keeps a hung window from stopping the poll.
BOOL CALLBACK CollectChildTexts(HWND child, LPARAM param) {
  wchar_t text[256] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(child, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &got);
  if (text[0]) *reinterpret_cast<std::wstring*>(param) += std::wstring(text) + L"|";
  return TRUE;
}

// Collects only Static controls, the message of a box, with no separator; button captions are
// ignored.
BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (_wcsicmp(cls, L"Static") == 0) {
    wchar_t text[1024] = {};
    DWORD_PTR got = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &got);
    if (text[0]) *reinterpret_cast<std::wstring*>(param) += text;
  }
  return TRUE;
}

// Called for every top-level window in each polling round. Main windows are noted, the About
// dialog is read and closed, and other dialogs are answered as error boxes.
BOOL CALLBACK VisitWindow(HWND window, LPARAM param) {
  EnumContext* ctx = reinterpret_cast<EnumContext*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // With pid 0 windows of any process count. This is used when Install.exe hands over to a process
  // whose id the test does not know.
  if (ctx->pid != 0 && pid != ctx->pid) return TRUE;
  wchar_t cls[32] = {};
  GetClassNameW(window, cls, 32);
  // Only the standard dialog class counts, which both message boxes and dialog boxes use.
  if (std::wcscmp(cls, L"#32770") != 0) return TRUE;
  // A dialog with a child of id 1007 is taken as the main window. It is never answered, only
  // noted, and asked at most once for the About dialog.
  if (GetDlgItem(window, 1007)) {
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    if (std::wcscmp(caption, kMainCaption) == 0 && IsWindowVisible(window)) {
      ctx->result->windowSeen = true;
      if (ctx->aboutState == 1) {
        // Posted, not sent, so the poll loop is not blocked while the About dialog runs. Moving to
        // state 2 keeps the request from being posted again.
        PostMessageW(window, WM_SYSCOMMAND, IDM_ABOUT, 0);
        ctx->aboutState = 2;
      }
    }
    return TRUE;
  }
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  if (std::wcscmp(caption, L"About Installer") == 0) {
    // The answered set keeps the same About window from being read twice. State 3 lets waiting
    // error boxes be answered from the next window on.
    if (IsWindowVisible(window) && !ctx->answered->count(window)) {
      EnumChildWindows(window, CollectChildTexts, reinterpret_cast<LPARAM>(&ctx->result->about));
      ctx->answered->insert(window);
      PostMessageW(window, WM_COMMAND, IDOK, 0);
      ctx->aboutState = 3;
    }
    return TRUE;
  }
  // Error boxes wait while the About dialog is being looked at.
  if (ctx->aboutState == 1 || ctx->aboutState == 2) return TRUE;
  // A box still visible in the next round is in the answered set and is not counted again. A
  // dialog without static text is left alone.
  if (IsWindowVisible(window) && !ctx->answered->count(window)) {
    std::wstring text;
    EnumChildWindows(window, CollectStatic, reinterpret_cast<LPARAM>(&text));
    if (!text.empty()) {
      ctx->result->boxes.push_back(text);
      ctx->answered->insert(window);
      PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
  }
  return TRUE;
}

// Runs dir\<program> (this build's installer unless named) with the stand-in new-device
// library beside it; attached: the hardware identifier of the device that is plugged in.
RunResult RunInstaller(const std::string& dir, const char* argument, const char* attached = nullptr,
                       bool openAbout = false, const char* program = kInstaller) {
  RunResult r;
  const std::string logPath = JoinPath(dir, "install-log.txt");
  // The old log and trace are deleted so that a run writing nothing reads back as "".
  DeleteFileA(logPath.c_str());
  std::string cmd = "\"" + JoinPath(dir, program) + "\"";
  if (argument) cmd += std::string(" ") + argument;
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  const std::string tracePath = JoinPath(dir, "newdev-calls.txt");
  DeleteFileA(tracePath.c_str());
  // The variables are set in this process just before CreateProcessA passes its environment to the
  // child, then cleared so later runs start without them. A null attached removes the variable, so
  // the fake sees no device.
  SetEnvironmentVariableA("PX_INSTALL_LOG", logPath.c_str());
  SetEnvironmentVariableA("PX_FAKE_NEWDEV_TRACE", tracePath.c_str());
  SetEnvironmentVariableA("PX_FAKE_NEWDEV_ATTACHED", attached);
  // The source directory is the child's working directory, and no handles are inherited.
  BOOL started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi);
  SetEnvironmentVariableA("PX_INSTALL_LOG", nullptr);
  SetEnvironmentVariableA("PX_FAKE_NEWDEV_TRACE", nullptr);
  SetEnvironmentVariableA("PX_FAKE_NEWDEV_ATTACHED", nullptr);
  if (!started) {
    ADD_FAILURE() << "cannot start " << cmd << ": " << GetLastError();
    return r;
  }
  std::set<HWND> answered;
  // The installer this build made owns its window; another one may hand over to it.
  EnumContext ctx = {std::strcmp(program, kInstaller) == 0 ? pi.dwProcessId : 0, &r, &answered, openAbout ? 1 : 0};
  DWORD start = GetTickCount();
  for (;;) {
    // Waits 5 ms at a time. Between waits the windows are visited, so a box the installer waits on
    // is answered and it can go on.
    DWORD wait = WaitForSingleObject(pi.hProcess, 5);
    if (wait == WAIT_OBJECT_0) break;
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&ctx));
    // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps. After 60 s
    // the process is killed.
    if (GetTickCount() - start > 60000) {
      r.timedOut = true;
      TerminateProcess(pi.hProcess, 1);
      // Waiting for the killed process lets its exit code and files settle before they are read.
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
  }
  GetExitCodeProcess(pi.hProcess, &r.exitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // Read only after the process has ended, so both files are complete.
  r.log = ReadBytes(logPath);
  r.newdevCalls = ReadBytes(tracePath);
  return r;
}

// Minimal INFs with only Version and Strings sections, one of class Ports and one of class USB.
// They have no device entry.
const char kUsbvcomInf[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Ports\r\n"
    "ClassGUID={4D36E978-E325-11CE-BFC1-08002BE10318}\r\nProvider=%Mfg%\r\n[Strings]\r\nMfg=KVLM\r\n";
const char kBulkusbInf[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=USB\r\n"
    "ClassGUID={36FC9E60-C465-11CF-8056-444553540000}\r\nProvider=%KVLM%\r\n[Strings]\r\nKVLM=KVLM\r\n";

// Wine loads its builtin newdev.dll unless told otherwise for the installer.
std::string AppOverrides(const char* program) {
  // Wine's per-program DLL override key. The newdev value set in SetUp makes the installer load
  // the newdev.dll beside it before Wine's own.
  return std::string("Software\\Wine\\AppDefaults\\") + program + "\\DllOverrides";
}

class InstallExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies of our INFs left in the store by an interrupted run would hide a new one.
    const std::string store = JoinPath(WindowsDir(), "inf");
    // Matched by whole contents, because the store keeps copies under names of its own. The
    // package INF and both inline INFs are cleared.
    for (const std::string& inf : {ReadBytes(PackageFile("PX-4470R.INF")), std::string(kUsbvcomInf),
                                   std::string(kBulkusbInf)}) {
      Tree t;
      Scan(store, false, &t);
      for (const auto& f : t.files)
        if (f.second == inf) DeleteFileA(f.first.c_str());
    }
    // The snapshot is taken after the stale copies are gone, so TearDown restores the store
    // without them.
    before_ = Snapshot();
    for (const char* program : {"Install.exe", "Install64.exe"}) {
      HKEY key;
      ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, AppOverrides(program).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr),
                ERROR_SUCCESS);
      static const char kNativeFirst[] = "native,builtin";
      // sizeof includes the terminating NUL, which a REG_SZ value carries.
      RegSetValueExA(key, "newdev", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNativeFirst), sizeof(kNativeFirst));
      RegCloseKey(key);
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    source_ = JoinPath(temp, "px-installer-test");
    // Remains of an interrupted run are removed first, because CreateDirectoryA fails on an
    // existing directory.
    RemoveTree(source_);
    ASSERT_TRUE(CreateDirectoryA(source_.c_str(), nullptr));
    // The installer and the fake library are copied side by side, so the native-first override
    // finds the fake in the installer's directory.
    ASSERT_TRUE(CopyFileA(JoinPath(ModuleDir(), kInstaller).c_str(), JoinPath(source_, kInstaller).c_str(), FALSE));
    // Wine's UpdateDriverForPlugAndPlayDevices succeeds for any identifier;
    // the stand-in answers as Windows does.
    ASSERT_TRUE(CopyFileA(JoinPath(JoinPath(ModuleDir(), "installer-fakes"), "newdev.dll").c_str(),
                          JoinPath(source_, "newdev.dll").c_str(), FALSE));
  }
  void TearDown() override {
    for (const char* program : {"Install.exe", "Install64.exe"})
      RegDeleteKeyA(HKEY_CURRENT_USER, AppOverrides(program).c_str());
    Restore(before_);
    RemoveTree(source_);
  }
  // An ASSERT inside this helper returns only from Put, not from the test.
  void Put(const std::string& path, const std::string& data) { ASSERT_TRUE(WriteBytes(path, data)) << path; }
  void PutPackageInf() {
    Put(JoinPath(source_, "PX-4470R.INF"), ReadBytes(PackageFile("PX-4470R.INF")));
  }

  Tree before_;
  std::string source_;
};

// ---- Cases ------------------------------------------------------------------------

TEST_F(InstallExe, NoArgumentOrThreeOpensAndClosesTouchingNothing) {
  PutPackageInf();
  // Both no argument and "3" must show the window, exit with 0, raise no box, write no log and
  // leave the Windows directory unchanged.
  for (const char* argument : {static_cast<const char*>(nullptr), "3"}) {
    SCOPED_TRACE(argument ? argument : "(none)");
    RunResult r = RunInstaller(source_, argument);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_TRUE(r.windowSeen);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(Snapshot() == before_);
  }
}

TEST_F(InstallExe, InstallPaths) {
  // Identifiers tried by modes 1 and 2, in this order; mode 5 tries only the scanner's.
  const char* const serial[] = {"USB\\VID_154F&PID_154F", "USB\\VID_04ce&PID_04ce", "USB\\VID_154f&PID_1000",
                                "USB\\VID_154f&PID_1001", "USB\\VID_0AA7&PID_030A"};
  const char* const scanner[] = {"USB\\VID_154F&PID_2015"};
  struct Case {
    const char* argument;
    const char* inf;
    const char* attached;
    const char* const* tried;  // identifiers tried, in order
    int triedCount;
    const char* secondLine;    // UTF-8
    bool preinstalled;
  } cases[] = {
      {"5", "PX-4470R.INF", nullptr, scanner, 1, "USB 设备不存在，开始进行预安装.", true},
      {"5", "PX-4470R.INF", "USB\\VID_154F&PID_2015", scanner, 1, "发现设备，开始安装驱动......", false},
      {"1", "USBVCOM.INF", nullptr, serial, 5, "没有发现设备，或设备没有插好，开始驱动预安装......", true},
      {"2", "BULKUSB.INF", "USB\\VID_154f&PID_1000", serial, 3, "发现设备，开始安装驱动......", false},
      {"2", "BULKUSB.INF", nullptr, serial, 5, "USB device no exist, start to preinstall.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + (c.attached ? " attached" : " absent"));
    // The package INF comes from disk, and the other two are the inline texts.
    std::string package = std::string(c.inf) == "PX-4470R.INF" ? ReadBytes(PackageFile(c.inf))
                          : std::string(c.inf) == "USBVCOM.INF" ? kUsbvcomInf
                                                                : kBulkusbInf;
    ASSERT_FALSE(package.empty());
    const std::string infPath = JoinPath(source_, c.inf);
    Put(infPath, package);
    RunResult r = RunInstaller(source_, c.argument, c.attached);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.windowSeen);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(r.log, Cp936Log({"开始安装驱动......", c.secondLine}));
    std::string calls;
    // One trace line per identifier tried, each with the INF path in the source directory. In the
    // fourth case the calls stop after 3, because the third identifier is the attached one and the
    // fake's case-insensitive match returns TRUE.
    for (int i = 0; i < c.triedCount; ++i) calls += std::string(c.tried[i]) + "|" + infPath + "\n";
    EXPECT_EQ(r.newdevCalls, calls);
    // Pre-installed: the INF is in the system's INF store under a name of the
    // system's choice, and nothing else changed.
    Tree after = Snapshot();
    int copies = 0;
    // Finds a new file in the INF store with exactly the package's bytes and takes it out of
    // after, with its PNF twin if present. The rest must then equal before.
    for (const auto& f : after.files)
      if (!before_.files.count(f.first) && f.second == package &&
          f.first.rfind(JoinPath(WindowsDir(), "inf"), 0) == 0) {
        ++copies;
        const std::string copy = f.first;
        // The loop breaks right after the erase, so the invalidated iterator is never advanced.
        after.files.erase(copy);
        // The system's compiled twin of the copy, if it makes one.
        for (const auto& g : after.files)
          if (!before_.files.count(g.first) && _stricmp(g.first.c_str(), PnfTwin(copy).c_str()) == 0) {
            after.files.erase(g.first);
            break;
          }
        break;
      }
    // Only a run without an attached device pre-installs; an attached one gets no store copy.
    EXPECT_EQ(copies, c.preinstalled ? 1 : 0);
    EXPECT_TRUE(after == before_);
    // Each case starts from the same Windows directory, and its INF does not remain for the next
    // case.
    Restore(before_);
    DeleteFileA(infPath.c_str());
  }
}

// Stale copies of INFs in the store, by class and provider.
const char kImageVelmarInf[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\nProvider=%Provider%\r\n"
    "[Strings]\r\nProvider=\"Velmar Imaging\"\r\n";
// The class is in lower case, and the removal must keep this copy.
const char kLowerImageInf[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=image\r\nProvider=%Provider%\r\n"
    "[Strings]\r\nProvider=Velmar\r\n";
// The INF of another product, which the removal must keep.
const char kPortsInf[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Ports\r\nProvider=%Mfg%\r\n[Strings]\r\nMfg=KVLM\r\n";

// Writes the mark, then each byte followed by a zero byte, which is UTF-16LE only for ASCII input.
std::string Utf16Le(const char* ascii) {
  std::string out = "\xFF\xFE";
  for (const char* p = ascii; *p; ++p) {
    out += *p;
    out += '\0';
  }
  return out;
}

// Builds the leftovers of an earlier installation: model directories in twain_32 and twain_64, a
// subdirectory with a file, an unrelated twain directory, and INF store entries of several kinds.
class RemoveScanner : public InstallExe {
 protected:
  void SetUp() override {
    InstallExe::SetUp();
    const std::string win = WindowsDir();
    inf_ = JoinPath(win, "inf");
    model_ = JoinPath(JoinPath(win, "twain_32"), "PX-4470R");
    model64_ = JoinPath(JoinPath(win, "twain_64"), "PX-4470R");
    other_ = JoinPath(JoinPath(win, "twain_32"), "pxtest-other");
    CreateDirectoryA(JoinPath(win, "twain_32").c_str(), nullptr);
    CreateDirectoryA(model_.c_str(), nullptr);
    CreateDirectoryA(JoinPath(model_, "sub").c_str(), nullptr);
    CreateDirectoryA(other_.c_str(), nullptr);
    for (const char* f : {"4470RTwain.ds", "4470RScan.dll", "PX-4470R.ini"}) Put(JoinPath(model_, f), "x");
    CreateDirectoryA(JoinPath(win, "twain_64").c_str(), nullptr);
    CreateDirectoryA(model64_.c_str(), nullptr);
    Put(JoinPath(model64_, "4470RTwain.ds"), "x64");
    Put(JoinPath(JoinPath(model_, "sub"), "keep.txt"), "keep");
    Put(JoinPath(other_, "other.ds"), "keep");
    // A store copy under the package's own name, with its PNF.
    Put(JoinPath(inf_, "PX-4470R.INF"), ReadBytes(PackageFile("PX-4470R.INF")));
    Put(JoinPath(inf_, "PX-4470R.PNF"), "pnf");
    Put(JoinPath(inf_, "pxtest1.inf"), Utf16Le(kImageVelmarInf));  // as Windows stores them
    Put(JoinPath(inf_, "pxtest1.PNF"), "pnf");
    Put(JoinPath(inf_, "pxtest2.inf"), kLowerImageInf);
    Put(JoinPath(inf_, "pxtest2.PNF"), "pnf");
    Put(JoinPath(inf_, "pxtest3.inf"), kPortsInf);
  }
  // Removed are the copies whose class is exactly "Image" and whose provider matches the
  // package's, together with their PNFs. The lower-case class and the Ports INF remain.
  void ExpectStaleCopiesRemovedByRule() {
    EXPECT_FALSE(Exists(JoinPath(inf_, "PX-4470R.INF")));
    EXPECT_FALSE(Exists(JoinPath(inf_, "PX-4470R.PNF")));
    EXPECT_FALSE(Exists(JoinPath(inf_, "pxtest1.inf")));
    EXPECT_FALSE(Exists(JoinPath(inf_, "pxtest1.PNF")));
    EXPECT_TRUE(Exists(JoinPath(inf_, "pxtest2.inf")));  // class "image" is not "Image"
    EXPECT_TRUE(Exists(JoinPath(inf_, "pxtest2.PNF")));
    EXPECT_TRUE(Exists(JoinPath(inf_, "pxtest3.inf")));  // another product's INF
  }
  std::string inf_, model_, model64_, other_;
};

TEST_F(RemoveScanner, RemovesInfCopiesAndModelDirectoryFiles) {
  PutPackageInf();
  RunResult r = RunInstaller(source_, "55");
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.windowSeen);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.log, Cp936Log({"正在进行卸载设备驱动、清除程序......", "完成驱动卸载、连接清除......"}));
  ExpectStaleCopiesRemovedByRule();
  // Only the model directory's files go. The directory itself, its subdirectory's file and the
  // unrelated directory stay.
  for (const char* f : {"4470RTwain.ds", "4470RScan.dll", "PX-4470R.ini"}) EXPECT_FALSE(Exists(JoinPath(model_, f))) << f;
  EXPECT_FALSE(Exists(JoinPath(model64_, "4470RTwain.ds"))) << "the 64-bit model directory is emptied too";
  EXPECT_TRUE(Exists(model_));
  EXPECT_TRUE(Exists(JoinPath(JoinPath(model_, "sub"), "keep.txt")));
  EXPECT_TRUE(Exists(JoinPath(other_, "other.ds")));
}

TEST_F(RemoveScanner, EmptyModelKeyLeavesTwainTreeAlone) {
  // The model key is present but empty, so the removal must not take the whole twain_32 tree as
  // the model directory.
  Put(JoinPath(source_, "PX-4470R.INF"),
      Utf16Le("[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\n[Strings]\r\nProvider=Velmar\r\nVelmar=\r\n"));
  RunResult r = RunInstaller(source_, "55");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.log, Cp936Log({"正在进行卸载设备驱动、清除程序......", "完成驱动卸载、连接清除......"}));
  ExpectStaleCopiesRemovedByRule();
  for (const char* f : {"4470RTwain.ds", "4470RScan.dll", "PX-4470R.ini"}) EXPECT_TRUE(Exists(JoinPath(model_, f))) << f;
  EXPECT_TRUE(Exists(JoinPath(model64_, "4470RTwain.ds")));
}

TEST_F(RemoveScanner, RemovesThePreinstalledCopy) {
  // Install without the scanner, then remove: the system's copy and its twin go.
  PutPackageInf();
  // The fixture's copies are removed first, so the only package copy in the store is the one the
  // pre-installation makes.
  DeleteFileA(JoinPath(inf_, "PX-4470R.INF").c_str());
  DeleteFileA(JoinPath(inf_, "PX-4470R.PNF").c_str());
  Tree fixture = Snapshot();
  RunResult install = RunInstaller(source_, "5");
  EXPECT_EQ(install.log, Cp936Log({"开始安装驱动......", "USB 设备不存在，开始进行预安装."}));
  // The pre-installation must have changed the store.
  EXPECT_FALSE(Snapshot() == fixture);
  RunResult remove = RunInstaller(source_, "55");
  EXPECT_FALSE(remove.timedOut);
  Tree after = Snapshot();
  const std::string package = ReadBytes(PackageFile("PX-4470R.INF"));
  // No file with the package's bytes remains, and no file outside the fixture remains, its PNF
  // twin included.
  for (const auto& f : after.files) EXPECT_NE(f.second, package) << f.first;
  for (const auto& f : after.files) EXPECT_TRUE(fixture.files.count(f.first)) << f.first;
  ExpectStaleCopiesRemovedByRule();
}

TEST_F(InstallExe, PackageCopyListPlacesFilesInTheModelDirectory) {
  // The files of the device's install section, copied by SetupAPI from a package
  // folder, land in <Windows>\twain_32\PX-4470R.
  // On 64-bit Windows the amd64 install section also puts the x86-64 libraries (...64 in the
  // package folder) into <Windows>\twain_64\PX-4470R under their own names.
  PutPackageInf();
  const char* const files[] = {"4470RTwain.ds", "4470RScan.dll", "PixResize.dll", "UI4470R.dll",
                               "PX-4470R.ini",  "sysbkg",        "sysico",       "Guide.chm"};
  const char* const files64[] = {"4470RTwain64.ds", "4470RScan64.dll", "PixResize64.dll", "UI4470R64.dll"};
  for (const char* f : files) Put(JoinPath(source_, f), std::string("package ") + f);
  for (const char* f : files64) Put(JoinPath(source_, f), std::string("package ") + f);
  const std::string inf = JoinPath(source_, "PX-4470R.INF");
  HINF h = SetupOpenInfFileA(inf.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The device's install section as the system picks it for this architecture.
  char section[256] = {};
  // The system picks the .NTamd64 section for a 64-bit build and the plain one otherwise.
  ASSERT_TRUE(SetupDiGetActualSectionToInstallA(h, "PX4470R.Install", section, sizeof section, nullptr, nullptr));
  const bool amd64 = sizeof(void*) == 8;
  EXPECT_STREQ(section, amd64 ? "PX4470R.Install.NTamd64" : "PX4470R.Install");
  void* context = SetupInitDefaultQueueCallback(nullptr);
  // SPINST_FILES runs only the copy lists. SP_COPY_NOSKIP makes a missing source file fail rather
  // than be skipped.
  BOOL ok = SetupInstallFromInfSectionA(nullptr, h, section, SPINST_FILES, nullptr, source_.c_str(),
                                        SP_COPY_NOSKIP, SetupDefaultQueueCallbackA, context, nullptr, nullptr);
  // Read right after the call, before the cleanup calls can change the last error.
  DWORD error = GetLastError();
  SetupTermDefaultQueueCallback(context);
  SetupCloseInfFile(h);
  ASSERT_TRUE(ok) << error;
  const std::string model = JoinPath(JoinPath(WindowsDir(), "twain_32"), "PX-4470R");
  for (const char* f : files) EXPECT_EQ(ReadBytes(JoinPath(model, f)), std::string("package ") + f) << f;
  const std::string model64 = JoinPath(JoinPath(WindowsDir(), "twain_64"), "PX-4470R");
  // The first four entries of files and files64 pair up by position: files[i] is installed from
  // files64[i].
  for (int i = 0; i < 4; ++i) {
    if (amd64)
      EXPECT_EQ(ReadBytes(JoinPath(model64, files[i])), std::string("package ") + files64[i]) << files[i];
    else
      EXPECT_FALSE(Exists(JoinPath(model64, files[i]))) << files[i];
  }
}

TEST_F(InstallExe, VirtualDeviceWithoutInfReportsTheOpeningStep) {
  // While the error box waits, the About item of the system menu is tried too.
  RunResult r = RunInstaller(source_, "8", nullptr, true);
  // CollectChildTexts joined the dialog texts with "|", so each text is searched with its
  // separator.
  EXPECT_NE(r.about.find(L"Installer 版本 V1.20|"), std::wstring::npos) << Narrow(r.about, CP_UTF8);
  EXPECT_NE(r.about.find(L"ok|"), std::wstring::npos) << Narrow(r.about, CP_UTF8);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.log, Cp936Log({"设备驱动安装失败！请卸载之后，重新开始安装！"}));
  ASSERT_EQ(r.boxes.size(), 1u);
  // A file error the system describes: "Error %d in %s: %s\n".
  std::string box = Narrow(r.boxes[0], CP_UTF8);
  // Only the prefix is fixed; the system's own description that follows only has to be non-empty.
  EXPECT_EQ(box.rfind("Error 2 in SetupOpenInfFile: ", 0), 0u) << box;
  EXPECT_GT(box.size(), std::strlen("Error 2 in SetupOpenInfFile: "));
  EXPECT_TRUE(Snapshot() == before_);
}

TEST_F(InstallExe, VirtualDeviceWithoutDeviceEntryReportsTheSearch) {
  Put(JoinPath(source_, "QRTVCOM.INF"),
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Ports\r\n"
      "ClassGUID={4D36E978-E325-11CE-BFC1-08002BE10318}\r\nProvider=%Mfg%\r\n[Strings]\r\nMfg=KVLM\r\n");
  RunResult r = RunInstaller(source_, "8");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.log, Cp936Log({".............................................",
                             "设备驱动安装失败！请卸载之后，重新开始安装！"}));
  ASSERT_EQ(r.boxes.size(), 1u);
  // A SetupAPI code the system cannot describe is named from the table.
  std::string box = Narrow(r.boxes[0], CP_UTF8);
  EXPECT_EQ(box, "Error E0000102 in search for specified device: ERROR_LINE_NOT_FOUND\n");
}

#if defined(_WIN64)
// On 64-bit Windows the 32-bit Install.exe hands over to Install64.exe beside it: the same
// argument, the same log and driver calls, the same window; without Install64.exe it does
// the work itself.
TEST_F(InstallExe, The32BitInstallerHandsOverToThe64BitOne) {
  // A host path, turned into its Z: form like the package directory.
  std::string win32 = "Z:" PX_WIN32_INSTALLER;
  std::replace(win32.begin(), win32.end(), '/', '\\');
  if (!Exists(win32)) GTEST_SKIP() << "no 32-bit build of Install.exe at " << win32;
  ASSERT_TRUE(CopyFileA(win32.c_str(), JoinPath(source_, "Install.exe").c_str(), FALSE));
  PutPackageInf();
  const std::string infPath = JoinPath(source_, "PX-4470R.INF");
  const std::string call = std::string("USB\\VID_154F&PID_2015|") + infPath + "\n";
  struct Case {
    const char* argument;
    const char* attached;
    const char* program;
    std::string log, calls;
  } cases[] = {
      {"5", "USB\\VID_154F&PID_2015", "Install.exe", Cp936Log({"开始安装驱动......", "发现设备，开始安装驱动......"}),
       call},
      {"55", nullptr, "Install.exe",
       Cp936Log({"正在进行卸载设备驱动、清除程序......", "完成驱动卸载、连接清除......"}), ""},
      {"3", nullptr, "Install.exe", "", ""},
  };
  // Each argument runs twice, once as this build's installer and once through Install.exe. Both
  // runs must give the same exit code, log and new-device calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunResult own = RunInstaller(source_, c.argument, c.attached);
    // With program Install.exe the process id is 0, so the window of the process it hands over to
    // counts.
    RunResult handed = RunInstaller(source_, c.argument, c.attached, false, c.program);
    EXPECT_FALSE(handed.timedOut);
    EXPECT_TRUE(handed.windowSeen);
    EXPECT_EQ(handed.exitCode, own.exitCode);
    EXPECT_EQ(own.log, c.log);
    EXPECT_EQ(handed.log, c.log);
    EXPECT_EQ(own.newdevCalls, c.calls);
    EXPECT_EQ(handed.newdevCalls, c.calls) << "the 64-bit installer calls the new-device library";
    // Mode 5 installs, so the Windows directory is reset before the next case.
    Restore(before_);
  }

  // Without Install64.exe beside it, the 32-bit one runs the operation itself (its own
  // window, the pre-installation that works from a 32-bit process).
  ASSERT_TRUE(DeleteFileA(JoinPath(source_, kInstaller).c_str()));
  // kInstaller is Install64.exe in this build, and it was just deleted.
  RunResult alone = RunInstaller(source_, "55", nullptr, false, "Install.exe");
  EXPECT_FALSE(alone.timedOut);
  EXPECT_TRUE(alone.windowSeen);
  EXPECT_EQ(alone.log, Cp936Log({"正在进行卸载设备驱动、清除程序......", "完成驱动卸载、连接清除......"}));
}
#endif

// ---- Glue on its own ------------------------------------------------------------

TEST(InstallerGlue, ErrorTextsOnThisSystem) {
  EXPECT_EQ(FormatErrorReport(0xE000020A, kStepSearchDevice, SystemErrorText(0xE000020A).c_str()),
            "Error E000020A in search for specified device: ERROR_NO_INF\n");
  std::string described = FormatErrorReport(ERROR_FILE_NOT_FOUND, kStepOpenInf,
                                            SystemErrorText(ERROR_FILE_NOT_FOUND).c_str());
  EXPECT_EQ(described.rfind("Error 2 in SetupOpenInfFile: ", 0), 0u) << described;
  // A code that neither the system nor the table describes gives an empty text.
  EXPECT_EQ(SystemErrorText(0xE0000999), "");
}

TEST(InstallerGlue, LogAppendsAtTheEndInCodePage936) {
  HWND edit = CreateWindowExW(0, L"EDIT", L"x\r\n", WS_POPUP | ES_MULTILINE | ES_READONLY, 0, 0, 200, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  // The caret is placed at the start and then over the first character. AppendLog must still add
  // at the end and replace nothing.
  SendMessageW(edit, EM_SETSEL, 0, 0);  // the caret elsewhere does not matter
  AppendLog(edit, kLogInstallStart);
  SendMessageW(edit, EM_SETSEL, 0, 1);
  AppendLog(edit, kLogDeviceFound);
  wchar_t text[256] = {};
  GetWindowTextW(edit, text, 256);
  EXPECT_EQ(std::wstring(text), L"x\r\n开始安装驱动......\r\n发现设备，开始安装驱动......\r\n");
  DestroyWindow(edit);
}

TEST(InstallerGlue, PackageInfAsSetupApiReadsIt) {
  const std::string inf = PackageFile("PX-4470R.INF");
  GUID guid;
  char className[MAX_CLASS_NAME] = {};
  ASSERT_TRUE(SetupDiGetINFClassA(inf.c_str(), &guid, className, sizeof(className), nullptr));
  EXPECT_STREQ(className, "Image");
  GuidValue image;
  // ParseGuid's result is compared field by field with what SetupAPI read from the INF.
  ASSERT_TRUE(ParseGuid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", &image));
  EXPECT_EQ(guid.Data1, image.data1);
  EXPECT_EQ(std::memcmp(guid.Data4, image.data4, 8), 0);

  // The removal reads these with the profile functions.
  char value[kInfValueBuffer] = {};
  // Read into a buffer of the same size the removal uses, so the model key's value must fit it.
  GetPrivateProfileStringA("Strings", "Velmar", "", value, sizeof(value), inf.c_str());
  EXPECT_STREQ(value, "PX-4470R");
  GetPrivateProfileStringA("Version", "Class", "", value, sizeof(value), inf.c_str());
  EXPECT_STREQ(value, "Image");
  GetPrivateProfileStringA("Strings", "Provider", "", value, sizeof(value), inf.c_str());
  EXPECT_NE(std::strstr(value, "Velmar"), nullptr);

  // The same path opened through the wide API, converted with the ANSI code page.
  HINF h = SetupOpenInfFileW(Widen(inf, CP_ACP).c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  INFCONTEXT ctx;
  ASSERT_TRUE(SetupFindFirstLineW(h, L"Velmar.Models", nullptr, &ctx));
  wchar_t field[256] = {};
  // Field 0 of the models line is its key, with %DeviceDesc% replaced and the quotes removed.
  // Field 2 is the hardware identifier.
  ASSERT_TRUE(SetupGetStringFieldW(&ctx, 0, field, 256, nullptr));
  EXPECT_EQ(std::wstring(field), L"PX-4470R 税务发票扫描仪");
  ASSERT_TRUE(SetupGetStringFieldW(&ctx, 2, field, 256, nullptr));
  EXPECT_EQ(std::wstring(field), L"USB\\VID_154F&PID_2015");
  wchar_t target[MAX_PATH] = {};
  // With no section context, the copy list's DestinationDirs entry is resolved; directory id 10 is
  // the Windows directory.
  ASSERT_TRUE(SetupGetTargetPathW(h, nullptr, L"PX4470R.Files", target, MAX_PATH, nullptr));
  EXPECT_EQ(Narrow(target, CP_ACP), JoinPath(JoinPath(WindowsDir(), "twain_32"), "PX-4470R"));
  SetupCloseInfFile(h);
}

}  // namespace
