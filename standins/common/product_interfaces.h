#pragma once
// The product's interfaces, slot by slot, as the stand-ins, the host and the
// test doubles implement and call them. A second declaration on purpose,
// written apart from the module's own (src/components/mox_*.h,
// src/shell/qor_service_event.h): were both sides to share one, a slot out of
// place would move on both ends together and every test would still pass.
// common_test (interface_slots_test.cpp) compares the two, slot by slot.
//
// Each reserved slot is declared here once, with its answer, so that no
// object built on these writes it again.
#include <windows.h>
#include <unknwn.h>

namespace product {

// The checker module's definition base of its callback classes: empty, it
// adds no slot.
struct S_MoxOnlineCheckerCallBackDef {};

// What the checker list calls with a verdict (the plug-in's speed core).
struct IMoxOnlineCheckerCallBack4 : public IUnknown, public S_MoxOnlineCheckerCallBackDef {
    virtual HRESULT STDMETHODCALLTYPE OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context,
                                                    const BYTE* digest, LONG verdict, ULONG reserved6) = 0;  // 3
};

// "MoxCheckerList.1".
struct IMoxCheckerList : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init() = 0;                                               // 3
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }                         // 4
    virtual HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }                         // 6
    virtual HRESULT STDMETHODCALLTYPE Reserved7() { return E_NOTIMPL; }                         // 7
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IMoxOnlineCheckerCallBack4* callback) = 0;    // 8
    virtual HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, const BYTE* digest, ULONG zero1,
                                                ULONG zero2) = 0;                               // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() { return E_NOTIMPL; }                        // 10
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;                                              // 11
    virtual HRESULT STDMETHODCALLTYPE Reserved12() { return E_NOTIMPL; }                        // 12
    virtual HRESULT STDMETHODCALLTYPE Reserved13() { return E_NOTIMPL; }                        // 13
    virtual HRESULT STDMETHODCALLTYPE Reserved14() { return E_NOTIMPL; }                        // 14
    virtual HRESULT STDMETHODCALLTYPE Reserved15() { return E_NOTIMPL; }                        // 15
    virtual HRESULT STDMETHODCALLTYPE AddChecker(ULONG kind, const wchar_t* dllPath,
                                                 const wchar_t* progId) = 0;                    // 16
    virtual HRESULT STDMETHODCALLTYPE Reserved17() { return E_NOTIMPL; }                        // 17
    virtual HRESULT STDMETHODCALLTYPE Reserved18() { return E_NOTIMPL; }                        // 18
    virtual HRESULT STDMETHODCALLTYPE AddWriter(ULONG kind, const wchar_t* dllPath,
                                                const wchar_t* progId) = 0;                     // 19
    virtual HRESULT STDMETHODCALLTYPE Reserved20() { return E_NOTIMPL; }                        // 20
    virtual HRESULT STDMETHODCALLTYPE Reserved21() { return E_NOTIMPL; }                        // 21
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;                                             // 22
};

// "MoxLocalMD5Writer.1".
struct IMoxLocalMD5Writer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init() = 0;                                               // 3
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; }                         // 4
    virtual HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) = 0;  // 5
};

// The IPC module's object (dorazi2.dll). Init, Open and FindProcesses give
// nonzero on success; SendString 0 or above when the process took the text.
struct IMoxIpc : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Init(ULONG mode, ULONG flags) = 0;  // 3
    virtual LONG STDMETHODCALLTYPE Uninit() = 0;                       // 4
    virtual LONG STDMETHODCALLTYPE Open() = 0;                         // 5
    virtual LONG STDMETHODCALLTYPE Reserved6() { return 0; }           // 6
    virtual LONG STDMETHODCALLTYPE Close() = 0;                        // 7
    virtual LONG STDMETHODCALLTYPE Reserved8() { return 0; }           // 8
    virtual LONG STDMETHODCALLTYPE Reserved9() { return 0; }           // 9
    virtual LONG STDMETHODCALLTYPE Reserved10() { return 0; }          // 10
    virtual LONG STDMETHODCALLTYPE Reserved11() { return 0; }          // 11
    virtual LONG STDMETHODCALLTYPE Reserved12() { return 0; }          // 12
    virtual LONG STDMETHODCALLTYPE FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids,
                                                 ULONG* count) = 0;    // 13
    virtual LONG STDMETHODCALLTYPE Reserved14() { return 0; }          // 14
    virtual LONG STDMETHODCALLTYPE SendString(ULONG processId, const wchar_t* text) = 0;  // 15
};

// How the service host drives a plug-in.
struct IQorServiceEvent : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(HMODULE hostModule) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE GetName(wchar_t* name) = 0;          // 4: at least 32 characters
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;                         // 5
    virtual HRESULT STDMETHODCALLTYPE Reserved1() { return S_OK; }         // 6
    virtual HRESULT STDMETHODCALLTYPE Reserved2() { return S_OK; }         // 7
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                          // 8
    virtual HRESULT STDMETHODCALLTYPE Uninitialize() = 0;                  // 9
};

}  // namespace product
