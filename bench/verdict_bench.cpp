// The verdict side, in one run:
//   - records written per fingerprint verdict when the checker answers late:
//     the checker stand-in with "late 600" answers, on its own thread, the
//     submissions of 1500 unchanged files made through SubmitFile; every
//     verdict on an unchanged file should give its record (1.00);
//   - the memory of digests awaiting their verdict at its full size: what a
//     submission pays to keep its digest (a new file, so the oldest gives
//     way) and what a verdict pays to claim one (present, and absent), each
//     under the memory's lock, beside the digest of a 4 KB file by
//     GetFileHash (IoIdle 0) and beside MD5 over 4096 bytes in memory.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_checker_standin.h"
#include "bench_clock.h"
#include "bench_files.h"
#include "common/interface_ids.h"
#include "components/checker_wrapper.h"
#include "components/com_dll_loader.h"
#include "components/mox_checker_list.h"
#include "core/digest/awaiting_digests.h"
#include "core/digest/file_hash.h"
#include "core/record/fingerprint_record.h"
#include "core/digest/md5.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"

namespace {

// With 1500 submissions and 600 answered late, 900 verdicts are due within the run. An odd number
// of rounds leaves one middle sample to serve as the median.
const int kFiles = 1500;
const int kLate = 600;
const int kRounds = 21;

using bench::Now;
using bench::Median;

// Passes every verdict on to the core and counts the fingerprint verdicts;
// the last one expected sets an event.
class CountingCallback : public IMoxOnlineCheckerCallBack4 {
public:
    // The event is manual-reset: once the expected count is reached it stays set, so WaitAll
    // succeeds even when it is called after the last verdict.
    CountingCallback(IMoxOnlineCheckerCallBack4* core, LONG expected)
        : core_(core), expected_(expected), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        InitializeCriticalSection(&lock_);
    }
    ~CountingCallback() {
        CloseHandle(done_);
        DeleteCriticalSection(&lock_);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The reference count is a fixed number because the object lives on the stack of LateVerdicts;
    // a Release from the checker must not destroy it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnCheckResult(const wchar_t* path, ULONG r2, ULONG context, const BYTE* digest,
                                            LONG verdict, ULONG r6) override {
        // The core goes first and the count follows. When WaitAll returns true, the core has
        // therefore returned from each of the verdicts counted, and their records can be looked
        // for.
        const HRESULT result = core_->OnCheckResult(path, r2, context, digest, verdict, r6);
        if (verdict == 2) {
            EnterCriticalSection(&lock_);
            answered_.push_back(Answer{path, {}});
            // The digest is copied into the answer, so comparing it later does not depend on the
            // caller's buffer.
            memcpy(answered_.back().digest, digest, 16);
            // Equality, not "at least", makes this true for one verdict alone: with 900 expected,
            // the 900th sets the event. The comparison is made under the lock, while the size
            // cannot change.
            const bool last = static_cast<LONG>(answered_.size()) == expected_;
            LeaveCriticalSection(&lock_);
            if (last) SetEvent(done_);
        }
        return result;
    }
    bool WaitAll(DWORD ms) { return WaitForSingleObject(done_, ms) == WAIT_OBJECT_0; }

    struct Answer {
        std::wstring path;
        BYTE digest[16];
    };
    // Hands out a copy made under the lock, so the caller can go through it while verdicts may
    // still be added.
    std::vector<Answer> Answers() {
        EnterCriticalSection(&lock_);
        std::vector<Answer> copy = answered_;
        LeaveCriticalSection(&lock_);
        return copy;
    }

private:
    // Held without AddRef: the core has to stay alive for as long as verdicts can arrive.
    IMoxOnlineCheckerCallBack4* core_;
    LONG expected_;
    HANDLE done_;
    CRITICAL_SECTION lock_;
    std::vector<Answer> answered_;
};

// Records per verdict with the stand-in answering kLate submissions late.
bool LateVerdicts(const std::wstring& base) {
    const std::wstring checker = base + L"\\checker";
    const std::wstring files = base + L"\\files";
    CreateDirectoryW(files.c_str(), nullptr);
    const std::wstring dll = checker + L"\\MOXRep.DLL";
    char rules[64];
    wsprintfA(rules, "late %d\r\n* 2\r\n", kLate);
    if (!StageChecker(checker, rules)) return false;
    std::vector<std::wstring> paths;
    for (int i = 0; i < kFiles; ++i) {
        wchar_t name[32];
        wsprintfW(name, L"\\f%04d.dll", i);
        BYTE content[300];
        for (int b = 0; b < 300; ++b) content[b] = static_cast<BYTE>(i * 7 + b * 13 + (i >> 8));
        paths.push_back(files + name);
        if (!WriteBytes(paths.back(), content, sizeof content)) return false;
    }

    CQORUseComDll_v2 loader;
    IMoxCheckerList* list = nullptr;
    if (FAILED(loader.Load(dll.c_str())) ||
        FAILED(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, reinterpret_cast<void**>(&list)))) {
        fprintf(stderr, "cannot load the checker stand-in\n");
        return false;
    }
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    core->AddRef();
    core->m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    WRP_CCheckerForPelion* wrapper = new WRP_CCheckerForPelion();
    wrapper->m_pCheckerList = list;
    wrapper->m_bInit = 1;
    core->m_pChecker = wrapper;
    const LONG due = kFiles - kLate;
    CountingCallback counter(core->Callback(), due);
    list->Init();
    list->SetCallback(&counter);

    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const double start = Now();
    for (const std::wstring& path : paths) core->SubmitFile(path.c_str(), exitEvent);
    const bool all = counter.WaitAll(60000);
    const double seconds = Now() - start;

    // The last Release drops what the checker still holds.
    core->m_pChecker = nullptr;
    wrapper->m_pCheckerList = nullptr;
    delete wrapper;
    list->Release();
    CloseHandle(core->m_hMutex);
    core->m_hMutex = nullptr;
    core->Release();
    CloseHandle(exitEvent);

    const std::vector<CountingCallback::Answer> answers = counter.Answers();
    int records = 0;
    for (const CountingCallback::Answer& answer : answers) {
        BYTE stored[16];
        if (ReadFingerprint(answer.path.c_str(), stored) && memcmp(stored, answer.digest, 16) == 0) ++records;
    }
    printf("late %d, %d unchanged files submitted, IoIdle 0: %u fingerprint verdicts came (%ld due), %d records\n",
           kLate, kFiles, static_cast<unsigned>(answers.size()), due, records);
    printf("records per verdict: %.2f  (%.1f s for the submissions and the verdicts due)\n",
           answers.empty() ? 0.0 : static_cast<double>(records) / answers.size(), seconds);
    return all;
}

// The same number gives the same stamp, so a claim can rebuild the identity a keep used. The
// multiplier is odd, so different numbers give different products modulo 2^32: 1 gives 2654435761,
// 2 gives 1013904226.
ContentStamp MadeUpStamp(DWORD n) {
    ContentStamp stamp = {};
    stamp.taken = true;
    stamp.file = {0xBE0C0000u, n >> 20, n * 2654435761u};
    stamp.sizeLow = 300;
    return stamp;
}

// Per call, in microseconds: keeping at full size, claiming present ones,
// claiming absent ones; medians over rounds.
void MemoryCost(const std::wstring& base) {
    const BYTE digest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const DWORD n = kDigestsAwaitingVerdict;
    std::vector<double> keep, claim, miss, md5, hash;
    DWORD next = 0;
    for (DWORD i = 0; i < n; ++i) KeepAwaitingDigest(MadeUpStamp(next++), digest);  // full
    BYTE block[4096];
    for (int b = 0; b < 4096; ++b) block[b] = static_cast<BYTE>(b * 31);
    const std::wstring sample = base + L"\\sample4k.dll";
    WriteBytes(sample, block, sizeof block);
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CSpeedupPolicy::Instance()->m_dwIoIdle = 0;

    for (int round = 0; round < kRounds; ++round) {
        // A submission at full size: a new file, the oldest gives way.
        double t = Now();
        const DWORD first = next;
        for (DWORD i = 0; i < n; ++i) KeepAwaitingDigest(MadeUpStamp(next++), digest);
        keep.push_back((Now() - t) / n);
        // A verdict whose digest is not kept, the memory full.
        t = Now();
        ContentStamp kept;
        for (DWORD i = 0; i < n; ++i) ClaimAwaitingDigest(MadeUpStamp(first + n + 7 + i).file, digest, &kept);
        miss.push_back((Now() - t) / n);
        // A verdict on a kept digest, each claimed one kept again so the memory stays full.
        t = Now();
        for (DWORD i = 0; i < n; ++i) {
            ClaimAwaitingDigest(MadeUpStamp(first + (i * 97) % n).file, digest, &kept);
            KeepAwaitingDigest(kept, digest);
        }
        claim.push_back((Now() - t) / n);

        BYTE out[16];
        t = Now();
        for (int i = 0; i < 100; ++i) {
            Md5Context context;
            Md5Init(&context);
            Md5Update(&context, block, sizeof block);
            Md5Final(&context, out);
        }
        md5.push_back((Now() - t) / 100);
        int error = 0;
        t = Now();
        for (int i = 0; i < 20; ++i) GetFileHash(exitEvent, out, sample.c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle);
        hash.push_back((Now() - t) / 20);
    }
    CloseHandle(exitEvent);
    const double k = Median(keep), c = Median(claim), m = Median(miss), d = Median(md5), h = Median(hash);
    printf("the awaiting memory at its full size (%d digests), per call, median of %d rounds:\n",
           static_cast<int>(n), kRounds);
    printf("  keep a new digest, the oldest giving way (per submission)   %8.3f us\n", k * 1e6);
    printf("  claim a kept digest and keep it again (per verdict, upper)  %8.3f us\n", c * 1e6);
    printf("  claim a digest not kept (per verdict)                       %8.3f us\n", m * 1e6);
    printf("  MD5 over 4096 bytes in memory                               %8.3f us\n", d * 1e6);
    printf("  GetFileHash of a 4 KB file, IoIdle 0                        %8.3f us\n", h * 1e6);
    printf("ratios: keep / MD5 4 KB %.4f, keep / GetFileHash 4 KB %.5f, claim+keep / GetFileHash 4 KB %.5f\n", k / d,
           k / h, c / h);
}

}  // namespace

int main() {
    const std::wstring base = MakeRunFolder(L"verdict_bench");
    if (base.empty()) return 1;
    CSpeedupPolicy::Instance()->m_dwIoIdle = 0;
    const bool late = LateVerdicts(base);
    MemoryCost(base);
    RemoveFolder(base);
    if (!late) fprintf(stderr, "not every verdict due came within 60 s\n");
    return late ? 0 : 1;
}
