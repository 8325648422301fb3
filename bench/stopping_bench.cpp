// The stopping side, in one run:
//   flush: the mutex hold of a Flush in which the checker stand-in ("burst 21")
//     answers 21 fingerprint verdicts on 2 MB files submitted through
//     SubmitFile: with their digests kept (the record goes in on the kept
//     stamp), beside the same Flush with nothing kept (each kept digest
//     forgotten before the Flush, as when the memory gave it up or an earlier
//     life of the host submitted the file), where each verdict digests its
//     held file again. The hold is the time inside FlushChecker, which takes
//     the mutex around the checker's Flush.
//   stop: the time Stop takes (the stopping state begun, then EndWorkThread,
//     as the service's Stop does) while the work thread is inside a Flush in
//     which the stand-in ("burst 1000") answers 1000 fingerprint verdicts,
//     with their digests kept and with nothing kept, beside a Stop while the
//     thread waits with no verdicts due. The thread is the work thread's
//     stand-in: it flushes the core, then waits on its exit event as the
//     schedule does; whether it ended by itself or was terminated past the
//     grace is told apart by what it did last.
#include <windows.h>
#include <process.h>
#include <stdio.h>
#include <string.h>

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
#include "core/verdict/record_path.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"
#include "schedule/work_thread.h"

namespace {

const int kFlushFiles = 21;
const DWORD kFlushFileSize = 2 * 1048576;
const int kBurstFiles = 1000;
const DWORD kBurstFileSize = 256 * 1024;
const int kRepetitions = 5;
// The bound of every wait for the stand-in or the thread to get where a Stop is timed.
const DWORD kPlaceWaitMs = 20000;

using bench::Median;
using bench::Now;

int CountRecords(const std::vector<std::wstring>& paths, const std::vector<std::vector<BYTE>>& digests) {
    int records = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        BYTE stored[16];
        if (ReadFingerprint(paths[i].c_str(), stored) && memcmp(stored, digests[i].data(), 16) == 0) ++records;
    }
    return records;
}

void DeleteRecords(const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) {
        const RecordPath record(path.c_str());
        if (record.get() != nullptr) DeleteFingerprint(record.get());
    }
}

// Files of size bytes, each of its own content, under dir; their digests.
bool MakeFiles(const std::wstring& dir, const wchar_t* stem, int count, DWORD size, HANDLE exitEvent,
               std::vector<std::wstring>* paths, std::vector<std::vector<BYTE>>* digests) {
    CreateDirectoryW(dir.c_str(), nullptr);
    std::vector<BYTE> content(size);
    for (int i = 0; i < count; ++i) {
        unsigned seed = 7u + i;
        for (BYTE& b : content) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
        wchar_t name[32];
        wsprintfW(name, L"\\%s%04d.dll", stem, i);
        paths->push_back(dir + name);
        if (!WriteBytes(paths->back(), content.data(), size)) return false;
        digests->emplace_back(16);
        int error = 0;
        if (!GetFileHash(exitEvent, digests->back().data(), paths->back().c_str(), &error, &CSpeedupPolicy::Instance()->m_dwIoIdle)) return false;
    }
    return true;
}

// A core over the staged checker stand-in as a successful Init leaves it for
// verdicts: its mutex, a wrapper over the stand-in's started list, the core's
// callback registered. Undone in the reverse order.
class StandInCore {
public:
    explicit StandInCore(const std::wstring& dll) {
        IMoxCheckerList* list = nullptr;
        if (FAILED(m_loader.Load(dll.c_str())) ||
            FAILED(m_loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, reinterpret_cast<void**>(&list)))) {
            fprintf(stderr, "cannot load the checker stand-in\n");
            return;
        }
        m_list = list;
        m_core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
        m_core->AddRef();
        m_core->m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
        m_wrapper = new WRP_CCheckerForPelion();
        m_wrapper->m_pCheckerList = list;
        m_wrapper->m_bInit = 1;
        m_core->m_pChecker = m_wrapper;
        list->Init();
        list->SetCallback(m_core->Callback());
    }
    ~StandInCore() {
        if (m_core == nullptr) return;
        m_core->m_pChecker = nullptr;
        m_wrapper->m_pCheckerList = nullptr;
        delete m_wrapper;
        m_list->Release();
        CloseHandle(m_core->m_hMutex);
        m_core->m_hMutex = nullptr;
        m_core->Release();
    }
    StandInCore(const StandInCore&) = delete;
    StandInCore& operator=(const StandInCore&) = delete;

    CSpeedup* core() const { return m_core; }

private:
    CQORUseComDll_v2 m_loader;
    IMoxCheckerList* m_list = nullptr;
    CSpeedup* m_core = nullptr;
    WRP_CCheckerForPelion* m_wrapper = nullptr;
};

// Submits every file through SubmitFile with no periodic Flush among them
// (the count held just past it); with kept false each kept digest is then
// forgotten, so that each verdict digests its file again.
void SubmitAll(CSpeedup* core, HANDLE exitEvent, const std::vector<std::wstring>& paths,
               const std::vector<std::vector<BYTE>>& digests, bool kept) {
    for (const std::wstring& path : paths) {
        g_nSubmitCount = 21;
        core->SubmitFile(path.c_str(), exitEvent);
    }
    if (!kept) {
        for (size_t i = 0; i < paths.size(); ++i) ForgetAwaitingDigestOf(paths[i].c_str(), digests[i].data());
    }
}

// The hold of one Flush of 21 verdicts, kept or not, in seconds; records
// written in *records, then deleted so that the next round writes them again.
double OneFlush(CSpeedup* core, HANDLE exitEvent, const std::vector<std::wstring>& paths,
                const std::vector<std::vector<BYTE>>& digests, bool kept, int* records) {
    SubmitAll(core, exitEvent, paths, digests, kept);
    const double start = Now();
    core->FlushChecker();
    const double seconds = Now() - start;
    *records = CountRecords(paths, digests);
    DeleteRecords(paths);
    return seconds;
}

bool FlushHold(const std::wstring& base) {
    const std::wstring checker = base + L"\\checker";
    char rules[64];
    wsprintfA(rules, "burst %d\r\n* 2\r\n", kFlushFiles);
    if (!StageChecker(checker, rules)) return false;

    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::wstring> paths;
    std::vector<std::vector<BYTE>> digests;
    if (!MakeFiles(base + L"\\files", L"big", kFlushFiles, kFlushFileSize, exitEvent, &paths, &digests)) {
        CloseHandle(exitEvent);
        return false;
    }

    std::vector<double> kept, bare;
    int keptRecords = 0, bareRecords = 0, records = 0;
    bool allWritten = true;
    {
        const StandInCore standIn(checker + L"\\MOXRep.DLL");
        if (standIn.core() == nullptr) {
            CloseHandle(exitEvent);
            return false;
        }
        for (int round = 0; round < kRepetitions; ++round) {
            kept.push_back(OneFlush(standIn.core(), exitEvent, paths, digests, true, &records));
            keptRecords += records;
            allWritten = allWritten && records == kFlushFiles;
            bare.push_back(OneFlush(standIn.core(), exitEvent, paths, digests, false, &records));
            bareRecords += records;
            allWritten = allWritten && records == kFlushFiles;
        }
    }
    CloseHandle(exitEvent);

    const double k = Median(kept), b = Median(bare);
    printf("a Flush of %d fingerprint verdicts on 2 MB files, the mutex held (time inside FlushChecker), IoIdle 0,\n"
           "median of %d rounds in turns:\n",
           kFlushFiles, kRepetitions);
    printf("  digests kept (the record goes in on the kept stamp)   %9.1f ms  (%d of %d records)\n", k * 1e3,
           keptRecords, kFlushFiles * kRepetitions);
    printf("  nothing kept (each held file digested again)          %9.1f ms  (%d of %d records)\n", b * 1e3,
           bareRecords, kFlushFiles * kRepetitions);
    printf("ratio: nothing kept / kept %.1f; per verdict %.2f ms against %.2f ms\n", b / k, b * 1e3 / kFlushFiles,
           k * 1e3 / kFlushFiles);
    if (!allWritten) fprintf(stderr, "not every verdict wrote its record\n");
    return allWritten;
}

// What the work thread does around a walk's Flush: flush the core, then wait
// on the exit event as the schedule's rests do. endedByItself is set only past
// that wait, so a thread terminated at the end of the grace leaves it 0.
struct WorkThreadStandIn {
    CSpeedup* core;
    HANDLE exitEvent;
    HANDLE flushed;
    volatile LONG endedByItself;
};

unsigned __stdcall FlushThenWait(void* parameter) {
    WorkThreadStandIn* thread = static_cast<WorkThreadStandIn*>(parameter);
    thread->core->FlushChecker();
    SetEvent(thread->flushed);
    WaitForSingleObject(thread->exitEvent, INFINITE);
    InterlockedExchange(&thread->endedByItself, 1);
    return 0;
}

bool FileHolds(const std::wstring& path, const char* text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char content[512];
    DWORD read = 0;
    const BOOL ok = ReadFile(h, content, sizeof(content) - 1, &read, nullptr);
    CloseHandle(h);
    content[ok ? read : 0] = '\0';
    return strstr(content, text) != nullptr;
}

// Until the stand-in's events file says its Flush answers the burst, polled
// each millisecond up to the bound. A Flush that ended first is a failure: the
// Stop would not fall inside it.
bool WaitForAnswering(const std::wstring& events, const char* line, HANDLE flushed) {
    const DWORD start = GetTickCount();
    while (!FileHolds(events, line)) {
        if (WaitForSingleObject(flushed, 1) == WAIT_OBJECT_0 || GetTickCount() - start > kPlaceWaitMs) return false;
    }
    return true;
}

enum class Due { kKept, kNothingKept, kNone };

struct StopRound {
    double seconds = 0;
    bool endedByItself = false;
    LONG setAside = 0;
    int records = 0;  // written by the verdicts answered before the Stop
};

struct BurstBed {
    const StandInCore* standIn;
    std::wstring events;
    HANDLE submitEvent;
    std::vector<std::wstring> paths;
    std::vector<std::vector<BYTE>> digests;
};

// One Stop as the service makes it (the stopping state begun, then
// EndWorkThread) while the thread is inside the Flush answering the burst, or
// rests after a Flush with nothing due. False when the thread never got there.
bool OneStop(BurstBed& bed, Due due, StopRound* round) {
    CSpeedup* const core = bed.standIn->core();
    core->m_stopState.End();
    if (due != Due::kNone) SubmitAll(core, bed.submitEvent, bed.paths, bed.digests, due == Due::kKept);
    DeleteFileW(bed.events.c_str());

    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WorkThreadStandIn standIn = {core, exitEvent, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, FlushThenWait, &standIn, 0, nullptr));
    char line[32];
    wsprintfA(line, "burst answering %d", kBurstFiles);
    const bool inPlace = thread != nullptr && (due == Due::kNone
                                                   ? WaitForSingleObject(standIn.flushed, kPlaceWaitMs) == WAIT_OBJECT_0
                                                   : WaitForAnswering(bed.events, line, standIn.flushed));

    const DWORD firstSpeedup = 0;
    WorkThreadFields fields = {&exitEvent, &thread, &core, &firstSpeedup};
    const double start = Now();
    core->m_stopState.Begin();
    EndWorkThread(&fields);
    round->seconds = Now() - start;

    round->endedByItself = standIn.endedByItself != 0;
    round->setAside = core->m_stopState.TakeSetAside();
    CloseHandle(standIn.flushed);
    round->records = due == Due::kNone ? 0 : CountRecords(bed.paths, bed.digests);
    DeleteRecords(bed.paths);
    core->m_stopState.End();
    return inPlace;
}

struct StopCase {
    const char* name;
    Due due;
    std::vector<double> seconds, setAside, records;
    int endedByItself = 0;
};

void PrintStopCase(const StopCase& c) {
    printf("  %-20s %8.1f ms  (ended by itself %d of %d; verdicts set aside %.0f, records written before the Stop %.0f)\n",
           c.name, Median(c.seconds) * 1e3, c.endedByItself, kRepetitions, Median(c.setAside), Median(c.records));
}

bool StopInBurst(const std::wstring& base) {
    const std::wstring checker = base + L"\\burst_checker";
    char rules[64];
    wsprintfA(rules, "burst %d\r\n* 2\r\n", kBurstFiles);
    if (!StageChecker(checker, rules)) return false;

    BurstBed bed;
    bed.events = checker + L"\\moxrep_events.txt";
    bed.submitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!MakeFiles(base + L"\\burst_files", L"burst", kBurstFiles, kBurstFileSize, bed.submitEvent, &bed.paths,
                   &bed.digests)) {
        fprintf(stderr, "cannot write the burst's files\n");
        CloseHandle(bed.submitEvent);
        return false;
    }

    StopCase cases[] = {{"burst, digests kept", Due::kKept, {}, {}, {}},
                        {"burst, nothing kept", Due::kNothingKept, {}, {}, {}},
                        {"no verdicts due", Due::kNone, {}, {}, {}}};
    std::vector<double> wholeKept, wholeBare;
    bool ok = true;
    {
        const StandInCore standIn(checker + L"\\MOXRep.DLL");
        bed.standIn = &standIn;
        ok = standIn.core() != nullptr;
        for (int round = 0; ok && round < kRepetitions; ++round) {
            for (StopCase& c : cases) {
                StopRound result;
                if (!OneStop(bed, c.due, &result)) {
                    fprintf(stderr, "the work thread never got to its place for the Stop (%s)\n", c.name);
                    ok = false;
                }
                c.seconds.push_back(result.seconds);
                c.setAside.push_back(result.setAside);
                c.records.push_back(result.records);
                c.endedByItself += result.endedByItself ? 1 : 0;
            }
            int records = 0;
            wholeKept.push_back(OneFlush(standIn.core(), bed.submitEvent, bed.paths, bed.digests, true, &records));
            ok = ok && records == kBurstFiles;
            wholeBare.push_back(OneFlush(standIn.core(), bed.submitEvent, bed.paths, bed.digests, false, &records));
            ok = ok && records == kBurstFiles;
        }
    }
    CloseHandle(bed.submitEvent);
    if (!ok) return false;

    printf("Stop (the stopping state begun, then EndWorkThread with its 1000 ms grace) while the work thread is inside\n"
           "a Flush in which the checker stand-in (\"burst %d\") answers %d fingerprint verdicts on %s files,\n"
           "beside a Stop while it rests with no verdicts due; IoIdle 0, median of %d rounds in turns:\n",
           kBurstFiles, kBurstFiles, SizeText(kBurstFileSize).c_str(), kRepetitions);
    for (const StopCase& c : cases) PrintStopCase(c);
    const double kept = Median(cases[0].seconds), bare = Median(cases[1].seconds), none = Median(cases[2].seconds);
    printf("the same burst answered whole, no Stop (time inside FlushChecker): digests kept %.1f ms, nothing kept "
           "%.1f ms\n",
           Median(wholeKept) * 1e3, Median(wholeBare) * 1e3);
    printf("ratios: Stop in a burst / Stop with none due: kept %.2f, nothing kept %.2f; "
           "Stop / the whole burst: kept %.4f, nothing kept %.4f\n",
           kept / none, bare / none, kept / Median(wholeKept), bare / Median(wholeBare));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> modes(argv + 1, argv + argc);
    bool known = !modes.empty();
    for (const std::string& mode : modes) known = known && (mode == "flush" || mode == "stop");
    if (!known) {
        fprintf(stderr, "usage: stopping_bench flush|stop...\n");
        return 2;
    }
    const std::wstring base = MakeRunFolder(L"stopping_bench");
    if (base.empty()) return 1;
    CSpeedupPolicy::Instance()->m_dwIoIdle = 0;
    bool ok = true;
    for (size_t i = 0; i < modes.size(); ++i) {
        if (i > 0) printf("\n");
        ok = (modes[i] == "flush" ? FlushHold(base) : StopInBurst(base)) && ok;
    }
    RemoveFolder(base);
    return ok ? 0 : 1;
}
