// The directory walker against a bare recursive FindFirstFileW/FindNextFileW
// loop over the same generated tree, and the walk's peak memory.
//
//   walk_bench tree   DIR GROUPS  make DIR\walk_<entries> once (kept for later runs)
//   walk_bench speed  DIR GROUPS  walker (Overlay 0, IoIdle 0) against the bare loop
//   walk_bench memory DIR GROUPS  walker|bare   one walk in this fresh process; memory before and at peak
//
// A tree of G groups: G directories under the root, each holding 10
// directories of 99 empty files, so 1001 entries a group and the same depth
// and directory size at every scale.
#include <windows.h>
#define PSAPI_VERSION 1
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bare_core.h"
#include "core/speedup_core.h"
#include "schedule/directory_walker.h"
#include "schedule/speedup_policy.h"
#include "speedup_doubles.h"

namespace {

const int kSubdirs = 10;
const int kFiles = 99;
const int kEntriesPerGroup = 1 + kSubdirs * (1 + kFiles);

using bench::Now;

std::wstring TreeRoot(const std::wstring& dir, int groups) {
    return dir + L"\\walk_" + std::to_wstring(groups * kEntriesPerGroup);
}

bool MakeEmptyFile(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}

// Made once; "complete" is written last, so a tree cut short is made again.
int MakeTree(const std::wstring& dir, int groups) {
    const std::wstring root = TreeRoot(dir, groups);
    const std::wstring marker = root + L".complete";
    if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
        printf("tree of %d entries: present, reused\n", groups * kEntriesPerGroup);
        return 0;
    }
    const double start = Now();
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW(root.c_str(), nullptr);
    wchar_t name[32];
    // A large tree takes a while under Wine: a line per tenth of it.
    const int step = groups >= 50 ? groups / 10 : groups + 1;
    for (int g = 0; g < groups; ++g) {
        if (g > 0 && g % step == 0) {
            printf("  making the tree of %d entries: %d of %d groups, %.1f s\n", groups * kEntriesPerGroup, g, groups,
                   Now() - start);
            fflush(stdout);
        }
        wsprintfW(name, L"\\d%03d", g);
        const std::wstring group = root + name;
        CreateDirectoryW(group.c_str(), nullptr);
        for (int s = 0; s < kSubdirs; ++s) {
            wsprintfW(name, L"\\s%02d", s);
            const std::wstring sub = group + name;
            CreateDirectoryW(sub.c_str(), nullptr);
            for (int f = 0; f < kFiles; ++f) {
                wsprintfW(name, L"\\f%02d.dll", f);
                if (!MakeEmptyFile(sub + name)) {
                    fprintf(stderr, "cannot create %ls%ls\n", sub.c_str(), name);
                    return 1;
                }
            }
        }
    }
    if (!MakeEmptyFile(marker)) return 1;
    printf("tree of %d entries: made in %.1f s\n", groups * kEntriesPerGroup, Now() - start);
    return 0;
}

// The least a walk costs: one stack buffer per level, no allocation, no wait.
// With waits, also what the walker is made to do beyond listing: a zero-time
// poll of the exit event before every entry, a zero-time pause after every
// file not submitted, a mutex round at the end of every directory.
struct BareCount {
    long files = 0;
    long dirs = 0;
};

struct Waits {
    HANDLE event;
    HANDLE mutex;
};

void BareWalk(const wchar_t* dir, BareCount* count, const Waits* waits = nullptr) {
    ++count->dirs;
    wchar_t path[520];
    const size_t length = wcslen(dir);
    if (length + 4 < 520) {
        wcscpy(path, dir);
        wcscpy(path + length, L"\\*.*");
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(path, &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const wchar_t* name = entry.cFileName;
                if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
                const size_t nameLength = wcslen(name);
                if (length + 1 + nameLength >= 520) continue;
                path[length] = L'\\';
                wcscpy(path + length + 1, name);
                if (waits != nullptr) WaitForSingleObject(waits->event, 0);
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    BareWalk(path, count, waits);
                } else {
                    ++count->files;
                    if (waits != nullptr) WaitForSingleObject(waits->event, 0);
                }
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
    }
    if (waits != nullptr) {
        WaitForSingleObject(waits->mutex, INFINITE);
        ReleaseMutex(waits->mutex);
    }
}

// The checker list the walker flushes once per directory; nothing is submitted.
class CountingCheckerList : public doubles::RecordingCheckerList {
public:
    long flushes = 0;
    long checks = 0;
    HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t*, const BYTE*, ULONG, ULONG) override {
        ++checks;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush() override {
        ++flushes;
        return S_OK;
    }
};

struct WalkerSetup {
    CountingCheckerList list;
    doubles::BareCore bare{&list};
    CSpeedup* core = bare.core;
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WalkerSetup() {
        CSpeedupPolicy::Instance()->m_dwOverlay = 0;  // no file is submitted ...
        CSpeedupPolicy::Instance()->m_dwIoIdle = 0;   // ... and the pause after each one is a zero-time wait
    }
    ~WalkerSetup() { CloseHandle(exitEvent); }
    void Walk(const std::wstring& root) { ScanDirectory(core, root.c_str(), exitEvent); }
};

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// One zero-time wait on an event, the unit of the walker's per-entry cost.
double WaitCost(HANDLE event) {
    const int n = 20000;
    const double start = Now();
    for (int i = 0; i < n; ++i) WaitForSingleObject(event, 0);
    return (Now() - start) / n;
}

struct WalkSide {
    const char* name;
    std::function<void()> walk;
    std::vector<double> seconds;
    double Min() const { return Percentile(seconds, 0); }
    double Median() const { return Percentile(seconds, 0.5); }
};

const int kSpeedRounds = 5;

int Speed(const std::wstring& dir, int groups) {
    const std::wstring root = TreeRoot(dir, groups);
    WalkerSetup walker;
    const Waits waits = {walker.exitEvent, walker.core->m_hMutex};
    BareCount warm;
    BareWalk(root.c_str(), &warm);  // the listings in the cache for every side
    const long entries = warm.files + warm.dirs - 1;
    WalkSide sides[] = {
        {"walker, Overlay 0, IoIdle 0", [&] { walker.Walk(root); }, {}},
        {"bare FindFirstFileW/FindNextFileW loop", [&] { BareCount count; BareWalk(root.c_str(), &count); }, {}},
        {"bare loop with the walker's waits (poll, pause, mutex)",
         [&] { BareCount count; BareWalk(root.c_str(), &count, &waits); }, {}},
    };
    const int sideCount = sizeof sides / sizeof sides[0];
    const long flushesBefore = walker.list.flushes;
    for (int round = 0; round < kSpeedRounds; ++round) {
        for (int k = 0; k < sideCount; ++k) {
            WalkSide& side = sides[(round + k) % sideCount];
            const double start = Now();
            side.walk();
            side.seconds.push_back(Now() - start);
        }
    }
    printf("tree of %ld entries (%ld files, %ld directories), %d rounds, the sides in rotating order:\n", entries,
           warm.files, warm.dirs, kSpeedRounds);
    printf("  %-54s %9s %9s  %s\n", "", "min ms", "median ms", "median us/entry");
    for (const WalkSide& side : sides) {
        printf("  %-54s %9.1f %9.1f  %6.2f\n", side.name, side.Min() * 1e3, side.Median() * 1e3,
               side.Median() / entries * 1e6);
    }
    const WalkSide &w = sides[0], &b = sides[1], &f = sides[2];
    printf("  ratio walker / bare loop:                 %.2f median, %.2f min (target within 1.2)\n",
           w.Median() / b.Median(), w.Min() / b.Min());
    printf("  ratio walker / bare loop with its waits:  %.2f median, %.2f min\n", w.Median() / f.Median(),
           w.Min() / f.Min());
    printf("  one zero-time WaitForSingleObject:        %.2f us (the walker makes %ld per walk)\n",
           WaitCost(walker.exitEvent) * 1e6, entries + warm.files);
    printf("  walker flushes per walk: %ld (one per directory), files submitted: %ld\n",
           (walker.list.flushes - flushesBefore) / kSpeedRounds, walker.list.checks);
    return 0;
}

// Committed private bytes of the process, from its address space.
SIZE_T PrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < p) break;
    }
    return total;
}

int Memory(const std::wstring& dir, int groups, const wchar_t* side) {
    const std::wstring root = TreeRoot(dir, groups);
    WalkerSetup walker;  // set up on both sides: the same fixed costs before the walk
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    before.cb = after.cb = sizeof before;
    const SIZE_T privateBefore = PrivateBytes();
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before)) return 1;
    if (wcscmp(side, L"walker") == 0) {
        walker.Walk(root);
    } else {
        BareCount count;
        BareWalk(root.c_str(), &count);
    }
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after)) return 1;
    const SIZE_T privateAfter = PrivateBytes();
    // Peaks since the process began, less what was in use just before the walk.
    printf("  %-6ls %7d entries: peak working set +%6ld KB, peak pagefile usage +%6ld KB, private bytes after %+6ld KB\n",
           side, groups * kEntriesPerGroup,
           (static_cast<long>(after.PeakWorkingSetSize) - static_cast<long>(before.WorkingSetSize)) / 1024,
           (static_cast<long>(after.PeakPagefileUsage) - static_cast<long>(before.PagefileUsage)) / 1024,
           (static_cast<long>(privateAfter) - static_cast<long>(privateBefore)) / 1024);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: walk_bench tree|speed|memory DIR GROUPS [walker|bare]\n");
        return 2;
    }
    const std::wstring mode = argv[1], dir = argv[2];
    const int groups = _wtoi(argv[3]);
    if (groups <= 0 || groups > 999) return 2;
    if (mode == L"tree") return MakeTree(dir, groups);
    if (mode == L"speed") return Speed(dir, groups);
    if (mode == L"memory" && argc == 5) return Memory(dir, groups, argv[4]);
    return 2;
}
