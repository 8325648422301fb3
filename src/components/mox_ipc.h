#pragma once
// The IPC module's object, by slot. Reserved slots are declared so that every
// operation sits at its position in the table. The stand-ins declare it
// again on their side; common_test compares the slots.
#include <windows.h>
#include <unknwn.h>

struct IMoxIpc : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Init(ULONG mode, ULONG flags) = 0;  // 3: nonzero is success
    virtual LONG STDMETHODCALLTYPE Uninit() = 0;                       // 4
    virtual LONG STDMETHODCALLTYPE Open() = 0;                         // 5: nonzero: Close must follow
    virtual LONG STDMETHODCALLTYPE Reserved6() = 0;                    // 6 reserved
    virtual LONG STDMETHODCALLTYPE Close() = 0;                        // 7
    virtual LONG STDMETHODCALLTYPE Reserved8() = 0;                    // 8 reserved
    virtual LONG STDMETHODCALLTYPE Reserved9() = 0;                    // 9 reserved
    virtual LONG STDMETHODCALLTYPE Reserved10() = 0;                   // 10 reserved
    virtual LONG STDMETHODCALLTYPE Reserved11() = 0;                   // 11 reserved
    virtual LONG STDMETHODCALLTYPE Reserved12() = 0;                   // 12 reserved
    virtual LONG STDMETHODCALLTYPE FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids,
                                                 ULONG* count) = 0;    // 13: nonzero is success
    virtual LONG STDMETHODCALLTYPE Reserved14() = 0;                   // 14 reserved
    virtual LONG STDMETHODCALLTYPE SendString(ULONG processId, const wchar_t* text) = 0;  // 15: >= 0 accepted
};
