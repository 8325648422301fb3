#pragma once
// MD5 of a file's whole main data, of any size, ignoring any record.
#include <windows.h>

#include <string>

// true with the digest written; false with a one-line reason.
bool ContentDigest(const wchar_t* path, unsigned char digest16[16], std::wstring* reason);

// The same over what a handle yields until its end (standard input, a pipe).
bool StreamDigest(HANDLE input, unsigned char digest16[16], std::wstring* reason);
