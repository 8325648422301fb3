// Checker-component double: a checker list and a writer that record every
// call, and fail the call the test chose. Their reserved slots answer as the
// interfaces declare them, unrecorded.
#include <windows.h>

#include <new>
#include <wchar.h>
#include <string.h>

#include "com_object.h"
#include "double_control.h"
#include "product_ids.h"
#include "product_interfaces.h"

namespace {
// These ids tie the two exports together: DllGetCLSID hands one out for a ProgID and
// DllGetClassObject recognises it again. They differ only in the last byte, which is enough to
// tell list from writer.
const GUID kListClass = {0x1d7c0a01, 0x5a3e, 0x4c2b, {0x9e, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const GUID kWriterClass = {0x1d7c0a01, 0x5a3e, 0x4c2b, {0x9e, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

// Records one HRESULT call and answers the failure the test asked for.
HRESULT Call(const wchar_t* format, ...) {
    // The line is recorded before the result is chosen, so a call that is made to fail still shows
    // in the record.
    va_list args;
    va_start(args, format);
    RecordFormattedV(format, args);
    va_end(args);
    DoubleControl* control = FindDoubleControl();
    if (control == nullptr) return S_OK;
    // The counter lives in the test's block, so one numbering runs through both exports and all
    // objects. With calls at 0 and failAt 3, the sequence DllGetCLSID, DllGetClassObject,
    // list.Init fails in Init. The interlocked increment gives each concurrent call a number of
    // its own.
    const LONG index = InterlockedIncrement(&control->calls);
    return index == control->failAt ? control->failResult : S_OK;
}

template <typename Interface, const IID& kIid>
class Recorded : public ComObject<Interface, kIid> {
public:
    explicit Recorded(const wchar_t* name) : name_(name) {}
    ~Recorded() override {
        RecordFormatted(L"~%ls", name_);
    }
    HRESULT STDMETHODCALLTYPE Init() override { return Call(L"%ls.Init", name_); }
    HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) override {
        return Call(L"%ls.SetParam %ls=%ls", name_, name, value);
    }

protected:
    // Not owned. Both derived classes pass a string literal, which lasts as long as the module is
    // loaded.
    const wchar_t* name_;
};

class ListDouble : public Recorded<product::IMoxCheckerList, product::IID_IMoxCheckerList> {
public:
    ListDouble() : Recorded(L"list") {}
    HRESULT STDMETHODCALLTYPE SetCallback(product::IMoxOnlineCheckerCallBack4* callback) override {
        return Call(L"list.SetCallback %ls", callback != nullptr ? L"set" : L"null");
    }
    HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, const BYTE* digest, ULONG zero1, ULONG zero2) override {
        return Call(L"list.CheckFile %ls %lu %lu", path, zero1, zero2);
    }
    HRESULT STDMETHODCALLTYPE Flush() override { return Call(L"list.Flush"); }
    HRESULT STDMETHODCALLTYPE AddChecker(ULONG kind, const wchar_t* dllPath, const wchar_t* progId) override {
        return Call(L"list.AddChecker %lu %ls %ls", kind, dllPath, progId);
    }
    HRESULT STDMETHODCALLTYPE AddWriter(ULONG kind, const wchar_t* dllPath, const wchar_t* progId) override {
        return Call(L"list.AddWriter %lu %ls %ls", kind, dllPath, progId);
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return Call(L"list.Commit"); }
};

class WriterDouble : public Recorded<product::IMoxLocalMD5Writer, product::IID_IMoxLocalMD5Writer> {
public:
    WriterDouble() : Recorded(L"writer") {}
};
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) RecordCall(L"~module");
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetCLSID(const wchar_t* progId, GUID* clsid) {
    // The call is counted before the ProgID is looked at, so an unknown one also uses up a number.
    // It is then refused with clsid untouched.
    HRESULT result = Call(L"DllGetCLSID %ls", progId);
    if (FAILED(result)) return result;
    if (wcscmp(progId, product::kProgIdCheckerList) == 0) {
        *clsid = kListClass;
    } else if (wcscmp(progId, product::kProgIdLocalMD5Writer) == 0) {
        *clsid = kWriterClass;
    } else {
        return REGDB_E_CLASSNOTREG;
    }
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    const bool list = IsEqualGUID(clsid, kListClass) && IsEqualGUID(iid, product::IID_IMoxCheckerList);
    const bool writer = IsEqualGUID(clsid, kWriterClass) && IsEqualGUID(iid, product::IID_IMoxLocalMD5Writer);
    HRESULT result = Call(L"DllGetClassObject %ls", list ? L"list" : writer ? L"writer" : L"unknown");
    if (FAILED(result)) {
        const DoubleControl* control = FindDoubleControl();
        if (control != nullptr && control->failedCreationOut != 0) *out = reinterpret_cast<void*>(control->failedCreationOut);
        return result;
    }
    const DoubleControl* control = FindDoubleControl();
    if (control != nullptr && control->emptyCreationAt != 0 && control->calls == control->emptyCreationAt) {
        *out = nullptr;
        return S_OK;
    }
    if (list) {
        *out = static_cast<product::IMoxCheckerList*>(new (std::nothrow) ListDouble());
    } else if (writer) {
        *out = static_cast<product::IMoxLocalMD5Writer*>(new (std::nothrow) WriterDouble());
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}
