// IPC-module double, staged as dorazi2.dll in a folder of its own: every
// answer comes from the test's DoubleControl, every call is recorded.
#include <windows.h>

#include <new>

#include "com_object.h"
#include "double_control.h"
#include "product_ids.h"
#include "product_interfaces.h"

namespace {
// Read through a volatile pointer so that the compiler emits a real load
// from an unmapped address rather than a trap instruction.
int* volatile g_unmapped = reinterpret_cast<int*>(0x10);

// Stands in a zero-filled block when no test has published one, so the callers need no null check.
// With that block DllGetClassObject answers S_OK and gives no object.
DoubleControl* Control() {
    static DoubleControl defaults = {};
    DoubleControl* control = FindDoubleControl();
    return control != nullptr ? control : &defaults;
}

class IpcDouble : public ComObject<product::IMoxIpc, product::IID_IMoxIpc> {
public:
    ~IpcDouble() override { RecordFormatted(L"~ipc"); }
    LONG STDMETHODCALLTYPE Init(ULONG mode, ULONG flags) override {
        RecordFormatted(L"Init %lu %lu", mode, flags);
        return Control()->initResult;
    }
    LONG STDMETHODCALLTYPE Uninit() override {
        RecordFormatted(L"Uninit");
        return 1;
    }
    LONG STDMETHODCALLTYPE Open() override {
        RecordFormatted(L"Open");
        // Each Open starts the count again, so violationAtSend is relative to the latest Open: 2
        // means the second SendString after it.
        sends_ = 0;
        return Control()->openResult;
    }
    LONG STDMETHODCALLTYPE Close() override {
        RecordFormatted(L"Close");
        return 1;
    }
    LONG STDMETHODCALLTYPE FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids, ULONG* count) override {
        RecordFormatted(L"FindProcesses %ls %lu", name, capacity);
        DoubleControl* control = Control();
        // The copy is bounded by the table and by the caller's capacity, but the reported count is
        // not: pidCount 12 with capacity 4 fills four ids and still reports 12.
        ULONG n = control->pidCount < 8 ? control->pidCount : 8;
        for (ULONG i = 0; i < n && i < capacity; ++i) ids[i] = control->pids[i];
        *count = control->pidCount;
        return control->findResult;
    }
    LONG STDMETHODCALLTYPE SendString(ULONG processId, const wchar_t* text) override {
        RecordFormatted(L"SendString %lu %ls", processId, text);
        DoubleControl* control = Control();
        ++sends_;
        // sends_ is at least 1 here, so 0 never matches. The call is already in the record when
        // the fault is raised.
        if (sends_ == control->violationAtSend) *g_unmapped = 1;
        // The search covers the whole table, whatever pidCount says; for a repeated id the first
        // entry answers.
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
    RecordFormatted(L"DllGetClassObject %ls", IsEqualGUID(iid, product::IID_IMoxIpc) ? L"IID_IMoxIpc" : L"other");
    if (control->exportGivesObject) *out = static_cast<product::IMoxIpc*>(new (std::nothrow) IpcDouble());
    return control->exportResult;
}
