#include "common/hresults.h"
#include "core/speedup_core.h"

volatile LONG g_nSafeCount = 0;

HRESULT STDMETHODCALLTYPE CSpeedup::OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context,
                                                  const BYTE* digest, LONG verdict, ULONG reserved6) {
    return hr::kOk;  // verdict handling arrives with the fingerprint work
}
