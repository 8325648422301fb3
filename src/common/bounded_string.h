#pragma once
// Bounded wide-string copy, append and format into fixed buffers. Capacities
// are in characters, terminator included. A cut text stays terminated and
// gives hr::kInsufficientBuffer.
#include <windows.h>
#include <stdarg.h>
#include <stddef.h>

HRESULT CopyBounded(wchar_t* dest, size_t capacity, const wchar_t* source);
HRESULT AppendBounded(wchar_t* dest, size_t capacity, const wchar_t* source);

// printf-style with the MS runtime's wide conventions: %s is a wide string,
// %I64d a 64-bit number. Capacity 1 to 2147483647, else hr::kInvalidArg.
HRESULT FormatBounded(wchar_t* dest, size_t capacity, const wchar_t* format, ...);
HRESULT FormatBoundedV(wchar_t* dest, size_t capacity, const wchar_t* format, va_list args);
