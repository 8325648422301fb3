// The first-run value "FirstSpeedup": written at registration, read and
// deleted by the first Initialize after it, so the first walk starts at once.
#include "common/registry_names.h"
#include "common/unique_handles.h"
#include "shell/speedup_service.h"

// 1 when a REG_DWORD was taken (0 included); a value of another type stays.
int CSpeedupService::ReadFirstSpeedup(DWORD* value) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, registry_names::kProductKey, 0, KEY_READ | KEY_WRITE, key.receive()) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key.get(), registry_names::kFirstSpeedup, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    *value = data;
    RegDeleteValueW(key.get(), registry_names::kFirstSpeedup);
    return 1;
}
