#pragma once
// Where the test beds keep streams otherwise than Windows does, and what the
// record's operations do about it. Windows keeps a stream inside its file and
// its share access per stream; neither function below changes anything there.
#include <windows.h>

// ntfs-3g under Wine keeps share access per file, not per stream: an
// exclusive open of the stream is refused (ERROR_SHARING_VIOLATION) while the
// caller holds the file itself with reading shared only. True when that hold
// is what refused it. Two opens of the stream that share everything tell: a
// reader is let in (no other open holds the stream without sharing) and a
// writer is not (the hold shares no writing), or the stream is not there at
// all. On Windows the hold never refuses the stream, so this is never asked.
// Costs two opens, only after a refused write.
bool CoupledVolumeRefusedStream(const wchar_t* path);

// Wine creates the file of an open that it then refuses for sharing, so on
// ntfs-3g a refused write of a record leaves an empty stream behind. Removes
// such a stream (an empty one only: an empty stream is no record, and never a
// valid one of another operation), trying again for up to 100 ms while
// another writer of the file keeps the delete off. On Windows a refused
// create creates nothing, and there is none. Costs one open and a delete,
// only after a refused write.
void RemoveStreamLeftByRefusedCreate(const wchar_t* path);

// On such a volume, whether another open of the file would refuse the
// stream's exclusive open: asked first, so that no create is tried that Wine
// would refuse and still carry out. Leaves a moment between the look and the
// create. On Windows never asked. Costs one open.
bool StreamOpenWouldBeRefused(const wchar_t* path);
