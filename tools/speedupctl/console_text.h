#pragma once
// Text output of the tool. A console gets UTF-16 through WriteConsoleW; a
// file or pipe gets UTF-8 bytes, which other tools (md5sum -c) read back.
#include <string>

void PrintOut(const std::wstring& text);
void PrintError(const std::wstring& text);

std::wstring HexDigest(const unsigned char* digest16);
