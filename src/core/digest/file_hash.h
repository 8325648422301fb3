#pragma once
// MD5 of a file's content for submission: from a valid fingerprint record when
// there is one, else read in paced 4096-byte blocks; at most 2097152 bytes.
#include <windows.h>

class BlockPacing;
struct ContentStamp;

// Error codes written to *error.
enum FileHashError : int {
    kHashOk = 0,
    kHashBadArgument = 1,   // null path, exit event or pause
    kHashNoBuffer = 2,      // read buffer not obtained
    kHashOpenFailed = 3,
    kHashTooLarge = 4,      // over 2097152 bytes, size unknown, or not the size checked once read
    kHashSeekFailed = 5,
    kHashStopped = 6,       // exit event set during a pause
    kHashReadFailed = 7,    // a read failed before the end of the file
};

// 1 with the digest written, 0 with *error set; *error is always written.
// Each block read is followed by a wait of *pauseMs on the exit event, read
// afresh for every block (the settings' IoIdle, handed down by the caller).
// A digest read from the content also gives *stamp, what it was taken from;
// one taken from a record leaves the stamp not taken.
int GetFileHash(HANDLE exitEvent, BYTE* digest16, const wchar_t* path, int* error, const volatile DWORD* pauseMs,
                ContentStamp* stamp = nullptr);

// The digest of an open file's content from its start, in 4096-byte blocks,
// each followed by pacing.NextBlock(). Exactly the size checked against the
// limit (2097152 bytes) is read, however the file grows meanwhile; a file
// whose size is another once read fails as one over the limit does. 1 with
// the digest written, 0 with *error set (kHashTooLarge, kHashSeekFailed,
// kHashStopped, kHashReadFailed).
int DigestOpenFile(HANDLE file, BlockPacing& pacing, BYTE* digest16, int* error);
