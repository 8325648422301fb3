// The work thread's schedules, seen in the log of a child program whose
// walker stands in for the real one (see schedule_child.cpp).
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {
struct ProductKeyWithLog {
    ProductKeyWithLog() {
        DeleteKeyTree(kProductKey);
        SetDword(kProductKey, L"SP_Log", 1);
    }
    ~ProductKeyWithLog() { DeleteKeyTree(kProductKey); }
};

struct ScheduleFixture {
    TempDir dir{L"schedule"};
    ScheduleFixture() {
        CopyFileW(BinPath(L"schedule_child.exe").c_str(), dir.file(L"schedule_child.exe").c_str(), FALSE);
        CreateDirectoryW(dir.file(L"log").c_str(), nullptr);
    }
    int Run(const char* mode) { return RunProcess(L"\"" + dir.file(L"schedule_child.exe") + L"\" " + Widen(mode)); }
    // The log's lines without their time stamps and line ends.
    std::vector<std::string> Lines() const {
        std::string bytes;
        ReadBytes(dir.file(L"log\\speedup.log"), &bytes);
        std::vector<std::string> lines;
        for (size_t at = 0; at < bytes.size();) {
            size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos) end = bytes.size();
            lines.push_back(bytes.substr(at + 22, end - at - 22));
            at = end + 2;
        }
        return lines;
    }
};

std::string WindowsDir() {
    wchar_t dir[MAX_PATH] = {};
    GetWindowsDirectoryW(dir, MAX_PATH);
    char narrow[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, dir, -1, narrow, sizeof(narrow), nullptr, nullptr);
    return narrow;
}

using Lines = std::vector<std::string>;

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

void CheckLines(const Lines& got, const Lines& expected) {
    CHECK(got.size() == expected.size());
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
        CAPTURE(i);
        CHECK(got[i] == expected[i]);
    }
}

const std::string kWalk = "walk " + WindowsDir();
const Lines kFirstStartStoppedInWalk = {"BeginWorkThread ...",
                                        "ScanThreadRoutine starting ...",
                                        "It's the first windows scan after install!",
                                        kWalk,
                                        "Start EndWorkThread...",
                                        "First scan end!",
                                        "Begin sleep about 12 hours!",
                                        "Got a exit signal!",
                                        "ScanThreadRoutine end!",
                                        "End EndWorkThread!"};
}  // namespace

TEST_CASE("each schedule of the work thread logs its steps in order, from BeginWorkThread to EndWorkThread") {
    ProductKeyWithLog key;
    const Lines firstStart = {"BeginWorkThread ...",
                              "ScanThreadRoutine starting ...",
                              "It's the first windows scan after install!",
                              kWalk,
                              "First scan end!",
                              "Begin sleep about 12 hours!",
                              "Sleep end!",
                              "Begin scan the Windows directory!",
                              kWalk,
                              "Scan end!",
                              "Begin scan the Windows directory!",
                              kWalk,
                              "Start EndWorkThread...",
                              "Scan end!",
                              "Got a exit signal!",
                              "ScanThreadRoutine end!",
                              "End EndWorkThread!"};
    struct Case {
        const char* mode;
        Lines expected;
    } cases[] = {
        // First start: a walk at once, a short TaskSleep, walks on; stopped in the third walk.
        {"first", firstStart},
        // TaskSleep 0: the next walk starts as soon as one ends.
        {"first-tasksleep0", firstStart},
        // StartupDelay 0: the delay's lines, then a walk at once.
        {"startup0",
         {"BeginWorkThread ...", "ScanThreadRoutine starting ...", "It's not the first windows scan after install!",
          "Delay about 20 minutes ...", "Delay End!", "Begin scan the Windows directory!", kWalk,
          "Start EndWorkThread...", "Scan end!", "Got a exit signal!", "ScanThreadRoutine end!",
          "End EndWorkThread!"}},
        // A Stop during the first walk: the rest of the first-start lines, then the exit.
        {"first-stop-in-walk", kFirstStartStoppedInWalk},
        // A second BeginWorkThread while the thread runs starts nothing.
        {"second-begin",
         {"BeginWorkThread ...", "ScanThreadRoutine starting ...", "It's the first windows scan after install!", kWalk,
          "BeginWorkThread ...", "Start EndWorkThread...", "First scan end!", "Begin sleep about 12 hours!",
          "Got a exit signal!", "ScanThreadRoutine end!", "End EndWorkThread!"}},
        {"end-unstarted", {"Start EndWorkThread...", "End EndWorkThread!"}},
        // Stop and Start on one service: a new thread walks at once again.
        {"stop-start", Join({kFirstStartStoppedInWalk, kFirstStartStoppedInWalk})},
        // A thread that ended by itself is not restarted until EndWorkThread.
        {"no-core",
         Join({{"BeginWorkThread ...", "ScanThreadRoutine starting ...", "Private Error!", "ScanThreadRoutine end!",
                "BeginWorkThread ...", "Start EndWorkThread...", "End EndWorkThread!"},
               kFirstStartStoppedInWalk})},
        {"no-service", {"ScanThreadRoutine starting ...", "Private Error!", "ScanThreadRoutine end!"}},
        // A walk deaf to the exit event is terminated after the grace time: no closing lines of its
        // own, and EndWorkThread says so.
        {"stuck-walk",
         {"BeginWorkThread ...", "ScanThreadRoutine starting ...", "It's the first windows scan after install!", kWalk,
          "Start EndWorkThread...", "ScanThreadRoutine terminated!", "End EndWorkThread!"}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.mode);
        ScheduleFixture fx;
        REQUIRE(fx.Run(c.mode) == 0);
        CheckLines(fx.Lines(), c.expected);
    }
}

TEST_CASE("a later start stopped during the start-up delay never walks") {
    ProductKeyWithLog key;
    ScheduleFixture fx;
    REQUIRE(fx.Run("later-stop-in-delay") == 0);
    // Where EndWorkThread's own lines fall among the thread's depends on when
    // the thread got going; the thread's lines are fixed.
    Lines thread;
    int endLines = 0;
    for (const std::string& line : fx.Lines()) {
        if (line == "Start EndWorkThread..." || line == "End EndWorkThread!") {
            ++endLines;
        } else {
            thread.push_back(line);
        }
    }
    CHECK(endLines == 2);
    CheckLines(thread, {"BeginWorkThread ...", "ScanThreadRoutine starting ...",
                        "It's not the first windows scan after install!", "Delay about 20 minutes ...",
                        "Got a exit signal!", "ScanThreadRoutine end!"});
}
