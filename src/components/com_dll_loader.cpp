/*
 * Holds at most one DLL at a time and creates objects from it in two steps: DllGetCLSID turns the
 * ProgID into a class identifier, and DllGetClassObject turns that into an object. Load must come
 * before CreateInstance, and the objects must be released before Unload or the destructor frees
 * their code.
 */
#include "components/com_dll_loader.h"

#include "common/hresults.h"

namespace {
typedef HRESULT(STDAPICALLTYPE* GetClsidFn)(const wchar_t* progId, GUID* clsid);
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(const GUID* clsid, const GUID* iid, void** out);
}  // namespace

CQORUseComDll_v2::CQORUseComDll_v2() : m_hDll(nullptr) {}

CQORUseComDll_v2::~CQORUseComDll_v2() {
    if (m_hDll != nullptr && FreeLibrary(m_hDll)) m_hDll = nullptr;
}

HRESULT CQORUseComDll_v2::Load(const wchar_t* path) {
    if (m_hDll != nullptr) return hr::kFail;
    if (path == nullptr) return hr::kFail;
    m_hDll = LoadLibraryW(path);
    return m_hDll != nullptr ? hr::kOk : hr::kFail;
}

HRESULT CQORUseComDll_v2::Unload() {
    if (m_hDll == nullptr) return hr::kInvalidArg;
    // When FreeLibrary fails the handle is kept, so Unload can be tried again and Load goes on
    // refusing.
    if (!FreeLibrary(m_hDll)) return hr::kFail;
    m_hDll = nullptr;
    return hr::kOk;
}

// The out pointer is checked only after the ProgID was resolved, so a DLL
// always sees its "DllGetCLSID" called for a known module and ProgID.
HRESULT CQORUseComDll_v2::CreateInstance(const wchar_t* progId, const GUID* iid, void** out) {
    if (progId == nullptr) return hr::kPointer;
    if (m_hDll == nullptr) return hr::kInvalidArg;
    GetClsidFn getClsid = reinterpret_cast<GetClsidFn>(reinterpret_cast<void*>(GetProcAddress(m_hDll, "DllGetCLSID")));
    if (getClsid == nullptr) return hr::kErrorInDll;
    GUID clsid = {};
    const HRESULT resolved = getClsid(progId, &clsid);
    if (FAILED(resolved)) return resolved;
    if (out == nullptr) return hr::kPointer;
    GetClassObjectFn getObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_hDll, "DllGetClassObject")));
    if (getObject == nullptr) return hr::kErrorInDll;
    // The caller's iid goes straight to DllGetClassObject, so the export hands back the wanted
    // object itself, with no class factory in between.
    return getObject(&clsid, iid, out);
}
