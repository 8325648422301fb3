#pragma once
// The interface through which the product's service host drives a plug-in.
// The stand-in host declares it again on its side; common_test compares the
// slots.
#include <windows.h>
#include <unknwn.h>

struct IQorServiceEvent : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(HMODULE hostModule) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(wchar_t* name) = 0;  // buffer of at least 32 characters
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;  // reserved
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;  // reserved
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Uninitialize() = 0;
};
