#pragma once
// The options a child program takes after its mode (argv[1]): flags ("twice")
// and values ("cycles=3", "submit=C:\dir\a file.exe"), in any order.
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

namespace testing_support {

inline bool HasChildFlag(int argc, wchar_t** argv, const wchar_t* name) {
    for (int i = 2; i < argc; ++i) {
        if (wcscmp(argv[i], name) == 0) return true;
    }
    return false;
}

// The text after "name="; null when the option is not given.
inline const wchar_t* ChildValue(int argc, wchar_t** argv, const wchar_t* name) {
    const size_t length = wcslen(name);
    for (int i = 2; i < argc; ++i) {
        if (wcsncmp(argv[i], name, length) == 0 && argv[i][length] == L'=') return argv[i] + length + 1;
    }
    return nullptr;
}

inline long ChildNumber(int argc, wchar_t** argv, const wchar_t* name, long otherwise, int radix = 10) {
    const wchar_t* text = ChildValue(argc, argv, name);
    return text != nullptr ? static_cast<long>(wcstoul(text, nullptr, radix)) : otherwise;
}

}  // namespace testing_support
