#pragma once
// Fault injection by import: redirects one module's imports of a function, so
// that the code linked into that module calls a stand-in. The code under test
// is untouched; only the module's table of imported addresses changes.
#include <windows.h>

namespace testing_support {

// Every import of dll!function by module (this program when null) now goes to
// replacement. Returns the address the table held, or null when the module
// does not import the function.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

inline void* PatchImport(const char* dll, const char* function, void* replacement) {
    return PatchImport(nullptr, dll, function, replacement);
}

// One patch for one scope: the table holds the original again at its end.
class ScopedImportPatch {
public:
    ScopedImportPatch(HMODULE module, const char* dll, const char* function, void* replacement)
        : module_(module), dll_(dll), function_(function),
          original_(PatchImport(module, dll, function, replacement)) {}
    ~ScopedImportPatch() {
        if (original_ != nullptr) PatchImport(module_, dll_, function_, original_);
    }
    ScopedImportPatch(const ScopedImportPatch&) = delete;
    ScopedImportPatch& operator=(const ScopedImportPatch&) = delete;
    bool patched() const { return original_ != nullptr; }
    void* original() const { return original_; }

private:
    HMODULE module_;
    const char* dll_;
    const char* function_;
    void* original_;
};

}  // namespace testing_support
