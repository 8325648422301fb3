#include "core/speedup_core.h"

#include "common/hresults.h"
#include "common/interface_ids.h"

CSpeedup::CSpeedup()
    : m_hApcEvent(nullptr),
      m_hApcThread(nullptr),
      m_hMutex(nullptr),
      m_lRefCount(0),
      m_pIpc(nullptr),
      m_hModule(nullptr),
      m_pChecker(nullptr),
      m_szModuleDir{},
      m_szCacheFile{},
      m_szCheckerDll{},
      m_hNotifyPipe(nullptr) {}

// Releases nothing: Uninit, or the failure path of Init, has done so.
CSpeedup::~CSpeedup() = default;

HRESULT STDMETHODCALLTYPE CSpeedup::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return hr::kInvalidArg;
    if (!SameGuid(iid, IID_ISpeedup)) return hr::kFail;  // not E_NOINTERFACE: callers rely on this code
    *out = static_cast<ISpeedup*>(this);
    static_cast<ISpeedup*>(this)->AddRef();
    return hr::kOk;
}

ULONG STDMETHODCALLTYPE CSpeedup::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

ULONG STDMETHODCALLTYPE CSpeedup::Release() {
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}
