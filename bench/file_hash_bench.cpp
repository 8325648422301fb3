// GetFileHash measured beside what it costs at the least, all in one run:
//   - a 2 MB file without a record, IoIdle 0, against a bare ReadFile + MD5
//     loop over the same 4096-byte blocks, and against that loop with the
//     same poll of the exit event after each block;
//   - a copy of the file with a valid record, against hashing it;
//   - both again with the default IoIdle of 10 ms.
// The sides alternate within each round; each figure is a median over rounds.
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/file_hash.h"
#include "core/fingerprint_record.h"
#include "core/md5.h"
#include "schedule/speedup_policy.h"

namespace {

const DWORD kFileSize = 2097152;
const DWORD kBlockSize = 4096;
const int kRounds = 41;

double Now() {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool WriteFileOfSize(const wchar_t* path, DWORD size) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> data(size);
    unsigned seed = 1;
    for (BYTE& b : data) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data.data(), size, &written, nullptr);
    CloseHandle(h);
    return ok && written == size;
}

// The least a digest of the file costs: open, read in blocks, MD5; with
// pollEvent also the zero-time wait after each block that GetFileHash does.
bool LoopDigest(const wchar_t* path, HANDLE pollEvent, BYTE* digest) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    static BYTE block[kBlockSize];
    Md5Context context;
    Md5Init(&context);
    DWORD read = 0;
    while (ReadFile(h, block, kBlockSize, &read, nullptr) && read != 0) {
        if (pollEvent != nullptr) WaitForSingleObject(pollEvent, 0);
        Md5Update(&context, block, read);
    }
    Md5Final(&context, digest);
    CloseHandle(h);
    return true;
}

// What the platform charges for one open of a stream, the floor of reuse.
bool OpenAndClose(const wchar_t* stream) {
    HANDLE h = CreateFileW(stream, FILE_ALL_ACCESS, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Side {
    const char* name;
    std::function<void()> run;
    std::vector<double> seconds;
};

}  // namespace

int main() {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    wchar_t plain[MAX_PATH], marked[MAX_PATH];
    wsprintfW(plain, L"%sfile_hash_bench_%lu.dll", dir, GetCurrentProcessId());
    wsprintfW(marked, L"%sfile_hash_bench_%lu_marked.dll", dir, GetCurrentProcessId());
    wchar_t markedStream[MAX_PATH];
    wsprintfW(markedStream, L"%s:QOR", marked);
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BYTE digest[16];
    if (!WriteFileOfSize(plain, kFileSize) || !WriteFileOfSize(marked, kFileSize) ||
        !LoopDigest(marked, nullptr, digest) || !WriteFingerprint(marked, digest)) {
        fprintf(stderr, "cannot create the sample files\n");
        return 1;
    }
    CSpeedupPolicy::Instance()->m_dwIoIdle = 0;
    int error = 0;
    int failures = 0;
    Side sides[] = {
        {"GetFileHash, no record", [&] { failures += GetFileHash(exitEvent, digest, plain, &error) ? 0 : 1; }, {}},
        {"ReadFile+MD5 loop", [&] { failures += LoopDigest(plain, nullptr, digest) ? 0 : 1; }, {}},
        {"ReadFile+MD5 loop with the polls", [&] { failures += LoopDigest(plain, exitEvent, digest) ? 0 : 1; }, {}},
        {"GetFileHash, valid record", [&] { failures += GetFileHash(exitEvent, digest, marked, &error) ? 0 : 1; }, {}},
        {"open and close of the stream alone", [&] { failures += OpenAndClose(markedStream) ? 0 : 1; }, {}},
    };
    for (Side& side : sides) side.run();  // warm the cache
    for (int round = 0; round < kRounds; ++round) {
        for (Side& side : sides) {
            const double start = Now();
            side.run();
            side.seconds.push_back(Now() - start);
        }
    }
    printf("2 MB file (512 blocks of 4096 bytes), IoIdle 0, median of %d rounds:\n", kRounds);
    for (Side& side : sides) printf("  %-34s %10.1f us\n", side.name, Median(side.seconds) * 1e6);
    const double hash = Median(sides[0].seconds), loop = Median(sides[1].seconds);
    const double polled = Median(sides[2].seconds), reuse = Median(sides[3].seconds);
    printf("  ratio GetFileHash / bare loop:                 %.3f (target under 1.05)\n", hash / loop);
    printf("  ratio GetFileHash / loop with the same polls:  %.3f\n", hash / polled);
    printf("  cost of one zero-time poll of the exit event:  %.2f us\n", (polled - loop) / 512 * 1e6);
    printf("  ratio hashing (GetFileHash) / record reuse:    %.1f (target at least 100)\n", hash / reuse);
    printf("  ratio hashing (bare loop) / record reuse:      %.1f\n", loop / reuse);
    printf("  share of reuse spent opening and closing:      %.2f\n", Median(sides[4].seconds) / reuse);


    // With the default pause, hashing is the 512 pauses; a few rounds tell.
    const int slowRounds = 3;
    CSpeedupPolicy::Instance()->m_dwIoIdle = 10;
    std::vector<double> paced, reused;
    for (int round = 0; round < slowRounds; ++round) {
        double start = Now();
        sides[0].run();
        paced.push_back(Now() - start);
        start = Now();
        sides[3].run();
        reused.push_back(Now() - start);
    }
    printf("same files, IoIdle 10 (the default), median of %d rounds:\n", slowRounds);
    printf("  %-34s %10.1f us\n", sides[0].name, Median(paced) * 1e6);
    printf("  %-34s %10.1f us\n", sides[3].name, Median(reused) * 1e6);
    printf("  ratio hashing (GetFileHash) / record reuse:    %.0f\n", Median(paced) / Median(reused));

    DeleteFingerprint(marked);
    DeleteFileW(marked);
    DeleteFileW(plain);
    CloseHandle(exitEvent);
    if (failures) fprintf(stderr, "%d calls failed\n", failures);
    return failures ? 1 : 0;
}
