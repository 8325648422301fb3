#pragma once
// The digests that wait for their verdict, each with the stamp of what it was
// taken from, found by the file's identity: a fingerprint record goes only
// onto content that is still the one judged.
#include <windows.h>

#include "core/digest/content_stamp.h"

// At most this many await their verdict. A new digest takes a free place; only
// when none is free does the one kept longest give way, and its verdict is
// then decided by the file's content alone.
constexpr int kDigestsAwaitingVerdict = 4096;

// Kept until a final verdict on this file and digest; a stamp not taken is
// not kept. A file kept already is kept with its new digest instead.
void KeepAwaitingDigest(const ContentStamp& stamp, const BYTE* digest16);

// Removes what is kept for this file and digest; true with its stamp in *kept.
// Nothing kept for the file, or kept with another digest: false.
bool ClaimAwaitingDigest(const FileIdentity& file, const BYTE* digest16, ContentStamp* kept);

// Drops what is kept for this file and digest: a final verdict that writes
// nothing (a valid record exists, or the verdict withdraws), a submission the
// checker refused.
void ForgetAwaitingDigest(const FileIdentity& file, const BYTE* digest16);

// The same for the file at path, found by its identity; nothing when the file
// cannot be opened (what was kept for it gives way in its turn).
void ForgetAwaitingDigestOf(const wchar_t* path, const BYTE* digest16);
