// The library's failure hooks, as the stand-in's own: libstdc++'s versions
// throw, and linking them drags in the unwinder, whose lock (a semaphore)
// outlives every unload of the DLL. Built without exceptions, the stand-in can
// only give up, as the runtime does on an unrecoverable error.
#include <stdlib.h>

#include <bits/functexcept.h>

namespace std {
void __throw_bad_alloc() { abort(); }
void __throw_bad_array_new_length() { abort(); }
void __throw_length_error(const char*) { abort(); }
void __throw_logic_error(const char*) { abort(); }
void __throw_out_of_range(const char*) { abort(); }
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
void __throw_invalid_argument(const char*) { abort(); }
}  // namespace std
