// The stand-in MOXRep.DLL, through the checker wrapper and directly.
#include <doctest/doctest.h>

#include <process.h>
#include <string.h>

#include "common/hresults.h"
#include "common/interface_ids.h"
#include "components/checker_wrapper.h"
#include "components/com_dll_loader.h"
#include "components/mox_checker_list.h"
#include "test_support.h"

using namespace testing_support;

namespace {
// Upper limit for each wait, so that a lost signal fails the test instead of hanging it.
constexpr DWORD kWaitMs = 10000;

struct Verdict {
    std::wstring path;
    LONG verdict;
    ULONG context;
    DWORD thread;
};

// Records each verdict and signals it; optionally holds the reporting thread
// inside its first call until told to go on, or runs an action within it.
class RecordingCallback : public IMoxOnlineCheckerCallBack4 {
public:
    RecordingCallback() {
        InitializeCriticalSection(&lock_);
        // Auto-reset: several verdicts reported before a wait leave a single signal, which is why
        // WaitFor goes by the count and not by the number of wake-ups.
        reported_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Manual-reset and set at the start, so reporting threads pass freely until HoldReporter
        // resets it.
        goOn_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    ~RecordingCallback() {
        CloseHandle(reported_);
        CloseHandle(entered_);
        CloseHandle(goOn_);
        DeleteCriticalSection(&lock_);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    // Only counts and never deletes: the object is a local of the test. The count starts at 0, so
    // 0 at the end means that every AddRef was matched by a Release.
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&refs_); }
    HRESULT STDMETHODCALLTYPE OnCheckResult(const wchar_t* path, ULONG, ULONG context, const BYTE*, LONG verdict,
                                            ULONG) override {
        if (late_) lateCalls_++;
        // Flush reports on the caller's own thread. If that thread were held here, nobody could
        // reach ReleaseReporter and the wait would run to its limit.
        if (GetCurrentThreadId() != freeThread_) {
            SetEvent(entered_);
            WaitForSingleObject(goOn_, kWaitMs);
        }
        // Runs before the verdict is recorded, so whoever sees the new count can also rely on
        // actionResult_. It runs outside lock_, so the action may call back into the component.
        if (action_ != nullptr) actionResult_ = action_(actionContext_);
        EnterCriticalSection(&lock_);
        verdicts_.push_back(Verdict{path, verdict, context, GetCurrentThreadId()});
        LeaveCriticalSection(&lock_);
        // Signalled after the verdict is stored, so a woken waiter finds it in the count.
        SetEvent(reported_);
        return S_OK;
    }

    bool WaitFor(size_t count, DWORD waitMs = kWaitMs) {
        for (;;) {
            if (Count() >= count) return true;
            if (WaitForSingleObject(reported_, waitMs) != WAIT_OBJECT_0) return Count() >= count;
        }
    }
    size_t Count() {
        EnterCriticalSection(&lock_);
        const size_t n = verdicts_.size();
        LeaveCriticalSection(&lock_);
        return n;
    }
    Verdict At(size_t i) {
        EnterCriticalSection(&lock_);
        Verdict v = verdicts_[i];
        LeaveCriticalSection(&lock_);
        return v;
    }
    void HoldReporter() {
        ResetEvent(goOn_);
        ResetEvent(entered_);
    }
    bool WaitReporterHeld() { return WaitForSingleObject(entered_, kWaitMs) == WAIT_OBJECT_0; }
    void ReleaseReporter() { SetEvent(goOn_); }

    HRESULT (*action_)(void*) = nullptr;
    void* actionContext_ = nullptr;
    // Starts as E_PENDING, so a later kOk proves that the action really ran.
    volatile HRESULT actionResult_ = E_PENDING;
    // Set by UninitThread once Uninit has returned; a report that starts after that is counted in
    // lateCalls_.
    volatile LONG late_ = 0;
    volatile LONG lateCalls_ = 0;
    volatile LONG refs_ = 0;
    DWORD freeThread_ = GetCurrentThreadId();  // never held

private:
    CRITICAL_SECTION lock_;
    HANDLE reported_;
    HANDLE entered_;
    HANDLE goOn_;
    std::vector<Verdict> verdicts_;
};

void Digest(BYTE fill, BYTE* digest) { memset(digest, fill, 16); }
// The text form of a digest made by Digest, as the rules and the cache spell it: 0xA1 gives "a1"
// sixteen times, 32 characters.
std::string Hex(BYTE fill) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) text += std::string{kHex[fill >> 4], kHex[fill & 15]};
    return text;
}

// A copy of the stand-in in a folder of its own, with the rules given.
struct CheckerFolder {
    TempDir dir{L"moxrep"};
    explicit CheckerFolder(const std::string& rules) {
        REQUIRE(CopyFileW(BinPath(L"MOXRep.DLL").c_str(), dll().c_str(), FALSE));
        if (!rules.empty()) REQUIRE(WriteBytes(dir.file(L"moxrep_rules.txt"), rules));
    }
    std::wstring dll() const { return dir.file(L"MOXRep.DLL"); }
    std::wstring cache() const { return dir.file(L"speedup.cache"); }
    std::string events() const {
        std::string text;
        ReadBytes(dir.file(L"moxrep_events.txt"), &text);
        return text;
    }
};

HRESULT CommitWrapper(void* wrapper) { return static_cast<WRP_CCheckerForPelion*>(wrapper)->Commit(); }
}  // namespace

TEST_CASE("the stand-in checker list answers from its own thread, and Flush on the caller's") {
    // Digest A1 gets verdict 4 by its own rule; B2 and C3 fall to the "*" rule and get 3.
    CheckerFolder folder(Hex(0xA1) + " 4\r\n* 3\r\n");
    RecordingCallback callback;
    WRP_CCheckerForPelion wrapper;
    REQUIRE(wrapper.Init(&callback, folder.dll().c_str(), folder.cache().c_str()) == hr::kOk);
    BYTE a[16], b[16], c[16];
    Digest(0xA1, a);
    Digest(0xB2, b);
    Digest(0xC3, c);

    // The worker answers the first check and stays inside its callback;
    // meanwhile Flush answers the next check here, before it returns.
    callback.HoldReporter();
    CHECK(wrapper.CheckFile(L"C:\\dir\\a.exe", a) == hr::kOk);
    // Without this wait Flush could find the first request still unanswered and report it here
    // too.
    REQUIRE(callback.WaitReporterHeld());
    CHECK(wrapper.CheckFile(L"C:\\dir\\b.dll", b) == hr::kOk);
    CHECK(wrapper.Flush() == hr::kOk);
    // The held report has not been recorded yet, so the one verdict present is that of b.dll.
    REQUIRE(callback.Count() == 1);
    const Verdict flushed = callback.At(0);
    CHECK(flushed.path == L"C:\\dir\\b.dll");
    CHECK(flushed.verdict == 3);
    CHECK(flushed.thread == GetCurrentThreadId());
    CHECK(flushed.context != 0);

    callback.ReleaseReporter();
    REQUIRE(callback.WaitFor(2));
    // Verdicts are stored in the order they are recorded, not submitted: a.exe was checked first
    // but comes second.
    const Verdict reported = callback.At(1);
    CHECK(reported.path == L"C:\\dir\\a.exe");
    CHECK(reported.verdict == 4);
    CHECK(reported.thread != GetCurrentThreadId());
    CHECK(reported.context != 0);

    // Commit nested inside the component's own callback is accepted and
    // writes the cache file.
    callback.action_ = &CommitWrapper;
    // Both action fields are set before CheckFile, since the worker may report as soon as the
    // request is in.
    callback.actionContext_ = &wrapper;
    CHECK(wrapper.CheckFile(L"C:\\dir\\c.ocx", c) == hr::kOk);
    REQUIRE(callback.WaitFor(3));
    CHECK(callback.actionResult_ == hr::kOk);
    std::string cache;
    REQUIRE(ReadBytes(folder.cache(), &cache));
    // A1 and B2 were reported before this Commit began, so their entries must be in the file.
    CHECK(cache.find(Hex(0xA1) + " 4 ") != std::string::npos);
    CHECK(cache.find(Hex(0xB2) + " 3 ") != std::string::npos);
    CHECK_FALSE(Exists(folder.cache() + L".tmp"));

    CHECK(wrapper.Uninit() == hr::kOk);
    CHECK(GetModuleHandleW(folder.dll().c_str()) == nullptr);
}

namespace {
struct UninitCall {
    WRP_CCheckerForPelion* wrapper;
    RecordingCallback* callback;
};
// Sets late_ only after Uninit has returned, so reports made while Uninit is still at work are not
// counted as late.
unsigned __stdcall UninitThread(void* p) {
    UninitCall* call = static_cast<UninitCall*>(p);
    call->wrapper->Uninit();
    InterlockedExchange(&call->callback->late_, 1);
    return 0;
}
}  // namespace

TEST_CASE("after the last Release of the stand-in list no verdict is reported") {
    CheckerFolder folder("");
    RecordingCallback callback;
    WRP_CCheckerForPelion wrapper;
    REQUIRE(wrapper.Init(&callback, folder.dll().c_str(), folder.cache().c_str()) == hr::kOk);
    BYTE d[16];
    Digest(0x11, d);
    callback.HoldReporter();
    CHECK(wrapper.CheckFile(L"C:\\1.exe", d) == hr::kOk);
    REQUIRE(callback.WaitReporterHeld());
    // These queue up behind the held report, so that requests are still open when the list is
    // released.
    for (int i = 0; i < 5; ++i) CHECK(wrapper.CheckFile(L"C:\\more.exe", d) == hr::kOk);

    // Released from another thread while a verdict is in flight.
    UninitCall call = {&wrapper, &callback};
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &UninitThread, &call, 0, nullptr));
    REQUIRE(thread != nullptr);
    // Let go after the other thread has been started, so that Uninit can meet a report still in
    // progress.
    callback.ReleaseReporter();
    REQUIRE(WaitForSingleObject(thread, kWaitMs) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CHECK(callback.lateCalls_ == 0);
    CHECK(callback.At(0).verdict == 2);  // no rules file: verdict 2
    // The callback is a local of this test, so a reference still held by the list would outlive
    // it.
    CHECK(callback.refs_ == 0);          // the list gave its reference back
    CHECK(GetModuleHandleW(folder.dll().c_str()) == nullptr);
}

namespace {
// A raw checker list of the stand-in in the folder, started, with the callback
// registered; Release gives the list back before the DLL is freed.
struct RawList {
    CQORUseComDll_v2 loader;
    IMoxCheckerList* list = nullptr;
    RawList(const CheckerFolder& folder, RecordingCallback* callback) {
        REQUIRE(loader.Load(folder.dll().c_str()) == hr::kOk);
        REQUIRE(loader.CreateInstance(L"MoxCheckerList.1", &IID_IMoxCheckerList, reinterpret_cast<void**>(&list)) ==
                hr::kOk);
        CHECK(list->Init() == hr::kOk);
        CHECK(list->SetCallback(callback) == hr::kOk);
    }
    // The destructor's body runs before the loader member is destroyed, so the list's Release is
    // called while its code is still mapped.
    ~RawList() { Release(); }
    void Release() {
        if (list != nullptr) list->Release();
        // Makes a second call harmless: tests release early and the destructor calls Release
        // again.
        list = nullptr;
    }
};

// One raw checker list of the stand-in with the given normal-verdict period.
LONG VerdictThroughFreshList(const CheckerFolder& folder, const wchar_t* normalPeriod, bool commit) {
    // Declared before the list, so it is destroyed after it and a report in progress still finds a
    // live object.
    RecordingCallback callback;
    RawList raw(folder, &callback);
    IMoxCheckerList* list = raw.list;
    CHECK(list->SetParam(L"md5_cache_file", folder.cache().c_str()) == hr::kOk);
    CHECK(list->SetParam(L"md5_cache_period_normal", normalPeriod) == hr::kOk);
    CHECK(list->SetParam(L"md5_enable_cache", L"1") == hr::kOk);
    BYTE d[16];
    // The same digest in every call, so that a verdict saved by one list can answer the next one's
    // request.
    Digest(0x5E, d);
    CHECK(list->CheckFile(L"C:\\x.dll", d, 0, 0) == hr::kOk);
    CHECK(list->Flush() == hr::kOk);
    // Either the worker or Flush may have taken the request; waiting for the count covers both.
    REQUIRE(callback.WaitFor(1));
    // Writes the verdict to the cache file, from which the next fresh list can take it.
    if (commit) CHECK(list->Commit() == hr::kOk);
    raw.Release();
    return callback.At(0).verdict;
}
}  // namespace

TEST_CASE("the stand-in takes a verdict from its cache while the entry is younger than its period") {
    CheckerFolder folder("* 2\n");
    CHECK(VerdictThroughFreshList(folder, L"604800", true) == 2);
    // The rules now say 3 while the cache still holds 2, so the verdict tells which of the two was
    // used.
    REQUIRE(WriteBytes(folder.dir.file(L"moxrep_rules.txt"), "* 3\n"));
    CHECK(VerdictThroughFreshList(folder, L"604800", false) == 2);  // cached
    CHECK(VerdictThroughFreshList(folder, L"0", false) == 3);       // stale: the rules decide
}

TEST_CASE("with late N the stand-in answers a request once N more have been submitted; upper spells it in capitals") {
    CheckerFolder folder("late 2\r\nupper\r\n* 4\r\n");
    RecordingCallback callback;
    RawList raw(folder, &callback);
    IMoxCheckerList* list = raw.list;
    BYTE d[16];
    Digest(0x77, d);
    CHECK(list->CheckFile(L"C:\\dir\\first.dll", d, 0, 0) == hr::kOk);
    CHECK(list->CheckFile(L"C:\\dir\\second.dll", d, 0, 0) == hr::kOk);
    CHECK(list->Flush() == hr::kOk);  // answers only what is due: nothing yet
    CHECK(callback.Count() == 0);
    CHECK(list->CheckFile(L"C:\\dir\\third.dll", d, 0, 0) == hr::kOk);
    CHECK(list->Flush() == hr::kOk);
    REQUIRE(callback.WaitFor(1));
    CHECK(callback.At(0).path == L"C:\\DIR\\FIRST.DLL");
    CHECK(callback.At(0).verdict == 4);
    raw.Release();  // second and third are still held: dropped
    CHECK(callback.Count() == 1);
    CHECK(callback.refs_ == 0);
    CHECK(folder.events() == "released: submitted 3 answered 1 dropped 2\r\n");
}

namespace {
// Every verdict so far came on this thread: the list's worker gave none.
bool AllOnThisThread(RecordingCallback& callback) {
    for (size_t i = 0; i < callback.Count(); ++i) {
        if (callback.At(i).thread != GetCurrentThreadId()) return false;
    }
    return true;
}
}  // namespace

TEST_CASE("with burst N the stand-in answers nothing until N are held, then all of them at the next Flush") {
    CheckerFolder folder("burst 3\r\n* 4\r\n");
    RecordingCallback callback;
    RawList raw(folder, &callback);
    IMoxCheckerList* list = raw.list;
    BYTE d[16];
    Digest(0x3B, d);
    CHECK(list->CheckFile(L"C:\\b\\1.dll", d, 0, 0) == hr::kOk);
    CHECK(list->CheckFile(L"C:\\b\\2.dll", d, 0, 0) == hr::kOk);
    CHECK(list->Flush() == hr::kOk);  // two held: nothing
    CHECK(callback.Count() == 0);
    CHECK(folder.events().empty());
    CHECK(list->CheckFile(L"C:\\b\\3.dll", d, 0, 0) == hr::kOk);
    CHECK(callback.Count() == 0);  // three held, but only a Flush answers them
    CHECK(list->Flush() == hr::kOk);
    REQUIRE(callback.Count() == 3);
    CHECK(callback.At(0).path == L"C:\\b\\1.dll");
    CHECK(callback.At(2).path == L"C:\\b\\3.dll");
    CHECK(callback.At(2).verdict == 4);
    CHECK(folder.events() == "burst answering 3\r\n");
    CHECK(list->CheckFile(L"C:\\b\\4.dll", d, 0, 0) == hr::kOk);
    CHECK(list->Flush() == hr::kOk);  // a new burst starts from nothing held
    raw.Release();                    // the fourth is still held: dropped
    CHECK(callback.Count() == 3);
    CHECK(AllOnThisThread(callback));
    CHECK(callback.refs_ == 0);
    CHECK(folder.events() == "burst answering 3\r\nreleased: submitted 4 answered 3 dropped 1\r\n");
}

TEST_CASE("with delay MS the stand-in answers at the first Flush at least MS after the submission") {
    constexpr DWORD kDelayMs = 1000;
    CheckerFolder folder("delay 1000\r\n");
    RecordingCallback callback;
    RawList raw(folder, &callback);
    IMoxCheckerList* list = raw.list;
    BYTE d[16];
    Digest(0x4C, d);
    const DWORD before = GetTickCount();
    CHECK(list->CheckFile(L"C:\\d\\first.dll", d, 0, 0) == hr::kOk);
    CHECK(list->Flush() == hr::kOk);
    CHECK(callback.Count() == 0);
    // Flushes until the answer comes, as a walk flushes at each folder's end;
    // the rule is about time passing, so the pace here is a pause.
    const DWORD deadline = before + 10 * kDelayMs;
    while (callback.Count() == 0 && static_cast<LONG>(deadline - GetTickCount()) > 0) {
        CHECK(list->Flush() == hr::kOk);
        if (callback.Count() == 0) Sleep(20);
    }
    REQUIRE(callback.Count() == 1);
    CHECK(GetTickCount() - before >= kDelayMs);
    CHECK(callback.At(0).path == L"C:\\d\\first.dll");
    CHECK(folder.events() == "delay answering 1\r\n");

    // Once the second is due, the third wakes the worker: it stays silent.
    const DWORD second = GetTickCount();
    CHECK(list->CheckFile(L"C:\\d\\second.dll", d, 0, 0) == hr::kOk);
    while (GetTickCount() - second <= kDelayMs) Sleep(20);
    CHECK(list->CheckFile(L"C:\\d\\third.dll", d, 0, 0) == hr::kOk);
    CHECK_FALSE(callback.WaitFor(2, 500));
    raw.Release();  // the second and third are held: dropped
    CHECK(callback.Count() == 1);
    CHECK(AllOnThisThread(callback));
    CHECK(folder.events() == "delay answering 1\r\nreleased: submitted 3 answered 1 dropped 2\r\n");
}
