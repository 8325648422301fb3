// Hostile checker double, staged as MOXRep.DLL: a checker list that answers
// with seeded random verdicts on the paths its HostileControl lists and on
// the paths submitted to it, from its own worker threads and inside CheckFile,
// Flush and Commit, until its last Release. The last Release stops the
// workers and waits for them (bounded) before anything is freed, so no
// verdict comes after it.
#include <windows.h>
#include <process.h>

#include <new>
#include <string>
#include <string.h>
#include <wchar.h>

#include "checker_exports.h"
#include "com_object.h"
#include "hostile_control.h"
#include "product_interfaces.h"

namespace {
constexpr int kMaxWorkers = 8;
constexpr int kRingSize = 64;
constexpr DWORD kWorkerJoinMs = 20000;

// xorshift32: small, and the same sequence for a seed everywhere.
class Generator {
public:
    explicit Generator(unsigned seed = 1) : state_(seed != 0 ? seed : 0x2545F491u) {}
    unsigned Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    unsigned Below(unsigned n) { return n == 0 ? 0 : Next() % n; }

private:
    unsigned state_;
};

unsigned SourceSeed(unsigned seed, unsigned source) { return seed ^ (0x9E3779B9u * (source + 1)); }

bool IsFingerprint(LONG verdict) { return verdict == 2 || verdict == 4; }

// Fingerprint and withdrawing codes most often, then the others and the extremes.
LONG DrawCode(Generator& g) {
    static const LONG kCodes[] = {2, 4, 2, 4, 2, -3, 3, -1, -6, -3, 1, 0, 5, -7, 6, 0x7FFFFFFF, static_cast<LONG>(0x80000000)};
    const unsigned pick = g.Below(sizeof(kCodes) / sizeof(kCodes[0]) + 1);
    return pick < sizeof(kCodes) / sizeof(kCodes[0]) ? kCodes[pick] : static_cast<LONG>(g.Next());
}

// One verdict as drawn: its own copy of an echoed path and of the digest.
struct Verdict {
    std::wstring echoed;
    const wchar_t* path = nullptr;
    BYTE digestBytes[16] = {};
    const BYTE* digest = nullptr;
    ULONG reserved2 = 0;
    ULONG context = 1;
    LONG code = 0;
    ULONG reserved6 = 0;
};

struct Submission {
    std::wstring path;
    BYTE digest[16];
};

class HostileList : public ComObject<product::IMoxCheckerList, product::IID_IMoxCheckerList> {
public:
    explicit HostileList(HostileControl* control)
        : control_(control),
          flushDraws_(SourceSeed(control->seed, 100)),
          commitDraws_(SourceSeed(control->seed, 101)),
          checkDraws_(SourceSeed(control->seed, 102)) {
        InitializeCriticalSection(&lock_);
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        InterlockedIncrement(&control_->listsMade);
    }

    HRESULT STDMETHODCALLTYPE Init() override {
        if (workerCount_ != 0 || stop_ == nullptr) return S_FALSE;
        const LONG wanted = control_->workers < kMaxWorkers ? control_->workers : kMaxWorkers;
        for (LONG i = 0; i < wanted; ++i) {
            WorkerStart* start = new (std::nothrow) WorkerStart{this, SourceSeed(control_->seed, static_cast<unsigned>(i))};
            if (start == nullptr) break;
            unsigned id = 0;
            HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &HostileList::WorkerMain, start, 0, &id));
            if (thread == nullptr) {
                delete start;
                break;
            }
            workerIds_[workerCount_] = id;
            workers_[workerCount_++] = thread;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) override {
        return name != nullptr && value != nullptr ? S_OK : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE SetCallback(product::IMoxOnlineCheckerCallBack4* callback) override {
        if (callback != nullptr) callback->AddRef();
        EnterCriticalSection(&lock_);
        product::IMoxOnlineCheckerCallBack4* old = callback_;
        callback_ = callback;
        LeaveCriticalSection(&lock_);
        if (old != nullptr) old->Release();
        return S_OK;
    }
    // Kept for echoes; now and then answered at once, on the submitting thread.
    HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, const BYTE* digest, ULONG, ULONG) override {
        if (path == nullptr || digest == nullptr) return E_INVALIDARG;
        EnterCriticalSection(&lock_);
        Submission& slot = ring_[ringNext_ % kRingSize];
        slot.path = path;
        memcpy(slot.digest, digest, 16);
        ++ringNext_;
        const bool answerNow = checkDraws_.Below(4) == 0;
        LeaveCriticalSection(&lock_);
        InterlockedIncrement(&control_->checks);
        if (control_->checked != nullptr) SetEvent(control_->checked);
        if (answerNow) Deliver(checkDraws_, 1, true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush() override {
        InterlockedIncrement(&control_->flushes);
        Burst(flushDraws_, !control_->bigBurstInCommit);
        return S_OK;
    }
    // A Commit made inside a Commit's own verdicts (the core commits on every
    // twentieth fingerprint verdict) answers nothing, so that they end.
    HRESULT STDMETHODCALLTYPE Commit() override {
        InterlockedIncrement(&control_->commits);
        if (InterlockedIncrement(&commitDepth_) == 1) Burst(commitDraws_, control_->bigBurstInCommit != 0);
        InterlockedDecrement(&commitDepth_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddChecker(ULONG, const wchar_t* dllPath, const wchar_t* progId) override {
        return dllPath != nullptr && progId != nullptr ? S_OK : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE AddWriter(ULONG, const wchar_t* dllPath, const wchar_t* progId) override {
        return dllPath != nullptr && progId != nullptr ? S_OK : E_INVALIDARG;
    }

private:
    struct WorkerStart {
        HostileList* list;
        unsigned seed;
    };

    ~HostileList() override {
        for (int i = 0; i < workerCount_; ++i) CloseHandle(workers_[i]);
        if (stop_ != nullptr) CloseHandle(stop_);
        if (callback_ != nullptr) callback_->Release();
        DeleteCriticalSection(&lock_);
    }

    // A worker that does not end in time keeps the object (and the module's
    // code) alive: it is counted, never freed under it.
    void LastRelease() override {
        if (stop_ != nullptr) SetEvent(stop_);
        bool joined = true;
        for (int i = 0; i < workerCount_; ++i) {
            if (workerIds_[i] == GetCurrentThreadId()) continue;
            if (WaitForSingleObject(workers_[i], kWorkerJoinMs) != WAIT_OBJECT_0) {
                InterlockedIncrement(&control_->joinTimeouts);
                joined = false;
            }
        }
        InterlockedIncrement(&control_->listsFreed);
        if (joined) delete this;
    }

    static unsigned __stdcall WorkerMain(void* raw) {
        WorkerStart start = *static_cast<WorkerStart*>(raw);
        delete static_cast<WorkerStart*>(raw);
        Generator draws(start.seed);
        HostileList* list = start.list;
        while (WaitForSingleObject(list->stop_, draws.Below(3)) == WAIT_TIMEOUT) {
            list->Deliver(draws, 1 + static_cast<LONG>(draws.Below(4)), false);
        }
        return 0;
    }

    // bigHere: this kind of call is the one that gives the big burst, once
    // plenty of verdicts have been given.
    void Burst(Generator& draws, bool bigHere) {
        LONG count = 0;
        EnterCriticalSection(&lock_);
        count = static_cast<LONG>(draws.Below(static_cast<unsigned>(control_->flushBurst) + 1));
        LeaveCriticalSection(&lock_);
        const bool big = bigHere && control_->bigBurst > 0 && control_->delivered >= control_->plentyAt &&
                         InterlockedExchange(&bigBurstGiven_, 1) == 0;
        if (big) {
            count = control_->bigBurst;
            InterlockedIncrement(&control_->bigBursts);
            if (control_->burstBegun != nullptr) SetEvent(control_->burstBegun);
        }
        Deliver(draws, count, false);
    }

    void Deliver(Generator& draws, LONG count, bool echoOnly) {
        for (LONG i = 0; i < count; ++i) {
            Verdict v;
            EnterCriticalSection(&lock_);
            const bool drawn = Draw(draws, echoOnly, &v);
            product::IMoxOnlineCheckerCallBack4* callback = callback_;
            if (callback != nullptr) callback->AddRef();
            LeaveCriticalSection(&lock_);
            if (callback == nullptr) return;
            if (drawn) {
                callback->OnCheckResult(v.path, v.reserved2, v.context, v.digest, v.code, v.reserved6);
                if (InterlockedIncrement(&control_->delivered) == control_->plentyAt && control_->plenty != nullptr)
                    SetEvent(control_->plenty);
            }
            callback->Release();
        }
    }

    // Under the lock. An echo names a submitted path: its own digest, except
    // for a fingerprint code, which gets a wrong one (no record is written
    // into the walked tree). A form names one of the host's paths with its
    // content's digest, another form's or a random one.
    bool Draw(Generator& g, bool echoOnly, Verdict* v) {
        v->code = DrawCode(g);
        const bool echo = echoOnly || g.Below(5) == 0;
        if (echo) {
            if (ringNext_ == 0) return false;
            const LONG held = ringNext_ < kRingSize ? ringNext_ : kRingSize;
            const Submission& s = ring_[(ringNext_ - 1 - static_cast<LONG>(g.Below(static_cast<unsigned>(held)))) % kRingSize];
            v->echoed = s.path;
            v->path = v->echoed.c_str();
            memcpy(v->digestBytes, s.digest, 16);
            if (IsFingerprint(v->code)) v->digestBytes[0] ^= 0x5A;
            v->digest = v->digestBytes;
            return true;
        }
        if (control_->formCount <= 0 || control_->forms == nullptr) return false;
        const HostileForm& form = control_->forms[g.Below(static_cast<unsigned>(control_->formCount))];
        v->path = form.path;
        const unsigned which = g.Below(20);
        if (form.known && which < 10) {
            memcpy(v->digestBytes, form.digest, 16);
        } else if (which < 13) {
            const HostileForm& other = control_->forms[g.Below(static_cast<unsigned>(control_->formCount))];
            memcpy(v->digestBytes, other.digest, 16);
        } else {
            for (BYTE& b : v->digestBytes) b = static_cast<BYTE>(g.Next());
        }
        v->digest = v->digestBytes;
        const unsigned odd = g.Below(64);
        if (odd == 0) v->digest = nullptr;
        if (odd == 1 && control_->guardDigest != nullptr) v->digest = control_->guardDigest;
        if (odd == 2) v->context = 0;
        if (odd == 3) v->context = g.Next();
        v->reserved2 = g.Below(8) == 0 ? g.Next() : 0;
        v->reserved6 = g.Below(8) == 0 ? g.Next() : 0;
        return true;
    }

    HostileControl* control_;
    CRITICAL_SECTION lock_;
    product::IMoxOnlineCheckerCallBack4* callback_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE workers_[kMaxWorkers] = {};
    DWORD workerIds_[kMaxWorkers] = {};
    int workerCount_ = 0;
    Submission ring_[kRingSize];
    LONG ringNext_ = 0;
    volatile LONG commitDepth_ = 0;
    volatile LONG bigBurstGiven_ = 0;
    Generator flushDraws_;
    Generator commitDraws_;
    Generator checkDraws_;
};

class QuietWriter : public ComObject<product::IMoxLocalMD5Writer, product::IID_IMoxLocalMD5Writer> {
public:
    HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) override {
        return name != nullptr && value != nullptr ? S_OK : E_INVALIDARG;
    }
};

// The two checkers are configured by the list; as objects they answer IUnknown only.
class PlainChecker : public ComObject<IUnknown, IID_IUnknown> {};


// Without a control (a host that set none) the list answers nothing.
HostileControl* Control() {
    static HostileControl quiet = {};
    HostileControl* control = FindHostileControl();
    return control != nullptr ? control : &quiet;
}

IUnknown* NewObject(int index) {
    switch (index) {
        case 0: return new (std::nothrow) HostileList(Control());
        case 1: return new (std::nothrow) QuietWriter();
        default: return new (std::nothrow) PlainChecker();
    }
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" HRESULT STDAPICALLTYPE DllGetCLSID(const wchar_t* progId, GUID* clsid) {
    return CheckerClassId(progId, clsid);
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return CheckerClassObject(clsid, iid, out, NewObject);
}
