// DllRegisterServer and DllUnregisterServer: this module's entry in the host's
// load list. Placeholders until the load-list work lands.
#include <windows.h>

#include "common/hresults.h"

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return hr::kFail; }
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return hr::kFail; }
