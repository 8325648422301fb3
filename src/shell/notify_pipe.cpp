// The client end of the product's notification pipe, named by "SP_Param3".
// A pipe that is absent or unusable is no failure: no lines are sent.
#include <wchar.h>

#include "common/registry_names.h"
#include "common/unique_handles.h"
#include "core/notify_line.h"
#include "core/speedup_core.h"
#include "shell/speedup_service.h"

namespace {
// Only a REG_SZ that fits counts; REG_EXPAND_SZ and the rest are ignored.
bool ReadPipeName(wchar_t (&name)[kNotifyNameCapacity]) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, registry_names::kProductKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = sizeof(name);
    if (RegQueryValueExW(key.get(), registry_names::kNotifyPipeName, nullptr, &type, reinterpret_cast<BYTE*>(name),
                         &size) != ERROR_SUCCESS)
        return false;
    // A value that fills the buffer without a terminator is a name cut short:
    // it names another pipe, so it names none.
    if (wmemchr(name, L'\0', kNotifyNameCapacity) == nullptr) return false;
    return type == REG_SZ;
}
}  // namespace

int CSpeedupService::OpenNotifyPipe() {
    wchar_t name[kNotifyNameCapacity] = {};
    if (ReadPipeName(name)) {
        // A plain file or a byte-mode pipe opens too, but refuses message
        // mode: closed again, and the core's copy stays null.
        bool refused = false;
        HANDLE pipe = OpenNotifyClient(name, &refused);
        if (pipe != nullptr) m_hNotifyPipe = pipe;
        // The core reopens the pipe by this name when a listener went away
        // or was not there yet; one that refused message mode was tried once.
        if (m_pSpeedup != nullptr && !refused) KeepNotifyPipeName(&m_pSpeedup->m_notifyLink, name);
    }
    if (m_pSpeedup != nullptr) m_pSpeedup->m_hNotifyPipe = m_hNotifyPipe;
    return 1;
}
