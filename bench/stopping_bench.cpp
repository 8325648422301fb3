// The stopping side, in one run:
//   flush: the mutex hold of a Flush in which the checker stand-in ("burst 21")
//     answers 21 fingerprint verdicts on 2 MB files submitted through
//     SubmitFile: with their digests kept (the record goes in on the kept
//     stamp), beside the same Flush with nothing kept (each kept digest
//     forgotten before the Flush, as when the memory gave it up or an earlier
//     life of the host submitted the file), where each verdict digests its
//     held file again. The hold is the time inside FlushChecker, which takes
//     the mutex around the checker's Flush.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_clock.h"
#include "common/interface_ids.h"
#include "components/checker_wrapper.h"
#include "components/com_dll_loader.h"
#include "components/mox_checker_list.h"
#include "core/awaiting_digests.h"
#include "core/file_hash.h"
#include "core/fingerprint_record.h"
#include "core/record_path.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"

namespace {

const int kFlushFiles = 21;
const DWORD kFlushFileSize = 2 * 1048576;
const int kRepetitions = 5;

using bench::Median;
using bench::Now;

bool WriteBytes(const std::wstring& path, const void* data, DWORD size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data, size, &written, nullptr);
    CloseHandle(h);
    return ok && written == size;
}

std::wstring ExeDir() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.rfind(L'\\'));
}

void RemoveFolder(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolder(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

// The checker stand-in staged in its own folder with the rules given.
bool StageChecker(const std::wstring& checker, const char* rules) {
    CreateDirectoryW(checker.c_str(), nullptr);
    if (!CopyFileW((ExeDir() + L"\\MOXRep.DLL").c_str(), (checker + L"\\MOXRep.DLL").c_str(), FALSE) ||
        !WriteBytes(checker + L"\\moxrep_rules.txt", rules, lstrlenA(rules))) {
        fprintf(stderr, "cannot stage the checker stand-in under %ls\n", checker.c_str());
        return false;
    }
    return true;
}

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

// The hold of one Flush of 21 verdicts, kept or not, in seconds; records
// written in *records, then deleted so that the next round writes them again.
double OneFlush(CSpeedup* core, HANDLE exitEvent, const std::vector<std::wstring>& paths,
                const std::vector<std::vector<BYTE>>& digests, bool kept, int* records) {
    // Just past the periodic Flush's count: no Flush until the one timed.
    g_nSubmitCount = 21;
    for (const std::wstring& path : paths) core->SubmitFile(path.c_str(), exitEvent);
    if (!kept) {
        for (size_t i = 0; i < paths.size(); ++i) ForgetAwaitingDigestOf(paths[i].c_str(), digests[i].data());
    }
    const double start = Now();
    core->FlushChecker();
    const double seconds = Now() - start;
    *records = CountRecords(paths, digests);
    DeleteRecords(paths);
    return seconds;
}

bool FlushHold(const std::wstring& base) {
    const std::wstring checker = base + L"\\checker";
    const std::wstring files = base + L"\\files";
    CreateDirectoryW(files.c_str(), nullptr);
    char rules[64];
    wsprintfA(rules, "burst %d\r\n* 2\r\n", kFlushFiles);
    if (!StageChecker(checker, rules)) return false;

    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::wstring> paths;
    std::vector<std::vector<BYTE>> digests;
    std::vector<BYTE> content(kFlushFileSize);
    for (int i = 0; i < kFlushFiles; ++i) {
        unsigned seed = 7u + i;
        for (BYTE& b : content) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
        wchar_t name[32];
        wsprintfW(name, L"\\big%02d.dll", i);
        paths.push_back(files + name);
        if (!WriteBytes(paths.back(), content.data(), kFlushFileSize)) return false;
        digests.emplace_back(16);
        int error = 0;
        if (!GetFileHash(exitEvent, digests.back().data(), paths.back().c_str(), &error)) return false;
    }

    CQORUseComDll_v2 loader;
    IMoxCheckerList* list = nullptr;
    if (FAILED(loader.Load((checker + L"\\MOXRep.DLL").c_str())) ||
        FAILED(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, reinterpret_cast<void**>(&list)))) {
        fprintf(stderr, "cannot load the checker stand-in\n");
        return false;
    }
    CSpeedup* core = new CSpeedup();
    core->AddRef();
    core->m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    WRP_CCheckerForPelion* wrapper = new WRP_CCheckerForPelion();
    wrapper->m_pCheckerList = list;
    wrapper->m_bInit = 1;
    core->m_pChecker = wrapper;
    list->Init();
    list->SetCallback(core->Callback());

    std::vector<double> kept, bare;
    int keptRecords = 0, bareRecords = 0, records = 0;
    bool allWritten = true;
    for (int round = 0; round < kRepetitions; ++round) {
        kept.push_back(OneFlush(core, exitEvent, paths, digests, true, &records));
        keptRecords += records;
        allWritten = allWritten && records == kFlushFiles;
        bare.push_back(OneFlush(core, exitEvent, paths, digests, false, &records));
        bareRecords += records;
        allWritten = allWritten && records == kFlushFiles;
    }

    core->m_pChecker = nullptr;
    wrapper->m_pCheckerList = nullptr;
    delete wrapper;
    list->Release();
    CloseHandle(core->m_hMutex);
    core->m_hMutex = nullptr;
    core->Release();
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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "flush") {
        fprintf(stderr, "usage: stopping_bench flush\n");
        return 2;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t base[MAX_PATH];
    wsprintfW(base, L"%sstopping_bench_%lu", temp, GetCurrentProcessId());
    if (!CreateDirectoryW(base, nullptr)) {
        fprintf(stderr, "cannot create %ls\n", base);
        return 1;
    }
    CSpeedupPolicy::Instance()->m_dwIoIdle = 0;
    const bool ok = FlushHold(base);
    RemoveFolder(base);
    return ok ? 0 : 1;
}
