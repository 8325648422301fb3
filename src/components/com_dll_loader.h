#pragma once
// CQORUseComDll_v2: one product component DLL, loaded from a full path, whose
// objects are created by ProgID through its own "DllGetCLSID" and
// "DllGetClassObject" exports, without the system registry.
#include <windows.h>

class CQORUseComDll_v2 {
public:
    CQORUseComDll_v2();
    virtual ~CQORUseComDll_v2();
    CQORUseComDll_v2(const CQORUseComDll_v2&) = delete;
    CQORUseComDll_v2& operator=(const CQORUseComDll_v2&) = delete;

    HRESULT Load(const wchar_t* path);
    HRESULT Unload();
    HRESULT CreateInstance(const wchar_t* progId, const GUID* iid, void** out);

    HMODULE m_hDll;
};
