// The module's MD5 as it ships (bench/md5_bench.cpp: 32-bit, under Wine)
// against OpenSSL's MD5(), natively, in one run: the two sides take turns, a
// process each, in alternating order, and each measures every size in
// rotating order (bench/md5_timing.h). Prints core cycles per byte beside the
// limit of MD5's serial chain and the speed ratio.
//
//   md5_bench WINE_EXEC MD5_BENCH_EXE [TURNS]   (9 turns unless told)
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5() is deprecated in OpenSSL 3 in favour of EVP, whose set-up is the point to avoid
#include <openssl/md5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../md5_timing.h"

namespace {

using md5_timing::Figures;
using md5_timing::kSizeCount;

// The one-shot call, without EVP's context set-up on every call.
void OpenSsl(const uint8_t* data, size_t length, uint8_t digest[16]) { MD5(data, length, digest); }

// Reads the child's output to its end and accepts lines in the layout of md5_timing::PrintFigures,
// skipping those that match neither format. Size entries are filled in order of arrival, so the
// n-th size line lands in sizes[n].
bool ParseFigures(FILE* in, Figures* figures) {
    int sizes = 0, clocks = 0;
    char line[256];
    while (fgets(line, sizeof line, in) != nullptr) {
        if (sscanf(line, "clock %lf %lf %lf %lf %d", &figures->tsc_hz, &figures->core_per_tick_min,
                   &figures->core_per_tick_median, &figures->core_per_tick_max, &figures->repeats) == 5) {
            ++clocks;
            continue;
        }
        unsigned long size = 0;
        double min_cpb = 0, median_cpb = 0;
        char hex[33] = {};
        // The width 32 leaves room in hex for the terminating zero; a size line beyond kSizeCount
        // is dropped before it could write past the array.
        if (sscanf(line, "size %lu %lf %lf %32s", &size, &min_cpb, &median_cpb, hex) != 4 || sizes >= kSizeCount) continue;
        md5_timing::SizeFigures& figure = figures->sizes[sizes++];
        figure.size = size;
        figure.min_cpb = min_cpb;
        figure.median_cpb = median_cpb;
        // Each pair of hex digits gives one byte: in "0a1f...", i = 1 reads "1f" at offset 2 and
        // stores 31. The width in %2x keeps the scan from running on into the next pair.
        for (int i = 0; i < 16; ++i) {
            unsigned byte = 0;
            sscanf(hex + 2 * i, "%2x", &byte);
            figure.digest[i] = static_cast<uint8_t>(byte);
        }
    }
    // A cut-off or repeated report is refused: there must be exactly one clock line and an entry
    // for each size.
    return clocks == 1 && sizes == kSizeCount;
}

// A word for the shell, whatever the path holds.
std::string Quoted(const char* text) {
    std::string quoted = "'";
    // Inside single quotes the shell treats everything but a single quote literally, so a quote in
    // the text closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char* p = text; *p != 0; ++p) quoted += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
    return quoted + "'";
}

// Waits for the child to finish, so its measurement does not overlap the native one. Succeeds only
// if the output parsed and the exit status is zero.
bool RunWineSide(const std::string& command, Figures* figures) {
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return false;
    const bool parsed = ParseFigures(child, figures);
    // pclose stands first in the condition so that the child is reaped and the pipe closed even
    // when parsing failed.
    return pclose(child) == 0 && parsed;
}

void PrintTurn(const char* side, int turn, const Figures& f) {
    printf("  %-8s turn %d: TSC %.3f GHz, core cycles per tick %.3f (%.3f to %.3f, %d taken again); c/B min/median:",
           side, turn, f.tsc_hz * 1e-9, f.core_per_tick_median, f.core_per_tick_min, f.core_per_tick_max, f.repeats);
    for (const md5_timing::SizeFigures& s : f.sizes) printf(" %lu B %.2f/%.2f", static_cast<unsigned long>(s.size), s.min_cpb, s.median_cpb);
    printf("\n");
}

// One side's results for one size, gathered over the turns: the lowest figure of any turn, and one
// median per turn. The huge starting minimum gives way to the first real figure.
struct Summary {
    double min_cpb = 1e300;
    std::vector<double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: md5_bench WINE_EXEC MD5_BENCH_EXE [TURNS]\n");
        return 2;
    }
    // popen hands this line to a shell, hence the quoting. Only the child's standard output
    // reaches the parser; its error output is discarded.
    const std::string command = Quoted(argv[1]) + " " + Quoted(argv[2]) + " 2>/dev/null";
    const int turns = argc > 3 ? atoi(argv[3]) : 9;
    Summary ours[kSizeCount], theirs[kSizeCount];
    std::vector<double> ours_clock, theirs_clock;
    bool digests_agree = true;
    printf("each turn: %d samples of each size, sizes in rotating order; turns alternate which side goes first;\n"
           "a sample is taken again (up to %d times) when the core's clock moved by over %.0f %% during it\n",
           md5_timing::kRounds, md5_timing::kAttempts - 1, md5_timing::kClockTolerance * 100);
    for (int turn = 1; turn <= turns; ++turn) {
        Figures wine = {}, native = {};
        for (int side = 0; side < 2; ++side) {
            // On odd turns side 0 is the Wine program, on even turns the native measurement, so
            // neither side regularly gets the first place.
            if ((side == 0) == (turn % 2 == 1)) {
                if (!RunWineSide(command, &wine)) {
                    fprintf(stderr, "the Wine side failed: %s\n", command.c_str());
                    return 1;
                }
            } else {
                native = md5_timing::Measure(OpenSsl);
            }
        }
        PrintTurn("ours", turn, wine);
        PrintTurn("OpenSSL", turn, native);
        ours_clock.push_back(wine.core_per_tick_median);
        theirs_clock.push_back(native.core_per_tick_median);
        for (int s = 0; s < kSizeCount; ++s) {
            // One mismatch in any turn keeps this false to the end. The digests are comparable
            // because both programs build their buffers with the same generator, seeded by the
            // size.
            digests_agree = digests_agree && wine.sizes[s].size == native.sizes[s].size &&
                            memcmp(wine.sizes[s].digest, native.sizes[s].digest, 16) == 0;
            ours[s].min_cpb = std::min(ours[s].min_cpb, wine.sizes[s].min_cpb);
            ours[s].medians.push_back(wine.sizes[s].median_cpb);
            theirs[s].min_cpb = std::min(theirs[s].min_cpb, native.sizes[s].min_cpb);
            theirs[s].medians.push_back(native.sizes[s].median_cpb);
        }
    }
    printf("digests of the same buffers: %s\n", digests_agree ? "the same on both sides" : "DIFFERENT");
    printf("core cycles per byte (ticks of rdtsc times the core cycles per tick of the turn's add chains;\n"
           "min over all samples, median of the turns' medians), %d turns:\n", turns);
    printf("  %10s  %-26s  %-26s  %-19s  %s\n", "size", "ours, 32-bit as shipped", "OpenSSL MD5(), x86-64",
           "speed ours/OpenSSL", "serial-chain limit");
    printf("  %10s  %-26s  %-26s  %-19s  %s\n", "", "(Wine) min / median", "(native) min / median",
           "min / median", "(4.75 c/B, padding in)");
    for (int s = 0; s < kSizeCount; ++s) {
        // Percentile picks an element and does not average: with 9 turns it takes index 4 of the
        // sorted medians, with 4 turns index 2, the upper of the middle two.
        const double ours_median = md5_timing::Percentile(ours[s].medians, 0.5);
        const double theirs_median = md5_timing::Percentile(theirs[s].medians, 0.5);
        char ours_text[40], theirs_text[40], ratio_text[40];
        snprintf(ours_text, sizeof ours_text, "%.2f / %.2f", ours[s].min_cpb, ours_median);
        snprintf(theirs_text, sizeof theirs_text, "%.2f / %.2f", theirs[s].min_cpb, theirs_median);
        // Speed is the inverse of cycles per byte, so OpenSSL's figure is the numerator: 4.80
        // against our 5.00 gives 0.960, and above 1 ours is faster.
        snprintf(ratio_text, sizeof ratio_text, "%.3f / %.3f", theirs[s].min_cpb / ours[s].min_cpb,
                 theirs_median / ours_median);
        // The limit includes padding, which weighs most on short messages: 64 bytes take 2 blocks,
        // so 2 * 64 * 4.75 / 64 = 9.50 cycles per byte, while 2097152 bytes come to 4.75.
        printf("  %8lu B  %-26s  %-26s  %-19s  %.2f\n", static_cast<unsigned long>(md5_timing::kSizes[s]), ours_text,
               theirs_text, ratio_text, md5_timing::SerialChainLimit(md5_timing::kSizes[s]));
    }
    printf("core cycles per TSC tick, median of the turns: ours %.3f, OpenSSL %.3f\n",
           md5_timing::Percentile(ours_clock, 0.5), md5_timing::Percentile(theirs_clock, 0.5));
    printf("speed ratio: OpenSSL's c/B over ours, of the minima and of the medians (target at least 0.95);\n"
           "on a busy machine the minimum is the figure least disturbed by other work\n");
    // The exit status reflects the digests alone; missing the speed target printed above does not
    // make the run fail.
    return digests_agree ? 0 : 1;
}
