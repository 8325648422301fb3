#pragma once
// Test doubles of the product's components for driving the speed core without
// its DLLs: a checker list that records the wrapper's calls, and an IPC object
// that records the texts sent to the monitor service. Like the stand-ins they
// are built on the product's declarations, not the module's.
#include <windows.h>

#include <string>
#include <vector>

#include "../../standins/common/com_object.h"
#include "../../standins/common/product_ids.h"
#include "../../standins/common/product_interfaces.h"
#include "common/hresults.h"
#include "components/checker_wrapper.h"
#include "components/mox_checker_list.h"
#include "components/mox_ipc.h"

namespace doubles {

// The module takes a double as it takes the product's object from
// DllGetClassObject: an untyped pointer to a table, read through its own
// declaration.
inline IMoxCheckerList* ForModule(product::IMoxCheckerList* list) {
    return static_cast<IMoxCheckerList*>(static_cast<void*>(list));
}
inline IMoxIpc* ForModule(product::IMoxIpc* ipc) { return static_cast<IMoxIpc*>(static_cast<void*>(ipc)); }

// Calls arrive from several threads; every record is taken under one lock.
class CallLog {
public:
    CallLog() { InitializeCriticalSection(&lock_); }
    ~CallLog() { DeleteCriticalSection(&lock_); }
    void Add(const std::wstring& call) {
        EnterCriticalSection(&lock_);
        calls_.push_back(call);
        LeaveCriticalSection(&lock_);
    }
    std::vector<std::wstring> Calls() {
        EnterCriticalSection(&lock_);
        std::vector<std::wstring> copy = calls_;
        LeaveCriticalSection(&lock_);
        return copy;
    }
    int Count(const std::wstring& call) {
        int n = 0;
        for (const std::wstring& c : Calls()) n += c == call ? 1 : 0;
        return n;
    }
    void Clear() {
        EnterCriticalSection(&lock_);
        calls_.clear();
        LeaveCriticalSection(&lock_);
    }

private:
    CRITICAL_SECTION lock_;
    std::vector<std::wstring> calls_;
};

// Records CheckFile (with the first digest byte), Flush and Commit. CheckFile
// fails for the call numbers listed in failing_checks (1-based). Lives on the
// test's stack: its last Release frees nothing.
class RecordingCheckerList : public ComObject<product::IMoxCheckerList, product::IID_IMoxCheckerList> {
public:
    CallLog log;
    std::vector<int> failing_checks;
    int checks = 0;
    BYTE last_digest[16] = {};

    void LastRelease() override {}
    HRESULT STDMETHODCALLTYPE Init() override { return hr::kOk; }
    HRESULT STDMETHODCALLTYPE SetParam(const wchar_t*, const wchar_t*) override { return hr::kOk; }
    HRESULT STDMETHODCALLTYPE SetCallback(product::IMoxOnlineCheckerCallBack4*) override { return hr::kOk; }
    HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, const BYTE* digest, ULONG, ULONG) override {
        ++checks;
        memcpy(last_digest, digest, 16);
        for (int n : failing_checks) {
            if (n == checks) {
                log.Add(L"CheckFile-failed");
                return hr::kFail;
            }
        }
        log.Add(std::wstring(L"CheckFile ") + path);
        return hr::kOk;
    }
    HRESULT STDMETHODCALLTYPE Flush() override {
        log.Add(L"Flush");
        return hr::kOk;
    }
    HRESULT STDMETHODCALLTYPE AddChecker(ULONG, const wchar_t*, const wchar_t*) override { return hr::kOk; }
    HRESULT STDMETHODCALLTYPE AddWriter(ULONG, const wchar_t*, const wchar_t*) override { return hr::kOk; }
    HRESULT STDMETHODCALLTYPE Commit() override {
        log.Add(L"Commit");
        return hr::kOk;
    }
};

// One monitor process (id 4242) that accepts texts or refuses them. Lives on
// the test's stack: its last Release frees nothing.
class RecordingIpc : public ComObject<product::IMoxIpc, product::IID_IMoxIpc> {
public:
    CallLog sent;
    bool accept = true;

    void LastRelease() override {}
    LONG STDMETHODCALLTYPE Init(ULONG, ULONG) override { return 1; }
    LONG STDMETHODCALLTYPE Uninit() override { return 1; }
    LONG STDMETHODCALLTYPE Open() override { return 1; }
    LONG STDMETHODCALLTYPE Close() override { return 1; }
    LONG STDMETHODCALLTYPE FindProcesses(const wchar_t*, ULONG capacity, ULONG* ids, ULONG* count) override {
        if (capacity < 1) return 0;
        ids[0] = 4242;
        *count = 1;
        return 1;
    }
    LONG STDMETHODCALLTYPE SendString(ULONG, const wchar_t* text) override {
        sent.Add(text);
        return accept ? 0 : -1;
    }
};

// Hands a recording checker list to a wrapper as if its Init had succeeded.
inline WRP_CCheckerForPelion* WrapperOver(RecordingCheckerList* list) {
    WRP_CCheckerForPelion* wrapper = new WRP_CCheckerForPelion();
    wrapper->m_pCheckerList = ForModule(list);
    wrapper->m_bInit = 1;
    return wrapper;
}

// Detaches the list again so that the wrapper's destructor has nothing of it.
inline void DeleteWrapper(WRP_CCheckerForPelion* wrapper) {
    wrapper->m_pCheckerList = nullptr;
    delete wrapper;
}

}  // namespace doubles
