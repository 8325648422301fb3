#include "checker_list.h"

#include <process.h>
#include <string.h>

#include "product_ids.h"
#include "moxrep_module.h"

CheckerList::CheckerList(const std::wstring& rulesFile, const std::wstring& eventsFile)
    : m_nSubmitted(0),
      m_nAnswered(0),
      m_nDropped(0),
      m_pCallback(nullptr),
      m_rulesFile(rulesFile),
      m_events(eventsFile),
      m_hWake(nullptr),
      m_hWorker(nullptr),
      m_hPin(nullptr),
      m_dwWorkerId(0),
      m_bStopping(0),
      m_bFreeOnWorkerExit(0),
      m_nCheckers(0),
      m_nWriters(0) {
    InitializeCriticalSection(&m_lock);
}

CheckerList::~CheckerList() {
    if (m_hWorker != nullptr) {
        m_nDropped += static_cast<LONG>(m_queue.size());
        m_events.Append("released: submitted %ld answered %ld dropped %ld", m_nSubmitted, m_nAnswered, m_nDropped);
    }
    if (m_hWorker != nullptr) CloseHandle(m_hWorker);
    if (m_hWake != nullptr) CloseHandle(m_hWake);
    if (m_pCallback != nullptr) m_pCallback->Release();
    DeleteCriticalSection(&m_lock);
}

// The worker is stopped and joined before the object goes, so no verdict is
// reported after the last Release returns. When the last Release comes from
// inside a callback on the worker itself, the worker frees the object as it
// leaves instead of being joined.
void CheckerList::LastRelease() {
    InterlockedExchange(&m_bStopping, 1);
    if (m_hWorker == nullptr) {
        delete this;
        return;
    }
    SetEvent(m_hWake);
    if (GetCurrentThreadId() == m_dwWorkerId) {
        InterlockedExchange(&m_bFreeOnWorkerExit, 1);
        return;
    }
    WaitForSingleObject(m_hWorker, INFINITE);
    delete this;
}

HRESULT STDMETHODCALLTYPE CheckerList::Init() {
    if (m_hWorker != nullptr) return S_FALSE;
    m_verdicts.LoadRules(m_rulesFile);
    m_hPin = PinThisModule();
    m_hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hWake == nullptr) return E_FAIL;
    unsigned id = 0;
    m_hWorker = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CheckerList::WorkerMain, this, 0, &id));
    if (m_hWorker == nullptr) {
        if (m_hPin != nullptr) FreeLibrary(m_hPin);
        m_hPin = nullptr;
        return E_FAIL;
    }
    m_dwWorkerId = id;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheckerList::SetParam(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    // Cache settings go to the verdict source; time_out, priority and
    // module_id are taken without effect here.
    m_verdicts.SetParam(name, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheckerList::SetCallback(product::IMoxOnlineCheckerCallBack4* callback) {
    if (callback != nullptr) callback->AddRef();
    EnterCriticalSection(&m_lock);
    product::IMoxOnlineCheckerCallBack4* old = m_pCallback;
    m_pCallback = callback;
    LeaveCriticalSection(&m_lock);
    if (old != nullptr) old->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheckerList::CheckFile(const wchar_t* path, const BYTE* digest, ULONG, ULONG) {
    if (path == nullptr || digest == nullptr) return E_INVALIDARG;
    if (m_hWorker == nullptr) return E_UNEXPECTED;
    Request request;
    request.path = path;
    memcpy(request.digest, digest, sizeof(request.digest));
    EnterCriticalSection(&m_lock);
    request.submitted = ++m_nSubmitted;
    request.submittedAt = GetTickCount();
    m_queue.push_back(request);
    LeaveCriticalSection(&m_lock);
    SetEvent(m_hWake);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheckerList::Flush() {
    // Only what is queued and due: waiting for a verdict the worker is
    // reporting could deadlock with a callback that takes the caller's lock.
    AnswerDue(true);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheckerList::Commit() { return m_verdicts.Commit(); }

HRESULT STDMETHODCALLTYPE CheckerList::AddChecker(ULONG, const wchar_t* dllPath, const wchar_t* progId) {
    if (dllPath == nullptr || progId == nullptr) return E_INVALIDARG;
    if (wcscmp(progId, product::kProgIdLocalMD5Checker) != 0 && wcscmp(progId, product::kProgIdOnlineChecker) != 0)
        return REGDB_E_CLASSNOTREG;
    ++m_nCheckers;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheckerList::AddWriter(ULONG, const wchar_t* dllPath, const wchar_t* progId) {
    if (dllPath == nullptr || progId == nullptr) return E_INVALIDARG;
    if (wcscmp(progId, product::kProgIdLocalMD5Writer) != 0) return REGDB_E_CLASSNOTREG;
    ++m_nWriters;
    return S_OK;
}

// The queue is in the order of submission, and each rule holds back a tail
// of it, so what is due is a head of the queue.
CheckerList::DueAnswers CheckerList::Due(bool atFlush) {
    DueAnswers due = {0, 0};
    const bool atFlushOnly = m_verdicts.Burst() > 0 || m_verdicts.DelayMs() > 0;
    if (atFlushOnly && !atFlush) return due;
    const DWORD now = GetTickCount();
    EnterCriticalSection(&m_lock);
    if (m_queue.size() >= m_verdicts.Burst()) {
        for (const Request& request : m_queue) {
            if (m_nSubmitted - request.submitted < m_verdicts.LateBy()) break;
            if (now - request.submittedAt < m_verdicts.DelayMs()) break;
            due.through = request.submitted;
            ++due.count;
        }
    }
    LeaveCriticalSection(&m_lock);
    return due;
}

// The events line goes out before the first answer, so a reader that waits
// for it knows the answers are under way. True when something was answered.
bool CheckerList::AnswerDue(bool atFlush) {
    const DueAnswers due = Due(atFlush);
    if (due.count == 0) return false;
    if (m_verdicts.Burst() > 0) {
        m_events.Append("burst answering %ld", due.count);
    } else if (m_verdicts.DelayMs() > 0) {
        m_events.Append("delay answering %ld", due.count);
    }
    // Once stopping nothing more is answered: what is due then stays, and
    // saying so keeps the worker from coming round for it again and again.
    bool answered = false;
    while (AnswerOne(due.through)) answered = true;
    return answered;
}

// The lock is not held while the callback runs: the callback may call
// CheckFile, Flush or Commit again on this thread.
bool CheckerList::AnswerOne(LONG through) {
    EnterCriticalSection(&m_lock);
    if (m_queue.empty() || m_bStopping || m_queue.front().submitted > through) {
        LeaveCriticalSection(&m_lock);
        return false;
    }
    Request request = m_queue.front();
    m_queue.pop_front();
    product::IMoxOnlineCheckerCallBack4* callback = m_pCallback;
    if (callback != nullptr) {
        callback->AddRef();
        ++m_nAnswered;
    } else {
        ++m_nDropped;
    }
    LeaveCriticalSection(&m_lock);

    if (callback != nullptr) {
        const LONG verdict = m_verdicts.VerdictFor(request.digest);
        const std::wstring path = AnsweredPath(request.path);
        callback->OnCheckResult(path.c_str(), 0, 1, request.digest, verdict, 0);
        callback->Release();
    }
    return true;
}

// A checker that normalises names answers in another spelling of the path.
std::wstring CheckerList::AnsweredPath(const std::wstring& path) const {
    if (!m_verdicts.UpperCase() || path.empty()) return path;
    std::wstring upper(path);
    const int length = static_cast<int>(path.size());
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, path.c_str(), length, &upper[0], length) != length) {
        return path;
    }
    return upper;
}

// The worker holds its own reference on the DLL and drops it as it ends, so
// the DLL may be freed right after a last Release made on the worker itself.
unsigned __stdcall CheckerList::WorkerMain(void* self) {
    HMODULE pin = static_cast<CheckerList*>(self)->m_hPin;
    static_cast<CheckerList*>(self)->WorkerLoop();
    if (pin != nullptr) FreeLibraryAndExitThread(pin, 0);
    return 0;
}

void CheckerList::WorkerLoop() {
    while (!m_bStopping) {
        WaitForSingleObject(m_hWake, INFINITE);
        while (AnswerDue(false)) {
        }
    }
    if (m_bFreeOnWorkerExit) delete this;
}
