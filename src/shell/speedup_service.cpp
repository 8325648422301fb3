#include "shell/speedup_service.h"

#include "common/bounded_string.h"
#include "common/hresults.h"
#include "common/interface_ids.h"

namespace {
constexpr wchar_t kDisplayName[] = L"Speedup";
constexpr size_t kNameCapacity = 32;
}  // namespace

CSpeedupService::CSpeedupService()
    : m_hExitEvent(nullptr),
      m_hWorkThread(nullptr),
      m_dwFirstSpeedup(0),
      m_bInitialized(0),
      m_hNotifyPipe(nullptr),
      m_lRefCount(0),
      m_pSpeedup(nullptr),
      m_pIpc(nullptr),
      m_hIpcModule(nullptr),
      m_hModule(nullptr),
      m_nOsSupported(-1),
      m_dwOwnWatcher(0),
      m_workThreadFields{&m_hExitEvent, &m_hWorkThread, &m_pSpeedup, &m_dwFirstSpeedup} {}

// Releases nothing: Stop and Uninitialize do the clean-up.
CSpeedupService::~CSpeedupService() = default;

HRESULT STDMETHODCALLTYPE CSpeedupService::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return hr::kInvalidArg;
    if (!SameGuid(iid, IID_IQorServiceEvent)) return hr::kNoInterface;
    *out = static_cast<IQorServiceEvent*>(this);
    AddRef();
    return hr::kOk;
}

ULONG STDMETHODCALLTYPE CSpeedupService::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

// A host may release the object, and then free the module, in any state: the
// last Release ends what Stop and Uninitialize were to end, so that no thread
// runs in the module afterwards.
ULONG STDMETHODCALLTYPE CSpeedupService::Release() {
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0) {
        if (HoldsAnything()) Uninitialize();
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CSpeedupService::GetName(wchar_t* name) {
    if (name == nullptr) return hr::kInvalidArg;
    CopyBounded(name, kNameCapacity, kDisplayName);
    return hr::kOk;
}

HRESULT STDMETHODCALLTYPE CSpeedupService::Reserved1() { return hr::kOk; }
HRESULT STDMETHODCALLTYPE CSpeedupService::Reserved2() { return hr::kOk; }
