// CSpeedupPolicy in a child program of its own folder, beside its own
// speedup.ini. Most scenarios step the watcher's poll by hand; one waits for
// the real 30-second poll.
#include <doctest/doctest.h>

#include <map>
#include <string>

#include "test_support.h"

using namespace testing_support;

namespace {
// These are the values a policy shows for keys the ini file leaves out. The names are the suffixes
// that the child's PutSettings writes after its prefix, so one map serves every stage of a report.
// The numbers appear again as fallbacks in the GetPrivateProfileIntW test below, so the two places
// must change together.
const std::map<std::string, unsigned long> kDefaults = {
    {"overlay", 0}, {"startup", 1200000}, {"tasksleep", 43200000}, {"ioidle", 10}};

constexpr wchar_t kChild[] = L"policy_child.exe";

// A test makes the fixture, writes speedup.ini if the scenario needs one, and then calls Run,
// which fills out for the checks. WriteIni has to come before Run, because the child reads the
// file while Run waits for its exit code.
struct PolicyFixture {
    TempDir dir{L"policy"};
    // Where the child's speedup.ini is: beside it, or in a folder under the
    // root of C: where the child reports a path of the length asked for as
    // its own, whatever the checkout's path. Its report is always beside it.
    std::wstring root;
    std::wstring folder;
    std::map<std::string, std::string> out;
    explicit PolicyFixture(size_t exe_path_length = 0) : folder(dir.path()) {
        REQUIRE(CopyFileW(BinPath(kChild).c_str(), dir.file(kChild).c_str(), FALSE));
        if (exe_path_length == 0) return;
        root = L"C:\\speedup-policy-" + std::to_wstring(GetCurrentProcessId());
        folder = root + L"\\";
        // The folder takes what is left of the wanted length after the separator and the file
        // name. For 260 that is 260 - 1 - 16 = 243 characters, padded with p behind the root. The
        // ini path beside it then has 243 + 1 + 11 = 255 characters, still below MAX_PATH. A
        // length too small to hold the root would cut the root's own name.
        folder.resize(exe_path_length - 1 - (sizeof(kChild) / sizeof(wchar_t) - 1), L'p');
        // CreateDirectoryW makes one level at a time, so the root must exist before the long
        // folder.
        REQUIRE(CreateDirectoryW(root.c_str(), nullptr));
        REQUIRE(CreateDirectoryW(folder.c_str(), nullptr));
        REQUIRE(File(kChild).size() == exe_path_length);
    }
    ~PolicyFixture() {
        // An empty root means that only dir was used and there is no extra tree to remove.
        if (!root.empty()) RemoveTree(root);
    }
    std::wstring File(const wchar_t* name) const { return folder + L"\\" + name; }
    std::wstring Ini() const { return File(L"speedup.ini"); }
    void WriteIni(const std::string& text) const { REQUIRE(WriteBytes(Ini(), text)); }

    // Runs one scenario and reads the child's "key=value" lines.
    void Run(const char* scenario) {
        // The second argument is the path the child reports as its own. It goes without quotes
        // because the root, the padding and the file name hold no blanks.
        const std::wstring reported = root.empty() ? L"" : L" " + File(kChild);
        // The child returns 0 only after a known scenario has run and its report was saved; a
        // scenario name it does not know gives 100.
        REQUIRE(RunProcess(L"\"" + dir.file(kChild) + L"\" " + Widen(scenario) + reported, 90000) == 0);
        std::string text;
        REQUIRE(ReadBytes(dir.file(L"policy_out.txt"), &text));
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t end = text.find('\n', pos);
            // On a last line without a newline end is npos, and the huge count makes substr take
            // the rest of the text. The position update below then ends the loop.
            const std::string line = text.substr(pos, end - pos);
            const size_t eq = line.find('=');
            // A key written twice keeps its last value. Splitting at the first equals sign leaves
            // later ones in the value.
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
            pos = end == std::string::npos ? text.size() : end + 1;
        }
    }
    unsigned long Value(const std::string& key) const {
        const auto it = out.find(key);
        // A missing key ends the test here. Without this, a line the child never wrote could not
        // be told from the 0 that CheckHoldsNothing looks for.
        REQUIRE_MESSAGE(it != out.end(), key);
        return strtoul(it->second.c_str(), nullptr, 10);
    }
    void CheckSettings(const std::string& prefix, const std::map<std::string, unsigned long>& expected) const {
        // Only the keys in expected are compared, so the read counter under the same prefix needs
        // its own check.
        for (const auto& kv : expected) {
            const std::string key = prefix + "." + kv.first;
            INFO(key);
            CHECK(Value(prefix + "." + kv.first) == kv.second);
        }
    }
    // Holds nothing: no path, no event, no thread, not initialized.
    void CheckHoldsNothing(const std::string& prefix) const {
        for (const char* field : {"initialized", "path", "event", "thread"}) {
            const std::string key = prefix + "." + field;
            INFO(key);
            CHECK(Value(prefix + "." + field) == 0);
        }
    }
};

// Overlays the given values on the defaults: With({{"overlay", 5}}) still expects startup 1200000,
// tasksleep 43200000 and ioidle 10. A check against the result therefore also covers the keys a
// file does not mention.
std::map<std::string, unsigned long> With(std::map<std::string, unsigned long> values) {
    std::map<std::string, unsigned long> all = kDefaults;
    for (const auto& kv : values) all[kv.first] = kv.second;
    return all;
}
}  // namespace

TEST_CASE("settings read at Initialize: defaults, a single key, all keys") {
    struct Case {
        const char* name;
        const char* ini;  // null: no file
        std::map<std::string, unsigned long> expected;
        size_t exe_path_length = 0;  // 0: the child in a folder of the bin folder
    } cases[] = {
        {"no file", nullptr, kDefaults},
        {"only TaskSleep", "[Performance]\r\nTaskSleep=5000\r\n", With({{"tasksleep", 5000}})},
        {"all four", "[Performance]\r\nOverlay=100000\r\nStartupDelay=1\r\nTaskSleep=2\r\nIoIdle=0\r\n",
         {{"overlay", 100000}, {"startup", 1}, {"tasksleep", 2}, {"ioidle", 0}}},
        {"another section only", "[Other]\r\nOverlay=9\r\n", kDefaults},
        // GetModuleFileNameW fills all 260 characters and no terminator; the
        // buffer's 261st, zero-filled, ends the path.
        {"all four, beside a host executable whose path has 260 characters",
         "[Performance]\r\nOverlay=7\r\nStartupDelay=6\r\nTaskSleep=5\r\nIoIdle=4\r\n",
         {{"overlay", 7}, {"startup", 6}, {"tasksleep", 5}, {"ioidle", 4}}, 260},
    };
    for (const Case& c : cases) {
        INFO(std::string(c.name));
        // Each case gets its own fixture, so no report line from an earlier case can satisfy a
        // check.
        PolicyFixture fx(c.exe_path_length);
        if (c.ini) fx.WriteIni(c.ini);
        fx.Run("read");
        CHECK(fx.Value("init") == 1);
        CHECK(fx.Value("path.beside") == 1);
        CHECK(fx.Value("first.initialized") == 1);
        CHECK(fx.Value("first.thread") == 1);
        fx.CheckSettings("read", c.expected);
        // A second Initialize keeps the running watcher; Uninitialize twice is harmless.
        CHECK(fx.Value("init.again") == 1);
        CHECK(fx.Value("again.same") == 1);
        // The child counts calls of _beginthreadex through its patched import, so 1 after two
        // Initialize calls means the second started no thread.
        CHECK(fx.Value("threads") == 1);
        fx.CheckHoldsNothing("uninit");
        fx.CheckHoldsNothing("uninit.again");
        fx.CheckSettings("after", c.expected);
    }
}

TEST_CASE("values that are not plain numbers are taken as GetPrivateProfileIntW gives them") {
    const char* values[] = {"abc", "-5", "4294967295", "4294967296", "99999999999999999999", "0x10", "12abc",
                            " 42 ", "", "+7", "-2147483649"};
    for (const char* v : values) {
        INFO(std::string(v));
        PolicyFixture fx;
        const std::string text = std::string("[Performance]\r\nOverlay=") + v + "\r\nStartupDelay=" + v +
                                 "\r\nTaskSleep=" + v + "\r\nIoIdle=" + v + "\r\n";
        fx.WriteIni(text);
        const std::wstring ini = fx.Ini();
        // The expected numbers come from the same API on the same file, so the test states no
        // conversion rules of its own. They stay valid during the run because the read scenario
        // does not write the file.
        const std::map<std::string, unsigned long> expected = {
            {"overlay", GetPrivateProfileIntW(L"Performance", L"Overlay", 0, ini.c_str())},
            {"startup", GetPrivateProfileIntW(L"Performance", L"StartupDelay", 1200000, ini.c_str())},
            {"tasksleep", GetPrivateProfileIntW(L"Performance", L"TaskSleep", 43200000, ini.c_str())},
            {"ioidle", GetPrivateProfileIntW(L"Performance", L"IoIdle", 10, ini.c_str())},
        };
        fx.Run("read");
        CHECK(fx.Value("init") == 1);
        fx.CheckSettings("read", expected);
    }
}

TEST_CASE("Uninitialize without Initialize releases nothing and keeps the defaults") {
    PolicyFixture fx;
    fx.Run("uninit-only");
    fx.CheckHoldsNothing("uninit");
    fx.CheckSettings("after", kDefaults);
}

TEST_CASE("the watcher reloads speedup.ini at the poll after it appears or its last-write time changes, and only then") {
    PolicyFixture fx;
    fx.Run("watch");
    CHECK(fx.Value("init") == 1);
    CHECK(fx.Value("ready") == 1);
    fx.CheckSettings("start", kDefaults);
    CHECK(fx.Value("start.reads") == 4);

    SUBCASE("a missing file is no change") {
        CHECK(fx.Value("poll.absent") == 1);
        CHECK(fx.Value("absent.reads") == 4);
    }
    SUBCASE("a file created later is read at the next poll") {
        CHECK(fx.Value("poll.created") == 1);
        CHECK(fx.Value("created.reads") == 8);
        fx.CheckSettings("created", With({{"overlay", 5}}));
    }
    SUBCASE("no reload while the times stay, nor for the last-access time alone") {
        CHECK(fx.Value("unchanged.reads") == 8);
        CHECK(fx.Value("poll.accessed") == 1);
        CHECK(fx.Value("accessed.reads") == 8);
    }
    SUBCASE("a new last-write time reloads every key") {
        CHECK(fx.Value("saved.reads") == 12);
        fx.CheckSettings("saved", With({{"overlay", 6}, {"ioidle", 3}}));
    }
    SUBCASE("deleting the file keeps the values") {
        CHECK(fx.Value("poll.deleted") == 1);
        CHECK(fx.Value("deleted.reads") == 12);
        fx.CheckSettings("deleted", With({{"overlay", 6}, {"ioidle", 3}}));
    }
    SUBCASE("Uninitialize ends the watcher with exit code 0") {
        fx.CheckHoldsNothing("uninit");
        CHECK(fx.Value("watcher.ended") == 1);
        CHECK(fx.Value("watcher.exit") == 0);
    }
}

TEST_CASE("the first poll re-reads a file that was there at Initialize, unchanged") {
    PolicyFixture fx;
    fx.WriteIni("[Performance]\r\nOverlay=3\r\n");
    fx.Run("watch-existing");
    CHECK(fx.Value("ready") == 1);
    CHECK(fx.Value("start.reads") == 4);
    CHECK(fx.Value("first.reads") == 8);
    // The first poll raised the counter from 4 to 8; the second finds the same times and adds
    // nothing.
    CHECK(fx.Value("second.reads") == 8);
    fx.CheckSettings("second", With({{"overlay", 3}}));
}

TEST_CASE("a watcher that does not end within 1000 ms is terminated with exit code 1") {
    PolicyFixture fx;
    // The child parks the watcher on an event that is never set, so signalling the stop event
    // cannot wake it.
    fx.Run("stuck");
    CHECK(fx.Value("init") == 1);
    fx.CheckHoldsNothing("uninit");
    CHECK(fx.Value("watcher.ended") == 1);
    CHECK(fx.Value("watcher.exit") == 1);
}

TEST_CASE("Initialize fails cleanly when its stop event or its thread cannot be made") {
    SUBCASE("no stop event: nothing read, nothing started") {
        PolicyFixture fx;
        fx.WriteIni("[Performance]\r\nOverlay=9\r\n");
        fx.Run("no-event");
        CHECK(fx.Value("init") == 0);
        fx.CheckHoldsNothing("failed");
        CHECK(fx.Value("threads") == 0);
        // The file says 9, so an overlay of 0 shows that it was not read before the failure.
        fx.CheckSettings("failed", kDefaults);
    }
    SUBCASE("no thread: the event is closed again, the settings stay as read") {
        PolicyFixture fx;
        fx.WriteIni("[Performance]\r\nOverlay=9\r\n");
        fx.Run("no-thread");
        CHECK(fx.Value("init") == 0);
        fx.CheckHoldsNothing("failed");
        // The child remembers the last event made through its patched import, which is the
        // policy's, and asks whether that handle is still open.
        CHECK(fx.Value("event.open") == 0);
        // Here 9 is expected, as the settings are read before the thread is started.
        fx.CheckSettings("failed", With({{"overlay", 9}}));
    }
}

TEST_CASE("a file saved after Initialize is read at the real 30-second poll") {
    PolicyFixture fx;
    fx.WriteIni("[Performance]\r\nOverlay=1\r\n");
    fx.Run("real-poll");
    fx.CheckSettings("start", With({{"overlay", 1}}));
    // The polled settings mean nothing without a reload, so the test stops here if the 45-second
    // wait ran out.
    REQUIRE(fx.Value("reloaded") == 1);
    MESSAGE("reloaded after " << fx.Value("seconds") << " s");
    fx.CheckSettings("polled", With({{"overlay", 2}, {"tasksleep", 7000}}));
}
