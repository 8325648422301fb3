#pragma once
// What the verdict's record work does for the test beds, where they keep
// streams otherwise than Windows does. Each entry says which bed needs it,
// what Windows is expected to do instead, and what it costs a verdict (from
// `./run bench accommodations`). Windows's side of each is not yet measured
// on Windows: the test kit's runs are to answer it.
//
// The beds: Wine's emulation of streams keeps "file:QOR" as a sibling file,
// reached by name, in folders that are case-sensitive underneath; ntfs-3g
// under Wine keeps real streams but share access per file, not per stream,
// and its names are case-sensitive too.
#include <windows.h>

#include "core/digest/content_stamp.h"  // FileIdentity

// 1. The listed spelling.
// Bed: both. A checker may answer with another spelling of the path (another
// case, the short name); on a bed only the name the folder lists reaches the
// file's own stream, and in a case-sensitive folder "AB.DLL" may open
// "Ab.dll" and list "AB.dll".
// Windows (not yet measured on Windows): every name of a file reaches the
// same stream; the listing finds the name given, or another spelling of the
// same file, and changes nothing.
// Cost: one listing of the name on every fingerprint and withdrawing
// verdict, and two opens when the listed name differs (see the bench).
//
// Gives the path as given when the folder lists its name so or cannot list
// it, or when the name holds a character a listing reads as a pattern
// ("*?<>\""); the folder joined with the listed name, written to listed, when
// both open as one file (same volume serial and file index), whose identity
// goes to *listedFile; null when they open as two files, or the listed
// spelling does not fit. '/' separates as '\' does.
const wchar_t* ListedSpelling(const wchar_t* path, wchar_t (&listed)[MAX_PATH], FileIdentity* listedFile);

// 2. The write under the stream's own hold.
// Bed: ntfs-3g. An exclusive open of the stream is refused
// (ERROR_SHARING_VIOLATION) while the verdict holds the file itself with
// reading shared only. True when that hold is what refused it. Two opens of
// the stream that share everything tell: a reader is let in (no other open
// holds the stream without sharing) and a writer is not (the hold shares no
// writing), or the stream is not there at all.
// Windows (not yet measured on Windows): the hold never refuses the stream,
// so this is never asked.
// Cost: nothing on a write that goes in; two opens after a refused one, then
// the write under the stream's hold with the content digested again.
bool CoupledVolumeRefusedStream(const wchar_t* path);

// 3. The stream left by a refused create.
// Bed: ntfs-3g (Wine creates the file of an open that it then refuses for
// sharing), so a refused write of a record leaves an empty stream behind.
// Removes such a stream (an empty one only: an empty stream is no record,
// and never a valid one of another operation), trying again for up to 100 ms
// while another writer of the file keeps the delete off.
// Windows (not yet measured on Windows): a refused create creates nothing,
// and there is none.
// Cost: one open and a delete, only after a refused write.
void RemoveStreamLeftByRefusedCreate(const wchar_t* path);

// 4. The look before the stream's own open.
// Bed: ntfs-3g. Whether another open of the file would refuse the stream's
// exclusive open: asked first, so that no create is tried that Wine would
// refuse and still carry out. Leaves a moment between the look and the
// create.
// Windows (not yet measured on Windows): never asked.
// Cost: one open, only after a refused write.
bool StreamOpenWouldBeRefused(const wchar_t* path);

// Kept in the record's own operations, since their promise depends on it:
// RecordSlot::Abandon deletes a stream it created through its handle and then
// by name, since ntfs-3g under Wine kept a stream deleted through a handle
// opened beside another; on Windows the name is gone by then.
