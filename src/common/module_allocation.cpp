// The module's operator new and delete, on the C runtime's heap. libstdc++'s
// own versions are built with exceptions; linking them drags the unwinder into
// the DLL, and its lock (a semaphore) outlives every unload of the module.
#include <stdlib.h>

#include <new>

void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }

// The module never uses the throwing forms; without exceptions they can only
// give up, which they do as the runtime does on an unrecoverable error.
void* operator new(size_t size) {
    void* p = malloc(size ? size : 1);
    if (p == nullptr) abort();
    return p;
}
void* operator new[](size_t size) {
    void* p = malloc(size ? size : 1);
    if (p == nullptr) abort();
    return p;
}

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
