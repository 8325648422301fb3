// What submission and a fingerprint verdict cost as the module runs them, each
// beside its bare core, in one run on one bed (a folder of Wine's emulation of
// streams, or one on the NTFS volume):
//   - the digest as CSpeedup::SubmitFile takes it: GetFileHash with the file's
//     identity (its stamp), then the digest kept for the verdict, against the
//     bare GetFileHash and against GetFileHash with the identity only, for
//     files of 4 KB, 256 KB and 2 MB without a record;
//   - a fingerprint verdict (CSpeedup::OnCheckResult, verdict 2, record
//     written) on a 4 KB file, against the bare WriteFingerprint.
// IoIdle 0; the sides take turns in rotating order within each round; each
// figure is a median over rounds. Between verdicts the record is removed and
// the digest kept again, untimed, as a submission would.
//   submission_bench BED_NAME [DIR]   (DIR: a Windows folder to work in, left as
//                                      found; the temporary folder without it)
#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bare_core.h"
#include "bench_clock.h"
#include "bench_files.h"
#include "bench_turns.h"
#include "core/digest/awaiting_digests.h"
#include "core/digest/content_stamp.h"
#include "core/digest/file_hash.h"
#include "core/record/fingerprint_record.h"
#include "schedule/speedup_policy.h"

namespace {

const int kSizeCount = 3;
const DWORD kSizes[kSizeCount] = {4096, 262144, 2097152};
const int kDigestRounds = 41;
const int kVerdictRounds = 201;

using bench::Median;
using bench::Now;
using bench::Side;

bool DigestRows(const std::wstring& dir, HANDLE exitEvent) {
    printf("digest of a file without a record, IoIdle 0, median of %d rounds; times in us:\n", kDigestRounds);
    printf("  %-6s %12s %12s %14s %10s %10s\n", "size", "GetFileHash", "+ identity", "as submitted", "identity",
           "submitted");
    printf("  %-6s %12s %12s %14s %10s %10s\n", "", "bare", "(stamp)", "(+ kept)", "/ bare", "/ bare");
    bool ok = true;
    for (DWORD size : kSizes) {
        wchar_t name[32];
        wsprintfW(name, L"\\digest_%lu.dll", size);
        const std::wstring path = dir + name;
        if (!WriteFileOfSize(path, size)) return false;
        BYTE digest[16];
        int error = 0;
        Side sides[3] = {
            {nullptr, [&] { return GetFileHash(exitEvent, digest, path.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle) != 0; }, nullptr, {}},
            {nullptr,
             [&] {
                 ContentStamp stamp;
                 return GetFileHash(exitEvent, digest, path.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle, &stamp) != 0 && stamp.taken;
             },
             nullptr,
             {}},
            {nullptr,
             [&] {
                 ContentStamp stamp;
                 if (!GetFileHash(exitEvent, digest, path.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle, &stamp)) return false;
                 KeepAwaitingDigest(stamp, digest);
                 return stamp.taken;
             },
             nullptr,
             {}},
        };
        ok = bench::Alternate(sides, 3, kDigestRounds) && ok;
        ForgetAwaitingDigestOf(path.c_str(), digest);
        DeleteFileW(path.c_str());
        const double bare = Median(sides[0].seconds), identity = Median(sides[1].seconds);
        const double submitted = Median(sides[2].seconds);
        printf("  %-6s %12.1f %12.1f %14.1f %10.2f %10.2f\n", SizeText(size).c_str(), bare * 1e6, identity * 1e6,
               submitted * 1e6, identity / bare, submitted / bare);
    }
    return ok;
}

bool VerdictRow(const std::wstring& dir, HANDLE exitEvent) {
    const std::wstring path = dir + L"\\verdict.dll";
    if (!WriteFileOfSize(path, 4096)) return false;
    BYTE digest[16];
    int error = 0;
    if (!GetFileHash(exitEvent, digest, path.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle)) return false;

    doubles::RecordingCheckerList list;
    doubles::BareCore bare(&list);
    CSpeedup* core = bare.core;
    // Each verdict meets the file as a submission leaves it: no record, its
    // digest kept with the stamp of now (a written stream may move the time).
    auto submitted = [&] {
        DeleteFingerprint(path.c_str());
        ContentStamp stamp;
        if (!GetFileHash(exitEvent, digest, path.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle, &stamp)) return false;
        KeepAwaitingDigest(stamp, digest);
        return true;
    };
    auto noRecord = [&] {
        DeleteFingerprint(path.c_str());
        return true;
    };
    BYTE read[16];
    Side sides[2] = {
        {noRecord, [&] { return WriteFingerprint(path.c_str(), digest) != 0; }, nullptr, {}},
        {submitted,
         [&] {
             core->OnCheckResult(path.c_str(), 0, 1, digest, 2, 0);
             return ReadFingerprint(path.c_str(), read) != 0;
         },
         nullptr,
         {}},
    };
    const bool ok = bench::Alternate(sides, 2, kVerdictRounds);
    DeleteFingerprint(path.c_str());
    DeleteFileW(path.c_str());
    const double write = Median(sides[0].seconds), verdict = Median(sides[1].seconds);
    printf("fingerprint verdict on a 4 KB file (record written), median of %d rounds:\n", kVerdictRounds);
    printf("  %-22s %10s %12s\n", "", "us", "per second");
    printf("  %-22s %10.1f %12.0f\n", "WriteFingerprint bare", write * 1e6, 1.0 / write);
    printf("  %-22s %10.1f %12.0f\n", "OnCheckResult verdict", verdict * 1e6, 1.0 / verdict);
    printf("  verdict / bare write: %.2f\n", verdict / write);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: submission_bench BED_NAME [DIR]\n");
        return 2;
    }
    wchar_t folder[MAX_PATH] = {};
    if (argc == 2) {
        const DWORD length = GetTempPathW(MAX_PATH, folder);
        if (length == 0 || length >= MAX_PATH) return 1;
        folder[length - 1] = L'\0';  // its final backslash
    }
    wchar_t id[16];
    wsprintfW(id, L"%lu", GetCurrentProcessId());
    const std::wstring dir = std::wstring(argc == 3 ? argv[2] : folder) + L"\\submission_bench_" + id;
    if (!CreateDirectoryW(dir.c_str(), nullptr)) {
        fprintf(stderr, "cannot create %ls\n", dir.c_str());
        return 1;
    }
    printf("bed: %ls (%ls)\n", argv[1], dir.c_str());
    CSpeedupPolicy::Instance()->m_dwIoIdle = 0;
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool digests = DigestRows(dir, exitEvent);
    const bool verdicts = VerdictRow(dir, exitEvent);
    CloseHandle(exitEvent);
    RemoveDirectoryW(dir.c_str());
    if (!digests || !verdicts) fprintf(stderr, "some calls failed\n");
    return digests && verdicts ? 0 : 1;
}
