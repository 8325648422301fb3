#pragma once
// What a digest was taken from, kept from the digest to the checker's verdict:
// a fingerprint record goes only onto content that is still the one judged.
#include <windows.h>

#include "common/unique_handles.h"

// The file object (volume and file index), its size and last-write time, as
// the digest's open handle showed them. taken is false when they could not be
// read, and for a digest that came from a record without reading the file.
struct ContentStamp {
    bool taken;
    DWORD volumeSerial;
    DWORD indexHigh;
    DWORD indexLow;
    DWORD sizeHigh;
    DWORD sizeLow;
    FILETIME lastWrite;
};

// The stamp of an open file; false for a directory or when it cannot be read.
bool TakeContentStamp(HANDLE file, ContentStamp* stamp);

// Digests that wait for their verdict, at most this many: the slots are used
// in turn, so a new one pushes out the one kept this many submissions before,
// whose verdict then writes no record. A path submitted again replaces its
// older digest.
constexpr int kDigestsAwaitingVerdict = 512;

// Kept until a final verdict on this path and digest; a stamp not taken is not
// kept.
void RememberDigest(const wchar_t* path, const BYTE* digest16, const ContentStamp& stamp);

// Drops what is kept for this path and digest: a final verdict that writes
// nothing (a valid record exists, or the verdict withdraws), a submission the
// checker refused. Other verdicts leave it for the one that may follow.
void ForgetDigest(const wchar_t* path, const BYTE* digest16);

// For a fingerprint verdict: takes what is kept for path and digest and opens
// the file so that nobody may write, delete or rename it while its record goes
// in (the record's stream has a sharing of its own). ERROR_SUCCESS with *hold
// open when the file is still the one digested; otherwise a Win32 code:
// ERROR_FILE_INVALID when its content may differ (another file object, size or
// last-write time, a directory, or nothing kept for this digest), else the
// open's own (2 for a file that is gone, 32 for one in use).
// *digested receives what was kept.
DWORD HoldDigestedContent(const wchar_t* path, const BYTE* digest16, UniqueFile* hold, ContentStamp* digested);

// Without a hold: true when the file at path is still the file object of that
// size. The last-write time is not compared: writing a stream moves it.
bool SameFileAndSize(const wchar_t* path, const ContentStamp& digested);
