#include "local_md5_writer.h"

#include "common/interface_ids.h"

HRESULT STDMETHODCALLTYPE LocalMd5Writer::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (!SameGuid(iid, IID_IMoxLocalMD5Writer) && !SameGuid(iid, IID_IUnknown)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = static_cast<IMoxLocalMD5Writer*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE LocalMd5Writer::AddRef() { return InterlockedIncrement(&m_lRefCount); }

ULONG STDMETHODCALLTYPE LocalMd5Writer::Release() {
    const LONG left = InterlockedDecrement(&m_lRefCount);
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE LocalMd5Writer::Init() {
    if (m_bInit) return S_FALSE;
    m_bInit = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LocalMd5Writer::Reserved4() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE LocalMd5Writer::SetParam(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    m_params[name] = value;
    return S_OK;
}
