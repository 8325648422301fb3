#pragma once
// The host's load list: REG_MULTI_SZ "LoadImages" under
// HKLM\SYSTEM\CurrentControlSet\Services\QORSvc\Parameters.
#include <windows.h>

#include <string>
#include <vector>

// ERROR_SUCCESS and the entries in stored order (empty ones dropped), or the
// registry's error code; a value of another type gives ERROR_INVALID_DATA.
LONG ReadLoadList(std::vector<std::wstring>* entries);
