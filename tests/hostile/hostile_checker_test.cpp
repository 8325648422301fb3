// A hostile checker against the whole module: seeded random verdicts on some
// hundred path forms (devices, UNC, relative, prefixed, streams, patterns,
// trailing dots and spaces, 255 to 261 characters, buffers ending at a guard
// page, null and empty), with random codes and digests, from three threads of
// the checker and inside CheckFile, Flush and Commit, through Stop,
// Uninitialize and the last Release. The seed is printed;
// SPEEDUP_HOSTILE_SEED=N runs that one again.
#include <doctest/doctest.h>

#include <map>
#include <string>

#include "hostile_folder.h"
#include "test_support.h"

using namespace testing_support;

namespace {
void Show(const std::map<std::string, std::string>& r, const std::string& prefix) {
    for (const auto& entry : r) {
        if (entry.first.compare(0, prefix.size(), prefix) == 0) MESSAGE(entry.first << "=" << entry.second);
    }
}
}  // namespace

TEST_CASE("a hostile checker: no crash or hang, the work thread ends by itself, no wrong record, nothing outside the tree") {
    unsigned seed = 0;
    std::map<std::string, std::string> r = RunSeeded(L"checker", "SPEEDUP_HOSTILE_SEED", &seed);
    CAPTURE(seed);
    CHECK(r["exit"] == "0");  // -1: the host did not end within three minutes
    CHECK(r["ground_ready"] == "1");
    Show(r, "skipped");
    for (int cycle = 1; cycle <= 5; ++cycle) {
        const std::string key = "cycle." + std::to_string(cycle) + ".";
        CAPTURE(r[key + "ending"]);
        CHECK(r[key + "step"] == "done");
        CHECK(r[key + "init"] == "00000000");
        CHECK(r[key + "answering"] == "1");  // the burst, or the walk, was under way at the ending
        CHECK(r[key + "work_thread"] == "clean");
        CHECK(r[key + "work_exit"] == "0");
        CHECK(r[key + "join_timeouts"] == "0");
        CHECK(r[key + "left"] == "nothing");
        MESSAGE(key << "verdicts before the ending=" << r[key + "before_ending"] << " in all=" << r[key + "delivered"]
                    << " pipe lines=" << r[key + "pipe_lines"]);
    }
    CHECK(r["big_bursts"] == "4");
    CHECK(r["null_path_lines"] == "0");  // a verdict without a path is neither logged nor sent
    CHECK(r["lists"] == r["lists_freed"]);
    CHECK(r["wrong_records"] == "0");
    Show(r, "wrong.");
    CHECK(r["decoys_changed"] == "0");
    Show(r, "decoy.");
    CHECK(r["outside_changed"] == "0");
    Show(r, "outside.");
    MESSAGE("records in the tree at the end: " << r["records"]);
}
