// IPC-module double, staged as dorazi2.dll in a folder of its own: every
// answer comes from the test's DoubleControl, every call is recorded.
#include <windows.h>

#include <new>
#include <stdio.h>

#include "com_object.h"
#include "product_ids.h"
#include "components/mox_ipc.h"
#include "double_control.h"

namespace {
void Record(const wchar_t* format, ...) {
    wchar_t line[512];
    va_list args;
    va_start(args, format);
    _vsnwprintf(line, 511, format, args);
    va_end(args);
    line[511] = L'\0';
    RecordCall(line);
}

// Read through a volatile pointer so that the compiler emits a real load
// from an unmapped address rather than a trap instruction.
int* volatile g_unmapped = reinterpret_cast<int*>(0x10);

DoubleControl* Control() {
    static DoubleControl defaults = {};
    DoubleControl* control = FindDoubleControl();
    return control != nullptr ? control : &defaults;
}

class IpcDouble : public ComObject<IMoxIpc, product::IID_IMoxIpc> {
public:
    ~IpcDouble() override { Record(L"~ipc"); }
    LONG STDMETHODCALLTYPE Init(ULONG mode, ULONG flags) override {
        Record(L"Init %lu %lu", mode, flags);
        return Control()->initResult;
    }
    LONG STDMETHODCALLTYPE Uninit() override {
        Record(L"Uninit");
        return 1;
    }
    LONG STDMETHODCALLTYPE Open() override {
        Record(L"Open");
        sends_ = 0;
        return Control()->openResult;
    }
    LONG STDMETHODCALLTYPE Reserved6() override { return 0; }
    LONG STDMETHODCALLTYPE Close() override {
        Record(L"Close");
        return 1;
    }
    LONG STDMETHODCALLTYPE Reserved8() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved9() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved10() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved11() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved12() override { return 0; }
    LONG STDMETHODCALLTYPE FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids, ULONG* count) override {
        Record(L"FindProcesses %ls %lu", name, capacity);
        DoubleControl* control = Control();
        ULONG n = control->pidCount < 8 ? control->pidCount : 8;
        for (ULONG i = 0; i < n && i < capacity; ++i) ids[i] = control->pids[i];
        *count = control->pidCount;
        return control->findResult;
    }
    LONG STDMETHODCALLTYPE Reserved14() override { return 0; }
    LONG STDMETHODCALLTYPE SendString(ULONG processId, const wchar_t* text) override {
        Record(L"SendString %lu %ls", processId, text);
        DoubleControl* control = Control();
        ++sends_;
        if (sends_ == control->violationAtSend) *g_unmapped = 1;
        for (ULONG i = 0; i < 8; ++i) {
            if (control->pids[i] == processId) return control->sendResults[i];
        }
        return E_FAIL;
    }

private:
    LONG sends_ = 0;
};
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) RecordCall(L"~module");
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID iid, void** out) {
    DoubleControl* control = Control();
    Record(L"DllGetClassObject %ls", IsEqualGUID(iid, product::IID_IMoxIpc) ? L"IID_IMoxIpc" : L"other");
    if (control->exportGivesObject) *out = static_cast<IMoxIpc*>(new (std::nothrow) IpcDouble());
    return control->exportResult;
}
