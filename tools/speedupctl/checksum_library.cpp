#include "checksum_library.h"

#include <windows.h>

#include "common/unique_handles.h"

typedef DWORD(__cdecl* QorChecksum)(DWORD initial, const void* buffer, DWORD length);

// The module's code calls the dllimport qorCRCFromBuffer through its import
// slot, __imp__qorCRCFromBuffer. Defined here, the slot is the tool's own and
// the import library's entry is never linked: the tool has no load-time import
// of qor.dll, while speedup.dll keeps its own.
QorChecksum g_qorChecksumSlot __asm__("__imp__qorCRCFromBuffer") = nullptr;

bool BindChecksumLibrary(std::wstring* reason) {
    if (g_qorChecksumSlot != nullptr) return true;
    // The loader's own search, as for the module's import: the tool's folder first.
    UniqueLibrary library(LoadLibraryW(L"qor.dll"));
    if (!library) {
        *reason = L"qor.dll, the product's checksum library, was not found (error " +
                  std::to_wstring(GetLastError()) + L"): run speedupctl.exe from the product's folder";
        return false;
    }
    g_qorChecksumSlot =
        reinterpret_cast<QorChecksum>(reinterpret_cast<void*>(GetProcAddress(library.get(), "qorCRCFromBuffer")));
    if (g_qorChecksumSlot == nullptr) {
        *reason = L"qor.dll has no qorCRCFromBuffer (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    library.release();  // stays loaded for the process
    return true;
}
