#include "local_md5_writer.h"

HRESULT STDMETHODCALLTYPE LocalMd5Writer::Init() {
    if (m_bInit) return S_FALSE;
    m_bInit = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LocalMd5Writer::SetParam(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    m_params[name] = value;
    return S_OK;
}
