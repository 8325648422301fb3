#pragma once
// Verdict callback that the checker list calls on the speed core, and the
// empty definition bases of the checker component's classes. The stand-ins
// declare the callback again on their side; common_test compares the slots.
#include <windows.h>
#include <unknwn.h>

struct S_MoxOnlineCheckerCallBackDef {};
struct S_MoxOnlineCheckerDef {};

struct IMoxOnlineCheckerCallBack4 : public IUnknown, public S_MoxOnlineCheckerCallBackDef {
    // verdict: 2 and 4 fingerprint, -6..-1 and 3 withdraw, anything else
    // informs. context must be nonzero; reserved values are not read.
    virtual HRESULT STDMETHODCALLTYPE OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context,
                                                    const BYTE* digest, LONG verdict, ULONG reserved6) = 0;
};
