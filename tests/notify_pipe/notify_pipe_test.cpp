// Notification lines against a listener that never reads: a line costs at
// most the write bound and is then dropped, the lines after it cost no wait,
// Stop and Uninitialize stay prompt; a listener that goes away and comes back
// is reached again; a listener that reads gets every line as before, byte for
// byte.
#include <doctest/doctest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "call_faults.h"
#include "core/notify_line.h"
#include "core/speedup_core.h"
#include "log/speedup_log.h"
#include "message_pipe.h"
#include "pipe_message.h"
#include "schedule/speedup_policy.h"
#include "shell/speedup_service.h"
#include "speedup_doubles.h"
#include "test_support.h"
#include "test_thread.h"

using namespace testing_support;
using doubles::Line;

namespace {
// A server end that accepts one client and never reads: with an inbound
// buffer of 1024 bytes a few lines fill it.
class StalledListener {
public:
    StalledListener() {
        static LONG counter = 0;
        wchar_t name[128];
        wsprintfW(name, L"\\\\.\\pipe\\speedup-stalled-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
        name_ = name;
        server_ = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   1024, 1024, 0, nullptr);
    }
    ~StalledListener() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    }
    const std::wstring& name() const { return name_; }
    bool created() const { return server_ != INVALID_HANDLE_VALUE; }

    // Once the listener starts reading: every message that got in, whole.
    std::vector<std::wstring> Drain() {
        std::vector<std::wstring> messages;
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(server_, nullptr, 0, nullptr, &available, nullptr) || available == 0) return messages;
            std::wstring message;
            if (!ReadPipeMessage(server_, &message)) return messages;
            messages.push_back(message);
        }
    }

private:
    std::wstring name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
};

// The client end as the service opens it: overlapped, message read mode.
HANDLE OpenLikeTheService(const std::wstring& name) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return nullptr;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    return pipe;
}

std::wstring NumberedLine(int n) { return L"[1] C:\\WINDOWS\\system32\\file" + std::to_wstring(n) + L".dll\n"; }

// How long a thread's calls took: the worst, and an event set once a call
// has run into the bound (the listener's buffer is full).
struct CallTimes {
    DWORD worst_ms = 0;
    HANDLE first_done = nullptr;

    template <typename Call>
    void Time(Call call) {
        const DWORD start = GetTickCount();
        call();
        const DWORD spent = GetTickCount() - start;
        if (spent > worst_ms) worst_ms = spent;
        if (first_done != nullptr && spent >= kNotifyWriteTimeoutMs / 2) SetEvent(first_done);
    }
};

// Lines sent one after the other, each timed; run on a TestThread.
struct Sender {
    HANDLE* pipe;
    NotifyLink* link;
    int first;
    int count;
    CallTimes times;

    void Run() {
        for (int i = first; i < first + count; ++i) {
            const std::wstring path = L"C:\\WINDOWS\\system32\\file" + std::to_wstring(i) + L".dll";
            times.Time([&] { SendNotifyLine(pipe, link, L"[%d] %s\n", 1, path.c_str()); });
        }
    }
};
}  // namespace

TEST_CASE("a listener that never reads: every line returns within the bound, the lines that got in are whole") {
    StalledListener listener;
    REQUIRE(listener.created());
    HANDLE pipe = OpenLikeTheService(listener.name());
    REQUIRE(pipe != nullptr);

    const int kLines = 40;
    NotifyLink link = {};
    Sender sender{&pipe, &link, 0, kLines, {}};
    TestThread sending([&sender] { sender.Run(); });
    // Unbounded writes would never let the thread end; bounded ones end
    // after at most kLines times the bound.
    REQUIRE(sending.Finish(kLines * kNotifyWriteTimeoutMs + 20000));
    MESSAGE("worst line with a stalled listener: " << sender.times.worst_ms << " ms");

    const std::vector<std::wstring> got = listener.Drain();
    CHECK(got.size() > 0);
    CHECK(got.size() < static_cast<size_t>(kLines));  // the rest was dropped
    // The first lines filled the buffer in order; every one of them arrived whole.
    for (size_t i = 0; i < got.size(); ++i) CHECK(got[i] == Line(NumberedLine(static_cast<int>(i))));

    // Room again: the next line goes through.
    SendNotifyLine(&pipe, &link, L"[%d] %s\n", 2, L"C:\\after.exe");
    CHECK(listener.Drain() == std::vector<std::wstring>{Line(L"[2] C:\\after.exe\n")});
    CloseHandle(pipe);
}

TEST_CASE("clearing the handle while lines wait on a stalled listener returns within one bound") {
    StalledListener listener;
    REQUIRE(listener.created());
    HANDLE handle = OpenLikeTheService(listener.name());
    REQUIRE(handle != nullptr);
    HANDLE pipe = handle;  // the core's copy

    // Four threads with many lines each: without the clear they would take minutes.
    NotifyLink link = {};
    std::vector<Sender> senders(4);
    for (int t = 0; t < 4; ++t) senders[t] = Sender{&pipe, &link, t * 1000, 200, {}};
    HANDLE first_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    senders[0].times.first_done = first_done;
    std::vector<TestThread> sending;
    for (Sender& s : senders) sending.emplace_back([&s] { s.Run(); });
    // Once a line has run out its bound the buffer is full and the other
    // threads are waiting: one of them is writing, the rest queue.
    REQUIRE(WaitForSingleObject(first_done, 30000) == WAIT_OBJECT_0);

    DWORD clear_ms = 0;
    TestThread clearing([&] {
        const DWORD start = GetTickCount();
        ClearNotifyPipe(&pipe, &link);
        clear_ms = GetTickCount() - start;
    });
    REQUIRE(clearing.Finish(20000));
    MESSAGE("clear with four writers on a stalled listener: " << clear_ms << " ms");
    CHECK(pipe == nullptr);
    // Every thread finds no handle any more and ends at once.
    for (TestThread& t : sending) CHECK(t.Finish(20000));
    CloseHandle(first_done);
    CloseHandle(handle);
}

namespace {
// The product key as these tests need it: the log off, the pipe named.
struct ProductKey {
    explicit ProductKey(const std::wstring& pipe_name = L"") {
        DeleteKeyTree(kProductKey);
        SetDword(kProductKey, L"SP_Log", 0);
        if (!pipe_name.empty()) SetString(kProductKey, L"SP_Param3", pipe_name);
    }
    ~ProductKey() { DeleteKeyTree(kProductKey); }
};

// Verdicts reported one after the other, each timed; run on a TestThread, as
// the checker component reports from a thread of its own.
struct VerdictSender {
    IMoxOnlineCheckerCallBack4* callback;
    int count;
    CallTimes times;

    void Run() {
        static const BYTE kDigest[16] = {7};
        for (int i = 0; i < count; ++i) {
            const std::wstring path = L"C:\\WINDOWS\\system32\\missing" + std::to_wstring(i) + L".dll";
            times.Time([&] { callback->OnCheckResult(path.c_str(), 0, 1, kDigest, 1, 0); });
        }
    }
};
}  // namespace

TEST_CASE("a listener that reads gets the verdict lines from the overlapped handle exactly as before") {
    ProductKey key;
    doubles::MessagePipe listener(L"reading");
    REQUIRE(listener.created());
    listener.Listen();
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    core->AddRef();
    core->m_hNotifyPipe = OpenLikeTheService(listener.name());
    REQUIRE(core->m_hNotifyPipe != nullptr);

    const BYTE digest[16] = {1};
    const std::wstring accented = L"C:\\WINDOWS\\\x00e9t\x00e9.exe";
    const std::wstring long_path = L"C:\\" + std::wstring(600, L'x') + L".dll";
    core->Callback()->OnCheckResult(L"C:\\WINDOWS\\notepad.exe", 0, 1, digest, 0, 0);
    core->Callback()->OnCheckResult(accented.c_str(), 0, 1, digest, -3, 0);
    core->Callback()->OnCheckResult(long_path.c_str(), 0, 1, digest, 5, 0);
    // The pipe keeps a name as it is: each line is a message of its own, and
    // a look-alike of a backslash stays what it is (the log shows '?').
    const std::wstring controls = L"C:\\WINDOWS\\a\r\nb\x01\t.dll";
    core->Callback()->OnCheckResult(controls.c_str(), 0, 1, digest, 1, 0);
    const std::wstring lookalike = L"C:\\WINDOWS\\system32\xFF3Ckernel32.dll";
    core->Callback()->OnCheckResult(lookalike.c_str(), 0, 1, digest, 1, 0);
    REQUIRE(listener.WaitForCount(5));
    const std::wstring cut = (L"[5] " + long_path).substr(0, 511);
    CHECK(listener.Messages() == std::vector<std::wstring>{Line(L"[0] C:\\WINDOWS\\notepad.exe\n"),
                                                           Line(L"[-3] " + accented + L"\n"), Line(cut),
                                                           Line(L"[1] " + controls + L"\n"),
                                                           Line(L"[1] " + lookalike + L"\n")});

    HANDLE handle = core->m_hNotifyPipe;
    ClearNotifyPipe(&core->m_hNotifyPipe, &core->m_notifyLink);
    CloseHandle(handle);
    core->Release();
    CHECK(listener.WaitForDisconnect());
}

TEST_CASE("a write that fails with an unexpected error drops that line only: the pipe stays, the next lines arrive") {
    doubles::MessagePipe listener(L"unexpected");
    REQUIRE(listener.created());
    listener.Listen();
    HANDLE client = OpenLikeTheService(listener.name());
    REQUIRE(client != nullptr);
    HANDLE pipe = client;
    NotifyLink link = {};
    KeepNotifyPipeName(&link, listener.name().c_str());  // a pipe taken for broken would be reopened
    REQUIRE(InstallCallFaults(nullptr));
    {
        ScopedCallFault fault(FaultedCall::kWriteFile, 1, GetCurrentThreadId());
        SendNotifyLine(&pipe, &link, L"[%d] %s\n", 2, L"C:\\lost.exe");
        CHECK(CallFaultFired(FaultedCall::kWriteFile));
    }
    CHECK(pipe == client);
    CHECK(link.reopened == nullptr);
    CHECK(link.stalled == 0);
    SendNotifyLine(&pipe, &link, L"[%d] %s\n", 2, L"C:\\next.exe");
    SendNotifyLine(&pipe, &link, L"[%d] %s\n", 4, L"C:\\last.exe");
    REQUIRE(listener.WaitForCount(2));
    CHECK(listener.Messages() ==
          std::vector<std::wstring>{Line(L"[2] C:\\next.exe\n"), Line(L"[4] C:\\last.exe\n")});
    CHECK(pipe == client);
    ClearNotifyPipe(&pipe, &link);
    CloseHandle(client);
    CHECK(listener.WaitForDisconnect());
}

TEST_CASE("the service with a listener that never reads: verdicts stay bounded, Uninitialize is prompt") {
    StalledListener listener;
    REQUIRE(listener.created());
    ProductKey key(listener.name());
    CSpeedupService* service = new CSpeedupService();
    service->AddRef();
    REQUIRE(service->Initialize(GetModuleHandleW(nullptr)) == S_OK);
    REQUIRE(service->m_hNotifyPipe != nullptr);
    CSpeedup* core = service->m_pSpeedup;
    core->AddRef();  // the checker's hold on its callback while it still reports

    HANDLE first_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<VerdictSender> senders(4);
    for (VerdictSender& s : senders) s = VerdictSender{core->Callback(), 50, {}};
    senders[0].times.first_done = first_done;
    std::vector<TestThread> reporting;
    for (VerdictSender& s : senders) reporting.emplace_back([&s] { s.Run(); });
    REQUIRE(WaitForSingleObject(first_done, 30000) == WAIT_OBJECT_0);

    CHECK(service->Stop() == S_OK);
    const DWORD start = GetTickCount();
    CHECK(service->Uninitialize() == S_OK);
    const DWORD uninit_ms = GetTickCount() - start;
    DWORD worst = 0;
    for (size_t t = 0; t < senders.size(); ++t) {
        CHECK(reporting[t].Finish(30000));
        if (senders[t].times.worst_ms > worst) worst = senders[t].times.worst_ms;
    }
    MESSAGE("stalled listener, four verdict threads: Uninitialize " << uninit_ms << " ms, worst verdict " << worst
                                                                    << " ms");
    // Hang detectors, far above one bound: before the bound a stalled
    // listener held Uninitialize and every verdict for ever.
    CHECK(uninit_ms < 20 * kNotifyWriteTimeoutMs);
    CHECK(worst < 20 * kNotifyWriteTimeoutMs);
    CHECK(service->m_hNotifyPipe == nullptr);
    CHECK(core->m_hNotifyPipe == nullptr);
    core->Release();
    CHECK(service->Release() == 0);
    CloseHandle(first_done);
}

namespace {
// A checker list that keeps its verdicts for the first Flush and then answers
// a backlog of them there, on the flushing thread, as the product's does with
// a queue that built up during a walk.
class BacklogCheckerList : public doubles::RecordingCheckerList {
public:
    BacklogCheckerList(CSpeedup* core, int backlog)
        : stalled(CreateEventW(nullptr, TRUE, FALSE, nullptr)), core_(core), backlog_(backlog) {}
    ~BacklogCheckerList() { CloseHandle(stalled); }
    HANDLE stalled;  // set once a verdict has run into the write bound
    int answered = 0;

    HRESULT STDMETHODCALLTYPE Flush() override {
        static const BYTE kDigest[16] = {9};
        for (; answered < backlog_; ++answered) {
            const std::wstring path = L"C:\\WINDOWS\\system32\\backlog" + std::to_wstring(answered) + L".dll";
            const DWORD start = GetTickCount();
            core_->Callback()->OnCheckResult(path.c_str(), 0, 1, kDigest, 1, 0);
            if (GetTickCount() - start >= kNotifyWriteTimeoutMs / 2) SetEvent(stalled);
        }
        return S_OK;
    }

private:
    CSpeedup* core_;
    int backlog_;
};

// Wine hands out the lowest free handle slot: the last of a batch of fresh
// handles moves as soon as a handle is left open among the lowest slots.
ULONG_PTR HandleProbe() {
    HANDLE probes[32] = {};
    for (HANDLE& probe : probes) probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const ULONG_PTR last = reinterpret_cast<ULONG_PTR>(probes[31]);
    for (HANDLE probe : probes) CloseHandle(probe);
    return last;
}
}  // namespace

TEST_CASE("a listener that never reads and a backlog of verdicts on the work thread: Stop ends it by itself") {
    StalledListener listener;
    REQUIRE(listener.created());
    ProductKey key;
    SpeedupLog::Instance();  // made before the probe
    CSpeedupPolicy* policy = CSpeedupPolicy::Instance();
    policy->m_dwOverlay = 0;  // the walk submits nothing and does not pause
    policy->m_dwIoIdle = 0;

    // A core as Init leaves it, with the stalled pipe; a service that walks at once.
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    core->AddRef();
    core->m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    BacklogCheckerList list(core, 300);
    core->m_pChecker = doubles::WrapperOver(&list);
    core->m_hNotifyPipe = OpenLikeTheService(listener.name());
    REQUIRE(core->m_hNotifyPipe != nullptr);
    CSpeedupService* service = new CSpeedupService();
    service->AddRef();
    service->m_pSpeedup = core;
    service->m_bInitialized = 1;
    service->m_dwFirstSpeedup = 1;

    const ULONG_PTR probe = HandleProbe();
    REQUIRE(service->Start() == S_OK);
    HANDLE thread = nullptr;
    REQUIRE(DuplicateHandle(GetCurrentProcess(), service->m_hWorkThread, GetCurrentProcess(), &thread, 0, FALSE,
                            DUPLICATE_SAME_ACCESS));
    // The first Flush of the walk answers the backlog; once a line has run
    // out its time the pipe is known to be stalled.
    REQUIRE(WaitForSingleObject(list.stalled, 30000) == WAIT_OBJECT_0);
    const DWORD start = GetTickCount();
    CHECK(service->Stop() == S_OK);
    MESSAGE("Stop with a stalled listener and a backlog of 300 verdicts: " << GetTickCount() - start << " ms");

    // Stop has waited its grace: the thread has ended, by itself (a thread cut
    // off by the terminate path exits with code 1).
    CHECK(WaitForSingleObject(thread, 0) == WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    CHECK(GetExitCodeThread(thread, &code));
    CHECK(code == 0);
    CloseHandle(thread);
    CHECK(list.answered == 300);
    CHECK(service->m_hWorkThread == nullptr);
    CHECK(service->m_hExitEvent == nullptr);
    CHECK(HandleProbe() == probe);  // nothing left open by the work thread or the lines

    service->m_pSpeedup = nullptr;
    service->m_bInitialized = 0;
    CHECK(service->Release() == 0);
    HANDLE pipe = core->m_hNotifyPipe;
    ClearNotifyPipe(&core->m_hNotifyPipe, &core->m_notifyLink);
    CloseHandle(pipe);
    doubles::DeleteWrapper(core->m_pChecker);
    core->m_pChecker = nullptr;
    CloseHandle(core->m_hMutex);
    core->m_hMutex = nullptr;
    core->Release();
}

namespace {
// A core that holds the service's own end of the pipe name (as Initialize
// opened it) and keeps the name for a reopen; the end is closed and the core
// released when the case ends.
struct CoreOnPipe {
    explicit CoreOnPipe(const std::wstring& name) : core(new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle)), service_handle(OpenLikeTheService(name)) {
        core->AddRef();
        core->m_hNotifyPipe = service_handle;
        KeepNotifyPipeName(&core->m_notifyLink, name.c_str());
    }
    ~CoreOnPipe() {
        if (service_handle != nullptr) CloseHandle(service_handle);
        core->Release();
    }
    CoreOnPipe(const CoreOnPipe&) = delete;
    CoreOnPipe& operator=(const CoreOnPipe&) = delete;
    CSpeedup* core;
    HANDLE service_handle;
};

// A verdict line for the n-th file of a walk.
std::wstring WalkPath(int n) { return L"C:\\WINDOWS\\system32\\walk" + std::to_wstring(n) + L".dll"; }
void ReportVerdict(CSpeedup* core, int n) {
    static const BYTE kDigest[16] = {3};
    core->Callback()->OnCheckResult(WalkPath(n).c_str(), 0, 1, kDigest, 1, 0);
}

// A listener that reads, up before the core opens the pipe.
const std::wstring& ListeningName(doubles::MessagePipe& listener) {
    REQUIRE(listener.created());
    listener.Listen();
    return listener.name();
}

// A core on the pipe of a first listener that got the first line of a walk
// and went away: the core's next line finds the pipe broken.
struct FirstListenerGone {
    explicit FirstListenerGone(const wchar_t* tag) : first(tag), name(ListeningName(first)), piped(name) {
        REQUIRE(piped.service_handle != nullptr);
        ReportVerdict(core, 0);
        REQUIRE(first.WaitForCount(1));
        first.Stop();
    }
    doubles::MessagePipe first;
    const std::wstring name;
    CoreOnPipe piped;
    CSpeedup* const core = piped.core;
};
}  // namespace

TEST_CASE("a listener stopped and started again during a walk gets the lines again") {
    FirstListenerGone fx(L"restarted");
    const std::wstring& name = fx.name;
    CSpeedup* core = fx.core;
    HANDLE service_handle = fx.piped.service_handle;

    SUBCASE("back before the next line") {
        doubles::MessagePipe second(name, doubles::MessagePipe::kExactName);
        REQUIRE(second.created());
        second.Listen();
        // The first line finds the pipe broken and is dropped; the next one
        // opens it again, and every line from then on arrives as before.
        for (int n = 1; n <= 4; ++n) ReportVerdict(core, n);
        REQUIRE(second.WaitForCount(3));
        CHECK(second.Messages() == std::vector<std::wstring>{Line(L"[1] " + WalkPath(2) + L"\n"),
                                                             Line(L"[1] " + WalkPath(3) + L"\n"),
                                                             Line(L"[1] " + WalkPath(4) + L"\n")});
        HANDLE reopened = core->m_hNotifyPipe;
        CHECK(reopened != service_handle);
        CHECK(reopened == core->m_notifyLink.reopened);
        ClearNotifyPipe(&core->m_hNotifyPipe, &core->m_notifyLink);
        CHECK(core->m_notifyLink.reopened == nullptr);
        CHECK(second.WaitForDisconnect());  // the reopened end is closed
    }
    SUBCASE("back only after a while: lines are dropped until a reopen is due") {
        ReportVerdict(core, 1);  // finds the pipe broken
        ReportVerdict(core, 2);  // reopens, finds nothing
        doubles::MessagePipe second(name, doubles::MessagePipe::kExactName);
        REQUIRE(second.created());
        second.Listen();
        // Lines as a walk sends them, until one gets through: at most one
        // reopen per kNotifyReopenEveryMs, so a few seconds' worth.
        int n = 3;
        for (; n < 3 + 600 && second.Messages().empty(); ++n) {
            ReportVerdict(core, n);
            second.WaitForCount(1, 50);
        }
        REQUIRE(second.WaitForCount(1));
        ReportVerdict(core, n);
        REQUIRE(second.WaitForCount(2));
        CHECK(second.Messages().back() == Line(L"[1] " + WalkPath(n) + L"\n"));
        ClearNotifyPipe(&core->m_hNotifyPipe, &core->m_notifyLink);
        CHECK(second.WaitForDisconnect());
    }
    CHECK(core->m_hNotifyPipe == nullptr);
    ReportVerdict(core, 1000);  // after the clear nothing is opened again
    CHECK(core->m_notifyLink.reopened == nullptr);
}

TEST_CASE("a listener started after Initialize gets the lines; Uninitialize closes the end opened for it") {
    const std::wstring name = L"\\\\.\\pipe\\speedup-late-" + std::to_wstring(GetCurrentProcessId());
    ProductKey key(name);
    CSpeedupService* service = new CSpeedupService();
    service->AddRef();
    REQUIRE(service->Initialize(GetModuleHandleW(nullptr)) == S_OK);
    CHECK(service->m_hNotifyPipe == nullptr);  // nobody listens yet
    CSpeedup* core = service->m_pSpeedup;

    doubles::MessagePipe listener(name, doubles::MessagePipe::kExactName);
    REQUIRE(listener.created());
    listener.Listen();
    ReportVerdict(core, 1);
    ReportVerdict(core, 2);
    REQUIRE(listener.WaitForCount(2));
    CHECK(listener.Messages() ==
          std::vector<std::wstring>{Line(L"[1] " + WalkPath(1) + L"\n"), Line(L"[1] " + WalkPath(2) + L"\n")});

    CHECK(service->Stop() == S_OK);
    CHECK(service->Uninitialize() == S_OK);
    CHECK(listener.WaitForDisconnect());
    CHECK(service->Release() == 0);
}

namespace {
// A byte-mode pipe that takes every client on an instance of its own and
// counts the connections; each sets `connected`.
class ByteModeEndpoint {
public:
    explicit ByteModeEndpoint(const std::wstring& name) : name_(name) {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        connected = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ByteModeEndpoint::Run, this, 0, nullptr));
        WaitForSingleObject(ready_, 10000);
    }
    ~ByteModeEndpoint() {
        SetEvent(stop_);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
        CloseHandle(ready_);
        CloseHandle(connected);
        CloseHandle(stop_);
    }
    LONG connections() const { return connections_; }
    HANDLE connected;

private:
    static unsigned __stdcall Run(void* param) {
        ByteModeEndpoint* self = static_cast<ByteModeEndpoint*>(param);
        std::vector<HANDLE> served;
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (;;) {
            HANDLE instance = CreateNamedPipeW(self->name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                               4096, 4096, 0, nullptr);
            if (instance == INVALID_HANDLE_VALUE) break;
            served.push_back(instance);
            SetEvent(self->ready_);
            OVERLAPPED overlapped = {};
            ResetEvent(done);
            overlapped.hEvent = done;
            const BOOL now = ConnectNamedPipe(instance, &overlapped);
            bool client = !now && GetLastError() == ERROR_PIPE_CONNECTED;
            if (!now && GetLastError() == ERROR_IO_PENDING) {
                HANDLE waits[] = {done, self->stop_};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(instance);
                    DWORD ignored = 0;
                    GetOverlappedResult(instance, &overlapped, &ignored, TRUE);
                    break;
                }
                client = true;
            }
            if (client) {
                InterlockedIncrement(&self->connections_);
                SetEvent(self->connected);
            }
        }
        for (HANDLE h : served) CloseHandle(h);
        CloseHandle(done);
        return 0;
    }

    std::wstring name_;
    HANDLE stop_;
    HANDLE ready_;
    HANDLE thread_;
    volatile LONG connections_ = 0;
};
}  // namespace

TEST_CASE("an endpoint that refuses message mode is connected to once, at Initialize, and never reopened") {
    const std::wstring name = L"\\\\.\\pipe\\speedup-bytes-" + std::to_wstring(GetCurrentProcessId());
    ByteModeEndpoint endpoint(name);
    ProductKey key(name);
    CSpeedupService* service = new CSpeedupService();
    service->AddRef();
    REQUIRE(service->Initialize(GetModuleHandleW(nullptr)) == S_OK);
    CHECK(WaitForSingleObject(endpoint.connected, 10000) == WAIT_OBJECT_0);
    CHECK(service->m_hNotifyPipe == nullptr);  // refused message mode: closed again
    // Verdicts as a walk sends them for longer than a reopen takes to fall
    // due: no new connection comes.
    const DWORD start = GetTickCount();
    for (int n = 0; GetTickCount() - start < kNotifyReopenEveryMs + 1000; ++n) {
        ReportVerdict(service->m_pSpeedup, n);
        if (WaitForSingleObject(endpoint.connected, 50) == WAIT_OBJECT_0) break;
    }
    CHECK(endpoint.connections() == 1);
    CHECK(service->m_pSpeedup->m_notifyLink.reopened == nullptr);
    CHECK(service->Stop() == S_OK);
    CHECK(service->Uninitialize() == S_OK);
    CHECK(service->Release() == 0);
}

TEST_CASE("an endpoint that refuses message mode when the pipe is reopened is not tried again") {
    // A message-mode listener goes away; its name is then taken by a byte-mode pipe.
    FirstListenerGone fx(L"taken-over");
    CSpeedup* core = fx.core;
    {
        ByteModeEndpoint endpoint(fx.name);
        ReportVerdict(core, 1);  // finds the pipe broken
        ReportVerdict(core, 2);  // reopens: refused
        CHECK(WaitForSingleObject(endpoint.connected, 10000) == WAIT_OBJECT_0);
        const DWORD start = GetTickCount();
        for (int n = 3; GetTickCount() - start < kNotifyReopenEveryMs + 1000; ++n) {
            ReportVerdict(core, n);
            if (WaitForSingleObject(endpoint.connected, 50) == WAIT_OBJECT_0) break;
        }
        CHECK(endpoint.connections() == 1);
    }
    ClearNotifyPipe(&core->m_hNotifyPipe, &core->m_notifyLink);
}
