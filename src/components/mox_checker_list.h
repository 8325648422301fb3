#pragma once
// The checker module's objects, by slot. Reserved slots are declared so that
// every operation sits at its position in the table. The stand-ins declare
// them again on their side; common_test compares the slots.
#include <windows.h>
#include <unknwn.h>

#include "components/mox_checker_callback.h"

struct IMoxCheckerList : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init() = 0;                                   // 3
    // Reserved entries only take up room; their empty parameter lists are placeholders, so they
    // must not be called.
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                              // 4 reserved
    virtual HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;                              // 6 reserved
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;                              // 7 reserved
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IMoxOnlineCheckerCallBack4* callback) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, const BYTE* digest, ULONG zero1,
                                                ULONG zero2) = 0;                   // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;                             // 10 reserved
    // Slot 11 lies 11 * 4 = 44 bytes into a 32-bit table.
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;                                  // 11
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;                             // 12 reserved
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;                             // 13 reserved
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;                             // 14 reserved
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;                             // 15 reserved
    virtual HRESULT STDMETHODCALLTYPE AddChecker(ULONG kind, const wchar_t* dllPath, const wchar_t* progId) = 0;  // 16
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;                             // 17 reserved
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;                             // 18 reserved
    // Has the same signature as AddChecker, so only the slot tells the two apart.
    virtual HRESULT STDMETHODCALLTYPE AddWriter(ULONG kind, const wchar_t* dllPath, const wchar_t* progId) = 0;   // 19
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;                             // 20 reserved
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;                             // 21 reserved
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;                                 // 22
};

// Declared only as far as slot 5, the last one used. Init and SetParam sit where the list has
// them, with the same SetParam signature, which lets one template configure both. A later method
// would need reserved entries for the slots before it.
struct IMoxLocalMD5Writer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init() = 0;                                   // 3
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                              // 4 reserved
    virtual HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) = 0;  // 5
};
