#pragma once
// A checker callback for tests that drive a checker list directly, without a
// speed core: it takes every verdict and keeps nothing. It lives on the
// caller's stack, so its count is fixed, and it answers no interface (nothing
// here asks it for one).
#include <windows.h>

#include "components/mox_checker_callback.h"

namespace testing_support {

struct NullCallback : IMoxOnlineCheckerCallBack4 {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnCheckResult(const wchar_t*, ULONG, ULONG, const BYTE*, LONG, ULONG) override {
        return S_OK;
    }
};

}  // namespace testing_support
