// The lifecycle soak, short form: a host-like program in a staged install
// folder runs whole lifecycles of speedup.dll against the stand-ins, with the
// monitor service running, and checks each cycle for what it leaves behind.
#include <doctest/doctest.h>

#include <map>
#include <string>

#include "host_fixture.h"
#include "soak_folder.h"
#include "test_support.h"

using namespace testing_support;

TEST_CASE("twenty lifecycles, each with a short walk: nothing left open or running, every log line there") {
    DeleteKeyTree(kProductKey);
    Monitor monitor;
    REQUIRE(monitor.ready_ok());
    SoakFolder folder;
    REQUIRE(folder.staged());
    std::map<std::string, std::string> r = folder.Run(L"soak 20", 240000);
    DeleteKeyTree(kProductKey);
    CHECK(r["exit"] == "0");
    CHECK(r["loaded"] == "1");
    CHECK(r["cycles"] == "20");
    CHECK(r["cycle.1.init"] == "00000000");
    CHECK(r["cycle.1.verdict_seen"] == "1");  // the walk reached the checker and a verdict came back
    CHECK(r["cycle.1.threads_left"] == "0");
    CHECK(r["handle_growth_cycles"] == "0");
    CHECK(r["thread_growth_cycles"] == "0");
    CHECK(r["incomplete_log_cycles"] == "0");
    CHECK(r["terminated_cycles"] == "0");  // the work thread always ended by itself within the grace
    CHECK(r["no_verdict_cycles"] == "0");
    CHECK(r["failed_cycles"] == "0");
    for (const auto& entry : r) {
        if (entry.first.compare(0, 6, "cycle.") == 0) MESSAGE(entry.first << "=" << entry.second);
    }
    // Every cycle registered the host with the monitor and withdrew it again.
    const std::string log = monitor.Log();
    size_t adds = 0, removes = 0;
    for (size_t at = log.find("add_proc_id "); at != std::string::npos; at = log.find("add_proc_id ", at + 1)) ++adds;
    for (size_t at = log.find("remove_proc_id "); at != std::string::npos; at = log.find("remove_proc_id ", at + 1))
        ++removes;
    CHECK(adds == 20);
    CHECK(removes == 20);
}

TEST_CASE("a hundred loads and unloads of each module leave no handle") {
    SoakFolder folder;
    REQUIRE(folder.staged());
    for (const wchar_t* module : {L"MOXRep.DLL", L"speedup.dll", L"dorazi2.dll", L"qor.dll"}) {
        CAPTURE(Narrow(module));
        std::map<std::string, std::string> r = folder.Run(std::wstring(L"load-unload 100 ") + module);
        CHECK(r["exit"] == "0");
        CHECK(r["loaded"] == "100");
        CHECK(r["probe_growth"] == "0");
        CHECK(r["after"] == r["before"]);
    }
}
