#pragma once
// Cycles per byte of a one-shot MD5 function, measured the same way by both
// programs of the MD5 bench: the module's code, 32-bit under Wine, and
// OpenSSL's MD5(), natively.
//
// rdtsc counts ticks of the time-stamp counter, which runs at a fixed rate
// (constant_tsc), not at the core's clock, which rises and falls with load.
// The limit of MD5's serial chain is in core cycles, so each sample of a digest
// is paired with a chain of dependent register adds, one per core cycle on every
// current x86 core: its adds per tick convert ticks to core cycles.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <x86intrin.h>

#include <algorithm>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace md5_timing {

typedef void (*DigestFn)(const uint8_t* data, size_t length, uint8_t digest[16]);

const int kSizeCount = 3;
const size_t kSizes[kSizeCount] = {64, 4096, 2097152};
const size_t kBytesPerSample = 2097152;  // many calls of the small sizes per sample
const int kRounds = 15;                  // samples of each size per process
const int kChains = 4;                   // per conversion, the best taken
const uint32_t kChainPasses = 5000;      // of 100 adds each: half a million core cycles
const double kClockTolerance = 0.02;     // conversions before and after a sample that agree
const int kAttempts = 5;                 // of a sample whose conversions disagree, the last kept
const double kSerialChainCyclesPerStep = 4.75;

// lfence keeps rdtsc from running ahead of or behind the timed code (written
// out: the module's 32-bit target does not enable SSE2's intrinsics).
inline uint64_t Ticks() {
    __asm__ volatile("lfence" ::: "memory");
    const uint64_t ticks = __rdtsc();
    __asm__ volatile("lfence" ::: "memory");
    return ticks;
}

inline double WallSeconds() {
#ifdef _WIN32
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

// Core cycles per tick: 100 dependent adds of a register per pass (no
// immediate, which some cores fold at renaming); the loop's counter is a chain
// of its own that runs alongside.
inline double AddChainCyclesPerTick(uint32_t passes) {
    uint32_t x = 0;
    const uint32_t one = 1;
    const uint64_t start = Ticks();
    __asm__ volatile("1:\n\t.rept 100\n\taddl %2, %0\n\t.endr\n\tdecl %1\n\tjnz 1b"
                     : "+r"(x), "+r"(passes)
                     : "r"(one)
                     : "cc");
    const uint64_t ticks = Ticks() - start;
    return static_cast<double>(x) / static_cast<double>(ticks);  // x counts the adds
}

// The best of a few short chains: an interruption only lowers a chain's
// figure, and would make the digest that it converts look faster.
inline double CoreCyclesPerTick() {
    double best = 0;
    for (int i = 0; i < kChains; ++i) best = std::max(best, AddChainCyclesPerTick(kChainPasses));
    return best;
}

// The core's clock moved during a sample when the conversions before and
// after it differ: neither converts the sample, which is taken again.
inline bool ClockHeld(double before, double after) {
    return std::max(before, after) - std::min(before, after) <= kClockTolerance * std::max(before, after);
}

// The fewest core cycles per byte the serial chain allows for a message of
// this size: 64 steps per block, padding and length included.
inline double SerialChainLimit(size_t size) {
    const size_t blocks = (size + 8) / 64 + 1;
    return static_cast<double>(blocks) * 64 * kSerialChainCyclesPerStep / static_cast<double>(size);
}

inline double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

struct SizeFigures {
    size_t size;
    double min_cpb;     // core cycles per byte
    double median_cpb;
    uint8_t digest[16];
};

struct Figures {
    double tsc_hz;
    double core_per_tick_min, core_per_tick_median, core_per_tick_max;
    int repeats;  // samples taken again because the clock moved during them
    SizeFigures sizes[kSizeCount];
};

// The same bytes on both sides: a linear congruential sequence seeded by the size.
inline std::vector<uint8_t> Buffer(size_t size) {
    std::vector<uint8_t> buffer(size);
    unsigned seed = static_cast<unsigned>(size);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    return buffer;
}

// kRounds samples of every size, the sizes in rotating order; each sample is
// timed in ticks and converted with the mean of the chains just before and
// after it, and taken again (up to kAttempts in all) when those two disagree.
inline Figures Measure(DigestFn digest) {
    Figures figures = {};
    std::vector<std::vector<uint8_t>> buffers;
    for (size_t size : kSizes) buffers.push_back(Buffer(size));
    std::vector<double> cpb[kSizeCount], ratios;
    uint8_t out[16];
    for (int s = 0; s < kSizeCount; ++s) digest(buffers[s].data(), kSizes[s], figures.sizes[s].digest);
    const double wall_start = WallSeconds();
    const uint64_t tick_start = Ticks();
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kSizeCount; ++k) {
            const int s = (round + k) % kSizeCount;
            const size_t calls = kBytesPerSample / kSizes[s];
            for (int attempt = 1;; ++attempt) {
                const double before = CoreCyclesPerTick();
                const uint64_t start = Ticks();
                for (size_t call = 0; call < calls; ++call) digest(buffers[s].data(), kSizes[s], out);
                const uint64_t ticks = Ticks() - start;
                const double after = CoreCyclesPerTick();
                if (!ClockHeld(before, after) && attempt < kAttempts) {
                    ++figures.repeats;
                    continue;
                }
                const double ratio = (before + after) / 2;
                ratios.push_back(ratio);
                cpb[s].push_back(static_cast<double>(ticks) * ratio / static_cast<double>(calls * kSizes[s]));
                break;
            }
        }
    }
    figures.tsc_hz = static_cast<double>(Ticks() - tick_start) / (WallSeconds() - wall_start);
    figures.core_per_tick_min = Percentile(ratios, 0);
    figures.core_per_tick_median = Percentile(ratios, 0.5);
    figures.core_per_tick_max = Percentile(ratios, 1);
    for (int s = 0; s < kSizeCount; ++s) {
        figures.sizes[s].size = kSizes[s];
        figures.sizes[s].min_cpb = Percentile(cpb[s], 0);
        figures.sizes[s].median_cpb = Percentile(cpb[s], 0.5);
    }
    return figures;
}

// One line per figure, read back by the native program from the Wine one.
inline void PrintFigures(FILE* out, const Figures& figures) {
    fprintf(out, "clock %.0f %.4f %.4f %.4f %d\n", figures.tsc_hz, figures.core_per_tick_min,
            figures.core_per_tick_median, figures.core_per_tick_max, figures.repeats);
    for (const SizeFigures& size : figures.sizes) {
        fprintf(out, "size %lu %.4f %.4f ", static_cast<unsigned long>(size.size), size.min_cpb, size.median_cpb);
        for (uint8_t b : size.digest) fprintf(out, "%02x", b);
        fprintf(out, "\n");
    }
}

}  // namespace md5_timing
