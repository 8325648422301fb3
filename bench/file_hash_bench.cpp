// GetFileHash measured beside what it costs at the least, all in one run, for
// files of 4 KB, 256 KB and 2 MB, each in a folder of its few sample files
// and in a folder of 1000 entries (under Wine the look-up of a record that is
// not there lists the whole folder):
//   - a file without a record, IoIdle 0, against a bare ReadFile + MD5 loop
//     over the same 4096-byte blocks, and against that loop with the same
//     poll of the exit event after each block;
//   - a copy of the file with a valid record, against hashing it;
//   - the failed look-up of a record and the open and close of a present one;
//   - hashing and reuse again with the default IoIdle of 10 ms.
// The sides take turns in rotating order within each round; each figure is a
// median over rounds.
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_files.h"
#include "core/digest/file_hash.h"
#include "core/record/fingerprint_record.h"
#include "core/digest/md5.h"
#include "schedule/speedup_policy.h"

namespace {

const DWORD kBlockSize = 4096;
const int kSizeCount = 3;
const DWORD kSizes[kSizeCount] = {4096, 262144, 2097152};
const int kFolderCount = 2;  // a few entries, and crowded
const int kCrowdedEntries = 1000;
const int kRounds = 41;
const int kPacedRounds = 3;

using bench::Now;
using bench::Median;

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

// Entries of a folder as its listing gives them, "." and ".." left out.
int CountEntries(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        const wchar_t* name = entry.cFileName;
        if (!(name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))) ++count;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return count;
}

// Empty files until the folder lists `entries` (its records count where the
// platform lists them).
bool FillFolder(const std::wstring& folder, int entries) {
    for (int i = CountEntries(folder); i < entries; ++i) {
        wchar_t name[32];
        wsprintfW(name, L"\\filler_%04d.txt", i);
        if (!WriteFileOfSize(folder + name, 0)) return false;
    }
    return CountEntries(folder) == entries;
}

// One file without a record and a copy with a valid one, of one size, in one folder.
struct Sample {
    DWORD size;
    std::wstring plain, marked, markedStream;
};

bool MakeSample(const std::wstring& folder, DWORD size, Sample* sample) {
    wchar_t name[32];
    wsprintfW(name, L"\\sample_%lu", size);
    sample->size = size;
    sample->plain = folder + name + L".dll";
    sample->marked = folder + name + L"_marked.dll";
    sample->markedStream = sample->marked + L":QOR";
    BYTE digest[16];
    return WriteFileOfSize(sample->plain, size) && WriteFileOfSize(sample->marked, size) &&
           LoopDigest(sample->marked.c_str(), nullptr, digest) && WriteFingerprint(sample->marked.c_str(), digest);
}

struct Folder {
    std::wstring path;
    int entries = 0;
    std::vector<Sample> samples;
};

bool MakeFolder(const std::wstring& path, int fillTo, Folder* folder) {
    folder->path = path;
    if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
    for (DWORD size : kSizes) {
        folder->samples.push_back(Sample());
        if (!MakeSample(path, size, &folder->samples.back())) return false;
    }
    if (fillTo > 0 && !FillFolder(path, fillTo)) return false;
    folder->entries = CountEntries(path);
    return true;
}

// The folder's files, each record first, then the folder.
void RemoveFolderAndRecords(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring file = path + L"\\" + entry.cFileName;
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFingerprint(file.c_str());
                DeleteFileW(file.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

struct Side {
    std::function<bool()> run;
    std::vector<double> seconds;
};

enum { kHash, kLoop, kPolledLoop, kReuse, kMissingLookup, kOpenClose, kSideCount };

// Medians of the sides, IoIdle 0, the sides in rotating order within each round.
struct Figures {
    double median[kSideCount];
};

Figures Measure(const Sample& sample, HANDLE exitEvent, int* failures) {
    BYTE digest[16];
    int error = 0;
    const wchar_t* plain = sample.plain.c_str();
    const wchar_t* marked = sample.marked.c_str();
    Side sides[kSideCount] = {
        {[&] { return GetFileHash(exitEvent, digest, plain, &error, &CSpeedupPolicy::Instance()->m_dwIoIdle) != 0; }, {}},
        {[&] { return LoopDigest(plain, nullptr, digest); }, {}},
        {[&] { return LoopDigest(plain, exitEvent, digest); }, {}},
        {[&] { return GetFileHash(exitEvent, digest, marked, &error, &CSpeedupPolicy::Instance()->m_dwIoIdle) != 0; }, {}},
        {[&] { return ReadFingerprint(plain, digest) == 0; }, {}},
        {[&] { return OpenAndClose(sample.markedStream.c_str()); }, {}},
    };
    for (Side& side : sides) side.run();  // the files in the cache
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kSideCount; ++k) {
            Side& side = sides[(round + k) % kSideCount];
            const double start = Now();
            if (!side.run()) ++*failures;
            side.seconds.push_back(Now() - start);
        }
    }
    Figures figures;
    for (int s = 0; s < kSideCount; ++s) figures.median[s] = Median(sides[s].seconds);
    return figures;
}

// With the default pause, hashing is the pauses, one per block; a few rounds tell.
double PacedRatio(const Sample& sample, HANDLE exitEvent, double* hashSeconds, double* reuseSeconds, int* failures) {
    BYTE digest[16];
    int error = 0;
    std::vector<double> hashing, reusing;
    for (int round = 0; round < kPacedRounds; ++round) {
        double start = Now();
        if (!GetFileHash(exitEvent, digest, sample.plain.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle)) ++*failures;
        hashing.push_back(Now() - start);
        start = Now();
        if (!GetFileHash(exitEvent, digest, sample.marked.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle)) ++*failures;
        reusing.push_back(Now() - start);
    }
    *hashSeconds = Median(hashing);
    *reuseSeconds = Median(reusing);
    return *hashSeconds / *reuseSeconds;
}

void PrintTimes(const Folder* folders, const Figures (*figures)[kSizeCount]) {
    printf("IoIdle 0, median of %d rounds, the sides in rotating order in each round; times in us:\n", kRounds);
    printf("  %-13s %-6s %11s %10s %11s %10s %11s %11s\n", "folder", "size", "GetFileHash", "bare loop",
           "loop+polls", "reuse", "no record:", "record:");
    printf("  %-13s %-6s %11s %10s %11s %10s %11s %11s\n", "", "", "no record", "ReadFile", "same polls",
           "GetFileHash", "look-up", "open+close");
    for (int f = 0; f < kFolderCount; ++f) {
        for (int s = 0; s < kSizeCount; ++s) {
            const double* m = figures[f][s].median;
            char folder[32];
            wsprintfA(folder, "%d entries", folders[f].entries);
            printf("  %-13s %-6s %11.1f %10.1f %11.1f %10.1f %11.1f %11.1f\n", folder, SizeText(kSizes[s]).c_str(),
                   m[kHash] * 1e6, m[kLoop] * 1e6, m[kPolledLoop] * 1e6, m[kReuse] * 1e6, m[kMissingLookup] * 1e6,
                   m[kOpenClose] * 1e6);
        }
    }
}

void PrintRatios(const Folder* folders, const Figures (*figures)[kSizeCount]) {
    printf("ratios of those medians (GetFileHash / bare loop: target under 1.05; hashing / reuse: target at least 100):\n");
    printf("  %-13s %-6s %10s %10s %12s %12s %10s %10s\n", "folder", "size", "GFH/loop", "GFH/polls",
           "hash/reuse", "loop/reuse", "open share", "one poll");
    printf("  %-13s %-6s %10s %10s %12s %12s %10s %10s\n", "", "", "", "", "GetFileHash", "bare loop", "of reuse",
           "us");
    for (int f = 0; f < kFolderCount; ++f) {
        for (int s = 0; s < kSizeCount; ++s) {
            const double* m = figures[f][s].median;
            const DWORD blocks = (kSizes[s] + kBlockSize - 1) / kBlockSize;
            char folder[32];
            wsprintfA(folder, "%d entries", folders[f].entries);
            printf("  %-13s %-6s %10.3f %10.3f %12.1f %12.1f %10.2f %10.2f\n", folder, SizeText(kSizes[s]).c_str(),
                   m[kHash] / m[kLoop], m[kHash] / m[kPolledLoop], m[kHash] / m[kReuse], m[kLoop] / m[kReuse],
                   m[kOpenClose] / m[kReuse], (m[kPolledLoop] - m[kLoop]) / blocks * 1e6);
        }
    }
}

}  // namespace

int main() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t base[MAX_PATH];
    wsprintfW(base, L"%sfile_hash_bench_%lu", temp, GetCurrentProcessId());
    Folder folders[kFolderCount];
    const bool made = MakeFolder(std::wstring(base) + L"_few", 0, &folders[0]) &&
                      MakeFolder(std::wstring(base) + L"_crowded", kCrowdedEntries, &folders[1]);
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int failures = 0;
    if (made) {
        CSpeedupPolicy::Instance()->m_dwIoIdle = 0;
        Figures figures[kFolderCount][kSizeCount];
        for (int f = 0; f < kFolderCount; ++f) {
            for (int s = 0; s < kSizeCount; ++s) figures[f][s] = Measure(folders[f].samples[s], exitEvent, &failures);
        }
        PrintTimes(folders, figures);
        PrintRatios(folders, figures);

        CSpeedupPolicy::Instance()->m_dwIoIdle = 10;
        printf("same files, IoIdle 10 (the default), median of %d rounds:\n", kPacedRounds);
        printf("  %-13s %-6s %14s %10s %12s\n", "folder", "size", "GetFileHash us", "reuse us", "hash/reuse");
        for (int f = 0; f < kFolderCount; ++f) {
            for (int s = 0; s < kSizeCount; ++s) {
                double hashing = 0, reusing = 0;
                const double ratio = PacedRatio(folders[f].samples[s], exitEvent, &hashing, &reusing, &failures);
                char folder[32];
                wsprintfA(folder, "%d entries", folders[f].entries);
                printf("  %-13s %-6s %14.1f %10.1f %12.0f\n", folder, SizeText(kSizes[s]).c_str(), hashing * 1e6,
                       reusing * 1e6, ratio);
            }
        }
    } else {
        fprintf(stderr, "cannot create the sample folders under %ls\n", temp);
    }
    for (const Folder& folder : folders) {
        if (!folder.path.empty()) RemoveFolderAndRecords(folder.path);
    }
    CloseHandle(exitEvent);
    if (failures) fprintf(stderr, "%d calls failed\n", failures);
    return made && failures == 0 ? 0 : 1;
}
