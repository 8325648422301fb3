#pragma once
// The 32-byte fingerprint record kept in a file's "QOR" stream, and every
// operation on that stream. Nothing here logs; results are 1/nonzero or 0 and
// the Win32 last error of a failed call stays for the caller.
#include <windows.h>

#include "core/fingerprint_format.h"  // the record's check, VerifyFingerprint

struct FingerprintRecord {
    char magic[4];      // "QOR."
    char tag[4];        // "ZAL."
    DWORD version;      // 1
    BYTE digest[16];    // MD5 of the file's content
    DWORD checksum;     // qorCRCFromBuffer(0, digest + seal, 20)
};
static_assert(sizeof(FingerprintRecord) == 32, "the stream holds exactly 32 bytes");

// "path:QOR" in a MAX_PATH buffer. 0 with ERROR_FILENAME_EXCED_RANGE when it
// does not fit: a path of more than 255 characters carries no record.
constexpr size_t kStreamNameCapacity = MAX_PATH;
int BuildStreamName(const wchar_t* path, wchar_t (&name)[kStreamNameCapacity]);

namespace speedup {

// Owns one open stream handle for one operation; closes it exactly once.
class CStreamHelper {
public:
    CStreamHelper();
    CStreamHelper(const wchar_t* path, int create);  // create: CREATE_ALWAYS, else OPEN_EXISTING
    virtual ~CStreamHelper();
    CStreamHelper(const CStreamHelper&) = delete;
    CStreamHelper& operator=(const CStreamHelper&) = delete;

    int Open(const wchar_t* path);  // existing stream only
    int ReadRecord(void* record32);
    void Close();                   // closes now; the destructor then has nothing left
    HANDLE Handle() const { return m_hStream; }
    int IsOpened() const { return m_bOpened; }

private:
    int OpenStream(const wchar_t* path, DWORD disposition);

    HANDLE m_hStream;
    int m_bOpened;
};

}  // namespace speedup

int ReadFingerprint(const wchar_t* path, BYTE* digest16);
// Onto a file that is there only: for a file that is gone it fails with the
// last error of the file's open (ERROR_FILE_NOT_FOUND) and creates nothing.
int WriteFingerprint(const wchar_t* path, const BYTE* digest16);
// WriteFingerprint with a last look once the stream is open (its handle
// shares nothing): the record is written only when stillWanted(context)
// answers true; else 0 with ERROR_FILE_INVALID, and the stream, which the
// open emptied, is deleted.
typedef bool (*FingerprintCondition)(void* context);
int WriteFingerprintIf(const wchar_t* path, const BYTE* digest16, FingerprintCondition stillWanted, void* context);
int DeleteFingerprint(const wchar_t* path);
// For an exclusive open of the stream refused (ERROR_SHARING_VIOLATION)
// while the caller holds the file itself with reading shared only: true when
// that hold is what refused it, as on a volume that keeps share access per
// file rather than per stream. Two opens of the stream that share everything
// tell: a reader is let in (no other open holds the stream without sharing)
// and a writer is not (the hold shares no writing), or the stream is not
// there at all.
bool StreamRefusedByFileHold(const wchar_t* path);
