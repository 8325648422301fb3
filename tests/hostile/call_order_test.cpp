// Every order of up to four of Initialize, Start, Stop and Uninitialize, at
// once and with the later calls made while the walk is under way, then the
// last Release, DllCanUnloadNow and FreeLibrary, in one host process that
// loads the module afresh for each order. After each: no thread left, the
// module and the checker module unloaded, a remove_proc_id for every
// add_proc_id, and the work thread ended by itself.
#include <doctest/doctest.h>

#include <map>
#include <string>

#include "hostile_folder.h"
#include "test_support.h"

using namespace testing_support;

TEST_CASE("every order of up to four host calls leaves no thread, no module and no registration behind") {
    std::map<std::string, std::string> r = RunSeeded(L"orders", "SPEEDUP_ORDER_SEED");
    CAPTURE(r["running"]);  // the order a host that did not end was at
    CHECK(r["exit"] == "0");
    CHECK(r["orders_run"] == r["orders_in_all"]);
    CHECK(r["failed_orders"] == "0");
    for (const auto& entry : r) {
        if (entry.first.compare(0, 7, "failed.") == 0) MESSAGE(entry.second);
    }
    MESSAGE(r["orders_run"] << " orders");
}
