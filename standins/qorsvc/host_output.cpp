/*
 * Formats a message, converts it to the ANSI code page and writes it with a fixed prefix to the
 * chosen stream, flushing after each line.
 */
#include "host_output.h"

#include <stdarg.h>
#include <stdio.h>

namespace {
void EmitLine(FILE* stream, const wchar_t* format, va_list args) {
    wchar_t wide[1024];
    // msvcrt's own formatter: %s is a wide string.
    const int n = _vsnwprintf(wide, 1023, format, args);
    // A negative n means the text was cut at 1023 characters; a text of exactly 1023 also arrives
    // without a terminator.
    wide[n < 0 ? 1023 : n] = L'\0';
    char narrow[2048];
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof(narrow), nullptr, nullptr) == 0) narrow[0] = '\0';
    fputs("QORSvc: ", stream);
    fputs(narrow, stream);
    fputs("\n", stream);
    fflush(stream);
}
}  // namespace

void SayLine(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    EmitLine(stdout, format, args);
    va_end(args);
}

void ComplainLine(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    EmitLine(stderr, format, args);
    va_end(args);
}
