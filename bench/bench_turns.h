#pragma once
// The sides a Windows-side benchmark times in turns, each round in a rotating
// order, so that no side always runs first or after the same one.
#include <functional>
#include <vector>

#include "bench_clock.h"

namespace bench {

struct Side {
    std::function<bool()> prepare;  // untimed, before each run
    std::function<bool()> run;
    std::function<bool()> check;  // untimed, after each run
    std::vector<double> seconds;
};

inline bool CallStep(const std::function<bool()>& step) { return !step || step(); }

// One untimed warm-up of each side, then the rounds; false when a step failed.
inline bool Alternate(Side* sides, size_t count, int rounds) {
    bool ok = true;
    for (size_t k = 0; k < count; ++k) {
        Side& side = sides[k];
        ok = CallStep(side.prepare) && side.run() && CallStep(side.check) && ok;
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < count; ++k) {
            Side& side = sides[(round + k) % count];
            if (!CallStep(side.prepare)) ok = false;
            const double start = Now();
            if (!side.run()) ok = false;
            side.seconds.push_back(Now() - start);
            if (!CallStep(side.check)) ok = false;
        }
    }
    return ok;
}

inline bool Alternate(std::vector<Side>& sides, int rounds) { return Alternate(sides.data(), sides.size(), rounds); }

}  // namespace bench
