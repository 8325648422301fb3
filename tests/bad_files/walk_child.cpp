// Walks the trees named on its command line with the real walker, submission,
// digest and verdict handling. Its checker list answers every file at once,
// on the walker's thread, with the fingerprint verdict 2, and records what it
// was given. It runs from a copy in a folder of its own, so that its log
// lands in that folder's "log".
//
//   walk_child RESULTS ROOT...
//
// RESULTS (UTF-8): "check <md5hex> <path>" for every file handed to the
// checker, "walked <root index> flushes <n>" after each root.
// A file named "a_trigger.dll" makes its sibling "b_vanish.dll" vanish when
// it is checked: the walker has listed the sibling already. A file named
// "gone_at_verdict.dll" is deleted when it is checked, before its verdict.
#include <windows.h>
#include <stdio.h>

#include <string>

#include "bare_core.h"
#include "core/speedup_core.h"
#include "schedule/directory_walker.h"
#include "schedule/speedup_policy.h"
#include "speedup_doubles.h"
#include "test_support.h"

namespace {

FILE* g_results = nullptr;

class AnsweringCheckerList : public doubles::RecordingCheckerList {
public:
    CSpeedup* core = nullptr;  // the core whose callback gets the verdicts
    int flushes = 0;

    HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, const BYTE* digest, ULONG, ULONG) override {
        char hex[33];
        for (int i = 0; i < 16; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
        fprintf(g_results, "check %s %s\n", hex, testing_support::Narrow(path).c_str());
        fflush(g_results);
        const std::wstring p(path);
        const size_t slash = p.find_last_of(L'\\');
        if (p.substr(slash + 1) == L"a_trigger.dll") DeleteFileW((p.substr(0, slash + 1) + L"b_vanish.dll").c_str());
        if (p.substr(slash + 1) == L"gone_at_verdict.dll") DeleteFileW(path);
        core->Callback()->OnCheckResult(path, 0, 1, digest, 2, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush() override {
        ++flushes;
        return S_OK;
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    g_results = _wfopen(argv[1], L"wb");
    if (g_results == nullptr) return 3;

    CSpeedupPolicy* policy = CSpeedupPolicy::Instance();
    policy->m_dwOverlay = 32768;  // every file is submitted, no walker pause
    policy->m_dwIoIdle = 0;

    AnsweringCheckerList list;
    doubles::BareCore bare(&list);
    list.core = bare.core;
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    for (int i = 2; i < argc; ++i) {
        list.flushes = 0;
        ScanDirectory(bare.core, argv[i], exitEvent);
        fprintf(g_results, "walked %d flushes %d\n", i - 2, list.flushes);
    }

    CloseHandle(exitEvent);
    fclose(g_results);
    return 0;
}
