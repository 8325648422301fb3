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
