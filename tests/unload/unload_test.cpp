// A host may release its service object and free the module after any
// sequence of calls, since DllCanUnloadNow always answers S_OK. Each row runs
// a copy of unload_host in a folder of its own, all rows side by side: every
// host must outlive the settings watcher's 30-second poll with no thread of
// the module left, and the log must hold the lines of the calls it made.
#include <doctest/doctest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "staged_child.h"
#include "test_support.h"

using namespace testing_support;

namespace {
// Lines of the work thread, whose place among the host's lines is the
// scheduler's choice.
const char* const kWorkThreadLines[] = {"ScanThreadRoutine starting ...",
                                        "It's not the first windows scan after install!",
                                        "Delay about 20 minutes ...", "Got a exit signal!", "ScanThreadRoutine end!"};

std::vector<std::string> HostThreadLines(std::vector<std::string> lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return std::find(std::begin(kWorkThreadLines), std::end(kWorkThreadLines), line) !=
                                          std::end(kWorkThreadLines);
                               }),
                lines.end());
    return lines;
}

const std::vector<std::string> kUp = {"BeginApcThread OK!", "m_pChecker->Init OK!", "Speedup Initialized OK!"};
const std::vector<std::string> kStart = {"BeginWorkThread ..."};
const std::vector<std::string> kEndWork = {"Start EndWorkThread...", "End EndWorkThread!"};
const std::vector<std::string> kUninitBegin = {"Speedup begin uninitialize..."};
const std::vector<std::string> kUninitEnd = {"Speedup end uninitialize!"};

// One line of text, so that a failing check prints the lines.
std::string Listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "|";
    return text;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Row {
    const char* name;
    const wchar_t* calls;
    bool ipc_module;  // dorazi2.dll staged
    std::vector<std::string> lines;  // the host thread's log lines, exactly
};

struct Running {
    const Row* row;
    std::unique_ptr<StagedChild> child;
    std::unique_ptr<Background> host;
};
}  // namespace

TEST_CASE("a host frees the module after any sequence of calls: it survives the watcher's poll, no thread is left") {
    DeleteKeyTree(kProductKey);
    SetDword(kProductKey, L"SP_Log", 1);
    const Row rows[] = {
        {"Initialize, Start, Stop, Uninitialize: the host's order", L"init start stop uninit", true,
         Joined({kUp, kStart, kEndWork, kUninitBegin, kUninitEnd})},
        {"no call", L"", true, {}},
        {"Initialize alone", L"init", true, Joined({kUp, kUninitBegin, kUninitEnd})},
        {"Initialize, Start", L"init start", true, Joined({kUp, kStart, kUninitBegin, kEndWork, kUninitEnd})},
        {"Initialize, Start, Uninitialize without Stop", L"init start uninit", true,
         Joined({kUp, kStart, kUninitBegin, kEndWork, kUninitEnd})},
        {"Initialize, Uninitialize", L"init uninit", true, Joined({kUp, kUninitBegin, kUninitEnd})},
        {"Initialize, Start, Stop without Uninitialize", L"init start stop", true,
         Joined({kUp, kStart, kEndWork, kUninitBegin, kUninitEnd})},
        {"a failed Initialize (no dorazi2.dll)", L"init", false,
         {"Load IPC module failed!", "IPC Module Initialize failed!"}},
        {"a failed Initialize, then Start and Stop", L"init start stop", false,
         {"Load IPC module failed!", "IPC Module Initialize failed!"}},
    };
    std::vector<Running> running;
    for (const Row& row : rows) {
        Running run{&row, std::unique_ptr<StagedChild>(new StagedChild(L"unload", L"unload_host.exe")), nullptr};
        for (const wchar_t* file : {L"speedup.dll", L"qor.dll", L"MOXRep.DLL"}) REQUIRE(run.child->Stage(file));
        if (row.ipc_module) REQUIRE(run.child->Stage(L"dorazi2.dll"));
        REQUIRE(run.child->MakeLogFolder());
        run.host.reset(new Background(L"\"" + run.child->exe + L"\" " + row.calls, run.child->dir.file(L"out.txt")));
        REQUIRE(run.host->running());
        running.push_back(std::move(run));
    }
    for (Running& run : running) {
        CAPTURE(std::string(run.row->name));
        REQUIRE(run.host->WaitForExit(120000));
        CHECK(run.host->ExitCode() == 0);
        std::map<std::string, std::string> r = ReadReport(run.child->dir.file(L"report.txt"));
        CHECK(r["survived"] == "1");
        CHECK(r["release"] == "0");
        CHECK(r["can_unload"] == "00000000");
        CHECK(r["freed"] == "1");
        CHECK(r["speedup_loaded"] == "0");
        CHECK(r["threads_left"] == "0");
        CHECK(r["threads_at_end"] == "0");
        CHECK(Listed(HostThreadLines(run.child->Lines())) == Listed(run.row->lines));
    }
    DeleteKeyTree(kProductKey);
}
