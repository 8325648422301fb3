#include "core/verdict/judged_fingerprint.h"

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/record/fingerprint_record.h"
#include "core/verdict/content_hold.h"
#include "core/verdict/record_path.h"
#include "core/verdict/stop_state_pacing.h"
#include "core/verdict/test_bed_accommodations.h"

namespace {

// Where the hold itself refused the stream, the stream's own handle holds
// writers off the file in the hold's place: under it the content is looked
// at once more before the record goes in, and a stream this write created is
// abandoned with its handle when the content is no longer the verdict's.
DWORD WriteUnderStreamHold(const wchar_t* recordPath, const FileIdentity& judged, const BYTE* digest16,
                           BlockPacing& pacing) {
    if (StreamOpenWouldBeRefused(recordPath)) return ERROR_SHARING_VIOLATION;
    RecordSlot slot;
    if (!slot.Open(recordPath)) {
        const DWORD refused = GetLastError();
        RemoveStreamLeftByRefusedCreate(recordPath);
        return refused;
    }
    const DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile reader(CreateExactFile(recordPath, GENERIC_READ, everything, OPEN_EXISTING, 0));
    DWORD result = reader ? ERROR_SUCCESS : GetLastError();
    ContentStamp now;
    if (result == ERROR_SUCCESS) {
        result = ReadContentStamp(reader.get(), &now) && SameFile(now.file, judged)
                     ? ContentDigestsAs(reader.get(), digest16, pacing)
                     : ERROR_FILE_INVALID;
    }
    if (result == ERROR_SUCCESS && !slot.Write(digest16)) {
        result = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
    }
    if (result != ERROR_SUCCESS) {
        reader.reset();  // the slot's handle the last on the file: its delete then happens at its close
        slot.Abandon();
        RemoveStreamLeftByRefusedCreate(recordPath);  // where the slot's own delete was kept off
    }
    return result;
}

}  // namespace

DWORD WriteJudgedFingerprint(const wchar_t* path, const RecordPath& recordPath, const BYTE* digest16,
                             const StopState& stop) {
    if (recordPath.get() == nullptr) return recordPath.Refusal();
    StopStatePacing pacing(stop);
    UniqueFile hold;
    ContentStamp held;
    const DWORD unchanged = HoldJudgedContent(path, digest16, pacing, &hold, &held);
    if (unchanged != ERROR_SUCCESS) return unchanged;
    // Replaced since the listing: not the file the listed name reaches.
    const FileIdentity* listed = recordPath.ListedFile();
    if (listed != nullptr && !SameFile(held.file, *listed)) return ERROR_FILE_INVALID;
    if (WriteFingerprint(recordPath.get(), digest16)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // Refused: by another operation that holds the stream (32 on any volume),
    // or, on a volume that couples the file's share access with its streams',
    // by the hold itself. Only in that second case does the record go in
    // without the hold, under the stream's own.
    if (error != ERROR_SHARING_VIOLATION || !CoupledVolumeRefusedStream(recordPath.get())) return error;
    // The refused write left its stream there (Wine): it is removed under a
    // hold that still keeps writers off but lets the stream be deleted.
    UniqueFile deletable(CreateExactFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS));
    hold.reset();
    RemoveStreamLeftByRefusedCreate(recordPath.get());
    deletable.reset();
    return WriteUnderStreamHold(recordPath.get(), held.file, digest16, pacing);
}
