#pragma once
// The stand-in "MoxLocalMD5Writer.1": takes its parameters and the cache
// settings. The list's own writer keeps the cache; this object only holds
// what it was told.
#include <windows.h>

#include <map>
#include <string>

#include "com_object.h"
#include "product_ids.h"
#include "product_interfaces.h"

class LocalMd5Writer : public ComObject<product::IMoxLocalMD5Writer, product::IID_IMoxLocalMD5Writer> {
public:
    HRESULT STDMETHODCALLTYPE Init() override;
    HRESULT STDMETHODCALLTYPE SetParam(const wchar_t* name, const wchar_t* value) override;

private:
    ~LocalMd5Writer() override {}
    bool m_bInit = false;
    std::map<std::wstring, std::wstring> m_params;
};
