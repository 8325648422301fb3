#pragma once
// MD5 of a file's whole main data, of any size, ignoring any record.
#include <string>

// true with the digest written; false with a one-line reason.
bool ContentDigest(const wchar_t* path, unsigned char digest16[16], std::wstring* reason);
