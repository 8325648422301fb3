#pragma once
// What a digest was taken from: the file object and its size and last-write
// time, as an open handle on the file shows them.
#include <windows.h>

// The file object: its volume and its index there. Every name of the file
// (another case, the short name, another hard link) shows the same identity.
struct FileIdentity {
    DWORD volumeSerial;
    DWORD indexHigh;
    DWORD indexLow;
};

bool SameFile(const FileIdentity& a, const FileIdentity& b);

// taken is false when the stamp could not be read, and for a digest that came
// from a record without reading the file.
struct ContentStamp {
    bool taken;
    FileIdentity file;
    DWORD sizeHigh;
    DWORD sizeLow;
    FILETIME lastWrite;
};

// The stamp of an open file; false for a directory or when it cannot be read.
bool ReadContentStamp(HANDLE file, ContentStamp* stamp);

// The stamp of the file at path, through an open that asks for attributes
// only and shares everything, so it stops no other open.
bool ReadContentStampOf(const wchar_t* path, ContentStamp* stamp);

// The same file object of the same size.
bool SameFileAndSize(const ContentStamp& a, const ContentStamp& b);

// The same file object, size and last-write time: content not rewritten since.
bool SameStamp(const ContentStamp& a, const ContentStamp& b);
