#pragma once
// A file size as the benches' tables print it: "4 KB", "2 MB".
#include <windows.h>

#include <string>

inline std::string SizeText(DWORD size) {
    char text[16];
    if (size >= 1048576) {
        wsprintfA(text, "%lu MB", size / 1048576);
    } else {
        wsprintfA(text, "%lu KB", size / 1024);
    }
    return text;
}
