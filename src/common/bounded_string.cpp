#include "common/bounded_string.h"

#include <stdio.h>
#include <wchar.h>

#include "common/hresults.h"

namespace {
constexpr size_t kMaxCapacity = 2147483647;  // the bound of the platform's safe string routines
}  // namespace

HRESULT CopyBounded(wchar_t* dest, size_t capacity, const wchar_t* source) {
    if (capacity == 0 || capacity > kMaxCapacity || dest == nullptr) return hr::kInvalidArg;
    if (source == nullptr) source = L"";
    size_t i = 0;
    for (; i + 1 < capacity && source[i] != L'\0'; ++i) dest[i] = source[i];
    dest[i] = L'\0';
    return source[i] == L'\0' ? hr::kOk : hr::kInsufficientBuffer;
}

HRESULT AppendBounded(wchar_t* dest, size_t capacity, const wchar_t* source) {
    if (capacity == 0 || capacity > kMaxCapacity || dest == nullptr) return hr::kInvalidArg;
    size_t used = 0;
    while (used < capacity && dest[used] != L'\0') ++used;
    if (used == capacity) return hr::kInvalidArg;  // the buffer holds no terminated text
    return CopyBounded(dest + used, capacity - used, source);
}

HRESULT FormatBoundedV(wchar_t* dest, size_t capacity, const wchar_t* format, va_list args) {
    if (capacity == 0 || capacity > kMaxCapacity || dest == nullptr) return hr::kInvalidArg;
    if (format == nullptr) {
        dest[0] = L'\0';
        return hr::kInvalidArg;
    }
    const size_t room = capacity - 1;
    // _vsnwprintf is msvcrt's own formatter (%s wide, %I64d): the ISO names may
    // be switched over to mingw's C99 printf, which reads a wide %s as narrow.
    const int written = _vsnwprintf(dest, room, format, args);
    if (written < 0 || static_cast<size_t>(written) > room) {
        dest[room] = L'\0';
        return hr::kInsufficientBuffer;
    }
    dest[written] = L'\0';
    return hr::kOk;
}

HRESULT FormatBounded(wchar_t* dest, size_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const HRESULT result = FormatBoundedV(dest, capacity, format, args);
    va_end(args);
    return result;
}
