// Initialize, Start, Stop and Uninitialize of the service object. The
// components they bring up arrive with the scan and fingerprint work; until
// then the service refuses to initialize.
#include "common/hresults.h"
#include "shell/speedup_service.h"

HRESULT STDMETHODCALLTYPE CSpeedupService::Initialize(HMODULE hostModule) {
    m_hModule = hostModule;
    return hr::kFail;
}

HRESULT STDMETHODCALLTYPE CSpeedupService::Start() { return hr::kOk; }
HRESULT STDMETHODCALLTYPE CSpeedupService::Stop() { return hr::kOk; }
HRESULT STDMETHODCALLTYPE CSpeedupService::Uninitialize() { return hr::kOk; }
