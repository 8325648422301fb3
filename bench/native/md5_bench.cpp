// The module's MD5 against OpenSSL's, natively, on the same buffers in one run.
// Repetitions run interleaved; the ratio is taken from the median times.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "core/md5.h"

namespace {

const std::vector<uint8_t>& Buffer(size_t size) {
    static std::map<size_t, std::vector<uint8_t>> buffers;
    std::vector<uint8_t>& buffer = buffers[size];
    if (buffer.size() != size) {
        buffer.resize(size);
        unsigned seed = static_cast<unsigned>(size);
        for (uint8_t& b : buffer) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    }
    return buffer;
}

void Ours(benchmark::State& state) {
    const std::vector<uint8_t>& data = Buffer(static_cast<size_t>(state.range(0)));
    uint8_t digest[16];
    for (auto _ : state) {
        Md5Digest(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OpenSsl(benchmark::State& state) {
    const std::vector<uint8_t>& data = Buffer(static_cast<size_t>(state.range(0)));
    uint8_t digest[16];
    unsigned int length = 0;
    const EVP_MD* md5 = EVP_md5();
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, md5, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(Ours)->Name("md5/ours")->Arg(64)->Arg(4096)->Arg(2097152);
BENCHMARK(OpenSsl)->Name("md5/openssl")->Arg(64)->Arg(4096)->Arg(2097152);

// Keeps the median time of each benchmark while the console shows everything.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}  // plain text: the output goes to logs
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        printf("MD5 speed, ours / OpenSSL's (median times; target at least 0.95):\n");
        for (const char* size : {"64", "4096", "2097152"}) {
            const auto ours = medians_.find(std::string("md5/ours/") + size);
            const auto theirs = medians_.find(std::string("md5/openssl/") + size);
            if (ours == medians_.end() || theirs == medians_.end()) continue;
            printf("  %8s bytes: %.3f\n", size, theirs->second / ours->second);
        }
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {&repetitions[0], &interleave[0], &aggregates[0]});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
