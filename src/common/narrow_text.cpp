#include "common/narrow_text.h"

#include <stdlib.h>
#include <wchar.h>

NarrowText::~NarrowText() { free(text_); }

namespace {
NarrowText Converted(const wchar_t* text, DWORD flags, const char* defaultChar) {
    if (text == nullptr) return NarrowText(nullptr);
    const size_t length = wcslen(text);
    const size_t size = 2 * (length + 1);
    char* buffer = static_cast<char*>(calloc(size, 1));
    if (buffer == nullptr) return NarrowText(nullptr);
    if (WideCharToMultiByte(CP_THREAD_ACP, flags, text, -1, buffer, static_cast<int>(size), defaultChar, nullptr) == 0)
        buffer[0] = '\0';
    return NarrowText(buffer);
}

const char kNoExactForm[2] = {kControlPlaceholder, '\0'};
}  // namespace

NarrowText ToNarrow(const wchar_t* text) { return Converted(text, 0, nullptr); }

NarrowText ToNarrowName(const wchar_t* name) {
    // Best fit would write a look-alike: U+FF3C (fullwidth reverse solidus)
    // as '\\', U+2215 as '/', and so forge a path the log never saw.
    NarrowText text = Converted(name, WC_NO_BEST_FIT_CHARS, kNoExactForm);
    // Lead and trail bytes of the ANSI code pages all lie above 0x20, so a
    // byte below it is a control character of the name.
    for (char* c = text.data(); c != nullptr && *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) *c = kControlPlaceholder;
    }
    return text;
}
