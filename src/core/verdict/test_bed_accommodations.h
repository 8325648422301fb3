#pragma once
// What the verdict's record work does for the test beds, where they keep
// streams otherwise than Windows does. Each entry says which bed needs it,
// what Windows is expected to do instead, and what it costs a verdict (from
// `./run bench accommodations`, the run of 2027-01-01 under Wine 8.0; medians,
// 4 KB files unless said). Windows's side of each is not yet measured on
// Windows: the test kit's runs are to answer it.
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
// Cost: one listing of the name on every fingerprint and withdrawing verdict,
// and two opens when the listed name differs. Given as listed, about 0.15 ms
// per verdict in a folder of 5 entries and 0.17 in one of 2001 (Wine's
// emulation; 0.5 ms on the NTFS volume): 7 to 15 % of a fingerprint verdict, a
// quarter to a third of a withdrawing one (half on the NTFS volume). Given in
// another case, 0.96 ms in a folder of 5 and 2.8 ms in one of 2001, where the
// listing searches the whole folder (1.1 ms of it); 2.2 to 2.3 and 4.3 to 4.5
// ms on the NTFS volume: half a fingerprint verdict (a third on the NTFS
// volume), 0.7 to 0.9 of a withdrawing one.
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
// Cost: nothing on a write that goes in, as every one does on Wine's
// emulation. On the NTFS volume the hold refuses every verdict's write, and
// the retry (this look, 3 and 4, then the write under the stream's hold with
// the content digested again) costs 3.0 ms per verdict, 7.0 ms on a 2 MB
// file: 57 % and 76 % of the verdict, which takes 4.8 and 9.1 bare writes
// there (2.3 and 2.6 on Wine's emulation). This look alone takes 0.34 ms
// (0.20 on Wine's emulation), the write under the stream's hold about 2.0.
bool CoupledVolumeRefusedStream(const wchar_t* path);

// 3. The stream left by a refused create.
// Bed: ntfs-3g (Wine creates the file of an open that it then refuses for
// sharing), so a refused write of a record leaves an empty stream behind.
// Removes such a stream (an empty one only: an empty stream is no record,
// and never a valid one of another operation), trying again for up to 100 ms
// while another writer of the file keeps the delete off.
// Windows (not yet measured on Windows): a refused create creates nothing,
// and there is none.
// Cost: one open and a delete, only after a refused write, which on the NTFS
// volume is every verdict's first: 0.39 to 0.41 ms per verdict there (0.19 on
// Wine's emulation, which never calls it), with no try repeated while only the
// verdict's own hold, sharing deletion, is open.
void RemoveStreamLeftByRefusedCreate(const wchar_t* path);

// 4. The look before the stream's own open.
// Bed: ntfs-3g. Whether another open of the file would refuse the stream's
// exclusive open: asked first, so that no create is tried that Wine would
// refuse and still carry out. Leaves a moment between the look and the
// create.
// Windows (not yet measured on Windows): never asked.
// Cost: one open, only after a refused write (every verdict's first on the
// NTFS volume): 0.24 ms per verdict there (0.11 on Wine's emulation, which
// never calls it).
bool StreamOpenWouldBeRefused(const wchar_t* path);

// Kept in the record's own operations, since their promise depends on it:
// RecordSlot::Abandon deletes a stream it created through its handle and then
// by name, since ntfs-3g under Wine kept a stream deleted through a handle
// opened beside another; on Windows the name is gone by then.
