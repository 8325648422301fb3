// What the test beds' accommodations (core/verdict/test_bed_accommodations.h)
// cost a verdict as the module runs them, on Wine's emulation of streams (a
// folder under the temporary folder) and, when its folder is given, on the
// NTFS volume, in one run:
//   - the listed spelling: RecordPath for a 4 KB file in a folder of 5
//     entries and in one of 2001, the path given as the folder lists it and
//     in another case, beside FindFirstFileW of that path alone, a
//     fingerprint verdict (CSpeedup::OnCheckResult, verdict 2, record
//     written) and a withdrawing one (verdict -1, record deleted);
//   - the coupled-volume retry, on a 4 KB file in the folder of 5 entries and
//     on a 2 MB one alone (the retry digests the content again):
//     WriteJudgedFingerprint and the verdict against the first try alone
//     (the verdict's hold, then WriteFingerprint under it, refused on the
//     NTFS volume) and the bare WriteFingerprint; and, on the 4 KB file,
//     each of CoupledVolumeRefusedStream, RemoveStreamLeftByRefusedCreate
//     and StreamOpenWouldBeRefused called directly in the state in which the
//     retry calls it.
// IoIdle 0; every side of a table, both beds', takes its turn in each round
// in rotating order; each figure is a median over rounds. What a side needs
// (no record, a record, a digest kept as a submission keeps it, an empty
// stream, the hold) is set up before it and checked after it, untimed.
//   accommodations_bench [NTFS_DIR]   (NTFS_DIR: a Windows folder on the NTFS
//                                      volume, left as found)
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bare_core.h"
#include "bench_clock.h"
#include "bench_files.h"
#include "bench_turns.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/digest/awaiting_digests.h"
#include "core/digest/content_stamp.h"
#include "core/digest/file_hash.h"
#include "core/record/fingerprint_record.h"
#include "core/verdict/content_hold.h"
#include "core/verdict/judged_fingerprint.h"
#include "core/verdict/record_path.h"
#include "core/verdict/stop_state_pacing.h"
#include "core/verdict/test_bed_accommodations.h"
#include "schedule/speedup_policy.h"

namespace {

const int kRounds = 201;
const DWORD kFileSize = 4096;
const DWORD kLargeSize = 2097152;
const int kFolderCount = 2;
const int kFolderEntries[kFolderCount] = {5, 2001};  // the judged file and empty ones
const wchar_t* const kListedName = L"verdict.dll";
const wchar_t* const kOtherCase = L"VERDICT.DLL";

using bench::Median;
using bench::Now;
using bench::Side;

double Us(const Side& side) { return Median(side.seconds) * 1e6; }

std::wstring StreamOf(const std::wstring& path) { return path + L":QOR"; }

// An empty "QOR" stream, as a write refused by the coupled volume leaves it.
bool MakeEmptyStream(const std::wstring& path) {
    const DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile stream(CreateExactFile(StreamOf(path).c_str(), GENERIC_WRITE, everything, CREATE_ALWAYS, 0));
    return stream.valid();
}

bool NoStream(const std::wstring& path) {
    return GetExactFileAttributes(StreamOf(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool RemoveStream(const std::wstring& path) {
    DeleteFingerprint(path.c_str());
    return NoStream(path);
}

// One bed's folder: the judged file, alone with 4 empty files and among 2000.
struct Bed {
    const wchar_t* name;
    std::wstring dir;
    std::wstring file[kFolderCount];  // dir\entries_N\verdict.dll
    BYTE digest[16];
    std::wstring large;  // dir\large\verdict.dll, alone
    BYTE largeDigest[16];
};

bool MakeBed(Bed* bed, HANDLE exitEvent) {
    if (!CreateDirectoryW(bed->dir.c_str(), nullptr)) return false;
    for (int f = 0; f < kFolderCount; ++f) {
        wchar_t sub[32];
        wsprintfW(sub, L"\\entries_%d", kFolderEntries[f]);
        const std::wstring folder = bed->dir + sub;
        if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
        bed->file[f] = folder + L"\\" + kListedName;
        if (!WriteFileOfSize(bed->file[f], kFileSize)) return false;
        for (int i = 1; i < kFolderEntries[f]; ++i) {
            wchar_t name[32];
            wsprintfW(name, L"\\entry_%04d.dll", i);
            if (!WriteFileOfSize(folder + name, 0)) return false;
        }
    }
    const std::wstring large = bed->dir + L"\\large";
    bed->large = large + L"\\" + kListedName;
    if (!CreateDirectoryW(large.c_str(), nullptr) || !WriteFileOfSize(bed->large, kLargeSize)) return false;
    int error = 0;
    volatile DWORD* ioIdle = &CSpeedupPolicy::Instance()->m_dwIoIdle;
    return GetFileHash(exitEvent, bed->digest, bed->file[0].c_str(), &error, ioIdle) != 0 &&
           GetFileHash(exitEvent, bed->largeDigest, bed->large.c_str(), &error, ioIdle) != 0;
}

// The file as a submission leaves it for its verdict: no record, its digest
// kept with the stamp of now (a written stream may move the time).
bool Submitted(const std::wstring& path, const BYTE* digest) {
    ContentStamp stamp;
    if (!RemoveStream(path) || !ReadContentStampOf(path.c_str(), &stamp)) return false;
    KeepAwaitingDigest(stamp, digest);
    return true;
}

bool HasRecord(const std::wstring& path, const BYTE* digest) {
    BYTE read[16];
    return ReadFingerprint(path.c_str(), read) && memcmp(read, digest, 16) == 0;
}

// The listed spelling: per bed, folder and spelling, the listing alone,
// RecordPath, a fingerprint verdict and a withdrawing one.
bool ListingTable(std::vector<Bed>& beds, CSpeedup* core) {
    const int kSpellings = 2;
    const int kKinds = 4;  // listing, RecordPath, fingerprint verdict, withdrawing verdict
    std::vector<Side> sides;
    for (Bed& bed : beds) {
        for (int f = 0; f < kFolderCount; ++f) {
            const std::wstring listed = bed.file[f];
            for (int s = 0; s < kSpellings; ++s) {
                const std::wstring given = s == 0 ? listed : listed.substr(0, listed.size() - wcslen(kListedName)) + kOtherCase;
                const BYTE* digest = bed.digest;
                auto noRecord = [listed] { return RemoveStream(listed); };
                sides.push_back({noRecord,
                                 [given] {
                                     WIN32_FIND_DATAW found;
                                     const ExactPath exact(given.c_str());
                                     UniqueFind find(FindFirstFileW(exact.get(), &found));
                                     return find.valid();
                                 },
                                 nullptr,
                                 {}});
                sides.push_back({noRecord,
                                 [given] {
                                     const RecordPath recordPath(given.c_str());
                                     return recordPath.get() != nullptr;
                                 },
                                 nullptr,
                                 {}});
                sides.push_back({[listed, digest] { return Submitted(listed, digest); },
                                 [core, given, digest] {
                                     core->OnCheckResult(given.c_str(), 0, 1, digest, 2, 0);
                                     return true;
                                 },
                                 [listed, digest] { return HasRecord(listed, digest); },
                                 {}});
                sides.push_back({[listed, digest] { return WriteFingerprint(listed.c_str(), digest) != 0; },
                                 [core, given, digest] {
                                     core->OnCheckResult(given.c_str(), 0, 1, digest, -1, 0);
                                     return true;
                                 },
                                 [listed] { return NoStream(listed); },
                                 {}});
            }
        }
    }
    const bool ok = bench::Alternate(sides, kRounds);
    printf("the listed spelling: RecordPath for a 4 KB file, beside the listing alone and the verdicts that build it;\n");
    printf("IoIdle 0, median of %d rounds; times in us:\n", kRounds);
    printf("  %-17s %7s %-10s %9s %10s %11s %11s %8s %8s\n", "bed", "entries", "given as", "listing", "RecordPath",
           "fingerprint", "withdrawing", "RP / fp", "RP / wd");
    size_t k = 0;
    for (const Bed& bed : beds) {
        for (int f = 0; f < kFolderCount; ++f) {
            for (int s = 0; s < kSpellings; ++s, k += kKinds) {
                const double listing = Us(sides[k]), recordPath = Us(sides[k + 1]);
                const double fingerprint = Us(sides[k + 2]), withdrawing = Us(sides[k + 3]);
                printf("  %-17ls %7d %-10s %9.1f %10.1f %11.1f %11.1f %8.2f %8.2f\n", bed.name, kFolderEntries[f],
                       s == 0 ? "listed" : "other case", listing, recordPath, fingerprint, withdrawing,
                       recordPath / fingerprint, recordPath / withdrawing);
            }
        }
    }
    return ok;
}

struct RetryCounts {
    int refused = 0;  // first tries refused (32): the retry ran
    int tries = 0;
    int coupled = 0;  // CoupledVolumeRefusedStream's true answers
    int asked = 0;
};

// The record's ways in for one file: the bare write, the first try alone
// (the verdict's hold, then the write under it), WriteJudgedFingerprint with
// its retry, the whole verdict.
enum WayIn { kBareWrite, kFirstTry, kJudgedWrite, kVerdict, kWaysIn };

void AddWaysIn(std::vector<Side>* sides, const std::wstring& path, const BYTE* digest, CSpeedup* core,
               const StopState* stop, RetryCounts* count) {
    auto submitted = [path, digest] { return Submitted(path, digest); };
    auto recorded = [path, digest] { return HasRecord(path, digest); };
    auto recordPath = std::make_shared<std::unique_ptr<RecordPath>>();
    sides->push_back({[path] { return RemoveStream(path); },
                      [path, digest] { return WriteFingerprint(path.c_str(), digest) != 0; }, recorded, {}});
    sides->push_back({submitted,
                      [path, digest, stop, count] {
                          StopStatePacing pacing(*stop);
                          UniqueFile held;
                          ContentStamp stamp;
                          if (HoldJudgedContent(path.c_str(), digest, pacing, &held, &stamp) != ERROR_SUCCESS) return false;
                          const bool written = WriteFingerprint(path.c_str(), digest) != 0;
                          ++count->tries;
                          if (!written && GetLastError() == ERROR_SHARING_VIOLATION) ++count->refused;
                          return true;
                      },
                      nullptr,
                      {}});
    sides->push_back({[submitted, path, recordPath] {
                          recordPath->reset(new RecordPath(path.c_str()));
                          return submitted();
                      },
                      [path, digest, stop, recordPath] {
                          return WriteJudgedFingerprint(path.c_str(), **recordPath, digest, *stop) == ERROR_SUCCESS;
                      },
                      recorded,
                      {}});
    sides->push_back({submitted,
                      [core, path, digest] {
                          core->OnCheckResult(path.c_str(), 0, 1, digest, 2, 0);
                          return true;
                      },
                      recorded,
                      {}});
}

// Accommodations 2 to 4 called directly, each in the state in which the retry calls it.
enum Accommodation { kCoupled, kRemoveLeft, kWouldBeRefused, kAccommodations };

void AddAccommodations(std::vector<Side>* sides, const std::wstring& path, RetryCounts* count) {
    auto hold = std::make_shared<UniqueFile>();
    // The write refused under the verdict's hold has left an empty stream.
    sides->push_back({[path, hold] {
                          if (!RemoveStream(path) || !MakeEmptyStream(path)) return false;
                          hold->reset(CreateExactFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                                      FILE_FLAG_BACKUP_SEMANTICS));
                          return hold->valid();
                      },
                      [path, count] {
                          if (CoupledVolumeRefusedStream(path.c_str())) ++count->coupled;
                          ++count->asked;
                          return true;
                      },
                      [hold] {
                          hold->reset();
                          return true;
                      },
                      {}});
    // Under the hold that keeps writers off and lets the stream go.
    sides->push_back({[path, hold] {
                          if (!RemoveStream(path) || !MakeEmptyStream(path)) return false;
                          hold->reset(CreateExactFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
                          return hold->valid();
                      },
                      [path] {
                          RemoveStreamLeftByRefusedCreate(path.c_str());
                          return true;
                      },
                      [path, hold] {
                          hold->reset();
                          return NoStream(path);
                      },
                      {}});
    // With nothing open on the file, before the stream's own open.
    sides->push_back({[path] { return RemoveStream(path); },
                      [path] { return !StreamOpenWouldBeRefused(path.c_str()); }, nullptr, {}});
}

// One row: a label and a figure per bed, "never ran" where a retry's figure
// belongs to a bed on which no first try was refused.
void PrintRow(const char* label, const std::vector<double>& figures, const char* format,
              const std::vector<RetryCounts>* retry = nullptr) {
    printf("  %-44s", label);
    for (size_t b = 0; b < figures.size(); ++b) {
        printf(" ");
        if (retry != nullptr && (*retry)[b].refused == 0) {
            printf("%17s", "never ran");
        } else {
            printf(format, figures[b]);
        }
    }
    printf("\n");
}

// The coupled-volume retry on a 4 KB file in the folder of 5 entries and on
// a 2 MB one alone, and accommodations 2 to 4 on the 4 KB one.
bool RetryTable(std::vector<Bed>& beds, CSpeedup* core) {
    const int kSizes = 2;
    const int kPerBed = kSizes * kWaysIn + kAccommodations;
    std::vector<RetryCounts> counts(beds.size());
    StopState stop;
    std::vector<Side> sides;
    for (size_t b = 0; b < beds.size(); ++b) {
        AddWaysIn(&sides, beds[b].file[0], beds[b].digest, core, &stop, &counts[b]);
        AddWaysIn(&sides, beds[b].large, beds[b].largeDigest, core, &stop, &counts[b]);
        AddAccommodations(&sides, beds[b].file[0], &counts[b]);
    }
    const bool ok = bench::Alternate(sides, kRounds);
    auto figures = [&](const std::function<double(size_t)>& of) {
        std::vector<double> values;
        for (size_t b = 0; b < beds.size(); ++b) values.push_back(of(b * kPerBed));
        return values;
    };
    printf("the coupled-volume retry and accommodations 2 to 4; IoIdle 0, median of %d rounds; times in us:\n", kRounds);
    printf("  %-44s", "");
    for (const Bed& bed : beds) printf(" %17ls", bed.name);
    printf("\n");
    const char* const kSizeNames[kSizes] = {"4 KB file, in the folder of 5 entries:", "2 MB file, alone in a folder:"};
    const char* const kWayNames[kWaysIn] = {"WriteFingerprint bare (no hold)", "first try: the hold, WriteFingerprint",
                                            "WriteJudgedFingerprint", "fingerprint verdict (OnCheckResult 2)"};
    for (int size = 0; size < kSizes; ++size) {
        printf("  %s\n", kSizeNames[size]);
        const int at = size * kWaysIn;
        for (int way = 0; way < kWaysIn; ++way) {
            PrintRow(kWayNames[way], figures([&](size_t k) { return Us(sides[k + at + way]); }), "%17.1f");
        }
        // Where no first try was refused the retry never ran: the difference is noise.
        auto retry = [&](size_t k) { return Us(sides[k + at + kJudgedWrite]) - Us(sides[k + at + kFirstTry]); };
        PrintRow("the retry (WriteJudgedFingerprint - first)", figures(retry), "%17.1f");
        PrintRow("the retry / fingerprint verdict",
                 figures([&](size_t k) { return retry(k) / Us(sides[k + at + kVerdict]); }), "%17.2f", &counts);
        PrintRow("fingerprint verdict / bare write",
                 figures([&](size_t k) { return Us(sides[k + at + kVerdict]) / Us(sides[k + at + kBareWrite]); }),
                 "%17.2f");
        if (beds.size() == 2) {
            auto across = [&](int way) { return Us(sides[kPerBed + at + way]) / Us(sides[at + way]); };
            printf("  %ls / %ls: verdict %.2f, WriteJudgedFingerprint %.2f, first try %.2f, bare write %.2f\n",
                   beds[1].name, beds[0].name, across(kVerdict), across(kJudgedWrite), across(kFirstTry),
                   across(kBareWrite));
        }
    }
    printf("  accommodations 2 to 4 called directly, 4 KB file:\n");
    const int at = kSizes * kWaysIn;
    const char* const kNames[kAccommodations] = {"CoupledVolumeRefusedStream (held, empty)",
                                                 "RemoveStreamLeftByRefusedCreate",
                                                 "StreamOpenWouldBeRefused (nothing open)"};
    for (int a = 0; a < kAccommodations; ++a) {
        PrintRow(kNames[a], figures([&](size_t k) { return Us(sides[k + at + a]); }), "%17.1f");
    }
    PrintRow("the 4 KB retry past them (the stream's hold)",
             figures([&](size_t k) {
                 double past = Us(sides[k + kJudgedWrite]) - Us(sides[k + kFirstTry]);
                 for (int a = 0; a < kAccommodations; ++a) past -= Us(sides[k + at + a]);
                 return past;
             }),
             "%17.1f", &counts);
    printf("  %-44s", "first tries refused (32): the retry ran");
    for (const RetryCounts& c : counts) printf(" %10d of %4d", c.refused, c.tries);
    printf("\n  %-44s", "CoupledVolumeRefusedStream said true");
    for (const RetryCounts& c : counts) printf(" %10d of %4d", c.coupled, c.asked);
    printf("\n");
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 2) {
        fprintf(stderr, "usage: accommodations_bench [NTFS_DIR]\n");
        return 2;
    }
    wchar_t temp[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) return 1;
    temp[length - 1] = L'\0';  // its final backslash
    wchar_t id[32];
    wsprintfW(id, L"\\accommodations_bench_%lu", GetCurrentProcessId());
    std::vector<Bed> beds(argc == 2 ? 2 : 1);
    beds[0].name = L"Wine's emulation";
    beds[0].dir = std::wstring(temp) + id;
    if (argc == 2) {
        beds[1].name = L"NTFS volume";
        beds[1].dir = std::wstring(argv[1]) + id;
    } else {
        printf("no NTFS volume mounted: its columns are left out\n");
    }
    CSpeedupPolicy::Instance()->m_dwIoIdle = 0;
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ok = true;
    for (Bed& bed : beds) {
        if (!MakeBed(&bed, exitEvent)) {
            fprintf(stderr, "cannot make the files in %ls\n", bed.dir.c_str());
            ok = false;
        }
        printf("bed: %ls (%ls)\n", bed.name, bed.dir.c_str());
    }
    if (ok) {
        doubles::RecordingCheckerList list;
        doubles::BareCore bare(&list);
        ok = ListingTable(beds, bare.core);
        ok = RetryTable(beds, bare.core) && ok;
    }
    for (const Bed& bed : beds) RemoveFolder(bed.dir);
    CloseHandle(exitEvent);
    if (!ok) fprintf(stderr, "some calls failed\n");
    return ok ? 0 : 1;
}
