// The directory walker against doubles of the core and the wrapper: what it
// submits, in which order, when it flushes, how it pauses and how it stops.
// Directory listings come back in name order (NTFS does so, and Wine sorts
// them alike), which makes every walk's event list exact.
#include <doctest/doctest.h>
#include <process.h>

#include <string>
#include <vector>

#include "call_faults.h"
#include "child_probes.h"
#include "core/speedup_core.h"
#include "import_patch.h"
#include "schedule/directory_walker.h"
#include "test_support.h"
#include "walk_doubles.h"

using namespace testing_support;
using walk_doubles::Record;

namespace {
constexpr DWORD kLongPause = 100000;  // IoIdle giving a pause of hours: a pause that is not cut fails the test
constexpr DWORD kWalkLimitMs = 20000;

// A tree under a fresh folder; names ending in a backslash are directories.
struct Tree {
    TempDir dir{L"walk"};
    explicit Tree(const std::vector<std::wstring>& entries) {
        for (const std::wstring& e : entries) {
            if (!e.empty() && e.back() == L'\\') {
                CreateDirectoryW(dir.file(e.substr(0, e.size() - 1)).c_str(), nullptr);
            } else {
                WriteBytes(dir.file(e), "x");
            }
        }
    }
    std::wstring root() const { return dir.path(); }
};

struct WalkArgs {
    CSpeedup* core;
    std::wstring path;
    HANDLE exitEvent;
};

unsigned __stdcall WalkThread(void* p) {
    WalkArgs* args = static_cast<WalkArgs*>(p);
    ScanDirectory(args->core, args->path.c_str(), args->exitEvent);
    return 0;
}

// One walk on a thread of its own, so that a walk that hangs in a pause ends
// the case instead of the program.
class Walk {
public:
    explicit Walk(const std::wstring& path, bool withChecker = true, bool withExitEvent = true) {
        walk_doubles::Reset();
        core_ = walk_doubles::NewCore();
        if (!withChecker) walk_doubles::DropChecker(core_);
        exit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        args_ = {core_, path, withExitEvent ? exit_ : nullptr};
    }
    ~Walk() {
        if (thread_ != nullptr) {
            SetEvent(exit_);
            WaitForSingleObject(thread_, kWalkLimitMs);
            CloseHandle(thread_);
        }
        CloseHandle(exit_);
        walk_doubles::DeleteCore(core_);
    }
    HANDLE exitEvent() const { return exit_; }
    void Start() { thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WalkThread, &args_, 0, nullptr)); }
    bool Finished(DWORD limitMs = kWalkLimitMs) { return WaitForSingleObject(thread_, limitMs) == WAIT_OBJECT_0; }
    // Starts, waits for the end; false when the walk did not end in time.
    bool Run() {
        Start();
        return Finished();
    }

private:
    CSpeedup* core_ = nullptr;
    HANDLE exit_ = nullptr;
    HANDLE thread_ = nullptr;
    WalkArgs args_{};
};

std::vector<std::wstring> Events(std::initializer_list<std::wstring> list) { return list; }
std::wstring Submit(const std::wstring& path) { return L"submit " + path; }

void CheckEvents(const std::vector<std::wstring>& expected) {
    const std::vector<std::wstring>& got = Record().events;
    CHECK(got.size() == expected.size());
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
        CAPTURE(i);
        CHECK(Narrow(got[i]) == Narrow(expected[i]));
    }
    CHECK_FALSE(Record().flushWithoutMutex);
}

// A folder path of exactly `length` characters below `base`, made of nested
// directories (each name at most 200 characters).
std::wstring LongFolder(const std::wstring& base, size_t length) {
    std::wstring path = base;
    CreateDirectoryW(path.c_str(), nullptr);
    while (path.size() < length) {
        const size_t room = length - path.size() - 1;  // one for the backslash
        const size_t name = room > 200 ? (room - 200 < 2 ? 150 : 200) : room;
        path += L"\\" + std::wstring(name, L'd');
        CreateDirectoryW(path.c_str(), nullptr);
    }
    return path;
}

// Runs a Unix program (Wine starts it), for links that Win32 here cannot make,
// until `path` exists (or, with present false, is gone). Wine's "start /wait
// /unix" returns before the program ends: the change is awaited through a
// change notification on the folder that holds `path`.
bool RunUnix(const std::wstring& args, const std::wstring& path, bool present) {
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    HANDLE change = FindFirstChangeNotificationW(folder.c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
    if (change == INVALID_HANDLE_VALUE) return false;
    bool done = RunProcess(L"start.exe /wait /unix " + args, 20000) == 0;
    while (done && Exists(path) != present)
        done = WaitForSingleObject(change, 20000) == WAIT_OBJECT_0 && FindNextChangeNotification(change);
    FindCloseChangeNotification(change);
    return done;
}
// The Unix name of any path, through Wine's own export (the bin folder may lie
// on any drive, the NTFS bed's folders on C:); empty where there is none.
std::string WineUnixName(const std::wstring& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return std::string();
    char* name = unixName(path.c_str());
    if (name == nullptr) return std::string();
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// The Unix name of a path whose folder exists (the entry itself may not yet).
std::string UnixPath(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    const std::string folder = WineUnixName(path.substr(0, slash));
    return folder.empty() ? std::string() : folder + "/" + Narrow(path.substr(slash + 1));
}

// Runs a shell script of Unix commands, written beside `awaited`, until
// `awaited` exists (present) or is gone.
bool RunUnixScript(const std::wstring& folder, const std::string& script, const std::wstring& awaited, bool present) {
    const std::wstring file = folder + L"\\unix.sh";
    if (!WriteBytes(file, script)) return false;
    const std::string unixFile = WineUnixName(file);
    if (unixFile.empty()) return false;
    return RunUnix(L"/bin/sh \"" + Widen(unixFile) + L"\"", awaited, present);
}

// Which directory of the fan (D00 ... D19) a path below the fan's folder
// ends in: each link ("x" or "y") leads to the next. -1 for a path outside it.
int FanDirectoryOf(const std::wstring& path, const std::wstring& fan) {
    if (path.compare(0, fan.size() + 2, fan + L"\\D") != 0) return -1;
    int index = _wtoi(path.c_str() + fan.size() + 2);
    for (size_t at = path.find(L'\\', fan.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        if (path.compare(at, 3, L"\\x\\") == 0 || path.compare(at, 3, L"\\y\\") == 0) ++index;
    }
    return index;
}
}  // namespace

TEST_CASE("every file is submitted when Overlay reaches the draw's range, in walk order") {
    // A name beginning with a dot is an ordinary file; "." and ".." are never walked.
    Tree tree({L".hidden", L"a.txt", L"b\\", L"b\\c.dll", L"b\\e\\", L"d.exe"});
    const std::wstring r = tree.root();
    for (DWORD overlay : {32768u, 100000u, 0xFFFFFFFFu}) {
        CAPTURE(overlay);
        Walk walk(r);
        walk_doubles::SetSettings(overlay, kLongPause);
        REQUIRE(walk.Run());
        // A subdirectory is walked and flushed, deepest first, when its entry comes up.
        CheckEvents(Events({Submit(r + L"\\.hidden"), Submit(r + L"\\a.txt"), Submit(r + L"\\b\\c.dll"), L"flush",
                            L"flush", Submit(r + L"\\d.exe"), L"flush"}));
    }
}

TEST_CASE("a record is never met by the walk") {
    // On NTFS a record is a stream of its file, which listings do not show.
    Tree tree({L"a.exe", L"a.exe:QOR", L"s\\", L"s\\b.dll", L"s\\b.dll:QOR"});
    const std::wstring r = tree.root();
    Walk walk(r);
    walk_doubles::SetSettings(32768, kLongPause);
    REQUIRE(walk.Run());
    if (RealStreams()) {
        CheckEvents(Events({Submit(r + L"\\a.exe"), Submit(r + L"\\s\\b.dll"), L"flush", L"flush"}));
    } else {
        MESSAGE("Wine's emulation lists a record as a file of its own: the walk hands it on (\".exe:QOR\")");
        CheckEvents(Events({Submit(r + L"\\a.exe"), Submit(r + L"\\a.exe:QOR"), Submit(r + L"\\s\\b.dll"),
                            Submit(r + L"\\s\\b.dll:QOR"), L"flush", L"flush"}));
    }
}

namespace {
// The walker seeds the generator from GetTickCount at every folder; a tick
// count of our choosing makes its first draw the one wanted.
DWORD g_tick = 0;
DWORD WINAPI ChosenTick() { return g_tick; }

// A seed whose first rand() is `value`, by msvcrt's generator (state * 214013
// + 2531011, bits 16 to 30 of the new state), checked against the runtime's own.
DWORD SeedGiving(int value) {
    for (DWORD seed = 0;; ++seed) {
        if ((((seed * 214013u + 2531011u) >> 16) & 0x7fff) == static_cast<DWORD>(value)) return seed;
    }
}
}  // namespace

TEST_CASE("a file is submitted when the draw is at most Overlay: r = Overlay submits, r = Overlay + 1 does not") {
    struct Case {
        int rand_value;  // the draw is this + 1
        DWORD overlay;
        bool submitted;
    } cases[] = {
        {32767, 32768, true}, {32767, 32767, false}, {0, 1, true}, {0, 0, false}, {12344, 12345, true},
        {12344, 12344, false},
    };
    Tree tree({L"a.exe"});
    const std::wstring r = tree.root();
    for (const Case& c : cases) {
        CAPTURE(c.rand_value);
        CAPTURE(c.overlay);
        const DWORD seed = SeedGiving(c.rand_value);
        srand(seed);
        REQUIRE(rand() == c.rand_value);
        g_tick = seed;
        Walk walk(r);
        walk_doubles::SetSettings(c.overlay, 0);
        ScopedImportPatch tick(nullptr, "kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&ChosenTick));
        REQUIRE(tick.patched());
        REQUIRE(walk.Run());
        if (c.submitted) {
            CheckEvents(Events({Submit(r + L"\\a.exe"), L"flush"}));
        } else {
            CheckEvents(Events({L"flush"}));
        }
    }
}

namespace {
// The walk's polls of the exit event and its listing fetches, counted.
HANDLE g_polledEvent = nullptr;
volatile LONG g_polls = 0;
volatile LONG g_fetches = 0;
using WaitFn = DWORD(WINAPI*)(HANDLE, DWORD);
using FindNextFn = BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW);
WaitFn g_realWait = nullptr;
FindNextFn g_realFindNext = nullptr;
DWORD WINAPI CountedWait(HANDLE handle, DWORD ms) {
    if (handle == g_polledEvent && ms == 0) InterlockedIncrement(&g_polls);
    return g_realWait(handle, ms);
}
BOOL WINAPI CountedFindNext(HANDLE search, LPWIN32_FIND_DATAW entry) {
    InterlockedIncrement(&g_fetches);
    return g_realFindNext(search, entry);
}
}  // namespace

TEST_CASE("a stop seen inside a level ends it after that one poll: no further entry is fetched or polled") {
    struct Case {
        const char* name;
        std::vector<std::wstring> tree;
        std::wstring stop_at;
        std::vector<std::wstring> events;  // relative to the root
        LONG polls;
        LONG fetches;
    } cases[] = {
        // Fetches: past "." and "..", then a.exe, polled and submitted, then
        // b.exe, polled (the stop seen) and fetched past; c, d, e are never polled.
        {"one level", {L"a.exe", L"b.exe", L"c.exe", L"d.exe", L"e.exe"}, L"a.exe", {L"submit a.exe", L"flush"}, 2, 4},
        // d1 polled; in it x.exe, then y.exe sees the stop; in the root f.exe sees it.
        {"two levels",
         {L"d1\\", L"d1\\x.exe", L"d1\\y.exe", L"d1\\z.exe", L"f.exe", L"g.exe", L"h.exe"},
         L"d1\\x.exe",
         {L"submit d1\\x.exe", L"flush", L"flush"},
         4,
         8},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Tree tree(c.tree);
        const std::wstring r = tree.root();
        Walk walk(r);
        walk_doubles::SetSettings(32768, kLongPause);
        Record().stopAtSubmit = r + L"\\" + c.stop_at;
        Record().stopEvent = walk.exitEvent();
        g_polledEvent = walk.exitEvent();
        g_polls = 0;
        g_fetches = 0;
        ScopedImportPatch wait(nullptr, "kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&CountedWait));
        ScopedImportPatch next(nullptr, "kernel32.dll", "FindNextFileW", reinterpret_cast<void*>(&CountedFindNext));
        g_realWait = reinterpret_cast<WaitFn>(wait.original());
        g_realFindNext = reinterpret_cast<FindNextFn>(next.original());
        REQUIRE(wait.patched());
        REQUIRE(next.patched());
        REQUIRE(walk.Run());
        std::vector<std::wstring> expected;
        for (const std::wstring& e : c.events) {
            expected.push_back(e.compare(0, 7, L"submit ") == 0 ? Submit(r + L"\\" + e.substr(7)) : e);
        }
        CheckEvents(expected);
        CHECK(g_polls == c.polls);
        CHECK(g_fetches == c.fetches);
    }
}

TEST_CASE("with Overlay 0 nothing is submitted and every directory still flushes") {
    Tree tree({L"a.txt", L"b\\", L"b\\c.dll", L"d.exe"});
    Walk walk(tree.root());
    walk_doubles::SetSettings(0, 0);  // IoIdle 0: files are skipped without a pause
    REQUIRE(walk.Run());
    CheckEvents(Events({L"flush", L"flush"}));
}

TEST_CASE("with Overlay 0 and IoIdle 10 each of three files costs a 1280 ms pause, then one flush") {
    Tree tree({L"a.txt", L"b.txt", L"c.txt"});
    Walk walk(tree.root());
    walk_doubles::SetSettings(0, 10);
    const DWORD began = GetTickCount();
    REQUIRE(walk.Run());
    const DWORD took = GetTickCount() - began;
    CheckEvents(Events({L"flush"}));
    // A lower bound only: a wait never ends before its time-out (tick granularity aside).
    CHECK(took >= 3 * 1280 - 3 * 20);
    CHECK(Record().settingsReads == 6);  // Overlay and IoIdle, read afresh for every file
}

TEST_CASE("a path with a trailing backslash gets no second one") {
    Tree tree({L"a.exe", L"s\\", L"s\\b.exe"});
    const std::wstring r = tree.root();
    Walk walk(r + L"\\");
    walk_doubles::SetSettings(32768, 0);
    REQUIRE(walk.Run());
    CheckEvents(Events({Submit(r + L"\\a.exe"), Submit(r + L"\\s\\b.exe"), L"flush", L"flush"}));
}

TEST_CASE("paths are bounded by 519 characters") {
    TempDir dir(L"walk-long");
    SUBCASE("a directory of 515 characters is listed, one of 516 lists nothing but still flushes") {
        const std::wstring fits = LongFolder(dir.path() + L"\\fits", 515);
        REQUIRE(fits.size() == 515);
        REQUIRE(WriteBytes(fits + L"\\a", "x"));  // 517 characters
        const std::wstring full = LongFolder(dir.path() + L"\\full", 516);
        WriteBytes(full + L"\\a", "x");
        {
            Walk walk(fits);
            walk_doubles::SetSettings(32768, 0);
            REQUIRE(walk.Run());
            CheckEvents(Events({Submit(fits + L"\\a"), L"flush"}));
        }
        Walk walk(full);
        walk_doubles::SetSettings(32768, 0);
        REQUIRE(walk.Run());
        CheckEvents(Events({L"flush"}));
    }
    SUBCASE("an entry whose child path would pass 519 characters is skipped") {
        const std::wstring folder = LongFolder(dir.path() + L"\\d", 505);
        REQUIRE(WriteBytes(folder + L"\\" + std::wstring(13, L'a'), "x"));  // 519: submitted
        WriteBytes(folder + L"\\" + std::wstring(14, L'b'), "x");  // 520: skipped
        CreateDirectoryW((folder + L"\\" + std::wstring(14, L'c')).c_str(), nullptr);  // 520: not walked
        WriteBytes(folder + L"\\zz", "x");  // the walk goes on after the skipped ones
        Walk walk(folder);
        walk_doubles::SetSettings(32768, 0);
        REQUIRE(walk.Run());
        CheckEvents(Events({Submit(folder + L"\\" + std::wstring(13, L'a')), Submit(folder + L"\\zz"), L"flush"}));
    }
}

TEST_CASE("a directory that cannot be listed runs its end step and its siblings are walked") {
    Tree tree({L"a\\", L"a\\x.exe", L"b\\", L"b\\y.exe", L"c.exe"});
    const std::wstring r = tree.root();
    // Held open without sharing, the directory cannot be opened for listing.
    HANDLE hold = CreateFileW((r + L"\\a").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    REQUIRE(hold != INVALID_HANDLE_VALUE);
    {
        Walk walk(r);
        walk_doubles::SetSettings(32768, 0);
        REQUIRE(walk.Run());
        CheckEvents(Events({L"flush", Submit(r + L"\\b\\y.exe"), L"flush", Submit(r + L"\\c.exe"), L"flush"}));
    }
    CloseHandle(hold);
    // A root that does not exist: nothing listed, one flush.
    Walk walk(r + L"\\missing");
    walk_doubles::SetSettings(32768, 0);
    REQUIRE(walk.Run());
    CheckEvents(Events({L"flush"}));
}

TEST_CASE("the exit event set during a pause ends every level") {
    Tree tree({L"d1\\", L"d1\\d2\\", L"d1\\d2\\x.txt", L"d1\\d2\\y.txt", L"d1\\z.txt", L"e\\", L"e\\w.txt", L"f.txt"});
    Walk walk(tree.root());
    walk_doubles::SetSettings(0, kLongPause);
    // The second settings read is IoIdle for x.txt: the walker is about to pause.
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Record().signalAtRead = 2;
    Record().readReached = reached;
    walk.Start();
    REQUIRE(WaitForSingleObject(reached, kWalkLimitMs) == WAIT_OBJECT_0);
    SetEvent(walk.exitEvent());
    REQUIRE(walk.Finished());
    CloseHandle(reached);
    // d2 ends at once; d1 and the root end at the poll for their next entry;
    // y.txt, z.txt, e and f.txt are never reached.
    CheckEvents(Events({L"flush", L"flush", L"flush"}));
    CHECK(Record().settingsReads == 2);
}

TEST_CASE("the exit event set while a subdirectory is walked: nothing further is entered or sampled") {
    Tree tree({L"d1\\", L"d1\\d2\\", L"d1\\d2\\x.exe", L"d1\\d2\\y.exe", L"d1\\z.exe", L"e\\", L"e\\w.exe", L"f.exe"});
    const std::wstring r = tree.root();
    Walk walk(r);
    walk_doubles::SetSettings(32768, kLongPause);
    Record().stopAtSubmit = r + L"\\d1\\d2\\x.exe";
    Record().stopEvent = walk.exitEvent();
    REQUIRE(walk.Run());
    CheckEvents(Events({Submit(r + L"\\d1\\d2\\x.exe"), L"flush", L"flush", L"flush"}));
}

TEST_CASE("without a wrapper nothing is walked or flushed; without an exit event only the flush runs") {
    Tree tree({L"a.exe", L"b\\", L"b\\c.exe"});
    {
        Walk walk(tree.root(), false, true);
        walk_doubles::SetSettings(32768, 0);
        REQUIRE(walk.Run());
        CheckEvents(Events({}));
        CHECK(Record().settingsReads == 0);
    }
    Walk walk(tree.root(), true, false);
    walk_doubles::SetSettings(32768, 0);
    REQUIRE(walk.Run());
    CheckEvents(Events({L"flush"}));
}

TEST_CASE("a directory link back onto the walk path is not entered; other links are walked") {
    // NTFS would hold junctions here; Wine 8 cannot make one (no
    // FSCTL_SET_REPARSE_POINT), but shows a Unix link to a directory as a
    // directory with FILE_ATTRIBUTE_REPARSE_POINT, as NTFS shows a junction.
    // In d: "self" leads to d, "up" to the root (both back onto the walk
    // path), "side" to e; in e: "back" leads to d, which is on the path only
    // when e was reached through d\side.
    Tree tree({L"a.exe", L"d\\", L"d\\b.exe", L"d\\z.exe", L"e\\", L"e\\c.exe"});
    const std::wstring r = tree.root();
    struct Link {
        const wchar_t* at;
        const wchar_t* to;
    } links[] = {{L"d\\self", L"d"}, {L"d\\up", L""}, {L"d\\side", L"e"}, {L"e\\back", L"d"}};
    for (const Link& l : links) {
        const std::wstring target = *l.to ? r + L"\\" + l.to : r;
        REQUIRE(RunUnix(L"/bin/ln -s \"" + Widen(UnixPath(target)) + L"\" \"" + Widen(UnixPath(r + L"\\" + l.at)) + L"\"",
                        r + L"\\" + l.at, true));
    }
    {
        Walk walk(r);
        walk_doubles::SetSettings(32768, 0);
        REQUIRE(walk.Run());
        // Each file once for each path that passes no link back onto itself;
        // each directory walked flushes once; the level goes on past a link not entered.
        CheckEvents(Events({Submit(r + L"\\a.exe"),
                            Submit(r + L"\\d\\b.exe"),
                            Submit(r + L"\\d\\side\\c.exe"), L"flush",  // d\side\back is d: not entered
                            Submit(r + L"\\d\\z.exe"), L"flush",
                            Submit(r + L"\\e\\back\\b.exe"),  // self, side and up lead back: not entered
                            Submit(r + L"\\e\\back\\z.exe"), L"flush",
                            Submit(r + L"\\e\\c.exe"), L"flush",
                            L"flush"}));
    }
    // The links go first, so that removing the tree does not follow them.
    for (const Link& l : links) {
        CHECK(RunUnix(L"/bin/rm \"" + Widen(UnixPath(r + L"\\" + l.at)) + L"\"", r + L"\\" + l.at, false));
    }
}

TEST_CASE("a link whose target cannot be read is not entered, leaves nothing open, and the level goes on") {
    Tree tree({L"a.exe", L"d\\", L"d\\b.exe", L"z.exe"});
    const std::wstring r = tree.root();
    const std::wstring link = r + L"\\l";
    REQUIRE(RunUnix(L"/bin/ln -s \"" + Widen(UnixPath(r + L"\\d")) + L"\" \"" + Widen(UnixPath(link)) + L"\"", link, true));
    REQUIRE(InstallCallFaults(nullptr));
    {
        // Read, the link leads to d once more.
        Walk walk(r);
        walk_doubles::SetSettings(32768, 0);
        REQUIRE(walk.Run());
        CheckEvents(Events({Submit(r + L"\\a.exe"), Submit(r + L"\\d\\b.exe"), L"flush", Submit(link + L"\\b.exe"),
                            L"flush", Submit(r + L"\\z.exe"), L"flush"}));
    }
    const int handles_before = OpenHandlesOfThisProcess();
    {
        Walk walk(r);
        walk_doubles::SetSettings(32768, 0);
        // The walk's first identity read is the link's target.
        ScopedCallFault fault(FaultedCall::kGetFileInformationByHandle, 1);
        REQUIRE(walk.Run());
        CHECK(CallFaultFired(FaultedCall::kGetFileInformationByHandle));
        CheckEvents(Events({Submit(r + L"\\a.exe"), Submit(r + L"\\d\\b.exe"), L"flush", Submit(r + L"\\z.exe"),
                            L"flush"}));
    }
    CHECK(OpenHandlesOfThisProcess() == handles_before);
    CHECK(RunUnix(L"/bin/rm \"" + Widen(UnixPath(link)) + L"\"", link, false));
}

TEST_CASE("a fan of links ends: each link target is entered once per walk, the folder after it is walked") {
    // D00 ... D19 each hold a file, and D00 ... D18 two links, x and y, to the
    // next: no link leads back onto the walk path, yet D19 lies at the end of
    // 2^19 paths. "zz" comes after the fan in the listing.
    constexpr int kFan = 20;
    std::vector<std::wstring> entries = {L"fan\\", L"zz\\", L"zz\\after.exe"};
    wchar_t name[16];
    for (int i = 0; i < kFan; ++i) {
        swprintf(name, 16, L"fan\\D%02d", i);
        entries.push_back(std::wstring(name) + L"\\");
        entries.push_back(std::wstring(name) + L"\\f.exe");
    }
    Tree tree(entries);
    const std::wstring r = tree.root();
    const std::wstring fan = r + L"\\fan";
    std::string links = "cd \"" + WineUnixName(fan) + "\" || exit 1\n";
    std::string unlinks = links;
    for (int i = 0; i + 1 < kFan; ++i) {
        char line[96];
        snprintf(line, sizeof line, "ln -s ../D%02d D%02d/x && ln -s ../D%02d D%02d/y\n", i + 1, i, i + 1, i);
        links += line;
        snprintf(line, sizeof line, "rm D%02d/x D%02d/y\n", i, i);
        unlinks += line;
    }
    const std::wstring last = fan + L"\\D18\\y";
    // The links go first, also when a check fails or only some were made, so
    // that removing the tree does not follow them.
    struct Unlink {
        const std::wstring& root;
        const std::string& script;
        const std::wstring& last;
        ~Unlink() { CHECK(RunUnixScript(root, script, last, false)); }
    } unlink{r, unlinks, last};
    REQUIRE(RunUnixScript(r, links, last, true));
    {
        Walk walk(r);
        walk_doubles::SetSettings(32768, 0);
        REQUIRE(walk.Run());
        std::vector<int> handedOn(kFan, 0);
        bool afterWalked = false;
        for (const std::wstring& e : Record().events) {
            if (e == Submit(r + L"\\zz\\after.exe")) afterWalked = true;
            const int d = e.compare(0, 7, L"submit ") == 0 ? FanDirectoryOf(e.substr(7), fan) : -1;
            if (d >= 0 && d < kFan) ++handedOn[d];
        }
        CHECK(afterWalked);
        // Once by its own path, and once more through the first link that leads to it.
        for (int i = 0; i < kFan; ++i) {
            CAPTURE(i);
            CHECK(handedOn[i] >= 1);
            CHECK(handedOn[i] <= 2);
        }
    }
}
