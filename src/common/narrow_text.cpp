#include "common/narrow_text.h"

#include <stdlib.h>
#include <wchar.h>

NarrowText::~NarrowText() { free(text_); }

NarrowText ToNarrow(const wchar_t* text) {
    if (text == nullptr) return NarrowText(nullptr);
    const size_t length = wcslen(text);
    const size_t size = 2 * (length + 1);
    char* buffer = static_cast<char*>(calloc(size, 1));
    if (buffer == nullptr) return NarrowText(nullptr);
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, buffer, static_cast<int>(size), nullptr, nullptr) == 0)
        buffer[0] = '\0';
    return NarrowText(buffer);
}

NarrowText ToNarrowName(const wchar_t* name) {
    NarrowText text = ToNarrow(name);
    // Lead and trail bytes of the ANSI code pages all lie above 0x20, so a
    // byte below it is a control character of the name.
    for (char* c = text.data(); c != nullptr && *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) *c = kControlPlaceholder;
    }
    return text;
}
